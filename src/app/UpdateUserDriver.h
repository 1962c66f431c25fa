#pragma once

#include "app/UpdateItem.h"

#include <QCoro/QCoroTask>
#include <QString>

// What the updater asks of the person in front of the screen. The updater
// decides; an implementation only shows and answers (dialogs in the program,
// a script in the tests).
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;

    // A newer build is offered: true to download it now, false to leave it.
    virtual QCoro::Task<bool> confirmDownload(UpdateItem item) = 0;
    // A check the user asked for found nothing newer.
    virtual void showUpToDate() = 0;
    virtual void showDownloadProgress(qint64 receivedBytes, qint64 totalBytes) = 0;
    // The verified download was kept at `path`.
    virtual void showDownloaded(const UpdateItem &item, const QString &path) = 0;
    // A check or download failed for another reason than the user's choice.
    virtual void showFailure(const QString &message) = 0;
    // A check the user asked for cannot be made by this build (it was made
    // without the update signing key or feed address): nothing failed.
    virtual void showUnavailable(const QString &message) = 0;
};
