/*
 * Tests AnalyticsManager against a FakeService HTTP double, using a ManualClock for timestamps and
 * for the duplicate-identify window. Before each test, init builds a fresh service, a config
 * holding a write key per environment, an environment and a clock, then makes a manager whose
 * retry pause is replaced by a hook that records the requested seconds and resumes at once. Each
 * test drives initialize, identify, track, reset or stop, and waits on the deliveryFinished signal
 * through a QSignalSpy. It then inspects the recorded requests, their JSON bodies and headers, and
 * the console lines captured by ConsoleCapture. cleanup deletes the manager before the environment
 * and clock it was built on.
 */
#include "ConsoleCapture.h"
#include "FakeService.h"
#include "ManualClock.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "services/AnalyticsManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

// Expected as the body's writeKey and inside the Basic Authorization header whenever the
// environment is production at initialize.
const QString kProductionKey = QStringLiteral("0123456789abcdef0123");
// Chosen instead of the production key only when the environment is Development at the moment
// initialize runs.
const QString kDevelopmentKey = QStringLiteral("fedcba9876543210fedc");

// A coroutine that finishes immediately, so a retry resumes without any real pause while the
// requested length is still recorded.
QCoro::Task<> noWait()
{
    co_return;
}

Profile profile(const QString &id)
{
    return Profile{id, QStringLiteral("Ada"), QStringLiteral("Lovelace"), id + QStringLiteral("@example.test"), std::nullopt};
}

// An unparsable or non-object body yields an empty object, so a bad body fails on the value checks
// rather than crashing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// QtTest calls init before each test slot and cleanup after it, so no test sees requests, waits or
// manager state left by another.
class TestAnalyticsManager : public QObject
{
    Q_OBJECT
private:
    // Parented to the test object but deleted explicitly in cleanup, so each test starts with a
    // service that has no routes and no recorded requests.
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<TestEnvironment> environment;
    // Time moves only when a test calls advance, which makes the timestamp text and the identify
    // window exact.
    std::unique_ptr<ManualClock> clock;
    // Raw pointer, parented to the test object; replaced in makeManager and deleted in cleanup.
    AnalyticsManager *analytics = nullptr;
    // Seconds requested by the manager for each retry pause, in order; tests compare the whole
    // list, for example {1.0, 2.0} for three attempts.
    QList<double> waits;

    void makeManager()
    {
        // Deleting a null pointer does nothing, so the first call from init is fine; later calls
        // drop the previous manager and the deliveries it still holds.
        delete analytics;
        // The manager keeps the environment manager and the clock, so both must outlive it, which
        // is why cleanup deletes the manager first.
        analytics = new AnalyticsManager(environment->manager(), *clock, this);
        analytics->setRetryDelay([this](double seconds) {
            waits.append(seconds);
            return noWait();
        });
    }

    // Waits until `count` calls have ended; returns whether the last one was delivered.
    bool waitForDeliveries(QSignalSpy &spy, int count)
    {
        // qWaitFor keeps the event loop running until the spy has count emissions or kLongWaitMs
        // passes; a timeout counts as not delivered.
        if (!QTest::qWaitFor([&] { return spy.size() >= count; }, kLongWaitMs))
            return false;
        // Argument 1 of the latest emission is the delivered flag; the spy counts every delivery
        // since it was made, including the identify that came first.
        return spy.constLast().at(1).toBool();
    }

    // Queues one canned answer per status, in order, so each attempt takes the next one: {500,
    // 200} gives a failed first attempt and a delivered retry.
    void answerWith(const QByteArray &path, const QList<int> &statuses)
    {
        for (const int status : statuses)
            service->enqueue("POST", QString::fromLatin1(path), FakeResponse::text(status, "answer " + QByteArray::number(status)));
    }

private Q_SLOTS:
    void init()
    {
        service = new FakeService(this);
        // Points the manager's endpoints at the fake service, so no request leaves the machine.
        config = std::make_unique<TestConfig>(service->baseUrl());
        config->set(QStringLiteral("production.analyticsWriteKey"), kProductionKey);
        config->set(QStringLiteral("development.analyticsWriteKey"), kDevelopmentKey);
        environment = std::make_unique<TestEnvironment>();
        clock = std::make_unique<ManualClock>();
        // Cleared here because the list is compared as a whole and must not carry pauses from an
        // earlier test.
        waits.clear();
        makeManager();
    }

    void cleanup()
    {
        // The manager goes first because it refers to the environment and the clock; the service
        // is deleted before the config that was built from its URL.
        delete analytics;
        analytics = nullptr;
        environment.reset();
        clock.reset();
        delete service;
        config.reset();
    }

    // Calls made before initialize only warn. reset before initialize prints nothing, a second
    // initialize warns, and a track with no identified user prints two lines.
    void dropsCallsWithoutInitializationOrUser()
    {
        ConsoleCapture console;
        analytics->track(QStringLiteral("login"));
        analytics->identify(profile(QStringLiteral("u1")));
        analytics->reset();
        analytics->initialize();
        analytics->initialize();
        analytics->track(QStringLiteral("login"), {{QStringLiteral("method"), QStringLiteral("oauth")}});
        QCOMPARE(console.lines(), QStringList({
                                      "⚠️ Analytics not initialized, cannot track event: login",
                                      "⚠️ Analytics not initialized, cannot identify user",
                                      "⚠️ Analytics already initialized",
                                      "⚠️ No user ID available, cannot track event: login",
                                      "   Current userId: nil",
                                  }));
        // Gives any stray request time to reach the service before the check that nothing was
        // sent.
        QTest::qWait(50);
        QVERIFY(service->requests().isEmpty());
    }

    void identifyDocumentAndHeaders()
    {
        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        // Capture starts after initialize, so only the identify's own lines are compared.
        ConsoleCapture console;
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));

        const auto requests = service->requests("POST", QStringLiteral("/v1/i"));
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &request = requests.first();
        // The Basic credential is the write key followed by a colon and an empty password, then
        // base64-encoded.
        QCOMPARE(request.header("Authorization"), "Basic " + (kProductionKey + QLatin1Char(':')).toUtf8().toBase64());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Brisvel/\\d+\\.\\d+\\.\\d+ \\(build \\S+; Linux \\d+\\.\\d+\\.\\d+\\)$"))
                     .match(QString::fromUtf8(request.header("User-Agent")))
                     .hasMatch(),
                 request.header("User-Agent").constData());
        // Pretty-printed JSON contains newlines, while a compact document would not.
        QVERIFY(request.body.contains('\n')); // pretty-printed

        const QJsonObject body = bodyOf(request);
        // Exactly ten keys, so any extra field added to the identify document fails here.
        QCOMPARE(body.size(), 10);
        QCOMPARE(body.value("type").toString(), QStringLiteral("identify"));
        QCOMPARE(body.value("userId").toString(), QStringLiteral("u1"));
        QCOMPARE(body.value("traits").toObject(), QJsonObject({{"userType", "customer"},
                                                               {"userId", "u1"},
                                                               {"first_name", "Ada"},
                                                               {"last_name", "Lovelace"},
                                                               {"email", "u1@example.test"}}));
        QCOMPARE(body.value("writeKey").toString(), kProductionKey);
        // The clock never advances in this test, so the timestamp is the ManualClock's start value
        // formatted in UTC with a trailing Z.
        QCOMPARE(body.value("timestamp").toString(), QStringLiteral("2023-11-14T22:30:00Z"));
        QCOMPARE(body.value("sentAt"), body.value("timestamp"));
        // The message id is the prefix followed by 32 uppercase hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^ajs-next-[0-9A-F]{32}$")).match(body.value("messageId").toString()).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(body.value("anonymousId").toString())
                    .hasMatch());
        // The anonymous id sent must be the one the manager reports, which later tests rely on
        // staying fixed across reset.
        QCOMPARE(body.value("anonymousId").toString(), analytics->anonymousId());
        QCOMPARE(body.value("integrations").toObject().size(), 1);
        const QJsonObject context = body.value("context").toObject();
        // QJsonObject returns keys sorted, so this checks both the exact set and that nothing else
        // appears in the context.
        QCOMPARE(context.keys(), QStringList({"connection", "library", "locale", "userAgent"}));
        QCOMPARE(context.value("connection").toString(), QStringLiteral("macos"));
        QCOMPARE(context.value("library").toObject().value("version").toString(), QStringLiteral("custom"));
        QCOMPARE(context.value("userAgent").toString(), QString::fromUtf8(request.header("User-Agent")));

        // Delivered at once: no success line for an identify.
        QCOMPARE(console.lines(), QStringList({
                                      "📤 Sending identify for user: u1",
                                      "🌐 Sending identify to: " + service->baseUrl().toString() + "/v1/i",
                                      "✅ Analytics: User identified - u1@example.test (ID: u1)",
                                  }));
    }

    // identify must be delivered first so that the track has a user; the spy then needs two
    // emissions, not one.
    void trackDocument()
    {
        service->route("POST", QStringLiteral("/v1/t"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));

        ConsoleCapture console;
        // totalSize is larger than a 32-bit int, so the check below proves the 64-bit value
        // survives JSON, and formats checks that nested maps become nested objects.
        const QVariantMap properties{{QStringLiteral("uploads"), 3},
                                     {QStringLiteral("totalSize"), qint64(5'000'000'000)},
                                     {QStringLiteral("formats"), QVariantMap{{QStringLiteral("jpg"), 2}}}};
        analytics->track(QStringLiteral("upload_started"), properties);
        QVERIFY(waitForDeliveries(finished, 2));

        const auto requests = service->requests("POST", QStringLiteral("/v1/t"));
        QCOMPARE(requests.size(), 1);
        const QJsonObject body = bodyOf(requests.first());
        // Eleven keys: the identify document's ten, with traits replaced by event and properties.
        QCOMPARE(body.size(), 11);
        QCOMPARE(body.value("type").toString(), QStringLiteral("track"));
        QCOMPARE(body.value("event").toString(), QStringLiteral("upload_started"));
        QCOMPARE(body.value("userId").toString(), QStringLiteral("u1"));
        QCOMPARE(body.value("sentAt"), body.value("timestamp"));
        QCOMPARE(body.value("properties").toObject().value("totalSize").toInteger(), qint64(5'000'000'000));
        QCOMPARE(body.value("properties").toObject().value("formats").toObject().value("jpg").toInt(), 2);
        QCOMPARE(console.lines(), QStringList({
                                      "📤 Sending track event: upload_started for user: u1",
                                      "🌐 Sending upload_started to: " + service->baseUrl().toString() + "/v1/t",
                                      "✅ upload_started - HTTP 200 - Succeeded",
                                      "   Response: ok",
                                  }));
    }

    // The answer is 100 MiB. The manager stops after 65536 bytes, so the reply is closed before it
    // is fully read.
    void oversizedAnswerIsNamedNotRead()
    {
        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        service->route("POST", QStringLiteral("/v1/t"), [](const RecordedRequest &) {
            return FakeResponse::text(200, QByteArray(100 * 1024 * 1024, 'x'));
        });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));

        // The cut-off reply is closed; reading it anyway would only warn.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("not open")));
        ConsoleCapture console;
        analytics->track(QStringLiteral("upload_started"), {});
        QVERIFY(waitForDeliveries(finished, 2));
        // A single request shows the cut-off answer was not treated as a failure worth retrying.
        QCOMPARE(service->requests("POST", QStringLiteral("/v1/t")).size(), 1);
        QCOMPARE(console.lines().constLast(), QStringLiteral("   Response: The answer was larger than 65536 bytes"));
    }

    // Each row gives the queued statuses, how many attempts are expected, the delivered flag, the
    // pauses requested and the start of the final console line.
    void retries_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QList<double>>("expectedWaits");
        QTest::addColumn<QString>("lastLine");
        // Pauses double each time, 1.0 then 2.0, and no pause follows the third and last attempt.
        QTest::newRow("503 every time") << QList<int>{503, 503, 503} << 3 << false << QList<double>{1.0, 2.0}
                                        << "❌ login - Failed after 3 attempts";
        QTest::newRow("server error then success") << QList<int>{500, 200} << 2 << true << QList<double>{1.0}
                                                   << "   Response: answer 200";
        // A 4xx ends the delivery at once, with no pause and no retry.
        QTest::newRow("client error ends at once") << QList<int>{404} << 1 << false << QList<double>{}
                                                   << "❌ login - HTTP 404 (client error, not retrying): answer 404";
        // Only 200 counts as delivered, so a 201 is retried like a failure, but the run ends on
        // the attempt warning rather than a "Failed after" line.
        QTest::newRow("201 is not delivered") << QList<int>{201, 201, 201} << 3 << false << QList<double>{1.0, 2.0}
                                              << "⚠️ login - Attempt 3/3 - HTTP 201: answer 201";
    }

    void retries()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, attempts);
        QFETCH(bool, delivered);
        QFETCH(QList<double>, expectedWaits);
        QFETCH(QString, lastLine);

        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));

        // Queued after the identify is delivered, so the identify's own 200 route is not affected.
        answerWith("/v1/t", statuses);
        ConsoleCapture console;
        // The counter rises as soon as track is called and stays at 1 through every attempt and
        // pause.
        QCOMPARE(analytics->deliveriesUnderWay(), 0);
        analytics->track(QStringLiteral("login"), {{QStringLiteral("method"), QStringLiteral("oauth")}});
        // Under way through every attempt and pause, ended with the last.
        QCOMPARE(analytics->deliveriesUnderWay(), 1);
        // The predicate runs on every poll, so this records whether the counter ever dropped
        // before the second signal arrived.
        bool countedThroughout = true;
        QVERIFY(QTest::qWaitFor([&] {
            countedThroughout &= finished.size() == 2 || analytics->deliveriesUnderWay() == 1;
            return finished.size() == 2;
        }, 10'000));
        QVERIFY(countedThroughout);
        QCOMPARE(analytics->deliveriesUnderWay(), 0);
        QCOMPARE(finished.constLast().at(1).toBool(), delivered);
        // A short wait so that any extra attempt after the end would show up in the request count.
        QTest::qWait(20); // nothing more may follow

        const auto requests = service->requests("POST", QStringLiteral("/v1/t"));
        QCOMPARE(requests.size(), attempts);
        // Every retry resends the identical body, message id included.
        for (const RecordedRequest &request : requests)
            QCOMPARE(request.body, requests.first().body);
        QCOMPARE(waits, expectedWaits);
        QVERIFY2(console.lines().constLast().startsWith(lastLine), qPrintable(console.lines().join('\n')));
        QCOMPARE(console.linesStartingWith(QStringLiteral("❌ login - Failed after")).size(), lastLine.contains("Failed after") ? 1 : 0);
        // Each pause is printed with one decimal, so 1.0 appears as "1.0s".
        for (const double wait : expectedWaits)
            QVERIFY(console.contains(QStringLiteral("   ⏳ Retrying in %1s...").arg(QString::number(wait, 'f', 1))));
    }

    void stopEndsTheDeliveriesUnderWay_data()
    {
        QTest::addColumn<bool>("destroyed"); // else stopped
        QTest::addColumn<bool>("retrying");  // waiting to try again, else for the answer
        QTest::newRow("stopped while the pipeline holds the request") << false << false;
        QTest::newRow("destroyed while the pipeline holds the request") << true << false;
        QTest::newRow("stopped while waiting to try again") << false << true;
        QTest::newRow("destroyed while waiting to try again") << true << true;
    }

    // A delivery left waiting would stay suspended for the rest of the process;
    // under the sanitizer build the test process then ends with a leak report.
    void stopEndsTheDeliveriesUnderWay()
    {
        // Destroyed means the manager is deleted; otherwise stop is called. Retrying means the
        // delivery is in its pause; otherwise it is waiting on the held reply.
        QFETCH(bool, destroyed);
        QFETCH(bool, retrying);
        // With the hook removed, the manager uses its own pause; the wait of 1.3 s further down
        // must outlast the 1 s one.
        analytics->setRetryDelay(nullptr); // the real pause: 1 s after the first failure
        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        std::shared_ptr<PendingReply> held;
        // In the retrying rows the service answers 503 at once so the manager enters its pause; in
        // the others the reply is kept unanswered, holding the request open.
        service->routeDeferred("POST", QStringLiteral("/v1/t"),
                               [&](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                   if (retrying)
                                       reply->send(FakeResponse::text(503, "busy"));
                                   else
                                       held = reply;
                               });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));

        ConsoleCapture console;
        analytics->track(QStringLiteral("login"));
        if (retrying)
            QTRY_VERIFY(console.contains(QStringLiteral("   ⏳ Retrying in 1.0s...")));
        else
            QTRY_VERIFY(held);
        QCOMPARE(analytics->deliveriesUnderWay(), 1);
        // Snapshot taken before stopping; afterwards only the sending line of the later track may
        // be added.
        QStringList expectedLines = console.lines();

        if (destroyed) {
            delete analytics;
            analytics = nullptr;
        } else {
            analytics->stop();
            // After stop, track still prints its sending line, but the request count below stays
            // at 1.
            analytics->track(QStringLiteral("upload_started")); // sends nothing now
            expectedLines << QStringLiteral("📤 Sending track event: upload_started for user: u1");
            QTRY_COMPARE(analytics->deliveriesUnderWay(), 0);
        }

        // The held request must be closed by the manager rather than left open on the service.
        if (held)
            QTRY_VERIFY(!held->isOpen()); // the request was ended, not left to run
        if (analytics) {
            // The delivery let go of its reply once the abort was over.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(analytics->findChildren<QNetworkReply *>().isEmpty());
        }
        // Waits past the 1 s pause in the retrying rows, so that a second attempt would have been
        // made by now.
        QTest::qWait(retrying ? 1'300 : 50); // past the pause: no second attempt
        QCOMPARE(service->requests("POST", QStringLiteral("/v1/t")).size(), 1);
        // Only the identify emitted; an ended delivery emits no deliveryFinished.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(console.lines(), expectedLines);
    }

    void transportFailuresAreRetried()
    {
        // A port nobody listens on: every attempt is refused before anything is sent.
        quint16 closedPort = 0;
        {
            // Binds an ephemeral local port and releases it when the block ends, leaving a port
            // with no listener for the manager to be refused on.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        // Overrides the analytics base URL, so every attempt fails at the transport level.
        config->set(QStringLiteral("analyticsUrl"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        ConsoleCapture console;
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, kLongWaitMs));
        QCOMPARE(finished.first().at(1).toBool(), false);
        // Transport failures are retried like server errors: three attempts with pauses of 1.0 and
        // 2.0.
        QCOMPARE(waits, QList<double>({1.0, 2.0}));
        QCOMPARE(console.linesStartingWith(QStringLiteral("⚠️ identify - Attempt ")).size(), 3);
        QVERIFY(console.linesStartingWith(QStringLiteral("⚠️ identify - Attempt 3/3 - Network error: ")).size() == 1);
        QCOMPARE(console.linesStartingWith(QStringLiteral("❌ identify - Failed after 3 attempts: ")).size(), 1);
        // The address never leaks into the error text beyond the line that names it.
        QVERIFY(!console.lines().constLast().contains(QStringLiteral("/v1/i")));
    }

    void identifySucceedingLateSaysSo()
    {
        // The first identify attempt gets 502 and the retry gets 200, so success is reported with
        // its attempt number.
        answerWith("/v1/i", {502, 200});
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        ConsoleCapture console;
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));
        QCOMPARE(console.lines().constLast(), QStringLiteral("✅ identify succeeded (attempt 2)"));
    }

    void identifyWindow_data()
    {
        QTest::addColumn<QString>("secondUser");
        QTest::addColumn<double>("secondsApart");
        QTest::addColumn<int>("requests");
        // At 1.5 s the same user is skipped; at 2.0 s it is sent again, so the window ends before
        // 2 seconds. A different user is always sent.
        QTest::newRow("same user 1.5 s apart") << "u1" << 1.5 << 1;
        QTest::newRow("same user 2.0 s apart") << "u1" << 2.0 << 2;
        QTest::newRow("another user at once") << "u2" << 0.0 << 2;
    }

    void identifyWindow()
    {
        QFETCH(QString, secondUser);
        QFETCH(double, secondsApart);
        QFETCH(int, requests);
        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        analytics->identify(profile(QStringLiteral("u1")));
        // Moves the manual clock between the two identifies; the window is measured on this clock.
        clock->advance(secondsApart);
        ConsoleCapture console;
        analytics->identify(profile(secondUser));
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == requests; }, kLongWaitMs));
        QTest::qWait(20);
        QCOMPARE(service->requests("POST", QStringLiteral("/v1/i")).size(), requests);
        if (requests == 1)
            QCOMPARE(console.lines(), QStringList({"⏭️ Analytics: Skipping duplicate identify for user u1 (last identified 1.50s ago)"}));
        QCOMPARE(analytics->currentUserId(), secondUser);
    }

    void logoutCarriesTheUserAndResetDropsLaterEvents()
    {
        // A wildcard route answers both identify and track.
        service->route("POST", QStringLiteral("/v1/*"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        const QString anonymousId = analytics->anonymousId();
        analytics->identify(profile(QStringLiteral("u1")));
        // A track made before reset still carries u1, and with no properties given it sends an
        // empty properties object.
        analytics->track(QStringLiteral("logout"));
        ConsoleCapture console;
        analytics->reset();
        analytics->track(QStringLiteral("gallery_created"));
        // Two emissions, the identify and the logout track; the track after reset sends nothing.
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, kLongWaitMs));

        const auto tracks = service->requests("POST", QStringLiteral("/v1/t"));
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(bodyOf(tracks.first()).value("event").toString(), QStringLiteral("logout"));
        QCOMPARE(bodyOf(tracks.first()).value("userId").toString(), QStringLiteral("u1"));
        QCOMPARE(bodyOf(tracks.first()).value("properties").toObject(), QJsonObject());
        QVERIFY(console.contains(QStringLiteral("✅ Analytics: User session ended")));
        QVERIFY(console.contains(QStringLiteral("⚠️ No user ID available, cannot track event: gallery_created")));
        // reset clears the user but keeps the anonymous id.
        QCOMPARE(analytics->anonymousId(), anonymousId);
        // A new sign-in right after is not a duplicate.
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 3; }, kLongWaitMs));
    }

    void writeKeyIsChosenOnceAtInitialize()
    {
        service->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        // The environment is switched to Development before initialize and back to Production
        // after it.
        environment->manager().setCurrent(AppEnvironment::Development);
        analytics->initialize();
        environment->manager().setCurrent(AppEnvironment::Production);
        // Delivers any queued change notification before identify, so a write key picked up late
        // would show up here.
        QCoreApplication::processEvents();
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(waitForDeliveries(finished, 1));
        const RecordedRequest request = service->requests().constLast();
        QCOMPARE(bodyOf(request).value("writeKey").toString(), kDevelopmentKey);
        QCOMPARE(request.header("Authorization"), "Basic " + (kDevelopmentKey + ':').toUtf8().toBase64());
    }

    void credentialsNeverFollowARedirectToAnotherOrigin()
    {
        FakeService elsewhere;
        elsewhere.route("POST", QStringLiteral("/*"), [](const RecordedRequest &) { return FakeResponse::text(200, "ok"); });
        // An absolute URL on a different host and port, so a redirect to it crosses origins.
        const QByteArray location = elsewhere.baseUrl().toString().toUtf8() + "/v1/i";
        service->route("POST", QStringLiteral("/v1/i"), [location](const RecordedRequest &) {
            // A 307 keeps the method and body, which is what would carry the credentials to the
            // other server.
            FakeResponse response = FakeResponse::text(307);
            response.headers.append({"Location", location});
            return response;
        });
        QSignalSpy finished(analytics, &AnalyticsManager::deliveryFinished);
        analytics->initialize();
        analytics->identify(profile(QStringLiteral("u1")));
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, kLongWaitMs));
        QCOMPARE(finished.first().at(1).toBool(), false);
        // The other server received nothing, so neither the credentials nor the body crossed
        // origins.
        QVERIFY(elsewhere.requests().isEmpty());
        // Each redirect counts as a failed attempt and is retried until the limit, so the first
        // service sees exactly kMaxAttempts requests.
        QCOMPARE(service->requests("POST", QStringLiteral("/v1/i")).size(), AnalyticsManager::kMaxAttempts);
    }
};

// The class declares Q_OBJECT in this source file, so the generated moc file must be included
// after it.
BRISVEL_TEST_MAIN(TestAnalyticsManager)
#include "tst_analyticsmanager.moc"
