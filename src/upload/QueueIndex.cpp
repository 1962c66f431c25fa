#include "upload/QueueIndex.h"

#include <QHashFunctions>
#include <QtGlobal>

size_t QueueIndex::hashOf(const QString &path)
{
    return qHash(path, QHashSeed::globalSeed());
}

bool QueueIndex::insert(const QUrl &fileURL, const Target &target)
{
    Q_ASSERT(target);
    const QString path = fileURL.path();
    if (!m_sharingHash.isEmpty() && m_sharingHash.contains(path))
        return false;
    Entry &entry = m_byHash[m_pathHash(path)];
    if (!entry.target) {
        entry = {fileURL, target};
        return true;
    }
    if (entry.fileURL == fileURL || entry.fileURL.path() == path)
        return false;
    m_sharingHash.insert(path, {fileURL, target});
    return true;
}

const QueueIndex::Entry *QueueIndex::find(const QUrl &fileURL) const
{
    const QString path = fileURL.path();
    const auto it = m_byHash.constFind(m_pathHash(path));
    if (it != m_byHash.cend() && (it->fileURL == fileURL || it->fileURL.path() == path))
        return &*it;
    if (m_sharingHash.isEmpty())
        return nullptr;
    const auto shared = m_sharingHash.constFind(path);
    return shared != m_sharingHash.cend() ? &*shared : nullptr;
}

QueueIndex::Target QueueIndex::target(const QUrl &fileURL) const
{
    const Entry *entry = find(fileURL);
    return entry ? entry->target : Target();
}

void QueueIndex::remove(const QUrl &fileURL)
{
    const QString path = fileURL.path();
    const auto it = m_byHash.find(m_pathHash(path));
    if (it != m_byHash.end() && (it->fileURL == fileURL || it->fileURL.path() == path)) {
        m_byHash.erase(it);
        return;
    }
    if (!m_sharingHash.isEmpty())
        m_sharingHash.remove(path);
}

void QueueIndex::clear()
{
    m_byHash.clear();
    m_sharingHash.clear();
}
