/*
 * Exercises the account toolbar button and its dropdown over a signed-in session. Each test gets a
 * fresh fixture, a sign-in and a BrowseScreens built from them; cleanup tears these down. Tests
 * build a UserToolbarButton from the screens' account menu, open it with open() and find rows by
 * title with row(). Row clicks are checked through what the fakes record: addresses in
 * fixture->browser.opened, the settings callback count, the switchWorkspace signal and the
 * session's sign-in state.
 */
#include "ScreenArtifacts.h"
#include "SignedInFixture.h"
#include "TestMain.h"

#include "app/BrowseScreens.h"
#include "screens/AccountMenu.h"
#include "screens/AvatarView.h"
#include "screens/DialogHost.h"
#include "screens/NavigationNotifications.h"
#include "screens/ProfileDropdownContent.h"
#include "screens/ProfileMenuItem.h"
#include "screens/UserToolbarButton.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>

// The account button and its menu over a signed-in session: the rows and what
// each does, the addresses it opens, and the empty menu when nobody is signed in.
class TestAccountMenu : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<SignedInFixture> fixture;
    std::unique_ptr<NavigationNotifications> notifications;
    // Held by value, so it outlives every BrowseScreens, which receives it in init and is reset in
    // cleanup.
    DialogHost dialogs;
    std::unique_ptr<BrowseScreens> screens;
    // Counts calls of the settings callback handed to BrowseScreens, so a test can tell whether
    // and when the settings window was asked for.
    int settingsShown = 0;

    Authenticator &session() { return fixture->services->authenticator(); }

    // The button in a window, its menu opened by a click.
    ProfileDropdownContent *open(UserToolbarButton &button)
    {
        // The button is shown first so that the click reaches a visible widget; the returned
        // dropdown may be null if the click opened nothing.
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        return button.dropdown();
    }

    // Returns the first menu item whose text matches exactly, or nullptr if no row has that title.
    static ProfileMenuItem *row(ProfileDropdownContent *menu, const QString &title)
    {
        for (ProfileMenuItem *item : menu->findChildren<ProfileMenuItem *>()) {
            if (item->text() == title)
                return item;
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SignedInFixture>();
        // A development host distinct from production lets webPagesOpenOnTheProductionHost tell
        // which host a row opens.
        fixture->config.set(QStringLiteral("development.webUrl"), QStringLiteral("https://dev.example.com"));
        // Production points at the fake service, so the web pages' expected addresses are built
        // from service.baseUrl().
        fixture->config.set(QStringLiteral("production.webUrl"), fixture->service.baseUrl().toString());
        QVERIFY(fixture->signIn());
        notifications = std::make_unique<NavigationNotifications>();
        screens = std::make_unique<BrowseScreens>(*fixture->services, *notifications, dialogs, [this] { ++settingsShown; });
        // Reset on each run so every test starts counting settings calls from zero.
        settingsShown = 0;
    }

    void cleanup()
    {
        // Released in reverse order of creation: screens holds references to notifications and to
        // the fixture's services.
        screens.reset();
        notifications.reset();
        fixture.reset();
    }

    void rowsInOrder()
    {
        AccountMenu &menu = screens->accountMenu();
        const QList<AccountMenu::Entry> entries = menu.entries();
        QStringList titles, icons;
        QList<bool> destructive;
        for (const AccountMenu::Entry &entry : entries) {
            titles.append(entry.title);
            icons.append(entry.icon);
            destructive.append(entry.isDestructive);
        }
        // The menu has five entries, and only the last, Logout, is marked destructive.
        QCOMPARE(titles, (QStringList{"Open Brisvel", "Profile Settings", "App Settings", "Switch Workspace", "Logout"}));
        QCOMPARE(icons, (QStringList{"arrow.up.forward.app", "arrow.up.forward.app", "gear", "repeat",
                                     "rectangle.portrait.and.arrow.right"}));
        QCOMPARE(destructive, (QList<bool>{false, false, false, false, true}));

        UserToolbarButton button(menu, screens->context().images);
        QCOMPARE(button.toolTip(), QStringLiteral("Account"));
        QCOMPARE(button.accessibleName(), QStringLiteral("Account"));
        ProfileDropdownContent *dropdown = open(button);
        QVERIFY(dropdown && dropdown->isVisible());
        QCOMPARE(dropdown->findChildren<ProfileMenuItem *>().size(), 5);
        QCOMPARE(dropdown->findChild<QLabel *>(QStringLiteral("profileName"))->text(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(dropdown->findChild<QLabel *>(QStringLiteral("profileEmail"))->text(), QStringLiteral("ada@example.com"));
        // No avatar address: the person symbol on the button and in the menu.
        QVERIFY(!button.avatar()->hasPicture());
        QVERIFY(!dropdown->findChild<AvatarView *>(QStringLiteral("profileAvatar"))->hasPicture());
        // An empty returned path means the screenshot could not be saved.
        QVERIFY(!saveScreenArtifact(dropdown, QStringLiteral("account-menu")).isEmpty());

        // A second click closes it.
        QTest::mouseClick(&button, Qt::LeftButton);
        // The menu may be hidden or destroyed on close; either passes.
        QVERIFY(!button.dropdown() || !button.dropdown()->isVisible());
    }

    // The web pages are the production web app's, whichever back end is in use;
    // opening one leaves the menu open.
    void webPagesOpenOnTheProductionHost_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::newRow("web app") << "Open Brisvel" << "/a/home";
        QTest::newRow("profile") << "Profile Settings" << "/a/settings/profile";
    }

    void webPagesOpenOnTheProductionHost()
    {
        QFETCH(QString, title);
        QFETCH(QString, path);
        // Switching the back end to Development must not change the host: the expected address
        // still comes from the production URL, not dev.example.com.
        fixture->services->environment().setCurrent(AppEnvironment::Development);
        UserToolbarButton button(screens->accountMenu(), screens->context().images);
        ProfileDropdownContent *dropdown = open(button);
        // Cleared so that only what the row click opens is compared.
        fixture->browser.opened.clear();
        QTest::mouseClick(row(dropdown, title), Qt::LeftButton);
        QUrl expected = fixture->service.baseUrl();
        expected.setPath(path);
        QCOMPARE(fixture->browser.opened, QList<QUrl>{expected});
        QVERIFY(dropdown->isVisible());
    }

    void settingsAndSwitchCloseTheMenu()
    {
        UserToolbarButton button(screens->accountMenu(), screens->context().images);
        ProfileDropdownContent *dropdown = open(button);
        QTest::mouseClick(row(dropdown, "App Settings"), Qt::LeftButton);
        QVERIFY(!dropdown->isVisible());
        // The window comes up after the menu has gone.
        QCOMPARE(settingsShown, 0);
        // Waits up to kLongWaitMs for exactly one call.
        QVERIFY(QTest::qWaitFor([&] { return settingsShown == 1; }, kLongWaitMs));

        QSignalSpy switches(notifications.get(), &NavigationNotifications::switchWorkspace);
        dropdown = open(button);
        QTest::mouseClick(row(dropdown, "Switch Workspace"), Qt::LeftButton);
        QCOMPARE(switches.size(), 1);
        QVERIFY(!dropdown->isVisible());
        // Switching workspace leaves the session signed in.
        QVERIFY(session().isAuthenticated());
    }

    void logoutSignsOutAndTheMenuEmpties()
    {
        UserToolbarButton button(screens->accountMenu(), screens->context().images);
        ProfileDropdownContent *dropdown = open(button);
        QTest::mouseClick(row(dropdown, "Logout"), Qt::LeftButton);
        QVERIFY(!session().isAuthenticated());
        QVERIFY(!session().state().isAuthorized());

        // Signed out: the menu opens with nothing in it.
        QTest::mouseClick(&button, Qt::LeftButton);
        // After logout the button's click state may leave the first click closing rather than
        // opening the menu, so one more click is made when no visible dropdown results.
        if (!button.dropdown() || !button.dropdown()->isVisible())
            QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(button.dropdown());
        QVERIFY(button.dropdown()->findChildren<ProfileMenuItem *>().isEmpty());
        QVERIFY(button.dropdown()->findChildren<QLabel *>().isEmpty());
    }

    void nameLineKeepsItsBlank()
    {
        Profile profile;
        // An empty profile yields a single space: first and last name are joined by a blank even
        // when both are empty.
        QCOMPARE(AccountMenu::nameLine(profile), QStringLiteral(" "));
        profile.firstName = QStringLiteral("<i>Ada</i>");
        profile.lastName = QStringLiteral("L");
        // Markup in the name is kept verbatim, not escaped.
        QCOMPARE(AccountMenu::nameLine(profile), QStringLiteral("<i>Ada</i> L"));
    }
};

BRISVEL_GUI_TEST_MAIN(TestAccountMenu)
#include "tst_accountmenu.moc"
