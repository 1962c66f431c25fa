#include "upload/QueueIndex.h"

#include "platform/LargeBlocks.h"

#include <QHashFunctions>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {
// Filled to at most three quarters, the runs of taken slots a search walks stay short.
constexpr qsizetype kFillNumerator = 3;
constexpr qsizetype kFillDenominator = 4;
constexpr qsizetype kSmallestCapacity = 8;
constexpr qsizetype kSmallestTargetCapacity = 4;
// How many files ahead of the one being entered a list's paths are hashed.
constexpr qsizetype kLookAhead = 16;

// Just enough slots for `size` files.
qsizetype capacityFor(qsizetype size)
{
    return std::max(kSmallestCapacity, (size * kFillDenominator + kFillNumerator - 1) / kFillNumerator);
}

constexpr size_t alignedTo(size_t offset, size_t alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

} // namespace

// The header, the targets and the slots in one allocation, shared between
// copies by count. Targets are kept in the order they came; a slot names its
// target by number. Targets no slot names any more go when the table is made
// anew (on a copy, a growth, or when no room is left for a new target).
class QueueIndex::Table
{
public:
    std::atomic<int> ref{1};
    qsizetype capacity = 0; // slots
    qsizetype count = 0;    // files
    qsizetype targetCapacity = 0;
    qsizetype targetCount = 0;

    Target *targets() { return reinterpret_cast<Target *>(reinterpret_cast<char *>(this) + targetsOffset()); }
    Slot *cells() { return reinterpret_cast<Slot *>(reinterpret_cast<char *>(this) + cellsOffset()); }
    const Slot *cells() const
    {
        return reinterpret_cast<const Slot *>(reinterpret_cast<const char *>(this) + cellsOffset());
    }
    const Target &target(quint32 number) const
    {
        return reinterpret_cast<const Target *>(reinterpret_cast<const char *>(this) + targetsOffset())[number - 1];
    }

    // Where the search for a hash begins (the high bits of the hash scaled to the table).
    qsizetype home(quint32 hash) const { return qsizetype((quint64(hash) * quint64(capacity)) >> 32); }
    qsizetype next(qsizetype at) const { return at + 1 == capacity ? 0 : at + 1; }
    bool hasRoomFor(qsizetype size) const { return size * kFillDenominator <= capacity * kFillNumerator; }
    bool isLastTarget(const Target &target) const { return targetCount > 0 && this->target(quint32(targetCount)) == target; }

    // The number of `target`, added unless it is the last one added; the caller made room.
    quint32 numberOf(const Target &target)
    {
        if (!isLastTarget(target)) {
            Q_ASSERT(targetCount < targetCapacity);
            targets()[targetCount++] = target;
        }
        return quint32(targetCount);
    }

    static Table *make(qsizetype capacity, qsizetype targetCapacity)
    {
        const size_t bytes = cellsOffset(targetCapacity) + size_t(capacity) * sizeof(Slot);
        void *block = ::operator new(bytes);
        // Every page of the block is written below: fault them in at once.
        populateLargeBlock(block, bytes);
        auto *table = new (block) Table;
        table->capacity = capacity;
        table->targetCapacity = targetCapacity;
        std::uninitialized_value_construct_n(table->targets(), targetCapacity);
        std::uninitialized_value_construct_n(table->cells(), capacity);
        return table;
    }

    static void release(Table *table)
    {
        if (!table || table->ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        std::destroy_n(table->cells(), table->capacity);
        std::destroy_n(table->targets(), table->targetCapacity);
        table->~Table();
        ::operator delete(table);
    }

    // A new table of `newCapacity` slots with this one's files, and room for
    // `newTargets` more targets beside those still named; the files and
    // targets are moved out when nobody else holds this table, else copied.
    Table *remade(qsizetype newCapacity, qsizetype newTargets, bool move)
    {
        std::vector<quint32> renumbered(size_t(targetCount) + 1, 0);
        Slot *from = cells();
        for (qsizetype i = 0; i < capacity; ++i)
            renumbered[from[i].target] = 1;
        quint32 kept = 0;
        for (size_t number = 1; number < renumbered.size(); ++number)
            renumbered[number] = renumbered[number] ? ++kept : 0;

        Table *into = make(newCapacity, std::max(kSmallestTargetCapacity, 2 * (qsizetype(kept) + newTargets)));
        for (qsizetype number = 1; number <= targetCount; ++number) {
            if (const quint32 to = renumbered[size_t(number)]) {
                Target &held = targets()[number - 1];
                into->targets()[to - 1] = move ? std::move(held) : held;
            }
        }
        into->targetCount = kept;
        Slot *to = into->cells();
        for (qsizetype i = 0; i < capacity; ++i) {
            if (!from[i].target)
                continue;
            qsizetype at = into->home(from[i].hash);
            while (to[at].target)
                at = into->next(at);
            to[at].fileURL = move ? std::move(from[i].fileURL) : from[i].fileURL;
            to[at].hash = from[i].hash;
            to[at].target = renumbered[from[i].target];
        }
        into->count = count;
        return into;
    }

private:
    Table() = default;
    ~Table() = default;
    static constexpr size_t targetsOffset() { return alignedTo(sizeof(Table), alignof(Target)); }
    static constexpr size_t cellsOffset(qsizetype targetCapacity)
    {
        return alignedTo(targetsOffset() + size_t(targetCapacity) * sizeof(Target), alignof(Slot));
    }
    size_t cellsOffset() const { return cellsOffset(targetCapacity); }
};

QueueIndex::QueueIndex(const QueueIndex &other)
    : m_pathHash(other.m_pathHash)
    , m_table(other.m_table)
{
    if (m_table)
        m_table->ref.fetch_add(1, std::memory_order_relaxed);
}

QueueIndex::QueueIndex(QueueIndex &&other) noexcept
    : m_pathHash(other.m_pathHash)
    , m_table(std::exchange(other.m_table, nullptr))
{
}

QueueIndex &QueueIndex::operator=(const QueueIndex &other)
{
    if (this != &other) {
        QueueIndex copy(other);
        *this = std::move(copy);
    }
    return *this;
}

QueueIndex &QueueIndex::operator=(QueueIndex &&other) noexcept
{
    if (this != &other) {
        Table::release(m_table);
        m_pathHash = other.m_pathHash;
        m_table = std::exchange(other.m_table, nullptr);
    }
    return *this;
}

QueueIndex::~QueueIndex()
{
    Table::release(m_table);
}

size_t QueueIndex::hashOf(const QString &path)
{
    return qHash(path, QHashSeed::globalSeed());
}

qsizetype QueueIndex::size() const
{
    return m_table ? m_table->count : 0;
}

qsizetype QueueIndex::find(const QUrl &fileURL, quint32 hash) const
{
    if (!m_table)
        return -1;
    const Slot *cells = m_table->cells();
    // The path is read only where a URL of another spelling shares the hash.
    std::optional<QString> path;
    for (qsizetype at = m_table->home(hash); cells[at].target; at = m_table->next(at)) {
        if (cells[at].hash != hash)
            continue;
        if (cells[at].fileURL == fileURL)
            return at;
        if (!path)
            path = fileURL.path();
        if (cells[at].fileURL.path() == *path)
            return at;
    }
    return -1;
}

void QueueIndex::prepareForWrite(qsizetype size, qsizetype newTargets)
{
    if (!m_table) {
        m_table = Table::make(capacityFor(size), std::max(kSmallestTargetCapacity, newTargets));
        return;
    }
    // A table another copy holds (perhaps read on another thread) stays as it is.
    const bool shared = m_table->ref.load(std::memory_order_acquire) != 1;
    const bool roomForFiles = m_table->hasRoomFor(size);
    const bool roomForTargets = m_table->targetCount + newTargets <= m_table->targetCapacity;
    if (!shared && roomForFiles && roomForTargets)
        return;
    const qsizetype capacity =
        roomForFiles ? m_table->capacity : std::max(capacityFor(size), 2 * m_table->capacity);
    Table *own = m_table->remade(capacity, newTargets, !shared);
    Table::release(m_table);
    m_table = own;
}

bool QueueIndex::insert(const QUrl &fileURL, const Target &target)
{
    Q_ASSERT(target);
    const quint32 hash = hashOfPath(fileURL.path());
    const qsizetype newTargets = m_table && m_table->isLastTarget(target) ? 0 : 1;
    if (!m_table || m_table->ref.load(std::memory_order_acquire) != 1 || !m_table->hasRoomFor(m_table->count + 1)
        || m_table->targetCount + newTargets > m_table->targetCapacity) {
        // Known already: nothing to copy or grow.
        if (find(fileURL, hash) >= 0)
            return false;
        prepareForWrite(size() + 1, newTargets);
    }
    return insertHashed(fileURL, hash, target);
}

std::vector<qsizetype> QueueIndex::insert(const QList<QUrl> &fileURLs, const Target &target,
                                          const QueueIndex *alsoKnown)
{
    Q_ASSERT(target);
    std::vector<qsizetype> leftOut;
    if (fileURLs.isEmpty())
        return leftOut;
    // Room for every file and the target at once: the table neither grows
    // nor is copied while they go in.
    const qsizetype newTargets = m_table && m_table->isLastTarget(target) ? 0 : 1;
    if (!m_table || m_table->ref.load(std::memory_order_acquire) != 1
        || !m_table->hasRoomFor(m_table->count + fileURLs.size())
        || m_table->targetCount + newTargets > m_table->targetCapacity)
        prepareForWrite(size() + fileURLs.size(), newTargets);
    // Another index may hash paths otherwise (tests give their own hash).
    const bool sameHashing = alsoKnown && alsoKnown->m_pathHash == m_pathHash;
    const Table *known = sameHashing ? alsoKnown->m_table : nullptr;
    // Each path is hashed a few files ahead of its entry, and the slots where
    // its search begins are asked for then: a table of tens of thousands of
    // files is far larger than the cache, and otherwise every entry would wait
    // for its slot to come from memory.
    quint32 ahead[kLookAhead];
    const auto hashAhead = [&](qsizetype i) {
        const quint32 hash = hashOfPath(fileURLs[i].path());
        ahead[i % kLookAhead] = hash;
        __builtin_prefetch(m_table->cells() + m_table->home(hash), 1);
        if (known)
            __builtin_prefetch(known->cells() + known->home(hash));
    };
    for (qsizetype i = 0; i < std::min(kLookAhead, fileURLs.size()); ++i)
        hashAhead(i);
    for (qsizetype i = 0; i < fileURLs.size(); ++i) {
        const QUrl &url = fileURLs[i];
        const quint32 hash = ahead[i % kLookAhead];
        if (i + kLookAhead < fileURLs.size())
            hashAhead(i + kLookAhead);
        const bool isKnown =
            alsoKnown && (sameHashing ? alsoKnown->find(url, hash) >= 0 : alsoKnown->contains(url));
        if (isKnown || !insertHashed(url, hash, target))
            leftOut.push_back(i);
    }
    return leftOut;
}

bool QueueIndex::insertHashed(const QUrl &fileURL, quint32 hash, const Target &target)
{
    if (find(fileURL, hash) >= 0)
        return false;
    Slot *cells = m_table->cells();
    qsizetype at = m_table->home(hash);
    while (cells[at].target)
        at = m_table->next(at);
    cells[at].fileURL = fileURL;
    cells[at].hash = hash;
    cells[at].target = m_table->numberOf(target);
    ++m_table->count;
    return true;
}

bool QueueIndex::contains(const QUrl &fileURL) const
{
    if (!m_table)
        return false;
    return find(fileURL, hashOfPath(fileURL.path())) >= 0;
}

QueueIndex::Target QueueIndex::target(const QUrl &fileURL) const
{
    if (!m_table)
        return {};
    const qsizetype at = find(fileURL, hashOfPath(fileURL.path()));
    return at >= 0 ? m_table->target(m_table->cells()[at].target) : Target();
}

void QueueIndex::remove(const QUrl &fileURL)
{
    if (!m_table)
        return;
    const quint32 hash = hashOfPath(fileURL.path());
    qsizetype at = find(fileURL, hash);
    if (at < 0)
        return;
    if (m_table->count == 1) {
        clear();
        return;
    }
    if (m_table->ref.load(std::memory_order_acquire) != 1) {
        prepareForWrite(m_table->count, 0);
        at = find(fileURL, hash);
    }
    Slot *cells = m_table->cells();
    // The files after it in its run move back over the hole wherever their
    // search would otherwise stop at it, so no search needs a mark of removal.
    for (qsizetype next = m_table->next(at); cells[next].target; next = m_table->next(next)) {
        const qsizetype home = m_table->home(cells[next].hash);
        const bool startsAfterTheHole = at <= next ? (at < home && home <= next) : (at < home || home <= next);
        if (startsAfterTheHole)
            continue;
        cells[at] = std::move(cells[next]);
        cells[next].target = 0;
        at = next;
    }
    cells[at] = Slot();
    --m_table->count;
}

void QueueIndex::clear()
{
    Table::release(std::exchange(m_table, nullptr));
}

void QueueIndex::reserve(qsizetype size)
{
    if (size > 0 && (!m_table || !m_table->hasRoomFor(size)))
        prepareForWrite(size, m_table ? 1 : 0);
}
