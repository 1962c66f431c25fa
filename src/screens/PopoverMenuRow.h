#pragma once

#include <QAbstractButton>
#include <functional>

// One row of a popover menu (GalleryMenuItem, ProfileMenuItem): a symbol, a title and nothing else, the whole
// width clickable, tinted with the accent colour while the pointer is over it,
// red when the row destroys something. Not focusable, like the menus' rows.
class PopoverMenuRow : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY hoveredChanged)
public:
    static constexpr int kSymbolSize = 16;
    static constexpr int kSpacing = 12;
    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 8;
    static constexpr qreal kHoverAlpha = 0.1;

    static QColor destructiveColor();

    QString icon() const { return m_icon; }
    bool isDestructive() const { return m_isDestructive; }
    bool isHovered() const { return m_isHovered; }
    // Where the title starts, so a menu's titles line up.
    QRect titleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    PopoverMenuRow(const QString &icon, const QString &title, bool isDestructive, std::function<void()> action,
                   QWidget *parent);

    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);
    QRect symbolRect() const;

    QString m_icon;
    bool m_isDestructive;
    bool m_isHovered = false;
};
