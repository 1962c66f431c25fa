#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <list>
#include <memory>

// The run-wide limiter of the multipart transfer: at most 10 part uploads and 2
// files in parts at once, whatever the number of files. Waiters are served first
// in, first out, and a released place goes straight to the oldest waiter, so a
// caller arriving between a release and that waiter's resumption cannot slip in.
// Main thread only; a waiter is resumed from the event loop, never inside the
// releasing caller's stack.
class ConcurrencyCoordinator
{
public:
    static constexpr int kMaxConcurrentParts = 10;
    static constexpr int kMaxConcurrentMultipartFiles = 2;

    explicit ConcurrencyCoordinator(int maxConcurrent = kMaxConcurrentParts);
    ~ConcurrencyCoordinator();

    ConcurrencyCoordinator(const ConcurrencyCoordinator &) = delete;
    ConcurrencyCoordinator &operator=(const ConcurrencyCoordinator &) = delete;

    QCoro::Task<> acquireSlot();
    void releaseSlot();
    QCoro::Task<> acquireMultipartLock();
    void releaseMultipartLock();

    int maxConcurrent() const { return m_maxConcurrent; }
    int activeOperations() const { return m_slots->active; }
    int waitingForSlot() const { return int(m_slots->waiters.size()); }
    int activeMultipartUploads() const { return m_multipart->active; }
    int waitingForMultipart() const { return int(m_multipart->waiters.size()); }

private:
    struct Waiter
    {
        std::coroutine_handle<> handle;
        bool granted = false;
    };
    struct Limit
    {
        int limit = 0;
        int active = 0;
        std::list<std::shared_ptr<Waiter>> waiters;
    };
    class Acquire;

    static QCoro::Task<> acquire(std::shared_ptr<Limit> limit);
    static void release(const std::shared_ptr<Limit> &limit);

    int m_maxConcurrent;
    // Shared with suspended waiters, which may outlive a release racing teardown.
    std::shared_ptr<Limit> m_slots;
    std::shared_ptr<Limit> m_multipart;
};
