/*
 * Tests the multipart upload path end to end against two fakes: a storage service that receives
 * part PUTs and an API service that receives the completion POST. Each test builds an upload plan
 * with versionData, runs MultipartTransfer::uploadMultipart as a coroutine task, and then checks
 * the stored bytes, the completion body, the progress callbacks, the console lines and the
 * coordinator's counters. The storage fake can delay, fail, drop, hold or release individual part
 * paths, so the tests can drive the order in which parts finish. One ConcurrencyCoordinator is
 * shared by every test in the process, so each test must leave it with no active operations and no
 * active multipart uploads.
 */
#include "AsyncTest.h"
#include "ConsoleCapture.h"
#include "ExceptionAs.h"
#include "FakeService.h"
#include "StandaloneServices.h"
#include "StorageFake.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"
#include "upload/CancellationError.h"
#include "upload/ConcurrencyCoordinator.h"
#include "upload/MultipartTransfer.h"
#include "upload/UploadError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Sizes in the tables below are binary: 10 * kMiB is 10,485,760 bytes.
constexpr qint64 kMiB = 1024 * 1024;

// Builds an upload plan with one upload address per part, in the order given, so the address at
// index i is for part i + 1. The key and upload id follow the object name, for example
// "originals/a.jpg" and "upload-a", which is what the completion-body checks compare against.
CreateAssetResponse::VersionData versionData(const QStringList &urls, const QString &object = QStringLiteral("obj"))
{
    CreateAssetResponse::VersionData data;
    data.id = QStringLiteral("version-1");
    data.status = QStringLiteral("pending");
    data.tenant = QStringLiteral("tenant-1");
    data.originalKey = QStringLiteral("originals/%1.jpg").arg(object);
    data.uploadId = QStringLiteral("upload-%1").arg(object);
    QList<CreateAssetResponse::VersionData::UploadUrlObject> objects;
    for (const QString &url : urls)
        objects.append({url});
    data.uploadUrls = objects;
    return data;
}

} // namespace

// Each test slot gets a fresh API fake, storage fake and config from init, and cleanup deletes
// them, while the coordinator and the temporary directory persist across tests.
class TestMultipartTransfer : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the completions go out with.
    TestApiSession apiSession{services.environment};
private:
    // Created in init with this as parent and deleted in cleanup; answers the completion POST with
    // 200 by default, and tests may re-route it.
    FakeService *api = nullptr;
    // Receives the part PUTs; the part paths take the form /parts/<object>/<number>, as the
    // held-path checks show.
    StorageFake *storage = nullptr;
    // Rebuilt in init from the API fake's base URL, which changes with each fresh fake.
    std::unique_ptr<TestConfig> config;
    // Lives as long as the test process: a test that fails half-way leaves its
    // transfer running, which must not touch a freed coordinator.
    ConcurrencyCoordinator *coordinator = nullptr;
    // Shared by all tests of the object, so tests reuse file names such as "a" and "obj" across
    // runs.
    QTemporaryDir dir;

    // Writes real bytes so that tests can compare the assembled upload byte for byte.
    QUrl writeFile(const QString &name, const QByteArray &bytes) { return writeDatedFile(dir.filePath(name), bytes); }

    // A file of the given size that takes no disk space (reads as zeros).
    QUrl sparseFile(const QString &name, qint64 size)
    {
        // The file is opened write-only and only resized, so the bytes read back are all zeros;
        // tests using it check part counts and ordering, not content.
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.resize(size);
        return QUrl::fromLocalFile(file.fileName());
    }

    // Returns the JSON body of every completion POST the API fake received, in order; an empty
    // list means the transfer never reached completion.
    QList<QJsonObject> completions() const
    {
        QList<QJsonObject> bodies;
        for (const RecordedRequest &request : api->requests("POST", "/api/v1/multipart_uploads/complete"))
            bodies << QJsonDocument::fromJson(request.body).object();
        return bodies;
    }

private Q_SLOTS:
    // Runs once before all tests, so both settings hold for the whole process.
    void initTestCase()
    {
        // Back-off waits of 1, 2 and 4 ms instead of seconds.
        MultipartTransfer::setRetryBaseDelay(1ms);
        // A function-local static outlives the test object and every task left running by a failed
        // test.
        static ConcurrencyCoordinator processWide;
        coordinator = &processWide;
    }

    void init()
    {
        // The completion route answers 200 with an empty object, so each test succeeds at
        // completion unless it overrides this route.
        api = new FakeService(this);
        api->route("POST", "/api/v1/multipart_uploads/complete",
                   [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        storage = new StorageFake(this);
        config = std::make_unique<TestConfig>(api->baseUrl());
    }

    // The fakes are deleted explicitly rather than left to the parent, so each test starts with no
    // recorded requests and no leftover routes.
    void cleanup()
    {
        delete storage;
        delete api;
        config.reset();
    }

    // In every row that matches, partCount equals fileSize divided by expected (integer division)
    // plus one: 40 / 10 = 4, plus one gives 5; 1000 / 100 = 10, plus one gives 11; and 600 / 250 =
    // 2, plus one gives 3.
    void partSizeChoice_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("partCount");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("40 MiB in 5") << 40 * kMiB << qint64(5) << 10 * kMiB;
        QTest::newRow("1000 MiB in 11") << 1000 * kMiB << qint64(11) << 100 * kMiB;
        QTest::newRow("600 MiB in 3") << 600 * kMiB << qint64(3) << 250 * kMiB;
        // 40 MiB gives 5 parts at 10 MiB and 1 part at 100 MiB or 250 MiB, so none of them equals
        // 7, and the expected value is 250 MiB.
        QTest::newRow("40 MiB in 7 matches nothing") << 40 * kMiB << qint64(7) << 250 * kMiB;
        // 30 / 10 = 3, plus one gives 4, so an exact multiple still expects one more address than
        // the parts that carry data.
        QTest::newRow("exactly 30 MiB in 4") << 30 * kMiB << qint64(4) << 10 * kMiB;
    }

    void partSizeChoice()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, partCount);
        QFETCH(qint64, expected);
        QCOMPARE(MultipartTransfer::partSize(fileSize, partCount), expected);
    }

    // The text uses decimal units: 10 MiB is 10,485,760 bytes, shown as 10.5 MB; 1500 bytes rounds
    // to 2 KB; and 2,500,000,000 bytes is shown with two decimals as 2.50 GB.
    void byteCountText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("10 MiB") << 10 * kMiB << "10.5 MB";
        QTest::newRow("100 MiB") << 100 * kMiB << "104.9 MB";
        QTest::newRow("250 MiB") << 250 * kMiB << "262.1 MB";
        QTest::newRow("kilobytes") << qint64(1500) << "2 KB";
        QTest::newRow("gigabytes") << qint64(2'500'000'000) << "2.50 GB";
    }

    void byteCountText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(MultipartTransfer::formatByteCount(bytes), text);
    }

    void partsJoinToTheFileAndCompleteInOrder()
    {
        // 25 MiB plus 12345 bytes needs three parts at 10 MiB (25 / 10 = 2, plus one gives 3), and
        // the last part holds 5 MiB plus 12345 bytes.
        const QByteArray bytes = randomBytes(25 * kMiB + 12345, 11);
        const QUrl file = writeFile("big.jpg", bytes);
        // Part 1 answers last, so the parts finish out of order.
        storage->delayNext("/parts/obj/1", 300);
        QList<double> progress;
        qint64 reported = 0;
        ConsoleCapture console;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", 3)), bytes.size(), coordinator,
            [&](double p) { progress << p; }, [&](qint64 n) { reported += n; }));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));

        QCOMPARE(storage->partCount("obj"), 3);
        QVERIFY(storage->assembled("obj") == bytes);
        // Every part except the last is the full 10 MiB.
        QCOMPARE(storage->part("obj", 1).size(), 10 * kMiB);
        QCOMPARE(reported, qint64(bytes.size()));

        // Part uploads go straight to the storage addresses, so none of them may carry the API
        // session's authorization, version, tenant or cookie headers.
        for (const RecordedRequest &request : storage->requests()) {
            QCOMPARE(request.method, QByteArray("PUT"));
            QCOMPARE(request.header("content-type"), QByteArray("application/octet-stream"));
            for (const QByteArray header : {"authorization", "x-api-version", "brisvel-tenant", "cookie"})
                QVERIFY2(!request.hasHeader(header), header.constData());
        }

        const QList<QJsonObject> bodies = completions();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(bodies[0].value("key").toString(), QString("originals/obj.jpg"));
        QCOMPARE(bodies[0].value("upload_id").toString(), QString("upload-obj"));
        // The parts are listed by part number with each part's ETag, even though the answers
        // arrived out of order.
        const QJsonArray parts = bodies[0].value("parts").toArray();
        QCOMPARE(parts.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(parts[i].toObject().value("PartNumber").toInteger(), qint64(i + 1));
            QCOMPARE(parts[i].toObject().value("ETag").toString(), storage->etagFor("obj", i + 1));
        }

        // One report per part plus the final 0.95 sent at completion, so 3 + 1 = 4.
        QCOMPARE(progress.size(), 4);
        // Progress maps parts done onto the range from 0.10 to 0.95: one of three parts gives 0.85
        // / 3 + 0.10, about 0.383, and three of three gives 0.95.
        QCOMPARE(progress[0], 1 * 0.85 / 3 + 0.10);
        QCOMPARE(progress[2], 3 * 0.85 / 3 + 0.10);
        QCOMPARE(progress[3], 0.95);
        QVERIFY(console.contains("   📦 Uploading in 3 parts (10.5 MB each)"));
        QVERIFY(console.contains("   📦 Config: max 10 concurrent chunks"));
        QVERIFY(console.contains("   Finalizing upload..."));
        QCOMPARE(console.linesStartingWith("   Progress: ").last(), QString("   Progress: 3/3 parts (95%)"));
        // Both counters must return to zero after a successful file, or the shared coordinator
        // would limit later tests.
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
        QCOMPARE(coordinator->activeOperations(), 0);
    }

    void progressLines_data()
    {
        QTest::addColumn<int>("partCount");
        QTest::addColumn<int>("expectedLines");
        // Every second part of 25 (plus part 1 and part 25, which may coincide), every part of 5.
        QTest::newRow("5 parts") << 5 << 5;
        // For 25 parts the even parts 2 to 24 give 12 lines, and parts 1 and 25 add 2 more, for
        // 14; for 5 parts every part prints, for 5.
        QTest::newRow("25 parts") << 25 << 14;
    }

    void progressLines()
    {
        QFETCH(int, partCount);
        QFETCH(int, expectedLines);
        // One byte past (partCount - 1) full 10 MiB parts, so the file needs exactly partCount
        // parts.
        const qint64 size = (partCount - 1) * 10 * kMiB + 1;
        const QUrl file = sparseFile("lines.bin", size);
        // Parts finish in part order, one at a time.
        storage->setHolding(true);
        ConsoleCapture console;
        int finished = 0;
        auto task = MultipartTransfer::uploadMultipart(apiSession, file, versionData(storage->partUrls("obj", partCount)),
                                                       size, coordinator, [&](double) { ++finished; });
        for (int part = 1; part <= partCount; ++part) {
            const QString path = QStringLiteral("/parts/obj/%1").arg(part);
            // The test waits until the part is actually held before releasing it; releasing an
            // unheld path would do nothing, and the parts would not finish in order.
            QTRY_VERIFY(storage->heldPaths().contains(path));
            storage->release(path);
            // The last part is followed by the 0.95 of the completion.
            QTRY_VERIFY(finished >= part);
        }
        const auto outcome = runTask(std::move(task));
        QVERIFY(!outcome.error);
        QCOMPARE(console.linesStartingWith("   Progress: ").size(), expectedLines);
    }

    // Each retry prints a line; the "500" row fails three times, so the fourth attempt succeeds.
    void retriesWithBackOff_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("retries");
        QTest::newRow("500 three times") << "500" << 3;
        QTest::newRow("connection dropped once") << "drop" << 1;
    }

    void retriesWithBackOff()
    {
        QFETCH(QString, fault);
        QFETCH(int, retries);
        const QByteArray bytes = randomBytes(15 * kMiB, 5);
        const QUrl file = writeFile("r.jpg", bytes);
        if (fault == QLatin1String("500"))
            storage->failNext("/parts/obj/1", 500, 3);
        else
            storage->dropNext("/parts/obj/1");
        ConsoleCapture console;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", 2)), bytes.size(), coordinator));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        // The printed waits double from 1s, although initTestCase has set the real base delay to 1
        // ms; the attempt counter stops at 4/4.
        const QStringList expected = QStringList{"   ⚠️ Part 1 failed, retrying in 1s... (attempt 2/4)",
                                                 "   ⚠️ Part 1 failed, retrying in 2s... (attempt 3/4)",
                                                 "   ⚠️ Part 1 failed, retrying in 4s... (attempt 4/4)"}
                                         .mid(0, retries);
        QCOMPARE(console.linesStartingWith("   ⚠️ Part 1 failed"), expected);
        QVERIFY(storage->assembled("obj") == bytes);
        // The ETag in the completion body comes from the successful attempt, not from a failed
        // one.
        QCOMPARE(completions().first().value("parts").toArray().first().toObject().value("ETag").toString(),
                 storage->etagFor("obj", 1));
    }

    // More parts than run at once: the parts after the first ten follow accepted
    // ones without a round trip through the main thread. One of them failing is
    // retried on its own, and the file still arrives whole, completed in part
    // order, with one progress report per part, in order, and every byte counted.
    void laterPartsAreRetriedOnTheirOwn_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("retries");
        QTest::newRow("none") << "" << 0;
        QTest::newRow("500 twice") << "500" << 2;
        QTest::newRow("503 three times") << "503" << 3;
        QTest::newRow("no ETag once") << "no-etag" << 1;
    }

    void laterPartsAreRetriedOnTheirOwn()
    {
        QFETCH(QString, fault);
        QFETCH(int, retries);
        constexpr int kParts = 13;
        // One byte over 12 full parts gives 13 parts (12 + 1), three more than the ten that the
        // coordinator runs at once.
        const QByteArray bytes = randomBytes((kParts - 1) * 10 * kMiB + 4321, 13);
        const QUrl file = writeFile("many.jpg", bytes);
        // Part 12 is one of the parts started after the first ten.
        const QString path = QStringLiteral("/parts/obj/12");
        if (fault == QLatin1String("500"))
            storage->failNext(path, 500, 2);
        else if (fault == QLatin1String("503"))
            storage->failNext(path, 503, 3);
        else if (fault == QLatin1String("no-etag"))
            storage->omitETagNext(path, 1);
        QList<double> progress;
        qint64 reported = 0;
        ConsoleCapture console;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", kParts)), bytes.size(), coordinator,
            [&](double p) { progress << p; }, [&](qint64 n) { reported += n; }));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));

        QVERIFY(storage->assembled("obj") == bytes);
        // Every failed attempt is a PUT of its own, so the path sees the first try plus one PUT
        // per retry.
        QCOMPARE(storage->requests("PUT", path).size(), 1 + retries);
        QCOMPARE(console.linesStartingWith("   ⚠️ Part").size(), retries);
        if (retries > 0)
            QCOMPARE(console.linesStartingWith("   ⚠️ Part").first(),
                     QString("   ⚠️ Part 12 failed, retrying in 1s... (attempt 2/4)"));
        // value(0) yields an empty object rather than crashing if no completion was sent, so the
        // size check below reports the failure.
        const QJsonArray parts = completions().value(0).value("parts").toArray();
        QCOMPARE(parts.size(), kParts);
        for (int i = 0; i < kParts; ++i) {
            QCOMPARE(parts[i].toObject().value("PartNumber").toInteger(), qint64(i + 1));
            QCOMPARE(parts[i].toObject().value("ETag").toString(), storage->etagFor("obj", i + 1));
        }
        QList<double> expected;
        for (int done = 1; done <= kParts; ++done)
            expected << done * 0.85 / kParts + 0.10;
        expected << 0.95;
        QCOMPARE(progress, expected);
        QCOMPARE(reported, qint64(bytes.size()));
        QVERIFY(console.linesStartingWith("   Progress: ").last().startsWith("   Progress: 13/13 parts ("));
        QCOMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    // A part after the first ten that never succeeds ends the file like any other.
    void laterPartFailingEndsTheFile()
    {
        constexpr int kParts = 13;
        // 12 full parts plus one byte, so part 13 is the last part and holds one byte.
        const QUrl file = sparseFile("later.bin", (kParts - 1) * 10 * kMiB + 1);
        const QString path = QStringLiteral("/parts/obj/13");
        storage->alwaysAnswer(path, 503);
        ConsoleCapture console;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", kParts)), (kParts - 1) * 10 * kMiB + 1, coordinator));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::s3UploadFailed);
        QVERIFY(console.contains("   ❌ Part 13 failed after 4 attempts"));
        // Four attempts in total: the first try and three retries.
        QCOMPARE(storage->requests("PUT", path).size(), 4);
        QVERIFY(completions().isEmpty());
        // QTRY is used because the coordinator's count may drop only after the error has already
        // been returned.
        QTRY_COMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    // Parts held and let go one at a time, while the file sends more parts than
    // run at once: each reaches the transfer's progress, none twice or out of
    // order, whether parts are accepted alone or several close together.
    void progressFollowsEveryAcceptedPart()
    {
        constexpr int kParts = 24;
        const qint64 size = (kParts - 1) * 10 * kMiB + 1;
        const QUrl file = sparseFile("steps.bin", size);
        storage->setHolding(true);
        QList<double> progress;
        auto task = MultipartTransfer::uploadMultipart(apiSession, file, versionData(storage->partUrls("obj", kParts)),
                                                       size, coordinator, [&](double p) { progress << p; });
        // Ten parts held at once is the coordinator's limit, which the console line reports as
        // "max 10 concurrent chunks".
        QTRY_COMPARE(storage->heldCount(), 10);
        // Releasing one part at a time and waiting for its report checks that a part answered
        // alone is reported at once.
        for (int part = 1; part <= 6; ++part) {
            QVERIFY(storage->release(QStringLiteral("/parts/obj/%1").arg(part)));
            QTRY_COMPARE(progress.size(), part);
        }
        // The rest in bursts.
        while (progress.size() < kParts) {
            // Waits until more parts are held or every report has come in; releasing them all at
            // once then lets several parts finish close together.
            QTRY_VERIFY2(storage->heldCount() > 0 || progress.size() >= kParts,
                         qPrintable(QStringLiteral("%1 reports").arg(progress.size())));
            storage->releaseAll();
            QTest::qWait(5);
        }
        storage->setHolding(false);
        const auto outcome = runTask(std::move(task));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        QList<double> expected;
        for (int done = 1; done <= kParts; ++done)
            expected << done * 0.85 / kParts + 0.10;
        expected << 0.95;
        QCOMPARE(progress, expected);
        QCOMPARE(storage->partCount("obj"), kParts);
        // Even with bursts of releases, no more than ten parts were ever open at once.
        QCOMPARE(storage->peakHeld(), 10);
    }

    void partFailuresEndTheFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("expectedKind");
        QTest::newRow("4 × 503") << "503" << int(UploadError::Kind::s3UploadFailed);
        QTest::newRow("4 × no ETag") << "no-etag" << int(UploadError::Kind::missingETag);
        // A 200 answer whose ETag is 5000 characters is treated like a missing ETag and, judging
        // by the four PUTs, is retried like the other faults.
        QTest::newRow("absurd ETag") << "long-etag" << int(UploadError::Kind::missingETag);
        QTest::newRow("403 always") << "403" << int(UploadError::Kind::s3UploadFailed);
    }

    void partFailuresEndTheFile()
    {
        QFETCH(QString, fault);
        QFETCH(int, expectedKind);
        // 35 MiB gives four parts of 10 MiB (35 / 10 = 3, plus one gives 4), matching the four
        // addresses.
        const QUrl file = sparseFile("f.bin", 35 * kMiB);
        const QString path = QStringLiteral("/parts/obj/2");
        if (fault == QLatin1String("503"))
            storage->failNext(path, 503, 4);
        else if (fault == QLatin1String("no-etag"))
            storage->omitETagNext(path, 4);
        else if (fault == QLatin1String("403"))
            storage->alwaysAnswer(path, 403);
        else {
            storage->service().route("PUT", path, [](const RecordedRequest &) {
                FakeResponse response = FakeResponse::text(200);
                response.headers.append({"ETag", '"' + QByteArray(5000, 'e') + '"'});
                return response;
            });
        }
        ConsoleCapture console;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", 4)), 35 * kMiB, coordinator));
        // value_or(-1) turns an error that is missing or of another type into a failed comparison
        // rather than an exception.
        QCOMPARE(int(uploadErrorKind(outcome.error).value_or(UploadError::Kind(-1))), expectedKind);
        QVERIFY(console.contains("   ❌ Part 2 failed after 4 attempts"));
        QVERIFY(completions().isEmpty());
        QCOMPARE(storage->requests("PUT", path).size(), 4);
        // QTRY allows for the sibling parts still winding down after the file has failed.
        QTRY_COMPARE(coordinator->activeMultipartUploads(), 0);
        QTRY_COMPARE(coordinator->activeOperations(), 0);
    }

    void firstFailureCancelsTheSiblings()
    {
        const QUrl file = sparseFile("s.bin", 35 * kMiB);
        // Part 1 is refused every time, part 3 never answers: the file fails with
        // part 1's error and does not wait for part 3.
        storage->alwaysAnswer("/parts/obj/1", 403);
        storage->service().route("PUT", "/parts/obj/3", [](const RecordedRequest &) { return FakeResponse::hang(); });
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", 4)), 35 * kMiB, coordinator));
        // The task finishing at all shows that the hanging part 3 did not keep the file waiting.
        QVERIFY(outcome.finished);
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::s3UploadFailed);
        QVERIFY(completions().isEmpty());
        // Part 3 was sent only once: after part 1's failure ended the file, the hanging part was
        // not retried.
        QCOMPARE(storage->requests("PUT", "/parts/obj/3").size(), 1);
        QTRY_COMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    void planChecksComeFirst_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("expectedKind");
        QTest::newRow("no addresses") << "empty" << int(UploadError::Kind::invalidUploadURL);
        QTest::newRow("no upload id") << "no-id" << int(UploadError::Kind::missingUploadId);
        QTest::newRow("no key") << "no-key" << int(UploadError::Kind::missingOriginalKey);
        QTest::newRow("file address") << "file" << int(UploadError::Kind::invalidUploadURL);
        QTest::newRow("data address") << "data" << int(UploadError::Kind::invalidUploadURL);
        QTest::newRow("parts do not cover the file") << "short" << int(UploadError::Kind::invalidUploadURL);
        // 10,000 parts of 10 MiB plus one would match the 10 MiB size with 10,001 addresses, but
        // that count is over the number of parts the storage accepts.
        QTest::newRow("more addresses than the storage takes") << "10001" << int(UploadError::Kind::invalidUploadURL);
    }

    void planChecksComeFirst()
    {
        QFETCH(QString, plan);
        QFETCH(int, expectedKind);
        // Two addresses at 10 MiB hold this size (15 / 10 = 1, plus one gives 2), so the unchanged
        // rows pass the part-count check and only the changed field fails.
        qint64 size = 15 * kMiB;
        CreateAssetResponse::VersionData data = versionData(storage->partUrls("obj", 2));
        if (plan == QLatin1String("empty"))
            data.uploadUrls = QList<CreateAssetResponse::VersionData::UploadUrlObject>{};
        else if (plan == QLatin1String("no-id"))
            data.uploadId.reset();
        else if (plan == QLatin1String("no-key"))
            data.originalKey.reset();
        else if (plan == QLatin1String("file"))
            (*data.uploadUrls)[1].uploadUrl = QUrl::fromLocalFile(dir.filePath("victim")).toString();
        else if (plan == QLatin1String("data"))
            (*data.uploadUrls)[0].uploadUrl = QStringLiteral("data:application/octet-stream,abc");
        else if (plan == QLatin1String("10001"))
            data = versionData(storage->partUrls("obj", 10'001)); // 10,001 parts of 10 MiB would fit the size
        else
            size = 600 * kMiB; // 2 parts of 250 MiB hold 500 MiB
        // Set after the plan is replaced, so that 10,000 * 10 MiB divided by 10 MiB, plus one,
        // gives exactly 10,001.
        if (plan == QLatin1String("10001"))
            size = 10'000 * 10 * kMiB;
        // The file does not exist: the plan fails before it is looked at.
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, QUrl::fromLocalFile(dir.filePath("absent.jpg")), data, size, coordinator));
        QCOMPARE(int(uploadErrorKind(outcome.error).value_or(UploadError::Kind(-1))), expectedKind);
        // No PUT was sent for any row, which shows that the plan is rejected before any part is
        // sent.
        QVERIFY(storage->requests().isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("victim")));
        // The plan checks must not leave a multipart slot taken in the shared coordinator.
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    void exactMultipleOfThePartSizeLeavesTheLastAddressUnused()
    {
        // 30 MiB gets 4 addresses of 10 MiB: the fourth would start at the end of the file.
        const QByteArray bytes = randomBytes(30 * kMiB, 30);
        const QUrl file = writeFile("thirty.jpg", bytes);
        ConsoleCapture console;
        QList<double> progress;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", 4)), bytes.size(), coordinator,
            [&](double p) { progress << p; }));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        // Only three parts carry data; the fourth address, which would start at the 30 MiB end of
        // the file, is never sent.
        QCOMPARE(storage->partCount("obj"), 3);
        QVERIFY(storage->assembled("obj") == bytes);
        QCOMPARE(storage->requests("PUT", "/parts/obj/4").size(), 0);
        const QJsonArray parts = completions().value(0).value("parts").toArray();
        QCOMPARE(parts.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(parts[i].toObject().value("PartNumber").toInteger(), qint64(i + 1));
        QVERIFY(console.contains("   📦 Uploading in 3 parts (10.5 MB each)"));
        // The third report is 3/3 parts, which already equals 0.95.
        QCOMPARE(progress.value(2), 0.95);
    }

    void changedFileIsNotCompleted_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("rewritten in place after the first part") << "rewrite";
        QTest::newRow("truncated after the first part") << "truncate";
        QTest::newRow("not the size the plan was made for") << "plan";
    }

    void changedFileIsNotCompleted()
    {
        QFETCH(QString, change);
        const qint64 size = 25 * kMiB;
        const QUrl file = writeFile("changing.jpg", randomBytes(size, 12));
        const QString path = file.toLocalFile();
        storage->setHolding(true);
        auto task = MultipartTransfer::uploadMultipart(apiSession, file, versionData(storage->partUrls("obj", 3)),
                                                       change == QLatin1String("plan") ? size - 1 : size, coordinator);
        if (change != QLatin1String("plan")) {
            // All three parts are held before part 1 is released, so the file changes while the
            // other parts are still open.
            QTRY_COMPARE(storage->heldCount(), 3);
            QVERIFY(storage->release("/parts/obj/1"));
            if (change == QLatin1String("rewrite")) {
                QFile rewrite(path);
                QVERIFY(rewrite.open(QIODevice::ReadWrite));
                // Overwrites the last 4 KiB, which lies inside part 3, keeping the file the same
                // size.
                QVERIFY(rewrite.seek(size - 4096));
                rewrite.write(randomBytes(4096, 13));
            } else {
                // Cuts the file to 5 MiB, shorter than part 1 alone.
                QCOMPARE(::truncate(QFile::encodeName(path).constData(), 5 * kMiB), 0);
            }
            storage->setHolding(false);
        }
        const auto outcome = runTask(std::move(task));
        // Repeated here because the "plan" row skips the branch above and would otherwise leave
        // holding on.
        storage->setHolding(false);
        const auto error = exceptionAs<UploadError>(outcome.error);
        QVERIFY(error);
        QCOMPARE(error->kind(), UploadError::Kind::fileReadError);
        // The three kinds of change all produce the same error kind and text.
        QCOMPARE(error->description(), QString("Failed to read file: The file changed while it was being uploaded."));
        QVERIFY(completions().isEmpty());
        if (change == QLatin1String("plan"))
            QVERIFY(storage->requests().isEmpty());
        QTRY_COMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    void missingFileReleasesTheLock()
    {
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, QUrl::fromLocalFile(dir.filePath("gone.jpg")), versionData(storage->partUrls("obj", 2)), 15 * kMiB,
            coordinator));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::fileNotFound);
        // A file that cannot be found must still give back the multipart slot it may have taken.
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    void completionFailures_data()
    {
        QTest::addColumn<bool>("apiRefuses");
        QTest::newRow("API refuses") << true;
        QTest::newRow("connection lost") << false;
    }

    void completionFailures()
    {
        QFETCH(bool, apiRefuses);
        const QString path = QStringLiteral("/api/v1/multipart_uploads/complete");
        if (apiRefuses) {
            // A 422 answer is returned to the caller as an EndpointError carrying the status, not
            // wrapped in an UploadError.
            api->route("POST", path, [](const RecordedRequest &) { return FakeResponse::json(422, "{}"); });
        } else {
            // A dropped connection during completion is wrapped in the upload error kind, and one
            // failure line is printed.
            api->route("POST", path, [](const RecordedRequest &) { return FakeResponse::drop(); });
        }
        const QUrl file = sparseFile("c.bin", 15 * kMiB);
        ConsoleCapture console;
        const auto outcome = runTask(MultipartTransfer::uploadMultipart(
            apiSession, file, versionData(storage->partUrls("obj", 2)), 15 * kMiB, coordinator));
        if (apiRefuses) {
            const auto error = exceptionAs<EndpointError>(outcome.error);
            QVERIFY(error);
            QCOMPARE(error->statusCode(), 422);
        } else {
            QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::multipartCompletionFailed);
            QCOMPARE(console.linesStartingWith("   ❌ Completion failed: ").size(), 1);
        }
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    void limitsHoldAcrossFilesFirstInFirstOut()
    {
        // Three files of 6 parts each: 10 parts and 2 files at most, waiters in order.
        const qint64 size = 55 * kMiB;
        storage->setHolding(true);
        // Counts the peak number of held parts for each file's path prefix separately.
        for (const QString object : {"a", "b", "c"})
            storage->trackPeakFor(QStringLiteral("/parts/%1/").arg(object));
        ConsoleCapture console;
        std::vector<QCoro::Task<>> tasks;
        for (const QString object : {"a", "b", "c"}) {
            tasks.push_back(MultipartTransfer::uploadMultipart(apiSession, sparseFile(object, size),
                                                               versionData(storage->partUrls(object, 6), object),
                                                               size, coordinator));
        }
        QTRY_COMPARE(storage->heldCount(), 10);
        // The wait gives any part past the limit time to arrive, so the unchanged count below
        // shows that none did.
        QTest::qWait(50);
        QCOMPARE(storage->heldCount(), 10);
        QCOMPARE(coordinator->activeOperations(), 10);
        QCOMPARE(coordinator->activeMultipartUploads(), 2);
        // Only two files have started; the third waits for a file slot and has printed nothing
        // yet.
        QCOMPARE(console.linesStartingWith("   📦 Uploading in").size(), 2);
        // Reads finish in any order, so parts of one grant arrive in any order.
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        // The first grant is all six parts of a and the first four of b.
        QCOMPARE(sorted(storage->arrivalOrder()),
                 (QStringList{"/parts/a/1", "/parts/a/2", "/parts/a/3", "/parts/a/4", "/parts/a/5", "/parts/a/6",
                              "/parts/b/1", "/parts/b/2", "/parts/b/3", "/parts/b/4"}));

        // Each answered part lets exactly the oldest waiting part in.
        QVERIFY(storage->release("/parts/a/1"));
        QTRY_COMPARE(storage->heldCount(), 10);
        QVERIFY(storage->release("/parts/a/2"));
        QTRY_COMPARE(storage->heldCount(), 10);
        // The two freed slots went to b's fifth and sixth parts, the oldest waiters, in that
        // order.
        QCOMPARE(storage->arrivalOrder().mid(10), (QStringList{"/parts/b/5", "/parts/b/6"}));
        // c still has no slot, since two files are already active.
        QCOMPARE(storage->peakHeld("/parts/c/"), 0);

        // File a finishes: the third file takes its place.
        for (int part = 3; part <= 6; ++part)
            QVERIFY(storage->release(QStringLiteral("/parts/a/%1").arg(part)));
        // a's completion frees its file slot, and c then prints its start line.
        QTRY_COMPARE(completions().size(), 1);
        QTRY_COMPARE(console.linesStartingWith("   📦 Uploading in").size(), 3);
        storage->setHolding(false);
        for (auto &task : tasks)
            QVERIFY(!runTask(std::move(task)).error);
        QCOMPARE(completions().size(), 3);
        QCOMPARE(storage->peakHeld(), 10);
        QCOMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    // A file with more parts than slots keeps its slots for its own later parts,
    // as the oldest waiters, and hands them to the next file only as its parts
    // run out: the order in which parts get slots is first in, first out.
    void laterPartsOfAFileComeBeforeTheNextFile()
    {
        // 11 full parts plus one byte gives 12 parts, two more than the part limit.
        const qint64 sizeA = 11 * 10 * kMiB + 1; // 12 parts
        const qint64 sizeB = 25 * kMiB;          // 3 parts
        storage->setHolding(true);
        ConsoleCapture console;
        std::vector<QCoro::Task<>> tasks;
        tasks.push_back(MultipartTransfer::uploadMultipart(apiSession, sparseFile("a", sizeA),
                                                           versionData(storage->partUrls("a", 12), "a"), sizeA,
                                                           coordinator));
        tasks.push_back(MultipartTransfer::uploadMultipart(apiSession, sparseFile("b", sizeB),
                                                           versionData(storage->partUrls("b", 3), "b"), sizeB,
                                                           coordinator));
        QTRY_COMPARE(storage->heldCount(), 10);
        QTest::qWait(50);
        // After the wait, still only ten arrivals: b gets no part slot while a has all ten.
        QCOMPARE(storage->arrivalOrder().size(), 10);
        for (const QString &path : storage->arrivalOrder())
            QVERIFY2(path.startsWith("/parts/a/"), qPrintable(path));

        // Two answered parts of a: a's last two parts take their places.
        for (int part = 1; part <= 2; ++part) {
            QVERIFY(storage->release(QStringLiteral("/parts/a/%1").arg(part)));
            QTRY_COMPARE(storage->arrivalOrder().size(), 10 + part);
            // a's parts 11 and 12 were waiting before b's parts, so they take the freed slots
            // first.
            QCOMPARE(storage->arrivalOrder().last(), QStringLiteral("/parts/a/%1").arg(10 + part));
        }
        // The three waiters are b's three parts.
        QCOMPARE(coordinator->waitingForSlot(), 3);
        // a has nothing left to send: each answered part lets one of b's in.
        for (int part = 3; part <= 5; ++part) {
            QVERIFY(storage->release(QStringLiteral("/parts/a/%1").arg(part)));
            QTRY_COMPARE(storage->arrivalOrder().size(), 10 + part);
            // With a's parts all sent, each freed slot goes to the next of b's parts.
            QVERIFY(storage->arrivalOrder().last().startsWith("/parts/b/"));
        }
        QCOMPARE(storage->heldCount(), 10);
        storage->setHolding(false);
        storage->releaseAll();
        for (auto &task : tasks)
            QVERIFY(!runTask(std::move(task)).error);
        QCOMPARE(completions().size(), 2);
        QCOMPARE(storage->partCount("a"), 12);
        QCOMPARE(storage->partCount("b"), 3);
        // Two files together never had more than ten parts open.
        QCOMPARE(storage->peakHeld(), 10);
        QCOMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }

    void cancellationStopsEverything()
    {
        const QUrl file = sparseFile("x.bin", 35 * kMiB);
        storage->setHolding(true);
        auto token = CancellationToken::create();
        auto task = MultipartTransfer::uploadMultipart(apiSession, file, versionData(storage->partUrls("obj", 4)),
                                                       35 * kMiB, coordinator, {}, {}, token);
        // All four parts are in flight when the token is cancelled, so cancellation has to stop
        // open requests, not only parts that have not started.
        QTRY_COMPARE(storage->heldCount(), 4);
        token->cancel();
        const auto outcome = runTask(std::move(task));
        // Cancelling gives a CancellationError rather than an upload error, and no completion is
        // sent.
        QVERIFY(exceptionAs<CancellationError>(outcome.error));
        QVERIFY(completions().isEmpty());
        // QTRY allows for the cancelled requests to give back their slots after the task has
        // ended.
        QTRY_COMPARE(coordinator->activeOperations(), 0);
        QCOMPARE(coordinator->activeMultipartUploads(), 0);
    }
};

BRISVEL_TEST_MAIN(TestMultipartTransfer)
#include "tst_multiparttransfer.moc"
