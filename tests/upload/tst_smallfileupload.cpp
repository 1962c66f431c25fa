#include "AssetRoutes.h"
#include "ExceptionAs.h"
#include "FakeService.h"
#include "StorageFake.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TestWaits.h"
#include "UploadTestHelpers.h"

#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/SmallFileQueue.h"
#include "upload/SmallFileUpload.h"
#include "upload/UploadError.h"
#include "upload/UploadSession.h"
#include "upload/WorkerApiClient.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using namespace std::chrono_literals;

namespace {

struct Seen
{
    std::optional<SmallFileUpload::Outcome> outcome;
    bool finishedOnWorker = false;
    int ends = 0;
    std::atomic<int> begins{0};
};

// Runs one upload to its end; its outcome is handed to the main thread the way
// the queue hands it.
SmallFileUpload::Outcome uploadWhole(SmallFileUpload::Plan plan, Seen &seen,
                                     const std::function<void(SmallFileUpload &)> &meanwhile = {})
{
    StorageTransport &transport = uploadSession();
    QThread *const main = QThread::currentThread();
    plan.transferBegins = [&seen](qint64) { ++seen.begins; };
    auto upload = SmallFileUpload::start(transport, std::move(plan), [&seen, &transport, main](SmallFileUpload::Outcome outcome) {
        const bool onWorker = QThread::currentThread() != main;
        transport.post([&seen, onWorker, outcome = std::move(outcome)]() mutable {
            seen.outcome = std::move(outcome);
            seen.finishedOnWorker = onWorker;
            ++seen.ends;
        });
    });
    if (meanwhile)
        meanwhile(*upload);
    if (!QTest::qWaitFor([&seen] { return seen.outcome.has_value(); }, 30'000))
        qFatal("the upload did not end");
    QTest::qWait(20);
    return *seen.outcome;
}

} // namespace

// A small file sent whole from the storage workers: its asset made, its form
// posted with the retries of a part, and what the worker cannot answer alone
// handed back to the main thread before anything of it is done.
class TestSmallFileUpload : public QObject
{
    Q_OBJECT
private:
    FakeService *api = nullptr;
    StorageFake *storage = nullptr;
    std::unique_ptr<TestConfig> config;
    TestEnvironment environment;
    std::unique_ptr<TestApiSession> session;
    QTemporaryDir dir;

    QUrl writeFile(const QString &name, qint64 size)
    {
        return writeDatedFile(dir.filePath(name), randomBytes(size, quint32(size)));
    }

    SmallFileUpload::Plan planFor(const QUrl &file)
    {
        SmallFileUpload::Plan plan;
        plan.fileURL = file;
        plan.galleryId = QStringLiteral("g-1");
        plan.workspaceId = QStringLiteral("w-1");
        plan.credentials = session->session().snapshot();
        plan.apiTimeout = {60s, 60s};
        return plan;
    }

    int assetRequests() const { return int(api->requests("POST", QStringLiteral("/api/v1/assets")).size()); }

private Q_SLOTS:
    void initTestCase() { UploadSession::setRetryBaseDelay(1ms); }

    void init()
    {
        api = new FakeService(this);
        storage = new StorageFake(this);
        config = std::make_unique<TestConfig>(api->baseUrl());
        routeAssetsToStorage(*api, *storage);
        session = std::make_unique<TestApiSession>(environment.manager(), QStringLiteral("token-1"));
    }

    void cleanup()
    {
        UploadSession::setRetryBaseDelay(1ms);
        session.reset();
        delete storage;
        delete api;
        config.reset();
    }

    void uploadsTheFileAsTheRunDoes()
    {
        const QUrl file = writeFile(QStringLiteral("photo.JPG"), 70'000);
        Seen seen;
        const SmallFileUpload::Outcome outcome = uploadWhole(planFor(file), seen);
        QVERIFY2(outcome.end == SmallFileUpload::Outcome::End::uploaded,
                 qPrintable(errorInfoOf(outcome.failure).description));
        QVERIFY(seen.finishedOnWorker);
        QCOMPARE(seen.ends, 1);
        QCOMPARE(seen.begins.load(), 1);
        QCOMPARE(outcome.fileName, QStringLiteral("photo.JPG"));
        QCOMPARE(outcome.format, QStringLiteral("jpg"));
        QCOMPARE(outcome.size, 70'000);
        QCOMPARE(storage->form(QStringLiteral("photo.JPG")).fileBytes, randomBytes(70'000, 70'000));
        QVERIFY(outcome.sentBytes > 70'000);
        // The asset request is the API client's: token, workspace, body.
        const QList<RecordedRequest> created = api->requests("POST", QStringLiteral("/api/v1/assets"));
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().header("authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(created.first().header("brisvel-tenant"), QByteArray("w-1"));
        const QJsonObject body = QJsonDocument::fromJson(created.first().body).object();
        QCOMPARE(body.value("gallery").toString(), QStringLiteral("g-1"));
        QCOMPARE(body.value("asset_name").toString(), QStringLiteral("photo.JPG"));
        QCOMPARE(body.value("content_length").toInteger(), 70'000);
    }

    // Each way an upload ends, and where: before anything is asked of the
    // service, at the asset's creation, or in the transfer (which the run counts).
    void endsAsTheRunsOwnUploadWould_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("inTransfer");
        QTest::addColumn<int>("assetRequests");
        QTest::addColumn<int>("formPosts");
        QTest::newRow("file gone") << "gone" << "fileNotFound" << false << 0 << 0;
        QTest::newRow("a folder") << "folder" << "fileReadError" << false << 0 << 0;
        QTest::newRow("service answers 503") << "api503" << "EndpointError 503" << false << 1 << 0;
        QTest::newRow("service not reachable") << "apiDown" << "NetworkError" << false << 0 << 0;
        QTest::newRow("answer is no asset") << "apiGarbage" << "other" << false << 1 << 0;
        QTest::newRow("storage 503 twice, then takes it") << "form503x2" << "uploaded" << false << 1 << 3;
        QTest::newRow("storage 503 every time") << "form503" << "s3UploadFailed" << true << 1 << 4;
        QTest::newRow("storage refuses") << "form403" << "s3UploadFailed" << true << 1 << 1;
        // The post had gone out whole: it may be stored, and is not sent again.
        QTest::newRow("connection dropped after the post") << "formDrop" << "NetworkError" << true << 1 << 1;
        QTest::newRow("address not usable") << "badAddress" << "invalidUploadURL" << true << 1 << 0;
    }

    void endsAsTheRunsOwnUploadWould()
    {
        QFETCH(QString, fault);
        QFETCH(QString, ending);
        QFETCH(bool, inTransfer);
        QFETCH(int, assetRequests);
        QFETCH(int, formPosts);
        QUrl file = writeFile(QStringLiteral("f.jpg"), 5'000);
        if (fault == "gone")
            QVERIFY(QFile::remove(file.toLocalFile()));
        if (fault == "folder") {
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.jpg")));
            file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder.jpg")));
        }
        const auto answer = [this](int status, const QByteArray &body) {
            api->route("POST", QStringLiteral("/api/v1/assets"),
                       [status, body](const RecordedRequest &) { return FakeResponse::json(status, body); });
        };
        if (fault == "api503")
            answer(503, "{}");
        if (fault == "apiGarbage")
            answer(201, "{\"id\": 5}");
        if (fault == "apiDown")
            QVERIFY(api->setReachable(false));
        if (fault == "badAddress") {
            api->route("POST", QStringLiteral("/api/v1/assets"), [](const RecordedRequest &) {
                const QJsonObject version{{"id", "v"}, {"status", "pending"}, {"tenant", "t"},
                                          {"upload_url", "file:///etc/passwd"}};
                return FakeResponse::json(201, QJsonDocument(QJsonObject{{"id", "a"}, {"version", "1"},
                                                                        {"version_data", version}})
                                                   .toJson());
            });
        }
        const QString form = QStringLiteral("/form/f.jpg");
        if (fault == "form503x2")
            storage->failNext(form, 503, 2);
        if (fault == "form503")
            storage->alwaysAnswer(form, 503);
        if (fault == "form403")
            storage->alwaysAnswer(form, 403);
        if (fault == "formDrop")
            storage->dropNext(form);

        Seen seen;
        const SmallFileUpload::Outcome outcome = uploadWhole(planFor(file), seen);
        QString got;
        if (outcome.end == SmallFileUpload::Outcome::End::uploaded) {
            got = QStringLiteral("uploaded");
        } else if (const auto kind = uploadErrorKind(outcome.failure)) {
            static const QMap<UploadError::Kind, QString> names{
                {UploadError::Kind::fileNotFound, "fileNotFound"},
                {UploadError::Kind::fileReadError, "fileReadError"},
                {UploadError::Kind::s3UploadFailed, "s3UploadFailed"},
                {UploadError::Kind::invalidUploadURL, "invalidUploadURL"}};
            got = names.value(*kind, QStringLiteral("upload error"));
        } else if (const auto endpoint = exceptionAs<EndpointError>(outcome.failure)) {
            got = QStringLiteral("EndpointError %1").arg(endpoint->statusCode());
        } else if (exceptionAs<NetworkError>(outcome.failure)) {
            got = QStringLiteral("NetworkError");
        } else {
            got = QStringLiteral("other");
        }
        QCOMPARE(got, ending);
        QCOMPARE(outcome.end == SmallFileUpload::Outcome::End::failed, ending != "uploaded");
        QCOMPARE(outcome.failedInTransfer, inTransfer);
        QCOMPARE(this->assetRequests(), assetRequests);
        QCOMPARE(int(storage->requests().size()), formPosts);
        QCOMPARE(seen.ends, 1);
        if (fault == "apiDown")
            QVERIFY(api->setReachable(true));
    }

    // What only the main thread may answer comes back untouched: a refused token
    // before any bytes go, a plan in parts once the asset exists.
    void handsBackWhatNeedsTheMainThread_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("inParts");
        QTest::newRow("token refused") << 401 << false;
        QTest::newRow("forbidden") << 403 << false;
        QTest::newRow("plan in parts") << 201 << true;
    }

    void handsBackWhatNeedsTheMainThread()
    {
        QFETCH(int, status);
        QFETCH(bool, inParts);
        api->route("POST", QStringLiteral("/api/v1/assets"), [this, status, inParts](const RecordedRequest &) {
            if (!inParts)
                return FakeResponse::json(status, "{}");
            const QJsonObject version{{"id", "v"}, {"status", "pending"}, {"tenant", "t"}, {"upload_id", "u"},
                                      {"original_key", "k"},
                                      {"upload_urls", QJsonArray{QJsonObject{{"upload_url", storage->partUrl("p", 1)}},
                                                                 QJsonObject{{"upload_url", storage->partUrl("p", 2)}}}}};
            return FakeResponse::json(201, QJsonDocument(QJsonObject{{"id", "a"}, {"version", "1"},
                                                                    {"version_data", version}})
                                               .toJson());
        });
        Seen seen;
        const SmallFileUpload::Outcome outcome = uploadWhole(planFor(writeFile("h.jpg", 3'000)), seen);
        QVERIFY(outcome.end == SmallFileUpload::Outcome::End::handedBack);
        QVERIFY(!outcome.failure);
        QCOMPARE(outcome.created.has_value(), inParts);
        if (inParts)
            QCOMPARE(outcome.created->versionData.uploadUrls->size(), 2);
        QCOMPARE(outcome.size, 3'000);
        QCOMPARE(seen.begins.load(), 0);
        QCOMPARE(assetRequests(), 1);
        QCOMPARE(storage->requests().size(), 0);
    }

    // A cancel ends the upload at once where it waits for its next attempt,
    // and sends nothing more. A post whose body went out when the user
    // cancelled ends as the storage says: uploaded when it kept the file, the
    // file may be stored when no answer comes within the stall time.
    void cancelEndsItWhereverItWaits_data()
    {
        QTest::addColumn<QString>("waiting");
        QTest::newRow("waiting to try again") << "retry";
        QTest::newRow("answer held, then given") << "answered";
        QTest::newRow("answer held for good") << "silent";
    }

    void cancelEndsItWhereverItWaits()
    {
        QFETCH(QString, waiting);
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restore = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        const QString form = QStringLiteral("/form/c.jpg");
        if (waiting == QLatin1String("retry")) {
            UploadSession::setRetryBaseDelay(60s);
            storage->failNext(form, 503);
        } else {
            storage->setHolding(true);
        }
        Seen seen;
        const SmallFileUpload::Outcome outcome =
            uploadWhole(planFor(writeFile("c.jpg", 2'000)), seen, [this, waiting](SmallFileUpload &upload) {
                QTRY_COMPARE(storage->requests().size(), 1);
                QTest::qWait(50);
                upload.cancel();
                if (waiting == QLatin1String("answered")) {
                    QTest::qWait(50);
                    storage->releaseAll();
                }
            });
        if (waiting == QLatin1String("retry")) {
            QVERIFY(exceptionAs<CancellationError>(outcome.failure));
        } else if (waiting == QLatin1String("answered")) {
            QVERIFY2(outcome.end == SmallFileUpload::Outcome::End::uploaded,
                     qPrintable(errorInfoOf(outcome.failure).description));
            QVERIFY(storage->hasForm("c.jpg"));
        } else {
            QVERIFY(outcome.end == SmallFileUpload::Outcome::End::failed);
            const auto network = exceptionAs<NetworkError>(outcome.failure);
            QVERIFY(network);
            QVERIFY2(network->description().contains("may be in the gallery already"),
                     qPrintable(network->description()));
        }
        if (outcome.end == SmallFileUpload::Outcome::End::failed)
            QVERIFY(outcome.failedInTransfer);
        storage->setHolding(false);
        storage->releaseAll();
        QTest::qWait(100);
        QCOMPARE(storage->requests().size(), 1);
        QCOMPARE(assetRequests(), 1);
    }

    // The queue keeps to its limit with many files and ends each once; what
    // the workers tell while the main thread is busy reaches it together, in
    // one wake-up rather than one per file, and no wake-up comes for nothing.
    void queueKeepsItsLimitAndEndsEachFileOnce()
    {
        constexpr int kFiles = 40;
        constexpr int kLimit = 8;
        storage->setHolding(true);
        SmallFileQueue queue(uploadSession(), kLimit, 25ms);
        queue.setCommon({CreateAssetRequest::ConflictResolution::newAsset, session->session().snapshot(), 60s});
        std::vector<SmallFileQueue::Item> items;
        for (int i = 0; i < kFiles; ++i)
            items.push_back({i, writeFile(QStringLiteral("q%1.jpg").arg(i), 1'000 + i), "g-1", std::nullopt});
        queue.add(std::move(items));
        QMap<qsizetype, int> ended;
        QList<qsizetype> began;
        QList<qsizetype> endedPerWakeUp;
        int emptyWakeUps = 0;
        connect(&queue, &SmallFileQueue::newsArrived, this, [&] {
            SmallFileQueue::News taken = queue.takeNews();
            emptyWakeUps += taken.began.empty() && taken.ended.empty() ? 1 : 0;
            for (const auto &b : taken.began)
                began << b.index;
            for (const auto &e : taken.ended) {
                ++ended[e.index];
                QVERIFY(e.outcome.end == SmallFileUpload::Outcome::End::uploaded);
            }
            endedPerWakeUp << qsizetype(taken.ended.size());
        });
        QTRY_COMPARE(storage->heldCount(), kLimit);
        QTest::qWait(100);
        QCOMPARE(storage->heldCount(), kLimit);
        QCOMPARE(queue.waiting(), kFiles - kLimit);
        for (int round = 0; round < 3; ++round) {
            const qsizetype waiting = queue.waiting();
            const qsizetype wakeUps = endedPerWakeUp.size();
            storage->releaseOldest(kLimit);
            // The main thread stays away from its events while the workers end
            // these files and take the next ones.
            QDeadlineTimer deadline(kLongWaitMs);
            while (queue.waiting() > waiting - kLimit && !deadline.hasExpired())
                QThread::msleep(5);
            QCOMPARE(queue.waiting(), waiting - kLimit);
            QTRY_VERIFY(endedPerWakeUp.size() > wakeUps);
            QCOMPARE(endedPerWakeUp.at(wakeUps), kLimit);
            QTRY_COMPARE(storage->heldCount(), kLimit);
            QTest::qWait(50);
            QCOMPARE(storage->heldCount(), kLimit);
        }
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE(ended.size(), kFiles);
        for (int count : std::as_const(ended))
            QCOMPARE(count, 1);
        QCOMPARE(began.size(), kFiles);
        // The main thread is never woken for nothing.
        QCOMPARE(emptyWakeUps, 0);
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(storage->hasForm(QStringLiteral("q%1.jpg").arg(i)));
    }

    void cancelledQueueEndsEveryFileOnce()
    {
        constexpr int kFiles = 30;
        storage->setHolding(true);
        SmallFileQueue queue(uploadSession(), 8, 25ms);
        queue.setCommon({CreateAssetRequest::ConflictResolution::newAsset, session->session().snapshot(), 60s});
        std::vector<SmallFileQueue::Item> items;
        for (int i = 0; i < kFiles; ++i)
            items.push_back({i, writeFile(QStringLiteral("x%1.jpg").arg(i), 500), "g-1", std::nullopt});
        queue.add(std::move(items));
        QMap<qsizetype, int> ended;
        int uploaded = 0;
        connect(&queue, &SmallFileQueue::newsArrived, this, [&] {
            for (const auto &e : queue.takeNews().ended) {
                ++ended[e.index];
                // Those whose posts had gone out end as the storage says.
                if (e.outcome.end == SmallFileUpload::Outcome::End::uploaded)
                    ++uploaded;
                else
                    QVERIFY(exceptionAs<CancellationError>(e.outcome.failure));
            }
        });
        QTRY_COMPARE(storage->heldCount(), 8);
        queue.cancel();
        QTRY_COMPARE(ended.size(), kFiles - 8);
        storage->setHolding(false);
        QTRY_COMPARE(ended.size(), kFiles);
        QTest::qWait(100);
        QCOMPARE(ended.size(), kFiles);
        for (int count : std::as_const(ended))
            QCOMPARE(count, 1);
        QCOMPARE(uploaded, 8);
        QCOMPARE(assetRequests(), 8);
        QCOMPARE(queue.waiting(), 0);
    }
};

BRISVEL_TEST_MAIN(TestSmallFileUpload)
#include "tst_smallfileupload.moc"
