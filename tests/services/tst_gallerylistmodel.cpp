/*
 * Checks the gallery list model as wired inside a signed-in fixture, driving it through a fake web
 * service and a fake realtime host. Before each test, init signs in, selects the first available
 * tenant, waits for the realtime socket to connect, then attaches a QAbstractItemModelTester that
 * reports any model-rule breach as a test failure. The helpers build gallery JSON, list responses
 * and socket frames. load queues one list response and runs a load to its end. push sends frames
 * and then waits for a trailing deletion marker, relying on frames being handled in order. The
 * tests cover load order and loading signals, failed and superseded loads, sort changes, realtime
 * create, update and delete, clearing of the uploader's selection, and asset-count text.
 */
#include "AsyncTest.h"
#include "SignedInFixture.h"
#include "TestMain.h"

#include "services/GalleryListModel.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "upload/Uploader.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <memory>

namespace {

// The one endpoint path that queued responses, deferred routes and request lookups all key on.
const QString kList = QStringLiteral("/api/v1/galleries");

// The path is derived from the id, so "g3" gives "p-g3", which lets tests check that the path
// field round-trips through GalleryRole. The title key is left out when the title is empty, so a
// gallery can arrive without one.
QJsonObject galleryJson(const QString &id, const QString &title = {}, int count = 0)
{
    // total_assets_count defaults to 0, so a listed gallery's CountTextRole reads "No assets"
    // unless a count is given.
    QJsonObject json{{"id", id}, {"path", "p-" + id}, {"total_assets_count", count}};
    if (!title.isEmpty())
        json.insert("title", title);
    return json;
}

// Wraps galleries in a {"data":[...]} envelope and titles each one "Gallery <id>". For example,
// {"g3"} puts "Gallery g3" under the display role.
QByteArray listJson(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(galleryJson(id, "Gallery " + id));
    return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact);
}

// Every realtime event uses this one shape: a name plus payload.gallery. Created, updated and
// deleted frames differ only in the name.
QString socketFrame(const QString &name, const QJsonObject &gallery)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"name", name}, {"payload", QJsonObject{{"gallery", gallery}}}})
                                 .toJson(QJsonDocument::Compact));
}

// Reads ids row by row through IdRole, so comparisons see the model's visible order, duplicates
// included.
QStringList idsOf(const GalleryListModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row).data(GalleryListModel::IdRole).toString());
    return ids;
}

} // namespace

// The grid's list over the real composition root: loads through the fake web
// API, edits from frames the fake realtime host pushes over the socket.
class TestGalleryListModel : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<SignedInFixture> fixture;
    // Watches the model owned by the fixture, so cleanup must reset it before the fixture.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The reference lives only as long as the fixture, which init rebuilds for every test.
    GalleryListModel &model() { return fixture->services->galleries(); }
    Uploader &uploader() { return fixture->services->uploader(); }

    // Loads the given list and waits for its end.
    bool load(const QStringList &ids)
    {
        // The queued response answers the next list GET. The helper is true only if the task
        // finished and the rows match ids in the same order.
        fixture->service.enqueue("GET", kList, FakeResponse::json(200, listJson(ids)));
        return runTask(model().loadGalleries()).finished && idsOf(model()) == ids;
    }

    // Frames are handled in order: once the marker arrived, the frames before it have been handled.
    bool push(const QStringList &frames)
    {
        // The spy is created before any frame is sent, so the marker's signal cannot arrive
        // unseen.
        QSignalSpy marker(&fixture->services->realtime(), &WebSocketManager::galleryDeleted);
        for (const QString &frame : frames)
            fixture->realtime.sendText(frame);
        // The marker deletes an id that no list here contains, so it changes no rows. Its signal
        // only shows that every earlier frame has been handled.
        fixture->realtime.sendText(socketFrame("gallery.deleted", galleryJson("marker")));
        // Waits up to kLongWaitMs for the marker and returns false if it never comes.
        return QTest::qWaitFor([&] {
            return std::any_of(marker.cbegin(), marker.cend(),
                               [](const QList<QVariant> &args) { return args.at(0).toString() == "marker"; });
        }, kLongWaitMs);
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SignedInFixture>();
        QVERIFY(fixture->signIn());
        // Later loads carry this tenant's header; the first load test checks it as "a".
        fixture->services->authenticator().selectTenant(fixture->services->authenticator().availableTenants().first());
        // The socket must be connected before any test pushes frames, or the frames could be lost.
        QVERIFY(QTest::qWaitFor([&] { return fixture->services->realtime().isConnected(); }, kLongWaitMs));
        // Checks every change the model announces against Qt's model rules.
        tester = std::make_unique<QAbstractItemModelTester>(&model(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        tester.reset();
        fixture.reset();
    }

    void loadShowsTheListInTheOrderReceived()
    {
        QSignalSpy loading(&model(), &GalleryListModel::isLoadingChanged);
        QVERIFY(load({"g3", "g1", "g2"}));
        // Exactly two emissions are expected: true when the load starts and false when it ends.
        QCOMPARE(loading.size(), 2);
        QCOMPARE(loading.at(0).at(0).toBool(), true);
        QCOMPARE(loading.at(1).at(0).toBool(), false);
        QVERIFY(!model().hasError());
        QCOMPARE(model().index(0).data().toString(), QStringLiteral("Gallery g3"));
        QCOMPARE(model().index(0).data(GalleryListModel::CountTextRole).toString(), QStringLiteral("No assets"));
        QCOMPARE(model().index(0).data(GalleryListModel::GalleryRole).value<GalleryDetails>().path,
                 QStringLiteral("p-g3"));
        // The tenant's header went with it.
        QCOMPARE(fixture->service.requests("GET", kList).last().header("brisvel-tenant"), QByteArray("a"));
    }

    void failedLoadKeepsTheListAndTellsWhy()
    {
        QVERIFY(load({"g1", "g2"}));
        // A 200 answer whose only entry has just an id counts as a failed load. The error flag is
        // set, loading ends and the earlier rows stay.
        fixture->service.enqueue("GET", kList, FakeResponse::json(200, R"({"data":[{"id":"x"}]})"));
        runTask(model().loadGalleries());
        QVERIFY(model().hasError());
        QVERIFY(!model().isLoading());
        QCOMPARE(idsOf(model()), (QStringList{"g1", "g2"}));

        // Retry: the error goes as the load starts, the new list comes with its end.
        QVERIFY(load({"g9"}));
        QVERIFY(!model().hasError());
    }

    void sortChangeReloadsInTheNewOrderAndShowingAgainStartsFromLastModified()
    {
        QVERIFY(load({"g1"}));
        // Clearing the recorded requests means the two counted below are only the sort reload and
        // the showAgain reload.
        fixture->service.clearRequests();
        fixture->service.enqueue("GET", kList, FakeResponse::json(200, listJson({"g2", "g1"})));
        model().setSorting(SortingOption::dateCreated);
        // setSorting starts the reload at once, so loading is already true right after the call.
        QVERIFY(model().isLoading());
        QVERIFY(QTest::qWaitFor([&] { return !model().isLoading(); }, kLongWaitMs));
        QCOMPARE(idsOf(model()), (QStringList{"g2", "g1"}));

        // The order already chosen sends nothing.
        model().setSorting(SortingOption::dateCreated);
        QVERIFY(!model().isLoading());

        fixture->service.enqueue("GET", kList, FakeResponse::json(200, listJson({"g1"})));
        // showAgain sets the order back to lastModified and reloads. That is why the second
        // request carries sort[]=-last_changed_at after the first carried -created_at.
        model().showAgain();
        QCOMPARE(model().sorting(), SortingOption::lastModified);
        QVERIFY(QTest::qWaitFor([&] { return !model().isLoading(); }, kLongWaitMs));
        const QList<RecordedRequest> sent = fixture->service.requests("GET", kList);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).query.queryItemValue("sort[]", QUrl::FullyDecoded), QStringLiteral("-created_at"));
        QCOMPARE(sent.at(1).query.queryItemValue("sort[]", QUrl::FullyDecoded), QStringLiteral("-last_changed_at"));
    }

    // The user switches the order quickly: two loads run at once. Whichever
    // answer comes last, the list is the one of the order shown, and the
    // loading view stays until that one is in.
    void aSupersededLoadNeverOverwritesTheNewerOne_data()
    {
        QTest::addColumn<bool>("olderAnswersFirst");
        QTest::newRow("older answer first") << true;
        QTest::newRow("older answer last") << false;
    }

    void aSupersededLoadNeverOverwritesTheNewerOne()
    {
        QFETCH(bool, olderAnswersFirst);
        QVERIFY(load({"start"}));
        // Replies are held, keyed by their sort[] value, so the test picks which answer arrives
        // first.
        QHash<QString, std::shared_ptr<PendingReply>> held;
        fixture->service.routeDeferred("GET", kList, [&held](const RecordedRequest &request, std::shared_ptr<PendingReply> reply) {
            held.insert(request.query.queryItemValue("sort[]", QUrl::FullyDecoded), reply);
        });
        model().setSorting(SortingOption::dateCreated);
        // Two loads are now in flight. The lastModified one is the newer and is the only one
        // allowed to end the loading state.
        model().setSorting(SortingOption::lastModified);
        QVERIFY(QTest::qWaitFor([&] { return held.size() == 2; }, kLongWaitMs));

        const auto answer = [&](const QString &sort, const QStringList &ids) {
            held.value(sort)->send(FakeResponse::json(200, listJson(ids)));
        };
        if (olderAnswersFirst) {
            answer("-created_at", {"old-order"});
            // The older answer ends nothing: still loading, list untouched.
            QTest::qWait(200);
            QVERIFY(model().isLoading());
            QCOMPARE(idsOf(model()), QStringList{"start"});
            answer("-last_changed_at", {"new-order"});
            QVERIFY(QTest::qWaitFor([&] { return !model().isLoading(); }, kLongWaitMs));
        } else {
            answer("-last_changed_at", {"new-order"});
            QVERIFY(QTest::qWaitFor([&] { return !model().isLoading(); }, kLongWaitMs));
            // The older answer arrives after the newer load has finished. It must neither replace
            // the rows nor restart loading.
            answer("-created_at", {"old-order"});
            QTest::qWait(200);
        }
        QCOMPARE(idsOf(model()), QStringList{"new-order"});
        QVERIFY(!model().isLoading());
        QVERIFY(!model().hasError());
    }

    void aSupersededFailureShowsNoError()
    {
        QVERIFY(load({"start"}));
        std::shared_ptr<PendingReply> older;
        fixture->service.routeDeferred("GET", kList, [&older](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
            older = reply;
        });
        model().setSorting(SortingOption::dateCreated);
        QVERIFY(QTest::qWaitFor([&] { return bool(older); }, kLongWaitMs));
        // This immediate route replaces the deferred one, so only the first request stays held and
        // the newer one is answered at once.
        fixture->service.route("GET", kList, [](const RecordedRequest &) { return FakeResponse::json(200, listJson({"newest"})); });
        model().setSorting(SortingOption::lastModified);
        QVERIFY(QTest::qWaitFor([&] { return !model().isLoading(); }, kLongWaitMs));
        // A 503 on the superseded request must neither set the error flag nor touch the rows.
        older->send(FakeResponse::json(503, "{}"));
        QTest::qWait(200);
        QVERIFY(!model().hasError());
        QCOMPARE(idsOf(model()), QStringList{"newest"});
    }

    void realtimeUpdatesReplaceInPlaceOrComeInAtTheTop()
    {
        QVERIFY(load({"g1", "g2", "g3"}));
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
        // g2 is updated in place, g4 is created at the top, and an update for the unknown g5 is
        // also inserted at the top. That gives g5, g4, g1, g2, g3.
        QVERIFY(push({socketFrame("gallery.updated", galleryJson("g2", "Renamed", 7)),
                      socketFrame("gallery.created", galleryJson("g4", "Made elsewhere")),
                      socketFrame("gallery.updated", galleryJson("g5", "Unknown here"))}));
        QCOMPARE(idsOf(model()), (QStringList{"g5", "g4", "g1", "g2", "g3"}));
        QCOMPARE(model().index(3).data().toString(), QStringLiteral("Renamed"));
        QCOMPARE(model().index(3).data(GalleryListModel::CountTextRole).toString(), QStringLiteral("7 assets"));
        // Replaced where it stood when the update came (before the two insertions).
        QCOMPARE(changed.size(), 1);
        // Row 1 was g2's row when its update was handled. The two later insertions then moved it
        // to row 3.
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
    }

    void realtimeDeletionRemovesEveryEntryWithThatId()
    {
        // The list holds duplicate ids. Deleting "dup" removes both rows, and deleting an id that
        // is not listed changes nothing.
        QVERIFY(load({"g1", "dup", "g2", "dup"}));
        QVERIFY(push({socketFrame("gallery.deleted", galleryJson("dup")), socketFrame("gallery.deleted", galleryJson("nowhere"))}));
        QCOMPARE(idsOf(model()), (QStringList{"g1", "g2"}));
    }

    // Whatever screen shows: the selected gallery deleted elsewhere is no
    // longer the one uploads go to; another deletion leaves it alone.
    void realtimeDeletionClearsOnlyTheSelectedGallery()
    {
        QVERIFY(load({"g1", "g2"}));
        uploader().selectGallery(model().galleries().at(0));
        QSignalSpy selection(&uploader(), &Uploader::selectedGalleryChanged);

        // Deleting a gallery other than the selected one emits nothing from the uploader.
        QVERIFY(push({socketFrame("gallery.deleted", galleryJson("g2"))}));
        QVERIFY(uploader().selectedGallery());
        QCOMPARE(selection.size(), 0);

        // Deleting the selected g1 clears the uploader's selection with exactly one signal and
        // empties the list.
        QVERIFY(push({socketFrame("gallery.deleted", galleryJson("g1"))}));
        QVERIFY(!uploader().selectedGallery());
        QCOMPARE(selection.size(), 1);
        QVERIFY(idsOf(model()).isEmpty());
    }

    void countTextAndTitle_data()
    {
        QTest::addColumn<std::optional<qint64>>("count");
        QTest::addColumn<QString>("text");
        // Absent, zero and negative counts all read "No assets". Only exactly 1 takes the
        // singular, and every larger count is written as "<n> assets".
        QTest::newRow("absent") << std::optional<qint64>() << "No assets";
        QTest::newRow("zero") << std::optional<qint64>(0) << "No assets";
        QTest::newRow("negative") << std::optional<qint64>(-3) << "No assets";
        QTest::newRow("one") << std::optional<qint64>(1) << "1 asset";
        QTest::newRow("two") << std::optional<qint64>(2) << "2 assets";
        QTest::newRow("many") << std::optional<qint64>(12345) << "12345 assets";
    }

    void countTextAndTitle()
    {
        QFETCH(std::optional<qint64>, count);
        QFETCH(QString, text);
        // assetCountText is static, so the text is checked without any model rows.
        QCOMPARE(GalleryListModel::assetCountText(count), text);
    }
};

BRISVEL_TEST_MAIN(TestGalleryListModel)
#include "tst_gallerylistmodel.moc"
