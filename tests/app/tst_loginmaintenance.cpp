/*
 * Tests the sign-in screen and the maintenance screen against an Authenticator wired to a test API
 * session, an in-memory token store and a fake Browser. The fake records every address it is asked
 * to open, together with the environment value stored in the defaults at that moment. It does so
 * both when it is the Authenticator's UrlOpener and when it is the QDesktopServices handler for
 * http and https, so a case can prove the back end was stored before the page opened. init resets
 * developer mode and the environment and rebuilds the token store, Authenticator and
 * DeveloperModeManager for each case. Cases cover the no-browser fallback, the development button,
 * an unreachable service, fade-in, keyboard focus and its mark, layout, and the maintenance page.
 */
#include "AsyncTest.h"
#include "ScreenArtifacts.h"
#include "ConsoleCapture.h"
#include "FocusChain.h"
#include "InMemoryTokenStore.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/LoginView.h"
#include "app/MaintenanceView.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "screens/AdaptiveButtonStyle.h"
#include "services/DeveloperModeManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {
// Two local ports: production is the host TestConfig is built with, development is set for
// identity and web in initTestCase.
const QUrl kProductionHost(QStringLiteral("http://127.0.0.1:41001"));
const QUrl kDevelopmentHost(QStringLiteral("http://127.0.0.1:41002"));
} // namespace

// Stands in for the browser: records each address with the back end stored at
// that moment, whether the session's URL opener or the desktop was asked.
class Browser : public QObject, public UrlOpener
{
    Q_OBJECT
public:
    // Records the address even when it then reports failure, so a case with no browser still sees
    // the attempt.
    bool openUrl(const QUrl &url) override
    {
        open(url);
        return available;
    }
    // Set by init; open reads it for every address, so it must be set before anything is opened.
    UserDefaults *defaults = nullptr;
    // False: the desktop has no browser to open anything with.
    bool available = true;
    QList<QUrl> opened;
    // Runs parallel to opened: the stored environment value when each address came in, empty when
    // nothing was stored.
    QStringList storedEnvironment;
public Q_SLOTS:
    // A slot because QDesktopServices::setUrlHandler calls it by the name "open".
    void open(const QUrl &url)
    {
        opened.append(url);
        storedEnvironment.append(defaults->string(EnvironmentManager::storageKey).value_or(QString()));
    }
};

class TestLoginMaintenance : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    Browser browser;
    std::unique_ptr<TestConfig> config;
    // The sign-in reads the back end from the shared holder, as the program does.
    UserDefaults *defaults = &services.defaults;
    EnvironmentManager *environment = &services.environment;
    // Built on the same EnvironmentManager the screens use, so the chosen back end decides where
    // requests go.
    TestApiSession api{*environment};
    std::unique_ptr<InMemoryTokenStore> tokens;
    std::unique_ptr<Authenticator> authenticator;
    std::unique_ptr<DeveloperModeManager> developerMode;

    // The screen in a window of the smallest size the main window allows.
    template<typename Screen>
    std::unique_ptr<QMainWindow> inWindow(Screen *screen)
    {
        auto window = std::make_unique<QMainWindow>();
        window->setCentralWidget(screen);
        window->resize(560, 400);
        window->show();
        QCoreApplication::processEvents();
        return window;
    }

    // The launch-time check with nothing stored: it ends signed out.
    void endSessionCheck()
    {
        // Runs restoreSession to its end; with an empty token store the session ends signed out
        // and the check is over.
        QVERIFY(runTask(authenticator->restoreSession()).finished);
        QVERIFY(!authenticator->isCheckingSession());
    }

    std::unique_ptr<LoginView> makeLogin()
    {
        return std::make_unique<LoginView>(*authenticator, *environment, *developerMode);
    }

private Q_SLOTS:
    void initTestCase()
    {
        config = std::make_unique<TestConfig>(kProductionHost);
        config->set(QStringLiteral("development.identityUrl"), kDevelopmentHost.toString());
        config->set(QStringLiteral("development.webUrl"), kDevelopmentHost.toString());
        // Every http or https address opened through the desktop goes to browser.open, so pages
        // opened outside the session opener are recorded too.
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::setUrlHandler(scheme, &browser, "open");
    }

    void cleanupTestCase()
    {
        // Unset so that no handler is left pointing at browser once the test object is gone.
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void init()
    {
        // Removed in each case, so a row that stores nothing really starts with nothing stored.
        defaults->remove(DeveloperModeManager::storageKey);
        environment->setCurrent(AppEnvironment::Production);
        browser.defaults = defaults;
        browser.opened.clear();
        browser.storedEnvironment.clear();
        // Each case starts with a browser that can open pages.
        browser.available = true;
        tokens = std::make_unique<InMemoryTokenStore>();
        // browser serves as the UrlOpener, so every sign-in page lands in browser.opened.
        authenticator = std::make_unique<Authenticator>(api, *tokens, *defaults, *environment, services.reporting,
                                                        services.alerts, browser);
        developerMode = std::make_unique<DeveloperModeManager>(*defaults);
    }

    void cleanup()
    {
        authenticator.reset();
        tokens.reset();
        developerMode.reset();
    }

    void noBrowserShowsTheAddressToCopy()
    {
        endSessionCheck();
        // Released into the window, which deletes the screen with itself.
        LoginView *login = makeLogin().release();
        auto window = inWindow(login);
        QVERIFY(!login->addressField()->isVisible());
        QVERIFY(!login->copyLinkButton()->isVisible());

        browser.available = false;
        ConsoleCapture console;
        QTest::mouseClick(login->continueButton(), Qt::LeftButton);
        // The failed start is logged as a critical line, which ConsoleCapture picks up.
        QVERIFY(console.contains(QStringLiteral("❌ Failed to start authentication session")));

        // The screen says what happened and what to do, with the address.
        const LoginView::Texts texts = LoginView::textsFor(LoginView::Situation::BrowserNotOpened);
        QCOMPARE(login->titleLabel()->text(), texts.title);
        QCOMPARE(login->messageLabel()->text(), texts.message);
        QCOMPARE(login->continueButton()->text(), texts.continueButton);
        QVERIFY(login->addressField()->isVisible());
        QVERIFY(login->copyLinkButton()->isVisible());
        // The one recorded attempt is the address the screen offers; its fully encoded form is
        // what the field shows and what the copy button copies.
        QCOMPARE(browser.opened.size(), 1);
        const QString address = browser.opened.constFirst().toString(QUrl::FullyEncoded);
        QCOMPARE(login->addressField()->text(), address);
        QVERIFY(login->addressField()->isReadOnly());
        QVERIFY(!saveScreenArtifact(window.get(), QStringLiteral("login-no-browser")).isEmpty());

        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(login->copyLinkButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), address);

        // Trying again with a browser back: the usual screen, a new page opened.
        browser.available = true;
        QTest::mouseClick(login->continueButton(), Qt::LeftButton);
        // The second click records a second address, this time opened.
        QCOMPARE(browser.opened.size(), 2);
        QVERIFY(!login->addressField()->isVisible());
        QCOMPARE(login->titleLabel()->text(), LoginView::textsFor(false).title);
    }

    void developmentOnlyInDeveloperMode_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("shown");
        QTest::newRow("absent") << QJsonValue() << false;
        QTest::newRow("false") << QJsonValue(false) << false;
        // Only a JSON Boolean true turns developer mode on; the string "true" is rejected.
        QTest::newRow("text true is not a Boolean") << QJsonValue(QStringLiteral("true")) << false;
        QTest::newRow("true") << QJsonValue(true) << true;
    }

    void developmentOnlyInDeveloperMode()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, shown);
        // The "absent" row's QJsonValue() is null, so nothing is stored and the key stays removed
        // from init.
        if (!stored.isNull())
            defaults->setValue(DeveloperModeManager::storageKey, stored);
        endSessionCheck();
        auto login = makeLogin();
        auto window = inWindow(login.release());
        auto *screen = window->findChild<LoginView *>();
        QVERIFY(screen->continueButton()->isVisible());
        QCOMPARE(screen->developmentButton()->isVisible(), shown);
        QVERIFY(AdaptiveButtonStyle::isProminent(screen->continueButton()));
        QVERIFY(!AdaptiveButtonStyle::isProminent(screen->developmentButton()));
        QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Log in to Brisvel"));
        QCOMPARE(screen->messageLabel()->text(), QStringLiteral("Click the button below to log in using your browser."));

        // Read again when the screen is rebuilt, not watched.
        defaults->setValue(DeveloperModeManager::storageKey, !shown);
        // Changing the stored value alone has no effect: the screen does not watch it.
        QCOMPARE(screen->developmentButton()->isVisible(), shown);
        // Assigning the environment its current value is enough to rebuild the screen, which then
        // reads developer mode again and flips the button.
        environment->setCurrent(environment->current());
        QCOMPARE(screen->developmentButton()->isVisible(), !shown);
    }

    void unreachableServiceKeepsTheSignInAndOffersTryAgain()
    {
        // Nothing listens at the configured back end: the stored sign-in cannot
        // be checked, so it is kept and the screen says what happens.
        tokens->tokens = {QStringLiteral("stored-access"), QStringLiteral("stored-refresh")};
        // One-hour retry delays keep the Authenticator from checking again by itself during the
        // case, so only the button triggers another check.
        authenticator->setRestoreRetryDelays(std::chrono::hours(1), std::chrono::hours(1));
        QVERIFY(runTask(authenticator->restoreSession()).finished);
        // The stored tokens could not be checked, so the Authenticator keeps them and waits for
        // the service instead of signing out.
        QVERIFY(authenticator->isWaitingForService());
        auto window = inWindow(makeLogin().release());
        auto *screen = window->findChild<LoginView *>();
        QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Can't reach Brisvel"));
        QCOMPARE(screen->messageLabel()->text(),
                 QStringLiteral("You're still signed in. Brisvel reconnects by itself when your network is back."));
        QCOMPARE(screen->continueButton()->text(), QStringLiteral("Try Again"));
        QVERIFY(screen->continueButton()->isEnabled());

        // "Try Again" checks the stored sign-in again instead of opening the browser.
        const int loads = tokens->loadCount;
        ConsoleCapture console;
        const QString waitLine = QStringLiteral("⚠️ Could not check the stored session: ");
        screen->continueButton()->click();
        // The warning line marks the end of the second attempt, so the checks after it are not
        // racing the attempt.
        QVERIFY(QTest::qWaitFor([&] { return !console.linesStartingWith(waitLine).isEmpty(); }, kWaitMs));
        QCOMPARE(tokens->loadCount, loads + 1);
        QVERIFY(authenticator->isWaitingForService());
        QVERIFY(browser.opened.isEmpty());
        // The failed check leaves the stored access token in place.
        QCOMPARE(tokens->tokens.accessToken, QStringLiteral("stored-access"));

        // Signed out for good, the screen offers the browser sign-in again.
        authenticator->logout();
        // After logout the screen reverts to the usual sign-in texts and the Continue button.
        QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Log in to Brisvel"));
        QCOMPARE(screen->continueButton()->text(), QStringLiteral("Continue"));
    }

    void buttonStoresItsBackEndThenStartsTheSignIn_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QUrl>("identityHost");
        // Columns: the button pressed, the environment current before, the value expected to be
        // stored, and the identity host the page must use.
        QTest::newRow("Continue after development") << "Continue" << "Development" << "Production" << kProductionHost;
        QTest::newRow("Continue again") << "Continue" << "Production" << "Production" << kProductionHost;
        QTest::newRow("Development") << "Development" << "Production" << "Development" << kDevelopmentHost;
    }

    void buttonStoresItsBackEndThenStartsTheSignIn()
    {
        QFETCH(QString, button);
        QFETCH(QString, before);
        QFETCH(QString, stored);
        QFETCH(QUrl, identityHost);
        // Developer mode on, so the development button exists in every row.
        defaults->setValue(DeveloperModeManager::storageKey, true);
        environment->setCurrent(before == QLatin1String("Production") ? AppEnvironment::Production
                                                                      : AppEnvironment::Development);
        endSessionCheck();
        auto window = inWindow(makeLogin().release());
        auto *screen = window->findChild<LoginView *>();
        QPushButton *pressed = button == QLatin1String("Continue") ? screen->continueButton() : screen->developmentButton();
        // Spies on currentChanged; the "Continue again" row expects one emission even though
        // Production is already current.
        QSignalSpy assigned(environment, &EnvironmentManager::currentChanged);
        pressed->click();

        // Stored (also when unchanged) before the browser opened the sign-in page.
        QCOMPARE(assigned.count(), 1);
        QCOMPARE(defaults->string(EnvironmentManager::storageKey), std::optional<QString>(stored));
        QCOMPARE(browser.opened.size(), 1);
        // The value stored when the page was opened equals the final one, which proves the store
        // happened before the open.
        QCOMPARE(browser.storedEnvironment, QStringList{stored});
        const QUrl page = browser.opened.constFirst();
        QCOMPARE(page.host(), identityHost.host());
        QCOMPARE(page.port(), identityHost.port());
        // code_challenge marks a PKCE authorization request, i.e. the sign-in page itself.
        QVERIFY(QUrlQuery(page).hasQueryItem(QStringLiteral("code_challenge")));
        // The screen itself shows nothing of the sign-in.
        QVERIFY(screen->isVisible());
        QVERIFY(screen->continueButton()->isEnabled());
    }

    void fadesInOnlyWhenTheCheckEndsAfterItsFirstTurn()
    {
        // Checking when it appears: invisible and not clickable.
        auto window = inWindow(makeLogin().release());
        auto *screen = window->findChild<LoginView *>();
        // While the launch-time check runs the screen is fully transparent and Continue is
        // disabled.
        QCOMPARE(screen->contentOpacity(), 0.0);
        QVERIFY(!screen->continueButton()->isEnabled());
        // Waits for the screen's first turn to pass, so the check below ends after it and the
        // screen fades.
        QTRY_VERIFY_WITH_TIMEOUT(screen->isViewReady(), kWaitMs);

        endSessionCheck();
        // Fading: on its way, then opaque.
        QVERIFY(screen->contentOpacity() < 1.0);
        QVERIFY(screen->continueButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(screen->contentOpacity(), 1.0, kWaitMs);
    }

    void checkEndingInTheFirstTurnShowsAtOnce()
    {
        auto screen = makeLogin();
        screen->show();
        QCOMPARE(screen->contentOpacity(), 0.0);
        // Not ready yet: the check ending now falls within the screen's first turn.
        QVERIFY(!screen->isViewReady());
        endSessionCheck();
        // Within the first turn there is no fade: the screen becomes fully opaque at once.
        QCOMPARE(screen->contentOpacity(), 1.0);

        // And a screen made after the check is opaque from the start.
        auto later = makeLogin();
        // A screen built after the check is over starts opaque and usable.
        QCOMPARE(later->contentOpacity(), 1.0);
        QVERIFY(later->continueButton()->isEnabled());
    }

    void contentStaysCentredInTheSmallestWindow()
    {
        defaults->setValue(DeveloperModeManager::storageKey, true);
        endSessionCheck();
        auto window = inWindow(makeLogin().release());
        auto *screen = window->findChild<LoginView *>();
        // Half the screen width; centres may differ from it by one pixel to allow for rounding
        // with odd widths.
        const int middle = screen->width() / 2;
        for (QPushButton *button : {screen->continueButton(), screen->developmentButton()}) {
            QCOMPARE(button->width(), LoginView::kButtonWidth);
            const QRect inScreen(button->mapTo(screen, QPoint(0, 0)), button->size());
            QVERIFY(qAbs(inScreen.center().x() - middle) <= 1);
        }
        QVERIFY(screen->messageLabel()->width() <= LoginView::kTextWidth);
        // "Log in to Brisvel" on one line, centred, within the smallest window.
        QLabel *titleLabel = screen->titleLabel();
        QCOMPARE(titleLabel->text(), QStringLiteral("Log in to Brisvel"));
        QVERIFY(titleLabel->width() <= window->width());
        QVERIFY(QFontMetrics(titleLabel->font()).horizontalAdvance(titleLabel->text()) <= titleLabel->width());
        // Less than two line spacings tall, i.e. the title fits on one line.
        QVERIFY(titleLabel->height() < 2 * QFontMetrics(titleLabel->font()).lineSpacing());
        QVERIFY(qAbs(QRect(titleLabel->mapTo(screen, QPoint(0, 0)), titleLabel->size()).center().x() - middle) <= 1);
        // The content sits above the middle (lifted by the bottom padding).
        const QRect title(screen->titleLabel()->mapTo(screen, QPoint(0, 0)), screen->titleLabel()->size());
        // The title starts below the top edge and Continue ends above the bottom edge, so the
        // content is not clipped in the smallest window.
        QVERIFY(title.top() > 0);
        QVERIFY(screen->continueButton()->mapTo(screen, QPoint(0, 0)).y() + screen->continueButton()->height()
                < screen->height());
        const auto *logo = screen->findChild<QLabel *>(QStringLiteral("logo"));
        // The logo label exists by object name, is 64 by 64 and has a pixmap.
        QCOMPARE(logo->size(), QSize(64, 64));
        QVERIFY(!logo->pixmap().isNull());
    }

    // The screen opens with the keyboard on "Continue": Enter or Space signs
    // in. While the stored session is checked the screen can take nothing;
    // "Continue" gets the keyboard once it can be used.
    void continueHasTheKeyboardWhenTheScreenOpens_data()
    {
        QTest::addColumn<bool>("checkedBefore");
        QTest::newRow("check over before the screen opens") << true;
        QTest::newRow("check ends while it shows") << false;
    }

    void continueHasTheKeyboardWhenTheScreenOpens()
    {
        QFETCH(bool, checkedBefore);
        if (checkedBefore)
            endSessionCheck();
        auto window = inWindow(makeLogin().release());
        // Focus is only given to an active window, so the case waits for activation before
        // checking it.
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        QPushButton *button = window->findChild<LoginView *>()->continueButton();
        if (!checkedBefore) {
            // While the check runs Continue is disabled and cannot hold the keyboard; ending the
            // check must hand focus to it.
            QVERIFY(!button->hasFocus());
            endSessionCheck();
        }
        QVERIFY(button->hasFocus());
        QCOMPARE(QApplication::focusWidget(), button);
        // Space on the focused Continue starts the sign-in, which records one opened page.
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, kWaitMs);
    }

    // The screen opens with the keyboard on "Continue" and shows it there,
    // without a Tab first: Enter or Space would act on a button nothing marks.
    void continueShowsItsFocusMarkWhenTheScreenOpens_data()
    {
        QTest::addColumn<bool>("checkedBefore");
        QTest::newRow("check over before the screen opens") << true;
        QTest::newRow("check ends while it shows") << false;
    }

    void continueShowsItsFocusMarkWhenTheScreenOpens()
    {
        QFETCH(bool, checkedBefore);
        if (checkedBefore)
            endSessionCheck();
        auto window = inWindow(makeLogin().release());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        if (!checkedBefore)
            endSessionCheck();
        QPushButton *button = window->findChild<LoginView *>()->continueButton();
        QVERIFY(button->hasFocus());
        QVERIFY(styleDrawsFocusMark(button));
        // The button's outline length; the mark must cover more than a quarter of it, e.g. 30 of
        // 120.
        const int perimeter = 2 * (button->width() + button->height());
        const int marked = pixelsOfFocusMark(button);
        QVERIFY2(marked > perimeter / 4, qPrintable(QStringLiteral("%1 of %2").arg(marked).arg(perimeter)));
    }

    // "Continue" is filled with the selection colour; reached with the
    // keyboard it still shows a ring that stands apart from that fill.
    void continueShowsKeyboardFocus()
    {
        endSessionCheck();
        auto window = inWindow(makeLogin().release());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        QPushButton *button = window->findChild<LoginView *>()->continueButton();
        // Focus is taken away first, so plain shows the button without any focus mark.
        button->clearFocus();
        const QImage plain = button->grab().toImage();
        // Reached with Tab, as a keyboard user does.
        for (int presses = 0; presses < 10 && !button->hasFocus(); ++presses)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
        // Reached by Tab within ten presses.
        QVERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        QCOMPARE(focused.size(), plain.size());
        // A ring around the label: at least a quarter of a line round the
        // button changes clearly.
        int changed = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                const QColor a(plain.pixel(x, y)), b(focused.pixel(x, y));
                // A pixel counts as changed when its red, green and blue differences add up to
                // more than 90, which ignores slight anti-aliasing shifts.
                if (qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) > 90)
                    ++changed;
            }
        }
        // Same quarter-of-perimeter rule as the focus mark check above.
        const int perimeter = 2 * (plain.width() + plain.height());
        QVERIFY2(changed > perimeter / 4, qPrintable(QStringLiteral("%1 of %2").arg(changed).arg(perimeter)));
    }

    void maintenanceOpensTheProductionHomePage()
    {
        // Whatever back end is chosen.
        environment->setCurrent(AppEnvironment::Development);
        // Takes browser as its opener, so the button's page is recorded there.
        auto window = inWindow(new MaintenanceView(browser));
        auto *screen = window->findChild<MaintenanceView *>();
        QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Maintenance"));
        QCOMPARE(screen->messageLabel()->text(),
                 QStringLiteral("Please update to the latest version and check back again soon. Try to use Brisvel on "
                                "the web for now."));
        QCOMPARE(screen->webButton()->text(), QStringLiteral("Go to Brisvel Web"));
        QVERIFY(AdaptiveButtonStyle::isProminent(screen->webButton()));
        QCOMPARE(screen->webButton()->width(), MaintenanceView::kButtonWidth);
        // The web button is the screen's only button.
        QCOMPARE(screen->findChildren<QPushButton *>().size(), 1);

        screen->webButton()->click();
        // Clicked twice: each click opens the page again, giving two identical entries.
        screen->webButton()->click();
        const QUrl home(QStringLiteral("https://127.0.0.1:41001/a/home"));
        QCOMPARE(browser.opened, (QList<QUrl>{home, home}));
        // Opening the page leaves the maintenance screen on show.
        QVERIFY(screen->isVisible());
    }
};

BRISVEL_GUI_TEST_MAIN(TestLoginMaintenance)
#include "tst_loginmaintenance.moc"
