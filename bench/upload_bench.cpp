// Upload throughput against a local sink, next to curl on the same bytes.
#include "FakeService.h"

#include "platform/SleepInhibitor.h"
#include "services/api/DeploymentConfig.h"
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
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <sys/resource.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct Usage
{
    double cpuSeconds = 0;
    long peakRssKiB = 0;
};

Usage usage()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return {double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
            r.ru_maxrss};
}

void print(const QString &line)
{
    // The summary goes to stderr; the engine's own console lines go to stdout.
    QTextStream(stderr) << line << Qt::endl;
}

QString sparseFile(const QString &dir, const QString &name, qint64 size)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return path;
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

void report(const QString &label, qint64 bytes, double seconds, const Usage &before)
{
    const Usage after = usage();
    print(QStringLiteral("%1  %2 MB in %3 s = %4 MB/s, CPU %5 s, peak RSS %6 MiB")
              .arg(label, -28)
              .arg(QString::number(double(bytes) / 1e6, 'f', 0), QString::number(seconds, 'f', 2),
                   QString::number(double(bytes) / 1e6 / seconds, 'f', 1),
                   QString::number(after.cpuSeconds - before.cpuSeconds, 'f', 2),
                   QString::number(double(after.peakRssKiB) / 1024.0, 'f', 0)));
}

void curlBaseline(const QString &label, const QString &sink, const QStringList &files)
{
    QStringList args{"--parallel", "--parallel-max", "10", "-s", "-S", "-f", "-o", "/dev/null"};
    qint64 bytes = 0;
    int n = 0;
    for (const QString &file : files) {
        args << "-T" << file << QStringLiteral("%1/curl/%2").arg(sink).arg(++n);
        bytes += QFileInfo(file).size();
    }
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    print(QStringLiteral("%1  %2 MB in %3 s = %4 MB/s")
              .arg(label, -28)
              .arg(QString::number(double(bytes) / 1e6, 'f', 0), QString::number(seconds, 'f', 2),
                   QString::number(double(bytes) / 1e6 / seconds, 'f', 1)));
}

class NoSleepLock : public SleepInhibitor
{
public:
    void inhibit(const QString &, const QString &) override {}
    void release() override {}
    bool isHeld() const override { return false; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString sink = args.value(args.indexOf("--sink") + 1);
    const QString work = args.value(args.indexOf("--work") + 1);
    const qint64 scale = qMax(1, args.value(args.indexOf("--scale") + 1).toInt());

    // The API on loopback: asset creation answers with addresses on the sink.
    FakeService api;
    int assetCount = 0;
    api.route("POST", "/api/v1/assets", [&](const RecordedRequest &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const qint64 length = body.value("content_length").toInteger();
        const QString object = QStringLiteral("%1/o%2").arg(sink).arg(++assetCount);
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
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{"id", "a"}, {"version", "1"}, {"version_data", version}}).toJson());
    });
    api.route("POST", "/api/v1/multipart_uploads/complete",
              [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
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

    print(QStringLiteral("Sink %1, scale 1/%2").arg(sink).arg(scale));

    // Multipart: one file of 1 GiB in 10 MiB parts.
    {
        const qint64 size = 1024 * kMiB / scale + 12345;
        const QString path = sparseFile(files, "multipart.bin", size);
        CreateAssetResponse::VersionData data;
        data.originalKey = "k";
        data.uploadId = "u";
        QList<CreateAssetResponse::VersionData::UploadUrlObject> urls;
        for (qint64 i = 0; i < size / (10 * kMiB) + 1; ++i)
            urls.append({QStringLiteral("%1/mp/%2?X-Amz-Signature=x").arg(sink).arg(i)});
        data.uploadUrls = urls;
        ConcurrencyCoordinator coordinator;
        const Usage before = usage();
        QElapsedTimer timer;
        timer.start();
        drive(MultipartTransfer::uploadMultipart(QUrl::fromLocalFile(path), data, size, &coordinator));
        report("engine multipart", size, double(timer.nsecsElapsed()) / 1e9, before);
        QStringList slices;
        for (int i = 0; i < 10; ++i)
            slices << sparseFile(files, QStringLiteral("slice%1.bin").arg(i), size / 10);
        curlBaseline("curl --parallel 10 (10 ×)", sink, slices);
    }

    // Single part: the same size as one streamed form post.
    {
        const qint64 size = 1024 * kMiB / scale;
        const QString path = sparseFile(files, "single.bin", size);
        const Usage before = usage();
        QElapsedTimer timer;
        timer.start();
        drive(SinglePartTransfer::uploadSinglePartFromFile(QUrl::fromLocalFile(path), sink + "/single?X-Amz-Signature=x",
                                                           {{"key", "k"}}));
        report("engine single-part", size, double(timer.nsecsElapsed()) / 1e9, before);
        curlBaseline("curl (1 file)", sink, {path});
    }

    // The whole run: 400 × 5 MB, 20 × 100 MB and 1 × 2 GB through queueFiles.
    {
        QList<QUrl> urls;
        QStringList paths;
        qint64 total = 0;
        const auto add = [&](const QString &name, qint64 size) {
            paths << sparseFile(files, name, size);
            urls << QUrl::fromLocalFile(paths.last());
            total += size;
        };
        for (int i = 0; i < 400; ++i)
            add(QStringLiteral("run-small-%1.jpg").arg(i), 5'000'000 / scale);
        for (int i = 0; i < 20; ++i)
            add(QStringLiteral("run-large-%1.dng").arg(i), 100'000'000 / scale);
        add("run-huge.dng", 2'000'000'000 / scale);

        Uploader uploader(new NoSleepLock);
        Uploader::setRunTimings(std::chrono::milliseconds(0), std::chrono::milliseconds(100));
        GalleryDetails gallery;
        gallery.id = "g";
        gallery.path = "/g";
        uploader.setSelectedGallery(gallery);
        QEventLoop loop;
        QObject::connect(&uploader, &Uploader::uploadStateChanged, &loop, [&] {
            if (uploader.uploadState() == UploadState::completed)
                loop.quit();
        });
        const Usage before = usage();
        QElapsedTimer timer;
        timer.start();
        uploader.queueFiles(urls, UploadMethod::dragAndDrop);
        loop.exec();
        report("engine whole run (421 files)", total, double(timer.nsecsElapsed()) / 1e9, before);
        curlBaseline("curl --parallel 10 (421)", sink, paths);
    }
    return 0;
}
