#pragma once

#include "services/api/GalleryDetails.h"
#include "services/api/SortingOption.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class ApiSession;

// The gallery calls the screens make, sent with the program's API session:
// the list, one gallery afresh, a new gallery and a deletion. Made by the
// composition root beside GalleryListModel; outlives every screen. Failures are
// thrown unchanged (see GalleryRequests).
class GalleryActions
{
public:
    explicit GalleryActions(ApiSession &api);

    QCoro::Task<QList<GalleryDetails>> list(SortingOption sorting);
    QCoro::Task<GalleryDetails> details(QString galleryId);
    QCoro::Task<GalleryDetails> create(QString title);
    QCoro::Task<> remove(QString galleryId);

private:
    ApiSession &m_api;
};
