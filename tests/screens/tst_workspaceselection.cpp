/*
 * Tests the workspace choice at two levels. WorkspaceDecision::evaluate and Monogram::firstLetter
 * are checked against data tables. The other tests sign in through signInWith, which builds a
 * fresh SignedInFixture whose fake service answers the tenants route with the given JSON. They
 * then build a WorkspaceSelectionModel directly, or a WorkspaceSelectionView inside a main window
 * over BrowseScreens. Both report a chosen workspace through a callback that bumps selections, so
 * each test checks that count alongside the session's tenant, the saved default and what the view
 * shows.
 */
#include "AsyncTest.h"
#include "ConsoleCapture.h"
#include "FocusChain.h"
#include "ScreenArtifacts.h"
#include "SignedInFixture.h"
#include "TestMain.h"

#include "app/BrowseScreens.h"
#include "platform/UserDefaults.h"
#include "screens/AvatarView.h"
#include "screens/DialogHost.h"
#include "screens/Monogram.h"
#include "screens/RemoteImageLoader.h"
#include "screens/NavigationNotifications.h"
#include "screens/WorkspaceCardView.h"
#include "screens/WorkspaceDecision.h"
#include "screens/WorkspaceSelectionModel.h"
#include "screens/WorkspaceSelectionView.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {

// Path under which the fake service routes and records tenant list requests.
const QString kTenants = QStringLiteral("/api/v1/tenants");
// One owned workspace and two shared ones: exactly one non-shared entry, which the rules pick
// without asking.
const QByteArray kOneOwnedTwoShared =
    R"({"tenants":[{"id":"own","name":"Own Studio","path":"own"}],)"
    R"("shared_tenants":[{"id":"s1","name":"Partner","path":"partner"},{"id":"s2","name":"Other","path":"other"}]})";
// Both lists empty, so a model has nothing known and fetches, or the screen shows its empty state.
const QByteArray kNone = R"({"tenants":[],"shared_tenants":[]})";

// Builds a Tenant whose name is "Name " plus the id and whose path is the id, so tenant("a")
// appears as "Name a" in the decision log lines below.
Tenant tenant(const QString &id, bool shared = false)
{
    Tenant t;
    t.id = id;
    t.name = QStringLiteral("Name ") + id;
    t.path = id;
    t.isShared = shared;
    return t;
}

} // namespace

// The workspace screen: its selection rules as a table, then the screen over a
// signed-in session on the fake service (fetch, failure, refusal of shared
// workspaces, the forced list, "Create Workspace").
class TestWorkspaceSelection : public QObject
{
    Q_OBJECT
private:
    // Rebuilt by each signInWith; owns the signed-in services and the fake service the tests route
    // and inspect.
    std::unique_ptr<SignedInFixture> fixture;
    std::unique_ptr<NavigationNotifications> notifications;
    DialogHost dialogs;
    std::unique_ptr<BrowseScreens> screens;
    // Counts calls of the workspace-chosen callback given to models and views; reset on each
    // sign-in.
    int selections = 0;

    Authenticator &session() { return fixture->services->authenticator(); }

    // Signed in with these workspaces (the sign-in itself loads them).
    void signInWith(const QByteArray &tenants, ApiTimings apiTimings = {})
    {
        // The tenants route is set before signIn so the sign-in's own fetch gets this list;
        // apiTimings reaches the fixture, which the timeout test uses to shorten the request
        // bounds.
        fixture = std::make_unique<SignedInFixture>(apiTimings);
        fixture->service.route("GET", kTenants, [tenants](const RecordedRequest &) {
            return FakeResponse::json(200, tenants);
        });
        fixture->signIn();
        QVERIFY(session().isAuthenticated());
        notifications = std::make_unique<NavigationNotifications>();
        // BrowseScreens gets a no-op callback; the screens under test report through their own
        // callbacks instead.
        screens = std::make_unique<BrowseScreens>(*fixture->services, *notifications, dialogs, [] {});
        selections = 0;
    }

    std::unique_ptr<WorkspaceSelectionModel> makeModel(bool force)
    {
        // force true makes the model show the list whatever is already chosen, as the decision
        // table's first row shows.
        return std::make_unique<WorkspaceSelectionModel>(session(), force, [this] { ++selections; });
    }

    // The screen in a window of the main window's usual size.
    std::unique_ptr<QMainWindow> showScreen(bool force, WorkspaceSelectionView **view)
    {
        auto window = std::make_unique<QMainWindow>();
        *view = new WorkspaceSelectionView(screens->context(), force, [this] { ++selections; });
        // The window takes ownership of the view as its central widget; the raw pointer written to
        // *view stays valid only while the returned window lives.
        window->setCentralWidget(*view);
        window->resize(640, 640);
        window->show();
        // processEvents lets the view lay out and start loading before the caller looks at it.
        QCoreApplication::processEvents();
        return window;
    }

private Q_SLOTS:
    void cleanup()
    {
        // Destroyed in reverse order of construction: screens hold references to notifications and
        // to the fixture's services, so they go first.
        screens.reset();
        notifications.reset();
        fixture.reset();
    }

    // Each row gives force, the workspace already chosen and the listed workspaces, then the
    // expected kind, the chosen tenant id (empty when the decision carries none) and the log line.
    void decisionTable_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<std::optional<Tenant>>("chosen");
        QTest::addColumn<QList<Tenant>>("available");
        QTest::addColumn<WorkspaceDecision::Kind>("kind");
        QTest::addColumn<QString>("tenantId");
        QTest::addColumn<QString>("logLine");
        using K = WorkspaceDecision::Kind;
        // Despite its name it holds three workspaces, a and b owned and c shared, which is why its
        // rows log 3 available and 2 non-shared.
        const QList<Tenant> twoOwned{tenant("a"), tenant("b"), tenant("c", true)};
        QTest::newRow("forced list, whatever is chosen")
            << true << std::optional<Tenant>(tenant("a")) << twoOwned << K::ShowList << ""
            << "📋 Showing tenant selection (3 available)";
        QTest::newRow("chosen shared is refused")
            << false << std::optional<Tenant>(tenant("c", true)) << twoOwned << K::RefuseChosenShared << "c"
            << "⚠️ Selected tenant is shared, blocking access during beta";
        QTest::newRow("chosen owned passes on")
            << false << std::optional<Tenant>(tenant("a")) << twoOwned << K::ProceedWithChosen << "a"
            << "♻️ Tenant already selected: Name a, proceeding to gallery";
        // The chosen workspace is passed on even when it is missing from the list: evaluate does
        // not check membership.
        QTest::newRow("chosen but no longer listed still passes on")
            << false << std::optional<Tenant>(tenant("gone")) << twoOwned << K::ProceedWithChosen << "gone"
            << "♻️ Tenant already selected: Name gone, proceeding to gallery";
        // Among s, o and t only o is owned, so it is auto-selected even though the shared ones
        // outnumber it.
        QTest::newRow("one owned among shared is chosen")
            << false << std::optional<Tenant>() << QList<Tenant>{tenant("s", true), tenant("o"), tenant("t", true)}
            << K::AutoSelect << "o" << "🏢 Only 1 non-shared tenant available, auto-selecting: Name o";
        // A lone shared workspace is not picked: the automatic rule counts only non-shared ones,
        // here 0.
        QTest::newRow("only shared shows the list")
            << false << std::optional<Tenant>() << QList<Tenant>{tenant("s", true)} << K::ShowList << ""
            << "📋 Showing tenant selection (1 available, 0 non-shared)";
        QTest::newRow("two owned show the list")
            << false << std::optional<Tenant>() << twoOwned << K::ShowList << ""
            << "📋 Showing tenant selection (3 available, 2 non-shared)";
        QTest::newRow("none at all")
            << false << std::optional<Tenant>() << QList<Tenant>{} << K::ShowList << ""
            << "📋 Showing tenant selection (0 available, 0 non-shared)";
    }

    void decisionTable()
    {
        QFETCH(bool, force);
        QFETCH(std::optional<Tenant>, chosen);
        QFETCH(QList<Tenant>, available);
        QFETCH(WorkspaceDecision::Kind, kind);
        QFETCH(QString, tenantId);
        QFETCH(QString, logLine);
        const WorkspaceDecision decision = WorkspaceDecision::evaluate(force, chosen, available);
        QCOMPARE(decision.kind, kind);
        // A decision without a tenant compares as an empty id, matching the table's empty tenantId
        // cells.
        QCOMPARE(decision.tenant ? decision.tenant->id : QString(), tenantId);
        QCOMPARE(decision.logLine, logLine);
    }

    // The first character as a reader sees it is taken whole and upper-cased. é becomes É, an e
    // with a combining acute keeps its mark, an emoji's surrogate pair stays together and a CJK
    // ideograph is kept. A leading space is returned rather than skipped, and an empty name gives
    // an empty letter.
    void firstLetterIsTakenWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("ascii") << "alpha studio" << "A";
        QTest::newRow("accented") << "émile" << "É";
        QTest::newRow("combining mark kept with its letter") << QStringLiteral("e\u0301cole") << QStringLiteral("E\u0301");
        QTest::newRow("emoji is one character, not half a pair") << QStringLiteral("😀 Team") << QStringLiteral("😀");
        QTest::newRow("cjk") << "東京" << "東";
        QTest::newRow("leading blank") << " x" << " ";
    }

    void firstLetterIsTakenWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(Monogram::firstLetter(name), letter);
        // The tile shows the same.
        Tenant named = tenant("x");
        named.name = name;
        RemoteImageLoader images;
        // The card is built from a tenant carrying the same name; its tile letter must equal what
        // firstLetter returned.
        WorkspaceCardView card(named, false, images, {});
        QCOMPARE(card.tileLetter(), letter);
    }

    void oneOwnedWorkspaceIsChosenWithoutAsking()
    {
        signInWith(kOneOwnedTwoShared);
        // Counted after the sign-in, which already fetched the list once, so any further fetch by
        // the model would show as a difference.
        const int fetchesBefore = fixture->service.requests("GET", kTenants).size();
        ConsoleCapture console;
        auto model = makeModel(false);
        // loadTenants works from the list the session already holds; the one owned workspace is
        // chosen before it returns, so selections is already 1 with no wait.
        model->loadTenants();
        QCOMPARE(selections, 1);
        QCOMPARE(session().tenant()->id, QStringLiteral("own"));
        // The choice is also saved in the defaults under selectedTenantKey, the key a later
        // restore reads.
        QCOMPARE(fixture->services->defaults().string(Authenticator::selectedTenantKey).value_or(QString()),
                 QStringLiteral("own"));
        // Known already: nothing fetched, no loading view.
        QCOMPARE(fixture->service.requests("GET", kTenants).size(), fetchesBefore);
        QVERIFY(!model->isLoading());
        QVERIFY(console.lines().contains("🏢 Only 1 non-shared tenant available, auto-selecting: Own Studio"));
    }

    void sharedWorkspacesAreNeverChosen()
    {
        signInWith(SignedInFixture::kTenants); // Alpha, Beta owned; Gamma shared
        auto model = makeModel(false);
        // The spy counts each refusal of a shared workspace, whether from a direct choice or from
        // a selection found already made.
        QSignalSpy refused(model.get(), &WorkspaceSelectionModel::sharedTenantRefused);
        model->loadTenants();
        QCOMPARE(selections, 0);
        // Two owned workspaces mean no automatic choice, so the list shows and nothing is
        // selected.
        QCOMPARE(model->content(), WorkspaceSelectionModel::Content::List);

        const Tenant gamma = session().availableTenants().last();
        QVERIFY(gamma.isShared);
        // Choosing the shared workspace through the model emits the refusal and leaves the session
        // without a tenant.
        model->selectTenant(gamma);
        QCOMPARE(refused.size(), 1);
        QVERIFY(!session().tenant());
        QCOMPARE(selections, 0);

        // A shared workspace found chosen (an older version chose it) is cleared.
        session().selectTenant(gamma);
        // session().selectTenant above goes round the model's rule; evaluateTenantSelection then
        // finds the shared choice, refuses it again and clears both the session's tenant and the
        // saved key.
        model->evaluateTenantSelection();
        QCOMPARE(refused.size(), 2);
        QVERIFY(!session().tenant());
        QVERIFY(!fixture->services->defaults().contains(Authenticator::selectedTenantKey));
        QCOMPARE(selections, 0);

        // An owned card is chosen.
        model->selectTenant(session().availableTenants().first());
        // An owned workspace passes through the model: the session takes it and the callback runs
        // once.
        QCOMPARE(session().tenant()->id, QStringLiteral("a"));
        QCOMPARE(selections, 1);
    }

    void failedFetchShowsTheErrorAndTryAgainRecovers()
    {
        signInWith(kNone);
        // kNone leaves the session's list empty, so the model has to fetch, and that request meets
        // the queued 503.
        QVERIFY(session().availableTenants().isEmpty());
        fixture->service.enqueue("GET", kTenants, FakeResponse::json(503, "{}"));
        auto model = makeModel(false);
        model->loadTenants();
        // Loading is the state right after loadTenants returns; the error comes only once the
        // fetch ends.
        QCOMPARE(model->content(), WorkspaceSelectionModel::Content::Loading);
        QVERIFY(QTest::qWaitFor([&] { return !model->isLoading(); }, kLongWaitMs));
        QCOMPARE(model->content(), WorkspaceSelectionModel::Content::Error);
        QVERIFY(!model->errorMessage().isEmpty());
        QCOMPARE(selections, 0);

        // Try Again: the error goes as the fetch starts; the rules choose the
        // one owned workspace before the loading view ends.
        fixture->service.route("GET", kTenants, [](const RecordedRequest &) {
            return FakeResponse::json(200, kOneOwnedTwoShared);
        });
        bool loadingWhenChosen = false;
        // A second model stands in for Try Again, and the failed one is dropped before it starts;
        // the route now answers with one owned workspace, so the rules choose it during the fetch.
        auto retried = std::make_unique<WorkspaceSelectionModel>(session(), false, [&] {
            ++selections;
            loadingWhenChosen = true;
        });
        model.reset();
        retried->loadTenants();
        QVERIFY(retried->errorMessage().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return selections == 1; }, kLongWaitMs));
        QVERIFY(loadingWhenChosen);
        // The session ends up holding the one owned workspace once loading is over.
        QVERIFY(QTest::qWaitFor([&] { return !retried->isLoading(); }, kLongWaitMs));
        QCOMPARE(session().tenant()->id, QStringLiteral("own"));
    }

    // A list that never comes, or comes too slowly to be whole in time, says
    // the request timed out: the user cancelled nothing.
    void timedOutFetchSaysSo_data()
    {
        QTest::addColumn<bool>("trickling");
        QTest::newRow("silent") << false;
        QTest::newRow("a byte at a time") << true;
    }

    // The API timings shorten the request bounds to 400 ms and 1500 ms. In the silent row the
    // deferred route never answers. In the trickling row a 200 with a JSON type is started and a
    // space written every 50 ms, far under 400 ms, so the request is never quiet that long yet
    // never whole. Either way loading must end in the timeout error, with nothing chosen.
    void timedOutFetchSaysSo()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, trickling);
        signInWith(kNone, {400ms, 1500ms});
        std::shared_ptr<PendingReply> pending;
        fixture->service.routeDeferred("GET", kTenants,
                                       [&pending](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                           // Keeps the reply open instead of answering; the test
                                           // decides whether anything is ever written.
                                           pending = std::move(reply);
                                       });
        // Never silent for the bound, never whole.
        QTimer trickle;
        trickle.setInterval(50);
        connect(&trickle, &QTimer::timeout, this, [&] {
            // pending is null until the request arrives and stops being open once the client gives
            // up, so writes happen only in between.
            if (pending && pending->isOpen())
                pending->write(" ");
        });
        auto model = makeModel(false);
        model->loadTenants();
        // Waits for the request to reach the fake before any stream is started.
        QVERIFY(QTest::qWaitFor([&] { return pending != nullptr; }, kLongWaitMs));
        if (trickling) {
            pending->startStream(200, {{"Content-Type", "application/json"}});
            trickle.start();
        }
        QVERIFY(QTest::qWaitFor([&] { return !model->isLoading(); }, kLongWaitMs));
        trickle.stop();
        QCOMPARE(model->content(), WorkspaceSelectionModel::Content::Error);
        QCOMPARE(model->errorMessage(), QStringLiteral("The request timed out."));
        QCOMPARE(selections, 0);
    }

    void emptyAnswerShowsNoWorkspaces()
    {
        signInWith(kNone);
        WorkspaceSelectionView *view = nullptr;
        auto window = showScreen(false, &view);
        // With an empty answer the fetch ends in the Empty content, not in an error.
        QVERIFY(QTest::qWaitFor([&] { return !view->model().isLoading(); }, kLongWaitMs));
        QCOMPARE(view->model().content(), WorkspaceSelectionModel::Content::Empty);
        QStringList shown;
        // Only visible labels count, so texts of hidden states of the view are left out.
        for (QLabel *label : view->findChildren<QLabel *>()) {
            if (label->isVisible())
                shown.append(label->text());
        }
        QVERIFY(shown.contains("No Workspaces Found"));
        QVERIFY(shown.contains("Please contact support to get access to a workspace."));
        QPushButton *create = view->findChild<QPushButton *>(QStringLiteral("createWorkspace"));
        // The create button may be absent or merely hidden; either passes.
        QVERIFY(!create || !create->isVisible());
    }

    // The user asked to switch: the list shows with the chosen workspace
    // ringed, nothing passes on until a card is clicked.
    void forcedListWaitsForAClick()
    {
        signInWith(SignedInFixture::kTenants);
        // The second listed workspace, b, is chosen before the view exists, so the forced list
        // opens with it ringed.
        session().selectTenant(session().availableTenants().at(1));
        WorkspaceSelectionView *view = nullptr;
        auto window = showScreen(true, &view);
        // A short wait gives any automatic pass-on a chance to happen; none must, since force
        // keeps the list up.
        QTest::qWait(50);
        QCOMPARE(selections, 0);
        QCOMPARE(view->model().content(), WorkspaceSelectionModel::Content::List);
        const QList<WorkspaceCardView *> cards = view->findChildren<WorkspaceCardView *>();
        QCOMPARE(cards.size(), 3);
        QStringList ringed;
        for (WorkspaceCardView *card : cards) {
            if (card->isSelected())
                ringed.append(card->tenant().id);
        }
        QCOMPARE(ringed, QStringList{"b"});
        QLabel *signedIn = view->findChild<QLabel *>(QStringLiteral("signedInAs"));
        QVERIFY(signedIn && signedIn->isVisible());
        QCOMPARE(signedIn->text(), QStringLiteral("Signed in as: ada@example.com"));
        QCOMPARE(view->findChild<AvatarView *>(QStringLiteral("headerAvatar"))->initials(), QStringLiteral("AL"));
        // A screenshot of the forced list is saved as an artifact; a non-empty return means it was
        // written.
        QVERIFY(!saveScreenArtifact(window.get(), QStringLiteral("workspace-selection")).isEmpty());

        // The shared card: the alert, nothing chosen.
        WorkspaceCardView *shared = cards.last();
        QVERIFY(shared->tenant().isShared);
        // Clicking the shared card opens the alert without blocking the test, and the session
        // keeps b.
        QTest::mouseClick(shared, Qt::LeftButton);
        QVERIFY(view->sharedTenantAlert());
        QCOMPARE(view->sharedTenantAlert()->text(), WorkspaceSelectionView::kSharedAlertMessage);
        QCOMPARE(view->sharedTenantAlert()->windowTitle(), WorkspaceSelectionView::kSharedAlertTitle);
        QCOMPARE(session().tenant()->id, QStringLiteral("b"));
        // The alert is accepted before the owned card is clicked.
        view->sharedTenantAlert()->accept();

        // Clicking an owned card passes on at once: one callback, the session's tenant becomes a
        // and that card is ringed.
        QTest::mouseClick(cards.first(), Qt::LeftButton);
        QCOMPARE(selections, 1);
        QCOMPARE(session().tenant()->id, QStringLiteral("a"));
        QVERIFY(cards.first()->isSelected());
    }

    // Every Tab stop of the list shows that it has the keyboard.
    void tabStopsAreAllVisible()
    {
        signInWith(SignedInFixture::kTenants);
        WorkspaceSelectionView *view = nullptr;
        auto window = showScreen(true, &view);
        // The window must be active before the Tab chain is walked; the cards arrive with the
        // tenant list, hence QTRY.
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        QTRY_COMPARE(view->findChildren<WorkspaceCardView *>().size(), 3);
        const QList<QWidget *> chain = tabChain(window.get());
        QVERIFY(chain.size() >= 3);
        // unmarkedStops lists the stops without a visible focus mark and is printed on failure.
        QVERIFY2(unmarkedStops(chain).isEmpty(), qPrintable(unmarkedStops(chain)));
    }

    void cardsNameTheProductionHostAndCreateOpensTheCurrentOne()
    {
        signInWith(SignedInFixture::kTenants);
        // Production and development web URLs are both set while the current environment is
        // development.
        fixture->config.set(QStringLiteral("production.webUrl"), QStringLiteral("https://app.example.com"));
        fixture->config.set(QStringLiteral("development.webUrl"), QStringLiteral("http://127.0.0.1:9/api/x"));
        fixture->services->environment().setCurrent(AppEnvironment::Development);
        const Tenant alpha = session().availableTenants().first();
        // The domain shown on a card is the workspace path before the production host, here alpha,
        // even though development is current.
        QCOMPARE(WorkspaceSelectionModel::domainText(alpha), QStringLiteral("alpha.app.example.com"));
        // The create URL follows the environment it is given: for development the web URL's
        // leading api path segment is dropped before the fixed create path is appended, as the two
        // expected values show.
        QCOMPARE(WorkspaceSelectionModel::createWorkspaceUrl(AppEnvironment::Development),
                 QUrl(QStringLiteral("http://127.0.0.1:9/x/a/workspaces/create")));
        QCOMPARE(WorkspaceSelectionModel::createWorkspaceUrl(AppEnvironment::Production),
                 QUrl(QStringLiteral("https://app.example.com/a/workspaces/create")));

        WorkspaceSelectionView *view = nullptr;
        auto window = showScreen(true, &view);
        QPushButton *create = view->findChild<QPushButton *>(QStringLiteral("createWorkspace"));
        QVERIFY(create && create->isVisible());
        // Clears whatever sign-in opened, so the click's URL is the only one recorded.
        fixture->browser.opened.clear();
        // The button uses the current environment, development, so the development URL is opened.
        QTest::mouseClick(create, Qt::LeftButton);
        QCOMPARE(fixture->browser.opened,
                 QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/x/a/workspaces/create"))});
        QLabel *domain = view->findChild<QLabel *>(QStringLiteral("workspaceDomain"));
        QCOMPARE(domain->text(), QStringLiteral("alpha.app.example.com"));
    }

    // Names and addresses come from the server: markup in them is shown as text.
    void serverTextsStayPlainText()
    {
        signInWith(R"({"tenants":[{"id":"a","name":"<b>Bold</b> & <img src=x>","path":"p"},)"
                   R"({"id":"b","name":"Second","path":"q"}],"shared_tenants":[]})");
        WorkspaceSelectionView *view = nullptr;
        auto window = showScreen(false, &view);
        // The first card's name label holds the server's name as sent, markup included.
        QLabel *name = view->findChildren<WorkspaceCardView *>().first()->findChild<QLabel *>(QStringLiteral("workspaceName"));
        // PlainText keeps QLabel from reading the tags and the ampersand as rich text, so they
        // show literally.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QStringLiteral("<b>Bold</b> & <img src=x>"));
    }
};

BRISVEL_GUI_TEST_MAIN(TestWorkspaceSelection)
#include "tst_workspaceselection.moc"
