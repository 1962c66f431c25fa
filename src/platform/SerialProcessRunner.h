#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

// How one run of a child process ended, with what it wrote (at most the
// runner's output limit per stream).
struct ChildProcessResult
{
    enum class Ending {
        Exited,         // ended on its own; exitCode is its status
        Crashed,        // ended by a signal; exitCode is the signal
        FailedToStart,  // errorString says why
        TimedOut,       // killed after the runner's time-out
        OutputTooLong,  // killed as soon as a stream passed the output limit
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
// lot never stalls on a full pipe, but only up to the output limit per stream:
// a child that writes more is killed at once and the run ends as OutputTooLong.
// The child leads a process group of its own; a time-out, an overlong answer
// or the runner going away kill the whole group, so a grandchild that keeps
// the pipes open dies with it. Nothing blocks the calling thread.
//
// Destroying the runner kills the running child; that run and the waiting ones
// then end as Abandoned (once the event loop has seen the child go). Thread of
// creation only.
class SerialProcessRunner : public QObject
{
    Q_OBJECT
public:
    // Far more than any answer the program asks for.
    static constexpr qsizetype kDefaultOutputLimit = 1024 * 1024;

    explicit SerialProcessRunner(std::chrono::milliseconds timeout, QObject *parent = nullptr);
    SerialProcessRunner(std::chrono::milliseconds timeout, qsizetype outputLimit, QObject *parent = nullptr);
    ~SerialProcessRunner() override;

    QCoro::Task<ChildProcessResult> run(QString program, QStringList arguments);

    std::chrono::milliseconds timeout() const { return m_timeout; }
    qsizetype outputLimit() const { return m_outputLimit; }

    struct Turns;

private:
    const std::chrono::milliseconds m_timeout;
    const qsizetype m_outputLimit;
    std::shared_ptr<Turns> m_turns;
};
