/*
 * Tests UploadRunAccount end to end: a real Uploader built by StandaloneServices runs against a
 * FakeService that stands for the web API and a StorageFake that takes file bodies, and some tests
 * add a FakeHttpProxy. Each test writes files into a QTemporaryDir, queues them, and steers the
 * storage (holding, releasing, refusing or dropping posts) so the run ends in a known way. It then
 * checks the Account from lastAccount(), the alert that ErrorAlertManager shows, and what "Try
 * Again" sends, read back from the recorded asset creations. The fakes and services are shared by
 * every test, so each test clears requests and alerts before the step it measures. The last tests
 * build Account values by hand and pin the wording of the static message() and needed().
 */
#include "AssetRoutes.h"
#include "FakeHttpProxy.h"
#include "FakeService.h"
#include "IdleSleepInhibitor.h"
#include "StandaloneServices.h"
#include "StorageFake.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/api/Endpoint.h"
#include "services/api/GalleryDetails.h"
#include "services/api/Profile.h"
#include "upload/UploadRunAccount.h"
#include "upload/UploadSession.h"
#include "upload/Uploader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {
// One ceiling for every QTRY wait. QTRY polls and returns as soon as its condition holds, so a
// long ceiling costs time only when a test fails.
constexpr int kTimeoutMs = 60'000;

// Creates or truncates name in dir, fills it with size bytes of 'f' and returns its file URL, or
// an empty QUrl if it can't be opened. Writing the same name again overwrites it and yields an
// equal URL, which the batch-size test uses to rewrite the flaky file larger. The default of 3000
// bytes is what the statistics test multiplies by three.
QUrl writeFile(const QTemporaryDir &dir, const QString &name, qsizetype size = 3000)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(size, 'f'));
    return QUrl::fromLocalFile(file.fileName());
}

// Builds a GalleryDetails from an id and a title, with the path set to the id. The title is what
// message() quotes when it writes "arrived in “…”".
GalleryDetails gallery(const QString &id, const QString &title)
{
    GalleryDetails details;
    details.id = id;
    details.title = title;
    details.path = id;
    return details;
}
} // namespace

// The account of a run whose service goes away part way: how many of how many
// arrived, which files did not, and "Try Again" sending exactly those.
class TestUploadRunAccount : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // Parented to the test object in initTestCase, so it lives for the whole test case: routes,
    // always-answer rules and recorded requests carry over from one test to the next unless a test
    // resets them.
    FakeService *api = nullptr;
    // Shared like api. This is why tests reset per-path answers, often with a qScopeGuard, and
    // give each data row its own file names.
    StorageFake *storage = nullptr;
    // Built from the fake service's base URL and kept alive for the whole test case.
    std::unique_ptr<TestConfig> config;
    // What the service was asked to create since the last clearRequests(), in order.
    struct Created
    {
        // Names in the order their creation requests were recorded, with duplicates kept.
        // Comparing the size of this list with the size of a set of expected names therefore
        // catches a file that was created twice.
        QStringList names;
        // A name created twice keeps only the later request's gallery and workspace, because
        // insert replaces the earlier entry.
        QHash<QString, QString> gallery;   // asset name → the gallery it was created in
        QHash<QString, QString> workspace; // asset name → the workspace asked for
    };
    // Returns the "properties" object of every recorded POST to /v1/t whose JSON body has the
    // given "event" name, in request order. It reads requests since the last clearRequests(), so a
    // test clears before its run to see only that run's events.
    QList<QJsonObject> trackedEvents(const QString &event) const
    {
        QList<QJsonObject> events;
        for (const RecordedRequest &request : api->requests("POST", QStringLiteral("/v1/t"))) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(QStringLiteral("event")).toString() == event)
                events.append(body.value(QStringLiteral("properties")).toObject());
        }
        return events;
    }

    // Reads every asset creation (POST /api/v1/assets) since the last clearRequests(). The name
    // and gallery come from the JSON body, and the workspace comes from the brisvel-tenant request
    // header. Tests call clearRequests() right before "Try Again", so the result lists only what
    // the retry created.
    Created created() const
    {
        Created made;
        for (const RecordedRequest &request : api->requests("POST", QStringLiteral("/api/v1/assets"))) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            const QString name = body.value(QStringLiteral("asset_name")).toString();
            made.names.append(name);
            made.gallery.insert(name, body.value(QStringLiteral("gallery")).toString());
            made.workspace.insert(name, QString::fromUtf8(request.header("brisvel-tenant")));
        }
        return made;
    }

private Q_SLOTS:
    // Runs once before every test. The 20 ms run timings let runs go idle quickly;
    // accountComesAsSoonAsTheRunEndsShort raises the first timing for itself and restores it. A 1
    // ms retry base delay keeps retried requests from slowing the tests.
    void initTestCase()
    {
        Uploader::setRunTimings(20ms, 20ms);
        UploadSession::setRetryBaseDelay(1ms);
        api = new FakeService(this);
        storage = new StorageFake(this);
        config = std::make_unique<TestConfig>(api->baseUrl());
        // Asset routes lead to the storage fake. The /v1/t and /v1/i routes answer analytics posts
        // with 200 and an empty JSON object, so deliveries finish and cleanup() can wait for them
        // to reach zero.
        routeAssetsToStorage(*api, *storage);
        api->route("POST", QStringLiteral("/v1/t"), [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        api->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        services.analytics.initialize();
        // A user is signed in: the run's events go out.
        Profile user;
        user.id = QStringLiteral("user-1");
        user.email = QStringLiteral("ada@example.com");
        services.analytics.identify(user);
        // The token and tenant-1 apply to every request the uploaders make. tenant-1 is the
        // workspace created() reads back; one test switches to tenant-2 for a batch and then
        // switches back.
        services.api.setAccessToken(QStringLiteral("access-token"));
        services.api.setTenantId(QStringLiteral("tenant-1"));
        services.alerts.setStartupComplete(true);
    }

    // Whatever the test's runs reported reaches the service now, before the
    // next test forgets the requests so far: none may count in the next one.
    void cleanup()
    {
        // Runs after each test function. It polls until no analytics delivery is under way, so the
        // next test's trackedEvents() never sees this test's events arrive late.
        QTRY_COMPARE_WITH_TIMEOUT(services.analytics.deliveriesUnderWay(), 0, kTimeoutMs);
    }

    // Twenty files named IMG_0001.jpg to IMG_0020.jpg (the arg pads i to four digits, so 7 gives
    // IMG_0007.jpg), of 200,001 to 200,020 bytes, so each one has its own size.
    void accountOfARunWhoseServiceGoesAway()
    {
        QTemporaryDir dir;
        QList<QUrl> files;
        for (int i = 1; i <= 20; ++i) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(200'000 + i, 'x'));
            files.append(QUrl::fromLocalFile(path));
        }
        // The account is declared after the uploader, so it is destroyed first and never outlives
        // the uploader it watches. The same order is kept in every test.
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        // The gallery is chosen before queueing, so every file targets g-1 and the message names
        // "Wedding".
        uploader.selectGallery(gallery(QStringLiteral("g-1"), QStringLiteral("Wedding")));
        // Drops any action alert left by an earlier test, so the currentActionAlert() read later
        // belongs to this run.
        services.alerts.clearCurrentActionAlert();
        // Created before queueFiles, so the spy can't miss an account raised quickly.
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);

        // The service goes away once some files have arrived. The storage holds
        // what is sent meanwhile: the engine may send the rest of 20 small files
        // in less time than it takes to hear of the first three.
        QSet<QString> arrived;
        // Collects the names that fileFinished reports as uploaded. The connection ends when the
        // uploader is destroyed at the end of the test, which happens before arrived goes out of
        // scope.
        connect(&uploader, &Uploader::fileFinished, this, [&arrived](const QUrl &file, bool uploaded) {
            if (uploaded)
                arrived.insert(file.fileName());
        });
        // While holding, the storage keeps each post unanswered. Waiting for eight held posts
        // shows that eight uploads are in flight at once. Releasing the oldest three lets at least
        // three files finish before the service goes away.
        storage->setHolding(true);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 8, kTimeoutMs);
        storage->releaseOldest(3);
        QTRY_VERIFY_WITH_TIMEOUT(arrived.size() >= 3, kTimeoutMs);
        // setReachable returns whether the change took, and it is checked. Once the service is
        // unreachable, holding stops and every held post is released, so bodies already sent may
        // still complete. The test therefore checks that the counts add up rather than an exact
        // number.
        QVERIFY(api->setReachable(false));
        storage->setHolding(false);
        storage->releaseAll();
        // The run must go idle first, and then exactly one account must be raised for it.
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);

        // The counts add up, and the named files are the ones missing.
        const UploadRunAccount::Account last = *account.lastAccount();
        // Each file the uploader reported as arrived really has its form at the storage.
        for (const QString &name : std::as_const(arrived))
            QVERIFY2(storage->hasForm(name), qPrintable(name));
        QCOMPARE(last.total, 20);
        QCOMPARE(last.arrived, qint64(arrived.size()));
        // Nothing here is unreadable or unconfirmed, so arrived and missing together cover all 20.
        // For example, 6 arrived leaves 14 missing.
        QCOMPARE(last.arrived + last.missing.size(), 20);
        for (const QUrl &file : last.missing)
            QVERIFY2(!arrived.contains(file.fileName()), qPrintable(file.fileName()));
        QVERIFY(!last.cancelled);

        const std::optional<ActionAlert> &alert = services.alerts.currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Upload Incomplete"));
        QCOMPARE(alert->message, UploadRunAccount::message(last));
        QVERIFY(alert->message.startsWith(QStringLiteral("%1 of 20 files arrived in \u201CWedding\u201D. Not uploaded: ")
                                              .arg(last.arrived)));
        QVERIFY(alert->message.contains(last.missing.first().fileName()));
        // Only the first kNamedFiles missing files are named, then " and N more.". With five
        // named, as the last data test shows, 14 missing would end the list with " and 9 more.".
        if (last.missing.size() > UploadRunAccount::kNamedFiles)
            QVERIFY(alert->message.contains(
                QStringLiteral(" and %1 more.").arg(last.missing.size() - UploadRunAccount::kNamedFiles)));

        // "Try Again" once the service is back sends exactly the missing files.
        QVERIFY(api->setReachable(true));
        // Cleared after the service is back and just before the retry, so created() below sees
        // only what "Try Again" asked for.
        api->clearRequests();
        // primaryAction is the alert's "Try Again" button.
        alert->primaryAction();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(files.cbegin(), files.cend(),
                                             [this](const QUrl &file) { return storage->hasForm(file.fileName()); }),
                                 kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QSet<QString> missing;
        for (const QUrl &file : last.missing)
            missing.insert(file.fileName());
        const QStringList again = created().names;
        // Set equality shows the retry created exactly the missing files. The size check that
        // follows shows that none of them was created twice.
        QCOMPARE(QSet<QString>(again.cbegin(), again.cend()), missing);
        QCOMPARE(again.size(), missing.size());
        for (const QUrl &file : files)
            QVERIFY2(storage->hasForm(file.fileName()), qPrintable(file.fileName()));
        // Still one: a retry in which every file arrives raises no new account.
        QCOMPARE(raised.size(), 1);
    }

    // Fifty files stopped by the user's proxy refusing the storage: each fails
    // at its first CONNECT in the proxy's words, the account names the cause
    // once, not once a file, and "Try Again" sends them all once the proxy
    // lets them through.
    void proxyRefusingTheStorageIsSaidOnceForFiftyFiles()
    {
        // Fifty 3000-byte files, P_01.jpg to P_50.jpg, with the arg padding i to two digits.
        QTemporaryDir dir;
        QList<QUrl> files;
        for (int i = 1; i <= 50; ++i)
            files.append(writeFile(dir, QStringLiteral("P_%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        FakeHttpProxy proxy;
        const int storagePort = storage->baseUrl().port();
        // The storage's host is refused, the service's is not.
        proxy.refuseConnect(403, QStringLiteral("127.0.0.1:%1").arg(storagePort));
        // A transport that goes through the proxy is installed for uploads. The scope guard puts
        // the previous transport back on any exit, including an early return from a failed
        // QVERIFY, so later tests never go through this proxy.
        StorageTransport transport(2, StorageTransport::Options{proxy.address().toEncoded()});
        StorageTransport *before = installedUploadTransport();
        installUploadTransport(&transport);
        const auto restore = qScopeGuard([before] { installUploadTransport(before); });
        // Counts the CONNECT requests the proxy saw for the storage's port. Fifty means one per
        // file: a refused CONNECT was not retried.
        const auto connectsToStorage = [&proxy, storagePort] {
            qsizetype count = 0;
            for (const FakeHttpProxy::Crossing &crossing : proxy.crossings())
                count += crossing.method == "CONNECT" && crossing.url.port() == storagePort ? 1 : 0;
            return count;
        };

        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-9"), QStringLiteral("Proxied")));
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        QList<UploadOutcome> outcomes;
        // Every per-file outcome in order, kept to check that each of the fifty failed once with
        // the same words.
        connect(&uploader, &Uploader::fileOutcome, this, [&outcomes](const UploadOutcome &outcome) { outcomes.append(outcome); });
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);

        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(last.total, 50);
        QCOMPARE(last.arrived, 0);
        QCOMPARE(last.missing.size(), 50);
        // Fifty failures with the same text collapse into one cause, counted fifty times.
        QCOMPARE(last.causes.size(), 1);
        QCOMPARE(last.causeCounts, QList<qsizetype>{50});
        const QString cause = last.causes.first();
        // The cause names the proxy's own port, not the storage's, followed by advice that starts
        // with "Check ".
        QVERIFY2(cause.startsWith(QStringLiteral("The proxy 127.0.0.1:%1 refused the connection (403 Forbidden). Check ")
                                      .arg(proxy.address().port())),
                 qPrintable(cause));
        const std::optional<ActionAlert> &alert = services.alerts.currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Upload Incomplete"));
        QCOMPARE(alert->message, UploadRunAccount::message(last));
        QVERIFY2(alert->message.startsWith(QStringLiteral("0 of 50 files arrived in \u201CProxied\u201D. Not uploaded: ")),
                 qPrintable(alert->message));
        // The cause appears once in the text, not once per file.
        QCOMPARE(alert->message.count(cause), 1);
        // 50 missing minus the 5 named gives " and 45 more.". Because the cause stopped every
        // missing file, it follows directly, with no "For N of them:" prefix.
        QVERIFY2(alert->message.contains(QStringLiteral(" and 45 more. ") + cause), qPrintable(alert->message));
        // Each file failed once, in those words; none was sent again.
        QCOMPARE(outcomes.size(), 50);
        for (const UploadOutcome &outcome : std::as_const(outcomes)) {
            QCOMPARE(outcome.result, UploadOutcome::Result::failed);
            QCOMPARE(outcome.errorCode, QStringLiteral("upload-failed"));
            QCOMPARE(outcome.error, cause);
        }
        // The storage's port was reached only through these fifty refused CONNECTs, and no form
        // arrived.
        QCOMPARE(connectsToStorage(), 50);
        for (const QUrl &file : files)
            QVERIFY2(!storage->hasForm(file.fileName()), qPrintable(file.fileName()));

        // Once the proxy lets them through, "Try Again" sends all of them.
        proxy.acceptConnect();
        alert->primaryAction();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(files.cbegin(), files.cend(),
                                             [this](const QUrl &file) { return storage->hasForm(file.fileName()); }),
                                 kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QCOMPARE(raised.size(), 1);
    }

    // A proxy that cannot reach what lies behind it (5xx to CONNECT) says
    // which: the storage the files go to, or the web service that records
    // them (the asset creation), for every file and once in the account.
    void proxyNamesWhatItCouldNotReach_data()
    {
        // webService chooses whether the proxy refuses the service's port or the storage's. what
        // is the word the cause must use for it.
        QTest::addColumn<bool>("webService");
        QTest::addColumn<QString>("what");
        QTest::newRow("storage") << false << QStringLiteral("the storage");
        QTest::newRow("web service") << true << QStringLiteral("the web service");
    }

    void proxyNamesWhatItCouldNotReach()
    {
        QFETCH(bool, webService);
        QFETCH(QString, what);
        QTemporaryDir dir;
        QList<QUrl> files;
        for (int i = 1; i <= 5; ++i)
            files.append(writeFile(dir, QStringLiteral("U_%1.jpg").arg(i)));
        FakeHttpProxy proxy;
        const int storagePort = storage->baseUrl().port();
        // The service's port is cast to int so that both branches of the conditional have the same
        // type as storagePort.
        proxy.refuseConnect(502, QStringLiteral("127.0.0.1:%1").arg(webService ? int(api->port()) : storagePort));
        StorageTransport transport(2, StorageTransport::Options{proxy.address().toEncoded()});
        StorageTransport *before = installedUploadTransport();
        installUploadTransport(&transport);
        const auto restore = qScopeGuard([before] { installUploadTransport(before); });

        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-10"), QStringLiteral("Behind")));
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        QList<UploadOutcome> outcomes;
        connect(&uploader, &Uploader::fileOutcome, this, [&outcomes](const UploadOutcome &outcome) { outcomes.append(outcome); });
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);

        // The full expected cause: the proxy's port, what it could not reach, 502 Bad Gateway, and
        // the advice. Every file's outcome and the account must carry exactly these words.
        const QString cause = QStringLiteral("The proxy 127.0.0.1:%1 could not reach %2 (502 Bad Gateway). Try again "
                                             "later; if it keeps failing, check the desktop's network proxy settings.")
                                  .arg(proxy.address().port())
                                  .arg(what);
        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(last.missing.size(), 5);
        QCOMPARE(last.causes, QStringList{cause});
        QCOMPARE(last.causeCounts, QList<qsizetype>{5});
        QCOMPARE(outcomes.size(), 5);
        for (const UploadOutcome &outcome : std::as_const(outcomes)) {
            QCOMPARE(outcome.result, UploadOutcome::Result::failed);
            QCOMPARE(outcome.error, cause);
        }
        const std::optional<ActionAlert> &alert = services.alerts.currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->message.count(cause), 1);
        for (const QUrl &file : files)
            QVERIFY2(!storage->hasForm(file.fileName()), qPrintable(file.fileName()));
        // Not reaching the service, the files were never sent towards the storage.
        if (webService) {
            for (const FakeHttpProxy::Crossing &crossing : proxy.crossings())
                QVERIFY(crossing.url.port() != storagePort);
        }
        // The next test starts with no box up.
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
    }

    void cancelledRunIsAccountedFor()
    {
        QTemporaryDir dir;
        QList<QUrl> files;
        // Three 1000-byte files. The storage holds their posts, so they are all in flight when the
        // run is cancelled.
        for (int i = 1; i <= 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("c%1.jpg").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000, 'c'));
            files.append(QUrl::fromLocalFile(path));
        }
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-2"), QStringLiteral("Studio")));
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        storage->setHolding(true);
        uploader.queueFiles(files, UploadMethod::filePicker);
        // QTRY_COMPARE without a timeout uses QTest's default wait, which is enough for the run to
        // start.
        QTRY_COMPARE(uploader.uploadState(), UploadState::uploading);
        uploader.cancelAllUploads();
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        // Holding ends only after the account is raised, so no held post can arrive before the
        // cancel is accounted for. Releasing the rest leaves nothing held for later tests.
        storage->setHolding(false);
        storage->releaseAll();
        const UploadRunAccount::Account last = *account.lastAccount();
        QVERIFY(last.cancelled);
        QCOMPARE(last.arrived, 0);
        // Files in flight end in whatever order their requests stop.
        QCOMPARE(QSet<QUrl>(last.missing.cbegin(), last.missing.cend()), QSet<QUrl>(files.cbegin(), files.cend()));
        QCOMPARE(last.missing.size(), files.size());
        // A cancelled run is titled "Upload Cancelled", where a run that failed is titled "Upload
        // Incomplete".
        QCOMPARE(services.alerts.currentActionAlert()->title, QStringLiteral("Upload Cancelled"));

        // With another gallery selected, "Try Again" still sends them to theirs.
        uploader.selectGallery(gallery(QStringLiteral("g-3"), QStringLiteral("Other")));
        api->clearRequests();
        // tryAgain returns true here because there are files to send. The unreadable-file test
        // shows it returning false when there are none.
        QVERIFY(account.tryAgain(last));
        // The test waits for three creations before checking for idle. Right after the cancel the
        // uploader may already read idle, so an idle check alone could pass before the retry even
        // starts.
        QTRY_COMPARE_WITH_TIMEOUT(created().names.size(), 3, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        const Created again = created();
        QCOMPARE(QSet<QString>(again.names.cbegin(), again.names.cend()), (QSet<QString>{"c1.jpg", "c2.jpg", "c3.jpg"}));
        for (const QString &name : std::as_const(again.names))
            QCOMPARE(again.gallery.value(name), QStringLiteral("g-2"));
    }

    // A run given files for two galleries (the user chose another gallery and
    // dropped more while the first files were on their way) accounts for all of
    // them when cancelled, and "Try Again" sends each file to its own gallery
    // and workspace.
    void tryAgainSendsEachFileToItsOwnGallery()
    {
        QTemporaryDir dir;
        // Like writeFile, but with 2000 bytes of 'm'.
        auto make = [&dir](const QString &name) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly))
                return QUrl();
            file.write(QByteArray(2000, 'm'));
            return QUrl::fromLocalFile(file.fileName());
        };
        const QList<QUrl> first{make("a1.jpg"), make("a2.jpg")};
        const QList<QUrl> second{make("b1.jpg"), make("b2.jpg"), make("b3.jpg")};
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        // Holding keeps the first two files in flight while the gallery and tenant change, so the
        // second batch joins the same run.
        storage->setHolding(true);
        uploader.selectGallery(gallery(QStringLiteral("g-a"), QStringLiteral("Ceremony")));
        uploader.queueFiles(first, UploadMethod::dragAndDrop);
        QTRY_COMPARE(uploader.uploadState(), UploadState::uploading);
        // tenant-2 is set only while the second batch is queued. The expected workspaces below
        // show that each file keeps the tenant current when it was queued, even though tenant-1 is
        // set again before the cancel.
        services.api.setTenantId(QStringLiteral("tenant-2"));
        uploader.selectGallery(gallery(QStringLiteral("g-b"), QStringLiteral("Reception")));
        uploader.queueFiles(second, UploadMethod::dragAndDrop);
        services.api.setTenantId(QStringLiteral("tenant-1"));
        uploader.cancelAllUploads();
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        storage->setHolding(false);
        storage->releaseAll();

        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(last.total, 5);
        QCOMPARE(last.arrived, 0);
        QCOMPARE(last.missing.size(), 5);
        // One target per missing file, holding the gallery and workspace the retry will use.
        QCOMPARE(last.missingTargets.size(), 5);
        // Two galleries: the message names neither.
        QVERIFY(!last.gallery);
        QVERIFY2(UploadRunAccount::message(last).startsWith(QStringLiteral("0 of 5 files arrived. Not uploaded: ")),
                 qPrintable(UploadRunAccount::message(last)));

        // The user is back in the first gallery; the files still go where they were meant to.
        uploader.selectGallery(gallery(QStringLiteral("g-a"), QStringLiteral("Ceremony")));
        api->clearRequests();
        QVERIFY(account.tryAgain(last));
        // The test waits for all five creations before checking for idle, as in the cancelled
        // test.
        QTRY_COMPARE_WITH_TIMEOUT(created().names.size(), 5, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        const QHash<QString, QString> expectedGallery{{"a1.jpg", "g-a"}, {"a2.jpg", "g-a"}, {"b1.jpg", "g-b"},
                                                      {"b2.jpg", "g-b"}, {"b3.jpg", "g-b"}};
        const QHash<QString, QString> expectedWorkspace{{"a1.jpg", "tenant-1"}, {"a2.jpg", "tenant-1"},
                                                        {"b1.jpg", "tenant-2"}, {"b2.jpg", "tenant-2"},
                                                        {"b3.jpg", "tenant-2"}};
        // Both hashes are compared whole, so every file's gallery and workspace must match.
        QCOMPARE(created().gallery, expectedGallery);
        QCOMPARE(created().workspace, expectedWorkspace);
        for (const QString &name : expectedGallery.keys())
            QVERIFY2(storage->hasForm(name), qPrintable(name));
    }

    // Files the user dropped into a run that a live folder started are the
    // user's: the first one's alert, then one account offering them again.
    void droppedFilesInALiveFolderRunAreAccountedFor()
    {
        QTemporaryDir dir;
        // The live-folder file is queued first and arrives. The two dropped files always get 500
        // from the storage.
        const QUrl streamed = writeFile(dir, QStringLiteral("live-1.jpg"));
        const QList<QUrl> dropped{writeFile(dir, QStringLiteral("drop-1.jpg")), writeFile(dir, QStringLiteral("drop-2.jpg"))};
        for (const QUrl &file : dropped)
            storage->alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-l"), QStringLiteral("Studio")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        QStringList errors;
        // Records the message of each error as it comes on show. Using the account as the context
        // ties this connection to the test's account rather than to the test object.
        connect(&services.alerts, &ErrorAlertManager::currentErrorChanged, &account, [&errors, this] {
            if (services.alerts.currentError())
                errors.append(services.alerts.currentError()->message);
        });

        storage->setHolding(true);
        uploader.queueFiles({streamed}, UploadMethod::folderStreaming);
        // One held post shows the live-folder file is in flight, so the dropped files join its
        // run.
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 1, kTimeoutMs);
        uploader.queueFiles(dropped, UploadMethod::dragAndDrop);
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QVERIFY(storage->hasForm(streamed.fileName()));

        // The first dropped file raised its own alert; the account took its place.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Failed to upload drop-")), qPrintable(errors.first()));
        QVERIFY(!services.alerts.currentError());
        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(QSet<QUrl>(last.missing.cbegin(), last.missing.cend()), QSet<QUrl>(dropped.cbegin(), dropped.cend()));
        QCOMPARE(last.arrived, 0);
        // total counts only the two dropped files. The live-folder file that arrived is not part
        // of the user's account.
        QCOMPARE(last.total, 2);
        QCOMPARE(services.alerts.currentActionAlert()->title, QStringLiteral("Upload Incomplete"));

        // "Try Again" sends them as the user's files again.
        for (const QUrl &file : dropped)
            storage->answerNormally(QStringLiteral("/form/") + file.fileName());
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        services.alerts.currentActionAlert()->primaryAction();
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, kTimeoutMs);
        for (const QList<QVariant> &signal : std::as_const(outcomes)) {
            const UploadOutcome outcome = signal.first().value<UploadOutcome>();
            QVERIFY(outcome.uploaded());
            // Retried files keep UploadMethod::dragAndDrop as their method, not the live folder's
            // method that started the run.
            QCOMPARE(outcome.target.method, std::optional<UploadMethod>(UploadMethod::dragAndDrop));
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
    }

    // A live folder's file that fails inside a run of dropped files is the live
    // folder's to try again: no alert of its own, and no account offers it.
    void liveFolderFilesInADroppedRunAreLeftToTheLiveFolder()
    {
        QTemporaryDir dir;
        // Two picked files arrive. Two live-folder files, each queued separately into the same
        // run, always get 500.
        const QList<QUrl> dropped{writeFile(dir, QStringLiteral("pick-1.jpg")), writeFile(dir, QStringLiteral("pick-2.jpg"))};
        const QList<QUrl> streamed{writeFile(dir, QStringLiteral("stream-1.jpg")),
                                   writeFile(dir, QStringLiteral("stream-2.jpg"))};
        for (const QUrl &file : streamed)
            storage->alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-p"), QStringLiteral("Portraits")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        QSignalSpy errors(&services.alerts, &ErrorAlertManager::currentErrorChanged);
        QSignalSpy questions(&services.alerts, &ErrorAlertManager::currentActionAlertChanged);
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);

        storage->setHolding(true);
        uploader.queueFiles(dropped, UploadMethod::filePicker);
        // Two held posts show the picked files are in flight before the live-folder files join.
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 2, kTimeoutMs);
        for (const QUrl &file : streamed)
            uploader.queueFiles({file}, UploadMethod::folderStreaming);
        storage->setHolding(false);
        storage->releaseAll();
        // Four outcomes: one for each of the four files.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 4, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        // An account is recorded even when it is not raised. This test waits for it to exist and
        // then checks that no alert came.
        QTRY_VERIFY_WITH_TIMEOUT(account.lastAccount().has_value(), kTimeoutMs);
        for (const QUrl &file : dropped)
            QVERIFY(storage->hasForm(file.fileName()));
        for (const QList<QVariant> &signal : std::as_const(outcomes)) {
            const UploadOutcome outcome = signal.first().value<UploadOutcome>();
            // A file arrived exactly when it is one of the dropped files, so every live-folder
            // file failed.
            QCOMPARE(outcome.uploaded(), dropped.contains(outcome.fileURL));
        }
        // The short wait gives any late alert a chance to appear before the test checks that none
        // did.
        QTest::qWait(100);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(questions.size(), 0);
        QCOMPARE(raised.size(), 0);
        // Nothing is missing and total is 2: the failed live-folder files appear nowhere in the
        // account.
        QVERIFY(account.lastAccount()->missing.isEmpty());
        QCOMPARE(account.lastAccount()->arrived, 2);
        QCOMPARE(account.lastAccount()->total, 2);
    }

    // An alert whose files have all arrived since says what is no longer
    // true: it is taken back. A newer alert about something else stays.
    void alertIsTakenBackOnceItsFilesArrive()
    {
        QTemporaryDir dir;
        const QUrl good = writeFile(dir, QStringLiteral("fine.jpg"));
        const QUrl bad = writeFile(dir, QStringLiteral("refused.jpg"));
        const QList<QUrl> pair{writeFile(dir, QStringLiteral("pair-1.jpg")), writeFile(dir, QStringLiteral("pair-2.jpg"))};
        // refuse makes the storage answer 500 to a file's form. accept restores normal answers.
        const auto refuse = [this](const QUrl &file) { storage->alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500); };
        const auto accept = [this](const QUrl &file) { storage->answerNormally(QStringLiteral("/form/") + file.fileName()); };
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-s"), QStringLiteral("Stale")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);

        // One file fails: its own alert, no account.
        refuse(bad);
        // Only one file fails, so it gets its own error alert. An account is recorded, but none is
        // raised.
        uploader.queueFiles({good, bad}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(account.lastAccount().has_value(), kTimeoutMs);
        QVERIFY(services.alerts.currentError());
        QCOMPARE(services.alerts.currentError()->message, QStringLiteral("Failed to upload refused.jpg. Please try again."));
        QCOMPARE(raised.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        // Dropped again, it arrives: the alert goes.
        accept(bad);
        // Once the refused file is dropped again and arrives, its error alert is taken down.
        uploader.queueFiles({bad}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(storage->hasForm(bad.fileName()), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!services.alerts.currentError(), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);

        // Two fail: the account, left open while the user drops them again.
        for (const QUrl &file : pair)
            refuse(file);
        // Two files fail, so an account is raised in place of the first failure's alert.
        uploader.queueFiles(pair, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        QVERIFY(!services.alerts.currentError());
        QVERIFY(services.alerts.currentActionAlert());
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        for (const QUrl &file : pair)
            accept(file);
        // Only the first file is sent again. The account still covers the second, so it stays up.
        uploader.queueFiles({pair.first()}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(storage->hasForm(pair.first().fileName()), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        // Half of it still holds.
        QVERIFY(services.alerts.currentActionAlert());
        // Something else goes wrong meanwhile: that alert is no file's.
        services.alerts.showError(QStringLiteral("Delete Failed"), QStringLiteral("Could not delete gallery"), nullptr,
                                  ErrorContext::General);
        uploader.queueFiles({pair.last()}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(storage->hasForm(pair.last().fileName()), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!services.alerts.currentActionAlert(), kTimeoutMs);
        QVERIFY(services.alerts.currentError());
        QCOMPARE(services.alerts.currentError()->title, QStringLiteral("Delete Failed"));
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        // Taking the account back raised no new one.
        QCOMPARE(raised.size(), 1);
    }

    // A file gone from disk is named with why, and not offered again: it
    // would fail the same way. With nothing left to offer, the account is a
    // plain alert without "Try Again".
    void unreadableFileIsNamedAndNotOffered_data()
    {
        // Row one has a file to offer plus one gone file. Row two has only gone files, so there is
        // nothing to send again.
        QTest::addColumn<int>("refusedCount");
        QTest::addColumn<int>("goneCount");
        QTest::newRow("one to offer, one gone") << 1 << 1;
        QTest::newRow("nothing to offer") << 0 << 2;
    }

    // The gone files are written and then deleted, so their URLs name paths that do not exist by
    // the time they are queued.
    void unreadableFileIsNamedAndNotOffered()
    {
        QFETCH(int, refusedCount);
        QFETCH(int, goneCount);
        QTemporaryDir dir;
        const QUrl fine = writeFile(dir, QStringLiteral("fine.jpg"));
        QList<QUrl> refused, gone;
        for (int i = 1; i <= refusedCount; ++i) {
            refused.append(writeFile(dir, QStringLiteral("refused-%1.jpg").arg(i)));
            storage->alwaysAnswer(QStringLiteral("/form/") + refused.last().fileName(), 500);
        }
        for (int i = 1; i <= goneCount; ++i) {
            gone.append(writeFile(dir, QStringLiteral("gone-%1.jpg").arg(i)));
            QVERIFY(QFile::remove(gone.last().toLocalFile()));
        }
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-u"), QStringLiteral("Unread")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        // One file that arrives, then the refused files, then the gone ones. total is 3 in both
        // rows.
        uploader.queueFiles(QList<QUrl>{fine} + refused + gone, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);

        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(last.arrived, 1);
        QCOMPARE(last.total, 1 + refusedCount + goneCount);
        // Gone files are not in missing, which holds exactly the refused files in order, and so
        // are never offered again.
        QCOMPARE(last.missing, refused);
        QCOMPARE(QSet<QUrl>(last.unreadable.cbegin(), last.unreadable.cend()), QSet<QUrl>(gone.cbegin(), gone.cend()));
        // One reason per gone file, which the message puts in parentheses after its name.
        QCOMPARE(last.unreadableReasons, QStringList(goneCount, QStringLiteral("not found on disk")));
        const QString text = UploadRunAccount::message(last);
        for (const QUrl &file : gone)
            QVERIFY2(text.contains(file.fileName() + QStringLiteral(" (not found on disk)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Could not be read: ")), qPrintable(text));
        // With a refused file there is something to offer: an action alert with "Try Again", and
        // no plain error beside it.
        if (refusedCount > 0) {
            // "Try Again" is offered for the refused file alone.
            const std::optional<ActionAlert> &alert = services.alerts.currentActionAlert();
            QVERIFY(alert);
            QCOMPARE(alert->message, text);
            QCOMPARE(alert->primaryButton, QStringLiteral("Try Again"));
            // The exact phrase is checked only when a single file is offered.
            QVERIFY2(text.contains(QStringLiteral("\"Try Again\" sends these file again")) || refusedCount > 1,
                     qPrintable(text));
            QVERIFY(!services.alerts.currentError());
            for (const QUrl &file : refused)
                storage->answerNormally(QStringLiteral("/form/") + file.fileName());
            api->clearRequests();
            QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
            alert->primaryAction();
            // The retry ends one outcome per refused file, in the same order as refused.
            QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), refusedCount, kTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
            QStringList names;
            for (const QList<QVariant> &signal : std::as_const(outcomes))
                names.append(signal.first().value<UploadOutcome>().fileURL.fileName());
            QStringList expected;
            for (const QUrl &file : refused)
                expected.append(file.fileName());
            QCOMPARE(names, expected);
            // Only the refused files were created again. No gone file was tried.
            QCOMPARE(created().names, expected);
        } else {
            // Nothing to send again: said as a plain alert, without "Try Again".
            QVERIFY(!services.alerts.currentActionAlert());
            QVERIFY(services.alerts.currentError());
            QCOMPARE(services.alerts.currentError()->title, QStringLiteral("Upload Incomplete"));
            QCOMPARE(services.alerts.currentError()->message, text);
            QVERIFY2(!text.contains(QStringLiteral("Try Again")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("add them again")), qPrintable(text));
            api->clearRequests();
            QVERIFY(!account.tryAgain(last));
            // The short wait lets any run that was started in error show itself before the test
            // checks for idle and no creations.
            QTest::qWait(100);
            QCOMPARE(uploader.uploadState(), UploadState::idle);
            QVERIFY(created().names.isEmpty());
        }
        for (const QUrl &file : gone)
            QCOMPARE(assetCreations(*api, file.fileName()), 0);
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
    }

    // Two files fail; the user drops one of them again and it arrives while
    // the account is still open: "Try Again" then sends only the other.
    void tryAgainLeavesOutAFileThatArrivedSince()
    {
        QTemporaryDir dir;
        // Both files always get 500 at first, so the run raises an account.
        const QList<QUrl> pair{writeFile(dir, QStringLiteral("late-1.jpg")), writeFile(dir, QStringLiteral("late-2.jpg"))};
        for (const QUrl &file : pair)
            storage->alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-t"), QStringLiteral("Twice")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        uploader.queueFiles(pair, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        // Held by value, so the alert invoked below is the one raised here, whatever the manager
        // shows later.
        const std::optional<ActionAlert> alert = services.alerts.currentActionAlert();
        QVERIFY(alert);

        for (const QUrl &file : pair)
            storage->answerNormally(QStringLiteral("/form/") + file.fileName());
        // The first file, dropped again, arrives while the account is open. The account stays up
        // because the second file is still missing.
        uploader.queueFiles({pair.first()}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(storage->hasForm(pair.first().fileName()), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QVERIFY(services.alerts.currentActionAlert());

        api->clearRequests();
        // "Try Again" now leaves out the file that arrived since, and creates only the second one.
        alert->primaryAction();
        QTRY_VERIFY_WITH_TIMEOUT(storage->hasForm(pair.last().fileName()), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QCOMPARE(created().names, QStringList{pair.last().fileName()});
        services.alerts.clearCurrentActionAlert();
    }

    // A file that failed and arrived later in the same run counts once in the
    // run's statistics, by how it last ended: the event of the run's end says
    // every file succeeded, and counts no failure.
    void statisticsCountAFileOnceByItsLastEnd()
    {
        QTemporaryDir dir;
        const QUrl slow = writeFile(dir, QStringLiteral("stats-slow.jpg"));
        const QUrl flaky = writeFile(dir, QStringLiteral("stats-flaky.png"));
        const QUrl fine = writeFile(dir, QStringLiteral("stats-fine.jpg"));
        // The slow file's post is held at its path, the flaky file's always gets 500, and the fine
        // file arrives normally.
        storage->holdPath(QStringLiteral("/form/") + slow.fileName());
        storage->alwaysAnswer(QStringLiteral("/form/") + flaky.fileName(), 500);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-c"), QStringLiteral("Counted")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        api->clearRequests();
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        uploader.queueFiles({slow, flaky, fine}, UploadMethod::filePicker);
        // Two outcomes: the fine file arrived and the flaky file failed, while the slow one is
        // still held.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, kTimeoutMs);
        storage->answerNormally(QStringLiteral("/form/") + flaky.fileName());
        // Queued again into the same run: it goes with the next batch.
        uploader.queueFiles({flaky}, UploadMethod::filePicker);
        // Queueing the flaky file again leaves given at 3: a file already in the run is not
        // counted twice.
        QCOMPARE(uploader.runTally().given, 3);
        // The other two can end before the slow one's request has even arrived.
        QTRY_VERIFY_WITH_TIMEOUT(storage->heldPaths().contains(QStringLiteral("/form/") + slow.fileName()), kTimeoutMs);
        // release returns false when nothing is held at that path, which is why the test first
        // waits for the post to be held.
        QVERIFY(storage->release(QStringLiteral("/form/") + slow.fileName()));
        // Four outcomes: the flaky file ended twice, failing and then arriving.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 4, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QVERIFY(storage->hasForm(flaky.fileName()));

        QList<QJsonObject> ends;
        // The assignment inside the condition refreshes ends on every poll until the run's end
        // event has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!(ends = trackedEvents(QStringLiteral("upload_completed"))).isEmpty(), kTimeoutMs);
        QCOMPARE(ends.size(), 1);
        const QJsonObject end = ends.first();
        // The flaky file counts once, as a success: 3 uploads, 3 successes, 0 errors, formats jpg
        // 2 and png 1.
        QCOMPARE(end.value("uploads").toInteger(), qint64(3));
        QCOMPARE(end.value("successCount").toInteger(), qint64(3));
        QCOMPARE(end.value("errorCount").toInteger(), qint64(0));
        QCOMPARE(end.value("formats").toObject(), (QJsonObject{{"jpg", 2}, {"png", 1}}));
        QVERIFY(end.value("errorFormats").toObject().isEmpty());
        QVERIFY(end.value("errorsAndWarnings").toObject().isEmpty());
        QVERIFY(!end.contains("errorFormat"));
        // Three files of 3000 bytes: 9000 / 1e6 = 0.009 MB.
        QCOMPARE(end.value("totalFileSizeMBUploaded").toDouble(), 3 * 3000 / 1e6);
        QCOMPARE(uploader.runTally().arrived, 3);
        QCOMPARE(account.lastAccount()->arrived, 3);
        QVERIFY(account.lastAccount()->missing.isEmpty());
        services.alerts.clearCurrentError();
    }

    // A run that takes a second batch reports the size of all its files, each
    // once at its latest size: not the last batch's alone, and a failed file
    // dropped again (here rewritten larger first) not twice.
    void runSizeCountsEveryFileOnceAcrossBatches_data()
    {
        // The rows send into the second batch the failed file rewritten larger, a new file, or
        // both.
        QTest::addColumn<bool>("dropFailedAgain");
        QTest::addColumn<bool>("dropNewFile");
        QTest::newRow("failed file dropped again") << true << false;
        QTest::newRow("new file dropped while uploading") << false << true;
        QTest::newRow("both in the second batch") << true << true;
    }

    void runSizeCountsEveryFileOnceAcrossBatches()
    {
        QFETCH(bool, dropFailedAgain);
        QFETCH(bool, dropNewFile);
        // Names of their own in each row, so that no row meets another's files.
        const QString row = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0);
        const auto named = [&row](const QString &name) { return row + QLatin1Char('-') + name; };
        QTemporaryDir dir;
        const QUrl slow = writeFile(dir, named(QStringLiteral("size-slow.jpg")), 1000);
        const QUrl flaky = writeFile(dir, named(QStringLiteral("size-flaky.png")), 20000);
        const QUrl fine = writeFile(dir, named(QStringLiteral("size-fine.jpg")), 300);
        storage->holdPath(QStringLiteral("/form/") + slow.fileName());
        storage->alwaysAnswer(QStringLiteral("/form/") + flaky.fileName(), 500);
        // Restores normal answers for the flaky path on any exit, including rows that never drop
        // it again.
        const auto answerAgain =
            qScopeGuard([&] { storage->answerNormally(QStringLiteral("/form/") + flaky.fileName()); });
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        // No account is built here: the test reads only the run's analytics event.
        uploader.selectGallery(gallery(QStringLiteral("g-s"), QStringLiteral("Sized")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        api->clearRequests();
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        uploader.queueFiles({slow, flaky, fine}, UploadMethod::filePicker);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, kTimeoutMs);

        // The first batch is 21,300 bytes.
        qint64 expected = 1000 + 20000 + 300;
        QList<QUrl> second;
        if (dropFailedAgain) {
            storage->answerNormally(QStringLiteral("/form/") + flaky.fileName());
            // Rewritten at the same path, the file keeps an equal URL but grows by 5000 bytes, and
            // only that growth is added. The "failed" row ends at 26,300 bytes, "new" at 25,300
            // and "both" at 30,300.
            QCOMPARE(writeFile(dir, named(QStringLiteral("size-flaky.png")), 25000), flaky);
            expected += 25000 - 20000;
            second.append(flaky);
        }
        if (dropNewFile) {
            second.append(writeFile(dir, named(QStringLiteral("size-late.jpg")), 4000));
            expected += 4000;
        }
        uploader.queueFiles(second, UploadMethod::dragAndDrop);
        // The other two can end before the slow one's request has even arrived.
        QTRY_VERIFY_WITH_TIMEOUT(storage->heldPaths().contains(QStringLiteral("/form/") + slow.fileName()), kTimeoutMs);
        QVERIFY(storage->release(QStringLiteral("/form/") + slow.fileName()));
        // The three first-batch outcomes plus one for each file in the second batch.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3 + second.size(), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);

        QList<QJsonObject> ends;
        QTRY_VERIFY_WITH_TIMEOUT(!(ends = trackedEvents(QStringLiteral("upload_completed"))).isEmpty(), kTimeoutMs);
        QCOMPARE(ends.size(), 1);
        // For example, the "both" row expects 30,300 / 1e6 = 0.0303.
        QCOMPARE(ends.first().value("totalFileSizeMB").toDouble(), double(expected) / 1e6);
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
    }

    // A Capture One file that fails first raises its own alert; dropped files
    // that then fail in the same run are told by the account, which takes that
    // alert's place: one box for the run, whether one or two dropped files
    // failed (the job tells of its own files in its own words).
    void captureOneFileFailingBesideDroppedFilesGivesOneBox_data()
    {
        QTest::addColumn<int>("droppedFailing");
        QTest::newRow("two dropped files fail") << 2;
        QTest::newRow("one dropped file fails") << 1;
    }

    void captureOneFileFailingBesideDroppedFilesGivesOneBox()
    {
        QFETCH(int, droppedFailing);
        QTemporaryDir dir;
        const QUrl exported = writeFile(dir, QStringLiteral("export-1.jpg"));
        QList<QUrl> failing;
        for (int i = 1; i <= droppedFailing; ++i)
            failing.append(writeFile(dir, QStringLiteral("dropped-fail-%1.jpg").arg(i)));
        const QUrl arriving = writeFile(dir, QStringLiteral("dropped-fine.jpg"));
        // The exported file and the failing dropped files all get 500. The scope guard undoes this
        // on exit.
        for (const QUrl &file : failing + QList<QUrl>{exported})
            storage->alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        const auto answerAgain = qScopeGuard([&] {
            for (const QUrl &file : failing + QList<QUrl>{exported})
                storage->answerNormally(QStringLiteral("/form/") + file.fileName());
        });
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-c"), QStringLiteral("Catalogue")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        // Nothing is waiting behind the current alert at the start, so the count checked
        // afterwards concerns this run alone.
        QCOMPARE(services.alerts.waitingCount(), 0);
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        // Every alert that went on show, in order.
        QStringList shown;
        // Both connections append, in order, whatever comes on show: error messages and
        // action-alert titles.
        connect(&services.alerts, &ErrorAlertManager::currentErrorChanged, &account, [&shown, this] {
            if (services.alerts.currentError())
                shown.append(services.alerts.currentError()->message);
        });
        connect(&services.alerts, &ErrorAlertManager::currentActionAlertChanged, &account, [&shown, this] {
            if (services.alerts.currentActionAlert())
                shown.append(services.alerts.currentActionAlert()->title);
        });

        // The export's file is on its way when the dropped files join the run;
        // it fails first.
        storage->setHolding(true);
        // The exported file is held in flight, so the dropped files join its run before it fails.
        uploader.queueFiles({exported}, UploadMethod::captureOne);
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 1, kTimeoutMs);
        uploader.queueFiles(failing + QList<QUrl>{arriving}, UploadMethod::dragAndDrop);
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        QVERIFY(storage->hasForm(arriving.fileName()));

        // One box: the account, naming the dropped files that did not arrive.
        QVERIFY(!services.alerts.currentError());
        QCOMPARE(services.alerts.waitingCount(), 0);
        const std::optional<ActionAlert> &alert = services.alerts.currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Upload Incomplete"));
        for (const QUrl &file : failing)
            QVERIFY2(alert->message.contains(file.fileName()), qPrintable(alert->message));
        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(QSet<QUrl>(last.missing.cbegin(), last.missing.cend()), QSet<QUrl>(failing.cbegin(), failing.cend()));
        // Exactly two boxes came on show: the export's own error, then the account. missing holds
        // only the dropped files. Even the row with a single failing dropped file raises an
        // account.
        QCOMPARE(shown, (QStringList{QStringLiteral("Failed to upload export-1.jpg. Please try again."),
                                     QStringLiteral("Upload Incomplete")}));
        services.alerts.clearCurrentActionAlert();
    }

    // The account is on show as soon as the run's end is known, not once the
    // uploader has left its "completed" pause; the first failed file's alert
    // is gone by then.
    void accountComesAsSoonAsTheRunEndsShort()
    {
        // The long first timing keeps the uploader in its completed state, so the test can see
        // that the account does not wait for it. The guard restores 20 ms.
        Uploader::setRunTimings(30s, 20ms);
        const auto restore = qScopeGuard([] { Uploader::setRunTimings(20ms, 20ms); });
        QTemporaryDir dir;
        const QList<QUrl> failing{writeFile(dir, QStringLiteral("short-1.jpg")), writeFile(dir, QStringLiteral("short-2.jpg"))};
        const QUrl arriving = writeFile(dir, QStringLiteral("short-fine.jpg"));
        for (const QUrl &file : failing)
            storage->alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        const auto answerAgain = qScopeGuard([&] {
            for (const QUrl &file : failing)
                storage->answerNormally(QStringLiteral("/form/") + file.fileName());
        });
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-e"), QStringLiteral("Ending")));
        services.alerts.clearCurrentError();
        services.alerts.clearCurrentActionAlert();
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        QSignalSpy errors(&services.alerts, &ErrorAlertManager::currentErrorChanged);

        uploader.queueFiles(failing + QList<QUrl>{arriving}, UploadMethod::dragAndDrop);
        // The uploader reaches completed first. The account must come while it is still there.
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kLongWaitMs);
        QCOMPARE(uploader.uploadState(), UploadState::completed);
        // The first failure's alert showed, and gave way to the account.
        QCOMPARE(errors.size(), 2);
        QVERIFY(!services.alerts.currentError());
        QVERIFY(services.alerts.currentActionAlert());
        QCOMPARE(services.alerts.currentActionAlert()->title, QStringLiteral("Upload Incomplete"));
        QCOMPARE(account.lastAccount()->missing.size(), 2);
        QCOMPARE(account.lastAccount()->arrived, 1);

        // Leaving the pause accounts for nothing more.
        uploader.cancelAllUploads();
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QTest::qWait(100);
        QCOMPARE(raised.size(), 1);
        QCOMPARE(services.alerts.waitingCount(), 0);
        services.alerts.clearCurrentActionAlert();
    }

    // Two posts go out whole and are never answered (the connection drops
    // after each body, every attempt): the storage may hold them. Beside a
    // file the storage refused and one that arrived, the account names the two
    // apart, says to look for them in the gallery, and "Try Again" sends only
    // the refused file.
    void unconfirmedFilesAreNamedAndNotOffered()
    {
        QTemporaryDir dir;
        const QList<QUrl> unconfirmed{writeFile(dir, QStringLiteral("unconfirmed-1.jpg")),
                                      writeFile(dir, QStringLiteral("unconfirmed-2.jpg"))};
        const QUrl refused = writeFile(dir, QStringLiteral("unsure-refused.jpg"));
        const QUrl arriving = writeFile(dir, QStringLiteral("arriving.jpg"));
        // alwaysDrop cuts the connection after each body, every attempt, so these files are sent
        // but never confirmed. The refused file gets 403.
        for (const QUrl &file : unconfirmed)
            storage->alwaysDrop(QStringLiteral("/form/") + file.fileName());
        storage->alwaysAnswer(QStringLiteral("/form/unsure-refused.jpg"), 403);
        const auto answerAgain = qScopeGuard([&] {
            storage->answerNormally(QStringLiteral("/form/unsure-refused.jpg"));
            for (const QUrl &file : unconfirmed)
                storage->answerNormally(QStringLiteral("/form/") + file.fileName());
        });
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader();
        Uploader &uploader = *ownUploader;
        UploadRunAccount account(uploader, services.alerts);
        uploader.selectGallery(gallery(QStringLiteral("g-u"), QStringLiteral("Unconfirmed")));
        // Nothing left on show or waiting from before.
        while (services.alerts.currentError() || services.alerts.currentActionAlert()) {
            services.alerts.clearCurrentError();
            services.alerts.clearCurrentActionAlert();
        }
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);

        uploader.queueFiles(unconfirmed + QList<QUrl>{refused, arriving}, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, kTimeoutMs);
        const UploadRunAccount::Account last = *account.lastAccount();
        QCOMPARE(last.total, 4);
        QCOMPARE(last.arrived, 1);
        // The refused file alone is missing. The dropped-connection files are unconfirmed, and
        // nothing is unreadable or under way.
        QCOMPARE(last.missing, QList<QUrl>{refused});
        QCOMPARE(QSet<QUrl>(last.unconfirmed.cbegin(), last.unconfirmed.cend()),
                 QSet<QUrl>(unconfirmed.cbegin(), unconfirmed.cend()));
        QCOMPARE(last.unconfirmed.size(), 2);
        QVERIFY(last.unreadable.isEmpty());
        QVERIFY(last.underWay.isEmpty());

        // One box: the account, in the place of the first failure's alert.
        QVERIFY(!services.alerts.currentError());
        QCOMPARE(services.alerts.waitingCount(), 0);
        const std::optional<ActionAlert> alert = services.alerts.currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Upload Incomplete"));
        QCOMPARE(alert->message, UploadRunAccount::message(last));
        // Unconfirmed files are named in the account's own order, after the files that were not
        // uploaded.
        QVERIFY2(alert->message.startsWith(
                     QStringLiteral("1 of 4 files arrived in \u201CUnconfirmed\u201D. Not uploaded: unsure-refused.jpg. "
                                    "Sent, but not confirmed by the storage: %1, %2.")
                         .arg(last.unconfirmed.at(0).fileName(), last.unconfirmed.at(1).fileName())),
                 qPrintable(alert->message));
        QVERIFY2(alert->message.contains(QStringLiteral("The files that were not confirmed may be in the gallery "
                                                        "already: look for them there before adding them again.")),
                 qPrintable(alert->message));

        // "Try Again" sends the refused file alone, once the storage takes it.
        storage->answerNormally(QStringLiteral("/form/unsure-refused.jpg"));
        api->clearRequests();
        alert->primaryAction();
        QTRY_VERIFY_WITH_TIMEOUT(storage->hasForm(QStringLiteral("unsure-refused.jpg")), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kTimeoutMs);
        // Only the refused file was created again. The unconfirmed ones are neither offered nor
        // found at the storage.
        QCOMPARE(created().names, QStringList{QStringLiteral("unsure-refused.jpg")});
        for (const QUrl &file : unconfirmed)
            QVERIFY2(!storage->hasForm(file.fileName()), qPrintable(file.fileName()));
        services.alerts.clearCurrentActionAlert();
    }

    // The words for files the storage may hold and for files still waiting
    // for their answer, alone and beside files not uploaded; an account with
    // nothing to send again says so without the "Try Again" line.
    void messageNamesUnconfirmedAndUnendedFiles_data()
    {
        // Counts for each list, and the exact text expected. When a file is missing, the "Try
        // Again" line comes before the advice about unconfirmed files.
        QTest::addColumn<int>("missing");
        QTest::addColumn<int>("unconfirmed");
        QTest::addColumn<int>("underWay");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one unconfirmed")
            << 0 << 1 << 0
            << "3 of 4 files arrived. Sent, but not confirmed by the storage: u1.jpg.\n\nThe file that was not "
               "confirmed may be in the gallery already: look for it there before adding it again.";
        QTest::newRow("one under way")
            << 0 << 0 << 1 << "3 of 4 files arrived. Still waiting for the storage: w1.jpg.";
        QTest::newRow("all three")
            << 1 << 1 << 1
            << "1 of 4 files arrived. Not uploaded: m1.jpg. Sent, but not confirmed by the storage: u1.jpg. Still "
               "waiting for the storage: w1.jpg.\n\n\"Try Again\" sends these file again. The file that was not "
               "confirmed may be in the gallery already: look for it there before adding it again.";
        QTest::newRow("seven unconfirmed")
            << 0 << 7 << 0
            << "0 of 7 files arrived. Sent, but not confirmed by the storage: u1.jpg, u2.jpg, u3.jpg, u4.jpg, u5.jpg "
               "and 2 more.\n\nThe files that were not confirmed may be in the gallery already: look for them there "
               "before adding them again.";
    }

    void messageNamesUnconfirmedAndUnendedFiles()
    {
        QFETCH(int, missing);
        QFETCH(int, unconfirmed);
        QFETCH(int, underWay);
        QFETCH(QString, expected);
        UploadRunAccount::Account account;
        // Makes file URLs /p/<prefix>1.jpg upward, so the message names them prefix1.jpg,
        // prefix2.jpg and so on.
        const auto names = [](const QString &prefix, int count) {
            QList<QUrl> files;
            for (int i = 1; i <= count; ++i)
                files.append(QUrl::fromLocalFile(QStringLiteral("/p/%1%2.jpg").arg(prefix).arg(i)));
            return files;
        };
        account.missing = names(QStringLiteral("m"), missing);
        account.unconfirmed = names(QStringLiteral("u"), unconfirmed);
        account.underWay = names(QStringLiteral("w"), underWay);
        // total is at least 4: "all three" gives total 4 and arrived 1, and "seven unconfirmed"
        // gives total 7 and arrived 0.
        account.total = std::max(4, missing + unconfirmed + underWay);
        account.arrived = account.total - missing - unconfirmed - underWay;
        // cancelled makes needed() true whatever the counts, as singleFailureKeepsItsOwnAlert
        // shows.
        account.cancelled = true;
        QVERIFY(UploadRunAccount::needed(account));
        QCOMPARE(UploadRunAccount::message(account), expected);
    }

    void singleFailureKeepsItsOwnAlert()
    {
        // One missing file in a run that was not cancelled needs no account, because that file has
        // its own alert. Cancelling makes the same counts need one, and nothing missing never
        // does.
        UploadRunAccount::Account one;
        one.total = 4;
        one.arrived = 3;
        one.missing = {QUrl::fromLocalFile(QStringLiteral("/p/a.jpg"))};
        QVERIFY(!UploadRunAccount::needed(one));
        one.cancelled = true;
        QVERIFY(UploadRunAccount::needed(one));
        UploadRunAccount::Account none;
        none.total = 2;
        none.arrived = 2;
        QVERIFY(!UploadRunAccount::needed(none));
    }

    // A cause that stopped every missing file is said once as it is; one that
    // stopped some of them says how many.
    void messageSaysEachCauseOnce_data()
    {
        // Twelve missing files, five named, so " and 7 more." comes first. A count of 12 says the
        // cause plainly; a count of 3 prefixes it with "For 3 of them: ".
        QTest::addColumn<int>("stopped");
        QTest::addColumn<QString>("said");
        QTest::newRow("all twelve") << 12 << " and 7 more. The proxy p:1 refused the connection (407 Proxy Authentication "
                                             "Required). Check it.\n\n";
        QTest::newRow("three of twelve") << 3 << " and 7 more. For 3 of them: The proxy p:1 refused the connection "
                                                "(407 Proxy Authentication Required). Check it.\n\n";
    }

    void messageSaysEachCauseOnce()
    {
        QFETCH(int, stopped);
        QFETCH(QString, said);
        UploadRunAccount::Account account;
        account.total = 20;
        account.arrived = 8;
        for (int i = 1; i <= 12; ++i)
            account.missing.append(QUrl::fromLocalFile(QStringLiteral("/p/f%1.jpg").arg(i)));
        account.causes = {QStringLiteral("The proxy p:1 refused the connection (407 Proxy Authentication Required). Check it.")};
        account.causeCounts = {stopped};
        const QString text = UploadRunAccount::message(account);
        QVERIFY2(text.contains(said), qPrintable(text));
        // The cause appears once, however many files it stopped.
        QCOMPARE(text.count(QStringLiteral("The proxy")), 1);
    }

    // Causes that share their advice (one proxy refusing in two ways) say it
    // once, after the last of them; different advice is each said.
    void messageGivesSharedAdviceOnce_data()
    {
        // Each row has two causes that each stopped 6 of the 12 missing files.
        QTest::addColumn<QStringList>("causes");
        QTest::addColumn<QString>("said");
        const QString check = QStringLiteral("Check the proxy set in the https_proxy environment variable, then try again.");
        // Both causes end in the same advice, so the advice is said once, after the second cause.
        QTest::newRow("407 and 403, one advice")
            << QStringList{QStringLiteral("The proxy p:1 refused the connection (407 Proxy Authentication Required). ") + check,
                           QStringLiteral("The proxy p:1 refused the connection (403 Forbidden). ") + check}
            << QStringLiteral(" and 7 more. For 6 of them: The proxy p:1 refused the connection (407 Proxy Authentication "
                              "Required). For 6 of them: The proxy p:1 refused the connection (403 Forbidden). ")
                   + check + QStringLiteral("\n\n");
        // The advice differs, so each cause keeps its own.
        QTest::newRow("refused and unreachable, two advices")
            << QStringList{QStringLiteral("The proxy p:1 refused the connection (403 Forbidden). ") + check,
                           QStringLiteral("The proxy p:1 could not reach the storage (502 Bad Gateway). Try again later.")}
            << QStringLiteral(" and 7 more. For 6 of them: The proxy p:1 refused the connection (403 Forbidden). ") + check
                   + QStringLiteral(" For 6 of them: The proxy p:1 could not reach the storage (502 Bad Gateway). Try "
                                    "again later.\n\n");
    }

    void messageGivesSharedAdviceOnce()
    {
        QFETCH(QStringList, causes);
        QFETCH(QString, said);
        UploadRunAccount::Account account;
        account.total = 20;
        account.arrived = 8;
        for (int i = 1; i <= 12; ++i)
            account.missing.append(QUrl::fromLocalFile(QStringLiteral("/p/f%1.jpg").arg(i)));
        account.causes = causes;
        account.causeCounts = {6, 6};
        const QString text = UploadRunAccount::message(account);
        QVERIFY2(text.contains(said), qPrintable(text));
        // In both rows the proxy check is said once: shared in the first row, and belonging to
        // only one cause in the second.
        QCOMPARE(text.count(QStringLiteral("Check the proxy")), 1);
    }

    void messageNamesTheFirstFewThenHowManyMore_data()
    {
        // One name, five names, and thirteen files, which show five names then " and 8 more.".
        QTest::addColumn<int>("missing");
        QTest::addColumn<QString>("list");
        QTest::newRow("one") << 1 << "f1.jpg.";
        QTest::newRow("five") << 5 << "f1.jpg, f2.jpg, f3.jpg, f4.jpg, f5.jpg.";
        QTest::newRow("thirteen") << 13 << "f1.jpg, f2.jpg, f3.jpg, f4.jpg, f5.jpg and 8 more.";
    }

    void messageNamesTheFirstFewThenHowManyMore()
    {
        QFETCH(int, missing);
        QFETCH(QString, list);
        UploadRunAccount::Account account;
        account.total = 20;
        // arrived makes the counts add to 20. For example, 13 missing gives "7 of 20 files
        // arrived. Not uploaded: ".
        account.arrived = 20 - missing;
        for (int i = 1; i <= missing; ++i)
            account.missing.append(QUrl::fromLocalFile(QStringLiteral("/p/f%1.jpg").arg(i)));
        const QString text = UploadRunAccount::message(account);
        QVERIFY2(text.startsWith(QStringLiteral("%1 of 20 files arrived. Not uploaded: %2").arg(20 - missing).arg(list)),
                 qPrintable(text));
    }
};

BRISVEL_TEST_MAIN(TestUploadRunAccount)
#include "tst_uploadrunaccount.moc"
