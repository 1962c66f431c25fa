/*
 * Tests that GalleryRequests builds the expected HTTP requests against a FakeService and returns
 * decoded values or raised errors. Before each test, init creates a FakeService owned by the test
 * object, a TestConfig built from its base URL, a TestEnvironment, and a TestApiSession on that
 * environment's manager with token "token-1" and workspace "ws-1". Each test registers a route
 * handler and runs the call through runTask. It then checks the outcome's value or error, and the
 * requests the service recorded. After each test, cleanup tears these down in a fixed order.
 */
#include "AsyncTest.h"
#include "FakeService.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestApiSession.h"
#include "TestMain.h"

#include "services/api/DecodingError.h"
#include "services/api/GalleryRequests.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The route is registered under this path and recorded requests are looked up under it, so it must
// equal the path GalleryRequests uses for listing.
const QString kList = QStringLiteral("/api/v1/galleries");
// The second element has no title or total_assets_count, so a successful list shows those members
// are optional, while id and path are present in both.
const QByteArray kTwoGalleries =
    R"({"data":[{"id":"g2","path":"p2","title":"Second","total_assets_count":3},{"id":"g1","path":"p1"}]})";
} // namespace

// The gallery calls against a fake service: what goes on the wire (path, query,
// workspace header, body) and what comes back decoded or thrown.
class TestGalleryRequests : public QObject
{
    Q_OBJECT
private:
    // The service has the test object as its parent but is deleted by hand in cleanup, so each
    // test and data row starts with no routes and an empty request log.
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<TestApiSession> api;

private Q_SLOTS:
    // QtTest calls this before every test function and every data row, so no state carries over
    // between rows.
    void init()
    {
        service = new FakeService(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        environment = std::make_unique<TestEnvironment>();
        api = std::make_unique<TestApiSession>(environment->manager(), QStringLiteral("token-1"), QStringLiteral("ws-1"));
    }

    // The session goes first, then the environment, so the session never outlives the manager it
    // was built with.
    void cleanup()
    {
        api.reset();
        environment.reset();
        delete service;
        config.reset();
    }

    // Each row pairs a SortingOption with the sort value expected on the wire; both values put "-"
    // before the field name.
    void listAsksForTheFirstPageInTheChosenOrder_data()
    {
        QTest::addColumn<SortingOption>("sorting");
        QTest::addColumn<QString>("sortValue");
        QTest::newRow("last modified") << SortingOption::lastModified << "-last_changed_at";
        QTest::newRow("date created") << SortingOption::dateCreated << "-created_at";
    }

    void listAsksForTheFirstPageInTheChosenOrder()
    {
        QFETCH(SortingOption, sorting);
        QFETCH(QString, sortValue);
        // The handler ignores the request and always answers with the two-gallery body.
        service->route("GET", kList, [](const RecordedRequest &) { return FakeResponse::json(200, kTwoGalleries); });

        // runTask drives the asynchronous call to its end and returns the value or error.
        const auto outcome = runTask(GalleryRequests::list(*api, sorting));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 2);
        // The order of the answer, fields decoded from snake case.
        QCOMPARE(outcome.value->at(0).id, QStringLiteral("g2"));
        QCOMPARE(outcome.value->at(0).totalAssetsCount, 3);
        QCOMPARE(outcome.value->at(1).id, QStringLiteral("g1"));

        const QList<RecordedRequest> requests = service->requests("GET", kList);
        QCOMPARE(requests.size(), 1);
        // Only limit and sort[] are sent, as the next checks confirm, so the first page has no
        // page or offset parameter.
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("limit")), QStringLiteral("24"));
        // The value is compared after full decoding, so percent-encoding on the wire does not
        // matter.
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("sort[]"), QUrl::FullyDecoded), sortValue);
        QCOMPARE(requests.first().query.queryItems().size(), 2);
        // The session's workspace id goes out in the brisvel-tenant header and its token as a
        // Bearer Authorization header.
        QCOMPARE(requests.first().header("brisvel-tenant"), QByteArray("ws-1"));
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer token-1"));
    }

    void sortingOptionsCarryTheirLabels()
    {
        QCOMPARE(Sorting::allCases(), (QList<SortingOption>{SortingOption::lastModified, SortingOption::dateCreated}));
        QCOMPARE(Sorting::rawValue(SortingOption::lastModified), QStringLiteral("Last Modified"));
        QCOMPARE(Sorting::rawValue(SortingOption::dateCreated), QStringLiteral("Date Created"));
    }

    // isDecoding is true only for 200 answers whose body breaks the record shape. One gallery
    // missing path fails the whole list, and so does a missing data key. A 500 and a dropped
    // connection fail without a DecodingError.
    void listFailuresReachTheCaller_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<bool>("isDecoding");
        QTest::newRow("server error") << FakeResponse::json(500, "{}") << false;
        QTest::newRow("one element without path")
            << FakeResponse::json(200, R"({"data":[{"id":"g1","path":"p1"},{"id":"g2"}]})") << true;
        QTest::newRow("no data") << FakeResponse::json(200, R"({"galleries":[]})") << true;
        QTest::newRow("dropped connection") << FakeResponse::drop() << false;
    }

    void listFailuresReachTheCaller()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(bool, isDecoding);
        service->route("GET", kList, [answer](const RecordedRequest &) { return answer; });
        const auto outcome = runTask(GalleryRequests::list(*api, SortingOption::lastModified));
        // finished is checked first so that a task that never completed cannot pass as a failure.
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.value);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorAs<DecodingError>().has_value(), isDecoding);
    }

    void detailsAsksForOneGalleryByItsEncodedId()
    {
        service->route("GET", kList + QStringLiteral("/*"), [](const RecordedRequest &) {
            return FakeResponse::json(200, R"({"id":"a b/c","path":"p","permissions":{"can_edit":false}})");
        });
        // The id holds a space and a slash, so it only stays one path segment if both are
        // percent-encoded: "a b/c" becomes "a%20b%2Fc".
        const auto outcome = runTask(GalleryRequests::details(*api, QStringLiteral("a b/c")));
        QVERIFY(outcome.value);
        // The permissions object is decoded from snake case, so can_edit becomes canEdit.
        QCOMPARE(outcome.value->permissions->canEdit, false);
        const QList<RecordedRequest> requests = service->requests();
        QCOMPARE(requests.size(), 1);
        // rawTarget is the undecoded request target, so this sees the encoding as sent.
        QCOMPARE(requests.first().rawTarget, QByteArray("/api/v1/galleries/a%20b%2Fc"));
    }

    // ".." would move up one path level, so details refuses it with UrlConstructionFailed before
    // anything reaches the network, as the empty request log shows.
    void detailsRefusesAnIdThatIsNoPathSegment()
    {
        const auto outcome = runTask(GalleryRequests::details(*api, QStringLiteral("..")));
        QVERIFY(outcome.errorAs<EndpointError>());
        QCOMPARE(outcome.errorAs<EndpointError>()->kind(), EndpointError::Kind::UrlConstructionFailed);
        QVERIFY(service->requests().isEmpty());
    }

    // Titles must go out exactly as typed: blanks are not trimmed, and markup, quotes and
    // non-ASCII letters stay as text.
    void createSendsTheTitleAsTypedWithTheReviewPreset_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "Shoot";
        QTest::newRow("blanks only, not trimmed") << "   ";
        QTest::newRow("markup and quotes stay text") << "<b>\"Ünïcødé\"</b> & co";
    }

    void createSendsTheTitleAsTypedWithTheReviewPreset()
    {
        QFETCH(QString, title);
        // The reply's title is fixed whatever the row sends; only the returned id is checked.
        service->route("POST", kList, [](const RecordedRequest &) {
            return FakeResponse::json(201, R"({"id":"new-1","path":"new","title":"Shoot"})");
        });
        const auto outcome = runTask(GalleryRequests::create(*api, title));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->id, QStringLiteral("new-1"));
        const QList<RecordedRequest> requests = service->requests("POST", kList);
        QCOMPARE(requests.size(), 1);
        // The body is compared after JSON parsing, so escaping in the bytes is irrelevant. It must
        // hold exactly the title and a preset of "review".
        QCOMPARE(QJsonDocument::fromJson(requests.first().body).object(),
                 QJsonObject({{"title", title}, {"preset", "review"}}));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(requests.first().header("brisvel-tenant"), QByteArray("ws-1"));
    }

    // A 422 reaches the caller as an EndpointError that carries the status code; the "{}" body is
    // not decoded into a gallery.
    void createPassesRefusalsOn()
    {
        service->route("POST", kList, [](const RecordedRequest &) { return FakeResponse::json(422, "{}"); });
        const auto outcome = runTask(GalleryRequests::create(*api, QStringLiteral("x")));
        QVERIFY(outcome.errorAs<EndpointError>());
        QCOMPARE(outcome.errorAs<EndpointError>()->statusCode(), 422);
    }
};

BRISVEL_TEST_MAIN(TestGalleryRequests)
#include "tst_galleryrequests.moc"
