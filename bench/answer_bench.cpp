// What a hostile answer costs the program: an endless answer (plain, or gzip
// that unpacks a thousandfold) to a request with an answer limit, an endless
// line on the flag update stream, and a small picture of many pixels. For
// each: the time until it is refused, how far the process's peak memory rose,
// and the longest the GUI thread was held (the largest gap between the ticks
// of a 1 ms timer on it). Run by hand: build with -DBRISVEL_BUILD_BENCH=ON,
// then build-bench/bench/answer_bench; never by CI.
#include "Compressed.h"
#include "ThreadedHttpServer.h"

#include "platform/HttpClient.h"
#include "platform/LargeBlocks.h"
#include "screens/RemoteImageLoader.h"
#include "services/FeatureFlagClient.h"
#include "services/api/ApiSession.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

qint64 statusField(const char *name)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kib = -1;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, name, length) == 0) {
            std::sscanf(line + length, "%lld", &kib);
            break;
        }
    }
    std::fclose(status);
    return kib < 0 ? -1 : qint64(kib) * 1024;
}

// The peak restarted from the current use.
qint64 restartPeak()
{
    if (FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    return statusField("VmRSS:");
}

// The longest gap between the ticks of a 1 ms timer on this thread.
class GuiProbe
{
public:
    GuiProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestMs = qMax(m_longestMs, m_sinceTick.nsecsElapsed() / 1e6);
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_timer.start();
    }
    double longestMs() const { return qMax(m_longestMs, m_sinceTick.nsecsElapsed() / 1e6); }
    // Forgets what was held so far (a hold-up the bench made itself).
    void restart()
    {
        m_longestMs = 0;
        m_sinceTick.restart();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_longestMs = 0;
};

void printRow(const char *name, double refusedMs, qint64 growth, double longestGuiMs, const QString &outcome)
{
    std::printf("%-58s %10.0f ms %10.1f MB %10.1f ms   %s\n", name, refusedMs, growth / double(kMiB), longestGuiMs,
                qPrintable(outcome));
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return condition();
}

// With `busyMs`, the GUI thread is held that long by other work right after
// the request went out (the answer then waits for it); the hold-up itself is
// not counted, nor in the time to refusal.
void answerCase(const char *name, const ThreadedHttpServer::Answer &answer, qint64 limit, int busyMs = 0,
                HttpClient::Options options = {std::chrono::seconds(60), QNetworkRequest::SameOriginRedirectPolicy},
                int waitMs = 60'000)
{
    ThreadedHttpServer server;
    server.setAnswer("/answer", answer);
    HttpClient client(options);
    const qint64 start = restartPeak();
    GuiProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    HttpClient::Reply reply = client.get(client.request(server.url("/answer")), limit);
    QObject::connect(reply.get(), &QNetworkReply::requestSent, [&] {
        if (busyMs == 0)
            return;
        QThread::msleep(busyMs);
        probe.restart();
        elapsed.restart();
    });
    bool answered = false;
    HttpClient::whenAnswered(reply.get(), reply.get(), [&answered] { answered = true; });
    const bool ended = waitFor([&] { return answered; }, waitMs);
    const double refusedMs = elapsed.nsecsElapsed() / 1e6;
    const bool tooLarge = HttpClient::answerTooLarge(*reply);
    const qint64 kept = HttpClient::answer(*reply).size();
    const QString error = reply->errorString();
    const bool failed = reply->error() != QNetworkReply::NoError;
    reply.reset();
    // The reply is released (deleteLater) and its memory freed while probed.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    printRow(name, refusedMs, statusField("VmHWM:") - start, probe.longestMs(),
             !ended     ? QStringLiteral("not ended")
             : tooLarge ? QStringLiteral("refused as too large")
             : failed   ? QStringLiteral("failed: %1").arg(error)
                        : QStringLiteral("read whole, %1 MB").arg(kept / double(kMiB), 0, 'f', 1));
    waitFor([&] { return server.endlessAnswersRunning() == 0; }, 30'000);
}

void endlessAnswer(const char *name, bool gzip, qint64 limit, int busyMs = 0)
{
    ThreadedHttpServer::Answer endless;
    endless.endless = true;
    endless.gzip = gzip;
    endless.pieceBytes = kMiB;
    endless.pauseMs = 1;
    answerCase(name, endless, limit, busyMs);
}

// An answer sent whole at once, compressed far smaller than it unpacks to.
void compressedAnswer(const char *name, qint64 unpackedBytes, qint64 limit, int busyMs = 0)
{
    ThreadedHttpServer::Answer answer;
    answer.body = Compressed::gzip(QByteArray(unpackedBytes, '\0'));
    answer.contentEncoding = "gzip";
    answerCase(name, answer, limit, busyMs);
}

void chunkedAnswer(const char *name, qint64 bytes, qint64 limit, bool endless = false)
{
    ThreadedHttpServer::Answer answer;
    answer.body = QByteArray(endless ? 0 : bytes, 'c');
    answer.endless = endless;
    answer.chunked = true;
    answer.pieceBytes = 256 * kKiB;
    answer.pauseMs = 0;
    answerCase(name, answer, limit);
}

void tricklingAnswer(const char *name, HttpClient::Options options)
{
    ThreadedHttpServer::Answer trickle;
    trickle.endless = true;
    trickle.pieceBytes = 1;
    trickle.pauseMs = 1000;
    answerCase(name, trickle, kMiB, 0, options, 90'000);
}

void flagStreamLine()
{
    ThreadedHttpServer server;
    server.setAnswer("/api/features/key", {QByteArray(R"({"features":{}})")});
    ThreadedHttpServer::Answer endless;
    endless.endless = true;
    endless.pieceBytes = 64 * kKiB;
    endless.pauseMs = 1;
    server.setAnswer("/sub/key", endless);
    const auto streamRequests = [&server] {
        int count = 0;
        for (const QByteArray &head : server.requestHeads())
            count += head.startsWith("GET /sub/key") ? 1 : 0;
        return count;
    };
    const qint64 start = restartPeak();
    GuiProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    FeatureFlagTimings timings;
    timings.reconnectFirstDelay = std::chrono::milliseconds(1);
    FeatureFlagClient client(server.url(""), QStringLiteral("key"), [](bool) {}, timings);
    client.start();
    // Cut off and reopened (after a back-off of 1 ms, then 2, 4, ...) three times.
    const bool cut = waitFor([&] { return streamRequests() >= 4; }, 60'000);
    const double ms = elapsed.nsecsElapsed() / 1e6;
    printRow("flag stream, endless line, three cut-offs", ms, statusField("VmHWM:") - start, probe.longestMs(),
             cut ? QStringLiteral("cut off and reopened") : QStringLiteral("not cut off"));
}

void picture(const char *format)
{
    QByteArray bytes;
    {
        QImage image(5500, 5500, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
    }
    for (const bool whole : {true, false}) {
        const qint64 start = restartPeak();
        GuiProbe probe;
        QElapsedTimer elapsed;
        elapsed.start();
        const QImage image = whole ? QImage::fromData(bytes) : RemoteImageLoader::decode(bytes, QSize(760, 570));
        const double ms = elapsed.nsecsElapsed() / 1e6;
        const QString name = QStringLiteral("%1 KB %2 of 5500 x 5500, %3")
                                 .arg(bytes.size() / 1024)
                                 .arg(QString::fromLatin1(format))
                                 .arg(whole ? QStringLiteral("decoded whole") : QStringLiteral("decoded as shown"));
        printRow(qPrintable(name), ms, statusField("VmHWM:") - start, 0,
                 image.isNull() ? QStringLiteral("refused")
                                : QStringLiteral("%1 x %2").arg(image.width()).arg(image.height()));
    }
}

HttpClient::Options apiOptions()
{
    // As the API session makes its client: 60 s of silence, 60 s as a whole.
    const ApiSession::Timings timings;
    return {timings.silence, QNetworkRequest::SameOriginRedirectPolicy, 1, HttpClientPool::Cookies::Kept,
            timings.whole};
}

} // namespace

int main(int argc, char **argv)
{
    // Memory is handled as in the program itself.
    keepLargeBlocksReturnable();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("%-58s %13s %13s %13s\n", "case", "refused after", "peak growth", "longest GUI");
    endlessAnswer("endless plain answer, token limit 64 KB", false, 64 * kKiB);
    endlessAnswer("endless plain answer, gallery page limit 256 KB", false, 256 * kKiB);
    endlessAnswer("endless plain answer, API limit 1 MB", false, kMiB);
    endlessAnswer("endless gzip answer, API limit 1 MB", true, kMiB);
    endlessAnswer("endless plain answer, the former API limit 64 MB", false, 64 * kMiB);
    endlessAnswer("endless gzip answer, the former API limit 64 MB", true, 64 * kMiB);
    endlessAnswer("GUI busy 1.5 s: endless plain answer, API limit 1 MB", false, kMiB, 1500);
    endlessAnswer("GUI busy 1.5 s: endless gzip answer, API limit 1 MB", true, kMiB, 1500);
    endlessAnswer("GUI busy 1.5 s: endless plain answer, 64 MB", false, 64 * kMiB, 1500);
    endlessAnswer("GUI busy 1.5 s: endless gzip answer, 64 MB", true, 64 * kMiB, 1500);
    compressedAnswer("gzip answer of 15 MB whole, picture limit 16 MB", 15 * kMiB, 16 * kMiB);
    compressedAnswer("gzip bomb of 100 MB, picture limit 16 MB", 100 * kMiB, 16 * kMiB);
    compressedAnswer("GUI busy 1.5 s: gzip bomb of 100 MB, limit 16 MB", 100 * kMiB, 16 * kMiB, 1500);
    compressedAnswer("gzip answer of 3.9 MB whole, limit 4 MB", 3900 * kKiB, 4 * kMiB);
    endlessAnswer("endless gzip answer, picture limit 16 MB", true, 16 * kMiB);
    chunkedAnswer("chunked plain answer of 15 MB, limit 16 MB", 15 * kMiB, 16 * kMiB);
    chunkedAnswer("endless chunked plain answer, limit 16 MB", 0, 16 * kMiB, true);
    tricklingAnswer("API answer trickling a byte a second (to its end)", apiOptions());
    flagStreamLine();
    picture("PNG");
    picture("JPEG");
    return 0;
}
