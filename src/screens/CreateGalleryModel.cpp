/*
 * Holds the title typed for a new gallery, a busy flag and the last error, and announces every
 * change through one changed signal. createGallery refuses empty or overlapping requests, asks
 * GalleryActions to create the gallery, tracks the event and emits galleryCreated, or records the
 * failure's description.
 */
#include "screens/CreateGalleryModel.h"

#include "platform/AppError.h"
#include "services/AnalyticsManager.h"
#include "services/GalleryActions.h"

#include <QPointer>

CreateGalleryModel::CreateGalleryModel(AnalyticsManager &analytics, GalleryActions &galleries, QObject *parent)
    : QObject(parent)
    , m_analytics(analytics)
    , m_galleries(galleries)
{
}

void CreateGalleryModel::setGalleryTitle(const QString &title)
{
    // Equal titles emit nothing, so a view that writes back the same text does not loop.
    if (m_galleryTitle == title)
        return;
    m_galleryTitle = title;
    Q_EMIT changed();
}

QCoro::Task<> CreateGalleryModel::createGallery()
{
    // Return in the field and the button both land here; one creation at a time.
    if (m_galleryTitle.isEmpty() || m_isCreating)
        co_return;
    // Taken before the await: the model may be destroyed while the request runs, and self tells
    // afterwards whether members may still be touched.
    QPointer<CreateGalleryModel> self(this);
    AnalyticsManager &analytics = m_analytics;
    m_isCreating = true;
    m_errorMessage.clear();
    Q_EMIT changed();
    try {
        const GalleryDetails gallery = co_await m_galleries.create(m_galleryTitle);
        // The gallery exists now, whoever still listens.
        analytics.track(kCreatedEvent, {{QStringLiteral("type"), QStringLiteral("main-gallery")},
                                        {QStringLiteral("id"), gallery.id}});
        if (self)
            Q_EMIT galleryCreated(gallery);
    } catch (...) {
        if (!self)
            co_return;
        const QString description = errorInfoOf(std::current_exception()).description;
        m_errorMessage = description.isEmpty() ? QStringLiteral("Unknown error") : description;
        m_isCreating = false;
        Q_EMIT changed();
    }
}
