#include "platform/SerialProcessRunner.h"

#include "platform/SignalWaiter.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <csignal>
#include <deque>
#include <sys/types.h>
#include <unistd.h>

// Whose turn it is. Shared with every run in flight, so a run that resumes
// after the runner went away still finds it.
struct SerialProcessRunner::Turns
{
    bool alive = true;
    bool taken = false;
    std::deque<std::coroutine_handle<>> waiting;
    QPointer<QProcess> current;

    // Hands the turn on to the next waiting run, from the event loop so that
    // it never runs inside the caller's stack.
    void release()
    {
        current = nullptr;
        if (waiting.empty()) {
            taken = false;
            return;
        }
        const std::coroutine_handle<> next = waiting.front();
        waiting.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }
};

namespace {

struct TurnAwaiter
{
    SerialProcessRunner::Turns &turns;

    bool await_ready() const noexcept
    {
        if (turns.taken)
            return false;
        turns.taken = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { turns.waiting.push_back(handle); }
    void await_resume() const noexcept {}
};

struct TurnGuard
{
    std::shared_ptr<SerialProcessRunner::Turns> turns;
    ~TurnGuard() { turns->release(); }
};

// QObjects owned by a run go with deleteLater: the run may resume inside one of
// their own signals.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Kills the child and everything in its process group: a grandchild that
// holds the pipes goes too. Before the child has made its group, only the
// child exists to kill.
void killGroup(QProcess &process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process.kill();
}

} // namespace

// Keeps what the child writes, up to the limit per stream, reading as it
// arrives (QProcess reads at most one pipe's worth at a time). Past the limit
// the child's group is killed at once and the rest is thrown away. Says once,
// from the event loop, that the child has ended or could not start, so the run
// never resumes inside QProcess's own signal handling. Owns the run's time-out:
// one wake-up per run, so nothing can resume it after it moved on.
class ChildWatch : public QObject
{
    Q_OBJECT
public:
    ChildWatch(QProcess &process, qsizetype limit)
        : m_process(process)
        , m_limit(limit)
    {
        connect(&process, &QProcess::finished, this, &ChildWatch::ended, Qt::QueuedConnection);
        connect(
            &process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    Q_EMIT ended();
            },
            Qt::QueuedConnection);
        connect(&process, &QProcess::readyReadStandardOutput, this, [this] { take(QProcess::StandardOutput); });
        connect(&process, &QProcess::readyReadStandardError, this, [this] { take(QProcess::StandardError); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // A child that already ended (its word still on its way) did not time out.
            if (m_process.state() == QProcess::NotRunning)
                return;
            m_timedOut = !m_overLimit;
            killGroup(m_process);
        });
        connect(this, &ChildWatch::ended, &m_timer, &QTimer::stop);
    }

    void startTimer(std::chrono::milliseconds timeout)
    {
        if (timeout.count() > 0)
            m_timer.start(timeout);
    }

    void take(QProcess::ProcessChannel channel)
    {
        const QByteArray bytes = channel == QProcess::StandardOutput ? m_process.readAllStandardOutput()
                                                                     : m_process.readAllStandardError();
        if (m_overLimit)
            return;
        QByteArray &kept = channel == QProcess::StandardOutput ? standardOutput : standardError;
        if (bytes.size() > m_limit - kept.size()) {
            kept.append(bytes.left(m_limit - kept.size()));
            m_overLimit = true;
            killGroup(m_process);
            return;
        }
        kept.append(bytes);
    }

    bool overLimit() const { return m_overLimit; }
    bool timedOut() const { return m_timedOut; }

    QByteArray standardOutput;
    QByteArray standardError;

Q_SIGNALS:
    void ended();

private:
    QProcess &m_process;
    const qsizetype m_limit;
    bool m_overLimit = false;
    bool m_timedOut = false;
    QTimer m_timer;
};

SerialProcessRunner::SerialProcessRunner(std::chrono::milliseconds timeout, QObject *parent)
    : SerialProcessRunner(timeout, kDefaultOutputLimit, parent)
{
}

SerialProcessRunner::SerialProcessRunner(std::chrono::milliseconds timeout, qsizetype outputLimit, QObject *parent)
    : QObject(parent)
    , m_timeout(timeout)
    , m_outputLimit(outputLimit)
    , m_turns(std::make_shared<Turns>())
{
}

SerialProcessRunner::~SerialProcessRunner()
{
    m_turns->alive = false;
    if (m_turns->current)
        killGroup(*m_turns->current);
}

QCoro::Task<ChildProcessResult> SerialProcessRunner::run(QString program, QStringList arguments)
{
    // Nothing of `this` is used after the first suspension.
    const std::shared_ptr<Turns> turns = m_turns;
    const std::chrono::milliseconds timeout = m_timeout;
    const qsizetype outputLimit = m_outputLimit;

    co_await TurnAwaiter{*turns};
    TurnGuard guard{turns};
    ChildProcessResult result;
    if (!turns->alive)
        co_return result;

    std::unique_ptr<QProcess, LaterDeleter> process(new QProcess);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // A group of its own, so that ending the run ends whatever it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    std::unique_ptr<ChildWatch, LaterDeleter> watch(new ChildWatch(*process, outputLimit));
    turns->current = process.get();

    process->start();
    // Also from this side, so the group exists whichever side runs first
    // (refused once the child has started its program, by then it exists).
    if (const qint64 pid = process->processId(); pid > 0)
        ::setpgid(pid_t(pid), pid_t(pid));
    {
        // Emitted once, from the event loop: the one wake-up of this run.
        SignalWaiter ended(watch.get(), &ChildWatch::ended);
        watch->startTimer(timeout);
        co_await ended;
    }
    const bool timedOut = watch->timedOut();

    if (!turns->alive)
        co_return result;
    watch->take(QProcess::StandardOutput);
    watch->take(QProcess::StandardError);
    result.standardOutput = watch->standardOutput;
    result.standardError = watch->standardError;
    if (watch->overLimit()) {
        result.ending = ChildProcessResult::Ending::OutputTooLong;
    } else if (timedOut) {
        result.ending = ChildProcessResult::Ending::TimedOut;
    } else if (process->error() == QProcess::FailedToStart) {
        result.ending = ChildProcessResult::Ending::FailedToStart;
        result.errorString = process->errorString();
    } else {
        result.ending = process->exitStatus() == QProcess::NormalExit ? ChildProcessResult::Ending::Exited
                                                                      : ChildProcessResult::Ending::Crashed;
        result.exitCode = process->exitCode();
    }
    co_return result;
}

#include "SerialProcessRunner.moc"
