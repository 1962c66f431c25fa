/*
 * GUI and model tests of gallery selection, run in a signed-in session served by a fake HTTP
 * service. init signs in and selects the first tenant. It routes the list endpoint to three seeded
 * galleries and the details endpoint to the server hash, keyed by the id in the last path segment.
 * Tests either drive GallerySelectionModel or CreateGalleryModel through runTask, or show a
 * GallerySelectionView with showGrid and wait with qWaitFor. The selections counter records each
 * call of the success callback. The fake service's recorded requests show what was fetched or
 * posted, and analytics events are found among its POSTs by their "event" field.
 */
#include "AsyncTest.h"
#include "FocusChain.h"
#include "ScreenArtifacts.h"
#include "SignedInFixture.h"
#include "TestMain.h"

#include "app/AppView.h"
#include "app/BrowseScreens.h"
#include "screens/CreateGalleryModel.h"
#include "screens/CreateGallerySheet.h"
#include "screens/DialogHost.h"
#include "screens/GalleryCardView.h"
#include "screens/GalleryGridView.h"
#include "screens/GalleryMenuItem.h"
#include "screens/GalleryOptionsSheet.h"
#include "screens/GallerySelectionModel.h"
#include "screens/GallerySelectionView.h"
#include "screens/NavigationNotifications.h"
#include "screens/UserToolbarButton.h"
#include "services/GalleryActions.h"
#include "services/GalleryListModel.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "upload/Uploader.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace {

const QString kList = QStringLiteral("/api/v1/galleries");

// Builds a record shaped like the service's gallery JSON, with the path set to "p-" + id. An
// Undefined permissions value leaves the key out entirely instead of writing null.
QJsonObject galleryJson(const QString &id, const QString &title, int count, const QJsonValue &permissions)
{
    QJsonObject json{{"id", id}, {"path", "p-" + id}, {"title", title}, {"total_assets_count", count}};
    if (!permissions.isUndefined())
        json.insert("permissions", permissions);
    return json;
}

// Compact bytes, used both as fake response bodies and as decoder input.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A realtime frame carries the event in "name" and the record in payload.gallery, sent as text
// over the fake socket.
QString socketFrame(const QString &name, const QJsonObject &gallery)
{
    return QString::fromUtf8(compact(QJsonObject{{"name", name}, {"payload", QJsonObject{{"gallery", gallery}}}}));
}

// Runs a record through Json::decode to get the card's copy, which the model tests pass in and
// compare against.
GalleryDetails details(const QJsonObject &json)
{
    return Json::decode<GalleryDetails>(compact(json));
}

// The seeded galleries: two that take uploads, one read-only.
const QJsonObject kWeddings = galleryJson("g-wed", "Weddings", 12, QJsonObject{{"can_edit", true}});
// Portraits has no permissions key, and the tests expect it to be selectable.
const QJsonObject kPortraits = galleryJson("g-por", "Portraits", 1, QJsonValue::Undefined);
// The counts 12, 1 and 0 give the card text its plural, singular and "No assets" forms.
const QJsonObject kProofs = galleryJson("g-pro", "Client Proofs", 0, QJsonObject{{"can_edit", false}});

} // namespace

// The gallery grid over a signed-in session on the fake service: the
// permission check, the grid and its cards, sorting, creation, and the
// realtime deletion of the gallery being shown.
class TestGallerySelection : public QObject
{
    Q_OBJECT
private:
    // Rebuilt in init for each test, so routes and recorded requests never carry over between
    // tests.
    std::unique_ptr<SignedInFixture> fixture;
    std::unique_ptr<NavigationNotifications> notifications;
    DialogHost dialogs;
    std::unique_ptr<BrowseScreens> screens;
    // Counts calls of the selection callback given to the models and views, and is reset in init.
    int selections = 0;
    // permissionRule replaces the g-wed entry here so that the fresh copy differs from the card.
    QHash<QString, QJsonObject> server; // what the details call answers, by id

    Uploader &uploader() { return fixture->services->uploader(); }
    GalleryListModel &galleries() { return fixture->services->galleries(); }

    // setCentralWidget gives the window ownership of the view, so dropping the returned window
    // also deletes *view. The width of 820 is later reduced to 600 to get two columns.
    std::unique_ptr<QMainWindow> showGrid(GallerySelectionView **view)
    {
        auto window = std::make_unique<QMainWindow>();
        *view = new GallerySelectionView(screens->context(), [this] { ++selections; });
        window->setCentralWidget(*view);
        window->resize(820, 600);
        window->show();
        return window;
    }

    // Finds analytics events: POSTs to "/v1/t" whose JSON body has "event" equal to name.
    QList<RecordedRequest> tracked(const QString &name)
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : fixture->service.requests("POST", "/v1/t")) {
            if (QJsonDocument::fromJson(request.body).object().value("event").toString() == name)
                found.append(request);
        }
        return found;
    }

    // A missing selection counts as false.
    bool selectedGalleryIs(const QString &id)
    {
        return uploader().selectedGallery() && uploader().selectedGallery()->id == id;
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SignedInFixture>();
        QVERIFY(fixture->signIn());
        Authenticator &session = fixture->services->authenticator();
        // The first available tenant becomes the workspace whose galleries the routes below serve.
        session.selectTenant(session.availableTenants().first());
        server = {{"g-wed", kWeddings}, {"g-por", kPortraits}, {"g-pro", kProofs}};
        fixture->service.route("GET", kList, [](const RecordedRequest &) {
            return FakeResponse::json(200, compact(QJsonObject{{"data", QJsonArray{kWeddings, kPortraits, kProofs}}}));
        });
        fixture->service.route("GET", kList + "/*", [this](const RecordedRequest &request) {
            // section('/', -1) takes the last segment, for example "/api/v1/galleries/g-wed" gives
            // "g-wed". Ids not in server get a 404.
            const QString id = request.path.section('/', -1);
            return server.contains(id) ? FakeResponse::json(200, compact(server.value(id)))
                                       : FakeResponse::json(404, "{}");
        });
        notifications = std::make_unique<NavigationNotifications>();
        // Takes references to the services, notifications and dialogs, so it is built after them
        // and reset before them in cleanup.
        screens = std::make_unique<BrowseScreens>(*fixture->services, *notifications, dialogs, [] {});
        selections = 0;
    }

    void cleanup()
    {
        // Teardown runs in the reverse order of creation, because screens refers to notifications
        // and to the fixture's services.
        screens.reset();
        notifications.reset();
        fixture.reset();
    }

    // The fresh copy's permissions decide, not the card's.
    void permissionRule_data()
    {
        // The permissions the details call answers with, while the card itself, kWeddings, may
        // edit.
        QTest::addColumn<QJsonValue>("freshPermissions");
        QTest::addColumn<bool>("selected");
        // A missing key is allowed. An object without can_edit, or with can_edit null, is denied.
        QTest::newRow("no permissions") << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("can edit") << QJsonValue(QJsonObject{{"can_edit", true}}) << true;
        QTest::newRow("cannot edit") << QJsonValue(QJsonObject{{"can_edit", false}}) << false;
        QTest::newRow("permissions without can_edit") << QJsonValue(QJsonObject{}) << false;
        QTest::newRow("can_edit null") << QJsonValue(QJsonObject{{"can_edit", QJsonValue::Null}}) << false;
    }

    void permissionRule()
    {
        QFETCH(QJsonValue, freshPermissions);
        QFETCH(bool, selected);
        // The fresh copy has a different title and count, so the test can tell which copy was
        // stored.
        server.insert("g-wed", galleryJson("g-wed", "Weddings (fresh)", 13, freshPermissions));
        GallerySelectionModel model(uploader(), fixture->services->galleryActions(), [this] { ++selections; });
        QSignalSpy denied(&model, &GallerySelectionModel::permissionDenied);
        // runTask drives the selection task until it finishes.
        QVERIFY(runTask(model.selectGallery(details(kWeddings))).finished);
        QCOMPARE(selections, selected ? 1 : 0);
        QCOMPARE(denied.size(), selected ? 0 : 1);
        QCOMPARE(bool(uploader().selectedGallery()), selected);
        if (selected)
            QCOMPARE(uploader().selectedGallery()->title, QStringLiteral("Weddings (fresh)"));
        // Each selection makes exactly one details request, whatever the outcome.
        QCOMPARE(fixture->service.requests("GET", kList + "/g-wed").size(), 1);
    }

    void withoutAFreshCopyTheCardDecides_data()
    {
        QTest::addColumn<QJsonObject>("card");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<bool>("selected");
        // If the details call fails, whether by a 500, a dropped connection or a body with a
        // numeric id that does not decode, the card's own permissions decide.
        QTest::newRow("server error, card may edit") << kWeddings << FakeResponse::json(500, "{}") << true;
        QTest::newRow("dropped, card may edit") << kWeddings << FakeResponse::drop() << true;
        QTest::newRow("undecodable, card may edit") << kWeddings << FakeResponse::json(200, R"({"id":1})") << true;
        QTest::newRow("server error, read-only card") << kProofs << FakeResponse::json(500, "{}") << false;
    }

    void withoutAFreshCopyTheCardDecides()
    {
        QFETCH(QJsonObject, card);
        QFETCH(FakeResponse, answer);
        QFETCH(bool, selected);
        // Replaces the details route from init, so every id gets this answer.
        fixture->service.route("GET", kList + "/*", [answer](const RecordedRequest &) { return answer; });
        GallerySelectionModel model(uploader(), fixture->services->galleryActions(), [this] { ++selections; });
        QSignalSpy denied(&model, &GallerySelectionModel::permissionDenied);
        QVERIFY(runTask(model.selectGallery(details(card))).finished);
        QCOMPARE(selections, selected ? 1 : 0);
        QCOMPARE(denied.size(), selected ? 0 : 1);
        if (selected)
            QCOMPARE(*uploader().selectedGallery(), details(card));
    }

    void gridShowsTheCardsAndAClickOpensTheGallery()
    {
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        // The list loads asynchronously, so the test waits for all three cards and the visible
        // grid.
        QVERIFY(QTest::qWaitFor(
            [&] { return view->grid()->cards().size() == 3 && view->grid()->isVisible(); }, kLongWaitMs));
        const QList<GalleryCardView *> cards = view->grid()->cards();
        QCOMPARE(cards.at(0)->titleText(), QStringLiteral("Weddings"));
        QCOMPARE(cards.at(0)->countText(), QStringLiteral("12 assets"));
        QCOMPARE(cards.at(1)->countText(), QStringLiteral("1 asset"));
        QCOMPARE(cards.at(2)->countText(), QStringLiteral("No assets"));
        // The workspace is named above its galleries.
        const QString workspace = fixture->services->authenticator().tenant()->name;
        QVERIFY(!workspace.isEmpty());
        QCOMPARE(view->workspaceNameLabel()->text(), workspace);
        QVERIFY(view->workspaceNameLabel()->isVisible());
        // The label's top lies above the grid's top in the view's coordinates.
        QVERIFY(view->workspaceNameLabel()->mapTo(view, QPoint(0, 0)).y() < view->grid()->mapTo(view, QPoint(0, 0)).y());
        // Two columns at this width, each card 4:3.
        window->resize(600, 600);
        // columnCount depends only on width. After the resize the layout gives 2 columns, so cards
        // 0 and 1 share a row and card 2 sits below. The 4:3 check uses integer math, so a width
        // of 280 expects a height of 210.
        QVERIFY(QTest::qWaitFor([&] { return GalleryGridView::columnCount(view->grid()->width()) == 2; }, kLongWaitMs));
        QCOMPARE(cards.at(0)->geometry().top(), cards.at(1)->geometry().top());
        QVERIFY(cards.at(2)->geometry().top() > cards.at(0)->geometry().bottom());
        QCOMPARE(cards.at(0)->height(), cards.at(0)->width() * 3 / 4);
        // A non-empty returned path means the screenshot was written.
        QVERIFY(!saveScreenArtifact(window.get(), QStringLiteral("gallery-grid")).isEmpty());

        // Pressed, it shrinks; released, it is chosen.
        QTest::mousePress(cards.at(0), Qt::LeftButton);
        QVERIFY(cards.at(0)->isPressed());
        QTest::mouseRelease(cards.at(0), Qt::LeftButton);
        QVERIFY(!cards.at(0)->isPressed());
        // The selection is asynchronous because the details fetch runs before the callback.
        QVERIFY(QTest::qWaitFor([&] { return selections == 1; }, kLongWaitMs));
        QVERIFY(selectedGalleryIs("g-wed"));
        // Weddings may edit, so no alert is raised.
        QVERIFY(!view->permissionAlert());
    }

    void keyboardReachesAndOpensACard_data()
    {
        // The key is stored as an int and cast back with Qt::Key at the point of use.
        QTest::addColumn<int>("openKey");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keyboardReachesAndOpensACard()
    {
        QFETCH(int, openKey);
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        window->resize(600, 600); // two columns
        // The window must be active for key events to reach the focused card.
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        QVERIFY(QTest::qWaitFor([&] {
            return view->grid()->cards().size() == 3 && GalleryGridView::columnCount(view->grid()->width()) == 2;
        }, kLongWaitMs));
        const QList<GalleryCardView *> cards = view->grid()->cards();
        for (GalleryCardView *card : cards)
            QCOMPARE(card->focusPolicy(), Qt::StrongFocus);

        // Tab goes through the cards in list order.
        cards.at(0)->setFocus(Qt::TabFocusReason);
        QVERIFY(cards.at(0)->hasFocus());
        // Sending to focusWidget lets Qt move focus the way a real Tab press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(cards.at(1)->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(cards.at(0)->hasFocus());
        // The arrows follow the rows and columns; an edge keeps the place.
        QTest::keyClick(cards.at(0), Qt::Key_Right);
        QVERIFY(cards.at(1)->hasFocus());
        // Right from the last column keeps the focus on card 1.
        QTest::keyClick(cards.at(1), Qt::Key_Right);
        QVERIFY(cards.at(1)->hasFocus());
        QTest::keyClick(cards.at(1), Qt::Key_Down);
        // Down from column 2 lands on card 2, the only card in the second row, which sits in
        // column 1.
        QVERIFY(cards.at(2)->hasFocus()); // the shorter last row's card
        QTest::keyClick(cards.at(2), Qt::Key_Up);
        QVERIFY(cards.at(0)->hasFocus());
        QTest::keyClick(cards.at(0), Qt::Key_Down);
        QVERIFY(cards.at(2)->hasFocus());
        QTest::keyClick(cards.at(2), Qt::Key_Left);
        QVERIFY(cards.at(2)->hasFocus());
        // Left from the first column stays put. Up and then Right bring the focus back to card 1
        // for the ring check.
        QTest::keyClick(cards.at(2), Qt::Key_Up);
        QTest::keyClick(cards.at(0), Qt::Key_Right);
        QVERIFY(cards.at(1)->hasFocus());

        // The focused card shows a ring in the selection colour.
        const QImage ring = cards.at(1)->grab().toImage();
        cards.at(0)->setFocus(Qt::OtherFocusReason);
        const QImage without = cards.at(1)->grab().toImage();
        QVERIFY(ring != without);
        const QColor highlight = cards.at(1)->palette().color(QPalette::Highlight);
        bool ringDrawn = false;
        // Scans the middle row of pixels and stops at the first one in the Highlight colour.
        for (int x = 0; x < ring.width() && !ringDrawn; ++x)
            ringDrawn = QColor(ring.pixel(x, ring.height() / 2)) == highlight;
        QVERIFY(ringDrawn);

        // Enter or Space opens the card that has the focus.
        cards.at(1)->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(cards.at(1), Qt::Key(openKey));
        QVERIFY(QTest::qWaitFor([&] { return selections == 1; }, kLongWaitMs));
        // Card 1 is Portraits, which has no permissions key and so is chosen.
        QVERIFY(selectedGalleryIs("g-por"));
    }

    // From the account button one Tab reaches the first card: no stop between
    // them that shows nothing, nor anywhere else on the screen.
    void tabFromTheAvatarReachesTheFirstCard()
    {
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        QVERIFY(QTest::qWaitFor(
            [&] { return view->grid()->cards().size() == 3 && view->grid()->isVisible(); }, kLongWaitMs));
        auto *avatar = view->findChild<UserToolbarButton *>();
        QVERIFY(avatar);
        avatar->setFocus(Qt::TabFocusReason);
        QTest::keyClick(avatar, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->grid()->cards().constFirst());

        // The chain must have at least five stops. unmarkedStops is empty when every stop passes,
        // and otherwise serves as the failure message.
        const QList<QWidget *> chain = tabChain(window.get(), avatar);
        QVERIFY(chain.size() >= 5);
        QVERIFY2(unmarkedStops(chain).isEmpty(), qPrintable(unmarkedStops(chain)));
    }

    void readOnlyGalleryRaisesCheckPermissions()
    {
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        QVERIFY(QTest::qWaitFor([&] { return view->grid()->cards().size() == 3; }, kLongWaitMs));
        // Card 2 is Client Proofs, read-only in both the card and the details answer.
        QTest::mouseClick(view->grid()->cards().at(2), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return view->permissionAlert() != nullptr; }, kLongWaitMs));
        QCOMPARE(view->permissionAlert()->windowTitle(), QStringLiteral("Check Permissions"));
        QCOMPARE(view->permissionAlert()->text(),
                 QStringLiteral("You don't have permission to upload to this gallery. Please ask an admin to get access."));
        QCOMPARE(view->permissionAlert()->buttons().size(), 1);
        QCOMPARE(selections, 0);
        QVERIFY(!uploader().selectedGallery());
    }

    void sortOrderIsChosenInTheOptionsPopover()
    {
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        QVERIFY(QTest::qWaitFor([&] { return !galleries().isLoading() && galleries().rowCount() == 3; }, kLongWaitMs));
        // Forgets the requests from the first load, so only the reload after re-sorting is
        // counted.
        fixture->service.clearRequests();

        QTest::mouseClick(view->optionsButton(), Qt::LeftButton);
        QVERIFY(view->optionsSheet() && view->optionsSheet()->isVisible());
        QList<GalleryMenuItem *> rows = view->optionsSheet()->findChildren<GalleryMenuItem *>();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0)->text(), QStringLiteral("Last Modified"));
        // The checkmark marks the current order, and Last Modified is the default.
        QCOMPARE(rows.at(0)->icon(), QStringLiteral("checkmark"));
        QCOMPARE(rows.at(1)->text(), QStringLiteral("Date Created"));
        QCOMPARE(rows.at(1)->icon(), QString());
        QVERIFY(!saveScreenArtifact(view->optionsSheet(), QStringLiteral("gallery-options")).isEmpty());

        QTest::mouseClick(rows.at(1), Qt::LeftButton);
        QVERIFY(!view->optionsSheet() || !view->optionsSheet()->isVisible());
        QCOMPARE(galleries().sorting(), SortingOption::dateCreated);
        // The reload has already started when the click returns.
        QVERIFY(galleries().isLoading());
        QVERIFY(QTest::qWaitFor([&] { return !galleries().isLoading(); }, kLongWaitMs));
        QList<RecordedRequest> sent = fixture->service.requests("GET", kList);
        QCOMPARE(sent.size(), 1);
        // The new order goes out as sort[]=-created_at.
        QCOMPARE(sent.first().query.queryItemValue("sort[]", QUrl::FullyDecoded), QStringLiteral("-created_at"));

        // The current order again: the popover closes, nothing is reloaded.
        QTest::mouseClick(view->optionsButton(), Qt::LeftButton);
        rows = view->optionsSheet()->findChildren<GalleryMenuItem *>();
        QCOMPARE(rows.at(1)->icon(), QStringLiteral("checkmark"));
        QTest::mouseClick(rows.at(1), Qt::LeftButton);
        QVERIFY(!view->optionsSheet() || !view->optionsSheet()->isVisible());
        // The short wait gives a stray reload time to show up in the count.
        QTest::qWait(100);
        QCOMPARE(fixture->service.requests("GET", kList).size(), 1);
    }

    void emptyAndFailedListsHaveTheirViews()
    {
        // Queued answers serve the next list requests: a 500 first, and later, after Retry, an
        // empty list.
        fixture->service.enqueue("GET", kList, FakeResponse::json(500, "{}"));
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        // Only visible labels count, so hidden state views do not match.
        const auto visibleTexts = [&] {
            QStringList texts;
            for (QLabel *label : view->findChildren<QLabel *>()) {
                if (label->isVisible())
                    texts.append(label->text());
            }
            return texts;
        };
        QVERIFY(QTest::qWaitFor([&] { return visibleTexts().contains("Error loading galleries"); }, kLongWaitMs));
        QPushButton *retry = nullptr;
        // Keeps the last visible button labelled "Retry".
        for (QPushButton *button : view->findChildren<QPushButton *>()) {
            if (button->text() == "Retry" && button->isVisible())
                retry = button;
        }
        QVERIFY(retry);

        fixture->service.enqueue("GET", kList, FakeResponse::json(200, R"({"data":[]})"));
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return visibleTexts().contains("No Galleries"); }, kLongWaitMs));
        QVERIFY(visibleTexts().contains("Create a gallery to get started."));
    }

    void creationSelectsTheNewGalleryWithoutACheck()
    {
        // The service hands the creator a gallery whose record would fail the
        // permission check: a new gallery is chosen without one.
        fixture->service.route("POST", kList, [](const RecordedRequest &) {
            // Blank title and permissions without can_edit: the check would deny this record if it
            // ran.
            return FakeResponse::json(201, compact(galleryJson("g-new", "   ", 0, QJsonObject{})));
        });
        GallerySelectionView *view = nullptr;
        auto window = showGrid(&view);
        QVERIFY(QTest::qWaitFor([&] { return galleries().rowCount() == 3; }, kLongWaitMs));
        view->findChild<QPushButton *>(QStringLiteral("createGallery"))->click();
        CreateGallerySheet *sheet = view->createSheet();
        QVERIFY(sheet && sheet->isVisible());
        // The create button stays disabled while the title is empty.
        QVERIFY(!sheet->createButton()->isEnabled());
        QVERIFY(!saveScreenArtifact(sheet, QStringLiteral("create-gallery")).isEmpty());

        // Blanks are a title, sent as typed.
        QTest::keyClicks(sheet->titleField(), "   ");
        // Three spaces enable the button, so the title is not trimmed.
        QVERIFY(sheet->createButton()->isEnabled());
        QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return selections == 1; }, kLongWaitMs));
        QVERIFY(selectedGalleryIs("g-new"));
        QVERIFY(!sheet->isVisible());
        const QList<RecordedRequest> posts = fixture->service.requests("POST", kList);
        QCOMPARE(posts.size(), 1);
        // The body carries the title as typed, plus preset "review".
        QCOMPARE(QJsonDocument::fromJson(posts.first().body).object(),
                 QJsonObject({{"title", "   "}, {"preset", "review"}}));
        // Not added to the grid, and no details fetched for it.
        QCOMPARE(galleries().rowCount(), 3);
        QVERIFY(fixture->service.requests("GET", kList + "/g-new").isEmpty());

        // The analytics event arrives later than the selection, so the test waits for it.
        QVERIFY(QTest::qWaitFor([&] { return tracked("gallery_created").size() == 1; }, kLongWaitMs));
        QCOMPARE(QJsonDocument::fromJson(tracked("gallery_created").first().body).object().value("properties").toObject(),
                 QJsonObject({{"type", "main-gallery"}, {"id", "g-new"}}));
    }

    void emptyTitleIsRefusedAndFailuresStayOnTheSheet()
    {
        CreateGalleryModel model(fixture->services->analytics(), fixture->services->galleryActions());
        // With an empty title, createGallery finishes without sending a request and never enters
        // the creating state.
        QVERIFY(!model.canCreate());
        QVERIFY(runTask(model.createGallery()).finished);
        QVERIFY(fixture->service.requests("POST", kList).isEmpty());
        QVERIFY(!model.isCreating());

        // Every creation is now rejected with 422.
        fixture->service.route("POST", kList, [](const RecordedRequest &) { return FakeResponse::json(422, "{}"); });
        CreateGallerySheet sheet(fixture->services->analytics(), fixture->services->galleryActions());
        sheet.show();
        QTest::keyClicks(sheet.titleField(), "Shoot");
        // Return in the title field submits. While the request runs, the field and the button are
        // disabled.
        QTest::keyClick(sheet.titleField(), Qt::Key_Return);
        QVERIFY(sheet.model().isCreating());
        QVERIFY(!sheet.titleField()->isEnabled());
        QVERIFY(!sheet.createButton()->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !sheet.model().isCreating(); }, kLongWaitMs));
        QVERIFY(sheet.errorLabel()->isVisible());
        QVERIFY(!sheet.errorLabel()->text().isEmpty());
        // Plain text, so the error is never rendered as rich text.
        QCOMPARE(sheet.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(sheet.titleField()->isEnabled());
        QCOMPARE(sheet.titleField()->text(), QStringLiteral("Shoot"));
        QVERIFY(sheet.createButton()->isEnabled());
        QVERIFY(sheet.isVisible());
        // The wait lets a late analytics event appear, and none is sent after a failure.
        QTest::qWait(100);
        QVERIFY(tracked("gallery_created").isEmpty());
    }

    // The router with the program's screens: a gallery deleted elsewhere while
    // it is shown takes the user back to the grid.
    void realtimeDeletionOfTheShownGalleryReturnsToTheGrid()
    {
        // The socket must be connected for the deletion frames below to be delivered.
        QVERIFY(QTest::qWaitFor([&] { return fixture->services->realtime().isConnected(); }, kLongWaitMs));
        // The router installs the screens over AppScreens::placeholders() and is shown at the
        // grid's width.
        AppView router(uploader(), fixture->services->authenticator(), *notifications,
                       screens->install(AppScreens::placeholders()));
        router.resize(820, 600);
        router.show();
        // A tenant is selected, so the router starts on the gallery grid.
        QCOMPARE(router.navigation().state(), AppNavigationState::gallerySelection);
        auto *grid = qobject_cast<GallerySelectionView *>(router.currentScreen());
        QVERIFY(grid);
        QVERIFY(QTest::qWaitFor([&] { return grid->grid()->cards().size() == 3; }, kLongWaitMs));
        // Card 1 is Portraits, which opens without a permission alert.
        QTest::mouseClick(grid->grid()->cards().at(1), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] { return router.navigation().state() == AppNavigationState::gallery; }, kLongWaitMs));
        QVERIFY(selectedGalleryIs("g-por"));

        // A deletion of another gallery is sent first, then the shown one's. After both, the
        // selection is empty and the router is back on the grid.
        fixture->realtime.sendText(socketFrame("gallery.deleted", kWeddings));
        fixture->realtime.sendText(socketFrame("gallery.deleted", kPortraits));
        QVERIFY(QTest::qWaitFor([&] { return !uploader().selectedGallery(); }, kLongWaitMs));
        QCOMPARE(router.navigation().state(), AppNavigationState::gallerySelection);
    }
};

BRISVEL_GUI_TEST_MAIN(TestGallerySelection)
#include "tst_galleryselection.moc"
