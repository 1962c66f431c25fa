#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that made this
// object. A desktop session that ends (logout, shutdown, systemd stopping the
// session) sends SIGTERM, and a terminal sends SIGINT or SIGHUP: the owner answers
// with the same quit as the menu's, so the services stop in order and pending
// preferences are written instead of being lost with the process.
//
// The handler only writes the signal's number to a socket pair; the rest runs
// in the event loop. After the first signal the default action comes back, so a
// second one ends a program whose quit hangs. One instance at a time; the
// destructor puts the default actions back.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // False when the socket pair or a handler could not be set up (logged); the
    // signals then keep their default action.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
