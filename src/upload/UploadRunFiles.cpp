#include "upload/UploadRunFiles.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

UploadRunFiles::UploadRunFiles(quint64 run, qint64 expected)
{
    m_tally.run = run;
    m_tally.expected = std::max<qint64>(0, expected);
}

UploadRunFiles::Key UploadRunFiles::keyOf(const QUrl &fileURL, const UploadTarget &target)
{
    return {fileURL, target.gallery ? target.gallery->id : QString()};
}

UploadRunFiles::Key UploadRunFiles::hashedKeyOf(const QUrl &fileURL, const UploadTarget &target)
{
    Key key = keyOf(fileURL, target);
    key.hash = qHashMulti(0, key.fileURL, key.galleryId);
    return key;
}

size_t qHash(const UploadRunFiles::Key &key, size_t seed) noexcept
{
    // The same hash, kept or not.
    return (key.hash ? key.hash : qHashMulti(0, key.fileURL, key.galleryId)) ^ seed;
}

void UploadRunFiles::leave(Standing standing)
{
    if (standing == Standing::arrived)
        --m_tally.arrived;
    else if (standing == Standing::notArrived)
        --m_tally.notArrived;
}

void UploadRunFiles::enter(Standing standing)
{
    if (standing == Standing::arrived)
        ++m_tally.arrived;
    else if (standing == Standing::notArrived)
        ++m_tally.notArrived;
}

void UploadRunFiles::giveQueued(const QList<QUrl> &fileURLs, const QueueIndex &targets)
{
    Q_ASSERT(m_files.isEmpty() && !m_queuedFiles.isValid());
    m_tally.given += fileURLs.size();
    m_queuedCount = fileURLs.size();
    m_queuedFiles = QtConcurrent::run([fileURLs, targets = targets]() mutable {
        const auto noTarget = std::make_shared<const UploadTarget>();
        std::vector<QueueIndex::Target> targetOf;
        targetOf.reserve(size_t(fileURLs.size()));
        for (const QUrl &fileURL : std::as_const(fileURLs)) {
            QueueIndex::Target target = targets.target(fileURL);
            targetOf.push_back(target ? std::move(target) : noTarget);
        }
        // Let go of the queue's targets before the long part: while this copy
        // is held, a drop into the run copies the whole index.
        targets = QueueIndex();
        Table files;
        files.reserve(fileURLs.size());
        for (qsizetype i = 0; i < fileURLs.size(); ++i) {
            const QUrl &fileURL = fileURLs.at(i);
            QueueIndex::Target &target = targetOf[size_t(i)];
            File &file = files[hashedKeyOf(fileURL, *target)];
            file.fileURL = fileURL;
            file.target = std::move(target);
        }
        return files;
    });
}

void UploadRunFiles::settle() const
{
    if (!m_queuedFiles.isValid())
        return;
    m_files = m_queuedFiles.takeResult();
    m_queuedFiles = {};
    // The same file twice in the list would be one entry.
    m_tally.given -= m_queuedCount - m_files.size();
}

bool UploadRunFiles::give(const QUrl &fileURL, const std::shared_ptr<const UploadTarget> &target)
{
    settle();
    return giveKeyed(hashedKeyOf(fileURL, *target), fileURL, target);
}

bool UploadRunFiles::give(const QList<QUrl> &fileURLs, const std::shared_ptr<const UploadTarget> &target)
{
    settle();
    m_files.reserve(m_files.size() + fileURLs.size());
    const QString galleryId = target->gallery ? target->gallery->id : QString();
    bool given = false;
    for (const QUrl &fileURL : fileURLs) {
        Key key{fileURL, galleryId, 0};
        key.hash = qHashMulti(0, key.fileURL, key.galleryId);
        given = giveKeyed(std::move(key), fileURL, target) || given;
    }
    return given;
}

bool UploadRunFiles::giveKeyed(Key &&key, const QUrl &fileURL, const std::shared_ptr<const UploadTarget> &target)
{
    // One search: a new file's entry is made by it.
    const qsizetype before = m_files.size();
    File &file = m_files[std::move(key)];
    const bool added = m_files.size() != before;
    if (added) {
        file.fileURL = fileURL;
        ++m_tally.given;
    } else if (file.standing == Standing::underWay) {
        return false;
    }
    // Queued again after it ended: how this queueing ends decides.
    leave(file.standing);
    file.target = target;
    file.standing = Standing::underWay;
    file.cancelled = false;
    file.unreadable.clear();
    file.mayBeStored = false;
    file.commonCause.clear();
    return true;
}

bool UploadRunFiles::end(const UploadOutcome &outcome)
{
    if (outcome.run == 0 || outcome.run != m_tally.run)
        return false;
    settle();
    const Key key = hashedKeyOf(outcome.fileURL, outcome.target);
    auto it = m_files.find(key);
    const bool added = it == m_files.end();
    if (added)
        it = m_files.insert(key, File{});
    File &file = *it;
    if (added) {
        // Not given through give(): counted all the same.
        file.fileURL = outcome.fileURL;
        file.target = std::make_shared<const UploadTarget>(outcome.target);
        ++m_tally.given;
    }
    leave(file.standing);
    file.standing = outcome.uploaded() ? Standing::arrived : Standing::notArrived;
    file.cancelled = outcome.result == UploadOutcome::Result::cancelled;
    file.unreadable = outcome.unreadable;
    file.mayBeStored = outcome.mayBeStored;
    file.commonCause = outcome.commonCause;
    file.endOrder = ++m_ends;
    enter(file.standing);
    return true;
}

bool UploadRunFiles::expect(qint64 total)
{
    if (total <= m_tally.expected)
        return false;
    m_tally.expected = total;
    return true;
}

void UploadRunFiles::forEach(const std::function<void(const File &)> &visit) const
{
    settle();
    for (const File &file : m_files)
        visit(file);
}

QList<UploadRunFiles::File> UploadRunFiles::notArrived() const
{
    settle();
    QList<File> files;
    files.reserve(m_tally.notArrived);
    for (const File &file : m_files) {
        if (file.standing == Standing::notArrived)
            files.append(file);
    }
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.endOrder < b.endOrder; });
    return files;
}
