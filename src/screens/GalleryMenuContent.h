#pragma once

#include <QFrame>
#include <functional>

class GalleryMenuItem;

// The gallery screen's "More Options" popover: "Copy Link", "Open in Brisvel",
// a divider and the red "Delete Gallery". A click outside closes it.
class GalleryMenuContent : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 200;

    GalleryMenuContent(std::function<void()> onCopyLink, std::function<void()> onOpenInBrisvel,
                       std::function<void()> onDeleteGallery, QWidget *parent);

    // Opens under `anchor`, its right edge on the anchor's.
    void popup(QWidget *anchor);
    GalleryMenuItem *row(const QString &title) const;

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;
};
