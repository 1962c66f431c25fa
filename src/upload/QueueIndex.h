#pragma once

#include "upload/UploadOutcome.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <memory>

// The queued files by path, each with the target it was queued to. A path is
// kept as its hash beside the file's URL rather than as a string of its own:
// twenty thousand new path strings cost the GUI thread more than a frame in
// fresh memory alone. Paths that share a hash are told apart by their text.
// A copy is cheap and may be read on another thread while the original changes.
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

    // Adds the file unless a file of its path is in already; answers whether
    // it was added. `target` is never null.
    bool insert(const QUrl &fileURL, const Target &target);
    bool contains(const QUrl &fileURL) const { return find(fileURL) != nullptr; }
    // Where a file of this path was queued to; null when none is.
    Target target(const QUrl &fileURL) const;
    void remove(const QUrl &fileURL);
    void clear();
    void reserve(qsizetype size) { m_byHash.reserve(size); }
    qsizetype size() const { return m_byHash.size() + m_sharingHash.size(); }

private:
    struct Entry
    {
        QUrl fileURL;
        Target target;
    };
    static size_t hashOf(const QString &path);
    const Entry *find(const QUrl &fileURL) const;

    PathHash m_pathHash;
    QHash<size_t, Entry> m_byHash;
    // Paths whose hash a different queued path had when they came: almost
    // always empty.
    QHash<QString, Entry> m_sharingHash;
};
