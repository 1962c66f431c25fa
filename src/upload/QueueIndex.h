#pragma once

#include "upload/UploadOutcome.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <memory>
#include <vector>

// The queued files by path, each with the target it was queued to. It lives in
// one block: the targets (one per queueing, not per file), then a table of
// slots searched from the hash of the path onwards, each slot the file's URL,
// its path's hash and the number of its target. Twenty thousand files queued on
// the GUI thread cost one allocation, not one per file or bucket, and few pages
// of fresh memory (each a page fault), with no path string kept; paths that
// share a hash are told apart by their text.
// A copy shares the block and may be read on another thread while the original
// changes: the original takes a block of its own before its first change.
class QueueIndex
{
public:
    using Target = std::shared_ptr<const UploadTarget>;
    using PathHash = size_t (*)(const QString &path);

    // `pathHash` replaces the hash of a path (tests make paths share one).
    explicit QueueIndex(PathHash pathHash = &hashOf)
        : m_pathHash(pathHash)
    {
    }
    QueueIndex(const QueueIndex &other);
    QueueIndex(QueueIndex &&other) noexcept;
    QueueIndex &operator=(const QueueIndex &other);
    QueueIndex &operator=(QueueIndex &&other) noexcept;
    ~QueueIndex();

    // Adds the file unless a file of its path is in already; answers whether
    // it was added. `target` is never null.
    bool insert(const QUrl &fileURL, const Target &target);
    // Adds, in order, each file of `fileURLs` whose path is neither in the
    // index nor earlier in the list, nor in `alsoKnown` when given; answers the
    // positions of the files it left out, in order. Each path is read and
    // hashed once, and room for the whole list is made at once.
    std::vector<qsizetype> insert(const QList<QUrl> &fileURLs, const Target &target,
                                  const QueueIndex *alsoKnown = nullptr);
    bool contains(const QUrl &fileURL) const;
    // Where a file of this path was queued to; null when none is.
    Target target(const QUrl &fileURL) const;
    void remove(const QUrl &fileURL);
    void clear();
    // Room for `size` files with no further allocation (from one queueing).
    void reserve(qsizetype size);
    qsizetype size() const;

private:
    struct Slot
    {
        QUrl fileURL;
        quint32 hash = 0;
        quint32 target = 0; // from 1; 0 while the slot is free
    };
    class Table;

    static size_t hashOf(const QString &path);
    quint32 hashOfPath(const QString &path) const { return quint32(m_pathHash(path)); }
    // The slot holding a file of this path (its hash given), or -1.
    qsizetype find(const QUrl &fileURL, quint32 hash) const;
    // Adds a file whose path has this hash; the caller made room for it and its target.
    bool insertHashed(const QUrl &fileURL, quint32 hash, const Target &target);
    // A block of this index's own, with room for `size` files and `newTargets` more targets.
    void prepareForWrite(qsizetype size, qsizetype newTargets);

    PathHash m_pathHash;
    Table *m_table = nullptr; // none while empty
};
