#pragma once

#include "ExceptionAs.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <exception>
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
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, Outcome<T> &outcome, QEventLoop &loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.finished = true;
    loop.quit();
}
} // namespace AsyncTestDetail

template<typename T>
Outcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 30'000)
{
    Outcome<T> outcome;
    QEventLoop loop;
    AsyncTestDetail::drive(std::move(task), outcome, loop);
    if (!outcome.finished) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return outcome;
}
