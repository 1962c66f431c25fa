#include "TestMain.h"

#include "upload/ConcurrencyCoordinator.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>

namespace {

// Each acquirer notes when it got its place.
QCoro::Task<> takeSlot(ConcurrencyCoordinator &coordinator, int id, QList<int> &granted)
{
    co_await coordinator.acquireSlot();
    granted.append(id);
}

QCoro::Task<> takeLock(ConcurrencyCoordinator &coordinator, int id, QList<int> &granted)
{
    co_await coordinator.acquireMultipartLock();
    granted.append(id);
}

} // namespace

class TestConcurrencyCoordinator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slotsAreLimitedAndFirstInFirstOut()
    {
        ConcurrencyCoordinator coordinator;
        QList<int> granted;
        for (int id = 0; id < 14; ++id)
            takeSlot(coordinator, id, granted);
        QCOMPARE(granted.size(), 10);
        QCOMPARE(coordinator.activeOperations(), 10);
        QCOMPARE(coordinator.waitingForSlot(), 4);

        coordinator.releaseSlot();
        coordinator.releaseSlot();
        // The released places pass to the oldest waiters, never inside release().
        QCOMPARE(granted.size(), 10);
        QCOMPARE(coordinator.activeOperations(), 10);
        QTRY_COMPARE(granted.size(), 12);
        QCOMPARE(granted.mid(10), (QList<int>{10, 11}));

        // A caller arriving while places are only handed over waits behind the queue.
        coordinator.releaseSlot();
        takeSlot(coordinator, 99, granted);
        QTRY_COMPARE(granted.size(), 13);
        QCOMPARE(granted.last(), 12);
        QCOMPARE(coordinator.activeOperations(), 10);
        QCOMPARE(coordinator.waitingForSlot(), 2);

        for (int i = 0; i < 12; ++i)
            coordinator.releaseSlot();
        QTRY_COMPARE(granted.size(), 15);
        QCOMPARE(granted.mid(13), (QList<int>{13, 99}));
        QTRY_COMPARE(coordinator.activeOperations(), 0);
    }

    void multipartLockHoldsTwoFiles()
    {
        ConcurrencyCoordinator coordinator;
        QList<int> granted;
        for (int id = 0; id < 4; ++id)
            takeLock(coordinator, id, granted);
        QCOMPARE(granted, (QList<int>{0, 1}));
        QCOMPARE(coordinator.activeMultipartUploads(), 2);
        coordinator.releaseMultipartLock();
        QTRY_COMPARE(granted, (QList<int>{0, 1, 2}));
        coordinator.releaseMultipartLock();
        coordinator.releaseMultipartLock();
        QTRY_COMPARE(granted, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(coordinator.activeMultipartUploads(), 1);
        // Extra releases never go below zero.
        coordinator.releaseMultipartLock();
        coordinator.releaseMultipartLock();
        QCOMPARE(coordinator.activeMultipartUploads(), 0);
        QCOMPARE(coordinator.maxConcurrent(), 10);
    }

    void abandonedWaiterLeavesTheQueue()
    {
        ConcurrencyCoordinator coordinator;
        QList<int> granted;
        takeLock(coordinator, 0, granted);
        takeLock(coordinator, 1, granted);
        {
            // A waiter whose task is dropped while it waits.
            auto waiting = takeLock(coordinator, 2, granted);
            QCOMPARE(coordinator.waitingForMultipart(), 1);
        }
        // The detached task still waits; it takes its turn and the count stays exact.
        coordinator.releaseMultipartLock();
        QCOMPARE(coordinator.waitingForMultipart(), 0);
        // Its turn comes from the event loop; the test ends only after it ran.
        QTRY_COMPARE(granted, QList<int>({0, 1, 2}));
        QCOMPARE(coordinator.activeMultipartUploads(), 2);
    }
};

BRISVEL_TEST_MAIN(TestConcurrencyCoordinator)
#include "tst_concurrencycoordinator.moc"
