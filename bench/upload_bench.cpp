// Upload throughput, CPU, GUI-thread load and memory of the engine against curl
// --parallel on the same bytes and the same sink, interleaved in one run.
// Run by bench/run, which starts the sink; never by CI.
#include "FakeService.h"

#include "platform/SleepInhibitor.h"
#include "services/api/DeploymentConfig.h"
#include "upload/ConcurrencyCoordinator.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/Uploader.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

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

// How long the GUI thread's event loop is held up by work of its own: a timer
// that should fire every kTickMs; a late tick counts as busy for as much of its
// delay as the thread spent on the CPU meanwhile, so waiting for a CPU on a
// loaded machine is not blamed on the program. Also the longest such hold-up.
class EventLoopProbe
{
public:
    static constexpr qint64 kTickMs = 5;

    EventLoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kTickMs));
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const qint64 late = qMax<qint64>(0, now - m_lastTickNs - kTickMs * 1'000'000);
            const qint64 held = qMin(late, cpu - m_lastCpuNs);
            m_busyNs += held;
            m_longestNs = qMax(m_longestNs, held);
            m_lastTickNs = now;
            m_lastCpuNs = cpu;
        });
    }
    void start()
    {
        m_busyNs = 0;
        m_longestNs = 0;
        m_clock.start();
        m_lastTickNs = 0;
        m_startCpuNs = m_lastCpuNs = threadCpuNs();
        m_timer.start();
    }
    struct Figures
    {
        double busyShare = 0;
        double cpuShare = 0;
        double longestMs = 0;
    };
    Figures stop()
    {
        m_timer.stop();
        const double wallNs = double(m_clock.nsecsElapsed());
        return {double(m_busyNs) / wallNs, double(threadCpuNs() - m_startCpuNs) / wallNs, double(m_longestNs) / 1e6};
    }

private:
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_startCpuNs = 0;
    qint64 m_busyNs = 0;
    qint64 m_longestNs = 0;
};

struct Sample
{
    double seconds = 0;
    double cpuSeconds = 0;
    double guiBusy = 0;    // event-loop probe: share of time handling events
    double guiCpu = 0;     // GUI thread's CPU share
    double guiLongestMs = 0;
    double peakMiB = 0;
};

// curl with a config file (thousands of uploads do not fit a command line), timed
// and with its own CPU use from wait4().
Sample runCurl(const QString &configPath)
{
    const QByteArray config = QFile::encodeName(configPath);
    char *args[] = {const_cast<char *>("curl"), const_cast<char *>("-K"), const_cast<char *>(config.constData()),
                    nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args, environ) != 0) {
        print(QStringLiteral("  curl could not be started"));
        return {};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample sample;
    sample.seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.cpuSeconds = seconds({usage.ru_utime.tv_sec, usage.ru_utime.tv_usec * 1000})
                        + seconds({usage.ru_stime.tv_sec, usage.ru_stime.tv_usec * 1000});
    sample.peakMiB = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        print(QStringLiteral("  curl failed with status %1").arg(WEXITSTATUS(status)));
    return sample;
}

// One curl configuration: uploads `files` in parallel, ten at a time; as form
// posts when `form` is set, else as PUTs.
QString curlConfig(const QString &dir, const QString &name, const QString &sink, const QStringList &files, bool form)
{
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".curl");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    out << "parallel\nparallel-max = 10\nno-progress-meter\nsilent\nshow-error\nfail\n";
    int n = 0;
    for (const QString &upload : files) {
        if (n > 0)
            out << "next\n";
        out << "url = \"" << sink << "/curl/" << name << "/" << ++n << "\"\n";
        out << "output = \"/dev/null\"\n";
        if (form)
            out << "form = \"key=k\"\nform = \"file=@" << upload << ";filename=file\"\n";
        else
            out << "upload-file = \"" << upload << "\"\n";
    }
    return path;
}

// Posts files as forms straight through the transfers, `inFlight` at a time:
// the transport's own cost, without the uploader's bookkeeping.
QCoro::Task<> postWorker(std::shared_ptr<int> next, const QStringList *paths, QString sink)
{
    for (;;) {
        const int i = (*next)++;
        if (i >= paths->size())
            co_return;
        auto posting = SinglePartTransfer::uploadSinglePartFromFile(
            QUrl::fromLocalFile(paths->at(i)), QStringLiteral("%1/direct/%2?X-Amz-Signature=x").arg(sink).arg(i), {{"key", "k"}});
        co_await std::move(posting);
    }
}

QCoro::Task<> postAll(const QStringList *paths, QString sink, int inFlight)
{
    auto next = std::make_shared<int>(0);
    std::vector<QCoro::Task<>> workers;
    for (int k = 0; k < inFlight; ++k)
        workers.push_back(postWorker(next, paths, sink));
    for (auto &worker : workers)
        co_await std::move(worker);
}

class NoSleepLock : public SleepInhibitor
{
public:
    void inhibit(const QString &, const QString &) override {}
    void release() override {}
    bool isHeld() const override { return false; }
};

// The API on its own thread, as the real service is in another process: asset
// creation answers with addresses on the sink, 10 MiB parts for large files.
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

// Times one engine workload: wall time, the process's CPU without the API
// thread's, the GUI thread's load and the peak memory.
template<typename Work>
Sample measureEngine(const ApiThread &api, Work work)
{
    EventLoopProbe probe;
    resetPeakMemory();
    const double cpuBefore = processCpuSeconds() - api.cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    probe.start();
    work();
    const EventLoopProbe::Figures gui = probe.stop();
    Sample sample;
    sample.seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.cpuSeconds = processCpuSeconds() - api.cpuSeconds() - cpuBefore;
    sample.guiBusy = gui.busyShare;
    sample.guiCpu = gui.cpuShare;
    sample.guiLongestMs = gui.longestMs;
    sample.peakMiB = peakMemoryMiB();
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Comparison
{
    explicit Comparison(QString text) : label(std::move(text)) {}
    QString label;
    qint64 bytes = 0;
    std::vector<Sample> engine;
    std::vector<Sample> curl;

    double engineMBps() const
    {
        std::vector<double> v;
        for (const Sample &s : engine)
            v.push_back(double(bytes) / 1e6 / s.seconds);
        return median(v);
    }
    double curlMBps() const
    {
        std::vector<double> v;
        for (const Sample &s : curl)
            v.push_back(double(bytes) / 1e6 / s.seconds);
        return median(v);
    }
    template<typename F>
    static double medianOf(const std::vector<Sample> &samples, F field)
    {
        std::vector<double> v;
        for (const Sample &s : samples)
            v.push_back(field(s));
        return median(v);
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
    const QString sink = args.value(args.indexOf("--sink") + 1);
    const QString work = args.value(args.indexOf("--work") + 1);
    const qint64 scale = qMax(1, args.value(args.indexOf("--scale") + 1).toInt());
    const int rounds = qMax(1, args.value(args.indexOf("--rounds") + 1).toInt());
    // --only parts,form,run,small,direct,memory: a subset, while tuning.
    const QStringList only = args.contains("--only") ? args.value(args.indexOf("--only") + 1).split(',') : QStringList();
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only.contains(QLatin1String(name)); };

    ApiThread api(sink);
    {
        const QString configPath = work + "/bench-config.json";
        QFile config(configPath);
        config.open(QIODevice::WriteOnly);
        const QJsonObject hosts{{"webUrl", api.baseUrl().toString()}};
        config.write(QJsonDocument(QJsonObject{{"production", hosts},
                                               {"development", hosts},
                                               {"allowLoopbackHttpUploads", true}})
                         .toJson());
        config.close();
        qputenv("BRISVEL_CONFIG", configPath.toLocal8Bit());
        DeploymentConfig::reload();
    }
    const QString files = work + "/files";
    QDir().mkpath(files);
    print(QStringLiteral("Sink %1, scale 1/%2, %3 interleaved round(s), medians").arg(sink).arg(scale).arg(rounds));

    ConcurrencyCoordinator coordinator;
    Uploader::setRunTimings(std::chrono::milliseconds(0), std::chrono::milliseconds(100));
    const auto runUploader = [](const QList<QUrl> &urls) {
        Uploader uploader(new NoSleepLock);
        GalleryDetails gallery;
        gallery.id = "g";
        gallery.path = "/g";
        uploader.setSelectedGallery(gallery);
        QEventLoop loop;
        QObject::connect(&uploader, &Uploader::uploadStateChanged, &loop, [&] {
            if (uploader.uploadState() == UploadState::completed)
                loop.quit();
        });
        uploader.queueFiles(urls, UploadMethod::dragAndDrop);
        loop.exec();
    };
    const auto multipartPlan = [&](const QString &name, qint64 size, int addresses) {
        CreateAssetResponse::VersionData data;
        data.originalKey = "k";
        data.uploadId = "u";
        QList<CreateAssetResponse::VersionData::UploadUrlObject> urls;
        for (int i = 0; i < addresses; ++i)
            urls.append({QStringLiteral("%1/%2/%3?X-Amz-Signature=x").arg(sink, name).arg(i)});
        data.uploadUrls = urls;
        return data;
    };

    // 1 GiB in 10 MiB parts; curl sends the same bytes as 10 MiB files, ten at a time.
    Comparison parts{QStringLiteral("1 GiB in 10 MiB parts")};
    const qint64 partsSize = 1024 * kMiB / scale;
    const QString partsPath = sparseFile(files, "parts.bin", partsSize);
    const int partsAddresses = int(partsSize / (10 * kMiB) + 1);
    QStringList slices;
    for (qint64 offset = 0, i = 0; offset < partsSize; offset += 10 * kMiB, ++i)
        slices << sparseFile(files, QStringLiteral("slice%1.bin").arg(i), qMin(10 * kMiB, partsSize - offset));
    const QString partsCurl = curlConfig(work, "parts", sink, slices, false);
    parts.bytes = partsSize;

    // 1 GiB as one form post; curl posts the same file as a form.
    Comparison form{QStringLiteral("1 GiB as one form post")};
    form.bytes = 1024 * kMiB / scale;
    const QString formPath = sparseFile(files, "form.bin", form.bytes);
    const QString formCurl = curlConfig(work, "form", sink, {formPath}, true);

    // The whole run: 400 × 5 MB, 20 × 100 MB and 1 × 2 GB through the uploader.
    Comparison run{QStringLiteral("run 400×5 MB+20×100 MB+2 GB")};
    QList<QUrl> runUrls;
    QStringList runPaths;
    const auto addRunFile = [&](const QString &name, qint64 size) {
        runPaths << sparseFile(files, name, size);
        runUrls << QUrl::fromLocalFile(runPaths.last());
        run.bytes += size;
    };
    for (int i = 0; i < 400; ++i)
        addRunFile(QStringLiteral("run-small-%1.jpg").arg(i), 5'000'000 / scale);
    for (int i = 0; i < 20; ++i)
        addRunFile(QStringLiteral("run-large-%1.dng").arg(i), 100'000'000 / scale);
    addRunFile("run-huge.dng", 2'000'000'000 / scale);
    const QString runCurlConfig = curlConfig(work, "run", sink, runPaths, false);

    // Many small files: 5,000 × 100 KB (not scaled down: the cost is per file).
    Comparison small{QStringLiteral("5,000 × 100 KB")};
    QList<QUrl> smallUrls;
    QStringList smallPaths;
    for (int i = 0; i < 5000; ++i) {
        smallPaths << sparseFile(files, QStringLiteral("small-%1.jpg").arg(i), 100'000);
        smallUrls << QUrl::fromLocalFile(smallPaths.last());
        small.bytes += 100'000;
    }
    const QString smallCurl = curlConfig(work, "small", sink, smallPaths, true);
    Comparison direct{QStringLiteral("5,000 × 100 KB, transfers only")};
    direct.bytes = small.bytes;

    // The transport starts on first use (threads, TLS library): once, before timing.
    drive(SinglePartTransfer::uploadSinglePart("warm-up", sink + "/warm-up?X-Amz-Signature=x", {}));

    // The probe on an idle event loop: what the machine's own load adds.
    const Sample idle = measureEngine(api, [] {
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    });

    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so neither always meets a warm or a cold sink.
        const bool engineFirst = round % 2 == 0;
        const auto both = [&](Comparison &c, auto engineWork, const QString &curlConfigPath, const QStringList &inputs) {
            warm(inputs);
            const auto done = qScopeGuard([&] { release(inputs); });
            if (!engineFirst)
                c.curl.push_back(runCurl(curlConfigPath));
            c.engine.push_back(measureEngine(api, engineWork));
            if (engineFirst)
                c.curl.push_back(runCurl(curlConfigPath));
        };
        if (wanted("parts"))
        both(parts, [&] {
            drive(MultipartTransfer::uploadMultipart(QUrl::fromLocalFile(partsPath), multipartPlan("parts", partsSize, partsAddresses),
                                                     partsSize, &coordinator));
        }, partsCurl, slices + QStringList{partsPath});
        if (wanted("form"))
        both(form, [&] {
            drive(SinglePartTransfer::uploadSinglePartFromFile(QUrl::fromLocalFile(formPath),
                                                               sink + "/form?X-Amz-Signature=x", {{"key", "k"}}));
        }, formCurl, {formPath});
        if (wanted("run"))
            both(run, [&] { runUploader(runUrls); }, runCurlConfig, runPaths);
        if (wanted("small"))
            both(small, [&] { runUploader(smallUrls); }, smallCurl, smallPaths);
        if (wanted("direct"))
            both(direct, [&] { drive(postAll(&smallPaths, sink, 8)); }, smallCurl, smallPaths);
        print(QStringLiteral("round %1 of %2 done").arg(round + 1).arg(rounds));
    }

    // Peak memory for two part sizes: 10 MiB and 250 MiB parts of the same file.
    const auto peakFor = [&](int addresses) {
        warm({partsPath});
        const auto done = qScopeGuard([&] { release({partsPath}); });
        return measureEngine(api, [&] {
            drive(MultipartTransfer::uploadMultipart(QUrl::fromLocalFile(partsPath), multipartPlan("memory", partsSize, addresses),
                                                     partsSize, &coordinator));
        });
    };
    Sample tenMiB, bigParts;
    if (wanted("memory")) {
        tenMiB = peakFor(partsAddresses);
        // 5 addresses for 1 GiB (1 for its tenth) choose 250 MiB parts.
        bigParts = peakFor(int(partsSize / (250 * kMiB)) + 1);
    }

    print(QString());
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
              .arg("workload", -30)
              .arg("engine MB/s", 11)
              .arg("curl MB/s", 10)
              .arg("ratio", 6)
              .arg("eng CPU s", 9)
              .arg("curl CPU s", 10)
              .arg("CPU ratio", 9)
              .arg("GUI busy", 8)
              .arg("GUI CPU", 8)
              .arg("longest", 8));
    const auto row = [](const Comparison &c) {
        if (c.engine.empty())
            return;
        const double engineCpu = Comparison::medianOf(c.engine, [](const Sample &s) { return s.cpuSeconds; });
        const double curlCpu = Comparison::medianOf(c.curl, [](const Sample &s) { return s.cpuSeconds; });
        const double busy = Comparison::medianOf(c.engine, [](const Sample &s) { return s.guiBusy; });
        const double guiCpu = Comparison::medianOf(c.engine, [](const Sample &s) { return s.guiCpu; });
        const double longest = Comparison::medianOf(c.engine, [](const Sample &s) { return s.guiLongestMs; });
        print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
                  .arg(c.label, -30)
                  .arg(number(c.engineMBps(), 0), 11)
                  .arg(number(c.curlMBps(), 0), 10)
                  .arg(number(c.engineMBps() / c.curlMBps()), 6)
                  .arg(number(engineCpu), 9)
                  .arg(number(curlCpu), 10)
                  .arg(number(engineCpu / curlCpu), 9)
                  .arg(number(busy * 100, 1) + "%", 8)
                  .arg(number(guiCpu * 100, 1) + "%", 8)
                  .arg(number(longest, 0) + " ms", 8));
    };
    row(parts);
    row(form);
    row(run);
    row(small);
    row(direct);
    print(QStringLiteral("event-loop probe on an idle loop: %1% busy").arg(number(idle.guiBusy * 100, 1)));
    const double smallEngine = Comparison::medianOf(small.engine, [](const Sample &s) { return s.seconds; });
    const double smallCurlTime = Comparison::medianOf(small.curl, [](const Sample &s) { return s.seconds; });
    print(QStringLiteral("5,000 × 100 KB: engine %1 s, curl %2 s").arg(number(smallEngine), number(smallCurlTime)));
    print(QStringLiteral("peak memory: 10 MiB parts %1 MiB, 250 MiB parts %2 MiB (curl, 10 × 10 MiB: %3 MiB)")
              .arg(number(tenMiB.peakMiB, 0), number(bigParts.peakMiB, 0),
                   number(Comparison::medianOf(parts.curl, [](const Sample &s) { return s.peakMiB; }), 0)));

    // The bar.
    double worstCpu = 0, worstBusy = 0;
    for (const Comparison *c : {&parts, &form, &run, &small}) {
        if (c->engine.empty())
            continue;
        worstCpu = qMax(worstCpu, Comparison::medianOf(c->engine, [](const Sample &s) { return s.cpuSeconds; })
                                      / Comparison::medianOf(c->curl, [](const Sample &s) { return s.cpuSeconds; }));
        worstBusy = qMax(worstBusy, Comparison::medianOf(c->engine, [](const Sample &s) { return s.guiBusy; }));
    }
    print(QString());
    print(QStringLiteral("bar: whole run ≥ 0.9 × curl          %1 (%2)").arg(number(run.engineMBps() / run.curlMBps()), verdict(run.engineMBps() >= 0.9 * run.curlMBps())));
    print(QStringLiteral("bar: 1 GiB in parts ≥ 0.8 × curl      %1 (%2)").arg(number(parts.engineMBps() / parts.curlMBps()), verdict(parts.engineMBps() >= 0.8 * parts.curlMBps())));
    print(QStringLiteral("bar: 1 GiB form post ≥ 0.8 × curl     %1 (%2)").arg(number(form.engineMBps() / form.curlMBps()), verdict(form.engineMBps() >= 0.8 * form.curlMBps())));
    print(QStringLiteral("bar: engine CPU ≤ 2 × curl (worst)    %1 (%2)").arg(number(worstCpu), verdict(worstCpu <= 2.0)));
    print(QStringLiteral("bar: GUI thread busy ≤ 5 % (worst)    %1 % (%2)").arg(number(worstBusy * 100, 1), verdict(worstBusy <= 0.05)));
    print(QStringLiteral("bar: 5,000 × 100 KB ≤ 2 × curl's time %1 (%2)").arg(number(smallEngine / smallCurlTime), verdict(smallEngine <= 2 * smallCurlTime)));
    print(QStringLiteral("bar: peak memory independent of part size: %1 vs %2 MiB (%3)")
              .arg(number(tenMiB.peakMiB, 0), number(bigParts.peakMiB, 0), verdict(bigParts.peakMiB <= tenMiB.peakMiB * 1.25 + 16)));
    return 0;
}
