#include "upload/CancellationToken.h"

#include "upload/CancellationError.h"

#include "platform/SignalWaiter.h"
#include "platform/Waker.h"
#include <QTimer>

void CancellationToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

void CancellationToken::throwIfCancelled() const
{
    if (m_cancelled)
        throw CancellationError();
}


QCoro::Task<bool> cancellableSleep(std::chrono::milliseconds duration, CancellationToken::Ptr token)
{
    if (token && token->isCancelled())
        co_return true;
    auto waker = std::make_unique<Waker>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, waker.get(), &Waker::woken);
    if (token)
        // Queued: the waiter resumes from the event loop, never inside cancel().
        QObject::connect(token.get(), &CancellationToken::cancelled, waker.get(), &Waker::woken, Qt::QueuedConnection);
    timer.start(duration);
    SignalWaiter woken(waker.get(), &Waker::woken);
    co_await woken;
    co_return token && token->isCancelled();
}

