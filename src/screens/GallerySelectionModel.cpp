/*
 * Carries out a gallery choice from the grid. selectGallery fetches the gallery afresh through
 * GalleryActions and falls back to the card when that fails, then either emits permissionDenied or
 * hands the gallery on. galleryCreated skips both the fetch and the check. Both paths end in
 * select.
 */
#include "screens/GallerySelectionModel.h"

#include "services/GalleryActions.h"
#include "upload/Uploader.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcGallerySelection, "brisvel.screens.galleryselection")

GallerySelectionModel::GallerySelectionModel(Uploader &uploader, GalleryActions &galleries,
                                             std::function<void()> onGallerySelected, QObject *parent)
    : QObject(parent)
    , m_uploader(uploader)
    , m_galleries(galleries)
    , m_onGallerySelected(std::move(onGallerySelected))
{
}

QCoro::Task<> GallerySelectionModel::selectGallery(GalleryDetails card)
{
    // The fetch below suspends, and the model may be destroyed before it resumes; this guard is
    // checked before any member is touched again.
    QPointer<GallerySelectionModel> self(this);
    // Starts as the card, so when details throws the card is what gets checked and selected.
    GalleryDetails chosen = card;
    try {
        chosen = co_await m_galleries.details(card.id);
    } catch (const std::exception &error) {
        // The card's own record decides; the user is told nothing.
        qCDebug(lcGallerySelection) << "Fresh gallery details unavailable:" << errorInfoOf(error).description;
    }
    if (!self)
        co_return;
    if (permissionOutcome(chosen) == Outcome::PermissionDenied) {
        Q_EMIT permissionDenied();
        co_return;
    }
    select(chosen);
}

void GallerySelectionModel::galleryCreated(const GalleryDetails &gallery)
{
    select(gallery);
}

GallerySelectionModel::Outcome GallerySelectionModel::permissionOutcome(const GalleryDetails &gallery)
{
    return gallery.allowsUploads() ? Outcome::Selected : Outcome::PermissionDenied;
}

void GallerySelectionModel::select(const GalleryDetails &gallery)
{
    // The uploader is set before the callback runs, so the callback already sees the new
    // selection.
    m_uploader.selectGallery(gallery);
    if (m_onGallerySelected)
        m_onGallerySelected();
}
