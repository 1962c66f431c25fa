#pragma once

#include "upload/QueueIndex.h"
#include "upload/UploadMethod.h"
#include "upload/UploadSource.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadReporter.h"
#include "upload/UploadRunTally.h"

#include <QList>
#include <QUrl>
#include <optional>

class ConcurrencyCoordinator;
class QObject;
class UploadRun;

// What a run may see and do of the Uploader that started it: read the queue and
// its mode, and hand back each file's end, the progress and its own end. The
// rest of the Uploader stays out of a run's reach.
class UploadRunHost
{
public:
    // What owns the run's object.
    virtual QObject *runParent() = 0;
    // Whether `run` is still the one that publishes (a cancelled run is not).
    virtual bool isCurrentRun(const UploadRun *run) const = 0;

    virtual const QList<QUrl> &queue() const = 0;
    // Each queued path's target, a copy a worker may read while the queue changes.
    virtual QueueIndex queuedTargets() const = 0;
    virtual bool isKnownTotalMode() const = 0;
    virtual qint64 totalFilesInQueue() const = 0;
    virtual bool isCancelling() const = 0;
    // The current run's files, each counted once, as they stand now.
    virtual const UploadRunTally &runTally() const = 0;
    virtual ConcurrencyCoordinator &concurrencyCoordinator() = 0;

    // How a file given to the run ended; the outcome names the run, and
    // `queuePosition` the file's place in the queue (in the batch under way).
    virtual void finishFile(const UploadOutcome &outcome, qsizetype queuePosition) = 0;
    // Takes the first `count` files off the queue: a batch is the queue as it
    // was when the batch began, and the queue only grows meanwhile.
    virtual void removeFrontOfQueue(qsizetype count) = 0;
    virtual void setCurrentFileIndex(qint64 value) = 0;
    virtual void updateOverallProgress() = 0;
    virtual void updateSpeedAndETA() = 0;
    // Run number `run` begins: published as uploading, progress and counters
    // from zero, its files counted afresh, sleep held off when asked. Answers
    // what the run reports of its start (all but its id).
    virtual UploadReporter::RunStart publishRunStart(quint64 run, bool preventSleep) = 0;
    // A run has done its queue: known-total mode ends. Answers whether a cancel
    // was under way, the run's method and source.
    struct RunEnd
    {
        bool cancelling = false;
        std::optional<UploadMethod> method;
        std::optional<UploadSource> source;
    };
    virtual RunEnd publishRunReachedEnd() = 0;
    // The run's summary is out: published as completed.
    virtual void publishRunCompleted() = 0;
    // The end of a run that was not cancelled, after its pause.
    virtual void runEnded(UploadRun *run) = 0;

protected:
    ~UploadRunHost() = default;
};
