#pragma once

#include <QObject>

// One signal that several sources can raise, for a coroutine to await with a
// SignalWaiter: a wait that ends on its timer or on a stop, whichever comes
// first, is a Waker that both are connected to.
class Waker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void woken();
};
