#pragma once

#include "services/api/GalleryDetails.h"

#include <QImage>
#include <QUrl>
#include <QWidget>
#include <functional>

class EnvironmentManager;
class RemoteImageLoader;

// One tile of the gallery grid, 4:3: the teaser picture (a placeholder without
// one, while it loads and when it fails) under a darkening gradient, the title
// and the asset count. It lifts while hovered, shrinks while pressed, and is
// chosen when the button is released, or with Enter or Space once it has the
// keyboard focus (Tab, or the arrow keys of the grid), which a ring shows.
// Titles are drawn as plain text.
class GalleryCardView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY stateChanged)
    Q_PROPERTY(bool isPressed READ isPressed NOTIFY stateChanged)
public:
    static constexpr int kCornerRadius = 16;
    static constexpr qreal kPressedScale = 0.95;

    // The shadow under the card, deeper with each state.
    struct Shadow
    {
        qreal opacity;
        int radius;
        int offsetY;
    };
    static Shadow shadowFor(bool hovered, bool pressed);

    // `environment` tells where the teaser pictures live.
    GalleryCardView(const GalleryDetails &gallery, RemoteImageLoader &images, const EnvironmentManager &environment,
                    std::function<void()> onSelect,
                    QWidget *parent = nullptr);

    const GalleryDetails &gallery() const { return m_gallery; }
    // A new record for the same card (a realtime update): a new teaser address
    // drops the old picture, even one still on its way.
    void setGallery(const GalleryDetails &gallery);

    bool isHovered() const { return m_isHovered; }
    bool isPressed() const { return m_isPressed; }
    bool hasTeaser() const { return !m_teaser.isNull(); }
    QImage teaser() const { return m_teaser; }
    QString titleText() const;
    QString countText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 3 / 4; }
    QSize sizeHint() const override { return {300, 225}; }

Q_SIGNALS:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void loadTeaser();

    GalleryDetails m_gallery;
    RemoteImageLoader &m_images;
    const EnvironmentManager &m_environment;
    std::function<void()> m_onSelect;
    std::optional<QUrl> m_teaserAddress;
    QImage m_teaser;
    bool m_isHovered = false;
    bool m_isPressed = false;
};
