#pragma once

#include "services/api/GalleryDetails.h"
#include "upload/UploadMethod.h"

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// Where a queued file goes: the gallery selected and the workspace chosen when
// it was queued, and how it came. Choosing another gallery or workspace later
// moves no file that is already queued or on its way; files of several methods
// may share a run, and each keeps its own (it decides who speaks for the file
// when it does not arrive).
struct UploadTarget
{
    std::optional<GalleryDetails> gallery;
    std::optional<QString> workspaceId;
    // None: dropped or picked without saying which.
    std::optional<UploadMethod> method;

    bool operator==(const UploadTarget &) const = default;
};

// How one queued file ended. Every queueing of a file ends in exactly one
// outcome, announced once by Uploader::fileOutcome as it happens:
// - uploaded: the file is stored in its target gallery;
// - failed: it was not stored (a check refused it, its asset could not be
//   made, the transfer failed); `error` says why in the words the user sees and
//   `errorCode` is the analytics code ("cant-read-file", "upload-failed", ...);
// - cancelled: the user cancelled (the run, or queueing while a cancel was under
//   way) before it was stored.
// The target is the one the file was queued with, so a caller can queue the
// same file again to the same place ("try again").
struct UploadOutcome
{
    enum class Result { uploaded, failed, cancelled };

    QUrl fileURL;
    Result result = Result::failed;
    UploadTarget target;
    QString error;
    QString errorCode;
    // The run the file was given to (runs are numbered from 1); 0 for a file
    // no run took (refused while a cancel was under way).
    quint64 run = 0;
    // The alert that told the user of this failure, when one did.
    QUuid alert;
    // Of a failure: why the file could not be read ("not found on disk",
    // "permission denied"), when that is why. Sending it again would fail
    // the same way. Empty for every other end.
    QString unreadable;
    // Of a failure: the whole file went out and the storage never confirmed
    // it, so it may be in the gallery already (after a cancel too). Sending it
    // again unasked could store it twice.
    bool mayBeStored = false;
    // Of a failure: what stood in the way rather than the file itself (the
    // user's proxy refused the connection), in the words the user is told,
    // the same for every file it stopped (commonCause()). Empty otherwise.
    QString commonCause;

    bool uploaded() const { return result == Result::uploaded; }
};

Q_DECLARE_METATYPE(UploadOutcome)
