#include "AssetRoutes.h"
#include "InMemoryTokenStore.h"
#include "NetworkAccessThreads.h"
#include "SignedInFixture.h"
#include "StorageFake.h"
#include "TestGallery.h"
#include "TestMain.h"

#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "services/AnalyticsManager.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/GalleryActions.h"
#include "services/GalleryListModel.h"
#include "services/FeatureFlagManager.h"
#include "services/SettingsManager.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "services/api/ApiSession.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"
#include "upload/UploadRun.h"
#include "upload/Uploader.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// A caller that outlives the services it asked: how its request ended.
QCoro::Task<> askDetails(GalleryActions &actions, QString galleryId, std::shared_ptr<QString> ending)
{
    try {
        co_await actions.details(galleryId);
        *ending = QStringLiteral("answered");
    } catch (const NetworkError &error) {
        *ending = error.code() == QNetworkReply::OperationCanceledError ? QStringLiteral("cancelled")
                                                                        : QStringLiteral("failed");
    } catch (...) {
        *ending = QStringLiteral("failed otherwise");
    }
}

} // namespace

// The composition root over the fakes: the whole graph made once, a stored
// session restored through it, and the stop that ends what talks to the outside.
class TestAppServices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void restoresTheStoredSessionThroughTheRoot()
    {
        SignedInFixture fixture;
        QVERIFY(fixture.signIn());
        AppServices &services = *fixture.services;

        QCOMPARE(services.authenticator().state().profile->email, QStringLiteral("ada@example.com"));
        QCOMPARE(services.authenticator().availableTenants().size(), 3);
        QVERIFY(services.crashReporter().isStarted());
        QVERIFY(services.analytics().isInitialized());
        QCOMPARE(services.analytics().currentUserId(), QStringLiteral("user-1"));
        // The session opens the realtime socket with its token.
        QTRY_VERIFY(services.realtime().isConnected());
        QCOMPARE(fixture.realtime.clients().size(), 1);
        QVERIFY(fixture.realtime.clients().first().requestUrl.query().startsWith(QStringLiteral("jwt=")));
        // The flag was fetched and is followed.
        QTRY_VERIFY(services.featureFlags().isLoaded());
        QVERIFY(!services.featureFlags().isAppBlocked());
        QTRY_COMPARE(fixture.flags.openStreams(SignedInFixture::kFlagKey), 1);
        QCOMPARE(services.api().refresher(), &services.authenticator());
        QCOMPARE(services.api().accessToken(), fixture.accessToken);
    }

    // The API session belongs to its root: a second root in the process neither
    // sees nor changes the first one's token, workspace or refresh hook.
    void eachRootHasItsOwnApiSession()
    {
        SignedInFixture fixture;
        QVERIFY(fixture.signIn());
        AppServices &services = *fixture.services;
        const std::optional<QString> tenant = services.api().tenantId();
        RecordingUrlOpener otherBrowser;
        AppServicesOptions options = fixture.options;
        options.defaultsFile = fixture.dir.filePath(QStringLiteral("other.json"));
        {
            AppServices other(otherBrowser, options);
            QVERIFY(&other.api() != &services.api());
            QVERIFY(!other.api().accessToken());
            QVERIFY(!other.api().tenantId());
            QCOMPARE(other.api().refresher(), &other.authenticator());
            other.stop();
        }
        QCOMPARE(services.api().accessToken(), fixture.accessToken);
        QCOMPARE(services.api().tenantId(), tenant);
        QCOMPARE(services.api().refresher(), &services.authenticator());
    }

    // Nothing is process-wide: a second root makes every service anew, and a
    // change in one of them is not seen by the other.
    void rootsShareNoService()
    {
        SignedInFixture fixture;
        AppServices &services = *fixture.services;
        RecordingUrlOpener otherBrowser;
        AppServicesOptions options = fixture.options;
        options.defaultsFile = fixture.dir.filePath(QStringLiteral("other.json"));
        AppServices other(otherBrowser, options);
        QVERIFY(&other.defaults() != &services.defaults());
        QVERIFY(&other.crashReporter() != &services.crashReporter());
        QVERIFY(&other.errorReporting() != &services.errorReporting());
        QVERIFY(&other.alerts() != &services.alerts());
        QVERIFY(&other.environment() != &services.environment());
        QVERIFY(&other.settings() != &services.settings());
        QVERIFY(&other.analytics() != &services.analytics());
        QVERIFY(&other.featureFlags() != &services.featureFlags());
        QVERIFY(&other.realtime() != &services.realtime());
        QVERIFY(&other.authenticator() != &services.authenticator());
        QVERIFY(&other.uploader() != &services.uploader());
        QVERIFY(&other.galleries() != &services.galleries());

        const AppEnvironment before = services.environment().current();
        const AppEnvironment changed =
            before == AppEnvironment::Production ? AppEnvironment::Development : AppEnvironment::Production;
        other.environment().setCurrent(changed);
        QCOMPARE(services.environment().current(), before);
        QCOMPARE(services.api().baseURL(), Endpoint::baseURL(before));
        QCOMPARE(other.api().baseURL(), Endpoint::baseURL(changed));
        other.stop();
    }

    void stopEndsWhatTalksToTheOutside()
    {
        SignedInFixture fixture;
        QVERIFY(fixture.signIn());
        AppServices &services = *fixture.services;
        QTRY_VERIFY(services.realtime().isConnected());
        QTRY_COMPARE(fixture.flags.openStreams(SignedInFixture::kFlagKey), 1);

        // A report on its way when the program quits: the intake never answers.
        bool reportArrived = false;
        fixture.service.routeDeferred("POST", SignedInFixture::kReportPath,
                                      [&reportArrived](const RecordedRequest &, std::shared_ptr<PendingReply>) {
                                          reportArrived = true;
                                      });
        services.errorReporting().captureError(GenericError(QStringLiteral("test"), 7, QStringLiteral("late")));
        QTRY_VERIFY(reportArrived);
        QCOMPARE(services.crashReporter().pendingReports().size(), 1);
        const QString report = services.crashReporter().pendingReports().first();

        // An analytics call on its way: the pipeline never answers either.
        std::shared_ptr<PendingReply> heldCall;
        fixture.service.routeDeferred("POST", QStringLiteral("/v1/t"),
                                      [&heldCall](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                          heldCall = reply;
                                      });
        services.analytics().track(QStringLiteral("logout"));
        QTRY_VERIFY(heldCall);

        services.stop();
        services.stop(); // a second stop does nothing

        // The socket said goodbye with 1001 (going away).
        QTRY_VERIFY(!fixture.realtime.clients().first().open);
        QCOMPARE(fixture.realtime.clients().first().closeCode, QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY(!services.realtime().isConnected());
        // The flag stream ended and is not reopened.
        QTRY_COMPARE(fixture.flags.openStreams(SignedInFixture::kFlagKey), 0);
        const int streamRequests = fixture.flags.streamRequestCount(SignedInFixture::kFlagKey);
        QTest::qWait(300); // several reconnection delays
        QCOMPARE(fixture.flags.streamRequestCount(SignedInFixture::kFlagKey), streamRequests);
        // The analytics call was ended, not left waiting on a request of a
        // program that has stopped.
        QTRY_VERIFY(!heldCall->isOpen());
        // The session's process-wide state is gone; the stored tokens are kept.
        QCOMPARE(services.api().refresher(), nullptr);
        QVERIFY(!services.api().accessToken());
        QVERIFY(!services.api().tenantId());
        QVERIFY(fixture.tokens->tokens.accessToken);
        // The undelivered report stays for the next start, which sends it.
        QVERIFY(QFileInfo::exists(report));
        fixture.services.reset();
        QVERIFY(QFileInfo::exists(report));

        fixture.service.route("POST", SignedInFixture::kReportPath,
                              [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        fixture.service.clearRequests();
        SystemClock clock;
        CrashReporter nextStart(clock);
        nextStart.start(fixture.options.crashReporting);
        QTRY_VERIFY(!QFileInfo::exists(report));
        QCOMPARE(fixture.reports().size(), 1);
        QCOMPARE(fixture.reports().first().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")), 7);
    }

    // Quitting while files are on their way: the stop cancels the run and lets
    // it wind down before the storage transport goes, so none of its requests
    // is left waiting (the sanitizer build's leak check sees every one end).
    void stopLetsUploadsInFlightWindDown()
    {
        SignedInFixture fixture;
        QVERIFY(fixture.signIn());
        AppServices &services = *fixture.services;
        StorageFake storage;
        routeAssetsToStorage(fixture.service, storage);
        QTemporaryDir files;
        QList<QUrl> queued;
        for (int i = 0; i < 20; ++i) {
            QFile file(files.filePath(QStringLiteral("quit-%1.jpg").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(50'000, char('a' + i))) == 50'000);
            queued << QUrl::fromLocalFile(file.fileName());
        }
        storage.setHolding(true);
        Uploader &uploader = services.uploader();
        uploader.selectGallery(gallery(QStringLiteral("Quit"), std::nullopt));
        uploader.queueFiles(queued, UploadMethod::dragAndDrop);
        QTRY_COMPARE(storage.heldCount(), 8);
        QVERIFY(storage.openConnections() >= 8);

        services.stop();
        QVERIFY(!uploader.hasRunsWindingDown());
        QVERIFY(uploader.findChildren<UploadRun *>().isEmpty());
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        // The requests in flight were ended, their connections closed.
        QTRY_COMPARE(storage.openConnections(), 0);
        fixture.services.reset();
    }

    // Quitting while API calls are on their way, the services' own and those
    // of callers that outlive them: no event loop runs any more to bring their
    // answers, so they end as cancelled once the services have gone, and the
    // API client goes with its network threads, before the application
    // object (a thread of Qt's left running then crashes the program's exit).
    void apiCallsOnTheirWayEndWithTheServices()
    {
        SignedInFixture fixture;
        QVERIFY(fixture.signIn());
        AppServices &services = *fixture.services;
        QList<std::shared_ptr<PendingReply>> held;
        const auto hold = [&held](const RecordedRequest &, std::shared_ptr<PendingReply> reply) { held << reply; };
        fixture.service.routeDeferred("GET", QStringLiteral("/api/v1/galleries"), hold);
        fixture.service.routeDeferred("GET", QStringLiteral("/api/v1/galleries/*"), hold);

        services.galleries().loadGalleries();
        QList<std::shared_ptr<QString>> endings;
        for (int i = 0; i < 5; ++i) {
            endings << std::make_shared<QString>();
            askDetails(services.galleryActions(), QStringLiteral("g-%1").arg(i), endings.last());
        }
        QTRY_COMPARE(held.size(), 6);
        const std::weak_ptr<HttpClient> client = services.api().http();
        QVERIFY(networkAccessThreads() > 0);

        fixture.services.reset();

        QVERIFY(client.expired());
        QVERIFY(networkAccessThreadsGone());
        for (const std::shared_ptr<QString> &ending : endings)
            QCOMPARE(*ending, QStringLiteral("cancelled"));
        // The connections were closed, not left to the server.
        QTRY_VERIFY(std::none_of(held.cbegin(), held.cend(), [](const auto &reply) { return reply->isOpen(); }));
    }

    // Quitting while an API call refused for its token waits for the token's
    // renewal, which the identity host holds: the renewal ends as cancelled,
    // the call with it, and the stored session is kept for the next start.
    void callWaitingForItsTokenRenewalEndsWithTheServices()
    {
        SignedInFixture fixture;
        QVERIFY(fixture.signIn());
        AppServices &services = *fixture.services;
        fixture.service.route("GET", QStringLiteral("/api/v1/galleries"),
                              [](const RecordedRequest &) { return FakeResponse::json(401, "{}"); });
        std::shared_ptr<PendingReply> renewal;
        fixture.service.routeDeferred("POST", QStringLiteral("/oauth/token"),
                                      [&renewal](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                          renewal = reply;
                                      });
        for (int i = 0; i < 5; ++i)
            services.galleries().loadGalleries();
        QTRY_VERIFY(renewal);
        const std::weak_ptr<HttpClient> client = services.api().http();
        // The token store goes with the services: a session cleared on the
        // way out would be told first.
        int sessionsEnded = 0;
        connect(&services.authenticator(), &Authenticator::sessionEnded, this, [&sessionsEnded] { ++sessionsEnded; });

        fixture.services.reset();

        QVERIFY(client.expired());
        QVERIFY(networkAccessThreadsGone());
        QCOMPARE(sessionsEnded, 0);
        QTRY_VERIFY(!renewal->isOpen());
        QCOMPARE(fixture.service.requests("POST", "/oauth/token").size(), 1);
    }
};

BRISVEL_TEST_MAIN(TestAppServices)
#include "tst_appservices.moc"
