#pragma once

#include <QObject>
#include <QString>

// Keeps the computer from sleeping while held. Asking is asynchronous: the
// answer comes as held() or failed(). Main thread only.
class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void inhibit(const QString &who, const QString &why) = 0;
    // Lets go of a held lock, or forgets a request still under way.
    virtual void release() = 0;
    virtual bool isHeld() const = 0;

Q_SIGNALS:
    void held();
    void failed(const QString &reason);
};
