#pragma once

#include "platform/SignalWaiter.h"
#include "platform/Waker.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <chrono>

// Waits `duration`, or less when `sender` emits `signal` first: a stop, or the
// owner's destruction (QObject::destroyed), after which the caller checks its
// QPointer. A plain timer wait would keep its caller suspended for good once the
// owner, and then the event loop, are gone before it fires. The caller resumes
// inside that emission.
template<class Sender, class Signal>
QCoro::Task<> interruptibleSleep(std::chrono::milliseconds duration, const Sender *sender, Signal signal)
{
    Waker waker;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &waker, &Waker::woken);
    QObject::connect(sender, signal, &waker, &Waker::woken);
    timer.start(duration);
    SignalWaiter woken(&waker, &Waker::woken);
    co_await woken;
}
