// Small posts and a part on a slow link the kernel shapes (an htb class on
// the loopback device of a private network namespace, set up by bench/slowlink),
// through the user's CONNECT proxy or sharing the link without one: what
// arrived at the storage, what the engine reported, how many requests each
// file took. The link is shaped only towards the proxy (or the storage), as an
// uplink is; acknowledgements and answers come back at once. Never run by CI.
//
//   slowlink_bench --case proxy|shared --rate <bytes/s> [--scale N]
//
// --scale N runs N times faster with everything in proportion: a link N times
// the rate, stall time and retry waits N times shorter, the slowest rate N
// times higher (the tests' "twenty times faster"); --scale 1 is real time.
#include "ExceptionAs.h"
#include "FakeHttpProxy.h"
#include "StorageFake.h"
#include "TestConfig.h"

#include "platform/LargeBlocks.h"
#include "platform/ReadOnlyFile.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/StorageTransport.h"
#include "upload/UploadSession.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Ended
{
    QString name;
    bool done = false;
    bool uploaded = false;
    QString words;
    double seconds = 0;
};

template<typename T>
QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<Ended> ended, const QElapsedTimer *clock)
{
    try {
        co_await std::move(task);
        ended->uploaded = true;
    } catch (const std::exception &error) {
        ended->words = errorInfoOf(error).description;
    } catch (...) {
        ended->words = QStringLiteral("unknown failure");
    }
    ended->seconds = double(clock->elapsed()) / 1000.0;
    ended->done = true;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(10'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Every packet to `port` on lo leaves through a class of `bytesPerSecond` (an
// htb class: the namespace offers htb and tbf, no prio to filter into tbf);
// the rest (acknowledgements, answers) passes at once. Segments of an
// ordinary 1500-byte link, so the class passes one at a time.
bool shapeTowards(quint16 port, qint64 bytesPerSecond)
{
    const QString rate = QString::number(bytesPerSecond * 8) + QStringLiteral("bit");
    return run("ip", {"link", "set", "lo", "mtu", "1500"})
           && run("tc", {"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "20"})
           && run("tc", {"class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", rate, "ceil", rate,
                         "burst", "1600", "cburst", "1600", "quantum", "1514"})
           && run("tc", {"class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "10gbit",
                         "quantum", "60000"})
           && run("tc", {"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match",
                         "ip", "dport", QString::number(port), "0xffff", "flowid", "1:10"});
}

} // namespace

int main(int argc, char **argv)
{
    // Memory is handled as in the program itself.
    keepLargeBlocksReturnable();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const QString which = option("--case", "proxy");
    const qint64 rate = option("--rate", "1024").toLongLong();
    const qint64 scale = qMax<qint64>(1, option("--scale", "20").toLongLong());
    const bool throughProxy = which == QLatin1String("proxy");

    StorageFake storage;
    TestConfig config(storage.baseUrl());
    UploadSession::setStallTimeout(std::chrono::seconds(qMax<qint64>(1, UploadSession::kRequestTimeout.count() / scale)));
    UploadSession::setSlowestBytesPerSecond(UploadSession::kSlowestBytesPerSecond * scale);
    UploadSession::setRetryBaseDelay(std::chrono::milliseconds(qMax<qint64>(1, 1000 / scale)));

    FakeHttpProxy proxy;
    std::unique_ptr<StorageTransport> transport;
    if (throughProxy) {
        transport = std::make_unique<StorageTransport>(2, StorageTransport::Options{proxy.address().toEncoded()});
        installUploadTransport(transport.get());
    }
    const quint16 shapedPort = quint16(throughProxy ? proxy.address().port() : storage.baseUrl().port());
    if (!shapeTowards(shapedPort, rate * scale)) {
        std::fprintf(stderr, "could not shape the link (run inside bench/slowlink's network namespace)\n");
        return 2;
    }

    QTemporaryDir dir;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::shared_ptr<Ended>> ended;
    std::vector<QCoro::Task<>> watching;
    QList<QByteArray> contents;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("post-%1").arg(i);
        contents << randomBytes(48 * 1024, quint32(i + 1));
        QFile file(dir.filePath(name + ".jpg"));
        file.open(QIODevice::WriteOnly);
        file.write(contents.last());
        file.close();
        auto one = std::make_shared<Ended>();
        one->name = name;
        ended.push_back(one);
        watching.push_back(watch(SinglePartTransfer::uploadSinglePartFromFile(QUrl::fromLocalFile(file.fileName()),
                                                                              storage.formUrl(name), {{"key", name}}),
                                 one, &clock));
    }
    const QByteArray partBytes = randomBytes(64 * 1024, 99);
    if (throughProxy) {
        auto one = std::make_shared<Ended>();
        one->name = QStringLiteral("part-1");
        ended.push_back(one);
        watching.push_back(watch(MultipartTransfer::uploadPart(StorageBody::fromBytes(partBytes),
                                                               storage.partUrl("part", 1), 1, 0),
                                 one, &clock));
    }

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        for (const auto &one : ended) {
            if (!one->done)
                return;
        }
        loop.quit();
    });
    poll.start();
    loop.exec();

    int reported = 0, stored = 0, requests = 0;
    std::printf("%-8s %-9s %-7s %-8s %8s  %s\n", "file", "reported", "stored", "requests", "ended s", "words");
    for (std::size_t i = 0; i < ended.size(); ++i) {
        const Ended &one = *ended[i];
        const bool isPart = one.name == QLatin1String("part-1");
        const bool kept = isPart ? storage.part("part", 1) == partBytes
                                 : storage.form(one.name).fileBytes == contents.value(qsizetype(i));
        const int started = storage.startedCount(isPart ? QStringLiteral("/parts/part/1") : "/form/" + one.name);
        reported += one.uploaded ? 1 : 0;
        stored += kept ? 1 : 0;
        requests += started;
        std::printf("%-8s %-9s %-7s %8d %8.1f  %s\n", qPrintable(one.name), one.uploaded ? "uploaded" : "failed",
                    kept ? "yes" : "no", started, one.seconds, qPrintable(one.words));
    }
    const double wall = double(clock.elapsed()) / 1000.0;
    std::printf("%s, %lld B/s%s: reported uploaded %d of %zu, stored %d of %zu, %d requests, %.1f s (%.0f s real)%s\n",
                throughProxy ? "through the CONNECT proxy" : "eight flows sharing the link", qlonglong(rate),
                scale > 1 ? qPrintable(QStringLiteral(" x%1").arg(scale)) : "", reported, ended.size(), stored,
                ended.size(), requests, wall, wall * double(scale),
                throughProxy ? qPrintable(QStringLiteral(", %1 CONNECTs").arg(proxy.crossings().size())) : "");
    installUploadTransport(nullptr);
    return reported == stored ? 0 : 1;
}
