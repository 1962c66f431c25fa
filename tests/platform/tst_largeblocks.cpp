#include "TestMain.h"

#include "platform/LargeBlocks.h"

#include <QTest>

#include <cstring>
#include <sys/mman.h>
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

} // namespace

class TestLargeBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
