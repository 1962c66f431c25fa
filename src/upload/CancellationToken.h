#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <memory>

// Cancellation of one upload run (or of one transfer's siblings): once cancelled
// it stays cancelled, and everything that waits on it (storage requests, retry
// back-offs, pauses) ends at once. Main thread only.
class CancellationToken : public QObject
{
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<CancellationToken>;
    static Ptr create() { return std::make_shared<CancellationToken>(); }

    bool isCancelled() const { return m_cancelled; }
    void cancel();
    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

// Waits for `duration`, or less when the token is cancelled first. Returns true
// when the wait was cut short.
QCoro::Task<bool> cancellableSleep(std::chrono::milliseconds duration, CancellationToken::Ptr token);
