#include "upload/ConcurrencyCoordinator.h"

#include <QCoreApplication>
#include <QTimer>

// Suspends the caller until the limit hands it a place. A waiter whose coroutine
// is destroyed while waiting leaves the queue; one destroyed after it was granted
// but before it ran gives its place back.
class ConcurrencyCoordinator::Acquire
{
public:
    explicit Acquire(std::shared_ptr<Limit> limit) : m_limit(std::move(limit)) {}
    ~Acquire()
    {
        if (!m_waiter)
            return;
        if (m_waiter->granted) {
            if (!m_resumed)
                release(m_limit);
        } else {
            m_limit->waiters.remove(m_waiter);
        }
    }

    bool await_ready()
    {
        if (m_limit->active < m_limit->limit && m_limit->waiters.empty()) {
            ++m_limit->active;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter = std::make_shared<Waiter>();
        m_waiter->handle = handle;
        m_limit->waiters.push_back(m_waiter);
    }
    void await_resume() { m_resumed = true; }

private:
    std::shared_ptr<Limit> m_limit;
    std::shared_ptr<Waiter> m_waiter;
    bool m_resumed = false;
};

ConcurrencyCoordinator::ConcurrencyCoordinator(int maxConcurrent)
    : m_maxConcurrent(maxConcurrent)
    , m_slots(std::make_shared<Limit>())
    , m_multipart(std::make_shared<Limit>())
{
    m_slots->limit = kMaxConcurrentParts;
    m_multipart->limit = kMaxConcurrentMultipartFiles;
}

ConcurrencyCoordinator::~ConcurrencyCoordinator() = default;

QCoro::Task<> ConcurrencyCoordinator::acquire(std::shared_ptr<Limit> limit)
{
    Acquire acquire(std::move(limit));
    co_await acquire;
}

void ConcurrencyCoordinator::release(const std::shared_ptr<Limit> &limit)
{
    if (limit->waiters.empty()) {
        limit->active = qMax(0, limit->active - 1);
        return;
    }
    // The place passes to the oldest waiter without being freed in between.
    std::shared_ptr<Waiter> next = limit->waiters.front();
    limit->waiters.pop_front();
    next->granted = true;
    std::weak_ptr<Waiter> weak = next;
    QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
        if (auto waiter = weak.lock())
            waiter->handle.resume();
    });
}

QCoro::Task<> ConcurrencyCoordinator::acquireSlot()
{
    return acquire(m_slots);
}

void ConcurrencyCoordinator::releaseSlot()
{
    release(m_slots);
}

QCoro::Task<> ConcurrencyCoordinator::acquireMultipartLock()
{
    return acquire(m_multipart);
}

void ConcurrencyCoordinator::releaseMultipartLock()
{
    release(m_multipart);
}
