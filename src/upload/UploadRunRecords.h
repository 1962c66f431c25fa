#pragma once

#include "upload/UploadProgressTracker.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <memory>
#include <utility>
#include <vector>

// A run's record of each of its files (a file being its path into its
// gallery, as the run counts it): its progress, its latest measured size and
// what the statistics count for it. One record per file, made once. A batch's
// records are found and made on a worker, each path hashed once there, and the
// GUI thread takes them whole: it never hashes a path for them nor grows a
// table with the run. Records never move, so a batch's jobs and the
// transfers' reports hold them by address for as long as the run lives.
// Main thread, except lookUp().
class UploadRunRecords
{
public:
    struct Record
    {
        QUrl fileURL;
        QString galleryId;
        UploadProgressTracker::File progress;
        // Its latest measured size in the run; -1 before it was measured.
        qint64 runSize = -1;
        // What the statistics count for it: its format, its error code (as
        // numbered by the run) and bytes; nothing while `counted` is false.
        qint64 bytes = 0;
        quint32 format = 0;
        quint32 errorCode = 0;
        bool counted = false;
        bool success = false;

    private:
        friend class UploadRunRecords;
        size_t m_hash = 0;
        // The next record whose key has the same hash.
        Record *m_sameHash = nullptr;
    };

    using File = std::pair<QUrl, QString>; // its path, its gallery (empty: none)
    class Index;
    // What a worker found and made for a batch's files.
    struct Lookup
    {
        // Each file's record, in the order the files were given.
        std::vector<Record *> records;
        // The records made for files the run had not seen, and the index with them.
        std::unique_ptr<Record[]> added;
        std::shared_ptr<const Index> index;
    };

    UploadRunRecords();
    ~UploadRunRecords();
    UploadRunRecords(const UploadRunRecords &) = delete;
    UploadRunRecords &operator=(const UploadRunRecords &) = delete;

    // The index as it is now, for a worker's lookUp().
    std::shared_ptr<const Index> snapshot() const { return m_index; }
    // On any thread: the records of `files` in `index`, with new ones made for
    // those not in it. Until the look-up is taken nothing else may be added.
    // `hash` replaces the hash of a file (tests make files share one).
    using Hash = size_t (*)(const File &file);
    static size_t hashOf(const File &file);
    static Lookup lookUp(const std::shared_ptr<const Index> &index, const std::vector<File> &files,
                         Hash hash = &hashOf);
    // Takes a look-up made from this table's current index: its new records
    // join the table.
    void take(Lookup &lookup);
    qsizetype size() const;

private:
    std::shared_ptr<const Index> m_index;
    std::vector<std::unique_ptr<Record[]>> m_blocks;
};
