#pragma once

#include <QObject>
#include <QPointer>
#include <coroutine>

// Awaits one emission of an argument-less signal: `co_await waiter;` with the
// waiter in a named local. QCoro's qCoro(object, &Signal) is not used because
// g++ 12 destroys the temporary awaitable it builds inside its own co_await
// twice. The coroutine resumes inside the emission, so emit from the event loop
// (a queued call or a timer) when the emitter must not be re-entered.
template<class Object, class Signal>
class SignalWaiter
{
public:
    SignalWaiter(Object *object, Signal signal) : m_object(object), m_signal(signal) {}
    ~SignalWaiter() { QObject::disconnect(m_connection); }
    SignalWaiter(const SignalWaiter &) = delete;
    SignalWaiter &operator=(const SignalWaiter &) = delete;

    // g++ 12 copies an awaited lvalue: the awaiter handed out only points here.
    struct Awaiter
    {
        SignalWaiter *waiter;
        bool await_ready() const noexcept { return waiter->m_object.isNull(); }
        void await_suspend(std::coroutine_handle<> handle) { waiter->connect(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() & { return Awaiter{this}; }

private:
    void connect(std::coroutine_handle<> handle)
    {
        m_connection = QObject::connect(m_object.data(), m_signal, m_object.data(), [this, handle] {
            QObject::disconnect(m_connection);
            handle.resume();
        });
    }

    QPointer<Object> m_object;
    Signal m_signal;
    QMetaObject::Connection m_connection;
};
