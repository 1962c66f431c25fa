#include "TestMain.h"

#include "platform/LargeBlocks.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// How many of the pages of [start, start + size) are resident.
size_t residentPages(void *start, size_t size)
{
    std::vector<unsigned char> flags((size + kPage - 1) / kPage);
    if (::mincore(start, size, flags.data()) != 0)
        return size_t(-1);
    size_t resident = 0;
    for (const unsigned char flag : flags)
        resident += flag & 1;
    return resident;
}

// A fresh mapping of `pages` pages, none of them touched yet.
struct FreshMapping
{
    explicit FreshMapping(size_t pages)
        : size(pages * kPage)
        , start(static_cast<char *>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~FreshMapping()
    {
        if (start != MAP_FAILED)
            ::munmap(start, size);
    }
    const size_t size;
    char *const start;
};

// The page faults this thread has taken so far.
long threadPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Bytes resident in the process.
size_t residentBytes()
{
    long total = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    const int read = std::fscanf(statm, "%ld %ld", &total, &resident);
    std::fclose(statm);
    return read == 2 ? size_t(resident) * kPage : 0;
}

// Allocates `count` blocks of `size`, writes them and frees them: what an
// upload's buffers do for each file.
template<size_t count>
void writeAndFree(size_t size)
{
    std::array<char *, count> blocks{};
    for (char *&block : blocks) {
        block = static_cast<char *>(std::malloc(size));
        if (block)
            std::memset(block, 1, size);
        // Kept, as if it were read: the compiler may not drop the pair.
        asm volatile("" : : "r"(block) : "memory");
    }
    for (char *block : blocks)
        std::free(block);
}

} // namespace

class TestLargeBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As the program sets the allocator at start-up.
        keepLargeBlocksReturnable();
    }

    // A file's buffers, a few megabytes in all, freed and taken again for the
    // next file, stay resident in between: given back after each file, they
    // were faulted in again page by page for the next one.
    void workingSetStaysForTheNextFile()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer brings its own allocator");
#endif
        constexpr size_t kBlocks = 12;
        constexpr size_t kBlockSize = 256 * 1024;
        writeAndFree<kBlocks>(kBlockSize);
        const long before = threadPageFaults();
        constexpr int kFiles = 20;
        for (int file = 0; file < kFiles; ++file)
            writeAndFree<kBlocks>(kBlockSize);
        const long faults = threadPageFaults() - before;
        // Given back each time, that would be every page of every file.
        const long onceOver = long(kBlocks * kBlockSize / kPage);
        QVERIFY2(faults < onceOver, qPrintable(QStringLiteral("%1 page faults for %2 files of %3 pages")
                                                   .arg(faults)
                                                   .arg(kFiles)
                                                   .arg(onceOver)));
    }

    // A large block (a held answer's room) is given back when freed, also
    // after one before it: left to itself the allocator then serves the next
    // from its heap and keeps it.
    void largeBlockIsGivenBack()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer keeps freed blocks in its quarantine");
#endif
        constexpr size_t kSize = 16 * 1024 * 1024;
        writeAndFree<1>(kSize);
        char *const block = static_cast<char *>(std::malloc(kSize));
        QVERIFY(block);
        std::memset(block, 1, kSize);
        asm volatile("" : : "r"(block) : "memory");
        const size_t held = residentBytes();
        std::free(block);
        const size_t after = residentBytes();
        QVERIFY(held > 0 && after > 0);
        QVERIFY2(held - std::min(held, after) >= kSize - kSize / 16,
                 qPrintable(QStringLiteral("%1 MB resident before the free, %2 MB after")
                                .arg(double(held) / 1e6, 0, 'f', 1)
                                .arg(double(after) / 1e6, 0, 'f', 1)));
    }

    // A large fresh block is resident after the call, so filling it takes no
    // page fault per page; a small one is left to fault as it is written.
    void largeBlocksBecomeResident_data()
    {
        QTest::addColumn<size_t>("pages");
        QTest::addColumn<bool>("populated");
        QTest::newRow("1 MiB") << size_t(1024 * 1024) / kPage << true;
        QTest::newRow("64 KiB") << size_t(64 * 1024) / kPage << true;
        QTest::newRow("a few pages") << size_t(3) << false;
    }
    void largeBlocksBecomeResident()
    {
        QFETCH(size_t, pages);
        QFETCH(bool, populated);
        FreshMapping block(pages);
        QVERIFY(block.start != MAP_FAILED);
        QCOMPARE(residentPages(block.start, block.size), size_t(0));
        populateLargeBlock(block.start, block.size);
        QCOMPARE(residentPages(block.start, block.size), populated ? pages : size_t(0));
        // Still zero, and writable.
        for (size_t at = 0; at < block.size; at += kPage)
            QCOMPARE(block.start[at], char(0));
        block.start[block.size - 1] = 1;
    }

    // A block that does not begin or end on a page: only its whole pages are
    // made resident, and no byte inside or around it changes (the pages at
    // its edges are shared with whatever lies beside it).
    void unalignedBlockKeepsEveryByte()
    {
        const size_t pages = 64;
        FreshMapping mapping(pages);
        QVERIFY(mapping.start != MAP_FAILED);
        // The first and the last page hold neighbours' bytes (the last ones
        // written over the block's own end as well).
        std::memset(mapping.start, 0x5a, kPage);
        std::memset(mapping.start + mapping.size - kPage, 0xa5, kPage);
        char *const start = mapping.start + kPage - 100;
        const size_t size = mapping.size - 2 * kPage + 200;
        std::memset(start, 0x33, 100);
        populateLargeBlock(start, size);
        QCOMPARE(residentPages(mapping.start, mapping.size), pages);
        for (size_t at = 0; at < kPage - 100; ++at)
            QCOMPARE(quint8(mapping.start[at]), quint8(0x5a));
        for (size_t at = kPage - 100; at < kPage; ++at)
            QCOMPARE(quint8(mapping.start[at]), quint8(0x33));
        for (size_t at = kPage; at < mapping.size - kPage; at += 512)
            QCOMPARE(mapping.start[at], char(0));
        for (size_t at = mapping.size - kPage; at < mapping.size; ++at)
            QCOMPARE(quint8(mapping.start[at]), quint8(0xa5));
    }

    // Nothing to do and nothing done: a null block, no size.
    void nothingGivenIsNothingDone()
    {
        populateLargeBlock(nullptr, 1024 * 1024);
        FreshMapping block(16);
        QVERIFY(block.start != MAP_FAILED);
        populateLargeBlock(block.start, 0);
        QCOMPARE(residentPages(block.start, block.size), size_t(0));
    }
};

BRISVEL_TEST_MAIN(TestLargeBlocks)
#include "tst_largeblocks.moc"
