/*
 * Tests the command line in two ways: in-process, by building a CommandLine from an argument list
 * and checking the action, output and instance message it settles on, and end to end, by starting
 * the built program as a child process and checking its exit code and two output streams.
 * runProgram is the shared launcher for the end-to-end cases. It sets up the graphics, a private
 * runtime folder and an optional BRISVEL_CONFIG, then waits for the program to end. The last cases
 * check that an unusable configuration stops the start with exit code 1, and that SIGTERM or
 * SIGINT makes the running program quit normally after stopping its services.
 */
#include "FakeBrowser.h"
#include "FakeService.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "BuildInfo.h"
#include "app/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

namespace {

// The callback address CommandLine is told to accept; the rows below build their accepted and
// refused addresses on this scheme and path.
const QUrl kCallback(QStringLiteral("brisvel-macos://auth/callback"));

// Outcome of one child run. exitCode stays -1 when the program did not end within the wait, and
// becomes -2 when it ended abnormally, so neither can match an expected 0, 1 or 2.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Offscreen selects Qt's offscreen platform; NoDisplay removes every variable below that could
// lead a platform plugin to a display.
enum class Graphics { Offscreen, NoDisplay };

// Runs the program to its end; every case here must end on its own, long
// before the window could show.
Run runProgram(const QStringList &arguments, const QString &configPath = {}, Graphics graphics = Graphics::Offscreen)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (graphics == Graphics::Offscreen) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        // A terminal over ssh, a container: no platform plugin can start.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
            environment.remove(QString::fromLatin1(name));
    }
    // A private runtime folder of its own, as a desktop session gives: nothing
    // but the program's own words on its console.
    const QTemporaryDir runtime;
    // The runtime folder is a QTemporaryDir local to this call, so it is removed only when
    // runProgram returns, after the child has ended or been killed.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // An empty configPath removes any BRISVEL_CONFIG inherited from the test's own environment, so
    // the child never reads a file the caller did not choose.
    if (configPath.isEmpty())
        environment.remove(QStringLiteral("BRISVEL_CONFIG"));
    else
        environment.insert(QStringLiteral("BRISVEL_CONFIG"), configPath);
    process.setProcessEnvironment(environment);
    process.start(FakeBrowser::programPath(), arguments);
    Run run;
    // The one-minute wait bounds a program that does not end. After the kill, the second wait
    // reaps it, and the Run goes back with its default -1 and empty output.
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Both streams are read only after the end, so each holds everything the program wrote to it.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every child-process case depends on this binary; a failure here prints the path that was
    // looked for.
    void initTestCase() { QVERIFY2(QFile::exists(FakeBrowser::programPath()), qPrintable(FakeBrowser::programPath())); }

    void argumentsAreUnderstoodOrRefused_data()
    {
        using Action = CommandLine::Action;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        // Compared by containment, so rows give a fragment; an empty fragment matches any output.
        QTest::addColumn<QString>("output"); // contained in the output
        QTest::addColumn<QString>("instanceMessage");

        // The instance message is "activate" for every row except the sign-in callback, where the
        // address itself is passed on, even for refused rows.
        QTest::newRow("nothing") << QStringList{} << Action::Start << QString() << "activate";
        QTest::newRow("sign-in callback")
            << QStringList{"brisvel-macos://auth/callback?code=a&state=b"} << Action::Start << QString()
            << "brisvel-macos://auth/callback?code=a&state=b";
        QTest::newRow("help") << QStringList{"--help"} << Action::PrintHelp << "-v, --version" << "activate";
        QTest::newRow("short help") << QStringList{"-h"} << Action::PrintHelp << "[address]" << "activate";
        QTest::newRow("version") << QStringList{"--version"} << Action::PrintVersion
                                 << QStringLiteral("Brisvel %1 (build %2)").arg(BuildInfo::kVersion, BuildInfo::kBuildNumber)
                                 << "activate";
        // The expected text spans two lines: the refusal, then the hint to ask for help.
        QTest::newRow("unknown option") << QStringList{"--verbose"} << Action::Refuse
                                        << "brisvel: Unknown option 'verbose'.\nTry 'brisvel --help'" << "activate";
        QTest::newRow("a photo") << QStringList{"photo.jpg"} << Action::Refuse
                                 << "brisvel: unexpected argument 'photo.jpg': only the sign-in address from the "
                                    "browser is accepted"
                                 << "activate";
        QTest::newRow("two addresses")
            << QStringList{"brisvel-macos://auth/callback?code=a", "brisvel-macos://auth/callback?code=b"}
            << Action::Refuse << "one address at most, 2 arguments given" << "activate";
        // The query holds "secret", which the check below requires to stay out of the refusal;
        // only scheme, host and path are quoted back.
        QTest::newRow("our scheme, another path")
            << QStringList{"brisvel-macos://auth/elsewhere?code=secret"} << Action::Refuse
            << "brisvel: 'brisvel-macos://auth/elsewhere' is not a sign-in address (brisvel-macos://auth/callback?...)"
            << "activate";
        // A user part makes the address differ from the callback even though scheme, host and path
        // match.
        QTest::newRow("our scheme with a user")
            << QStringList{"brisvel-macos://someone@auth/callback?code=a"} << Action::Refuse
            << "is not a sign-in address" << "activate";
        // Likewise a port, even with the same host and path.
        QTest::newRow("our scheme with a port")
            << QStringList{"brisvel-macos://auth:99/callback?code=a"} << Action::Refuse << "is not a sign-in address"
            << "activate";
    }

    void argumentsAreUnderstoodOrRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, output);
        QFETCH(QString, instanceMessage);

        // The first element stands in the program's place, as argv[0] does; only the rest are
        // arguments.
        const CommandLine commandLine(QStringList{"/usr/bin/brisvel"} + arguments, kCallback);
        QCOMPARE(commandLine.action(), action);
        QVERIFY2(commandLine.output().contains(output), qPrintable(commandLine.output()));
        QCOMPARE(commandLine.instanceMessage(), instanceMessage);
        // What is refused is never shown in full: the query of an address stays out.
        if (action == CommandLine::Action::Refuse)
            QVERIFY(!commandLine.output().contains(QLatin1String("secret")));
    }

    void theProgramPrintsAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QStringLiteral("Brisvel %1 (build %2)\n").arg(BuildInfo::kVersion, BuildInfo::kBuildNumber)
                                 << QString();
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: " << QString();
        // Refusals end with exit code 2 and write only to standard error; the empty out column
        // demands an empty standard output.
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString() << "Unknown option 'bogus'.";
        QTest::newRow("a photo") << QStringList{"photo.jpg"} << 2 << QString() << "unexpected argument 'photo.jpg'";
        QTest::newRow("not the callback") << QStringList{"brisvel-macos://auth/logout"} << 2 << QString()
                                          << "is not a sign-in address";
    }

    void theProgramPrintsAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = runProgram(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // An empty expectation requires the stream to be exactly empty, not just to lack some
        // text.
        if (out.isEmpty())
            QCOMPARE(run.out, QString());
        else
            QVERIFY2(run.out.contains(out), qPrintable(run.out));
        if (err.isEmpty())
            QCOMPARE(run.err, QString());
        else
            QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    // What needs no window is answered before any GUI is made: the same words
    // and exit codes where no display exists at all.
    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString version = QStringLiteral("Brisvel %1 (build %2)\n").arg(BuildInfo::kVersion, BuildInfo::kBuildNumber);
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: " << QString();
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "-v, --version" << QString();
        QTest::newRow("version") << QStringList{"--version"} << 0 << version << QString();
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString() << "Unknown option 'bogus'.";
        QTest::newRow("a photo") << QStringList{"photo.jpg"} << 2 << QString() << "unexpected argument 'photo.jpg'";
        QTest::newRow("not the callback") << QStringList{"brisvel-macos://auth/logout"} << 2 << QString()
                                          << "is not a sign-in address";
        // Qt's own options stay Qt's: they are no reason to refuse.
        QTest::newRow("version with a platform") << QStringList{"-platform", "offscreen", "--version"} << 0 << version
                                                 << QString();
        // -style with its value and --reverse pass as Qt options, so the refusal names only
        // --bogus, and exit code 2 comes from that alone.
        QTest::newRow("style and unknown option")
            << QStringList{"-style", "Fusion", "--reverse", "--bogus"} << 2 << QString() << "Unknown option 'bogus'.";
    }

    void answersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Each row runs twice, first with no display and then offscreen, and the exit code and
        // both streams must match exactly between the two runs.
        const Run headless = runProgram(arguments, {}, Graphics::NoDisplay);
        QCOMPARE(headless.exitCode, exitCode);
        if (out.isEmpty())
            QCOMPARE(headless.out, QString());
        else
            QVERIFY2(headless.out.contains(out), qPrintable(headless.out));
        if (err.isEmpty())
            QCOMPARE(headless.err, QString());
        else
            QVERIFY2(headless.err.contains(err), qPrintable(headless.err));
        // Word for word what a desktop session shows.
        const Run desktop = runProgram(arguments);
        QCOMPARE(desktop.exitCode, exitCode);
        QCOMPARE(headless.out, desktop.out);
        QCOMPARE(headless.err, desktop.err);
    }

    void unusableConfigurationStopsTheStart_data()
    {
        // Empty contents means no file is written, so the path names a file that does not exist.
        QTest::addColumn<QByteArray>("contents"); // empty: no file at the path
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << QByteArray() << "no such file";
        QTest::newRow("trailing comma") << QByteArray("{\"analyticsUrl\": \"https://a.example\",}")
                                        << "not valid JSON: object is missing after a comma at offset 38 (line 1, column 39)";
        QTest::newRow("insecure address") << QByteArray("{\"production\": {\"webUrl\": \"http://app.example\"}}")
                                          << "\"production.webUrl\" must be a https address";
    }

    void unusableConfigurationStopsTheStart()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brisvel.json"));
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const Run run = runProgram({}, path);
        // Exit code 1 separates an unusable configuration from a refused command line, which exits
        // with 2.
        QCOMPARE(run.exitCode, 1);
        // The message begins with the variable's name and the path, then gives the reason checked
        // below.
        QVERIFY2(run.err.startsWith(QStringLiteral("brisvel: BRISVEL_CONFIG: configuration file %1 cannot be used: ").arg(path)),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    void theSessionEndingQuitsAsTheMenuDoes_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void theSessionEndingQuitsAsTheMenuDoes()
    {
        // The running program against a fake service on loopback; it reads the
        // user's keyring at start (KeychainTokenStore), so it takes its turn with
        // the other keyring tests.
        QFETCH(int, signalNumber);
        // The program runs against a fake service on loopback, which TestConfig points it to.
        FakeService service;
        const TestConfig config(service.baseUrl());
        QTemporaryDir home;
        const QTemporaryDir runtime;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Config and data homes under a temporary folder keep the program's settings and files
        // away from the user's own.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // These logging rules enable the two categories whose lines are read from standard error
        // at the end.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("brisvel.services.appservices.debug=true;"
                                          "brisvel.platform.terminationsignals.info=true"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(FakeBrowser::programPath(), {});
        QVERIFY(process.waitForStarted());
        // The program counts as up once any entry, such as its instance socket, appears in the
        // private runtime folder. The signal is sent only then, so it does not land during early
        // start-up.
        const auto instanceListens = [&runtime] {
            return !QDir(runtime.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(instanceListens(), 30'000);

        // POSIX kill sends the signal to the child by its process id; 0 means the signal was sent.
        QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
        QVERIFY(process.waitForFinished(30'000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Ended by its own quit, not by the signal: the services stopped in order.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 0 shows the program returned through its own quit, rather than
        // dying from the signal's default action.
        QCOMPARE(process.exitCode(), 0);
        // The number is printed in decimal, for example 15 for SIGTERM on Linux. This line and the
        // next come from the categories enabled above.
        QVERIFY2(err.contains(QStringLiteral("Signal %1 received: quitting").arg(signalNumber)), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Stopping the services")), qPrintable(err));
    }
};

BRISVEL_GUI_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
