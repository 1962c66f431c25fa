#include "SignedInFixture.h"
#include "TestMain.h"
#include "Waits.h"

#include "AsyncTest.h"
#include "app/Application.h"
#include "captureone/CaptureOneUploadManager.h"
#include "platform/SingleInstance.h"
#include "platform/WebAuthenticationSession.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/FeatureFlagManager.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "upload/Uploader.h"

#include <QSignalSpy>

namespace {
const QUrl kCallback(QStringLiteral("brisvel-macos://auth/callback"));
}

// The launch steps over the services, the queue of messages from later starts
// while the launch runs, and the stop.
class TestApplication : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> runtime;

private Q_SLOTS:
    void init()
    {
        // A runtime folder of this test alone for the instance socket.
        runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
    }

    void launchRunsEveryStep()
    {
        SignedInFixture fixture;
        SingleInstance instance(kCallback);
        Application application(*fixture.services, instance);
        QSignalSpy ready(&application, &Application::ready);

        application.launch(SingleInstance::activateMessage);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, kWaitMs);
        AppServices &services = *fixture.services;
        QVERIFY(application.isReady());
        QVERIFY(services.crashReporter().isStarted());
        QVERIFY(instance.isListening());
        QVERIFY(services.analytics().isInitialized());
        QVERIFY(services.authenticator().isAuthenticated());
        QVERIFY(!services.authenticator().isCheckingSession());
        QTRY_VERIFY_WITH_TIMEOUT(services.featureFlags().isLoaded(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(services.realtime().isConnected(), kWaitMs);

        application.stop();
        QVERIFY(services.isStopped());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.realtime.clients().first().closeCode, QWebSocketProtocol::CloseCodeGoingAway, kWaitMs);
    }

    void messagesWaitUntilTheLaunchEnded()
    {
        SignedInFixture fixture;
        // The session check hangs until the test lets the profile through.
        std::shared_ptr<PendingReply> heldProfile;
        fixture.service.routeDeferred("GET", QStringLiteral("/api/v1/profile"),
                                      [&heldProfile](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                          heldProfile = std::move(reply);
                                      });
        SingleInstance instance(kCallback);
        Application application(*fixture.services, instance);
        QSignalSpy activations(&application, &Application::activationRequested);

        // A sign-in waiting for its callback, as a login started from the window would.
        int completions = 0;
        std::optional<QUrl> received;
        WebAuthenticationSession signIn(fixture.browser, QUrl(QStringLiteral("https://id.example.com/authorize")),
                                        kCallback, QStringLiteral("st4te"),
                                        [&](std::optional<QUrl> url, std::optional<GenericError>) {
                                            ++completions;
                                            received = url;
                                        });
        QVERIFY(signIn.start());

        const QUrl callback(QStringLiteral("brisvel-macos://auth/callback?code=abc&state=st4te"));
        application.launch(callback.toString());
        QTRY_VERIFY_WITH_TIMEOUT(heldProfile, kWaitMs);
        QVERIFY(!application.isReady());
        Q_EMIT instance.activationRequested();
        QTest::qWait(50);
        QCOMPARE(activations.size(), 0);
        QCOMPARE(completions, 0);

        heldProfile->send(FakeResponse::json(200, SignedInFixture::kProfile));
        QTRY_VERIFY_WITH_TIMEOUT(application.isReady(), kWaitMs);
        // In the order they came: the start's own callback, then the activation.
        QCOMPARE(completions, 1);
        QCOMPARE(received, callback);
        QCOMPARE(activations.size(), 1);

        // Once ready, messages are handled as they come.
        Q_EMIT instance.activationRequested();
        QCOMPARE(activations.size(), 2);
    }

    void messagesAfterTheStopAreDropped()
    {
        SignedInFixture fixture;
        SingleInstance instance(kCallback);
        Application application(*fixture.services, instance);
        QSignalSpy activations(&application, &Application::activationRequested);
        application.launch(SingleInstance::activateMessage);
        QTRY_VERIFY_WITH_TIMEOUT(application.isReady(), kWaitMs);
        application.stop();
        Q_EMIT instance.activationRequested();
        QCOMPARE(activations.size(), 0);
    }

    // The Capture One jobs report through the program's own alerts and use its
    // uploader. Whatever this machine runs, the job cannot reach a Capture One
    // here and ends in a failure the user sees.
    void captureOneJobsUseTheProgramsServices()
    {
        SignedInFixture fixture;
        SingleInstance instance(kCallback);
        Application application(*fixture.services, instance);
        CaptureOneUploadManager &captureOne = application.captureOne();
        QCOMPARE(captureOne.state(), ExportJobState::idle());
        QVERIFY(runTask(captureOne.exportAndUpload(fixture.services->uploader()), kWaitMs).finished);
        QCOMPARE(captureOne.state().kind(), ExportJobState::Kind::error);
        const std::optional<UserFacingError> &alert = fixture.services->alerts().currentError();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Capture One Error"));
        QCOMPARE(alert->context, ErrorContext::CaptureOne);
        QVERIFY(fixture.services->uploader().isJobCancelArmed());
    }
};

BRISVEL_TEST_MAIN(TestApplication)
#include "tst_application.moc"
