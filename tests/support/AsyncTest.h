#pragma once

#include "ExceptionAs.h"
#include "TestWaits.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Runs a coroutine to its end inside the test (a nested event loop, with a
// time-out) and keeps its value or its exception. QCoro::waitFor would hang on
// an exception, since the exception never reaches the loop.
template<typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;

    template<typename E>
    std::optional<E> errorAs() const
    {
        return exceptionAs<E>(error);
    }
};

template<>
struct Outcome<void>
{
    std::exception_ptr error;
    bool finished = false;
};

namespace AsyncTestDetail {
// What the coroutine fills in; shared, since a task that outlives its wait
// (runTask gave up on it) may still end later.
template<typename T>
struct Driven
{
    Outcome<T> outcome;
    QPointer<QEventLoop> loop;
};

template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Driven<T>> driven)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            driven->outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        driven->outcome.error = std::current_exception();
    }
    driven->outcome.finished = true;
    if (driven->loop)
        driven->loop->quit();
}
} // namespace AsyncTestDetail

// Given up after `timeoutMs`: the outcome is then unfinished, and the task goes
// on without anyone waiting (nothing of this call is left for it to write to).
template<typename T>
Outcome<T> runTask(QCoro::Task<T> task, int timeoutMs = kLongWaitMs)
{
    auto driven = std::make_shared<AsyncTestDetail::Driven<T>>();
    QEventLoop loop;
    driven->loop = &loop;
    AsyncTestDetail::drive(std::move(task), driven);
    if (!driven->outcome.finished) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return std::move(driven->outcome);
}
