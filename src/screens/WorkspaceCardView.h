#pragma once

#include "services/api/Tenant.h"

#include <QAbstractButton>
#include <QImage>
#include <QUrl>
#include <functional>

class QLabel;
class RemoteImageLoader;

// One workspace of the list: its logo (the favicon, or its first letter on a
// tile), its name with a "Guest" badge when it is shared with the user, its web
// address, and a chevron. The whole card takes clicks; a ring marks the chosen
// workspace. Names are shown as plain text.
class WorkspaceCardView : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY hoveredChanged)
public:
    static constexpr int kLogoSize = 48;
    static constexpr int kCornerRadius = 16;
    static constexpr int kLogoRadius = 12;

    WorkspaceCardView(const Tenant &tenant, bool isSelected, RemoteImageLoader &images, std::function<void()> onSelect,
                      QWidget *parent = nullptr);

    const Tenant &tenant() const { return m_tenant; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_isHovered; }
    bool hasLogo() const { return !m_logo.isNull(); }
    // The tile's letter: the first of the name, upper-cased.
    QString tileLetter() const { return m_letter; }

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    QSize sizeHint() const override;

private:
    QRect logoRect() const;
    void setHovered(bool hovered);

    const Tenant m_tenant;
    bool m_isSelected;
    bool m_isHovered = false;
    QString m_letter;
    QUrl m_logoAddress;
    QImage m_logo;
};
