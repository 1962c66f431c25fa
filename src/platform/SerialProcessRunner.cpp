#include "platform/SerialProcessRunner.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <deque>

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

} // namespace

// Says once, from the event loop, that the child has ended or could not start,
// so the run never resumes inside QProcess's own signal handling.
class ProcessEndSignal : public QObject
{
    Q_OBJECT
public:
    explicit ProcessEndSignal(QProcess &process)
    {
        connect(&process, &QProcess::finished, this, &ProcessEndSignal::ended, Qt::QueuedConnection);
        connect(
            &process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    Q_EMIT ended();
            },
            Qt::QueuedConnection);
    }

Q_SIGNALS:
    void ended();
};

SerialProcessRunner::SerialProcessRunner(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_timeout(timeout)
    , m_turns(std::make_shared<Turns>())
{
}

SerialProcessRunner::~SerialProcessRunner()
{
    m_turns->alive = false;
    if (m_turns->current)
        m_turns->current->kill();
}

QCoro::Task<ChildProcessResult> SerialProcessRunner::run(QString program, QStringList arguments)
{
    // Nothing of `this` is used after the first suspension.
    const std::shared_ptr<Turns> turns = m_turns;
    const std::chrono::milliseconds timeout = m_timeout;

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
    std::unique_ptr<ProcessEndSignal, LaterDeleter> end(new ProcessEndSignal(*process));
    turns->current = process.get();

    process->start();
    bool timedOut = false;
    if (!co_await qCoro(end.get(), &ProcessEndSignal::ended, timeout)) {
        timedOut = true;
        process->kill();
        co_await qCoro(end.get(), &ProcessEndSignal::ended);
    }

    if (!turns->alive)
        co_return result;
    result.standardOutput = process->readAllStandardOutput();
    result.standardError = process->readAllStandardError();
    if (timedOut) {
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
