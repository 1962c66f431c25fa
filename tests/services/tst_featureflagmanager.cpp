#include "Compressed.h"
#include "FakeFlagService.h"
#include "LogCapture.h"
#include "ThreadedHttpServer.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "platform/UserDefaults.h"
#include "services/FeatureFlagClient.h"
#include "services/FeatureFlagManager.h"
#include "services/api/EnvironmentManager.h"

#include <QJsonArray>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {
const QString kProductionKey = QStringLiteral("sdk-Prod0000000001");
const QString kDevelopmentKey = QStringLiteral("sdk-Dev000000001");
const QString kFlag = QStringLiteral("block-macos");

// Short waits so that reconnections happen within a test; the fetch time-out
// stays generous except where a test waits for it.
FeatureFlagTimings quickTimings(std::chrono::milliseconds fetchTimeout = 5'000ms)
{
    FeatureFlagTimings timings;
    timings.fetchTimeout = fetchTimeout;
    timings.reconnectFirstDelay = 10ms;
    timings.reconnectMaxDelay = 40ms;
    return timings;
}
} // namespace

class TestFeatureFlagManager : public QObject
{
    Q_OBJECT
private:
    FakeService *service = nullptr;
    FakeFlagService *flags = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<EnvironmentManager> environment;
    std::unique_ptr<FeatureFlagManager> manager;
    // Every evaluation the manager announced, changed or not.
    std::unique_ptr<QSignalSpy> evaluations;

    void makeManager(FeatureFlagTimings timings = quickTimings())
    {
        evaluations.reset();
        manager = std::make_unique<FeatureFlagManager>(*environment, timings);
        evaluations = std::make_unique<QSignalSpy>(manager.get(), &FeatureFlagManager::isAppBlockedChanged);
    }

    // Starts the first load and waits for its evaluation.
    void loadAndWait()
    {
        manager->loadFeatureFlags();
        QTRY_VERIFY(manager->isLoaded());
    }

    // The fetch a client makes when its stream opens has been answered and
    // evaluated: the second evaluation, after the first load's. (Its request
    // reaching the service says nothing of when its answer is evaluated.)
    void waitForStreamCatchUp()
    {
        QTRY_COMPARE(flags->fetchCount(kProductionKey), 2);
        QTRY_COMPARE(evaluations->count(), 2);
    }

private Q_SLOTS:
    void init()
    {
        service = new FakeService(this);
        flags = new FakeFlagService(*service, this);
        config = std::make_unique<TestConfig>(flags->baseUrl());
        config->set(QStringLiteral("production.featuresUrl"), flags->featuresUrl(kProductionKey).toString());
        config->set(QStringLiteral("development.featuresUrl"), flags->featuresUrl(kDevelopmentKey).toString());
        dir = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<UserDefaults>(dir->filePath(QStringLiteral("defaults.json")));
        environment = std::make_unique<EnvironmentManager>(*defaults);
    }

    void cleanup()
    {
        evaluations.reset();
        manager.reset();
        environment.reset();
        defaults.reset();
        dir.reset();
        delete flags;
        delete service;
        config.reset();
    }

    void extractsFlagService_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("apiHost");
        QTest::addColumn<QString>("clientKey");
        QTest::newRow("production form") << "https://flags.example.com/api/features/sdk-abc123" << true
                                         << "https://flags.example.com" << "sdk-abc123";
        QTest::newRow("trailing slash") << "https://flags.example.com/api/features/sdk-abc123/" << true
                                        << "https://flags.example.com" << "sdk-abc123";
        QTest::newRow("loopback keeps scheme and port") << "http://127.0.0.1:8123/api/features/key" << true
                                                        << "http://127.0.0.1:8123" << "key";
        QTest::newRow("query and deeper path ignored") << "https://f.example.com/x/features/k/more?q=1" << true
                                                       << "https://f.example.com" << "k";
        QTest::newRow("no key after features") << "https://flags.example.com/api/features" << false << "" << "";
        QTest::newRow("no features component") << "https://flags.example.com/api/sdk-abc123" << false << "" << "";
        QTest::newRow("no host") << "/api/features/sdk-abc123" << false << "" << "";
        QTest::newRow("not an address") << "http://[broken/api/features/k" << false << "" << "";
    }

    void extractsFlagService()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QFETCH(QString, apiHost);
        QFETCH(QString, clientKey);
        const auto service = FeatureFlagManager::flagServiceOf(QUrl(address));
        QCOMPARE(service.has_value(), valid);
        if (valid) {
            QCOMPARE(service->apiHost.toString(), apiHost);
            QCOMPARE(service->clientKey, clientKey);
        }
    }

    void evaluatesTheFlag_data()
    {
        QTest::addColumn<QJsonObject>("features");
        QTest::addColumn<bool>("blocked");
        const auto flag = [](const QJsonObject &definition) { return QJsonObject{{kFlag, definition}}; };
        QTest::newRow("on") << flag({{"defaultValue", true}}) << true;
        QTest::newRow("off") << flag({{"defaultValue", false}}) << false;
        QTest::newRow("missing") << QJsonObject{{"other-flag", QJsonObject{{"defaultValue", true}}}} << false;
        QTest::newRow("null value") << flag({{"defaultValue", QJsonValue::Null}}) << false;
        QTest::newRow("forced on over default off")
            << flag({{"defaultValue", false}, {"rules", QJsonArray{QJsonObject{{"force", true}}}}}) << true;
        QTest::newRow("targeted rule cannot match without attributes")
            << flag({{"defaultValue", false},
                     {"rules", QJsonArray{QJsonObject{{"condition", QJsonObject{{"country", "FR"}}},
                                                      {"force", true}}}}})
            << false;
    }

    void evaluatesTheFlag()
    {
        QFETCH(QJsonObject, features);
        QFETCH(bool, blocked);
        flags->setFeatures(kProductionKey, features);
        makeManager();
        QSignalSpy loadedSpy(manager.get(), &FeatureFlagManager::isLoadedChanged);
        QVERIFY(!manager->isLoaded());
        loadAndWait();
        QCOMPARE(manager->isAppBlocked(), blocked);
        QVERIFY(!loadedSpy.isEmpty());
        QCOMPARE(flags->requestLog().value(0), QStringLiteral("/api/features/") + kProductionKey);
        // Updates are followed from then on; the document is fetched again as
        // the stream opens, with the same outcome.
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        waitForStreamCatchUp();
        QCOMPARE(manager->isAppBlocked(), blocked);
        QVERIFY(manager->isLoaded());
    }

    void failedFetchStillEndsLoading_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("times");
        QTest::newRow("server error") << 500 << 1;
        QTest::newRow("bad key") << 404 << 1;
        // Qt sends an idempotent request once more when the connection drops.
        QTest::newRow("dropped connection") << 0 << 2;
    }

    void failedFetchStillEndsLoading()
    {
        QFETCH(int, status);
        QFETCH(int, times);
        flags->setFlag(kProductionKey, kFlag, true);
        flags->failNextFetches(status, times);
        // No stream opens, so the fetch it would bring comes later than the check.
        flags->setRefuseStreams(true);
        makeManager();
        loadAndWait();
        QVERIFY(!manager->isAppBlocked());
        QVERIFY(manager->flagClient());
    }

    void unreadableDocumentCountsAsFailure_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("<html>maintenance</html>");
        QTest::newRow("no features object") << QByteArray(R"({"features":[{"block-macos":true}]})");
    }

    void unreadableDocumentCountsAsFailure()
    {
        // A 200 whose body is not a features document: evaluated with nothing held,
        // and a later good document still applies.
        QFETCH(QByteArray, body);
        flags->setRawDocument(kProductionKey, body);
        flags->setFlag(kProductionKey, kFlag, true);
        makeManager();
        loadAndWait();
        QVERIFY(!manager->isAppBlocked());
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        flags->pushFeatures(kProductionKey);
        QTRY_VERIFY(manager->isAppBlocked());
    }

    void hangingFirstFetchEndsLoadingAfterTimeout()
    {
        const LogCapture log("brisvel.services.featureflagclient");
        flags->setFlag(kProductionKey, kFlag, true);
        flags->setHangFetches(true);
        makeManager(quickTimings(100ms));
        manager->loadFeatureFlags();
        QVERIFY(!manager->isLoaded());
        QTRY_VERIFY(manager->isLoaded());
        // The service never answers: the fetch's time-out ended the loading.
        // (On a loaded machine it may expire before the service has read the
        // request, so the service's count is only checked to grow.)
        QVERIFY(log.texts().contains(QStringLiteral("Fetching the features timed out")));
        QVERIFY(!manager->isAppBlocked());
        QTRY_VERIFY(flags->fetchCount(kProductionKey) >= 1);
        // The stream still starts, and a later push brings the real value.
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        flags->pushFeatures(kProductionKey);
        QTRY_VERIFY(manager->isAppBlocked());
    }

    void followsStreamedChanges()
    {
        flags->setFlag(kProductionKey, kFlag, false);
        makeManager();
        loadAndWait();
        QVERIFY(!manager->isAppBlocked());
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        waitForStreamCatchUp();

        QSignalSpy blockedSpy(manager.get(), &FeatureFlagManager::isAppBlockedChanged);
        flags->setFlag(kProductionKey, kFlag, true);
        flags->pushFeatures(kProductionKey);
        QTRY_VERIFY(manager->isAppBlocked());

        // An event split over several writes, after a comment line, with CRLF endings.
        flags->setFlag(kProductionKey, kFlag, false);
        const QByteArray event = "event: features\r\ndata: {\"features\":{\"block-macos\":{\"defaultValue\":false}}}\r\n\r\n";
        flags->pushRaw(kProductionKey, ": keep-alive\n\n" + event.left(20));
        QTest::qWait(20);
        QVERIFY(manager->isAppBlocked());
        flags->pushRaw(kProductionKey, event.mid(20));
        QTRY_VERIFY(!manager->isAppBlocked());

        // Other events are not features documents.
        flags->pushRaw(kProductionKey, "event: other\ndata: {\"features\":{\"block-macos\":{\"defaultValue\":true}}}\n\n");
        flags->pushRaw(kProductionKey, "event: features\ndata: not json\n\n");
        flags->setFlag(kProductionKey, kFlag, true);
        flags->pushFeatures(kProductionKey);
        QTRY_VERIFY(manager->isAppBlocked());
        // Every evaluation announces itself, changed or not: one per features
        // document applied, in the order they came, and none for the others.
        QList<bool> announced;
        for (const QList<QVariant> &evaluation : std::as_const(blockedSpy))
            announced << evaluation.at(0).toBool();
        QCOMPARE(announced, (QList<bool>{true, false, true}));
    }

    void reconnectsAndCatchesUpAfterTheStreamEnds()
    {
        flags->setFlag(kProductionKey, kFlag, false);
        makeManager();
        loadAndWait();
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        waitForStreamCatchUp();

        // While no stream is open the flag changes; the reconnection fetches it.
        flags->setRefuseStreams(true);
        flags->setFlag(kProductionKey, kFlag, true);
        flags->dropStreams();
        QTRY_VERIFY(flags->streamRequestCount(kProductionKey) >= 4); // refused attempts keep coming
        QVERIFY(!manager->isAppBlocked());
        const int fetches = flags->fetchCount(kProductionKey);

        flags->setRefuseStreams(false);
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        QTRY_VERIFY(manager->isAppBlocked());
        QCOMPARE(flags->fetchCount(kProductionKey), fetches + 1);
    }

    // The fetch a reopened stream makes is answered slowly, with the document
    // as it was before a change the stream has meanwhile brought: that late,
    // older answer must not undo the change.
    void lateFetchAnswerNeverUndoesAStreamedChange()
    {
        flags->setFlag(kProductionKey, kFlag, false);
        makeManager();
        loadAndWait();
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        waitForStreamCatchUp();

        flags->setHoldFetches(true);
        flags->dropStreams();
        QTRY_COMPARE(flags->heldFetches(), 1);
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        flags->setFlag(kProductionKey, kFlag, true);
        flags->pushFeatures(kProductionKey);
        QTRY_VERIFY(manager->isAppBlocked());

        QSignalSpy refreshes(manager.get(), &FeatureFlagManager::isAppBlockedChanged);
        flags->releaseHeldFetches();
        QTRY_COMPARE(refreshes.count(), 1);
        QVERIFY(manager->isAppBlocked());
    }

    void changeWhileTheFirstStreamAttemptFailsIsPickedUp()
    {
        // No stream has ever been open: a change published after the first
        // fetch is still fetched when the stream finally opens.
        flags->setFlag(kProductionKey, kFlag, false);
        flags->setRefuseStreams(true);
        makeManager();
        loadAndWait();
        QTRY_VERIFY(flags->streamRequestCount(kProductionKey) >= 2);
        flags->setFlag(kProductionKey, kFlag, true);
        QVERIFY(!manager->isAppBlocked());

        flags->setRefuseStreams(false);
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        QTRY_VERIFY(manager->isAppBlocked());
    }

    // A host that sends a line or an event beyond any real document is cut off
    // and reconnected with the back-off; the stream works again afterwards.
    void oversizedStreamInputIsCutOff_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("repeat");
        QTest::newRow("a line that never ends") << QByteArray("data: ") << QByteArray(64 * 1024, 'x');
        QTest::newRow("data lines without the closing blank line")
            << QByteArray("event: features\n") << (QByteArray("data: ") + QByteArray(64 * 1024, 'y') + '\n');
    }

    void oversizedStreamInputIsCutOff()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, repeat);
        flags->setFlag(kProductionKey, kFlag, false);
        makeManager();
        loadAndWait();
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        const int streams = flags->streamRequestCount(kProductionKey);
        const int fetches = flags->fetchCount(kProductionKey);

        flags->pushRaw(kProductionKey, prefix);
        const qsizetype limit = FeatureFlagClient::kMaxLineBytes + FeatureFlagClient::kMaxEventBytes;
        for (qsizetype sent = 0; sent <= limit && flags->streamRequestCount(kProductionKey) == streams;
             sent += repeat.size()) {
            flags->pushRaw(kProductionKey, repeat);
            if (sent % (1024 * 1024) == 0)
                QCoreApplication::processEvents();
        }
        // Reconnected after the back-off: the new stream is open on both ends
        // (its catch-up fetch went out) and the cut one is gone, so the push
        // below cannot land on the dead stream alone.
        QTRY_VERIFY_WITH_TIMEOUT(flags->streamRequestCount(kProductionKey) > streams, kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(flags->fetchCount(kProductionKey) > fetches, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(flags->openStreams(kProductionKey), 1, kLongWaitMs);
        QVERIFY(!manager->isAppBlocked());

        flags->setFlag(kProductionKey, kFlag, true);
        flags->pushFeatures(kProductionKey);
        QTRY_VERIFY_WITH_TIMEOUT(manager->isAppBlocked(), kLongWaitMs);
    }

    // The stream's limits count its bytes as they arrive: it asks for them
    // uncompressed, so Qt unpacks nothing out of their sight (a compressed
    // endless line never reached them). A server that compresses anyway
    // sends bytes the line limit counts as they come.
    void streamAsksForUncompressedBytes()
    {
        ThreadedHttpServer server;
        server.setAnswer("/api/features/gz-key", {QByteArray(R"({"features":{}})")});
        ThreadedHttpServer::Answer endless;
        endless.endless = true;
        endless.gzip = true;
        server.setAnswer("/sub/gz-key", endless);
        FeatureFlagClient client(server.url(""), QStringLiteral("gz-key"), [](bool) {});
        client.start();
        const auto streamHeads = [&server] {
            QList<QByteArray> heads;
            for (const QByteArray &head : server.requestHeads()) {
                if (head.startsWith("GET /sub/gz-key"))
                    heads.append(head);
            }
            return heads;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!streamHeads().isEmpty(), kLongWaitMs);
        for (const QByteArray &head : streamHeads())
            QVERIFY2(head.toLower().contains("accept-encoding: identity"), head.constData());
    }

    // A server that compresses although asked for the bytes as they are: the
    // features document is unpacked and applied; the stream, whose lines
    // cannot be told apart compressed, is cut off at once saying so, and
    // reopened with the back-off.
    void answersCompressedAnyway()
    {
        const LogCapture log("brisvel.services.featureflagclient");
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer document;
        document.body = Compressed::gzip(R"({"features":{"packed":{"defaultValue":true}}})");
        document.contentEncoding = "gzip";
        server.setAnswer("/api/features/gz-key", document);
        ThreadedHttpServer::Answer endless;
        endless.endless = true;
        endless.gzip = true;
        server.setAnswer("/sub/gz-key", endless);
        FeatureFlagTimings timings;
        timings.reconnectFirstDelay = std::chrono::milliseconds(10);
        QList<bool> refreshes;
        FeatureFlagClient client(server.url(""), QStringLiteral("gz-key"), [&](bool success) { refreshes.append(success); },
                                 timings);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(!refreshes.isEmpty(), kLongWaitMs);
        QCOMPARE(refreshes.first(), true);
        QVERIFY(client.isOn(QStringLiteral("packed")));
        const auto streamHeads = [&server] {
            int count = 0;
            for (const QByteArray &head : server.requestHeads())
                count += head.startsWith("GET /sub/gz-key") ? 1 : 0;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(streamHeads() >= 3, kLongWaitMs);
        QVERIFY(log.texts().contains(
            QStringLiteral("The update stream came compressed (gzip) though it was asked for as it is; reconnecting")));
        // Each cut-off counts as a failed attempt: the waits double, no storm.
        QTRY_VERIFY_WITH_TIMEOUT(log.texts().contains(QStringLiteral("The update stream ended; reopening in 40 ms")),
                                 20'000);
        QVERIFY(log.texts().contains(QStringLiteral("The update stream ended; reopening in 10 ms")));
        QVERIFY(log.texts().contains(QStringLiteral("The update stream ended; reopening in 20 ms")));
        QVERIFY(client.isOn(QStringLiteral("packed")));
    }

    void reloadsOnEveryEnvironmentAssignment()
    {
        flags->setFlag(kProductionKey, kFlag, false);
        flags->setFlag(kDevelopmentKey, kFlag, true);
        makeManager();
        loadAndWait();
        FeatureFlagClient *first = manager->flagClient();
        QVERIFY(first);

        environment->setCurrent(AppEnvironment::Development);
        QTRY_VERIFY(manager->isAppBlocked());
        QVERIFY(flags->fetchCount(kDevelopmentKey) >= 1);
        // The released client's stream closes.
        QTRY_COMPARE(flags->openStreams(kProductionKey), 0);

        // The same value again still builds a new client; five assignments, five loads.
        // Each client fetches once, and once more when its stream opens.
        for (int i = 0; i < 5; ++i) {
            QTRY_COMPARE(flags->openStreams(kDevelopmentKey), 1);
            QTRY_COMPARE(flags->fetchCount(kDevelopmentKey), 2 * (i + 1));
            environment->setCurrent(AppEnvironment::Development);
        }
        QTRY_COMPARE(flags->openStreams(kDevelopmentKey), 1);
        QTRY_COMPARE(flags->fetchCount(kDevelopmentKey), 12);
        QTest::qWait(50);
        QCOMPARE(flags->fetchCount(kDevelopmentKey), 12);
        QVERIFY(manager->isAppBlocked());

        environment->setCurrent(AppEnvironment::Production);
        QTRY_VERIFY(!manager->isAppBlocked());
    }

    void assignmentBeforeFirstLoadFinishedStartsNoLoad()
    {
        flags->setFlag(kProductionKey, kFlag, false);
        makeManager();
        manager->loadFeatureFlags();
        environment->setCurrent(AppEnvironment::Production);
        QTRY_VERIFY(manager->isLoaded());
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        waitForStreamCatchUp();
        QTest::qWait(50);
        // One client: its fetch, and the one when its stream opened.
        QCOMPARE(flags->streamRequestCount(kProductionKey), 1);
        QCOMPARE(flags->fetchCount(kProductionKey), 2);
    }

    void releasedClientIsIgnored()
    {
        // Production blocks; development does not, and its answer waits until
        // the test lets it go.
        flags->setFlag(kProductionKey, kFlag, true);
        flags->setFlag(kDevelopmentKey, kFlag, false);
        makeManager(quickTimings(std::chrono::milliseconds(kLongWaitMs)));
        loadAndWait();
        QVERIFY(manager->isAppBlocked());
        QTRY_COMPARE(flags->openStreams(kProductionKey), 1);
        waitForStreamCatchUp();

        flags->setHoldFetches(true);
        QSignalSpy blockedSpy(manager.get(), &FeatureFlagManager::isAppBlockedChanged);
        environment->setCurrent(AppEnvironment::Development);
        QTRY_COMPARE(flags->heldFetches(), 1);
        QCOMPARE(flags->fetchCount(kDevelopmentKey), 1);
        // The old client is gone: a push to its key reaches nobody, and the screen
        // keeps its state until the new client's first refresh.
        QTRY_COMPARE(flags->openStreams(kProductionKey), 0);
        flags->setFlag(kProductionKey, kFlag, false);
        flags->pushFeatures(kProductionKey);
        QTest::qWait(50);
        QVERIFY(manager->isAppBlocked());
        QCOMPARE(blockedSpy.count(), 0);

        // The new client's first refresh decides. (Its stream's own fetch is
        // held too, so this is the one evaluation.)
        flags->releaseHeldFetches();
        QTRY_VERIFY(!manager->isAppBlocked());
        QCOMPARE(blockedSpy.count(), 1);
    }

    void malformedFeaturesAddressGivesUp_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no key after features") << "/api/features";
        QTest::newRow("no features component") << "/api/flags/sdk-abc";
    }

    void malformedFeaturesAddressGivesUp()
    {
        QFETCH(QString, path);
        config->set(QStringLiteral("production.featuresUrl"), flags->baseUrl().toString() + path);
        flags->setFlag(kDevelopmentKey, kFlag, true);
        makeManager();
        loadAndWait();
        QVERIFY(!manager->isAppBlocked());
        QVERIFY(!manager->flagClient());
        QTest::qWait(50);
        QVERIFY(flags->requestLog().isEmpty());

        // The next assignment tries again, with the environment then current.
        environment->setCurrent(AppEnvironment::Development);
        QTRY_VERIFY(manager->isAppBlocked());
        // Fetched once, and once more when its stream opened; never with the
        // malformed production address.
        QTRY_COMPARE(flags->openStreams(kDevelopmentKey), 1);
        QTRY_COMPARE(flags->fetchCount(kDevelopmentKey), 2);
        QCOMPARE(flags->fetchCount(kProductionKey), 0);
    }
};

BRISVEL_TEST_MAIN(TestFeatureFlagManager)
#include "tst_featureflagmanager.moc"
