#pragma once

#include "services/api/GalleryDetails.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>

class GalleryActions;
class Uploader;

// What choosing a gallery on the grid does: the gallery is fetched afresh and
// its permissions decide; a gallery the user may not upload to raises the
// "Check Permissions" alert, any other becomes the uploader's selected gallery
// and the callback reports the choice. A gallery just created is selected at
// once, without that check. Main thread only.
class GallerySelectionModel : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Selected, PermissionDenied };

    // `galleries` fetches the chosen gallery afresh.
    GallerySelectionModel(Uploader &uploader, GalleryActions &galleries, std::function<void()> onGallerySelected,
                          QObject *parent = nullptr);

    // A card was chosen. When the fresh copy cannot be had, the card's own
    // record decides and is selected. Nothing happens when the model is gone
    // before the answer (the grid was left meanwhile).
    QCoro::Task<> selectGallery(GalleryDetails card);
    void galleryCreated(const GalleryDetails &gallery);

    // Uploads are allowed without permissions, or with canEdit true.
    static Outcome permissionOutcome(const GalleryDetails &gallery);

Q_SIGNALS:
    void permissionDenied();

private:
    void select(const GalleryDetails &gallery);

    Uploader &m_uploader;
    GalleryActions &m_galleries;
    std::function<void()> m_onGallerySelected;
};
