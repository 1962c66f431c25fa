/*
 * Keeps one run's files, each keyed by its URL and gallery id, in an open-addressing table whose
 * entries sit in fixed chunks and never move. giveQueued counts the starting queue at once and
 * builds its table on a worker. settle() adopts that table lazily before any read or change.
 * give() and end() move a file between under way, arrived and not arrived. leave() and enter()
 * keep the tally in step, so each file is counted once by its latest end.
 */
#include "upload/UploadRunFiles.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>
#include <vector>

namespace {
// Entries a chunk holds: large enough that chunks are few, small enough that a
// short run's first one costs little.
constexpr qsizetype kChunkCapacity = 1024;
// Places are filled to at most three quarters, so that the runs a search walks
// stay short (they are eight bytes each: a search reads a cache line or two).
constexpr qsizetype kFillNumerator = 3;
constexpr qsizetype kFillDenominator = 4;
constexpr qsizetype kSmallestPlaces = 8;

// The part of a hash the table's places keep: all of its bits have a say.
quint32 placeHashOf(size_t hash)
{
    // Folds the upper 32 bits onto the lower ones, so that on a 64-bit size_t, hashes differing
    // only high up still get different places.
    return quint32(hash ^ (quint64(hash) >> 32));
}

QString galleryIdOf(const UploadTarget &target)
{
    return target.gallery ? target.gallery->id : QString();
}
} // namespace

// The source's count drops to 0, so a moved-from table reports no files.
UploadRunFiles::Table::Table(Table &&other) noexcept
    : m_chunks(std::move(other.m_chunks))
    , m_places(std::move(other.m_places))
    , m_count(std::exchange(other.m_count, 0))
{
}

UploadRunFiles::Table &UploadRunFiles::Table::operator=(Table &&other) noexcept
{
    if (this != &other) {
        m_chunks = std::move(other.m_chunks);
        m_places = std::move(other.m_places);
        m_count = std::exchange(other.m_count, 0);
    }
    return *this;
}

UploadRunFiles::Table::Entry &UploadRunFiles::Table::entryAt(quint32 position)
{
    // Positions count from 1 so that 0 can mark a free place; position 1025 gives at 1024, which
    // is chunk 1, slot 0.
    const qsizetype at = qsizetype(position) - 1;
    return m_chunks[size_t(at / kChunkCapacity)][size_t(at % kChunkCapacity)];
}

void UploadRunFiles::Table::reserve(qsizetype size)
{
    const qsizetype places = qsizetype(m_places.size());
    // Keeps the fill at or below three quarters: with 8 places, a size of 6 passes (24 <= 24),
    // while 7 grows the table to max(8, 10, 16) = 16.
    if (size * kFillDenominator <= places * kFillNumerator)
        return;
    // At least twice as many as before, so that a run that keeps growing
    // moves its places a few times only.
    const qsizetype capacity =
        std::max({kSmallestPlaces, (size * kFillDenominator + kFillNumerator - 1) / kFillNumerator, 2 * places});
    // The places move by the hash they keep: no entry is read.
    std::vector<Place> grown(static_cast<size_t>(capacity));
    // Maps a 32-bit hash proportionally onto 0..capacity-1, so hash 0x80000000 with 16 places
    // starts at 8.
    const auto homeIn = [capacity](quint32 hash) { return qsizetype((quint64(hash) * quint64(capacity)) >> 32); };
    for (const Place &place : m_places) {
        if (!place.position)
            continue;
        qsizetype at = homeIn(place.hash);
        // Linear probing with wrap-around; a free place always exists because the fill stays below
        // full.
        while (grown[size_t(at)].position)
            at = at + 1 == capacity ? 0 : at + 1;
        grown[size_t(at)] = place;
    }
    m_places = std::move(grown);
}

qsizetype UploadRunFiles::Table::placeOf(const QUrl &fileURL, const QString &galleryId, size_t hash)
{
    if (m_places.empty())
        return -1;
    const quint32 placeHash = placeHashOf(hash);
    // The probe stops at the first free place, so lookups end even on a miss.
    for (qsizetype at = home(placeHash); m_places[size_t(at)].position; at = next(at)) {
        const Place &place = m_places[size_t(at)];
        // The 32-bit part is compared first, which is cheap, before the entry itself is touched.
        if (place.hash != placeHash)
            continue;
        const Entry &entry = entryAt(place.position);
        if (entry.hash == hash && entry.file.fileURL == fileURL
            && (entry.file.target ? galleryIdOf(*entry.file.target) : QString()) == galleryId)
            return at;
    }
    return -1;
}

UploadRunFiles::File *UploadRunFiles::Table::find(const QUrl &fileURL, const QString &galleryId, size_t hash)
{
    const qsizetype at = placeOf(fileURL, galleryId, hash);
    return at < 0 ? nullptr : &entryAt(m_places[size_t(at)].position).file;
}

UploadRunFiles::File &UploadRunFiles::Table::findOrAdd(const QUrl &fileURL, const QString &galleryId, size_t hash,
                                                       bool &added)
{
    if (File *file = find(fileURL, galleryId, hash)) {
        added = false;
        return *file;
    }
    added = true;
    // Growing before the append keeps a free place for the probe below.
    reserve(m_count + 1);
    if (m_chunks.empty() || qsizetype(m_chunks.back().size()) == kChunkCapacity) {
        m_chunks.emplace_back();
        // Reserving the whole chunk means emplace_back never reallocates it, so references to
        // earlier entries stay valid.
        m_chunks.back().reserve(size_t(kChunkCapacity));
    }
    Entry &entry = m_chunks.back().emplace_back();
    entry.file.fileURL = fileURL;
    entry.hash = hash;
    ++m_count;
    const quint32 placeHash = placeHashOf(hash);
    qsizetype at = home(placeHash);
    while (m_places[size_t(at)].position)
        at = next(at);
    // Entries are appended in order, so the new count is exactly the new entry's 1-based position.
    m_places[size_t(at)] = {placeHash, quint32(m_count)};
    return entry.file;
}

UploadRunFiles::UploadRunFiles(quint64 run, qint64 expected, KeyHash keyHash)
    : m_keyHash(keyHash)
{
    m_tally.run = run;
    // A negative expectation is clamped, so -3 becomes 0.
    m_tally.expected = std::max<qint64>(0, expected);
}

UploadRunFiles::Key UploadRunFiles::keyOf(const QUrl &fileURL, const UploadTarget &target)
{
    return {fileURL, galleryIdOf(target)};
}

size_t UploadRunFiles::hashOf(const QUrl &fileURL, const QString &galleryId)
{
    return qHashMulti(0, fileURL, galleryId);
}

size_t qHash(const UploadRunFiles::Key &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.fileURL, key.galleryId);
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
    // Allowed once only, on an empty run with no pending worker.
    Q_ASSERT(m_files.size() == 0 && !m_queuedFiles.isValid());
    // Counted by list length now; settle() corrects this for duplicates once the table exists.
    m_tally.given += fileURLs.size();
    m_queuedCount = fileURLs.size();
    m_queuedFiles = QtConcurrent::run([fileURLs, targets = targets, keyHash = m_keyHash]() mutable {
        // One shared empty target stands in for files the index does not know, giving them an
        // empty gallery id.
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
            const QString galleryId = galleryIdOf(*target);
            bool added = false;
            File &file = files.findOrAdd(fileURL, galleryId, keyHash(fileURL, galleryId), added);
            file.target = std::move(target);
        }
        return files;
    });
}

void UploadRunFiles::settle() const
{
    if (!m_queuedFiles.isValid())
        return;
    // takeResult() blocks until the worker finishes; the future is then reset so later calls
    // return at once.
    m_files = m_queuedFiles.takeResult();
    m_queuedFiles = {};
    // The same file twice in the list would be one entry.
    m_tally.given -= m_queuedCount - m_files.size();
}

bool UploadRunFiles::give(const QUrl &fileURL, const std::shared_ptr<const UploadTarget> &target)
{
    settle();
    return giveKeyed(fileURL, galleryIdOf(*target), target);
}

bool UploadRunFiles::give(const QList<QUrl> &fileURLs, const std::shared_ptr<const UploadTarget> &target)
{
    settle();
    m_files.reserve(m_files.size() + fileURLs.size());
    const QString galleryId = galleryIdOf(*target);
    bool given = false;
    for (const QUrl &fileURL : fileURLs)
        given = giveKeyed(fileURL, galleryId, target) || given;
    return given;
}

bool UploadRunFiles::giveKeyed(const QUrl &fileURL, const QString &galleryId,
                               const std::shared_ptr<const UploadTarget> &target)
{
    bool added = false;
    File &file = m_files.findOrAdd(fileURL, galleryId, m_keyHash(fileURL, galleryId), added);
    if (added)
        ++m_tally.given;
    else if (file.standing == Standing::underWay)
        return false;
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
    // Run 0 means no run yet, so outcomes carrying 0 are never taken.
    if (outcome.run == 0 || outcome.run != m_tally.run)
        return false;
    settle();
    const QString galleryId = galleryIdOf(outcome.target);
    bool added = false;
    File &file = m_files.findOrAdd(outcome.fileURL, galleryId, m_keyHash(outcome.fileURL, galleryId), added);
    if (added) {
        // Not given through give(): counted all the same.
        file.target = std::make_shared<const UploadTarget>(outcome.target);
        ++m_tally.given;
    }
    // Leaving the old standing and then entering the new one keeps each file in at most one count,
    // even when it ends twice.
    leave(file.standing);
    file.standing = outcome.uploaded() ? Standing::arrived : Standing::notArrived;
    file.cancelled = outcome.result == UploadOutcome::Result::cancelled;
    file.unreadable = outcome.unreadable;
    file.mayBeStored = outcome.mayBeStored;
    file.commonCause = outcome.commonCause;
    // End order starts at 1, because 0 marks a file that has not ended.
    file.endOrder = ++m_ends;
    enter(file.standing);
    return true;
}

bool UploadRunFiles::expect(qint64 total)
{
    // The expectation only grows; an equal or smaller total changes nothing.
    if (total <= m_tally.expected)
        return false;
    m_tally.expected = total;
    return true;
}

void UploadRunFiles::forEach(const std::function<void(const File &)> &visit) const
{
    settle();
    m_files.forEach(visit);
}

QList<UploadRunFiles::File> UploadRunFiles::notArrived() const
{
    settle();
    QList<File> files;
    // The tally gives the exact count of not-arrived files, so the list never reallocates.
    files.reserve(m_tally.notArrived);
    m_files.forEach([&files](const File &file) {
        if (file.standing == Standing::notArrived)
            files.append(file);
    });
    // Entries are visited in first-given order, so they are sorted into the order their latest
    // ends happened.
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.endOrder < b.endOrder; });
    return files;
}
