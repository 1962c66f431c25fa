#include "screens/GalleryMenuContent.h"

#include "screens/GalleryMenuItem.h"

#include <QVBoxLayout>

namespace {
constexpr int kVerticalPadding = 4;
} // namespace

GalleryMenuContent::GalleryMenuContent(std::function<void()> onCopyLink, std::function<void()> onOpenInBrisvel,
                                       std::function<void()> onDeleteGallery, QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("GalleryMenuContent"));
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    column->setSpacing(0);
    column->addWidget(new GalleryMenuItem(QStringLiteral("link"), QStringLiteral("Copy Link"), false,
                                          std::move(onCopyLink), this));
    column->addWidget(new GalleryMenuItem(QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open in Brisvel"),
                                          false, std::move(onOpenInBrisvel), this));
    column->addSpacing(kVerticalPadding);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    column->addSpacing(kVerticalPadding);
    column->addWidget(new GalleryMenuItem(QStringLiteral("trash"), QStringLiteral("Delete Gallery"), true,
                                          std::move(onDeleteGallery), this));
    adjustSize();
}

void GalleryMenuContent::popup(QWidget *anchor)
{
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
    move(below.x() - width(), below.y());
    show();
}

GalleryMenuItem *GalleryMenuContent::row(const QString &title) const
{
    for (GalleryMenuItem *item : findChildren<GalleryMenuItem *>()) {
        if (item->text() == title)
            return item;
    }
    return nullptr;
}

void GalleryMenuContent::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}
