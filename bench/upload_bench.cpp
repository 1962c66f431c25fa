// Upload throughput, CPU, GUI-thread load and memory of the engine against curl
// --parallel on the same bytes, the same request shapes and the same sink,
// interleaved in one run. Each engine workload runs in a process of its own (this
// program again, with --child), so its peak memory is its own. Run by bench/run,
// which starts the sink; never by CI.
#include "FakeService.h"
#include "StandaloneServices.h"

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
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// curl's transfers in flight, like the engine's ten.
constexpr int kCurlParallel = 10;
// The small-file runs: the cost per file should not grow with their number.
const QList<int> kSmallCounts = {500, 5000, 20000};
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

// Two views of the GUI thread's load. Its CPU time ÷ wall time: all the work it
// did. And its hold-ups, each measured whole: a timer that should wake the
// event loop every kTickNs; the gap between two wake-ups is how long the loop
// could not come back to it. A gap of more than two ticks is a hold-up, as long
// as the gap less the time the thread spent waiting for a CPU meanwhile (its
// run-queue wait, from the scheduler's own account of the thread), so a loaded
// machine is not blamed on the program while a wait the program chose (a lock,
// a blocking call) is. A hold-up may read up to one tick long, never short.
// The hold-ups that end after markEnd() are the run's end's; stop() waits for
// one more tick, so whatever ran last is measured too.
class EventLoopProbe
{
public:
    static constexpr qint64 kTickNs = 1'000'000;
    static constexpr qint64 kHoldUpNs = 2 * kTickNs;

    EventLoopProbe()
        : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kTickNs / 1'000'000));
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }
    ~EventLoopProbe()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    EventLoopProbe(const EventLoopProbe &) = delete;
    EventLoopProbe &operator=(const EventLoopProbe &) = delete;

    // Whether a CPU wait can be told from the program's own time.
    bool seesCpuWaits() const { return m_schedstat >= 0; }

    void start()
    {
        m_busyNs = 0;
        m_longestNs = 0;
        m_endLongestNs = 0;
        m_ticks = 0;
        m_endFromNs = -1;
        m_clock.start();
        m_lastTickNs = 0;
        m_lastWaitNs = cpuWaitNs();
        m_startCpuNs = threadCpuNs();
        m_timer.start();
    }
    void markEnd() { m_endFromNs = m_clock.nsecsElapsed(); }

    struct Figures
    {
        double busyShare = 0;
        double cpuShare = 0;
        double longestMs = 0;
        double endLongestMs = 0; // the run's end; 0 when none was marked
        qint64 ticks = 0;
        qint64 cpuNs = 0; // the thread's CPU time while measuring, the probe's own included
        qint64 wallNs = 0;
        // The thread's CPU share less the probe's own, at `tickCostNs` a tick.
        double cpuShareWithout(double tickCostNs) const
        {
            return wallNs > 0 ? qMax(0.0, double(cpuNs) - double(ticks) * tickCostNs) / double(wallNs) : 0.0;
        }
    };
    Figures stop()
    {
        QEventLoop lastTick;
        const auto connection = QObject::connect(&m_timer, &QTimer::timeout, &lastTick, &QEventLoop::quit);
        lastTick.exec();
        QObject::disconnect(connection);
        m_timer.stop();
        const qint64 wallNs = m_clock.nsecsElapsed();
        const qint64 cpuNs = threadCpuNs() - m_startCpuNs;
        return {double(m_busyNs) / double(wallNs), double(cpuNs) / double(wallNs), double(m_longestNs) / 1e6,
                double(m_endLongestNs) / 1e6, m_ticks, cpuNs, wallNs};
    }

    // What one tick costs the thread, measured on an idle event loop.
    static double tickCostNs()
    {
        EventLoopProbe probe;
        QEventLoop loop;
        probe.start();
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        const Figures idle = probe.stop();
        return idle.ticks > 0 ? double(idle.cpuNs) / double(idle.ticks) : 0.0;
    }

private:
    void tick()
    {
        ++m_ticks;
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 waited = cpuWaitNs();
        const qint64 held = now - m_lastTickNs - (waited - m_lastWaitNs);
        m_lastTickNs = now;
        m_lastWaitNs = waited;
        if (held <= kHoldUpNs)
            return;
        m_busyNs += held;
        m_longestNs = qMax(m_longestNs, held);
        if (m_endFromNs >= 0 && now >= m_endFromNs)
            m_endLongestNs = qMax(m_endLongestNs, held);
        if (held > 16'000'000 && qEnvironmentVariableIsSet("BENCH_STALLS"))
            print(QStringLiteral("stall %1 ms ending at %2 ms%3")
                      .arg(QString::number(held / 1e6, 'f', 1), QString::number(now / 1e6, 'f', 1),
                           m_endFromNs >= 0 && now >= m_endFromNs ? QStringLiteral(" (the run's end)") : QString()));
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
    qint64 m_lastTickNs = 0;
    qint64 m_lastWaitNs = 0;
    qint64 m_startCpuNs = 0;
    qint64 m_busyNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_endLongestNs = 0;
    qint64 m_endFromNs = -1;
    qint64 m_ticks = 0;
};

// The probe against hold-ups of known length: each a block of CPU work on the
// GUI thread, which must read as long as it is, within a tick. Says what each
// read; false when one was misread.
bool checkProbe()
{
    const QList<int> blocksMs = {3, 8, 20};
    QStringList readings;
    bool ok = true;
    EventLoopProbe probe;
    for (const int blockMs : blocksMs) {
        QEventLoop loop;
        probe.start();
        QTimer::singleShot(10, &loop, [blockMs] {
            const qint64 from = threadCpuNs();
            while (threadCpuNs() - from < blockMs * 1'000'000LL) {
            }
        });
        QTimer::singleShot(30 + blockMs, &loop, &QEventLoop::quit);
        loop.exec();
        const double read = probe.stop().longestMs;
        readings << QString::number(read, 'f', 1);
        ok = ok && read >= blockMs - 0.2 && read <= blockMs + 2.0 * EventLoopProbe::kTickNs / 1e6;
    }
    QStringList lengths;
    for (const int blockMs : blocksMs)
        lengths << QString::number(blockMs);
    print(QStringLiteral("probe check: GUI-thread hold-ups of %1 ms read %2 ms (%3)%4; its own CPU, %5 µs a tick, "
                         "is measured in each process and not counted in \"GUI CPU\"")
              .arg(lengths.join(QStringLiteral(", ")), readings.join(QStringLiteral(", ")),
                   ok ? QStringLiteral("ok") : QStringLiteral("MISSED"),
                   probe.seesCpuWaits() ? QString() : QStringLiteral(", CPU waits not seen: a loaded machine adds to them"),
                   QString::number(EventLoopProbe::tickCostNs() / 1e3, 'f', 1)));
    return ok;
}

struct Sample
{
    double seconds = 0;
    double cpuSeconds = 0;
    double guiBusy = 0; // event-loop probe: share of time its own work held the loop up
    double guiCpu = 0;  // GUI thread's CPU time ÷ wall time, less the probe's own
    double guiLongestMs = 0;
    // The longest hold-up from the run's last file to the end of its teardown;
    // negative for a workload without a run.
    double guiEndMs = -1;
    double peakMiB = 0;
    double queueMs = 0; // the GUI thread's own CPU time inside queueFiles()
    bool ok = true;

    QString toLine() const
    {
        return QStringList{QString::number(seconds, 'g', 9), QString::number(cpuSeconds, 'g', 9),
                           QString::number(guiBusy, 'g', 9),  QString::number(guiCpu, 'g', 9),
                           QString::number(guiLongestMs, 'g', 9), QString::number(guiEndMs, 'g', 9),
                           QString::number(peakMiB, 'g', 9), QString::number(queueMs, 'g', 9),
                           ok ? QStringLiteral("1") : QStringLiteral("0")}
            .join(QLatin1Char(' '));
    }
    static Sample fromLine(const QString &line)
    {
        const QStringList f = line.trimmed().split(QLatin1Char(' '));
        Sample s;
        if (f.size() < 9) {
            s.ok = false;
            return s;
        }
        s.seconds = f[0].toDouble();
        s.cpuSeconds = f[1].toDouble();
        s.guiBusy = f[2].toDouble();
        s.guiCpu = f[3].toDouble();
        s.guiLongestMs = f[4].toDouble();
        s.guiEndMs = f[5].toDouble();
        s.peakMiB = f[6].toDouble();
        s.queueMs = f[7].toDouble();
        s.ok = f[8] == QLatin1String("1");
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
    double queueMs = 0;
    bool ok = true;
    EventLoopProbe probe;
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
        uploader.queueFiles(urls, UploadMethod::dragAndDrop);
        // The GUI thread's own CPU: what the call itself cost it (a wait for a
        // CPU on a loaded machine is not the program's).
        queueMs = double(threadCpuNs() - before) / 1e6;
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

    // The probe's own share of the thread, taken out of the program's.
    const double tickCostNs = EventLoopProbe::tickCostNs();
    resetPeakMemory();
    const double cpuBefore = processCpuSeconds() - api.cpuSeconds();
    timer.start();
    probe.start();
    work_();
    const qint64 workNs = timer.nsecsElapsed();
    const EventLoopProbe::Figures gui = probe.stop();
    Sample sample;
    // A run's time ends with its last file, as curl's ends with its last transfer.
    sample.seconds = double(runDoneNs >= 0 ? runDoneNs : workNs) / 1e9;
    sample.cpuSeconds = processCpuSeconds() - api.cpuSeconds() - cpuBefore;
    sample.guiBusy = gui.busyShare;
    sample.guiCpu = gui.cpuShareWithout(tickCostNs);
    sample.guiLongestMs = gui.longestMs;
    if (runDoneNs >= 0)
        sample.guiEndMs = gui.endLongestMs;
    sample.peakMiB = peakMemoryMiB();
    sample.queueMs = queueMs;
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
    std::vector<Sample> engine, curl, apiCurl;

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
    double guiCpu() const { return medianOf(engine, [](const Sample &s) { return s.guiCpu; }); }
    double guiBusy() const { return medianOf(engine, [](const Sample &s) { return s.guiBusy; }); }
    double longest() const { return medianOf(engine, [](const Sample &s) { return s.guiLongestMs; }); }
    // Negative: the workload has no run, and so no run's end.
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
    std::pair<double, int> worstEnd() const { return worstOf(engine, [](const Sample &s) { return s.guiEndMs; }); }
    std::pair<double, int> worstQueueMs() const { return worstOf(engine, [](const Sample &s) { return s.queueMs; }); }
    bool allOk() const
    {
        for (const auto *set : {&engine, &curl, &apiCurl})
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
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--child"))
        return runChild(args);

    const QString sink = args.value(args.indexOf("--sink") + 1);
    const QString work = args.value(args.indexOf("--work") + 1);
    const qint64 scale = qMax(1, args.value(args.indexOf("--scale") + 1).toInt());
    const int rounds = qMax(1, args.value(args.indexOf("--rounds") + 1).toInt());
    // --only parts,form,run,small,direct,memory: a subset, while tuning; small-500,
    // small-5000 or small-20000 names one of the small-file rows.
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
    const auto runEngine = [&](const Comparison &c) {
        QFile::remove(resultPath);
        const Sample process = runProcess({self, "--child", c.workload, "--sink", sink, "--work", work, "--scale",
                                           QString::number(scale), "--result", resultPath},
                                          consolePath);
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
            c.engine.push_back(runEngine(c));
            if (engineFirst)
                peers();
        }
        print(QStringLiteral("round %1 of %2 done").arg(round + 1).arg(rounds));
    }
    for (Comparison &c : sweep) {
        warm(c.inputs);
        c.engine.push_back(runEngine(c));
        release(c.inputs);
    }

    print(QString());
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12")
              .arg("workload", -32)
              .arg("engine MB/s", 11)
              .arg("curl MB/s", 10)
              .arg("ratio", 6)
              .arg("eng CPU s", 9)
              .arg("curl CPU s", 10)
              .arg("CPU ratio", 9)
              .arg("GUI CPU", 8)
              .arg("GUI busy", 8)
              .arg("longest", 8)
              .arg("run end", 8)
              .arg("peak MiB", 8));
    for (const Comparison &c : comparisons) {
        if (c.engine.empty())
            continue;
        const double end = c.endLongest();
        print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12%13")
                  .arg(c.label, -32)
                  .arg(number(c.mbps(c.engine), 0), 11)
                  .arg(number(c.mbps(c.curl), 0), 10)
                  .arg(number(c.mbps(c.engine) / c.mbps(c.curl)), 6)
                  .arg(number(Comparison::cpu(c.engine)), 9)
                  .arg(number(Comparison::cpu(c.curl)), 10)
                  .arg(number(Comparison::cpu(c.engine) / Comparison::cpu(c.curl)), 9)
                  .arg(number(c.guiCpu() * 100, 1) + "%", 8)
                  .arg(number(c.guiBusy() * 100, 1) + "%", 8)
                  .arg(number(c.longest(), 1) + " ms", 8)
                  .arg(end < 0 ? QStringLiteral("-") : number(end, 1) + " ms", 8)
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
        const auto [longest, longestRound] = many->worstLongest();
        const auto [endMs, endRound] = many->worstEnd();
        const auto [queueMs, queueRound] = many->worstQueueMs();
        print(QStringLiteral("bar: no GUI stall > 16 ms queueing 20,000     longest %1 ms (round %2), run's end %3 ms "
                             "(round %4), queueFiles %5 ms (round %6), worst of %7 round(s) (%8)")
                  .arg(number(longest, 1))
                  .arg(longestRound)
                  .arg(number(endMs, 1))
                  .arg(endRound)
                  .arg(number(queueMs, 1))
                  .arg(queueRound)
                  .arg(many->engine.size())
                  .arg(verdict(longest <= 16 && endMs <= 16 && queueMs <= 16)));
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
