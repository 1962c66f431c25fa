#include "EndToEndApp.h"

#include "FakeScriptTool.h"
#include "ReportIntake.h"
#include "TestWaits.h"

#include "app/AppDelegate.h"
#include "app/AppView.h"
#include "app/Application.h"
#include "app/ApplicationInfo.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "platform/SingleInstance.h"
#include "screens/GalleryCardView.h"
#include "screens/GalleryGridView.h"
#include "screens/GallerySelectionView.h"
#include "screens/GalleryView.h"
#include "root/AppServices.h"
#include "services/account/Authenticator.h"
#include "services/account/AuthorizeAddress.h"
#include "services/account/KeychainTokenStore.h"
#include "upload/Uploader.h"
#include "services/api/DeploymentConfig.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDesktopServices>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <qt6keychain/keychain.h>

#include <algorithm>

namespace {
// Generous: a loaded machine starts a second program slowly.
constexpr int kStartTimeoutMs = 60'000;
// Bounds the wait for each keyring job. Past it, a read gives nothing and a delete only warns.
constexpr int kKeyringTimeoutMs = 20'000;
// Bounds the wait for animations before a screenshot. Past it, the picture is taken anyway.
constexpr int kSettleTimeoutMs = 10'000;
} // namespace

EndToEndApp::EndToEndApp(const QString &name)
    : m_artifacts(qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/test-artifacts/e2e/") + name)
{
    // Pictures of an earlier run would mix with this one's.
    QDir(m_artifacts).removeRecursively();
    // The folder is recreated empty so screenshot numbering starts again at 01.
    QDir().mkpath(m_artifacts);

    // The instance socket of this test alone; the second start inherits it.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());

    m_service = std::make_unique<StandInService>(m_uploads.path());
    const QString config = m_scratch.filePath(QStringLiteral("config.json"));
    // Capture One is driven through the stand-in script tool; without Capture
    // One running (or the tool's state, FakeScriptTool) it is never called.
    const QJsonObject scriptTool{{QStringLiteral("scriptToolPath"), FakeScriptTool::program()}};
    // A non-empty string is an error, and qFatal ends the whole test process.
    if (const QString error = m_service->writeDeploymentConfig(config, scriptTool); !error.isEmpty())
        qFatal("%s", qPrintable(error));
    // The variable has to be set before reload() so that the configuration is read from the file
    // just written.
    qputenv("BRISVEL_CONFIG", config.toLocal8Bit());
    if (const QString error = DeploymentConfig::reload(); !error.isEmpty())
        qFatal("%s", qPrintable(error));

    // Whatever the program opens through Qt's own desktop services (not the
    // opener) reaches the fake browser too.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
    // QDesktopServices calls the fake browser's "open" slot by name. The destructor unregisters
    // both schemes.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");

    // Signed out to begin with, whatever an earlier test left.
    clearKeyring();
}

EndToEndApp::~EndToEndApp()
{
    // The program is torn down before the handlers and the keyring it uses are cleaned up.
    stop();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    clearKeyring();
}

bool EndToEndApp::start()
{
    AppServices::Options options;
    // The crash handlers stay the test runner's; reports still reach the stand-in.
    options.crashReporting = ReportIntake::reporterOptions();
    // Preferences of this test alone, kept across restarts: what another test
    // chose (a workspace, Capture One's permission) does not leak in.
    if (!m_programPreferences)
        options.defaultsFile = m_scratch.filePath(QStringLiteral("defaults.json"));
    // Both branches are cast to UrlOpener& so that the conditional operator has one common type.
    // The fake browser is the default.
    m_services = std::make_unique<AppServices>(m_desktopBrowser ? static_cast<UrlOpener &>(m_opener)
                                                                : static_cast<UrlOpener &>(m_browser),
                                               options);
    m_instance = std::make_unique<SingleInstance>(QUrl(AuthorizeAddress::redirectURI));
    m_application = std::make_unique<Application>(*m_services, *m_instance);

    AppDelegate::Options shellOptions;
    UpdaterConfiguration updater = UpdaterConfiguration::forThisBuild(ApplicationInfo::load());
    // Any update download lands in the test's scratch folder, not in the user's.
    updater.downloadDirectory = m_scratch.path();
    shellOptions.updater = updater;
    m_shell = std::make_unique<AppDelegate>(*m_services, *m_application, shellOptions);
    m_shell->showMainWindow();

    // The spy exists before launch(), so a ready signal emitted during launch is still counted.
    QSignalSpy ready(m_application.get(), &Application::ready);
    m_application->launch(SingleInstance::activateMessage);
    // True only if ready arrives within kStartTimeoutMs and the window is exposed within
    // kLongWaitMs.
    return QTest::qWaitFor([&] { return !ready.isEmpty(); }, kStartTimeoutMs)
           && QTest::qWaitForWindowExposed(window(), kLongWaitMs);
}

void EndToEndApp::stop()
{
    // The application is stopped before anything is destroyed. The objects are then reset in
    // reverse construction order, because each one was built over references to the ones before
    // it. Null pointers make a second call harmless.
    if (m_application)
        m_application->stop();
    m_shell.reset();
    m_application.reset();
    m_instance.reset();
    m_services.reset();
}

bool EndToEndApp::restart()
{
    stop();
    return start();
}

bool EndToEndApp::signIn()
{
    // The login screen once the stored session was checked (nothing was stored).
    QAbstractButton *continueButton = nullptr;
    // The button is looked up again on each poll, because the login screen may be built or rebuilt
    // while waiting.
    if (!QTest::qWaitFor(
            [&] {
                continueButton = button(QStringLiteral("Continue"));
                return continueButton && continueButton->isEnabled();
            },
            kStartTimeoutMs))
        return false;
    // The login picture is taken before the click. A failed save ends the sign-in with false.
    if (!screenshot(QStringLiteral("login")))
        return false;
    QTest::mouseClick(continueButton, Qt::LeftButton);

    Authenticator &session = m_services->authenticator();
    // Being authenticated is not enough: the workspace list must also have arrived.
    return QTest::qWaitFor([&] { return session.isAuthenticated() && !session.availableTenants().isEmpty(); },
                           kStartTimeoutMs);
}

bool EndToEndApp::workspaceChosen(const QString &workspaceId)
{
    Authenticator &session = m_services->authenticator();
    return QTest::qWaitFor(
        [&] { return session.tenant() && session.tenant()->id == workspaceId && galleryGrid(); }, kStartTimeoutMs);
}

bool EndToEndApp::chooseGallery(const QString &galleryId)
{
    // The grid lists the workspace's galleries once they are loaded.
    GalleryCardView *card = nullptr;
    const auto findCard = [&] {
        GallerySelectionView *grid = galleryGrid();
        if (!grid || !grid->isVisible())
            return false;
        // The last visible card whose gallery id matches is the one kept.
        for (GalleryCardView *candidate : grid->grid()->cards()) {
            if (candidate->gallery().id == galleryId && candidate->isVisible())
                card = candidate;
        }
        return card != nullptr;
    };
    if (!QTest::qWaitFor(findCard, kStartTimeoutMs) || !screenshot(QStringLiteral("galleries")))
        return false;
    // The click goes to the card's centre, where it lands on the card itself.
    QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, card->rect().center());
    Uploader &uploader = m_services->uploader();
    return QTest::qWaitFor(
        [&] {
            GalleryView *screen = galleryScreen();
            return screen && screen->isVisible() && uploader.selectedGallery()
                   && uploader.selectedGallery()->id == galleryId;
        },
        kStartTimeoutMs);
}

bool EndToEndApp::screenshot(const QString &moment)
{
    // A page fading in would be caught half drawn: wait for the window to
    // settle. Endless animations (a pulsing dot) never do and are left running.
    const auto settled = [this] {
        const QList<QAbstractAnimation *> animations = window()->findChildren<QAbstractAnimation *>();
        return std::none_of(animations.cbegin(), animations.cend(), [](const QAbstractAnimation *animation) {
            // A loop count of -1 means the animation never ends, so it is ignored. Only finite
            // running animations hold the picture back.
            return animation->state() == QAbstractAnimation::Running && animation->loopCount() != -1;
        });
    };
    if (!QTest::qWaitFor(settled, kSettleTimeoutMs))
        qWarning("The window was still animating when its picture was taken");
    // For example, with two pictures saved, moment "login" gives "<artifacts>/03-login.png": 2 + 1
    // = 3, padded to two digits with '0'.
    const QString path = QStringLiteral("%1/%2-%3.png")
                             .arg(m_artifacts)
                             .arg(m_screenshots.size() + 1, 2, 10, QLatin1Char('0'))
                             .arg(moment);
    const QPixmap picture = window()->grab();
    // A failed grab or save is not recorded, so the next picture reuses the same number.
    if (picture.isNull() || !picture.save(path))
        return false;
    m_screenshots.append(path);
    return true;
}

QAbstractButton *EndToEndApp::button(const QString &text) const
{
    // Returns the first visible button, in findChildren order, whose text matches exactly.
    for (QAbstractButton *candidate : window()->findChildren<QAbstractButton *>()) {
        if (candidate->isVisible() && candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QLabel *EndToEndApp::label(const QString &text) const
{
    for (QLabel *candidate : window()->findChildren<QLabel *>()) {
        if (candidate->isVisible() && candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QWidget *EndToEndApp::window() const
{
    // m_shell is dereferenced directly, so this works only between start() and stop().
    return &m_shell->window();
}

AppView *EndToEndApp::router() const
{
    // Null while the content's current page is not an AppView.
    return qobject_cast<AppView *>(m_shell->content().currentPage());
}

QWidget *EndToEndApp::currentScreen() const
{
    AppView *shown = router();
    return shown ? shown->currentScreen() : nullptr;
}

GalleryView *EndToEndApp::galleryScreen() const
{
    // Null while there is no current screen or it is another kind of screen.
    return qobject_cast<GalleryView *>(currentScreen());
}

GallerySelectionView *EndToEndApp::galleryGrid() const
{
    return qobject_cast<GallerySelectionView *>(currentScreen());
}

bool EndToEndApp::drop(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    // Both events are aimed at the widget's centre.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Qt events start out accepted, so they are ignored first. That way isAccepted() reflects only
    // what the target's own handler did.
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    // As with a real drag, nothing is dropped unless the enter event was accepted.
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    dropped.ignore();
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
}

std::optional<QString> EndToEndApp::keyringItem(const QString &account)
{
    QKeychain::ReadPasswordJob job(KeychainTokenStore::service);
    // The job lives on the stack, so auto-deletion is turned off and the job is not deleted a
    // second time after it finishes.
    job.setAutoDelete(false);
    job.setKey(account);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, [&finished] { finished = true; });
    job.start();
    // A timeout or any error, including an item that does not exist, gives nullopt.
    if (!QTest::qWaitFor([&] { return finished; }, kKeyringTimeoutMs) || job.error() != QKeychain::NoError)
        return std::nullopt;
    return QString::fromUtf8(job.binaryData());
}

void EndToEndApp::clearKeyring()
{
    // Both token accounts are deleted. Errors such as a missing item are ignored, and only a
    // timeout is reported.
    for (const QString &account : {KeychainTokenStore::accountAccess, KeychainTokenStore::accountRefresh}) {
        QKeychain::DeletePasswordJob job(KeychainTokenStore::service);
        job.setAutoDelete(false);
        job.setKey(account);
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, [&finished] { finished = true; });
        job.start();
        if (!QTest::qWaitFor([&] { return finished; }, kKeyringTimeoutMs))
            qWarning("The keyring did not answer: a sign-in stored earlier may still be there");
    }
}
