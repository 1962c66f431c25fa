#include "FakeRealtimeServer.h"
#include "FakeService.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "services/WebSocketManager.h"
#include "services/api/Endpoint.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

const QString kToken = QStringLiteral("eyJ+tok/en=&x y");

QString galleryEvent(const QString &name, const QString &galleryMembers)
{
    return QStringLiteral(R"({"name":"%1","payload":{"gallery":{%2}}})").arg(name, galleryMembers);
}

} // namespace

class TestWebSocketManager : public QObject
{
    Q_OBJECT
private:
    FakeService *service = nullptr;
    FakeRealtimeServer *realtime = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<TestApiSession> api;
    WebSocketManager *manager = nullptr;
    QList<GalleryDetails> updated;
    QList<GalleryDetails> created;
    QList<QString> deleted;

    void installHandlers()
    {
        QObject::connect(manager, &WebSocketManager::galleryUpdated, this,
                         [this](const GalleryDetails &gallery) { updated.append(gallery); });
        QObject::connect(manager, &WebSocketManager::galleryCreated, this,
                         [this](const GalleryDetails &gallery) { created.append(gallery); });
        QObject::connect(manager, &WebSocketManager::galleryDeleted, this,
                         [this](const QString &id) { deleted.append(id); });
    }

    bool connectAndWait()
    {
        manager->connect();
        return QTest::qWaitFor([&] { return manager->isConnected() && !realtime->clients().isEmpty(); }, kLongWaitMs);
    }

    // Frames are handled in order: once the marker deletion arrived, every frame
    // sent before it has been handled too.
    bool sendThenMarker(const QString &frame)
    {
        realtime->sendText(frame);
        realtime->sendText(galleryEvent(QStringLiteral("gallery.deleted"), R"("id":"marker","path":"m")"));
        const bool arrived = QTest::qWaitFor([&] { return deleted.contains(QStringLiteral("marker")); }, kLongWaitMs);
        deleted.removeAll(QStringLiteral("marker"));
        return arrived;
    }

private Q_SLOTS:
    void init()
    {
        service = new FakeService(this);
        realtime = new FakeRealtimeServer(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        config->set(QStringLiteral("production.realtimeUrl"), realtime->url().toString());
        config->set(QStringLiteral("development.realtimeUrl"), realtime->silentUrl().toString());
        environment = std::make_unique<TestEnvironment>();
        api = std::make_unique<TestApiSession>(environment->manager(), kToken);
        manager = new WebSocketManager(environment->manager(), *api, this);
        updated.clear();
        created.clear();
        deleted.clear();
        installHandlers();
    }

    void cleanup()
    {
        delete manager;
        api.reset();
        environment.reset();
        delete realtime;
        delete service;
        config.reset();
    }

    void addressCarriesOnlyTheToken()
    {
        QVERIFY(connectAndWait());
        const QUrl requested = realtime->clients()[0].requestUrl;
        QCOMPARE(requested.path(), QStringLiteral("/"));
        QCOMPARE(requested.query(QUrl::FullyEncoded),
                 QStringLiteral("jwt=") + QString::fromLatin1(QUrl::toPercentEncoding(kToken)));
    }

    void connectsOnceAndOnlyWithAToken()
    {
        (*api)->setAccessToken(std::nullopt);
        manager->connect(); // nothing to authorise with: no socket
        (*api)->setAccessToken(QStringLiteral("second"));
        manager->connect();
        manager->connect(); // a socket is held: nothing new
        QVERIFY(QTest::qWaitFor([&] { return manager->isConnected(); }, kLongWaitMs));
        QCOMPARE(realtime->clients().size(), 1);
        QCOMPARE(QUrlQuery(realtime->clients()[0].requestUrl).queryItemValue(QStringLiteral("jwt")),
                 QStringLiteral("second"));
    }

    void joinsTheChosenWorkspaceWhenRunning()
    {
        (*api)->setTenantId(QStringLiteral("tenant-1"));
        QSignalSpy connectedSpy(manager, &WebSocketManager::isConnectedChanged);
        QVERIFY(connectAndWait());
        QCOMPARE(connectedSpy.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return realtime->receivedTexts().size() == 1; }, kLongWaitMs));
        const QJsonObject join = QJsonDocument::fromJson(realtime->receivedTexts()[0].toUtf8()).object();
        QCOMPARE(join,
                 (QJsonObject{{"jsonrpc", "2.0"},
                              {"method", "tenant.join"},
                              {"params", QJsonObject{{"id_tenant", "tenant-1"}}}}));
        QVERIFY(!realtime->receivedTexts()[0].contains(QLatin1Char(' '))); // compact
    }

    void joinsLaterWhenNoWorkspaceWasChosen()
    {
        QVERIFY(connectAndWait());
        manager->joinTenant(); // still no workspace: nothing sent
        (*api)->setTenantId(QStringLiteral("t2"));
        manager->joinTenant();
        QVERIFY(QTest::qWaitFor([&] { return !realtime->receivedTexts().isEmpty(); }, kLongWaitMs));
        QVERIFY(sendThenMarker(QStringLiteral("{}"))); // a round trip: nothing else was sent
        QCOMPARE(realtime->receivedTexts().size(), 1);
        QVERIFY(realtime->receivedTexts()[0].contains(QStringLiteral("\"id_tenant\":\"t2\"")));
    }

    void eventsReachEveryListener()
    {
        // A second view listening at the same time hears the same events.
        QSignalSpy otherUpdates(manager, &WebSocketManager::galleryUpdated);
        QSignalSpy otherDeletions(manager, &WebSocketManager::galleryDeleted);
        QVERIFY(connectAndWait());
        realtime->sendText(galleryEvent(QStringLiteral("gallery.created"), R"("id":"c1","path":"p1","title":"New")"));
        realtime->sendText(galleryEvent(QStringLiteral("gallery.updated"), R"("id":"u1","path":"p2","assets_count":3)"));
        // Data frames holding UTF-8 text are read like text frames.
        realtime->sendBinary(galleryEvent(QStringLiteral("gallery.updated"), R"("id":"b1","path":"p3")").toUtf8());
        QVERIFY(sendThenMarker(galleryEvent(QStringLiteral("gallery.deleted"), R"("id":"d1","path":"p4")")));

        QCOMPARE(updated.size(), 3);
        QCOMPARE(updated[0].id, QStringLiteral("c1"));
        QCOMPARE(updated[0].title, QStringLiteral("New"));
        QCOMPARE(updated[0].permissions->canEdit, true);
        QCOMPARE(updated[1].id, QStringLiteral("u1"));
        QCOMPARE(updated[1].totalAssetsCount, qint64(3));
        QCOMPARE(updated[2].id, QStringLiteral("b1"));
        QVERIFY(created.isEmpty()); // creations arrive as updates
        QCOMPARE(deleted, QList<QString>{QStringLiteral("d1")});
        QCOMPARE(otherUpdates.size(), 3);
        QCOMPARE(otherUpdates.at(0).at(0).value<GalleryDetails>().id, QStringLiteral("c1"));
        QCOMPARE(otherDeletions.size(), 2); // with the marker
        QCOMPARE(otherDeletions.at(0).at(0).toString(), QStringLiteral("d1"));
    }

    void framesThatAreNoEventsAreDropped_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("join answer") << QStringLiteral(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
        QTest::newRow("reply that looks like an event")
            << QStringLiteral(R"({"jsonrpc":"2.0","name":"gallery.deleted","payload":{"gallery":{"id":"x","path":"p"}}})");
        QTest::newRow("request without event members") << QStringLiteral(R"({"jsonrpc":"2.0","method":"ping"})");
        QTest::newRow("not JSON") << QStringLiteral("hello");
        QTest::newRow("unknown name") << galleryEvent(QStringLiteral("gallery.archived"), R"("id":"x","path":"p")");
        QTest::newRow("deletion without path") << galleryEvent(QStringLiteral("gallery.deleted"), R"("id":"x")");
        QTest::newRow("teaser width as text")
            << galleryEvent(QStringLiteral("gallery.updated"), R"("id":"x","path":"p","teaser":{"width":"1"})");
    }

    void framesThatAreNoEventsAreDropped()
    {
        QFETCH(QString, frame);
        QVERIFY(connectAndWait());
        QVERIFY(sendThenMarker(frame));
        QVERIFY(updated.isEmpty());
        QVERIFY(deleted.isEmpty());
        QVERIFY(created.isEmpty());
    }

    void dataFrameThatIsNotUtf8IsDropped()
    {
        QVERIFY(connectAndWait());
        realtime->sendBinary(QByteArray("\xff\xfe{}", 4));
        QVERIFY(sendThenMarker(QStringLiteral("{}")));
        QVERIFY(manager->isConnected());
    }

    void disconnectClosesWithGoingAway()
    {
        QVERIFY(connectAndWait());
        manager->disconnect();
        QVERIFY(!manager->isConnected()); // at once
        QVERIFY(QTest::qWaitFor([&] { return !realtime->clients()[0].open; }, kLongWaitMs));
        QCOMPARE(realtime->clients()[0].closeCode, QWebSocketProtocol::CloseCodeGoingAway);
        // Idle again: the next sign-in opens a new socket.
        QVERIFY(connectAndWait());
        QCOMPARE(realtime->clients().size(), 2);
    }

    void closedByTheServer()
    {
        QVERIFY(connectAndWait());
        realtime->closeAll();
        QVERIFY(QTest::qWaitFor([&] { return !manager->isConnected(); }, kLongWaitMs));
        // No reconnection by itself...
        QTest::qWait(50);
        QCOMPARE(realtime->clients().size(), 1);
        // ...but the ended socket is not held: a later connect opens a new one.
        QVERIFY(connectAndWait());
        QCOMPARE(realtime->clients().size(), 2);
    }

    void socketThatNeverOpensIsGivenUp()
    {
        environment->manager().setCurrent(AppEnvironment::Development); // the silent host
        manager->setReadinessTimeout(std::chrono::milliseconds(100));
        QSignalSpy connectedSpy(manager, &WebSocketManager::isConnectedChanged);
        manager->connect();
        QVERIFY(QTest::qWaitFor([&] { return realtime->silentConnectionCount() == 1; }, kLongWaitMs));
        // Given up: the next connect tries again instead of waiting on the dead one.
        QVERIFY(QTest::qWaitFor([&] {
            manager->connect();
            return realtime->silentConnectionCount() == 2;
        }, kLongWaitMs));
        QVERIFY(connectedSpy.isEmpty());
        QVERIFY(!manager->isConnected());
    }
};

BRISVEL_TEST_MAIN(TestWebSocketManager)
#include "tst_websocketmanager.moc"
