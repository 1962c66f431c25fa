#include "EndToEndApp.h"
#include "TestMain.h"

#include "platform/ProgramFolders.h"
#include "platform/UserDefaults.h"
#include "root/AppServices.h"
#include "services/account/Authenticator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// Generous: a loaded machine starts a second program slowly.
constexpr int kTimeoutMs = 60'000;
const QString kBrowserEntry = QStringLiteral("test-browser.desktop");

bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The desktop entry xdg-open would start for this kind of address.
QString defaultHandler(const QString &mimeType)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(kTimeoutMs))
        return {};
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// The local trial as `scripts/run --local` sets it up, on a desktop that knows
// no desktop environment: the program's link handler is installed under the
// user's own XDG folders (scripts/install-desktop-entry), the program keeps its
// files in the trial folder through its own variables, and the browser is a
// real process, the user's default browser in those folders, started by the
// program through xdg-open (before any browser the machine has). It loads the
// stand-in's sign-in page and hands the redirect to xdg-open, which finds the
// handler and starts a second `brisvel`, which hands the link to the first.
class TestEndToEndLocalTrial : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void signsInThroughTheBrowserTheProgramStarts()
    {
        QTemporaryDir user;
        QTemporaryDir trial;
        QVERIFY(user.isValid() && trial.isValid());
        const QString userConfig = user.filePath(QStringLiteral("config"));
        const QString userData = user.filePath(QStringLiteral("data"));
        qputenv("XDG_CONFIG_HOME", userConfig.toLocal8Bit());
        qputenv("XDG_DATA_HOME", userData.toLocal8Bit());
        // What scripts/run --local gives the program.
        qputenv(ProgramFolders::kConfigHomeVariable, trial.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv(ProgramFolders::kDataHomeVariable, trial.filePath(QStringLiteral("data")).toLocal8Bit());

        // The browser: loads the page, and opens the redirect as a browser
        // hands a link of another program to the desktop. It notes the XDG
        // folders it was started with.
        const QString browserLog = user.filePath(QStringLiteral("browser.log"));
        const QString browser = user.filePath(QStringLiteral("browser"));
        QVERIFY(writeExecutable(browser, QByteArrayLiteral(R"(#!/bin/sh
log="$(dirname "$0")/browser.log"
echo "config=$XDG_CONFIG_HOME" >> "$log"
echo "data=$XDG_DATA_HOME" >> "$log"
location=$(curl -s -o /dev/null -D - "$1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
echo "redirect=${location%%\?*}" >> "$log"
exec xdg-open "$location"
)")));
        // The user's default browser, as a desktop registers it: whatever
        // browsers the machine has installed for web addresses, xdg-open
        // starts this one. (xdg-open takes the first word of Exec as it is.)
        QVERIFY2(!browser.contains(QLatin1Char(' ')), qPrintable(browser));
        QVERIFY(writeFile(userData + QStringLiteral("/applications/") + kBrowserEntry,
                          QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Test browser\nExec=")
                              + browser.toLocal8Bit()
                              + QByteArrayLiteral(" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")));
        QVERIFY(writeFile(userConfig + QStringLiteral("/mimeapps.list"),
                          QByteArrayLiteral("[Default Applications]\n")
                              + "x-scheme-handler/http=" + kBrowserEntry.toLatin1() + "\n"
                              + "x-scheme-handler/https=" + kBrowserEntry.toLatin1() + "\n"));
        // $BROWSER only where the desktop knows no handler.
        qputenv("BROWSER", QByteArrayLiteral("false"));
        // A display is what makes xdg-open look for a link's own handler.
        qputenv("DISPLAY", QByteArrayLiteral(":0"));
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");

        // The handler of the program's links, installed for the user as scripts/run does.
        QProcess install;
        install.start(QStringLiteral(BRISVEL_SOURCE_DIR "/scripts/install-desktop-entry"),
                      {qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/src/brisvel")});
        QVERIFY(install.waitForFinished(kTimeoutMs));
        QCOMPARE(install.exitCode(), 0);
        QVERIFY(QFileInfo::exists(userData + QStringLiteral("/applications/com.brisvel.macos.desktop")));
        // Both registrations stand side by side, as on a desktop.
        QCOMPARE(defaultHandler(QStringLiteral("x-scheme-handler/https")), kBrowserEntry);
        QCOMPARE(defaultHandler(QStringLiteral("x-scheme-handler/brisvel-macos")),
                 QStringLiteral("com.brisvel.macos.desktop"));

        EndToEndApp app(QStringLiteral("local-trial"));
        app.useDesktopBrowser();
        app.useProgramPreferences();
        QVERIFY(app.start());
        QVERIFY(app.signIn());
        QVERIFY(app.workspaceChosen(StandInService::kOwnedWorkspaceId));

        // The browser saw the user's own folders, and the redirect went to the program.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(browserLog).contains(QStringLiteral("redirect=")), kTimeoutMs);
        const QString log = readAll(browserLog);
        QVERIFY2(log.contains(QStringLiteral("config=") + userConfig + QLatin1Char('\n')), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("data=") + userData + QLatin1Char('\n')), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("redirect=brisvel-macos:")), qPrintable(log));

        // The program's preferences went to the trial folder, none to the user's.
        app.services().defaults().flush();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(trial.filePath(QStringLiteral("config/brisvel/defaults.json"))),
                                 kTimeoutMs);
        QVERIFY(!QFileInfo::exists(userConfig + QStringLiteral("/brisvel")));
        QVERIFY(app.screenshot(QStringLiteral("signed-in")));
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndLocalTrial)
#include "tst_e2e_localtrial.moc"
