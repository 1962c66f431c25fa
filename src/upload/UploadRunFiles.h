#pragma once

#include "upload/QueueIndex.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadRunTally.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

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

    // A file's identity in a run.
    struct Key
    {
        QUrl fileURL;
        QString galleryId;
        bool operator==(const Key &other) const
        {
            return fileURL == other.fileURL && galleryId == other.galleryId;
        }
    };
    static Key keyOf(const QUrl &fileURL, const UploadTarget &target);
    // The hash of a file's identity; equal identities have equal hashes.
    using KeyHash = size_t (*)(const QUrl &fileURL, const QString &galleryId);

    // Run number `run` (0: none yet), waiting for at least `expected` files.
    // `keyHash` replaces the hash of an identity (tests make identities share one).
    explicit UploadRunFiles(quint64 run = 0, qint64 expected = 0, KeyHash keyHash = &hashOf);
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

private:
    // The files in the order they were first given, and a table of their
    // places searched from the hash of their identity. An entry keeps its
    // hash and never moves: a table that grows moves places (eight bytes
    // each), not files, and neither hashes nor compares their URLs again.
    // Files are never taken out.
    class Table
    {
    public:
        Table() = default;
        Table(Table &&other) noexcept;
        Table &operator=(Table &&other) noexcept;
        Table(const Table &) = delete;
        Table &operator=(const Table &) = delete;

        qsizetype size() const { return m_count; }
        // Room for `size` files in all, so that adding up to that many moves nothing.
        void reserve(qsizetype size);
        // The file of this identity (its hash given), or null.
        File *find(const QUrl &fileURL, const QString &galleryId, size_t hash);
        // The same, made when there is none (only its URL set); `added` says whether it was.
        File &findOrAdd(const QUrl &fileURL, const QString &galleryId, size_t hash, bool &added);
        template<typename Visit>
        void forEach(Visit &&visit) const
        {
            for (const std::vector<Entry> &chunk : m_chunks) {
                for (const Entry &entry : chunk)
                    visit(entry.file);
            }
        }

    private:
        struct Entry
        {
            File file;
            size_t hash = 0;
        };
        struct Place
        {
            quint32 hash = 0;     // of the file's hash, the part the search begins from
            quint32 position = 0; // from 1; 0 while the place is free
        };
        qsizetype home(quint32 hash) const { return qsizetype((quint64(hash) * quint64(m_places.size())) >> 32); }
        qsizetype next(qsizetype at) const { return at + 1 == qsizetype(m_places.size()) ? 0 : at + 1; }
        Entry &entryAt(quint32 position);
        qsizetype placeOf(const QUrl &fileURL, const QString &galleryId, size_t hash);

        // Chunks of a fixed capacity that never grow past it, so entries stay where they are.
        std::vector<std::vector<Entry>> m_chunks;
        std::vector<Place> m_places;
        qsizetype m_count = 0;
    };

    static size_t hashOf(const QUrl &fileURL, const QString &galleryId);
    // Takes the entries of the files given at the start, waiting for them if
    // the worker is not done yet.
    void settle() const;
    // Gives one file of this identity; the table has room for it.
    bool giveKeyed(const QUrl &fileURL, const QString &galleryId, const std::shared_ptr<const UploadTarget> &target);
    void leave(Standing standing);
    void enter(Standing standing);

    // Settled lazily, also by the readers.
    mutable UploadRunTally m_tally;
    mutable Table m_files;
    mutable QFuture<Table> m_queuedFiles;
    KeyHash m_keyHash;
    qsizetype m_queuedCount = 0;
    quint64 m_ends = 0;
};

size_t qHash(const UploadRunFiles::Key &key, size_t seed = 0) noexcept;
