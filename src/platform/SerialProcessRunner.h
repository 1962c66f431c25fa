#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

// How one run of a child process ended, with everything it wrote.
struct ChildProcessResult
{
    enum class Ending {
        Exited,         // ended on its own; exitCode is its status
        Crashed,        // ended by a signal; exitCode is the signal
        FailedToStart,  // errorString says why
        TimedOut,       // killed after the runner's time-out
        Abandoned,      // the runner went away first; nothing else is set
    };
    Ending ending = Ending::Abandoned;
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorString;
};

// Runs child processes one after another, never two at once: a run that is
// asked for while another one runs waits for its turn, in the order asked.
// The child gets no shell, the caller's environment and /dev/null as its
// standard input; its output is read while it runs, so a child that writes a
// lot never stalls on a full pipe. A child that runs longer than the time-out
// is killed. Nothing blocks the calling thread.
//
// Destroying the runner kills the running child; that run and the waiting ones
// then end as Abandoned (once the event loop has seen the child go). Thread of
// creation only.
class SerialProcessRunner : public QObject
{
    Q_OBJECT
public:
    explicit SerialProcessRunner(std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~SerialProcessRunner() override;

    QCoro::Task<ChildProcessResult> run(QString program, QStringList arguments);

    std::chrono::milliseconds timeout() const { return m_timeout; }

    struct Turns;

private:
    const std::chrono::milliseconds m_timeout;
    std::shared_ptr<Turns> m_turns;
};
