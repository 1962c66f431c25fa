// Upload throughput, CPU, GUI-thread load and memory of the engine against curl
// --parallel on the same bytes, the same request shapes and the same sink,
// interleaved in one run. Each engine workload runs in a process of its own (this
// program again, with --child), so its peak memory is its own. Run by bench/run,
// which starts the sink; never by CI.
#include "FakeService.h"
#include "StandaloneServices.h"

#include "platform/LargeBlocks.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SleepInhibitor.h"
#include "services/api/DeploymentConfig.h"
#include "upload/ConcurrencyCoordinator.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/StorageTransport.h"
#include "upload/UploadSession.h"
#include "upload/UploadRun.h"
#include "upload/UploadRunAccount.h"
#include "upload/Uploader.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// curl's transfers in flight, like the engine's ten.
constexpr int kCurlParallel = 10;
// The small-file runs: the cost per file should not grow with their number.
const QList<int> kSmallCounts = {500, 5000, 20000, 40000};
constexpr qint64 kSmallFileBytes = 100'000;
// The part sizes the engine chooses between.
const QList<qint64> kPartSizes = {10 * kMiB, 100 * kMiB, 250 * kMiB};

void print(const QString &line)
{
    // The summary goes to stderr; the engine's own console lines go to stdout.
    QTextStream(stderr) << line << Qt::endl;
}

double seconds(const timespec &t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return seconds(t);
}

double processCpuSeconds()
{
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Peak resident memory since the last reset, in MiB.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QString sparseFile(const QString &dir, const QString &name, qint64 size)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (file.size() == size)
        return path;
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return path;
}

// Reads files once, untimed, so engine and curl both meet them in the page
// cache; the first reader of a fresh sparse file would pay for filling it.
void warm(const QStringList &paths)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            while (file.read(buffer.data(), buffer.size()) > 0) {
            }
        }
    }
}

// Gives the files' cached pages back: the machine is shared.
void release(const QStringList &paths)
{
    for (const QString &path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED);
    }
}

// "1 GiB", "102 MiB": sizes given in binary units.
QString binarySize(qint64 bytes)
{
    if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0)
        return QStringLiteral("%1 GiB").arg(bytes / (1024 * kMiB));
    return QStringLiteral("%1 MiB").arg(qRound64(double(bytes) / kMiB));
}

// "5 MB", "500 KB", "2 GB": sizes given in decimal units.
QString decimalSize(qint64 bytes)
{
    if (bytes >= 1'000'000'000)
        return QStringLiteral("%1 GB").arg(QString::number(double(bytes) / 1e9, 'g', 3));
    if (bytes >= 1'000'000)
        return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / 1e6, 'g', 3));
    return QStringLiteral("%1 KB").arg(QString::number(double(bytes) / 1e3, 'g', 3));
}

QString thousands(qint64 n)
{
    QString text = QString::number(n);
    for (qsizetype at = text.size() - 3; at > 0; at -= 3)
        text.insert(at, QLatin1Char(','));
    return text;
}

template<typename T>
void drive(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            print(QStringLiteral("  failed: %1").arg(QString::fromUtf8(error.what())));
        }
        done = true;
        loop.quit();
    }();
    if (!done)
        loop.exec();
}

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The GUI thread's hold-ups, each measured whole by the wall clock: a timer
// that should wake the event loop every kTickNs; the gap between two wake-ups
// is how long the loop could not come back to it, whatever held it: its own
// work, a lock, or a wait for a CPU (ours or the machine's threads keeping the
// CPUs busy: the window cannot repaint either way). A gap of more than two
// ticks is a hold-up; it may read up to one tick long, never short. Beside the
// longest, the time the thread waited for a CPU within it (its run-queue wait,
// from the scheduler's own account) is kept as a note.
// A run's hold-ups are told by when they ended: queueing (up to the first tick
// after queued()), the middle of the run, and its end (after markEnd());
// stop() waits for one more tick, so whatever ran last is measured too.
// The probe's own cost is not taken out of anything: the GUI thread's CPU
// share is measured in a pass of its own (CpuShareProbe).
class EventLoopProbe
{
public:
    static constexpr qint64 kTickNs = 1'000'000;
    static constexpr qint64 kHoldUpNs = 2 * kTickNs;

    EventLoopProbe()
        : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
        // With BENCH_STALLS, a thread watches the loop: where the GUI thread
        // sleeps in the kernel while a hold-up lasts says what held it.
        if (qEnvironmentVariableIsSet("BENCH_STALLS")) {
            const QString wchan = QStringLiteral("/proc/self/task/%1/wchan").arg(::syscall(SYS_gettid));
            m_watcher = std::thread([this, path = wchan.toLocal8Bit()] {
                // Runnable or running reads "0".
                while (!m_stopWatching.load()) {
                    ::usleep(2000);
                    const qint64 since = m_lastTickWallNs.load();
                    if (since == 0 || steadyNs() - since < 8 * kTickNs)
                        continue;
                    QFile file(QString::fromLocal8Bit(path));
                    if (!file.open(QIODevice::ReadOnly))
                        continue;
                    QString where = QString::fromLatin1(file.readAll()).trimmed();
                    if (where == QLatin1String("0"))
                        where = QStringLiteral("runnable");
                    const std::lock_guard lock(m_sleptInMutex);
                    if (m_sleptInSince != since) {
                        m_sleptInSince = since;
                        m_sleptIn.clear();
                    }
                    if (!m_sleptIn.contains(where) && m_sleptIn.size() < 4)
                        m_sleptIn << where;
                }
            });
        }
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kTickNs / 1'000'000));
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }
    ~EventLoopProbe()
    {
        m_stopWatching = true;
        if (m_watcher.joinable())
            m_watcher.join();
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    EventLoopProbe(const EventLoopProbe &) = delete;
    EventLoopProbe &operator=(const EventLoopProbe &) = delete;

    // Whether a CPU wait can be noted beside a hold-up.
    bool seesCpuWaits() const { return m_schedstat >= 0; }

    enum Phase { queueing, middle, end, phases };
    void start()
    {
        m_figures = {};
        m_endFromNs = -1;
        m_phase = middle;
        m_queued = false;
        m_clock.start();
        m_lastTickNs = 0;
        m_lastWaitNs = cpuWaitNs();
        m_lastCpuNs = threadCpuNs();
        m_lastTickWallNs = 0;
        m_timer.start();
    }
    // Queueing begins now: whatever came before it is not counted.
    void beginQueueing()
    {
        m_lastTickNs = m_clock.nsecsElapsed();
        m_lastWaitNs = cpuWaitNs();
        m_lastCpuNs = threadCpuNs();
        m_phase = queueing;
    }
    // The call that queued returned: the next tick ends the queueing.
    void queued() { m_queued = true; }
    void markEnd() { m_endFromNs = m_clock.nsecsElapsed(); }

    struct Figures
    {
        double busyShare = 0; // the hold-ups' share of the wall time
        double longestMs = 0;
        double longestWaitMs = 0; // the run-queue wait within the longest
        double phaseLongestMs[phases] = {-1, -1, -1}; // -1: the phase had no tick
        qint64 ticks = 0;
    };
    Figures stop()
    {
        QEventLoop lastTick;
        const auto connection = QObject::connect(&m_timer, &QTimer::timeout, &lastTick, &QEventLoop::quit);
        lastTick.exec();
        QObject::disconnect(connection);
        m_timer.stop();
        Figures figures = m_figures;
        figures.busyShare = double(m_busyNs) / double(m_clock.nsecsElapsed());
        m_busyNs = 0;
        return figures;
    }

private:
    void tick()
    {
        ++m_figures.ticks;
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 held = now - m_lastTickNs;
        const qint64 waited = cpuWaitNs();
        const qint64 waitedNs = waited - m_lastWaitNs;
        const qint64 ranNs = threadCpuNs();
        const qint64 ownNs = ranNs - m_lastCpuNs;
        m_lastTickNs = now;
        m_lastWaitNs = waited;
        m_lastCpuNs = ranNs;
        m_lastTickWallNs = steadyNs();
        Phase phase = m_phase;
        if (m_endFromNs >= 0 && now >= m_endFromNs)
            phase = end;
        if (m_phase == queueing && m_queued)
            m_phase = middle; // this gap still held the queueing
        double &phaseLongest = m_figures.phaseLongestMs[phase];
        phaseLongest = qMax(phaseLongest, 0.0);
        if (held <= kHoldUpNs)
            return;
        m_busyNs += held;
        phaseLongest = qMax(phaseLongest, double(held) / 1e6);
        if (double(held) / 1e6 > m_figures.longestMs) {
            m_figures.longestMs = double(held) / 1e6;
            m_figures.longestWaitMs = double(waitedNs) / 1e6;
        }
        if (held > 16'000'000 && m_watcher.joinable()) {
            QString sleptIn;
            {
                const std::lock_guard lock(m_sleptInMutex);
                sleptIn = std::exchange(m_sleptIn, QStringList()).join(QLatin1Char(','));
            }
            print(QStringLiteral("stall %1 ms (%2 ms of it waiting for a CPU, %3 ms on one%6) ending at %4 ms%5")
                      .arg(QString::number(held / 1e6, 'f', 1), QString::number(waitedNs / 1e6, 'f', 1),
                           QString::number(ownNs / 1e6, 'f', 1), QString::number(now / 1e6, 'f', 1),
                           phase == end ? QStringLiteral(" (the run's end)")
                           : phase == queueing ? QStringLiteral(" (queueing)")
                                               : QString(),
                           sleptIn.isEmpty() ? QString() : QStringLiteral("; seen in: ") + sleptIn));
        }
    }
    static qint64 steadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Nanoseconds the thread has waited for a CPU while runnable; 0 where the
    // kernel does not say.
    qint64 cpuWaitNs() const
    {
        if (m_schedstat < 0)
            return 0;
        char text[128];
        const ssize_t n = ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = 0;
        unsigned long long onCpu = 0, waiting = 0;
        return std::sscanf(text, "%llu %llu", &onCpu, &waiting) == 2 ? qint64(waiting) : 0;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    const int m_schedstat;
    Figures m_figures;
    qint64 m_lastTickNs = 0;
    qint64 m_lastWaitNs = 0;
    qint64 m_lastCpuNs = 0;
    std::atomic<qint64> m_lastTickWallNs{0};
    std::atomic<bool> m_stopWatching{false};
    std::mutex m_sleptInMutex;
    QStringList m_sleptIn; // during the hold-up that began at m_sleptInSince
    qint64 m_sleptInSince = 0;
    std::thread m_watcher;
    qint64 m_busyNs = 0;
    qint64 m_endFromNs = -1;
    Phase m_phase = middle;
    bool m_queued = false;
};

// The GUI thread's CPU time ÷ wall time, read by a timer slow enough (every
// kTickMs) that its own cost is below what the figure shows; the event-loop
// probe does not run meanwhile.
class CpuShareProbe
{
public:
    static constexpr int kTickMs = 250;

    CpuShareProbe()
    {
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { ++m_ticks; });
    }
    void start()
    {
        m_ticks = 0;
        m_clock.start();
        m_startCpuNs = threadCpuNs();
        m_timer.start();
    }
    struct Figures
    {
        double cpuShare = 0;
        qint64 ticks = 0;
    };
    Figures stop()
    {
        m_timer.stop();
        return {double(threadCpuNs() - m_startCpuNs) / double(m_clock.nsecsElapsed()), m_ticks};
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_startCpuNs = 0;
    qint64 m_ticks = 0;
};

// The probe against hold-ups of known length: blocks of CPU work on the GUI
// thread, and one of the wall clock's length while a busy thread on every CPU
// keeps the GUI thread waiting for one; none may read short. A reading longer
// than its block by more than two ticks and the CPU wait noted for it is
// named (a shared virtual machine loses time to its host too), but is no
// misreading. Says what each read; false when one read short.
bool checkProbe()
{
    struct Block
    {
        int ms;
        bool busyCpus;
    };
    const QList<Block> blocks = {{3, false}, {8, false}, {20, false}, {20, true}};
    QStringList readings;
    bool ok = true;
    EventLoopProbe probe;
    for (const Block &block : blocks) {
        std::atomic<bool> spinning{true};
        std::vector<std::thread> busy;
        if (block.busyCpus) {
            for (int i = 0; i < QThread::idealThreadCount(); ++i) {
                busy.emplace_back([&spinning] {
                    while (spinning.load(std::memory_order_relaxed)) {
                    }
                });
            }
        }
        QEventLoop loop;
        probe.start();
        QTimer::singleShot(10, &loop, [&block] {
            if (block.busyCpus) {
                QElapsedTimer wall;
                wall.start();
                while (wall.nsecsElapsed() < block.ms * 1'000'000LL) {
                }
            } else {
                const qint64 from = threadCpuNs();
                while (threadCpuNs() - from < block.ms * 1'000'000LL) {
                }
            }
        });
        QTimer::singleShot(30 + block.ms, &loop, &QEventLoop::quit);
        loop.exec();
        const EventLoopProbe::Figures figures = probe.stop();
        spinning = false;
        for (std::thread &thread : busy)
            thread.join();
        const double read = figures.longestMs;
        readings << QStringLiteral("%1 ms%2 read %3 ms (%4 ms CPU wait)")
                        .arg(block.ms)
                        .arg(block.busyCpus ? QStringLiteral(" by the wall clock, CPUs busy,") : QString())
                        .arg(QString::number(read, 'f', 1), QString::number(figures.longestWaitMs, 'f', 1));
        ok = ok && read >= block.ms - 0.2;
        if (read > block.ms + 2.0 * EventLoopProbe::kTickNs / 1e6 + figures.longestWaitMs)
            readings.last() += QStringLiteral(" long");
    }
    print(QStringLiteral("probe check: GUI-thread hold-ups of %1 (%2)%3")
              .arg(readings.join(QStringLiteral(", ")), ok ? QStringLiteral("ok") : QStringLiteral("MISSED"),
                   probe.seesCpuWaits() ? QString() : QStringLiteral("; CPU waits not seen")));
    return ok;
}

struct Sample
{
    double seconds = 0;
    double cpuSeconds = 0;
    double guiBusy = 0; // the hold-ups' share of the wall time
    double guiCpu = -1; // GUI thread's CPU time ÷ wall time (its own pass)
    double guiLongestMs = 0;
    double guiLongestWaitMs = 0; // the run-queue wait within the longest
    // A run's longest hold-ups at queueing, in its middle and at its end
    // (from its last file through its teardown); negative for a workload
    // without a run.
    double guiQueueMs = -1;
    double guiMidMs = -1;
    double guiEndMs = -1;
    double peakMiB = 0;
    double queueCpuMs = 0; // the GUI thread's own CPU time inside queueFiles()
    bool ok = true;

    QString toLine() const
    {
        QStringList f;
        for (const double value : {seconds, cpuSeconds, guiBusy, guiCpu, guiLongestMs, guiLongestWaitMs, guiQueueMs,
                                   guiMidMs, guiEndMs, peakMiB, queueCpuMs})
            f << QString::number(value, 'g', 9);
        f << (ok ? QStringLiteral("1") : QStringLiteral("0"));
        return f.join(QLatin1Char(' '));
    }
    static Sample fromLine(const QString &line)
    {
        const QStringList f = line.trimmed().split(QLatin1Char(' '));
        Sample s;
        if (f.size() < 12) {
            s.ok = false;
            return s;
        }
        double *fields[] = {&s.seconds,    &s.cpuSeconds, &s.guiBusy, &s.guiCpu,  &s.guiLongestMs, &s.guiLongestWaitMs,
                            &s.guiQueueMs, &s.guiMidMs,   &s.guiEndMs, &s.peakMiB, &s.queueCpuMs};
        for (int i = 0; i < 11; ++i)
            *fields[i] = f[i].toDouble();
        s.ok = f[11] == QLatin1String("1");
        return s;
    }
};

// Runs a program, timed, with its own CPU use and peak memory from wait4().
Sample runProcess(const QStringList &arguments, const QString &stdoutPath = QString())
{
    QList<QByteArray> encoded;
    for (const QString &argument : arguments)
        encoded << argument.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = stdoutPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stdoutPath);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Sample sample;
    if (spawned != 0) {
        print(QStringLiteral("  %1 could not be started").arg(arguments.first()));
        sample.ok = false;
        return sample;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    sample.seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.cpuSeconds = seconds({usage.ru_utime.tv_sec, usage.ru_utime.tv_usec * 1000})
                        + seconds({usage.ru_stime.tv_sec, usage.ru_stime.tv_usec * 1000});
    sample.peakMiB = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        print(QStringLiteral("  %1 failed with status %2").arg(arguments.first()).arg(WEXITSTATUS(status)));
        sample.ok = false;
    }
    return sample;
}

// A curl configuration: its transfers run in parallel, kCurlParallel at a time,
// each given as lines of curl options.
QString curlConfig(const QString &dir, const QString &name, const QList<QStringList> &transfers)
{
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".curl");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    out << "parallel\nparallel-max = " << kCurlParallel << "\nno-progress-meter\nsilent\nshow-error\nfail\n";
    bool first = true;
    for (const QStringList &transfer : transfers) {
        if (!first)
            out << "next\n";
        first = false;
        for (const QString &line : transfer)
            out << line << '\n';
        out << "output = \"/dev/null\"\n";
    }
    return path;
}

QStringList curlPut(const QString &url, const QString &path)
{
    return {QStringLiteral("url = \"%1\"").arg(url), QStringLiteral("upload-file = \"%1\"").arg(path)};
}

QStringList curlForm(const QString &url, const QString &path)
{
    return {QStringLiteral("url = \"%1\"").arg(url), QStringLiteral("form = \"key=k\""),
            QStringLiteral("form = \"file=@%1;filename=file\"").arg(path)};
}

// The engine's asset creation for a file, as curl sends it: the same JSON to the
// same API stand-in.
QStringList curlCreateAsset(const QString &api, const QString &name, qint64 size)
{
    const QByteArray json = QJsonDocument(QJsonObject{{"gallery", "g"},
                                                      {"asset_name", name},
                                                      {"content_length", size},
                                                      {"upload_type", "post"},
                                                      {"on_conflict", "new_version"}})
                                .toJson(QJsonDocument::Compact);
    QString escaped = QString::fromUtf8(json);
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return {QStringLiteral("url = \"%1/api/v1/assets\"").arg(api), QStringLiteral("header = \"Accept: application/json\""),
            QStringLiteral("header = \"Content-Type: application/json\""),
            QStringLiteral("header = \"X-API-Version: 2023-01-01\""), QStringLiteral("data = \"%1\"").arg(escaped)};
}

// Posts files as forms straight through the transport, `inFlight` at a time,
// each post that ends starting the next on the worker, as the uploader sends its
// small files: the transport's own cost, without the uploader's bookkeeping.
// Returns how many posts failed.
int postAll(const QStringList *paths, const QString &sink, int inFlight)
{
    StorageTransport &transport = uploadSession();
    struct Shared
    {
        std::atomic<int> next{0};
        std::atomic<int> failed{0};
        int chainsDone = 0; // main thread
    };
    const auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    const auto post = std::make_shared<std::function<void()>>();
    *post = [shared, paths, sink, inFlight, &transport, &loop, weakPost = std::weak_ptr(post)] {
        const int i = shared->next++;
        if (i >= paths->size()) {
            transport.post([shared, inFlight, &loop] {
                if (++shared->chainsDone == inFlight)
                    loop.quit();
            });
            return;
        }
        const SinglePartTransfer::FormBody form = SinglePartTransfer::makeFormBody({{"key", "k"}});
        StorageBody body;
        body.head = form.head;
        body.file = ReadOnlyFile::open(paths->at(i));
        body.length = body.file ? body.file->openedStamp().size : 0;
        body.tail = form.tail;
        const QUrl url(QStringLiteral("%1/direct/%2?X-Amz-Signature=x").arg(sink).arg(i));
        transport.start(
            SinglePartTransfer::formRequest(url, form.boundary, body),
            [shared, weakPost](StorageResult result) {
                if (result.failure != StorageResult::Failure::None || result.status < 200 || result.status > 299)
                    ++shared->failed;
                if (const auto next = weakPost.lock())
                    (*next)();
            },
            StorageTransport::Delivery::Worker);
    };
    for (int k = 0; k < inFlight; ++k)
        (*post)();
    loop.exec();
    return shared->failed.load();
}

// The API on its own thread, as the real service is in another process: asset
// creation answers with addresses on the sink, 10 MiB parts for large files. It
// keeps no request, so its memory stays out of the engine's peak.
class ApiThread
{
public:
    explicit ApiThread(const QString &sink)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, sink] {
                pthread_getcpuclockid(pthread_self(), &m_cpuClock);
                m_api = new FakeService;
                m_api->setRecording(false);
                m_api->route("POST", "/api/v1/assets", [this, sink](const RecordedRequest &request) {
                    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
                    const qint64 length = body.value("content_length").toInteger();
                    const QString object = QStringLiteral("%1/run/o%2").arg(sink).arg(++m_assets);
                    QJsonObject version{{"id", "v"}, {"status", "pending"}, {"tenant", "t"}, {"original_key", "k"}};
                    if (body.value("upload_type").toString() == QLatin1String("multipart")) {
                        QJsonArray urls;
                        for (qint64 i = 0; i < length / (10 * kMiB) + 1; ++i)
                            urls.append(QJsonObject{{"upload_url", QStringLiteral("%1/p%2?X-Amz-Signature=x").arg(object).arg(i)}});
                        version.insert("upload_urls", urls);
                        version.insert("upload_id", "u");
                    } else {
                        version.insert("upload_url", object + "?X-Amz-Signature=x");
                        version.insert("amz_fields", QJsonObject{{"key", "k"}});
                    }
                    return FakeResponse::json(
                        200, QJsonDocument(QJsonObject{{"id", "a"}, {"version", "1"}, {"version_data", version}}).toJson());
                });
                m_api->route("POST", "/api/v1/multipart_uploads/complete",
                             [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
                m_api->route("POST", "/*", [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
                m_baseUrl = m_api->baseUrl();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ApiThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_api; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl baseUrl() const { return m_baseUrl; }
    double cpuSeconds() const { return clockSeconds(m_cpuClock); }

private:
    QThread m_thread;
    QObject m_context;
    FakeService *m_api = nullptr;
    QUrl m_baseUrl;
    clockid_t m_cpuClock{};
    int m_assets = 0;
};

// The files of every workload, under the work folder; the parent makes them, a
// child finds them by the same names.
struct Files
{
    Files(const QString &work, qint64 scale)
        : dir(work + QStringLiteral("/files"))
        , partsSize(1024 * kMiB / scale)
        , formSize(1024 * kMiB / scale)
        , runSmall(5'000'000 / scale)
        , runLarge(100'000'000 / scale)
        , runHuge(2'000'000'000 / scale)
    {
    }

    QString dir;
    qint64 partsSize;
    qint64 formSize;
    qint64 runSmall, runLarge, runHuge;
    static constexpr int kRunSmallCount = 400;
    static constexpr int kRunLargeCount = 20;

    QString path(const QString &name) const { return dir + QLatin1Char('/') + name; }
    QString parts() const { return path("parts.bin"); }
    QString form() const { return path("form.bin"); }
    QStringList runFiles() const
    {
        QStringList paths;
        for (int i = 0; i < kRunSmallCount; ++i)
            paths << path(QStringLiteral("run-small-%1.jpg").arg(i));
        for (int i = 0; i < kRunLargeCount; ++i)
            paths << path(QStringLiteral("run-large-%1.dng").arg(i));
        paths << path("run-huge.dng");
        return paths;
    }
    qint64 runBytes() const { return kRunSmallCount * runSmall + kRunLargeCount * runLarge + runHuge; }
    qint64 runSize(int index) const
    {
        return index < kRunSmallCount ? runSmall : index < kRunSmallCount + kRunLargeCount ? runLarge : runHuge;
    }
    QStringList small(int count) const
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << path(QStringLiteral("small-%1.jpg").arg(i));
        return paths;
    }
    // 10 MiB slices of a file, for curl to send as the engine's parts.
    QStringList slices(const QString &name, qint64 size) const
    {
        QStringList paths;
        for (qint64 offset = 0, i = 0; offset < size; offset += 10 * kMiB, ++i)
            paths << path(QStringLiteral("%1.slice%2").arg(name).arg(i));
        return paths;
    }

    void make() const
    {
        QDir().mkpath(dir);
        sparseFile(dir, "parts.bin", partsSize);
        makeSlices("parts.bin", partsSize);
        sparseFile(dir, "form.bin", formSize);
        const QStringList run = runFiles();
        for (int i = 0; i < run.size(); ++i) {
            const QString name = QFileInfo(run[i]).fileName();
            sparseFile(dir, name, runSize(i));
            if (runSize(i) > Uploader::kLargeFileThreshold)
                makeSlices(name, runSize(i));
        }
        for (const QString &small : small(kSmallCounts.last()))
            sparseFile(dir, QFileInfo(small).fileName(), kSmallFileBytes);
    }
    void makeSlices(const QString &name, qint64 size) const
    {
        const QStringList paths = slices(name, size);
        for (int i = 0; i < paths.size(); ++i)
            sparseFile(dir, QFileInfo(paths[i]).fileName(), qMin(10 * kMiB, size - i * 10 * kMiB));
    }
};

// A multipart plan for `size` bytes in parts of `partSize`: the engine picks the
// part size from the number of addresses.
CreateAssetResponse::VersionData multipartPlan(const QString &sink, const QString &name, qint64 size, qint64 partSize)
{
    CreateAssetResponse::VersionData data;
    data.originalKey = "k";
    data.uploadId = "u";
    QList<CreateAssetResponse::VersionData::UploadUrlObject> urls;
    const qint64 addresses = size / partSize + 1;
    for (qint64 i = 0; i < addresses; ++i)
        urls.append({QStringLiteral("%1/%2/%3?X-Amz-Signature=x").arg(sink, name).arg(i)});
    data.uploadUrls = urls;
    return data;
}

// One engine workload, measured inside this (child) process.
int runChild(const QStringList &args)
{
    const QString workload = args.value(args.indexOf("--child") + 1);
    const QString sink = args.value(args.indexOf("--sink") + 1);
    const QString work = args.value(args.indexOf("--work") + 1);
    const QString resultPath = args.value(args.indexOf("--result") + 1);
    const qint64 scale = qMax(1, args.value(args.indexOf("--scale") + 1).toInt());
    // Which view of the GUI thread this pass takes: its hold-ups (with the
    // time, CPU and memory of the workload), or its CPU share.
    const bool sharePass = args.contains("--share");
    const Files files(work, scale);

    ApiThread api(sink);
    const QString configPath = work + QStringLiteral("/bench-config-%1.json").arg(QCoreApplication::applicationPid());
    {
        QFile config(configPath);
        config.open(QIODevice::WriteOnly);
        const QJsonObject hosts{{"webUrl", api.baseUrl().toString()}};
        // The run's analytics go to the API stand-in, as the program sends them.
        config.write(QJsonDocument(QJsonObject{{"production", hosts},
                                               {"development", hosts},
                                               {"analyticsUrl", api.baseUrl().toString()},
                                               {"allowLoopbackHttpUploads", true}})
                         .toJson());
    }
    const auto removeConfig = qScopeGuard([&] { QFile::remove(configPath); });
    qputenv("BRISVEL_CONFIG", configPath.toLocal8Bit());
    DeploymentConfig::reload();
    Uploader::setRunTimings(std::chrono::milliseconds(0), std::chrono::milliseconds(100));
    // The services the engine is built with, over the configuration above.
    StandaloneServices services;
    // Signed in, as the program is when it uploads: each run's start and its
    // statistics at the end are sent.
    services.analytics.initialize();
    services.analytics.identify({QStringLiteral("bench-user"), QStringLiteral("Bench"), QStringLiteral("User"),
                                 QStringLiteral("bench@example.com"), std::nullopt});

    // The transport starts on first use (threads, TLS library): once, before timing.
    drive(SinglePartTransfer::uploadSinglePart("warm-up", sink + "/warm-up?X-Amz-Signature=x", {}));

    ConcurrencyCoordinator coordinator;
    double queueCpuMs = 0;
    bool ok = true;
    EventLoopProbe probe;
    CpuShareProbe shareProbe;
    QElapsedTimer timer;
    // When a run's files were all done (its state says `completed`); the
    // probe goes on through the run's end.
    qint64 runDoneNs = -1;
    // Made before timing: a drop hands the program its list ready made.
    QList<QUrl> urls;
    const auto runUploader = [&] {
        std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        // The program keeps the account of each run beside the uploader.
        auto account = std::make_unique<UploadRunAccount>(uploader, services.alerts);
        GalleryDetails gallery;
        gallery.id = "g";
        gallery.path = "/g";
        uploader.setSelectedGallery(gallery);
        QEventLoop loop;
        qint64 uploaded = 0;
        qint64 ended = 0;
        bool idle = false;
        bool runGone = false;
        QObject::connect(&uploader, &Uploader::fileFinished, &loop, [&](const QUrl &, bool success) {
            uploaded += success ? 1 : 0;
            // From the last file on, whatever the GUI thread does is the run's end.
            if (++ended == urls.size())
                probe.markEnd();
        });
        // The run's end: its last signals, its statistics, the account, the
        // pause in `completed` (none here), the return to idle and the run's
        // own deletion, all as the program goes through them.
        QObject::connect(&uploader, &Uploader::uploadStateChanged, &loop, [&] {
            switch (uploader.uploadState()) {
            case UploadState::uploading:
                if (const UploadRun *run = uploader.currentRun()) {
                    QObject::connect(run, &QObject::destroyed, &loop, [&] {
                        runGone = true;
                        if (idle)
                            loop.quit();
                    });
                }
                break;
            case UploadState::completed:
                runDoneNs = timer.nsecsElapsed();
                break;
            case UploadState::idle:
                idle = true;
                if (runGone)
                    loop.quit();
                break;
            case UploadState::failed:
                break;
            }
        });
        const qint64 before = threadCpuNs();
        if (!sharePass)
            probe.beginQueueing();
        uploader.queueFiles(urls, UploadMethod::dragAndDrop);
        if (!sharePass)
            probe.queued();
        // Beside the hold-up: what the call itself cost the thread.
        queueCpuMs = double(threadCpuNs() - before) / 1e6;
        loop.exec();
        if (uploaded != urls.size()) {
            print(QStringLiteral("  %1 of %2 files uploaded").arg(uploaded).arg(urls.size()));
            ok = false;
        }
        // Torn down in the program's order, still measured.
        account.reset();
    };

    std::function<void()> work_;
    QStringList inputs;
    if (workload == QLatin1String("parts")) {
        inputs = {files.parts()};
        work_ = [&] {
            drive(MultipartTransfer::uploadMultipart(services.api, QUrl::fromLocalFile(files.parts()),
                                                     multipartPlan(sink, "parts", files.partsSize, 10 * kMiB),
                                                     files.partsSize, &coordinator));
        };
    } else if (workload.startsWith(QLatin1String("memory-"))) {
        const qint64 partSize = workload.mid(7).toLongLong() * kMiB;
        inputs = {files.parts()};
        work_ = [&, partSize] {
            drive(MultipartTransfer::uploadMultipart(services.api, QUrl::fromLocalFile(files.parts()),
                                                     multipartPlan(sink, "memory", files.partsSize, partSize),
                                                     files.partsSize, &coordinator));
        };
    } else if (workload == QLatin1String("form")) {
        inputs = {files.form()};
        work_ = [&] {
            drive(SinglePartTransfer::uploadSinglePartFromFile(QUrl::fromLocalFile(files.form()),
                                                               sink + "/form?X-Amz-Signature=x", {{"key", "k"}}));
        };
    } else if (workload == QLatin1String("run")) {
        inputs = files.runFiles();
        work_ = runUploader;
    } else if (workload.startsWith(QLatin1String("small-"))) {
        inputs = files.small(workload.mid(6).toInt());
        work_ = runUploader;
    } else if (workload == QLatin1String("direct")) {
        inputs = files.small(5000);
        work_ = [&] {
            const int failed = postAll(&inputs, sink, 8);
            if (failed > 0) {
                print(QStringLiteral("  %1 form posts failed").arg(failed));
                ok = false;
            }
        };
    } else {
        print(QStringLiteral("unknown workload %1").arg(workload));
        return 2;
    }

    if (workload == QLatin1String("run") || workload.startsWith(QLatin1String("small-"))) {
        urls.reserve(inputs.size());
        for (const QString &path : std::as_const(inputs))
            urls << QUrl::fromLocalFile(path);
    }

    resetPeakMemory();
    const double cpuBefore = processCpuSeconds() - api.cpuSeconds();
    timer.start();
    if (sharePass)
        shareProbe.start();
    else
        probe.start();
    work_();
    const qint64 workNs = timer.nsecsElapsed();
    Sample sample;
    if (sharePass) {
        sample.guiCpu = shareProbe.stop().cpuShare;
    } else {
        const EventLoopProbe::Figures gui = probe.stop();
        sample.guiBusy = gui.busyShare;
        sample.guiLongestMs = gui.longestMs;
        sample.guiLongestWaitMs = gui.longestWaitMs;
        if (runDoneNs >= 0) {
            sample.guiQueueMs = gui.phaseLongestMs[EventLoopProbe::queueing];
            sample.guiMidMs = gui.phaseLongestMs[EventLoopProbe::middle];
            sample.guiEndMs = gui.phaseLongestMs[EventLoopProbe::end];
        }
    }
    // A run's time ends with its last file, as curl's ends with its last transfer.
    sample.seconds = double(runDoneNs >= 0 ? runDoneNs : workNs) / 1e9;
    sample.cpuSeconds = processCpuSeconds() - api.cpuSeconds() - cpuBefore;
    sample.peakMiB = peakMemoryMiB();
    sample.queueCpuMs = queueCpuMs;
    sample.ok = ok;
    QFile result(resultPath);
    if (!result.open(QIODevice::WriteOnly))
        return 1;
    result.write(sample.toLine().toUtf8());
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One workload: the engine's samples and each peer's (curl, and curl that also
// creates each asset through the API stand-in where the engine does).
struct Comparison
{
    QString label;
    QString workload; // the child's name
    qint64 bytes = 0;
    qint64 files = 0;
    QStringList inputs;
    QString curlConfigPath;
    QString apiCurlConfigPath;
    // The engine's passes: hold-ups (with time, CPU and memory), and the GUI
    // thread's CPU share.
    std::vector<Sample> engine, engineShare, curl, apiCurl;

    template<typename F>
    static double medianOf(const std::vector<Sample> &samples, F field)
    {
        std::vector<double> v;
        for (const Sample &s : samples)
            v.push_back(field(s));
        return median(v);
    }
    static double seconds(const std::vector<Sample> &s) { return medianOf(s, [](const Sample &x) { return x.seconds; }); }
    static double cpu(const std::vector<Sample> &s) { return medianOf(s, [](const Sample &x) { return x.cpuSeconds; }); }
    double mbps(const std::vector<Sample> &s) const
    {
        return medianOf(s, [this](const Sample &x) { return double(bytes) / 1e6 / x.seconds; });
    }
    double guiCpu() const { return medianOf(engineShare, [](const Sample &s) { return s.guiCpu; }); }
    double guiBusy() const { return medianOf(engine, [](const Sample &s) { return s.guiBusy; }); }
    double longest() const { return medianOf(engine, [](const Sample &s) { return s.guiLongestMs; }); }
    double longestWait() const { return medianOf(engine, [](const Sample &s) { return s.guiLongestWaitMs; }); }
    // Negative: the workload has no run, and so no queueing, middle or end.
    double queueLongest() const { return medianOf(engine, [](const Sample &s) { return s.guiQueueMs; }); }
    double midLongest() const { return medianOf(engine, [](const Sample &s) { return s.guiMidMs; }); }
    double endLongest() const { return medianOf(engine, [](const Sample &s) { return s.guiEndMs; }); }
    double peak() const { return medianOf(engine, [](const Sample &s) { return s.peakMiB; }); }
    // A stall is a stall in any round: the worst round and its number (from 1).
    template<typename F>
    static std::pair<double, int> worstOf(const std::vector<Sample> &samples, F field)
    {
        std::pair<double, int> worst{0, 0};
        for (size_t i = 0; i < samples.size(); ++i) {
            if (field(samples[i]) >= worst.first)
                worst = {field(samples[i]), int(i) + 1};
        }
        return worst;
    }
    std::pair<double, int> worstLongest() const { return worstOf(engine, [](const Sample &s) { return s.guiLongestMs; }); }
    std::pair<double, int> worstQueue() const { return worstOf(engine, [](const Sample &s) { return s.guiQueueMs; }); }
    std::pair<double, int> worstMid() const { return worstOf(engine, [](const Sample &s) { return s.guiMidMs; }); }
    std::pair<double, int> worstEnd() const { return worstOf(engine, [](const Sample &s) { return s.guiEndMs; }); }
    bool allOk() const
    {
        for (const auto *set : {&engine, &engineShare, &curl, &apiCurl})
            for (const Sample &s : *set)
                if (!s.ok)
                    return false;
        return true;
    }
};

QString number(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

QString verdict(bool ok)
{
    return ok ? QStringLiteral("ok") : QStringLiteral("MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    // Memory is handled as in the program itself.
    keepLargeBlocksReturnable();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--child"))
        return runChild(args);

    const QString sink = args.value(args.indexOf("--sink") + 1);
    const QString work = args.value(args.indexOf("--work") + 1);
    const qint64 scale = qMax(1, args.value(args.indexOf("--scale") + 1).toInt());
    const int rounds = qMax(1, args.value(args.indexOf("--rounds") + 1).toInt());
    // --only parts,form,run,small,direct,memory: a subset, while tuning; small-500,
    // small-5000, small-20000 or small-40000 names one of the small-file rows.
    const QStringList only = args.contains("--only") ? args.value(args.indexOf("--only") + 1).split(',') : QStringList();
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only.contains(QLatin1String(name)); };

    // Serves the asset creations of the curl peer that makes them.
    ApiThread api(sink);
    const QString apiUrl = api.baseUrl().toString();
    const Files files(work, scale);
    files.make();
    print(QStringLiteral("Sink %1, scale 1/%2, %3 interleaved round(s), medians; each engine workload in its own process")
              .arg(sink)
              .arg(scale)
              .arg(rounds));
    const bool probeOk = checkProbe();

    std::vector<Comparison> comparisons;
    // 1 GiB (a tenth with --quick) in 10 MiB parts; curl PUTs the same 10 MiB slices.
    if (wanted("parts")) {
        Comparison c;
        c.label = QStringLiteral("%1 in 10 MiB parts").arg(binarySize(files.partsSize));
        c.workload = "parts";
        c.bytes = files.partsSize;
        c.files = 1;
        c.inputs = files.slices("parts.bin", files.partsSize) << files.parts();
        QList<QStringList> transfers;
        int i = 0;
        for (const QString &slice : files.slices("parts.bin", files.partsSize))
            transfers << curlPut(QStringLiteral("%1/curl/parts/%2").arg(sink).arg(i++), slice);
        c.curlConfigPath = curlConfig(work, "parts", transfers);
        comparisons.push_back(c);
    }
    if (wanted("form")) {
        Comparison c;
        c.label = QStringLiteral("%1 as one form post").arg(binarySize(files.formSize));
        c.workload = "form";
        c.bytes = files.formSize;
        c.files = 1;
        c.inputs = {files.form()};
        c.curlConfigPath = curlConfig(work, "form", {curlForm(sink + "/curl/form", files.form())});
        comparisons.push_back(c);
    }
    // The whole run through Uploader::queueFiles; curl sends what the engine
    // sends: the small files as form posts, the large ones in 10 MiB parts.
    if (wanted("run")) {
        Comparison c;
        c.label = QStringLiteral("run %1×%2+%3×%4+1×%5")
                      .arg(Files::kRunSmallCount)
                      .arg(decimalSize(files.runSmall))
                      .arg(Files::kRunLargeCount)
                      .arg(decimalSize(files.runLarge), decimalSize(files.runHuge));
        c.workload = "run";
        c.bytes = files.runBytes();
        c.files = Files::kRunSmallCount + Files::kRunLargeCount + 1;
        c.inputs = files.runFiles();
        QList<QStringList> transfers;
        const QStringList run = files.runFiles();
        for (int i = 0; i < run.size(); ++i) {
            if (files.runSize(i) > Uploader::kLargeFileThreshold) {
                const QStringList slices = files.slices(QFileInfo(run[i]).fileName(), files.runSize(i));
                c.inputs << slices;
                for (int k = 0; k < slices.size(); ++k)
                    transfers << curlPut(QStringLiteral("%1/curl/run/%2/%3").arg(sink).arg(i).arg(k), slices[k]);
            } else {
                transfers << curlForm(QStringLiteral("%1/curl/run/%2").arg(sink).arg(i), run[i]);
            }
        }
        c.curlConfigPath = curlConfig(work, "run", transfers);
        comparisons.push_back(c);
    }
    // Many small files: the cost is per file, so they are not scaled down.
    {
        for (const int count : kSmallCounts) {
            if (!wanted("small") && !only.contains(QStringLiteral("small-%1").arg(count)))
                continue;
            Comparison c;
            c.label = QStringLiteral("%1 × 100 KB").arg(thousands(count));
            c.workload = QStringLiteral("small-%1").arg(count);
            c.bytes = count * kSmallFileBytes;
            c.files = count;
            c.inputs = files.small(count);
            QList<QStringList> posts, withApi;
            int i = 0;
            for (const QString &path : std::as_const(c.inputs)) {
                const QString url = QStringLiteral("%1/curl/small/%2").arg(sink).arg(i++);
                posts << curlForm(url, path);
                withApi << curlCreateAsset(apiUrl, QFileInfo(path).fileName(), kSmallFileBytes) << curlForm(url, path);
            }
            c.curlConfigPath = curlConfig(work, c.workload, posts);
            c.apiCurlConfigPath = curlConfig(work, c.workload + "-api", withApi);
            comparisons.push_back(c);
        }
    }
    if (wanted("direct")) {
        Comparison c;
        c.label = QStringLiteral("5,000 × 100 KB, transfers only");
        c.workload = "direct";
        c.bytes = 5000 * kSmallFileBytes;
        c.files = 5000;
        c.inputs = files.small(5000);
        QList<QStringList> posts;
        int i = 0;
        for (const QString &path : std::as_const(c.inputs))
            posts << curlForm(QStringLiteral("%1/curl/direct/%2").arg(sink).arg(i++), path);
        c.curlConfigPath = curlConfig(work, "direct", posts);
        comparisons.push_back(c);
    }
    // Peak memory for each part size, each in a fresh process.
    std::vector<Comparison> sweep;
    if (wanted("memory")) {
        for (const qint64 partSize : kPartSizes) {
            Comparison c;
            c.label = QStringLiteral("%1 in %2 parts").arg(binarySize(files.partsSize), binarySize(partSize));
            c.workload = QStringLiteral("memory-%1").arg(partSize / kMiB);
            c.bytes = files.partsSize;
            c.inputs = {files.parts()};
            sweep.push_back(c);
        }
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QString resultPath = work + QStringLiteral("/child-result");
    const QString consolePath = work + QStringLiteral("/engine-console.log");
    const auto runEngine = [&](const Comparison &c, bool sharePass) {
        QFile::remove(resultPath);
        QStringList arguments{self, "--child", c.workload, "--sink", sink, "--work", work, "--scale",
                              QString::number(scale), "--result", resultPath};
        if (sharePass)
            arguments << "--share";
        const Sample process = runProcess(arguments, consolePath);
        QFile result(resultPath);
        if (!process.ok || !result.open(QIODevice::ReadOnly)) {
            Sample failed;
            failed.ok = false;
            return failed;
        }
        return Sample::fromLine(QString::fromUtf8(result.readAll()));
    };
    const auto runCurl = [&](const QString &config) { return runProcess({"curl", "-K", config}); };

    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so neither always meets a warm or a cold sink.
        const bool engineFirst = round % 2 == 0;
        for (Comparison &c : comparisons) {
            warm(c.inputs);
            const auto done = qScopeGuard([&] { release(c.inputs); });
            const auto peers = [&] {
                c.curl.push_back(runCurl(c.curlConfigPath));
                if (!c.apiCurlConfigPath.isEmpty())
                    c.apiCurl.push_back(runCurl(c.apiCurlConfigPath));
            };
            if (!engineFirst)
                peers();
            c.engine.push_back(runEngine(c, false));
            if (engineFirst)
                peers();
            c.engineShare.push_back(runEngine(c, true));
        }
        print(QStringLiteral("round %1 of %2 done").arg(round + 1).arg(rounds));
    }
    for (Comparison &c : sweep) {
        warm(c.inputs);
        c.engine.push_back(runEngine(c, false));
        release(c.inputs);
    }

    print(QString());
    // Hold-ups are by the wall clock; the run-queue wait within the longest is
    // a note beside it. GUI CPU comes from a pass of its own, without the
    // hold-up probe.
    const auto ms = [](double value) { return value < 0 ? QStringLiteral("-") : number(value, 1); };
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14")
              .arg("workload", -32)
              .arg("engine MB/s", 11)
              .arg("curl MB/s", 10)
              .arg("ratio", 6)
              .arg("eng CPU s", 9)
              .arg("curl CPU s", 10)
              .arg("CPU ratio", 9)
              .arg("GUI CPU", 8)
              .arg("GUI busy", 8)
              .arg("longest ms (CPU wait)", 21)
              .arg("queueing", 8)
              .arg("middle", 8)
              .arg("run end", 8)
              .arg("peak MiB", 8));
    for (const Comparison &c : comparisons) {
        if (c.engine.empty())
            continue;
        print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14%15")
                  .arg(c.label, -32)
                  .arg(number(c.mbps(c.engine), 0), 11)
                  .arg(number(c.mbps(c.curl), 0), 10)
                  .arg(number(c.mbps(c.engine) / c.mbps(c.curl)), 6)
                  .arg(number(Comparison::cpu(c.engine)), 9)
                  .arg(number(Comparison::cpu(c.curl)), 10)
                  .arg(number(Comparison::cpu(c.engine) / Comparison::cpu(c.curl)), 9)
                  .arg(number(c.guiCpu() * 100, 1) + "%", 8)
                  .arg(number(c.guiBusy() * 100, 1) + "%", 8)
                  .arg(QStringLiteral("%1 (%2)").arg(ms(c.longest()), ms(c.longestWait())), 21)
                  .arg(ms(c.queueLongest()), 8)
                  .arg(ms(c.midLongest()), 8)
                  .arg(ms(c.endLongest()), 8)
                  .arg(number(c.peak(), 0), 8)
                  .arg(c.allOk() ? QString() : QStringLiteral("  (a transfer failed)")));
    }
    // Against the peer that also creates each asset through the API stand-in.
    bool anyApi = false;
    for (const Comparison &c : comparisons) {
        if (c.apiCurl.empty())
            continue;
        if (!anyApi) {
            print(QString());
            print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                      .arg("vs curl creating each asset", -32)
                      .arg("engine s", 9)
                      .arg("curl+API s", 10)
                      .arg("time ratio", 10)
                      .arg("eng CPU s", 9)
                      .arg("curl+API CPU", 12)
                      .arg("CPU ratio", 9)
                      .arg("eng CPU/file", 12));
            anyApi = true;
        }
        print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                  .arg(c.label, -32)
                  .arg(number(Comparison::seconds(c.engine)), 9)
                  .arg(number(Comparison::seconds(c.apiCurl)), 10)
                  .arg(number(Comparison::seconds(c.engine) / Comparison::seconds(c.apiCurl)), 10)
                  .arg(number(Comparison::cpu(c.engine)), 9)
                  .arg(number(Comparison::cpu(c.apiCurl)), 12)
                  .arg(number(Comparison::cpu(c.engine) / Comparison::cpu(c.apiCurl)), 9)
                  .arg(number(Comparison::cpu(c.engine) / double(c.files) * 1e6, 0) + " µs", 12));
    }
    if (!sweep.empty()) {
        print(QString());
        QStringList peaks;
        for (const Comparison &c : sweep)
            peaks << QStringLiteral("%1: %2 MiB").arg(c.label, number(c.peak(), 0));
        print(QStringLiteral("peak memory by part size (own process each): ") + peaks.join(QStringLiteral(", ")));
    }

    // The bar.
    const auto find = [&](const QString &workload) -> const Comparison * {
        for (const Comparison &c : comparisons)
            if (c.workload == workload && !c.engine.empty())
                return &c;
        return nullptr;
    };
    print(QString());
    double worstGuiCpu = 0;
    QString worstGuiLabel;
    for (const Comparison &c : comparisons) {
        if (!c.engine.empty() && c.guiCpu() >= worstGuiCpu) {
            worstGuiCpu = c.guiCpu();
            worstGuiLabel = c.label;
        }
    }
    if (const Comparison *many = find("small-20000")) {
        const double cpuRatio = Comparison::cpu(many->engine) / Comparison::cpu(many->apiCurl);
        const double timeRatio = Comparison::seconds(many->engine) / Comparison::seconds(many->apiCurl);
        print(QStringLiteral("bar: 20,000 × 100 KB CPU ≤ 1.2 × curl+API    %1 (%2)").arg(number(cpuRatio), verdict(cpuRatio <= 1.2)));
        print(QStringLiteral("bar: 20,000 × 100 KB time ≤ 1.0 × curl+API   %1 (%2)").arg(number(timeRatio), verdict(timeRatio <= 1.0)));
    }
    // Hold-ups by the wall clock, the worst round of each phase.
    for (const int count : {20000, 40000}) {
        const Comparison *many = find(QStringLiteral("small-%1").arg(count));
        if (!many)
            continue;
        const auto [queueMs, queueRound] = many->worstQueue();
        const auto [midMs, midRound] = many->worstMid();
        const auto [endMs, endRound] = many->worstEnd();
        const auto [queueCpuMs, queueCpuRound] = Comparison::worstOf(many->engine, [](const Sample &s) { return s.queueCpuMs; });
        print(QStringLiteral("bar: no GUI hold-up > 16 ms, %1 files          queueing %2 ms (round %3), middle %4 ms "
                             "(round %5), run's end %6 ms (round %7), worst of %8 round(s) (%9); queueFiles() "
                             "itself took %10 ms of the GUI thread's CPU (round %11)")
                  .arg(thousands(count))
                  .arg(number(queueMs, 1))
                  .arg(queueRound)
                  .arg(number(midMs, 1))
                  .arg(midRound)
                  .arg(number(endMs, 1))
                  .arg(endRound)
                  .arg(many->engine.size())
                  .arg(verdict(queueMs <= 16 && midMs <= 16 && endMs <= 16))
                  .arg(number(queueCpuMs, 1))
                  .arg(queueCpuRound));
    }
    // What a run keeps per file: the growth of the peak from 20,000 to 40,000 files.
    if (const Comparison *fewer = find("small-20000"), *more = find("small-40000"); fewer && more) {
        const double kibPerFile = (more->peak() - fewer->peak()) * 1024.0 / double(more->files - fewer->files);
        print(QStringLiteral("bar: memory per file < 1 KiB                 %1 KiB (peak %2 MiB at 20,000, %3 MiB at "
                             "40,000) (%4)")
                  .arg(number(kibPerFile), number(fewer->peak(), 0), number(more->peak(), 0),
                       verdict(kibPerFile < 1.0)));
    }
    if (!worstGuiLabel.isEmpty())
        print(QStringLiteral("bar: GUI-thread CPU ≤ 5 % of wall (worst)     %1 % in %2 (%3)")
                  .arg(number(worstGuiCpu * 100, 1), worstGuiLabel, verdict(worstGuiCpu <= 0.05)));
    for (const char *name : {"run", "parts", "form"}) {
        if (const Comparison *c = find(QLatin1String(name))) {
            const double ratio = c->mbps(c->engine) / c->mbps(c->curl);
            print(QStringLiteral("bar: %1 ≥ 1.0 × curl   %2 (%3)").arg(c->label, -36).arg(number(ratio), verdict(ratio >= 1.0)));
        }
    }
    if (!sweep.empty()) {
        double low = sweep.front().peak(), high = low;
        for (const Comparison &c : sweep) {
            low = qMin(low, c.peak());
            high = qMax(high, c.peak());
        }
        print(QStringLiteral("bar: peak memory independent of part size     %1–%2 MiB (%3)")
                  .arg(number(low, 0), number(high, 0), verdict(high <= low * 1.25 + 16)));
    }
    for (const Comparison &c : comparisons) {
        if (!c.allOk()) {
            print(QStringLiteral("some transfers failed (%1): the figures above do not count").arg(c.label));
            return 1;
        }
    }
    if (!probeOk) {
        print(QStringLiteral("the probe misread hold-ups of known length: the GUI-thread hold-ups above do not count"));
        return 1;
    }
    return 0;
}
