/*
 * Tests for the bridge that finds the photo editor among running applications and drives it
 * through an external script tool. Each test builds a ListedApplications list, whose looks at the
 * running applications it controls and counts, and a FakeScriptTool, which records every call it
 * receives and answers with its own state or with per-script overrides. It then hands both to a
 * bridge through options() and checks the outcome that runTask gives back, along with the log
 * lines that ConsoleCapture collects. The cases cover detection and its cache, how the ending of a
 * script is classified, time-outs, oversized output, scripts running one at a time, reading the
 * document, the recipe steps, exporting, hostile values and the private export folder.
 */
#include "AsyncTest.h"
#include "ChildProcessWaits.h"
#include "ConsoleCapture.h"
#include "FakeScriptTool.h"
#include "ListedApplications.h"
#include "TestMain.h"
#include "TestWaits.h"

#include "captureone/CaptureOneScriptBridge.h"
#include "captureone/CaptureOneScripts.h"
#include "platform/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

using Kind = CaptureOneError::Kind;
using Application = CaptureOneScriptBridge::Application;

// Recipe name passed to ensureRecipe, forceRecreateRecipe and exportSelected. The tool records it
// with each recipe or export call, and the tests compare it with what each call carried.
const QString kRecipe = QStringLiteral("Brisvel Upload");
// Name and identifier of the default running editor. Detection matches on the identifier alone, so
// the name is only what gets logged and what each script is addressed to.
const QString kAppName = QStringLiteral("Capture One 23");
const QString kBundleId = QStringLiteral("com.captureone.captureone16");

// Passes optional identifier and name straight through, so detection rows can leave either out
// with std::nullopt and test how an entry without one is handled.
RunningApplication app(qint64 pid, std::optional<QString> id, std::optional<QString> name)
{
    return ListedApplications::app(pid, std::move(id), std::move(name));
}

// Process 500 is reused in theCacheHoldsWhileTheApplicationRuns, where a renamed entry with the
// same pid and identifier stands for the same running program.
RunningApplication captureOne()
{
    return app(500, kBundleId, kAppName);
}

// The protected steps, for the tests that drive them directly.
class OpenBridge : public CaptureOneScriptBridge
{
public:
    using CaptureOneScriptBridge::CaptureOneScriptBridge;
    using CaptureOneScriptBridge::createRecipeScript;
    using CaptureOneScriptBridge::executeAppleScript;
    using CaptureOneScriptBridge::requireRunningCaptureOne;
};

// Bridge settings shared by the tests: the test's script tool, a time-out of 60 s unless a test
// shortens or lengthens it, and the application list. Only the list's address goes in, so each
// test declares its list before the bridge that reads it.
CaptureOneScriptBridge::Options options(RunningApplications &applications, std::chrono::milliseconds timeout = 60s)
{
    CaptureOneScriptBridge::Options result;
    result.scriptToolPath = FakeScriptTool::program();
    result.scriptTimeout = timeout;
    result.applications = &applications;
    return result;
}

// Gives the CaptureOneError carried by a failed outcome. It gives nothing both when there was no
// error and when the exception is of another type; anExportFolderThatCannotBeMadeFails relies on
// the second case to tell a system error from a bridge error.
template<class T>
std::optional<CaptureOneError> failure(const Outcome<T> &outcome)
{
    return exceptionAs<CaptureOneError>(outcome.error);
}

// Override that sets only the script's standard output; the tests use it for replies the bridge
// should parse, including "ERROR:..." replies that a script sends as ordinary output.
QJsonObject answer(const QString &standardOutput)
{
    return {{QStringLiteral("stdout"), standardOutput}};
}

// Override for a failing run: error output and an exit code, 1 by default. The exit code is what
// the bridge logs as the termination status.
QJsonObject refusal(const QString &standardError, int exitCode = 1)
{
    return {{QStringLiteral("stderr"), standardError}, {QStringLiteral("exitCode"), exitCode}};
}

// Only the path is built here. Some tests create the folder first, and others leave that to the
// bridge so they can check whether it makes it.
QString exportPath(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("exports"));
}

} // namespace

// QTest runs each slot in declaration order. A slot with a _data twin runs once per row, with its
// columns read through QFETCH or QTEST.
class TestCaptureOneScriptBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ---- detection -------------------------------------------------------

    void detection_data()
    {
        // Applications listed as running for this row, in the order detection walks them.
        QTest::addColumn<QList<RunningApplication>>("running");
        QTest::addColumn<QVariant>("found"); // QStringList {id, name} or invalid: none

        // An invalid QVariant marks a row where detection must find nothing.
        const QVariant none;
        // Neither identifier has the editor's form, so the search ends empty.
        QTest::newRow("nothing matches") << QList{app(1, "org.gnome.Nautilus", "Files"), app(2, "firefox", "Firefox")}
                                         << none;
        // The identifier match is case-sensitive: the same words in other capitals are rejected.
        QTest::newRow("capital letters do not match")
            << QList{app(1, "com.CaptureOne.CaptureOne16", "Capture One")} << none;
        // The name is not searched at all: a process showing the editor's name under an unrelated
        // identifier is not taken.
        QTest::newRow("a name alone does not match") << QList{app(1, "wine64-preloader", "Capture One 23")} << none;
        // A non-matching entry before the editor is passed over, and the editor's identifier and
        // name are both reported.
        QTest::newRow("captureone") << QList{app(1, "firefox", "Firefox"), captureOne()}
                                    << QVariant(QStringList{kBundleId, kAppName});
        // A second vendor prefix is accepted too, and the version digits at the end are optional,
        // as the next row shows with no digits.
        QTest::newRow("phaseone") << QList{app(1, "com.phaseone.captureone12", "Capture One 12")}
                                  << QVariant(QStringList{"com.phaseone.captureone12", "Capture One 12"});
        QTest::newRow("without a version") << QList{app(1, "com.phaseone.captureone", "CO")}
                                           << QVariant(QStringList{"com.phaseone.captureone", "CO"});
        // Programs named like the editor are not the editor.
        QTest::newRow("a helper named like it") << QList{app(1, "com.captureone.captureone16.helper", "Capture One")}
                                                << none;
        // The next three rows fail the identifier's form in different ways: no dotted vendor
        // prefix at all, a different leading part, or extra letters glued before the prefix.
        QTest::newRow("a name that contains it") << QList{app(1, "captureone-backup", "Capture One")} << none;
        QTest::newRow("another vendor's prefix") << QList{app(1, "org.phaseone.tools", "Capture One")} << none;
        QTest::newRow("a prefix before it") << QList{app(1, "mycom.captureone.captureone16", "Capture One")} << none;
        // Two matching versions: list order decides, not the higher version, so the one listed
        // first is reported.
        QTest::newRow("first of two is taken")
            << QList{app(1, "com.captureone.captureone15", "Capture One 15"), captureOne()}
            << QVariant(QStringList{"com.captureone.captureone15", "Capture One 15"});
        // An entry without an identifier is skipped, and the search goes on to the next entry.
        QTest::newRow("no identifier is skipped") << QList{app(1, std::nullopt, "Capture One"), captureOne()}
                                                  << QVariant(QStringList{kBundleId, kAppName});
        // The first match decides, even when it cannot be addressed.
        QTest::newRow("first match without a name fails")
            << QList{app(1, "com.captureone.captureone15", std::nullopt), captureOne()} << none;
    }
    // On success the console holds the search line followed by exactly three detection lines. A
    // miss is a value, not an exception: the outcome finishes without error and holds
    // std::nullopt.
    void detection()
    {
        QFETCH(QList<RunningApplication>, running);
        QFETCH(QVariant, found);
        ListedApplications applications(running);
        FakeScriptTool tool;
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;

        const Outcome<std::optional<Application>> outcome = runTask(bridge.detectCaptureOne());
        QVERIFY(outcome.finished && !outcome.error);
        // The count is the length of the row's list, for example 2 in the "captureone" row.
        QVERIFY(console.contains(QStringLiteral("🔍 Searching for Capture One in %1 running apps...").arg(running.size())));
        if (!found.isValid()) {
            QCOMPARE(*outcome.value, std::nullopt);
            QVERIFY(console.contains(QStringLiteral("❌ Capture One not found in running apps")));
            // A miss leaves the cache empty, so the detected identifier and name are both unset.
            QCOMPARE(bridge.detectedBundleId(), std::nullopt);
            QCOMPARE(bridge.detectedAppName(), std::nullopt);
            return;
        }
        const QStringList expected = found.toStringList();
        QCOMPARE(*outcome.value, Application(expected[0], expected[1]));
        QCOMPARE(bridge.detectedBundleId(), expected[0]);
        QCOMPARE(bridge.detectedAppName(), expected[1]);
        // mid(1) drops the search line checked above, so the rest must match exactly and in order.
        QCOMPARE(console.lines().mid(1), QStringList({QStringLiteral("✅ Detected Capture One:"),
                                                      QStringLiteral("   App Name: '%1'").arg(expected[1]),
                                                      QStringLiteral("   Bundle ID: %1").arg(expected[0])}));
        // Detection only reads the application list; it never runs the script tool.
        QVERIFY(tool.calls().isEmpty());
    }

    // Once detected, the application stays cached while a process with its identifier is still
    // listed, even if that process's name changes.
    void theCacheHoldsWhileTheApplicationRuns()
    {
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        CaptureOneScriptBridge bridge(options(applications));
        QVERIFY(runTask(bridge.detectCaptureOne()).value);

        // Renamed meanwhile: the cached name is not read again.
        applications.set({app(1, "firefox", "Firefox"), app(500, kBundleId, QStringLiteral("Renamed"))});
        ConsoleCapture console;
        const Outcome<std::optional<Application>> cached = runTask(bridge.detectCaptureOne());
        QCOMPARE(*cached.value, Application(kBundleId, kAppName));
        // The console holds only the cache line, so the renamed entry was not searched again.
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral("🔍 Using cached: 'Capture One 23' (bundle ID: com.captureone.captureone16)")});

        // It quit and another version runs: the cache goes, the other one comes.
        applications.set({app(7, "com.captureone.captureone20", "Capture One 25")});
        const Outcome<std::optional<Application>> other = runTask(bridge.detectCaptureOne());
        QCOMPARE(*other.value, Application(QStringLiteral("com.captureone.captureone20"), QStringLiteral("Capture One 25")));
        QVERIFY(console.contains(QStringLiteral("🔍 Cache cleared - app is no longer running")));
        QCOMPARE(bridge.detectedBundleId(), QStringLiteral("com.captureone.captureone20"));

        // None runs any more.
        applications.set({});
        console.lines();
        // With nothing listed, detection gives nothing and both cached values are cleared.
        const Outcome<std::optional<Application>> gone = runTask(bridge.detectCaptureOne());
        QCOMPARE(*gone.value, std::nullopt);
        QCOMPARE(bridge.detectedBundleId(), std::nullopt);
        QCOMPARE(bridge.detectedAppName(), std::nullopt);
    }

    // A real process of the user, found through /proc, and lost when it quits.
    void detectsARealRunningProcess()
    {
        // Real child processes carrying the given identifier and name. OwnProcesses lists only the
        // pids added to it, so the bridge sees just these two.
        FakeScriptTool tool;
        FakeRunningApplication captureOneProcess(kBundleId, kAppName);
        FakeRunningApplication other(QStringLiteral("some-editor"), QStringLiteral("Some Editor"));
        OwnProcesses applications;
        applications.add(other.pid());
        applications.add(captureOneProcess.pid());
        // OpenBridge makes requireRunningCaptureOne callable; unlike detectCaptureOne, it fails
        // rather than returning an empty value.
        OpenBridge bridge(options(applications));

        const Outcome<Application> found = runTask(bridge.requireRunningCaptureOne());
        QCOMPARE(*found.value, Application(kBundleId, kAppName));

        captureOneProcess.quit();
        ConsoleCapture console;
        const Outcome<Application> gone = runTask(bridge.requireRunningCaptureOne());
        // After the process quits, the next call finds it gone, clears the cache and fails with
        // notRunning.
        QCOMPARE(failure(gone)->kind(), Kind::notRunning);
        QVERIFY(console.contains(QStringLiteral("🔍 Cache cleared - app is no longer running")));
        QCOMPARE(bridge.detectedBundleId(), std::nullopt);
    }

    // Found, then gone at the second look: not running, the cache emptied,
    // no script run.
    void quittingBetweenTheTwoLooksIsNotRunning()
    {
        // setSequence hands out one list per look: the first look sees the editor and the second
        // sees nothing.
        ListedApplications applications;
        applications.setSequence({{captureOne()}, {}});
        FakeScriptTool tool;
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        // getSelection looks twice before it runs a script, once to detect and once to confirm. A
        // failed confirmation ends the call with notRunning, and no script is started.
        const Outcome<CaptureOneSelection> outcome = runTask(bridge.getSelection());
        QCOMPARE(failure(outcome)->kind(), Kind::notRunning);
        QCOMPARE(bridge.detectedBundleId(), std::nullopt);
        QCOMPARE(bridge.detectedAppName(), std::nullopt);
        QVERIFY(tool.calls().isEmpty());
        // Exactly two looks, so the bridge neither looked again nor retried.
        QCOMPARE(applications.looks(), 2);
    }

    // With only an unrelated application running, every public operation fails with notRunning
    // before any script runs.
    void everyOperationNeedsARunningCaptureOne()
    {
        ListedApplications applications({app(1, "firefox", "Firefox")});
        FakeScriptTool tool;
        CaptureOneScriptBridge bridge(options(applications));
        QTemporaryDir dir;
        const QUrl folder = QUrl::fromLocalFile(exportPath(dir));
        QCOMPARE(failure(runTask(bridge.getDocumentType()))->kind(), Kind::notRunning);
        QCOMPARE(failure(runTask(bridge.getSelection()))->kind(), Kind::notRunning);
        QCOMPARE(failure(runTask(bridge.getSelectedFilePaths()))->kind(), Kind::notRunning);
        QCOMPARE(failure(runTask(bridge.ensureRecipe(kRecipe, folder, QStringLiteral("catalog"))))->kind(),
                 Kind::notRunning);
        QCOMPARE(failure(runTask(bridge.forceRecreateRecipe(kRecipe, folder)))->kind(), Kind::notRunning);
        QCOMPARE(failure(runTask(bridge.exportSelected(kRecipe, folder)))->kind(), Kind::notRunning);
        QVERIFY(tool.calls().isEmpty());
        // exportSelected checks for the running editor before it makes the export folder, so a
        // failed check leaves no folder behind.
        QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
    }

    // ---- running a script ------------------------------------------------

    void scriptEndings_data()
    {
        // The override for the document-kind script, which decides how this row's run ends.
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QVariant>("reply"); // QString, or invalid when it fails
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("lines");

        // An invalid reply marks rows that must fail; the kinds are stored as ints so QTEST can
        // compare them.
        const QVariant fails;
        const int permission = int(Kind::permissionDenied);
        const int failed = int(Kind::scriptExecutionFailed);
        // The three lines the bridge logs for a failing script: the error output, the exit status,
        // then whether it was judged a permission refusal or a script error.
        auto errorLines = [](const QString &text, int status, bool isPermission) {
            return QStringList{QStringLiteral("🔍 Script tool error output: ") + text,
                               QStringLiteral("🔍 Termination status: %1").arg(status),
                               isPermission ? QStringLiteral("🚫 Detected as permission error")
                                            : QStringLiteral("❌ Detected as script execution error")};
        };

        // Whitespace and line breaks around the reply are trimmed. An "ERROR:" reply is still a
        // plain value at this level, because callers interpret that prefix, not
        // executeAppleScript.
        QTest::newRow("reply trimmed") << answer("  \n ERROR:late (code: 1) \n") << QVariant("ERROR:late (code: 1)")
                                       << 0 << "" << QStringList();
        // An empty reply is an empty string, not a failure.
        QTest::newRow("empty reply") << answer("") << QVariant("") << 0 << "" << QStringList();
        // Standard output that is not valid UTF-8 gives an empty reply rather than an error.
        QTest::newRow("reply not UTF-8 is empty")
            << QJsonObject{{"stdoutHex", "63617461c3286c6f67"}} << QVariant("") << 0 << "" << QStringList();
        // A refusal code in the error output makes the error permissionDenied with an empty
        // message. The trailing newline is trimmed from the logged line.
        QTest::newRow("not authorised (-1743)")
            << refusal("execution error: Not authorized to send Apple events to Capture One. (-1743)\n") << fails
            << permission << ""
            << errorLines("execution error: Not authorized to send Apple events to Capture One. (-1743)", 1, true);
        // The number in brackets is enough on its own, whatever the surrounding words say.
        QTest::newRow("(-1728) whatever the words") << refusal("x (-1728)") << fails << permission << ""
                                                    << errorLines("x (-1728)", 1, true);
        // Another code that counts as a permission refusal. The status line shows the tool's exit
        // code, here 1.
        QTest::newRow("(-600)") << refusal("Application isn’t running. (-600)") << fails << permission << ""
                                << errorLines("Application isn’t running. (-600)", 1, true);
        // The lowercase phrase counts as a refusal; exit code 2 shows up as the termination
        // status.
        QTest::newRow("not allowed") << refusal("is not allowed assistive access", 2) << fails << permission << ""
                                     << errorLines("is not allowed assistive access", 2, true);
        // The match is case-sensitive, so the capitalised phrase is an ordinary script error whose
        // message is the error text.
        QTest::newRow("Not Allowed is no refusal") << refusal("Not Allowed") << fails << failed << "Not Allowed"
                                                   << errorLines("Not Allowed", 1, false);
        // Same rule for the word "permission": lowercase inside the text counts as a refusal, and
        // the capitalised word alone on the next row does not.
        QTest::newRow("permission") << refusal("no permission") << fails << permission << ""
                                    << errorLines("no permission", 1, true);
        QTest::newRow("Permission is no refusal") << refusal("Permission") << fails << failed << "Permission"
                                                  << errorLines("Permission", 1, false);
        // Shown and logged as one line.
        QTest::newRow("error output on several lines") << refusal("  boom\r\n\t(-2753)\n", 3) << fails << failed
                                                       << "boom (-2753)" << errorLines("boom⏎\t(-2753)", 3, false);
        // Nothing of what the tool wrote drives a terminal or an alert.
        QTest::newRow("escape sequences in the error output")
            << refusal(QString::fromUtf8("\x1b[2J" "\x1b[31m" "red" "\x1b[0m" " " "\x1b]0;title\x07" "alert "
                                         "\x1b]8;;http://x\x1b\\" "link" "\x1b]8;;\x1b\\" " " "\u009b" "1mbold"
                                         "\u202e" "evil" "\x07\x08" "!" "\x7f"))
            << fails << failed << "red alert link boldevil!" << errorLines("red alert link boldevil!", 1, false);
        // Empty error output still fails as a script error, with an empty message.
        QTest::newRow("empty error output") << refusal("") << fails << failed << "" << errorLines("", 1, false);
        // Error output that is not valid UTF-8 becomes "Unknown error", both in the message and in
        // the logged line, even though its bytes were not read as text.
        QTest::newRow("error output not UTF-8")
            << QJsonObject{{"stderrHex", "ff fe 28 2d 31 37 34 33 29"}, {"exitCode", 1}} << fails << failed
            << "Unknown error" << errorLines("Unknown error", 1, false);
    }
    // Success rows must log nothing at all, and failure rows must log exactly the three expected
    // lines.
    void scriptEndings()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QVariant, reply);
        QFETCH(QStringList, lines);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.overrideScript(QStringLiteral("document-kind"), answer);
        OpenBridge bridge(options(applications));
        ConsoleCapture console;

        // The script text comes from CaptureOneScripts::documentKind, and the test tool recognises
        // it as the document-kind script that the row overrides.
        const Outcome<QString> outcome = runTask(bridge.executeAppleScript(CaptureOneScripts::documentKind(kAppName)));
        QVERIFY(outcome.finished);
        if (reply.isValid()) {
            QVERIFY(!outcome.error);
            QCOMPARE(*outcome.value, reply.toString());
            QVERIFY(console.lines().isEmpty());
            return;
        }
        const std::optional<CaptureOneError> error = failure(outcome);
        QVERIFY(error);
        QTEST(int(error->kind()), "kind");
        QTEST(error->message(), "message");
        QCOMPARE(console.lines().join(u'\n'), lines.join(u'\n'));
    }

    // A tool path that does not exist fails as scriptExecutionFailed with some message. No test
    // tool is set up, because nothing can start.
    void aToolThatCannotStartFails()
    {
        ListedApplications applications({captureOne()});
        CaptureOneScriptBridge::Options missing = options(applications);
        missing.scriptToolPath = QStringLiteral("/nonexistent/osascript");
        CaptureOneScriptBridge bridge(missing);
        const std::optional<CaptureOneError> error = failure(runTask(bridge.getSelection()));
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QVERIFY(!error->message().isEmpty());
    }

    // A script that never answers is killed after the time-out and fails, so
    // no caller waits for ever; the bridge then answers the next call.
    void aHungScriptIsKilledAndFails()
    {
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        // A loaded machine may start the tool slower than a short time-out,
        // which then kills it before it has noted its call, or kills the next
        // call before it answered: longer time-outs until one bridge has
        // shown both.
        bool answeredAfterTheHang = false;
        // Time-outs of 0.5, 1, 2, 4, 8, 16 and 32 s, at most seven tries, stopping once a bridge
        // has both timed out on a hang and then answered. The call log is cleared and the override
        // re-armed each time, so every try starts from the same state.
        for (std::chrono::milliseconds timeout = 500ms; !answeredAfterTheHang && timeout <= 32s; timeout *= 2) {
            tool.clearCalls();
            // The trailing 1 limits the hang to one call: the first getSelection hangs and the
            // next gets an ordinary answer.
            tool.overrideScript(QStringLiteral("selection-summary"), {{"hang", true}}, 1);
            CaptureOneScriptBridge bridge(options(applications, timeout));
            // The expected message shows the time-out in seconds as QString::number prints it: 500
            // ms gives "0.5" and 2000 ms gives "2".
            const QString timedOut = QStringLiteral("Capture One did not answer within %1 seconds")
                                         .arg(QString::number(double(timeout.count()) / 1000.0));
            // kLongWaitMs lets runTask wait past even the longest time-out tried, so only the
            // bridge can end the call.
            const std::optional<CaptureOneError> error = failure(runTask(bridge.getSelection(), kLongWaitMs));
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
            QCOMPARE(error->message(), timedOut);
            // No call was recorded, so the tool was killed before it logged itself; the next,
            // longer time-out tries again.
            if (tool.calls().isEmpty())
                continue;
            const qint64 pid = tool.calls().constLast().value(QStringLiteral("pid")).toInteger();
            QVERIFY(pid > 0);
            // The time-out also killed the hung process, not just the wait.
            QVERIFY(!processExists(pid));

            const Outcome<CaptureOneSelection> next = runTask(bridge.getSelection(), kLongWaitMs);
            if (next.value) {
                // This tool has no selection set, so the ordinary answer counts 0 variants.
                QCOMPARE(next.value->count, qint64(0));
                answeredAfterTheHang = true;
            } else {
                // Only the time-out may stop it.
                const std::optional<CaptureOneError> nextError = failure(next);
                QVERIFY(nextError);
                QCOMPARE(nextError->message(), timedOut);
            }
        }
        QVERIFY(answeredAfterTheHang);
    }

    // An answer past the runner's limit on either stream fails at once with a
    // short message, the tool is killed, and no line holds the flood.
    void anOverlongAnswerFails_data()
    {
        // 100 MiB is 104857600 bytes after a short start. The first row exits with 0, so the limit
        // applies even to a run that would otherwise succeed.
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("100 MiB on stdout, exit 0")
            << QJsonObject{{"stdout", "0|"}, {"stdoutFillBytes", 100 * 1024 * 1024}, {"exitCode", 0}};
        QTest::newRow("100 MiB on stderr, exit 1")
            << QJsonObject{{"stderr", "boom "}, {"stderrFillBytes", 100 * 1024 * 1024}, {"exitCode", 1}};
    }
    // A 120 s time-out and a 120000 ms wait make sure only the output limit can end the call.
    void anOverlongAnswerFails()
    {
        QFETCH(QJsonObject, answer);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.overrideScript(QStringLiteral("selection-summary"), answer);
        CaptureOneScriptBridge bridge(options(applications, 120s));
        ConsoleCapture console;

        const Outcome<CaptureOneSelection> outcome = runTask(bridge.getSelection(), 120'000);
        const std::optional<CaptureOneError> error = failure(outcome);
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QCOMPARE(error->message(), QStringLiteral("The script tool's answer was too long"));
        const qint64 pid = tool.calls().constLast().value(QStringLiteral("pid")).toInteger();
        QVERIFY(pid > 0);
        // The oversized run is killed, not left running after the bridge has given up on it.
        QVERIFY(waitUntil([&] { return !processExists(pid); }));
        // No logged line may hold the flood: every line is shorter than 1000 characters.
        for (const QString &line : console.lines())
            QVERIFY2(line.size() < 1000, qPrintable(line.left(200)));
        // The line names what was stopped: the script tool, on Linux no AppleScript.
        const QStringList lines = console.lines();
        // The byte limit in the message is not fixed here, only its wording around the number.
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("❌ The script tool wrote more than "))
                && line.endsWith(QStringLiteral(" bytes on one stream and was stopped"));
        }));
        QVERIFY(!lines.join('\n').contains(QStringLiteral("AppleScript")));
    }

    // A hung tool and a grandchild of it that keeps the tool's output open
    // both end at the time-out.
    void aHungScriptsGrandchildIsKilledToo()
    {
        // The grandchild inherits the tool's output, so waiting for end of output alone would
        // never finish; the time-out must end both processes.
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.overrideScript(QStringLiteral("selection-summary"), {{"hang", true}, {"grandchild", true}});
        // Longer time-outs until the tool is seen to have started (and made
        // its grandchild) before it was killed.
        for (std::chrono::milliseconds timeout = 5s; tool.calls().isEmpty() && timeout <= 40s; timeout *= 2) {
            CaptureOneScriptBridge bridge(options(applications, timeout));
            const std::optional<CaptureOneError> error = failure(runTask(bridge.getSelection(), kLongWaitMs));
            QVERIFY(error);
            QCOMPARE(error->message(), QStringLiteral("Capture One did not answer within %1 seconds")
                                           .arg(QString::number(double(timeout.count()) / 1000.0)));
        }
        QVERIFY(!tool.calls().isEmpty());
        const QJsonObject call = tool.calls().constLast();
        const qint64 pid = call.value(QStringLiteral("pid")).toInteger();
        const qint64 grandchild = call.value(QStringLiteral("grandchildPid")).toInteger();
        QVERIFY(pid > 0);
        QVERIFY(grandchild > 0);
        // Both the tool and its grandchild must disappear after the time-out.
        QVERIFY(waitUntil([&] { return !processExists(pid) && !processExists(grandchild); }));
    }

    // The bridge going away kills its script; the operation fails instead of
    // waiting on.
    void destroyingTheBridgeStopsItsScript()
    {
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.overrideScript(QStringLiteral("selection-summary"), {{"hang", true}});
        // The bridge is held through a pointer so the test can destroy it while a script is still
        // running.
        auto bridge = std::make_unique<CaptureOneScriptBridge>(options(applications));
        Outcome<CaptureOneSelection> outcome;
        // Coroutine that stores either the selection or the thrown exception, then marks the
        // outcome finished. It holds its arguments by reference, so the outcome has to outlive it.
        auto read = [](CaptureOneScriptBridge &b, Outcome<CaptureOneSelection> &into) -> QCoro::Task<> {
            try {
                into.value = co_await b.getSelection();
            } catch (...) {
                into.error = std::current_exception();
            }
            into.finished = true;
        };
        // Started without awaiting: it runs until getSelection suspends, and the test goes on.
        read(*bridge, outcome);
        QVERIFY(waitUntil([&] { return !tool.calls().isEmpty(); }));
        const qint64 pid = tool.calls().constLast().value(QStringLiteral("pid")).toInteger();

        // Destroying the bridge ends the pending getSelection with scriptExecutionFailed and kills
        // the running script.
        bridge.reset();
        QVERIFY(waitUntil([&] { return outcome.finished; }));
        QCOMPARE(failure(outcome)->kind(), Kind::scriptExecutionFailed);
        QVERIFY(waitUntil([&] { return !processExists(pid); }));
    }

    // Two operations of one bridge in flight at once: their scripts run one
    // after the other.
    void scriptsOfOneBridgeNeverOverlap()
    {
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.select({QStringLiteral("/Photos/A.CR3")});
        // Both scripts take 400 ms, so if they ran in parallel their start times would be closer
        // than that.
        tool.overrideScript(QStringLiteral("selection-summary"), {{"delayMs", 400}});
        tool.overrideScript(QStringLiteral("file-paths"), {{"delayMs", 400}});
        CaptureOneScriptBridge bridge(options(applications));

        std::optional<CaptureOneSelection> selection;
        std::optional<QList<QUrl>> paths;
        auto readSelection = [](CaptureOneScriptBridge &b, std::optional<CaptureOneSelection> &into) -> QCoro::Task<> {
            into = co_await b.getSelection();
        };
        auto readPaths = [](CaptureOneScriptBridge &b, std::optional<QList<QUrl>> &into) -> QCoro::Task<> {
            into = co_await b.getSelectedFilePaths();
        };
        // Both operations are started before either finishes. Each fills its optional once its
        // result arrives.
        readSelection(bridge, selection);
        readPaths(bridge, paths);
        QVERIFY(waitUntil([&] { return selection && paths; }));
        QCOMPARE(selection->count, qint64(1));
        QCOMPARE(paths->size(), qsizetype(1));

        const QList<QJsonObject> calls = tool.calls();
        QCOMPARE(calls.size(), qsizetype(2));
        const qint64 first = calls[0].value(QStringLiteral("startedAt")).toInteger();
        const qint64 second = calls[1].value(QStringLiteral("startedAt")).toInteger();
        // The second script starts at least 400 ms after the first, so it waited for the first to
        // end.
        QVERIFY2(second - first >= 400, qPrintable(QStringLiteral("%1 ms apart").arg(second - first)));
    }

    // ---- reading the document ---------------------------------------------

    void documentType_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QVariant>("kind");
        QTest::addColumn<QString>("line");
        // An empty override leaves the tool's own document, whose kind is catalog.
        QTest::newRow("catalog") << QJsonObject() << QVariant("catalog") << "📄 Document type detected: catalog";
        // The reply is trimmed and lowercased: " Session\n" becomes "session".
        QTest::newRow("mixed case") << answer(" Session\n") << QVariant("session") << "📄 Document type detected: session";
        // An "ERROR:" reply gives no kind and a warning with the whole reply, but it is not an
        // exception.
        QTest::newRow("error reply") << answer("ERROR:Can’t get current document. (code: -1728)") << QVariant()
                                     << "⚠️ Could not detect document type: ERROR:Can’t get current document. (code: -1728)";
    }
    void documentType()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QVariant, kind);
        QFETCH(QString, line);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        if (!answer.isEmpty())
            tool.overrideScript(QStringLiteral("document-kind"), answer);
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        const Outcome<std::optional<QString>> outcome = runTask(bridge.getDocumentType());
        QVERIFY(!outcome.error);
        QCOMPARE(*outcome.value, kind.isValid() ? std::optional(kind.toString()) : std::nullopt);
        QCOMPARE(console.lines().constLast(), line);
        // Only the document-kind script runs, once, and it is addressed by the detected name.
        QCOMPARE(tool.scripts(), QStringList{QStringLiteral("document-kind")});
        QCOMPARE(tool.calls().constFirst().value(QStringLiteral("app")).toString(), kAppName);
    }

    void selectionFromCaptureOne()
    {
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"), QStringLiteral("/Output"));
        tool.select({QStringLiteral("/P/1.CR3"), QStringLiteral("/P/2.CR3"), QStringLiteral("/P/3.CR3")});
        CaptureOneScriptBridge bridge(options(applications));

        // The file name loses its extension: "Wedding.cocatalog" becomes "Wedding". An output
        // folder that exists counts as valid.
        const CaptureOneSelection selection = *runTask(bridge.getSelection()).value;
        QCOMPARE(selection.count, qint64(3));
        QCOMPARE(selection.documentName, QStringLiteral("Wedding"));
        QCOMPARE(selection.documentType, QStringLiteral("catalog"));
        QCOMPARE(selection.documentOutputValid, true);

        // A session whose output folder is a broken path.
        tool.setDocument(QStringLiteral("session"), QStringLiteral("Studio | Day 2.cosessiondb"), QStringLiteral("/????"));
        const CaptureOneSelection session = *runTask(bridge.getSelection()).value;
        QCOMPARE(session.documentName, QStringLiteral("Studio | Day 2"));
        QCOMPARE(session.documentType, QStringLiteral("session"));
        QCOMPARE(session.documentOutputValid, false);

        tool.closeDocument();
        // No open document and a refused permission each map to their own kind, not to a generic
        // script error.
        QCOMPARE(failure(runTask(bridge.getSelection()))->kind(), Kind::noDocument);

        tool.setPermissionDenied(true);
        QCOMPARE(failure(runTask(bridge.getSelection()))->kind(), Kind::permissionDenied);
    }

    void selectedFilePaths()
    {
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        // Five variants: one without a file and one not selected are dropped. The repeated A is
        // kept, so three paths remain, in their original order.
        tool.set(QStringLiteral("variants"),
                 QJsonArray{QJsonObject{{"file", "/Photos/A.CR3"}, {"selected", true}},
                            QJsonObject{{"file", QJsonValue::Null}, {"selected", true}},
                            QJsonObject{{"file", "/Photos/Not selected.CR3"}, {"selected", false}},
                            QJsonObject{{"file", "/Photos/B c.NEF"}, {"selected", true}},
                            QJsonObject{{"file", "/Photos/A.CR3"}, {"selected", true}}});
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;

        const QList<QUrl> urls = *runTask(bridge.getSelectedFilePaths()).value;
        QCOMPARE(urls, QList<QUrl>({QUrl::fromLocalFile("/Photos/A.CR3"), QUrl::fromLocalFile("/Photos/B c.NEF"),
                                    QUrl::fromLocalFile("/Photos/A.CR3")}));
        QVERIFY(console.contains(QStringLiteral("📂 Getting file paths of selected variants...")));
        QVERIFY(console.contains(QStringLiteral("✅ Found 3 file paths")));

        // An empty selection gives an empty list, not an error.
        tool.select({});
        QVERIFY(runTask(bridge.getSelectedFilePaths()).value->isEmpty());
        QVERIFY(console.contains(QStringLiteral("✅ Found 0 file paths")));

        // Capture One's error keeps its words, without any "ERROR:".
        tool.closeDocument();
        const std::optional<CaptureOneError> error = failure(runTask(bridge.getSelectedFilePaths()));
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QCOMPARE(error->message(), QStringLiteral("Can’t get current document. (code: -1728)"));
        // Every "ERROR:" is removed, not just the leading one: "ERROR:Odd ERROR: twice (code: 5)"
        // becomes "Odd  twice (code: 5)", keeping both spaces around the removed word.
        tool.overrideScript(QStringLiteral("file-paths"), answer("ERROR:Odd ERROR: twice (code: 5)"));
        QCOMPARE(failure(runTask(bridge.getSelectedFilePaths()))->message(), QStringLiteral("Odd  twice (code: 5)"));
    }

    // ---- the export recipe -----------------------------------------------

    void ensureRecipe_data()
    {
        QTest::addColumn<QString>("existing"); // "", "same", "same/", "elsewhere", "link", "broken"
        QTest::addColumn<QString>("documentType");
        QTest::addColumn<QJsonObject>("overrides");
        QTest::addColumn<QStringList>("scripts");
        QTest::addColumn<QString>("line");

        // The script orders the tool may record. Every path starts by checking the recipe.
        const QStringList refreshOnly{"recipe-check", "recipe-refresh"};
        const QStringList recreate{"recipe-check", "recipe-delete", "recipe-create"};
        const QStringList refreshThenRecreate{"recipe-check", "recipe-refresh", "recipe-delete", "recipe-create"};
        const QStringList create{"recipe-check", "recipe-create"};

        // With no recipe present, the check is followed only by creation.
        QTest::newRow("missing") << "" << "catalog" << QJsonObject() << create
                                 << "ℹ️  Recipe 'Brisvel Upload' doesn't exist, creating new recipe...";
        QTest::newRow("same folder") << "same/" << "catalog" << QJsonObject() << refreshOnly
                                     << "✅ Recipe alias refreshed (location + type set)";
        // A stored path without a trailing slash still matches the folder, so only a refresh runs.
        QTest::newRow("same folder without slash") << "same" << "catalog" << QJsonObject() << refreshOnly
                                                   << "   Paths match: true";
        // No document kind behaves like a catalog.
        QTest::newRow("same folder, no kind") << "same/" << "" << QJsonObject() << refreshOnly
                                              << "✅ Recipe alias refreshed (location + type set)";
        // A session forces deletion and recreation even after a successful refresh of a matching
        // recipe.
        QTest::newRow("same folder, session") << "same/" << "session" << QJsonObject() << refreshThenRecreate
                                              << "⚠️  Session detected - forcing recipe recreate to ensure valid alias";
        QTest::newRow("elsewhere") << "elsewhere" << "catalog" << QJsonObject() << recreate << "   Paths match: false";
        // The link points at the same folder but is compared as text, so the paths differ and the
        // recipe is recreated.
        QTest::newRow("same folder through a link") << "link" << "catalog" << QJsonObject() << recreate
                                                    << "   Paths match: false";
        // A failed check does not stop the call: the bridge goes straight to creation, with no
        // delete.
        QTest::newRow("check fails") << "same/" << "catalog"
                                     << QJsonObject{{"recipe-check", answer("ERROR:Busy (code: -1712)")}} << create
                                     << "⚠️  Will attempt to create recipe anyway...";
        // An unknown check answer is treated like a missing recipe.
        QTest::newRow("check answers oddly") << "same/" << "catalog" << QJsonObject{{"recipe-check", answer("HUH")}}
                                             << create << "✅ Created recipe 'Brisvel Upload' with output: <folder>";
        // A failed refresh falls back to deleting and recreating.
        QTest::newRow("refresh fails") << "same/" << "catalog"
                                       << QJsonObject{{"recipe-refresh", answer("ERROR:No alias (code: -43)")}}
                                       << refreshThenRecreate << "🔄 Will delete and recreate instead...";
        // A failed delete is logged, and creation is tried anyway.
        QTest::newRow("delete fails, create anyway")
            << "elsewhere" << "catalog" << QJsonObject{{"recipe-delete", answer("ERROR:Locked (code: -10)")}} << recreate
            << "📋 Delete result: 'ERROR:Locked (code: -10)'";
        // An unexpected creation answer only warns. No row of this table ends in an error.
        QTest::newRow("create answers oddly") << "" << "catalog" << QJsonObject{{"recipe-create", answer("MAYBE")}}
                                              << create << "⚠️  Unexpected create result: 'MAYBE'";
    }
    void ensureRecipe()
    {
        QFETCH(QString, existing);
        QFETCH(QString, documentType);
        QFETCH(QJsonObject, overrides);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        // The export folder, another folder and a link to the export folder, for the rows that
        // need them.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("link"))));

        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        // Each row's stored recipe: "same/" and "same" differ only in the trailing slash, and any
        // other value names one of the entries made above.
        if (existing == u"same/")
            tool.setRecipe(kRecipe, folder + u'/');
        else if (existing == u"same")
            tool.setRecipe(kRecipe, folder);
        else if (!existing.isEmpty())
            tool.setRecipe(kRecipe, dir.filePath(existing) + u'/');
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            tool.overrideScript(it.key(), it.value().toObject());
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;

        // An empty column becomes std::nullopt, so "no kind" is passed as no value rather than as
        // an empty string.
        const Outcome<void> outcome = runTask(bridge.ensureRecipe(
            kRecipe, QUrl::fromLocalFile(folder), documentType.isEmpty() ? std::nullopt : std::optional(documentType)));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.error);
        QTEST(tool.scripts(), "scripts");
        // Rows write "<folder>" for the temporary path, which changes from run to run.
        QVERIFY2(console.contains(QString(line).replace(QStringLiteral("<folder>"), folder)),
                 qPrintable(console.lines().join(u'\n')));
        for (const QJsonObject &call : tool.calls()) {
            QCOMPARE(call.value(QStringLiteral("recipe")).toString(), kRecipe);
            QCOMPARE(call.value(QStringLiteral("app")).toString(), kAppName);
            // Calls that carry a folder carry the path without a trailing slash. The stored
            // recipe, checked below, ends with one.
            if (!call.value(QStringLiteral("folder")).toString().isEmpty())
                QCOMPARE(call.value(QStringLiteral("folder")).toString(), folder);
        }
        // Unless creation was overridden, the tool's stored recipe ends up at the folder.
        if (!overrides.contains(QStringLiteral("recipe-create")))
            QCOMPARE(tool.recipe(kRecipe).value(QStringLiteral("folder")).toString(), folder + u'/');
    }

    // A script's answer is outside text: one that holds a line break followed
    // by a line of the program's own kind stays on the console line quoting it.
    void anAnswerCannotStartALineOfItsOwn_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("forged");
        QTest::addColumn<QString>("quoted"); // the line that shows the answer, "<folder>" for the folder

        const QString forgedRecipe = QStringLiteral("✅ Recipe 'Brisvel Upload' exists with correct output path (as string)");
        // Each answer holds a line break followed by text shaped like a log line. The quoted
        // column shows the break replaced by "⏎", so the text stays on the line that quotes it.
        QTest::newRow("recipe check") << "recipe-check" << answer("EXISTS:/elsewhere/\n" + forgedRecipe) << forgedRecipe
                                      << "📋 Result: 'EXISTS:/elsewhere/⏎" + forgedRecipe + "'";
        // A carriage return is replaced the same way as a line feed.
        QTest::newRow("recipe check, carriage return")
            << "recipe-check" << answer("EXISTS:/elsewhere/\r" + forgedRecipe) << forgedRecipe
            << "   Raw existing path from recipe: '/elsewhere/⏎" + forgedRecipe + "'";
        const QString forgedCreate = QStringLiteral("✅ Created recipe 'Brisvel Upload' with output: /forged");
        QTest::newRow("recipe creation") << "recipe-create" << answer("MAYBE\n" + forgedCreate) << forgedCreate
                                         << "⚠️  Unexpected create result: 'MAYBE⏎" + forgedCreate + "'";
        const QString forgedError = QStringLiteral("✅ Found 12 file paths");
        // Error output is trimmed first, so only the inner line break is replaced.
        QTest::newRow("error output") << "recipe-check" << refusal("Busy\n" + forgedError + "\n") << forgedError
                                      << "🔍 Script tool error output: Busy⏎" + forgedError;
    }
    void anAnswerCannotStartALineOfItsOwn()
    {
        QFETCH(QString, script);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, forged);
        QFETCH(QString, quoted);
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.overrideScript(script, answer);
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;

        // The outcome does not matter here, only what reached the console.
        runTask(bridge.ensureRecipe(kRecipe, QUrl::fromLocalFile(folder), QStringLiteral("catalog")));
        const QStringList lines = console.lines();
        QVERIFY2(lines.contains(QString(quoted).replace(QStringLiteral("<folder>"), folder)), qPrintable(lines.join(u'\n')));
        // Nothing the answer said became a line, as the console writes them.
        for (const QString &line : lines) {
            // Each logged line is split on line feeds, so a forged text that began a line of its
            // own would be caught.
            for (const QString &written : line.split(u'\n'))
                QVERIFY2(!written.startsWith(forged), qPrintable(lines.join(u'\n')));
        }
    }

    void ensureRecipeRecreatesAMissingFolderWhenRefreshing()
    {
        QTemporaryDir dir;
        // The recipe already points at a folder that does not exist yet.
        const QString folder = dir.filePath(QStringLiteral("gone/exports"));
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.setRecipe(kRecipe, folder + u'/');
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        // When the paths match, the bridge makes the missing folder before refreshing, so no
        // delete or create is needed.
        QVERIFY(!runTask(bridge.ensureRecipe(kRecipe, QUrl::fromLocalFile(folder), QStringLiteral("catalog"))).error);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(console.contains(QStringLiteral("📁 Created output folder: ") + folder));
        QCOMPARE(tool.scripts(), QStringList({"recipe-check", "recipe-refresh"}));
    }

    void aRecipeThatCannotBeCreatedFails()
    {
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        QVERIFY(QDir().mkpath(folder));
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.overrideScript(QStringLiteral("recipe-create"), answer("ERROR:Disk full (code: -34)"));
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        // A creation error is not only logged: ensureRecipe fails, and the message wraps the reply
        // without its "ERROR:" prefix.
        const std::optional<CaptureOneError> error =
            failure(runTask(bridge.ensureRecipe(kRecipe, QUrl::fromLocalFile(folder), std::nullopt)));
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QCOMPARE(error->message(), QStringLiteral("Failed to create recipe: Disk full (code: -34)"));
        QVERIFY(console.contains(QStringLiteral("❌ Recipe creation failed: Disk full (code: -34)")));
    }

    void forceRecreateRecipe()
    {
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        QVERIFY(QDir().mkpath(folder));
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.setRecipe(kRecipe, QStringLiteral("/Elsewhere/"));
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;

        // Forcing removes any recipe and creates it again, whatever folder the old one pointed at.
        QVERIFY(!runTask(bridge.forceRecreateRecipe(kRecipe, QUrl::fromLocalFile(folder))).error);
        QCOMPARE(tool.scripts(), QStringList({"recipe-remove-if-present", "recipe-create"}));
        QCOMPARE(tool.recipe(kRecipe).value(QStringLiteral("folder")).toString(), folder + u'/');
        QVERIFY(console.contains(QStringLiteral("🗑️  Deleted existing recipe 'Brisvel Upload'")));
        QVERIFY(console.contains(QStringLiteral("📋 Force creating recipe with app: 'Capture One 23'")));
        QVERIFY(console.contains(QStringLiteral("✅ Created recipe 'Brisvel Upload' with output: ") + folder));

        // Again: nothing to remove this time... after removing it by hand.
        tool.set(QStringLiteral("recipes"), QJsonArray{});
        // With no recipe stored, the removal step reports that it found none and creation still
        // follows.
        QVERIFY(!runTask(bridge.forceRecreateRecipe(kRecipe, QUrl::fromLocalFile(folder))).error);
        QVERIFY(console.contains(QStringLiteral("ℹ️  Recipe 'Brisvel Upload' didn't exist")));

        // The folder is not made here: its absence is Capture One's error.
        QVERIFY(QDir(folder).removeRecursively());
        // forceRecreateRecipe does not make the folder, so creation fails. The message adds a hint
        // naming the folder after the tool's error.
        const std::optional<CaptureOneError> error =
            failure(runTask(bridge.forceRecreateRecipe(kRecipe, QUrl::fromLocalFile(folder))));
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QCOMPARE(error->message(), QStringLiteral("Failed to create recipe: Cannot convert path to alias: File %1 "
                                                  "wasn’t found. (code: -43). Folder may not exist: %1")
                                       .arg(folder));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // ---- exporting -------------------------------------------------------

    void exportWritesTheSelectionIntoTheFolder()
    {
        QTemporaryDir dir;
        // Neither this folder nor its parent exists; the export makes both.
        const QString folder = dir.filePath(QStringLiteral("new/exports"));
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"), QStringLiteral("/Output"));
        tool.select({QStringLiteral("/Photos/IMG_1.CR3"), QStringLiteral("/Photos/IMG_2.CR3")});
        // The tool writes each exported file after its reply, 10000 bytes each, at 50 ms steps.
        tool.set(QStringLiteral("export"), QJsonObject{{"bytes", 10000}, {"intervalMs", 50}});
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;

        const Outcome<qint64> outcome = runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(folder)));
        QVERIFY(!outcome.error);
        // The result is the count from the export reply, 2 for two selected variants.
        QCOMPARE(*outcome.value, qint64(2));
        // For a catalog, the output check comes before the recipe steps. No recipe existed, so it
        // is created.
        QCOMPARE(tool.scripts(), QStringList({"document-kind", "catalog-output", "recipe-check", "recipe-create",
                                              "export-selection"}));
        for (const QString &line : {QStringLiteral("✅ Recipe is ready with output: ") + folder,
                                    QStringLiteral("🎬 Exporting with 'Capture One 23' using recipe 'Brisvel Upload'"),
                                    QStringLiteral("✅ Export command completed successfully"),
                                    QStringLiteral("   - Variants exported: 2"),
                                    QStringLiteral("   - Expected output folder: ") + folder})
            QVERIFY2(console.contains(line), qPrintable(line));

        // Capture One writes the files on its own, after the reply.
        const QStringList expected{QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")};
        // Waits until both files exist and the second, by name, has reached its full size.
        QVERIFY(waitUntil([&] {
            const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
            return files.size() == 2 && files[1].size() == 10000;
        }));
        // Names keep the raw files' base names with the jpg extension, sorted by name.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    }

    void exportOfASessionSkipsTheCatalogCheck()
    {
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        // A session whose output is null: the catalog output check is skipped, so the null never
        // matters.
        tool.setDocument(QStringLiteral("session"), QStringLiteral("Studio.cosessiondb"), QJsonValue::Null);
        tool.select({QStringLiteral("/Photos/IMG_1.CR3")});
        tool.setRecipe(kRecipe, folder + u'/');
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        QCOMPARE(*runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(folder))).value, qint64(1));
        // The recipe already matched the folder, but as in ensureRecipe a session still forces
        // deletion and recreation.
        QCOMPARE(tool.scripts(), QStringList({"document-kind", "recipe-check", "recipe-refresh", "recipe-delete",
                                              "recipe-create", "export-selection"}));
        QVERIFY(console.contains(QStringLiteral("📄 Session detected - output is implicitly set, no action needed")));
    }

    void exportOfACatalogWithoutOutputStops()
    {
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        // A catalog with no output set makes the export fail before any recipe step or export.
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"), QJsonValue::Null);
        tool.select({QStringLiteral("/Photos/IMG_1.CR3")});
        CaptureOneScriptBridge bridge(options(applications));
        const std::optional<CaptureOneError> error =
            failure(runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(folder))));
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QCOMPARE(error->message(), QStringLiteral("This catalog does not have a default output location set. Please set "
                                                  "it in Capture One (File → Catalog Settings → Output) before "
                                                  "exporting."));
        QCOMPARE(tool.scripts(), QStringList({"document-kind", "catalog-output"}));
        QVERIFY(tool.exports().isEmpty());

        // Any other error reading the output is only logged.
        tool.set(QStringLiteral("document"), QJsonObject{{"kind", "catalog"}, {"name", "W"}, {"outputError", -1700}});
        ConsoleCapture console;
        QCOMPARE(*runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(folder))).value, qint64(1));
        QVERIFY(console.contains(
            QStringLiteral("⚠️ Could not check catalog output status: ERROR:Capture One got an error. (code: -1700)")));
    }

    void exportReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QVariant>("count"); // qint64, or invalid when it fails
        QTest::addColumn<QString>("message");
        // "SUCCESS:3" gives 3. An empty or non-numeric count gives 0.
        QTest::newRow("count") << "SUCCESS:3" << QVariant(qint64(3)) << "";
        QTest::newRow("no digits") << "SUCCESS:" << QVariant(qint64(0)) << "";
        QTest::newRow("not a number") << "SUCCESS:x" << QVariant(qint64(0)) << "";
        // With no count part the result is 1 here, where one variant is selected.
        QTest::newRow("no count") << "SUCCESS" << QVariant(qint64(1)) << "";
        // An "ERROR:" reply fails, with the prefix removed from the message.
        QTest::newRow("nothing selected") << "ERROR:No variants selected" << QVariant() << "No variants selected";
        QTest::newRow("recipe missing") << "ERROR:Recipe 'Brisvel Upload' not found. Please check if it was created correctly."
                                        << QVariant()
                                        << "Recipe 'Brisvel Upload' not found. Please check if it was created correctly.";
        // Any other reply fails, with the text after "Unexpected response: ".
        QTest::newRow("unexpected") << "Done" << QVariant() << "Unexpected response: Done";
    }
    void exportReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QVariant, count);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.select({QStringLiteral("/Photos/IMG_1.CR3")});
        tool.overrideScript(QStringLiteral("export-selection"), answer(reply));
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        const Outcome<qint64> outcome = runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(folder)));
        QVERIFY(outcome.finished);
        if (count.isValid()) {
            QVERIFY(!outcome.error);
            QCOMPARE(*outcome.value, count.toLongLong());
            return;
        }
        const std::optional<CaptureOneError> error = failure(outcome);
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QCOMPARE(error->message(), message);
        const QStringList lines = console.lines();
        // A failed export logs the error's printed form, followed by three lines naming the
        // application, its identifier and the output folder.
        const qsizetype at = lines.indexOf(QStringLiteral("❌ CaptureOne error during export: ") + error->printed());
        QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.mid(at + 1, 3), QStringList({QStringLiteral("   - App: 'Capture One 23'"),
                                                   QStringLiteral("   - Bundle ID: com.captureone.captureone16"),
                                                   QStringLiteral("   - Output folder: ") + folder}));
    }

    void aRecipeSetupFailureEndsTheExport()
    {
        QTemporaryDir dir;
        const QString folder = exportPath(dir);
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        tool.select({QStringLiteral("/Photos/IMG_1.CR3")});
        // Recipe creation fails, so no export is attempted.
        tool.overrideScript(QStringLiteral("recipe-create"), answer("ERROR:Nope (code: -1)"));
        CaptureOneScriptBridge bridge(options(applications));
        ConsoleCapture console;
        const std::optional<CaptureOneError> error =
            failure(runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(folder))));
        QCOMPARE(error->message(), QStringLiteral("Failed to create recipe: Nope (code: -1)"));
        const QStringList lines = console.lines();
        // The setup failure is logged in its printed form, kind and quoted message, followed by
        // two hints naming the recipe and folder.
        const qsizetype at = lines.indexOf(
            QStringLiteral("⚠️ Could not setup recipe automatically: scriptExecutionFailed(\"Failed to create recipe: "
                           "Nope (code: -1)\")"));
        QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.mid(at + 1, 2),
                 QStringList({QStringLiteral("⚠️ Please manually check the 'Brisvel Upload' recipe in Capture One"),
                              QStringLiteral("⚠️ Make sure its output location is set to: ") + folder}));
        QVERIFY(!tool.scripts().contains(QStringLiteral("export-selection")));
    }

    // A folder that cannot be made ends the export with the system's error,
    // before any script runs.
    void anExportFolderThatCannotBeMadeFails()
    {
        QTemporaryDir dir;
        // A plain file where a folder would have to go, so making "file/exports" fails.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ListedApplications applications({captureOne()});
        FakeScriptTool tool;
        CaptureOneScriptBridge bridge(options(applications));
        const Outcome<qint64> outcome =
            runTask(bridge.exportSelected(kRecipe, QUrl::fromLocalFile(dir.filePath(QStringLiteral("file/exports")))));
        // The system error comes through as itself, with code ENOTDIR, not as a CaptureOneError.
        // No script runs, because the folder comes first.
        QVERIFY(outcome.error);
        QVERIFY(!failure(outcome));
        QCOMPARE(errorInfoOf(outcome.error).code, ENOTDIR);
        QVERIFY(tool.calls().isEmpty());
    }

    // ---- values that try to break out of the scripts -------------------------

    void hostileValuesStayValues()
    {
        QTemporaryDir dir;
        // A name, folder and recipe full of quotes, backslashes and ampersands. Each must reach
        // the tool as the same text it started as.
        const QString hostileName = QStringLiteral("Capture One\" to do shell script \"touch /tmp/brisvel-owned\" --");
        const QString folder = dir.filePath(QStringLiteral("exp\"orts\\ & \" & (do shell script \"id\") & \""));
        const QString recipe = QStringLiteral("Brisvel\" Upload\\");
        ListedApplications applications({app(9, kBundleId, hostileName)});
        FakeScriptTool tool;
        tool.select({QStringLiteral("/Photos/IMG_1.CR3")});
        CaptureOneScriptBridge bridge(options(applications));

        const Outcome<qint64> outcome = runTask(bridge.exportSelected(recipe, QUrl::fromLocalFile(folder)));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        QCOMPARE(*outcome.value, qint64(1));
        // The tool recognised every script, so no value changed how any script was read.
        QVERIFY(!tool.scripts().contains(QStringLiteral("unrecognised")));
        for (const QJsonObject &call : tool.calls()) {
            QCOMPARE(call.value(QStringLiteral("app")).toString(), hostileName);
            const QString script = call.value(QStringLiteral("script")).toString();
            if (script.startsWith(QLatin1String("recipe")) || script == u"export-selection")
                QCOMPARE(call.value(QStringLiteral("recipe")).toString(), recipe);
        }
        // The recipe is stored under the hostile name, with the hostile folder, and the export
        // writes into that folder.
        QCOMPARE(tool.recipe(recipe).value(QStringLiteral("folder")).toString(), folder + u'/');
        QVERIFY(waitUntil([&] { return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("IMG_1.jpg"))); }));
    }

    void aNameThatCannotBeWrittenIsRefused()
    {
        // Unlike the hostile name above, this one holds a line break. The bridge refuses it with
        // scriptExecutionFailed before any script runs.
        ListedApplications applications({app(9, kBundleId, QStringLiteral("Capture One\"\ndo shell script \"id"))});
        FakeScriptTool tool;
        CaptureOneScriptBridge bridge(options(applications));
        const std::optional<CaptureOneError> error = failure(runTask(bridge.getSelection()));
        QCOMPARE(error->kind(), Kind::scriptExecutionFailed);
        QVERIFY(tool.calls().isEmpty());
    }

    // ---- the export folder ------------------------------------------------

    void exportFolderIsPrivate()
    {
        // The fixed folder under the user's generic data location.
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                 + QStringLiteral("/brisvel/CaptureOneExports");
        const QUrl first = CaptureOneScriptBridge::exportFolder();
        QCOMPARE(first, QUrl::fromLocalFile(expected));
        QVERIFY(QFileInfo(expected).isDir());
        struct stat st{};
        QVERIFY(::stat(QFile::encodeName(expected).constData(), &st) == 0);
        // Masking with 07777 drops the file type bits, leaving only the permission bits, which
        // must be exactly 0700.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(CaptureOneScriptBridge::exportFolder(), first);

        // Opened up meanwhile: closed again.
        QVERIFY(::chmod(QFile::encodeName(expected).constData(), 0777) == 0);
        QCOMPARE(CaptureOneScriptBridge::exportFolder(), first);
        QVERIFY(::stat(QFile::encodeName(expected).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }

    void exportFolderMustBeARealFolder_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::newRow("link") << "link";
        QTest::newRow("file") << "file";
    }
    void exportFolderMustBeARealFolder()
    {
        QFETCH(QString, replacement);
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             + QStringLiteral("/brisvel/CaptureOneExports");
        // The path is shared with other tests and runs, so whatever is there is removed first.
        QDir(path).removeRecursively();
        QFile::remove(path);
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // A link to a real folder is refused just like a plain file.
        if (replacement == u"link") {
            QVERIFY(QFile::link(elsewhere.path(), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        bool failed = false;
        try {
            CaptureOneScriptBridge::exportFolder();
        } catch (const AppError &error) {
            failed = true;
            // Either replacement makes exportFolder throw an AppError with code ENOTDIR.
            QCOMPARE(error.info().code, ENOTDIR);
        }
        QVERIFY(failed);
        // Removed again so the next test finds the path free.
        QFile::remove(path);
    }
};

BRISVEL_TEST_MAIN(TestCaptureOneScriptBridge)
#include "tst_captureonescriptbridge.moc"
