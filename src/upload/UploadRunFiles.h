#pragma once

#include "upload/QueueIndex.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadRunTally.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

// The files of one run, each counted once. A file is its path into its gallery:
// queued again into the same run (dropped again, retried by a live folder, sent
// again by "Try Again"), it is the same file, and how its latest queueing ended
// decides whether it arrived. The tally, the upload bar, the status item and
// the run's account all read their numbers from here. Main thread only.
class UploadRunFiles
{
public:
    enum class Standing : quint8 { underWay, arrived, notArrived };

    struct File
    {
        QUrl fileURL;
        // Where its latest queueing went, and how it came.
        std::shared_ptr<const UploadTarget> target;
        Standing standing = Standing::underWay;
        // Of a file that did not arrive: whether it was cancelled, and why a
        // file that could not be read was not (empty otherwise).
        bool cancelled = false;
        QString unreadable;
        // Whether the storage may have kept it all the same (UploadOutcome::mayBeStored).
        bool mayBeStored = false;
        // What stood in the way of it (UploadOutcome::commonCause).
        QString commonCause;
        // The order of its latest end among the run's ends (from 1).
        quint64 endOrder = 0;
    };

    // Run number `run` (0: none yet), waiting for at least `expected` files.
    explicit UploadRunFiles(quint64 run = 0, qint64 expected = 0);
    UploadRunFiles(const UploadRunFiles &) = delete;
    UploadRunFiles &operator=(const UploadRunFiles &) = delete;

    quint64 run() const { return m_tally.run; }
    const UploadRunTally &tally() const { return m_tally; }

    // The files waiting when the run begins, each to where `targets` says it
    // was queued (none: no gallery). Counted at once; their entries are made on
    // a worker, as twenty thousand of them would hold the GUI thread for tens
    // of milliseconds, and are in place before anything else reads or changes
    // them. Files of one queue are distinct; once, before any other call.
    void giveQueued(const QList<QUrl> &fileURLs, const QueueIndex &targets);
    // A file given to the run: new, or queued again after it ended. False when
    // nothing changed (the file is under way already).
    bool give(const QUrl &fileURL, const std::shared_ptr<const UploadTarget> &target);
    // The files of one queueing, all to `target`, given in one go: room for
    // them is made once, so a drop into a long run does not grow the table
    // step by step on the GUI thread. True when any of them changed something.
    bool give(const QList<QUrl> &fileURLs, const std::shared_ptr<const UploadTarget> &target);
    // How a queueing of one of the run's files ended; false for another run's.
    bool end(const UploadOutcome &outcome);
    // The run announced it waits for this many files; false when not more than before.
    bool expect(qint64 total);

    // Every file, in no particular order.
    void forEach(const std::function<void(const File &)> &visit) const;
    // The files that did not arrive, in the order they ended.
    QList<File> notArrived() const;

    // A file's identity in a run.
    struct Key
    {
        QUrl fileURL;
        QString galleryId;
        // Of the two, kept by the keys of this class's table, so that a table
        // that grows moves them without hashing their paths again; 0: not kept.
        size_t hash = 0;
        bool operator==(const Key &other) const
        {
            return fileURL == other.fileURL && galleryId == other.galleryId;
        }
    };
    static Key keyOf(const QUrl &fileURL, const UploadTarget &target);
    // The same with its hash kept.
    static Key hashedKeyOf(const QUrl &fileURL, const UploadTarget &target);

private:
    using Table = QHash<Key, File>;

    // Takes the entries of the files given at the start, waiting for them if
    // the worker is not done yet.
    void settle() const;
    // Gives one file whose key is made; the table has room for it.
    bool giveKeyed(Key &&key, const QUrl &fileURL, const std::shared_ptr<const UploadTarget> &target);
    void leave(Standing standing);
    void enter(Standing standing);

    // Settled lazily, also by the readers.
    mutable UploadRunTally m_tally;
    mutable Table m_files;
    mutable QFuture<Table> m_queuedFiles;
    qsizetype m_queuedCount = 0;
    quint64 m_ends = 0;
};

size_t qHash(const UploadRunFiles::Key &key, size_t seed = 0) noexcept;
