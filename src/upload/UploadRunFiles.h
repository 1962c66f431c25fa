#pragma once

#include "upload/UploadOutcome.h"
#include "upload/UploadRunTally.h"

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
        // The order of its latest end among the run's ends (from 1).
        quint64 endOrder = 0;
    };

    // Run number `run` (0: none yet), waiting for at least `expected` files.
    explicit UploadRunFiles(quint64 run = 0, qint64 expected = 0);

    quint64 run() const { return m_tally.run; }
    const UploadRunTally &tally() const { return m_tally; }

    // A file given to the run: new, or queued again after it ended. False when
    // nothing changed (the file is under way already).
    bool give(const QUrl &fileURL, const std::shared_ptr<const UploadTarget> &target);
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
        bool operator==(const Key &) const = default;
    };
    static Key keyOf(const QUrl &fileURL, const UploadTarget &target);

private:
    void leave(Standing standing);
    void enter(Standing standing);

    UploadRunTally m_tally;
    QHash<Key, File> m_files;
    quint64 m_ends = 0;
};

size_t qHash(const UploadRunFiles::Key &key, size_t seed = 0) noexcept;
