#include "AsyncTest.h"
#include "ChildProcessWaits.h"
#include "ConsoleCapture.h"
#include "FakeScriptTool.h"
#include "ListedApplications.h"
#include "TestMain.h"

#include "captureone/CaptureOneMonitor.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kAppName = QStringLiteral("Capture One 23");

RunningApplication captureOne()
{
    return ListedApplications::app(500, QStringLiteral("com.captureone.captureone16"), kAppName);
}

RunningApplication firefox()
{
    return ListedApplications::app(1, QStringLiteral("firefox"), QStringLiteral("Firefox"));
}

// One monitor over a stand-in Capture One: the applications and the script
// tool of the test, preferences in a temporary file, a fast poll.
struct Setup
{
    explicit Setup(bool permissionAttempted, QList<RunningApplication> running = {captureOne()},
                   std::chrono::milliseconds scriptTimeout = 60s)
        : applications(std::move(running))
        , scriptTimeout(scriptTimeout)
    {
        if (permissionAttempted)
            defaults.setValue(CaptureOneMonitor::kPermissionAttemptedKey, true);
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"));
        tool.select({QStringLiteral("/P/1.CR3"), QStringLiteral("/P/2.CR3")});
    }

    CaptureOneMonitor &start(const QString &scriptTool = FakeScriptTool::program())
    {
        CaptureOneMonitor::Options options;
        options.bridge.scriptToolPath = scriptTool;
        options.bridge.applications = &applications;
        options.bridge.scriptTimeout = scriptTimeout;
        options.pollInterval = 50ms;
        monitor = std::make_unique<CaptureOneMonitor>(defaults, options);
        return *monitor;
    }

    int selectionReads() const { return int(tool.scripts().count(QStringLiteral("selection-summary"))); }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ListedApplications applications;
    FakeScriptTool tool;
    std::chrono::milliseconds scriptTimeout;
    std::unique_ptr<CaptureOneMonitor> monitor;
};

CaptureOneSelection selectionOf(qint64 count, const QString &name, const QString &type = QStringLiteral("catalog"),
                                std::optional<bool> output = true)
{
    CaptureOneSelection selection;
    selection.count = count;
    selection.documentName = name;
    selection.documentType = type;
    selection.documentOutputValid = output;
    return selection;
}

} // namespace

class TestCaptureOneMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ---- the script tool ----------------------------------------------------
    // A tool that is missing or cannot be run is its own state: nothing is
    // asked of Capture One, the probe is not used up and no permission is
    // taken as refused. Once the tool is there, the monitor goes on by itself.
    void unusableScriptTool_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << false << int(CaptureOneMonitor::ScriptTool::missing);
        QTest::newRow("not executable") << true << int(CaptureOneMonitor::ScriptTool::notExecutable);
    }
    void unusableScriptTool()
    {
        QFETCH(bool, exists);
        QFETCH(int, expected);
        Setup setup(true);
        const QString path = setup.dir.filePath(QStringLiteral("script-tool"));
        if (exists) {
            QFile::copy(FakeScriptTool::program(), path);
            QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        ConsoleCapture console;
        CaptureOneMonitor &monitor = setup.start(path);
        QCOMPARE(int(monitor.scriptTool()), expected);
        QCOMPARE(monitor.scriptToolPath(), path);
        QVERIFY(waitUntil([&] { return monitor.isRunning(); }));
        QTest::qWait(300); // several polls
        QVERIFY(!runTask(monitor.manualRefresh()).error);
        QVERIFY(!runTask(monitor.requestPermission()).error);
        QCOMPARE(setup.tool.calls().size(), qsizetype(0));
        QVERIFY(!monitor.needsPermission());
        QCOMPARE(monitor.selection(), CaptureOneSelection());

        // The tool is put in place: the next poll finds it and reads the selection.
        QSignalSpy toolChanged(&monitor, &CaptureOneMonitor::scriptToolChanged);
        QFile::remove(path);
        QVERIFY(QFile::link(FakeScriptTool::program(), path));
        QVERIFY(waitUntil([&] { return monitor.scriptTool() == CaptureOneMonitor::ScriptTool::usable; }));
        QCOMPARE(toolChanged.size(), 1);
        QVERIFY(waitUntil([&] { return monitor.selection().count == 2; }));
    }

    // A program whose name merely contains the editor's is not Capture One.
    void unrelatedProcessNamedLikeTheEditor()
    {
        Setup setup(true, {firefox(), ListedApplications::app(7, QStringLiteral("com.captureone.captureone16.helper"),
                                                              kAppName),
                           ListedApplications::app(8, QStringLiteral("captureone-backup"), kAppName)});
        CaptureOneMonitor &monitor = setup.start();
        QTest::qWait(300); // several polls
        QVERIFY(!monitor.isRunning());
        QCOMPARE(setup.tool.calls().size(), qsizetype(0));
    }

    // ---- the permission gate --------------------------------------------

    void firstStartHoldsScriptsBack()
    {
        Setup setup(false);
        ConsoleCapture console;
        CaptureOneMonitor &monitor = setup.start();
        QVERIFY(monitor.needsPermission());
        QVERIFY(!monitor.hasAttemptedPermission());
        QVERIFY(console.contains(QStringLiteral("⚠️ First launch - no scripts go to Capture One until access is allowed")));

        QVERIFY(waitUntil([&] { return monitor.isRunning(); }));
        QVERIFY(console.contains(QStringLiteral("Capture One status changed: Running")));
        QTest::qWait(300); // several polls
        QVERIFY(!runTask(monitor.manualRefresh()).error);
        QCOMPARE(setup.tool.calls().size(), qsizetype(0));
        QCOMPARE(monitor.selection(), CaptureOneSelection());
    }

    void theProbe_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("needsPermission");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("selectionError");
        QTest::addColumn<QString>("line");
        QTest::newRow("granted") << "granted" << false << qint64(2) << QString() << "✅ Permission granted!";
        QTest::newRow("no document") << "no document" << false << qint64(0) << "No document open"
                                     << "✅ Permission granted! (no documents open)";
        QTest::newRow("refused") << "refused" << true << qint64(0) << QString() << "❌ Permission denied by user";
        QTest::newRow("not running") << "not running" << true << qint64(0) << QString()
                                     << "❌ Permission error: notRunning";
        QTest::newRow("script error") << "script error" << true << qint64(0) << QString()
                                      << "❌ Permission error: scriptExecutionFailed(\"boom\")";
    }
    // Whatever the probe meets, it is remembered as attempted.
    void theProbe()
    {
        QFETCH(QString, situation);
        QFETCH(QString, selectionError);
        QFETCH(QString, line);
        Setup setup(false, situation == u"not running" ? QList<RunningApplication>{firefox()}
                                                       : QList<RunningApplication>{captureOne()});
        if (situation == u"no document")
            setup.tool.closeDocument();
        else if (situation == u"refused")
            setup.tool.setPermissionDenied(true);
        else if (situation == u"script error")
            setup.tool.overrideScript(QStringLiteral("selection-summary"),
                                      {{"stderr", "boom"}, {"exitCode", 1}});
        CaptureOneMonitor &monitor = setup.start();
        QSignalSpy attempted(&monitor, &CaptureOneMonitor::hasAttemptedPermissionChanged);
        ConsoleCapture console;

        QVERIFY(!runTask(monitor.requestPermission()).error);
        QTEST(monitor.needsPermission(), "needsPermission");
        QTEST(monitor.selection().count, "count");
        QCOMPARE(monitor.selectionError(), selectionError);
        QCOMPARE(monitor.selectionError().isNull(), selectionError.isNull());
        QVERIFY(monitor.hasAttemptedPermission());
        QCOMPARE(attempted.size(), 1);
        QCOMPARE(setup.defaults.boolean(CaptureOneMonitor::kPermissionAttemptedKey), true);
        QVERIFY2(console.contains(line), qPrintable(console.lines().join(u'\n')));
    }

    // A later start of the same account does not hold scripts back.
    void anAttemptedProbeIsRemembered()
    {
        Setup setup(true);
        CaptureOneMonitor &monitor = setup.start();
        QVERIFY(!monitor.needsPermission());
        QVERIFY(monitor.hasAttemptedPermission());
        QVERIFY(waitUntil([&] { return monitor.selection().count == 2; }));
    }

    // Becoming the active application looks once whether control was allowed
    // meanwhile; the probe counts as not attempted.
    void activationRechecksPermission()
    {
        Setup setup(false);
        CaptureOneMonitor &monitor = setup.start();
        QVERIFY(waitUntil([&] { return monitor.isRunning(); }));
        setup.tool.setPermissionDenied(true);
        ConsoleCapture console;

        auto activate = [] {
            QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                      Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
        };
        activate();
        QVERIFY(waitUntil([&] { return console.contains(QStringLiteral("⚠️ Permission still denied")); }));
        QVERIFY(console.contains(QStringLiteral("🔄 Re-checking permissions (app became active)...")));
        QVERIFY(monitor.needsPermission());

        setup.tool.setPermissionDenied(false);
        activate();
        QVERIFY(waitUntil([&] { return !monitor.needsPermission(); }));
        QVERIFY(console.contains(QStringLiteral("✅ Permission detected (granted externally)")));
        QCOMPARE(monitor.selection().count, qint64(2));
        QVERIFY(!monitor.hasAttemptedPermission());
        QVERIFY(!setup.defaults.contains(CaptureOneMonitor::kPermissionAttemptedKey));

        // Not held back any more: activation runs nothing.
        monitor.recheckPermissionOnActivate();
        QTest::qWait(100);
        QCOMPARE(console.lines().count(QStringLiteral("🔄 Re-checking permissions (app became active)...")), 2);
    }

    void activationWithoutCaptureOneDoesNothing()
    {
        Setup setup(false, {firefox()});
        CaptureOneMonitor &monitor = setup.start();
        ConsoleCapture console;
        QTest::qWait(150);
        monitor.recheckPermissionOnActivate();
        QTest::qWait(150);
        QVERIFY(console.lines().isEmpty());
        QVERIFY(setup.tool.calls().isEmpty());
    }

    // ---- the poll ---------------------------------------------------------

    void pollFollowsTheSelection()
    {
        Setup setup(true);
        ConsoleCapture console;
        CaptureOneMonitor &monitor = setup.start();
        QVERIFY(waitUntil([&] { return monitor.selection() == selectionOf(2, QStringLiteral("Wedding")); }));
        QVERIFY(console.contains(QStringLiteral("🔄 Switched to 'Wedding': 2 variants selected")));

        setup.tool.select({QStringLiteral("/P/1.CR3")});
        QVERIFY(waitUntil([&] { return monitor.selection().count == 1; }));
        QVERIFY(console.contains(QStringLiteral("🔄 Selection changed: 2 → 1 variants")));

        setup.tool.setDocument(QStringLiteral("session"), QStringLiteral("Studio.cosessiondb"));
        QVERIFY(waitUntil([&] { return monitor.selection().documentName == QStringLiteral("Studio"); }));
        QVERIFY(console.contains(QStringLiteral("🔄 Document switched: 'Wedding' → 'Studio'")));
        QCOMPARE(monitor.selection().documentType, QStringLiteral("session"));
        QVERIFY(monitor.selectionError().isNull());
        // The next poll may already be reading; it ends.
        QVERIFY(waitUntil([&] { return !monitor.isLoadingSelection(); }));
    }

    void pollOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("needsPermission");
        QTest::addColumn<QString>("selectionError");
        QTest::addColumn<bool>("selectionKept");
        QTest::addColumn<QString>("line");
        QTest::newRow("no document") << "no document" << false << "No document open" << false
                                     << "⚠️ No document open in Capture One";
        QTest::newRow("refused") << "refused" << true << QString() << false << "⚠️ Permission denied for Capture One";
        QTest::newRow("script error") << "script error" << false << "Script error: Capture One crashed" << true
                                      << "❌ Selection update error: Capture One crashed";
        QTest::newRow("malformed reply") << "malformed" << false
                                         << "Script error: Invalid response format: expected at least 4 parts, got 1. "
                                            "Result: nonsense"
                                         << true
                                         << "❌ Selection update error: Invalid response format: expected at least 4 "
                                            "parts, got 1. Result: nonsense";
    }
    void pollOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(bool, needsPermission);
        QFETCH(QString, selectionError);
        QFETCH(bool, selectionKept);
        QFETCH(QString, line);
        Setup setup(true);
        CaptureOneMonitor &monitor = setup.start();
        const CaptureOneSelection first = selectionOf(2, QStringLiteral("Wedding"));
        QVERIFY(waitUntil([&] { return monitor.selection() == first; }));

        ConsoleCapture console;
        if (situation == u"no document")
            setup.tool.closeDocument();
        else if (situation == u"refused")
            setup.tool.setPermissionDenied(true);
        else if (situation == u"script error")
            setup.tool.overrideScript(QStringLiteral("selection-summary"),
                                      {{"stderr", "Capture One crashed"}, {"exitCode", 1}});
        else
            setup.tool.overrideScript(QStringLiteral("selection-summary"), {{"stdout", "nonsense"}});
        QVERIFY(waitUntil([&] { return console.contains(line); }));
        QVERIFY(waitUntil([&] { return !monitor.isLoadingSelection(); }));
        QCOMPARE(monitor.needsPermission(), needsPermission);
        QCOMPARE(monitor.selectionError(), selectionError);
        QCOMPARE(monitor.selection(), selectionKept ? first : CaptureOneSelection());
        QVERIFY(monitor.isRunning());

        if (needsPermission) {
            // Held back now: polls run no script any more. A poll that passed
            // the permission check just before the refusal may still finish
            // its read, so the count is taken once reads have stopped; with
            // polls every 50 ms, a poller still reading never stays quiet for
            // 300 ms.
            QVERIFY(waitUntil([&] {
                const int reads = setup.selectionReads();
                QTest::qWait(300);
                return setup.selectionReads() == reads;
            }));
            const int reads = setup.selectionReads();
            QTest::qWait(300);
            QCOMPARE(setup.selectionReads(), reads);
        }
    }

    // Capture One quits between the scan and the read: the read's notRunning
    // marks it as not running at once.
    void aReadThatFindsCaptureOneGoneMarksItNotRunning()
    {
        Setup setup(true);
        CaptureOneMonitor &monitor = setup.start();
        QVERIFY(waitUntil([&] { return monitor.selection().count == 2; }));
        monitor.stopMonitoring();
        QVERIFY(waitUntil([&] { return !monitor.isLoadingSelection(); }));
        ConsoleCapture console;
        // The poll's scan still sees it, the bridge's cache check too, its
        // second look no more.
        setup.applications.setSequence({{captureOne()}, {captureOne()}, {}});
        monitor.updateSelection();
        QVERIFY(waitUntil([&] { return !monitor.isRunning(); }));
        QVERIFY(console.contains(QStringLiteral("⚠️ Capture One is not running")));
        QCOMPARE(monitor.selection(), CaptureOneSelection());
        QVERIFY(monitor.selectionError().isNull());
        QVERIFY(!monitor.needsPermission());
        QVERIFY(!monitor.isLoadingSelection());
    }

    void quittingCaptureOneEmptiesTheSelection()
    {
        Setup setup(true);
        CaptureOneMonitor &monitor = setup.start();
        QSignalSpy running(&monitor, &CaptureOneMonitor::isRunningChanged);
        QVERIFY(waitUntil([&] { return monitor.selection().count == 2; }));
        setup.applications.set({firefox()});
        QVERIFY(waitUntil([&] { return !monitor.isRunning(); }));
        QVERIFY(waitUntil([&] { return monitor.selection() == CaptureOneSelection(); }));
        QVERIFY(monitor.selectionError().isNull());
        QVERIFY(!running.isEmpty());
        QCOMPARE(running.constLast().at(0).toBool(), false);
    }

    // A read that hangs keeps later polls from starting another; the script is
    // killed after the bridge's time-out and the poll goes on.
    void aHangingReadIsNotRepeatedAndEndsWithTheTimeOut()
    {
        // A loaded machine may start the tool slower than a short time-out,
        // which then kills it before it has noted its call, or before the test
        // has seen it hang: longer time-outs until the hang is seen.
        for (std::chrono::milliseconds timeout = 800ms; timeout <= 32s; timeout *= 2) {
            Setup setup(true, {captureOne()}, timeout);
            setup.tool.overrideScript(QStringLiteral("selection-summary"), {{"hang", true}}, 1);
            ConsoleCapture console;
            const QString timedOut = QStringLiteral("❌ Selection update error: Capture One did not answer within %1 seconds")
                                         .arg(QString::number(double(timeout.count()) / 1000.0));
            CaptureOneMonitor &monitor = setup.start();
            QVERIFY(waitUntil([&] { return setup.selectionReads() >= 1 || console.contains(timedOut); }));
            if (console.contains(timedOut))
                continue;
            // The hanging read is under way, and the only read so far.
            QCOMPARE(setup.selectionReads(), 1);
            QVERIFY(monitor.isLoadingSelection());
            QVERIFY(waitUntil([&] {
                return console.contains(QStringLiteral("⏸️ Skipping selection update - already loading"));
            }));
            QVERIFY(waitUntil([&] { return monitor.selection().count == 2; }));
            QVERIFY(console.contains(timedOut));
            QVERIFY(!processExists(setup.tool.calls().constFirst().value(QStringLiteral("pid")).toInteger()));
            return;
        }
        QFAIL("the tool never started within the time-out");
    }

    // ---- the manual refresh ---------------------------------------------

    void manualRefresh()
    {
        Setup setup(true, {firefox()});
        CaptureOneMonitor &monitor = setup.start();
        ConsoleCapture console;
        // Not running: nothing read.
        QVERIFY(!runTask(monitor.manualRefresh()).error);
        QVERIFY(setup.tool.calls().isEmpty());

        // Selection first: a poll that notices Capture One at once must not
        // read the earlier selection and land after the refresh.
        setup.tool.select({QStringLiteral("/P/1.CR3")});
        setup.applications.set({captureOne()});
        QVERIFY(!runTask(monitor.manualRefresh()).error);
        QVERIFY(monitor.isRunning());
        QCOMPARE(monitor.selection(), selectionOf(1, QStringLiteral("Wedding")));
        QVERIFY(console.contains(QStringLiteral("🔄 Manual refresh: 'Wedding' with 1 variant")));

        // A failure changes nothing. (Polls stopped, and any read of theirs
        // still in flight done first.)
        monitor.stopMonitoring();
        QTest::qWait(300);
        QVERIFY(waitUntil([&] { return !monitor.isLoadingSelection(); }));
        const CaptureOneSelection before = monitor.selection();
        setup.tool.closeDocument();
        QVERIFY(!runTask(monitor.manualRefresh()).error);
        QVERIFY(console.contains(QStringLiteral("⚠️ Refresh failed: noDocument")));
        QCOMPARE(monitor.selection(), before);
        QVERIFY(monitor.selectionError().isNull());
        QVERIFY(!monitor.needsPermission());
    }

    // ---- lifetime ---------------------------------------------------------

    // Going away while a read hangs: the script is killed, nothing resumes
    // into the monitor.
    void destroyingTheMonitorStopsItsRead()
    {
        Setup setup(true);
        setup.tool.overrideScript(QStringLiteral("selection-summary"), {{"hang", true}});
        CaptureOneMonitor &monitor = setup.start();
        QVERIFY(waitUntil([&] { return monitor.isLoadingSelection() && !setup.tool.calls().isEmpty(); }));
        const qint64 pid = setup.tool.calls().constFirst().value(QStringLiteral("pid")).toInteger();
        setup.monitor.reset();
        QVERIFY(waitUntil([&] { return !processExists(pid); }));
        QTest::qWait(200); // let the ended read come back to nothing
    }
};

BRISVEL_GUI_TEST_MAIN(TestCaptureOneMonitor)
#include "tst_captureonemonitor.moc"
