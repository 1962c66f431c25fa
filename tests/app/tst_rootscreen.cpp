/*
 * Tests how the app picks its top-level page and routes between its screens. A data table checks
 * chooseRootScreen, and event names drive AppNavigation through its states and force flag. Pure
 * functions derive the window title and subtitle. AppView is then built over a real Authenticator,
 * Uploader and NavigationNotifications, with ScreenLog factories recording which screen it asks
 * for. ContentView is checked as feature flags from a fake flag service and sign-ins move it
 * between the loading, maintenance, login and signed-in pages. init builds fresh dependencies
 * before every test function and cleanup drops them, so no state carries from one test to the
 * next.
 */
#include "AsyncTest.h"
#include "FakeFlagService.h"
#include "FakeService.h"
#include "IdleSleepInhibitor.h"
#include "InMemoryTokenStore.h"
#include "RecordingUrlOpener.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestGallery.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/AppNavigation.h"
#include "app/AppView.h"
#include "app/ContentView.h"
#include "app/RootScreen.h"
#include "platform/UserDefaults.h"
#include "screens/NavigationNotifications.h"
#include "services/FeatureFlagManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Body the fake web API returns for the profile request during the sign-ins in
// contentFollowsFlagsAndSession.
const QByteArray kProfile =
    R"({"user":{"id":"user-1","first_name":"Ada","last_name":"Lovelace","email":"ada@example.com"}})";
// Tenants answer for the same sign-in: one tenant, id "a", and an empty shared list.
const QByteArray kTenants = R"({"tenants":[{"id":"a","name":"Alpha","path":"alpha"}],"shared_tenants":[]})";

// Builds a tenant from a display name, for example "Studio" gives id "t-Studio", name "Studio" and
// path "studio".
Tenant workspace(const QString &name)
{
    Tenant tenant;
    tenant.id = QStringLiteral("t-") + name;
    tenant.name = name;
    tenant.path = name.toLower();
    return tenant;
}

// What the router asked the screen factories for, with each screen's callback.
struct ScreenLog
{
    // Screen names in the order the router asked for them, so a test can check both which screens
    // were built and that a returning screen is built afresh.
    QStringList made;
    // The force argument of each workspace-list request, one entry per list made.
    QList<bool> forceFlags;
    // Callback handed to the most recently made screen; each new screen replaces it, and a test
    // calls it to act as that screen finishing.
    AppScreens::Callback lastCallback;

    // Returns the three factories in the order workspace list, gallery grid, single gallery. Each
    // lambda captures this, so the ScreenLog must outlive any AppView built from the result.
    AppScreens screens()
    {
        // Shared by all three factories: it logs the name, keeps the callback and returns a
        // parentless QLabel whose text and object name are the screen's name, so tests can
        // identify the current screen by objectName.
        const auto make = [this](const QString &name, AppScreens::Callback callback) {
            made.append(name);
            lastCallback = std::move(callback);
            auto *screen = new QLabel(name);
            screen->setObjectName(name);
            return screen;
        };
        return {
            [this, make](bool force, AppScreens::Callback onTenantSelected) {
                // Only the workspace factory records a force flag; the other two take no such
                // argument.
                forceFlags.append(force);
                return make(QStringLiteral("workspaces"), std::move(onTenantSelected));
            },
            [make](AppScreens::Callback onGallerySelected) {
                return make(QStringLiteral("galleries"), std::move(onGallerySelected));
            },
            [make](AppScreens::Callback onBack) { return make(QStringLiteral("gallery"), std::move(onBack)); },
        };
    }
};

// A flag service on loopback with the maintenance flag off, and the flag manager reading it.
struct Flags
{
    // Stream key the fake flag service serves; both features URLs and every push use it.
    static inline const QString key = QStringLiteral("sdk-test");

    // Members are initialised in declaration order, which matches this list: the flag service sits
    // on the fake service, and the manager reads through the environment, which reads the user
    // defaults passed in.
    explicit Flags(UserDefaults &defaults)
        : service()
        , flags(service)
        , config(QUrl(QStringLiteral("http://127.0.0.1:9")))
        , environment(defaults)
        , manager(environment)
    {
        // Both environments point at the fake, so the manager reads it whichever environment the
        // defaults select.
        config.set(QStringLiteral("production.featuresUrl"), flags.featuresUrl(key).toString());
        config.set(QStringLiteral("development.featuresUrl"), flags.featuresUrl(key).toString());
        // Maintenance starts off, so the first load of the flags yields an unblocked app.
        flags.setFlag(key, FeatureFlagManager::appBlockedFlagKey, false);
    }

    // Sends a new maintenance value down the manager's stream, once it is open
    // (a push reaches only streams that are); false if it never opened.
    [[nodiscard]] bool push(bool blocked)
    {
        // Waits up to kWaitMs for exactly one open stream on the key; with none open, a push would
        // be lost and the test would wait in vain.
        if (!QTest::qWaitFor([this] { return flags.openStreams(key) == 1; }, kWaitMs))
            return false;
        // The value is set first so the push that follows carries it.
        flags.setFlag(key, FeatureFlagManager::appBlockedFlagKey, blocked);
        flags.pushFeatures(key);
        return true;
    }

    FakeService service;
    FakeFlagService flags;
    TestConfig config;
    EnvironmentManager environment;
    FeatureFlagManager manager;
};

} // namespace

// Registering these enums lets them be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(AppNavigationState)
Q_DECLARE_METATYPE(RootScreen)

class TestRootScreen : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the uploads go out with.
    TestApiSession apiSession{services.environment};
private:
    // Fresh per test, so the defaults file written inside it never reaches another test.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<InMemoryTokenStore> tokens;
    std::unique_ptr<Authenticator> authenticator;
    // Stands in for the system browser that the Authenticator is given.
    RecordingUrlOpener browser;
    std::unique_ptr<Uploader> uploader;
    std::unique_ptr<NavigationNotifications> notifications;

private Q_SLOTS:
    // Qt Test calls init before each test function. The tokens and defaults are made before the
    // Authenticator because it holds references to them.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<UserDefaults>(dir->filePath(QStringLiteral("defaults.json")));
        tokens = std::make_unique<InMemoryTokenStore>();
        authenticator = std::make_unique<Authenticator>(apiSession, *tokens, *defaults, services.environment,
                                                        services.reporting, services.alerts,
                                                        browser);
        // The uploader sends over the same session as the Authenticator's API session.
        uploader = services.makeUploader(&apiSession.session());
        notifications = std::make_unique<NavigationNotifications>();
    }

    // Objects are dropped in roughly the reverse of their creation order, so the Authenticator
    // goes before the tokens and defaults it references, and the defaults before the directory
    // holding their file.
    void cleanup()
    {
        notifications.reset();
        uploader.reset();
        authenticator.reset();
        tokens.reset();
        defaults.reset();
        dir.reset();
    }

    // Expected table: a blocked app shows maintenance for all four combinations of loaded and
    // signed in. When not blocked, an unloaded flag shows loading whatever the session; a loaded
    // one shows signedIn or login by session.
    void rootChoice_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<RootScreen>("screen");
        // Maintenance wins over everything; nothing of a session shows before the flag loaded.
        for (const bool loaded : {false, true})
            for (const bool authenticated : {false, true})
                QTest::addRow("blocked, loaded %d, signed in %d", loaded, authenticated)
                    << true << loaded << authenticated << RootScreen::maintenance;
        QTest::newRow("loading, signed out") << false << false << false << RootScreen::loading;
        QTest::newRow("loading, restored session") << false << false << true << RootScreen::loading;
        QTest::newRow("signed in") << false << true << true << RootScreen::signedIn;
        QTest::newRow("signed out") << false << true << false << RootScreen::login;
    }

    void rootChoice()
    {
        QFETCH(bool, blocked);
        QFETCH(bool, loaded);
        QFETCH(bool, authenticated);
        QFETCH(RootScreen, screen);
        QCOMPARE(chooseRootScreen(blocked, loaded, authenticated), screen);
    }

    // Each row gives whether a tenant exists when the router appears, the events applied in order,
    // and the expected final state and force flag.
    void routerTransitions_data()
    {
        QTest::addColumn<bool>("tenantAtAppearance");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<AppNavigationState>("state");
        QTest::addColumn<bool>("force");
        using S = AppNavigationState;
        QTest::newRow("starts on the workspace list") << false << QStringList() << S::workspaceSelection << false;
        QTest::newRow("restored workspace lands on the grid") << true << QStringList() << S::gallerySelection << false;
        QTest::newRow("workspace chosen") << false << QStringList{"tenantSelected"} << S::gallerySelection << false;
        QTest::newRow("gallery chosen") << true << QStringList{"gallerySelected"} << S::gallery << false;
        QTest::newRow("back from the gallery") << true << QStringList{"gallerySelected", "back"}
                                               << S::gallerySelection << false;
        // Clearing the gallery while it is shown sends the router back to the grid.
        QTest::newRow("gallery deleted while shown") << true << QStringList{"gallerySet", "galleryCleared"}
                                                     << S::gallerySelection << false;
        QTest::newRow("gallery selected while the grid shows") << true << QStringList{"gallerySet"} << S::gallery
                                                               << false;
        // A gallery set opens it even from the workspace list.
        QTest::newRow("gallery selected on the workspace list") << false << QStringList{"gallerySet"} << S::gallery
                                                                << false;
        // A clear while the grid already shows leaves the state unchanged.
        QTest::newRow("cleared while on the grid stays") << true << QStringList{"galleryCleared"}
                                                         << S::gallerySelection << false;
        QTest::newRow("set while on the gallery stays") << true << QStringList{"gallerySelected", "gallerySet"}
                                                        << S::gallery << false;
        // The switch moves from the gallery to the list and raises the force flag.
        QTest::newRow("switch workspace forces the list") << true << QStringList{"gallerySelected", "switchWorkspace"}
                                                          << S::workspaceSelection << true;
        // A tenant chosen after the switch lands on the grid and lowers the force again.
        QTest::newRow("choosing again clears the force") << true << QStringList{"switchWorkspace", "tenantSelected"}
                                                         << S::gallerySelection << false;
    }

    // Each row starts on a fresh AppNavigation, so earlier rows cannot leak state.
    void routerTransitions()
    {
        QFETCH(bool, tenantAtAppearance);
        QFETCH(QStringList, events);
        QFETCH(AppNavigationState, state);
        QFETCH(bool, force);
        AppNavigation navigation;
        navigation.appear(tenantAtAppearance);
        for (const QString &event : events) {
            // Maps each event name to its AppNavigation call; an unknown name fails the row and
            // prints the name, so a misspelt event in the data cannot pass silently.
            if (event == QLatin1String("tenantSelected"))
                navigation.tenantSelected();
            else if (event == QLatin1String("gallerySelected"))
                navigation.gallerySelected();
            else if (event == QLatin1String("back"))
                navigation.back();
            else if (event == QLatin1String("gallerySet"))
                navigation.selectedGalleryChanged(true);
            else if (event == QLatin1String("galleryCleared"))
                navigation.selectedGalleryChanged(false);
            else if (event == QLatin1String("switchWorkspace"))
                navigation.switchWorkspace();
            else
                QFAIL(qPrintable(event));
        }
        QCOMPARE(navigation.state(), state);
        QCOMPARE(navigation.forceShowWorkspaceSelection(), force);
    }

    // The title depends on the state and the selected gallery, and the subtitle on the state and
    // the tenant.
    void titles_data()
    {
        QTest::addColumn<AppNavigationState>("state");
        QTest::addColumn<std::optional<GalleryDetails>>("selected");
        QTest::addColumn<std::optional<Tenant>>("tenant");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        using S = AppNavigationState;
        const std::optional<GalleryDetails> none;
        const std::optional<Tenant> noTenant;
        // The rows below show the gallery helper taking a title and then a name: the title wins,
        // the name is next, "Untitled" covers neither, and no gallery at all gives "Gallery".
        const auto wedding = std::optional<GalleryDetails>(gallery(QStringLiteral("Wedding"), QStringLiteral("w-2024")));
        const auto named = std::optional<GalleryDetails>(gallery(std::nullopt, QStringLiteral("w-2024")));
        const auto untitled = std::optional<GalleryDetails>(gallery(std::nullopt, std::nullopt));
        const auto studio = std::optional<Tenant>(workspace(QStringLiteral("Studio")));
        // On the workspace list, the app title and "Workspaces" hold even when a gallery and a
        // tenant exist.
        QTest::newRow("workspace list") << S::workspaceSelection << wedding << studio << "Brisvel (Beta)" << "Workspaces";
        QTest::newRow("grid") << S::gallerySelection << none << studio << "Brisvel (Beta)" << "Studio";
        // Without a tenant, the subtitle falls back to "Workspace".
        QTest::newRow("grid without a workspace") << S::gallerySelection << none << noTenant << "Brisvel (Beta)"
                                                  << "Workspace";
        QTest::newRow("gallery title") << S::gallery << wedding << studio << "Wedding" << "Studio";
        QTest::newRow("gallery name") << S::gallery << named << studio << "w-2024" << "Studio";
        QTest::newRow("untitled gallery") << S::gallery << untitled << studio << "Untitled" << "Studio";
        QTest::newRow("no gallery") << S::gallery << none << noTenant << "Gallery" << "Workspace";
    }

    void titles()
    {
        QFETCH(AppNavigationState, state);
        QFETCH(std::optional<GalleryDetails>, selected);
        QFETCH(std::optional<Tenant>, tenant);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(AppNavigation::title(state, selected), title);
        QCOMPARE(AppNavigation::subtitle(state, tenant), subtitle);
    }

    // With no tenant selected, the router builds only the unforced workspace list at construction.
    void routerWithoutWorkspaceShowsTheListAndMovesOn()
    {
        ScreenLog log;
        AppView router(*uploader, *authenticator, *notifications, log.screens());
        // Spying starts after construction, so only later title changes count.
        QSignalSpy titles(&router, &AppView::titleChanged);
        QCOMPARE(log.made, QStringList{"workspaces"});
        QCOMPARE(log.forceFlags, QList<bool>{false});
        QCOMPARE(router.title(), QStringLiteral("Brisvel (Beta)"));
        QCOMPARE(router.subtitle(), QStringLiteral("Workspaces"));

        // The screen's own callback moves on; the old screen goes once it returned.
        QPointer<QWidget> workspaces = router.currentScreen();
        // The tenant is selected before the callback runs, so the grid can show its name as the
        // subtitle.
        authenticator->selectTenant(workspace(QStringLiteral("Studio")));
        log.lastCallback();
        QCOMPARE(log.made, (QStringList{"workspaces", "galleries"}));
        QCOMPARE(router.currentScreen()->objectName(), QStringLiteral("galleries"));
        QVERIFY(workspaces && workspaces->isHidden());
        // The QPointer turns null once the old screen is actually deleted, which happens after the
        // call returns, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!workspaces, kWaitMs);
        QCOMPARE(router.subtitle(), QStringLiteral("Studio"));

        // A gallery chosen on the grid opens it and names the window after it.
        uploader->selectGallery(gallery(QStringLiteral("Wedding"), std::nullopt));
        QCOMPARE(router.currentScreen()->objectName(), QStringLiteral("gallery"));
        QCOMPARE(router.title(), QStringLiteral("Wedding"));
        // Exactly one title change since the spy began: moving to the grid kept the app title, and
        // only opening the gallery changed it.
        QCOMPARE(titles.count(), 1);
        QCOMPARE(titles.last().first().toString(), QStringLiteral("Wedding"));

        // Deleted elsewhere: back to the grid, whose title returns.
        uploader->setSelectedGallery(std::nullopt);
        QCOMPARE(router.currentScreen()->objectName(), QStringLiteral("galleries"));
        QCOMPARE(router.title(), QStringLiteral("Brisvel (Beta)"));
        // The return builds a new grid screen rather than reusing the first one.
        QCOMPARE(log.made, (QStringList{"workspaces", "galleries", "gallery", "galleries"}));
    }

    // The tenant exists before the router is built, so it appears on the grid directly.
    void restoredWorkspaceLandsOnTheGridAndTheSwitchForcesTheList()
    {
        authenticator->selectTenant(workspace(QStringLiteral("Studio")));
        ScreenLog log;
        AppView router(*uploader, *authenticator, *notifications, log.screens());
        // No workspace screen is made on the way.
        QCOMPARE(log.made, QStringList{"galleries"});
        QCOMPARE(router.navigation().state(), AppNavigationState::gallerySelection);

        // A switch-workspace notification forces the list open.
        notifications->postSwitchWorkspace();
        QCOMPARE(log.made, (QStringList{"galleries", "workspaces"}));
        // A single entry, because no workspace list was made at construction.
        QCOMPARE(log.forceFlags, QList<bool>{true});
        QVERIFY(router.navigation().forceShowWorkspaceSelection());

        // Picking one returns to the grid with the force cleared.
        log.lastCallback();
        QCOMPARE(log.made, (QStringList{"galleries", "workspaces", "galleries"}));
        QVERIFY(!router.navigation().forceShowWorkspaceSelection());

        // The switch also works from the list itself: the list is made again, forced.
        router.navigation().switchWorkspace();
        router.navigation().tenantSelected();
        QCOMPARE(log.forceFlags, (QList<bool>{true, true}));
    }

    // A gallery already selected before the router exists does not open it, and without a tenant
    // the router stays on the list.
    void galleryAlreadySelectedAtAppearanceDoesNotMove()
    {
        // Only changes move the router, not the value it finds.
        uploader->selectGallery(gallery(QStringLiteral("Wedding"), std::nullopt));
        ScreenLog log;
        AppView router(*uploader, *authenticator, *notifications, log.screens());
        QCOMPARE(router.navigation().state(), AppNavigationState::workspaceSelection);
        QCOMPARE(log.made, QStringList{"workspaces"});
    }

    // Drives ContentView through loading, signed in, maintenance, login and signed in again,
    // counting page builds to show that each change builds a fresh page.
    void contentFollowsFlagsAndSession()
    {
        Flags flags(*defaults);
        FeatureFlagManager &featureFlags = flags.manager;

        // Counters show whether a transition built a new login page or router, or kept the old
        // one.
        int logins = 0;
        int routers = 0;
        ScreenLog log;
        // Factories in the order maintenance, login, signed-in router; the router one builds a
        // real AppView over the logged screens.
        RootScreens screens{
            [] {
                auto *page = new QLabel(QStringLiteral("maintenance"));
                page->setObjectName(QStringLiteral("maintenance"));
                return page;
            },
            [&logins] {
                ++logins;
                auto *page = new QLabel(QStringLiteral("login"));
                page->setObjectName(QStringLiteral("login"));
                return page;
            },
            [&] {
                ++routers;
                return new AppView(*uploader, *authenticator, *notifications, log.screens());
            },
        };
        // The web API answers a sign-in.
        FakeService api;
        api.route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) { return FakeResponse::json(200, kProfile); });
        api.route("GET", QStringLiteral("/api/v1/tenants"), [](const RecordedRequest &) { return FakeResponse::json(200, kTenants); });
        // Sign-in requests go to this local fake instead of the real web API.
        flags.config.set(QStringLiteral("production.webUrl"), api.baseUrl().toString());
        // Runs the sign-in task to its end and is true only if it finished and left the
        // Authenticator signed in.
        const auto signIn = [this] {
            return runTask(authenticator->completeAuthentication(QStringLiteral("token-1"), QStringLiteral("oauth"))).finished
                && authenticator->isAuthenticated();
        };

        // The flags have not loaded yet, so the first page is loading.
        ContentView content(featureFlags, *authenticator, screens);
        // A fade that outlasts the test: whether a change fades does not depend on how fast it arrived.
        content.setTransitionDuration(std::chrono::hours(1));
        QSignalSpy titles(&content, &ContentView::titleChanged);
        QCOMPARE(content.current(), RootScreen::loading);
        // The loading page is identified by the progress bar inside it.
        QVERIFY(content.currentPage()->findChild<QProgressBar *>());
        QVERIFY(content.title().isEmpty());

        // A session restored before the flag loaded stays behind the indicator.
        QVERIFY(signIn());
        QCOMPARE(content.current(), RootScreen::loading);
        QCOMPARE(routers, 0);

        // The flag's arrival swaps the page without a fade.
        featureFlags.loadFeatureFlags();
        // Loading reads the fake flag, which is off, and with a session already present the router
        // page replaces the indicator.
        QTRY_COMPARE_WITH_TIMEOUT(content.current(), RootScreen::signedIn, kWaitMs);
        QCOMPARE(routers, 1);
        // The first swap away from loading does not fade, even with the hour-long duration set.
        QVERIFY(!content.isTransitionRunning());
        QCOMPARE(content.title(), QStringLiteral("Brisvel (Beta)"));
        QCOMPARE(titles.last().first().toString(), QStringLiteral("Brisvel (Beta)"));

        // Maintenance replaces the router whatever the session; the change fades in.
        QVERIFY(flags.push(true));
        QTRY_COMPARE_WITH_TIMEOUT(content.current(), RootScreen::maintenance, kWaitMs);
        QVERIFY(content.isTransitionRunning());
        QVERIFY(content.title().isEmpty());
        // Signing out while blocked leaves the maintenance page in place.
        authenticator->logout();
        QCOMPARE(content.current(), RootScreen::maintenance);

        // Unblocked while signed out: a fresh login screen.
        QVERIFY(flags.push(false));
        QTRY_COMPARE_WITH_TIMEOUT(content.current(), RootScreen::login, kWaitMs);
        QCOMPARE(logins, 1);
        QVERIFY(content.isTransitionRunning());

        // Signing in makes a fresh router (starting on the list), signing out a fresh login screen.
        QVERIFY(signIn());
        QCOMPARE(content.current(), RootScreen::signedIn);
        QCOMPARE(routers, 2);
        QVERIFY(content.isTransitionRunning());
        authenticator->logout();
        // Signing out makes the second login page at once.
        QCOMPARE(content.current(), RootScreen::login);
        QCOMPARE(logins, 2);
        QCOMPARE(content.currentPage()->objectName(), QStringLiteral("login"));
        // The content view itself takes no keyboard focus.
        QVERIFY(content.focusPolicy() == Qt::NoFocus);
    }

    // A 1 ms fade finishes quickly, so the end of a transition can be observed.
    void fadeEndsOpaqueWithoutItsEffect()
    {
        Flags flags(*defaults);
        ScreenLog log;
        RootScreens screens{
            [] { return new QLabel(QStringLiteral("maintenance")); },
            [] { return new QLabel(QStringLiteral("login")); },
            [&] { return new AppView(*uploader, *authenticator, *notifications, log.screens()); },
        };
        ContentView content(flags.manager, *authenticator, screens);
        content.setTransitionDuration(std::chrono::milliseconds(1));
        flags.manager.loadFeatureFlags();
        // Flags loaded while signed out gives the login page.
        QTRY_COMPARE_WITH_TIMEOUT(content.current(), RootScreen::login, kWaitMs);

        // Drawing through the effect costs on every paint: it goes once the page is opaque.
        QVERIFY(flags.push(true));
        QTRY_COMPARE_WITH_TIMEOUT(content.current(), RootScreen::maintenance, kWaitMs);
        // Keeps a guarded pointer to the maintenance page so its survival can be checked after the
        // fade.
        QPointer<QWidget> page = content.currentPage();
        QTRY_VERIFY_WITH_TIMEOUT(!content.isTransitionRunning(), kWaitMs);
        // After the fade ends, the same page is still alive and still current; ending the
        // transition neither replaced nor deleted it.
        QVERIFY(page && page == content.currentPage());
    }
};

// The .moc include is needed because this Q_OBJECT class is declared in the .cpp file.
BRISVEL_GUI_TEST_MAIN(TestRootScreen)
#include "tst_rootscreen.moc"
