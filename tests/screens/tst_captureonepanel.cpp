#include "AssetRoutes.h"
#include "ConsoleCapture.h"
#include "GalleryScreenFixture.h"
#include "TestMain.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/CaptureOneExportingStatus.h"
#include "screens/CaptureOneRow.h"
#include "screens/CaptureOneStatusView.h"
#include "screens/ManualUploadStatus.h"
#include "platform/UserDefaults.h"
#include "services/ErrorAlertManager.h"
#include "upload/UploadSession.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Generous: every look at Capture One is a child process, on a loaded machine.
constexpr int kScriptTimeoutMs = 20'000;

RunningApplication captureOne()
{
    return ListedApplications::app(500, QStringLiteral("com.captureone.captureone16"),
                                   QStringLiteral("Capture One 23"));
}

// Quick looks at the export and the uploads; the limits that end a job stay
// far beyond what a test waits.
CaptureOneUploadManager::Timings fastTimings()
{
    CaptureOneUploadManager::Timings timings;
    timings.checkInterval = 20ms;
    timings.firstCheckDelay = 150ms;
    timings.pollInterval = 20ms;
    timings.detector = {20s, 30s, 20s, 1s};
    timings.monitor = {20ms, 6, 30ms};
    return timings;
}

QJsonObject answer(const QString &standardOutput, int delayMs = 0)
{
    QJsonObject result{{QStringLiteral("stdout"), standardOutput}};
    if (delayMs)
        result[QStringLiteral("delayMs")] = delayMs;
    return result;
}

QJsonObject delay(int delayMs)
{
    return {{QStringLiteral("delayMs"), delayMs}};
}

QStringList exportedFiles()
{
    return QDir(CaptureOneScriptBridge::exportFolder().toLocalFile()).entryList(QDir::Files);
}

// The gallery screen with Capture One as the test sets it up: a stand-in
// script tool answering from the test's state, Capture One listed among the
// running applications unless the test says otherwise.
struct Setup
{
    explicit Setup(bool permissionAttempted = true, std::chrono::milliseconds pollInterval = 100ms)
    {
        f.captureOneTimings = fastTimings();
        f.captureOnePollInterval = pollInterval;
        f.captureOneApplications.set({captureOne()});
        if (!f.signIn())
            qFatal("not signed in");
        f.storeAssets();
        f.services().alerts().setStartupComplete(true);
        if (permissionAttempted)
            f.services().defaults().setValue(CaptureOneMonitor::kPermissionAttemptedKey, true);
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"));
        tool.set(QStringLiteral("export"), QJsonObject{{QStringLiteral("bytes"), 6000}, {QStringLiteral("intervalMs"), 20}});
    }

    ~Setup()
    {
        job().cancel();
        if (f.uploader().isUploading())
            f.uploader().cancelAllUploads();
    }

    GalleryView &show()
    {
        view = std::make_unique<GalleryView>(f.uploader(), f.services().authenticator(),
                                             f.screenContext(f.session.browser), [] {});
        view->resize(720, 560);
        view->show();
        return *view;
    }

    CaptureOneStatusView &panel() const { return *view->captureOnePanel(); }
    CaptureOneExportingStatus &exportingBar() const { return *view->captureOneExportingStatus(); }
    CaptureOneUploadManager &job() { return f.captureOneJob(); }
    int scriptCalls(const QString &script) const { return int(tool.scripts().count(script)); }

    // The panel offers the Upload menu for the selection.
    bool waitForMenu()
    {
        return QTest::qWaitFor(
            [this] { return view->captureOnePanel()->isVisible() && panel().uploadButton()->isVisible(); },
            kScriptTimeoutMs);
    }

    GalleryScreenFixture f;
    FakeScriptTool tool;
    ConsoleCapture console;
    std::unique_ptr<GalleryView> view;
};

} // namespace

// The Capture One panel and its exporting bar in the gallery screen, over the
// real monitor and job: Capture One is the stand-in script tool (a child
// process per script), uploads go to the service and storage fakes.
class TestCaptureOnePanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What the panel shows for Capture One's state, as the monitor reads it.
    void panelFollowsCaptureOne_data()
    {
        QTest::addColumn<bool>("permissionAttempted");
        QTest::addColumn<bool>("documentOpen");
        QTest::addColumn<QJsonValue>("output"); // the document's output folder; null: never set
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("dot");
        QTest::addColumn<int>("action");
        using Dot = CaptureOnePanelState::Dot;
        using Action = CaptureOnePanelState::Action;
        const QJsonValue output(QStringLiteral("/Output"));
        // Capture One refuses the scripts until the user allows them.
        QTest::newRow("first-run") << false << true << output << 2 << "Capture One"
                                   << "Not allowed to control Capture One yet" << int(Dot::orange)
                                   << int(Action::allowAccess);
        QTest::newRow("no-document") << true << false << output << 0 << "Capture One"
                                     << "Running" << int(Dot::green) << int(Action::none);
        QTest::newRow("output-not-set") << true << true << QJsonValue() << 2 << "Wedding"
                                        << "Set the default output folder in Capture One!" << int(Dot::orange)
                                        << int(Action::none);
        QTest::newRow("nothing-selected") << true << true << output << 0 << "Wedding"
                                          << "No variants selected" << int(Dot::green) << int(Action::none);
        QTest::newRow("one-variant") << true << true << output << 1 << "Wedding"
                                     << "1 variant selected" << int(Dot::green) << int(Action::uploadMenu);
        QTest::newRow("ready") << true << true << output << 3 << "Wedding"
                               << "3 variants selected" << int(Dot::green) << int(Action::uploadMenu);
    }

    void panelFollowsCaptureOne()
    {
        QFETCH(bool, permissionAttempted);
        QFETCH(bool, documentOpen);
        QFETCH(QJsonValue, output);
        QFETCH(int, selected);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(int, dot);
        QFETCH(int, action);
        Setup s(permissionAttempted);
        if (documentOpen)
            s.tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"), output);
        else
            s.tool.closeDocument();
        QStringList files;
        for (int i = 1; i <= selected; ++i)
            files.append(QStringLiteral("/photos/IMG_%1.CR3").arg(i));
        s.tool.select(files);
        s.tool.setPermissionDenied(!permissionAttempted);
        GalleryView &view = s.show();

        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(s.panel().state().statusText, status, kScriptTimeoutMs);
        const CaptureOnePanelState &state = s.panel().state();
        QCOMPARE(state.title, title);
        QCOMPARE(int(state.dot), dot);
        QCOMPARE(int(state.action), action);
        // What is drawn is what the state says.
        QCOMPARE(s.panel().row()->titleLabel()->text(), title);
        QCOMPARE(s.panel().row()->statusLabel()->text(), status);
        QCOMPARE(s.panel().permissionButton()->isVisible(), action == int(CaptureOnePanelState::Action::allowAccess));
        QCOMPARE(s.panel().uploadButton()->isVisible(), action == int(CaptureOnePanelState::Action::uploadMenu));
        if (s.panel().uploadButton()->isVisible()) {
            QCOMPARE(s.panel().uploadButton()->text(), QStringLiteral("Upload"));
            QVERIFY(s.panel().uploadButton()->isEnabled());
        }
        if (s.panel().permissionButton()->isVisible())
            QCOMPARE(s.panel().permissionButton()->text(), QStringLiteral("Allow Access"));
        // Only the panel is in the status area.
        QVERIFY(view.statusArea().showsCaptureOnePanel);
        QVERIFY(!view.manualUploadStatus()->isVisible());
        QVERIFY(!s.exportingBar().isVisible());
        // The area has slid in.
        QTRY_COMPARE(view.statusAreaWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(view.grab().save(
            screenArtifactPath(QStringLiteral("captureone-panel-") + QString::fromLatin1(QTest::currentDataTag()))));

        // The Stream tab never shows the panel.
        view.setSelectedTab(GalleryTab::stream);
        QVERIFY(!view.captureOnePanel()->isVisible());
        QVERIFY(!view.statusAreaWidget()->isVisible());
    }

    // Without Capture One the panel takes no space and looks at nothing; when
    // Capture One starts, the panel appears and reads the selection once.
    void panelAppearsWithCaptureOne()
    {
        // The monitor's own timer stays out of the way: every read is the panel's.
        Setup s(true, std::chrono::hours(1));
        s.f.captureOneApplications.set({});
        s.tool.select({QStringLiteral("/photos/A.CR3"), QStringLiteral("/photos/B.CR3")});
        GalleryView &view = s.show();
        QTRY_VERIFY(s.f.captureOneApplications.looks() >= 1);
        QTest::qWait(200);
        QVERIFY(!view.captureOnePanel()->isVisible());
        QVERIFY(!view.statusAreaWidget()->isVisible());
        QCOMPARE(view.captureOnePanel()->sizeHint().height(), 0);
        QVERIFY(s.tool.scripts().isEmpty());

        s.f.captureOneApplications.set({captureOne()});
        view.captureOneMonitor().checkStatus();
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(s.panel().state().statusText, QStringLiteral("2 variants selected"), kScriptTimeoutMs);
        QCOMPARE(s.scriptCalls(QStringLiteral("selection-summary")), 1);
        QCOMPARE(s.panel().row()->height(), CaptureOneRow::kHeight);
        // The job's words show on the panel now, not as alerts.
        QVERIFY(s.job().isPanelShowing());

        // Capture One quits: the panel goes, and the job's words would come as an alert.
        s.f.captureOneApplications.set({});
        view.captureOneMonitor().checkStatus();
        QTRY_VERIFY(!view.captureOnePanel()->isVisible());
        QVERIFY(!view.statusAreaWidget()->isVisible());
        QVERIFY(!s.job().isPanelShowing());
    }

    // "Allow Access" runs the probe. Refused, the button turns into "Open
    // Settings", which says where the access is given; allowed, the selection
    // shows. Either way the probe is remembered. (Until the click Capture One
    // refuses: the look when the window becomes active finds no access.)
    void allowAccess_data()
    {
        QTest::addColumn<bool>("denied");
        QTest::newRow("refused") << true;
        QTest::newRow("allowed") << false;
    }

    // Without its script tool the panel says what is missing, names the
    // setting and the README, and asks for no permission; the tool's own
    // state when it is there but cannot be run.
    void scriptToolUnusable_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("status");
        QTest::newRow("missing") << false << "Script tool not found";
        QTest::newRow("not executable") << true << "Script tool cannot be run";
    }
    void scriptToolUnusable()
    {
        QFETCH(bool, exists);
        QFETCH(QString, status);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("osascript"));
        if (exists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
        Setup s(false);
        s.f.captureOneScriptTool = path;
        GalleryView &view = s.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        QTRY_COMPARE(s.panel().state().statusText, status);
        QCOMPARE(s.panel().state().dot, CaptureOnePanelState::Dot::orange);
        QPushButton *button = s.panel().permissionButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Details"));
        QVERIFY(s.panel().row()->statusLabel()->toolTip().contains(QStringLiteral("scriptToolPath")));
        // The area has slid in.
        QTRY_COMPARE(view.statusAreaWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("captureone-panel-script-tool-")
                                                    + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'))));
        button->click();
        QCOMPARE(s.f.dialogs.asked.size(), 1);
        const QString text = s.f.dialogs.asked.constFirst().text;
        QVERIFY(text.contains(path));
        QVERIFY(text.contains(QStringLiteral("\"scriptToolPath\"")));
        QVERIFY(text.contains(QStringLiteral("README")));
        QCOMPARE(text, CaptureOnePanelState::scriptToolHelp(!exists, path));
        // Nothing was asked of Capture One, and no permission was used up.
        QVERIFY(s.tool.scripts().isEmpty());
        QVERIFY(!view.captureOneMonitor().hasAttemptedPermission());
    }

    void allowAccess()
    {
        QFETCH(bool, denied);
        Setup s(false);
        s.tool.select({QStringLiteral("/photos/A.CR3"), QStringLiteral("/photos/B.CR3")});
        s.tool.setPermissionDenied(true);
        GalleryView &view = s.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        QPushButton *button = s.panel().permissionButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Allow Access"));
        QVERIFY(AdaptiveButtonStyle::isProminent(button));
        QVERIFY(!view.captureOneMonitor().hasAttemptedPermission());
        s.tool.setPermissionDenied(denied);
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOneMonitor().hasAttemptedPermission(), kScriptTimeoutMs);
        QCOMPARE(s.f.services().defaults().value(CaptureOneMonitor::kPermissionAttemptedKey).toBool(), true);

        if (!denied) {
            QTRY_COMPARE_WITH_TIMEOUT(s.panel().state().statusText, QStringLiteral("2 variants selected"),
                                      kScriptTimeoutMs);
            QVERIFY(!button->isVisible());
            QVERIFY(s.panel().uploadButton()->isVisible());
            QVERIFY(s.f.dialogs.asked.isEmpty());
            return;
        }
        QTRY_COMPARE(button->text(), QStringLiteral("Open Settings"));
        QVERIFY(button->isVisible());
        QCOMPARE(s.panel().state().statusText, QStringLiteral("Not allowed to control Capture One yet"));
        QCOMPARE(s.panel().state().dot, CaptureOnePanelState::Dot::orange);
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("captureone-panel-open-settings"))));
        const int probes = s.scriptCalls(QStringLiteral("selection-summary"));
        button->click();
        QCOMPARE(s.f.dialogs.asked.size(), 1);
        QCOMPARE(s.f.dialogs.asked.first().title, QStringLiteral("Allow Access to Capture One"));
        QCOMPARE(s.f.dialogs.asked.first().buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(s.f.dialogs.answer(0));
        // The message runs no probe and opens no address.
        QTest::qWait(100);
        QCOMPARE(s.scriptCalls(QStringLiteral("selection-summary")), probes);
        QVERIFY(s.f.session.browser.opened.isEmpty());
    }

    // "Upload" exports the selection through the recipe: the exporting bar
    // takes the panel's place ("Preparing export...", then "Waiting for
    // export..."), the upload bar follows the uploads of the exported images,
    // and once every image is stored the panel comes back.
    void exportFromThePanel()
    {
        Setup s;
        s.tool.select({QStringLiteral("/photos/A.CR3"), QStringLiteral("/photos/B.CR3")});
        // Capture One takes its time before it answers the export command.
        s.tool.overrideScript(QStringLiteral("export-selection"), delay(1500));
        GalleryView &view = s.show();
        QVERIFY(s.waitForMenu());

        QStringList seen;
        connect(&s.job(), &CaptureOneUploadManager::stateChanged, this, [&] {
            seen.append(s.job().state().toString() + QStringLiteral(": ")
                        + (s.exportingBar().isVisibleTo(&view) ? s.exportingBar().subtitle() : QStringLiteral("-")));
        });
        s.f.storage.setHolding(true);
        s.panel().uploadButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(s.exportingBar().isVisible(), kScriptTimeoutMs);
        QVERIFY(!view.captureOnePanel()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(s.exportingBar().subtitle(), QStringLiteral("Waiting for export..."), kScriptTimeoutMs);
        QCOMPARE(s.exportingBar().titleLabel()->text(), QStringLiteral("Capture One"));
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("captureone-exporting"))));

        // The images arrive and upload (held at the storage for a moment).
        QTRY_VERIFY_WITH_TIMEOUT(view.manualUploadStatus()->isVisible(), kScriptTimeoutMs);
        QVERIFY(!s.exportingBar().isVisible());
        QVERIFY(s.f.uploader().isCaptureOneUploading());
        QTRY_VERIFY(view.manualUploadStatus()->title().startsWith(QStringLiteral("Uploading ")));
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("captureone-uploading"))));
        s.f.storage.setHolding(false);
        s.f.storage.releaseAll();

        QTRY_COMPARE_WITH_TIMEOUT(s.job().state(), ExportJobState::idle(), kScriptTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        QVERIFY(!view.manualUploadStatus()->isVisible());
        for (const char *name : {"A.jpg", "B.jpg"}) {
            QVERIFY2(s.f.storage.hasForm(QString::fromLatin1(name)), name);
            QCOMPARE(s.f.storage.form(QString::fromLatin1(name)).fileBytes.size(), 6000);
        }
        QTRY_COMPARE(exportedFiles(), QStringList{});
        QCOMPARE(seen.mid(0, 3), (QStringList{QStringLiteral("preparing: Preparing export..."),
                                              QStringLiteral("exporting: Waiting for export..."),
                                              QStringLiteral("uploading: -")}));
        QVERIFY(s.console.contains(QStringLiteral("📸 Exporting 2 selected variants")));
        QCOMPARE(s.tool.exports().size(), 1);
        QVERIFY(!s.f.services().alerts().currentError());
        QCOMPARE(s.panel().uploadButton()->text(), QStringLiteral("Upload"));
        QVERIFY(s.panel().uploadButton()->isEnabled());
    }

    // "Original Files" uploads the selected variants' own image files.
    void originalFilesFromThePanel()
    {
        Setup s;
        const QList<QUrl> originals = s.f.files({3000, 4000});
        s.tool.select({originals[0].toLocalFile(), originals[1].toLocalFile()});
        GalleryView &view = s.show();
        QVERIFY(s.waitForMenu());
        QCOMPARE(s.panel().originalsAction()->text(), QStringLiteral("Original Files"));
        s.panel().originalsAction()->trigger();

        QTRY_VERIFY_WITH_TIMEOUT(s.f.storage.hasForm(QStringLiteral("photo-1.jpg"))
                                     && s.f.storage.hasForm(QStringLiteral("photo-2.jpg")),
                                 kScriptTimeoutMs);
        QCOMPARE(s.f.storage.form(QStringLiteral("photo-2.jpg")).fileBytes.size(), 4000);
        QTRY_COMPARE_WITH_TIMEOUT(s.job().state(), ExportJobState::idle(), kScriptTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        QVERIFY(s.console.contains(QStringLiteral("📸 Uploading 2 original files")));
        // No export: the originals went as they are.
        QCOMPARE(s.scriptCalls(QStringLiteral("export-selection")), 0);
        QVERIFY(QFile::exists(originals[0].toLocalFile()));
    }

    // The selection was emptied in Capture One after the panel last looked:
    // the action's own look sees it, the job is told why and nothing starts.
    void selectionGoneBeforeTheClick_data()
    {
        QTest::addColumn<bool>("originals");
        QTest::newRow("recipe") << false;
        QTest::newRow("originals") << true;
    }

    void selectionGoneBeforeTheClick()
    {
        QFETCH(bool, originals);
        Setup s(true, std::chrono::hours(1));
        s.tool.select({QStringLiteral("/photos/A.CR3")});
        s.show();
        QVERIFY(s.waitForMenu());
        const int reads = s.scriptCalls(QStringLiteral("selection-summary"));
        s.tool.select({});
        if (originals)
            s.panel().originalsAction()->trigger();
        else
            s.panel().uploadButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.job().error(), CaptureOneStatusView::kNoVariantsError, kScriptTimeoutMs);
        QCOMPARE(s.scriptCalls(QStringLiteral("selection-summary")), reads + 1);
        // The job's failure is on the status line, with a dot that says so.
        QTRY_COMPARE(s.panel().state().statusText, CaptureOneStatusView::kNoVariantsError);
        QCOMPARE(s.panel().state().dot, CaptureOnePanelState::Dot::red);
        QTest::qWait(200);
        QCOMPARE(s.job().state(), ExportJobState::idle());
        QCOMPARE(s.scriptCalls(QStringLiteral("export-selection")), 0);
        QCOMPARE(s.scriptCalls(QStringLiteral("file-paths")), 0);
        QVERIFY(!s.f.uploader().isUploading());
        // The panel shows no alert of its own.
        QVERIFY(!s.f.services().alerts().currentError());
        QVERIFY(s.f.dialogs.asked.isEmpty());
    }

    // The exporting bar's Cancel ends the job at once: the panel returns and
    // what Capture One still writes is not uploaded.
    void cancelWhileExporting()
    {
        Setup s;
        s.tool.select({QStringLiteral("/photos/A.CR3"), QStringLiteral("/photos/B.CR3")});
        s.tool.overrideScript(QStringLiteral("export-selection"), delay(1500));
        GalleryView &view = s.show();
        QVERIFY(s.waitForMenu());
        s.panel().uploadButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.job().state(), ExportJobState::exporting(), kScriptTimeoutMs);
        QVERIFY(s.exportingBar().isVisible());
        QCOMPARE(s.exportingBar().subtitle(), QStringLiteral("Waiting for export..."));

        s.exportingBar().cancelButton()->click();
        QCOMPARE(s.job().state(), ExportJobState::idle());
        QTRY_VERIFY(!s.exportingBar().isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);

        // Capture One finishes its export after all; nothing of it is taken.
        QTRY_COMPARE_WITH_TIMEOUT(exportedFiles().size(), 2, kScriptTimeoutMs);
        QTest::qWait(300);
        QCOMPARE(assetCreations(s.f.session.service, QStringLiteral("A.jpg")), 0);
        QCOMPARE(assetCreations(s.f.session.service, QStringLiteral("B.jpg")), 0);
        QVERIFY(!s.f.uploader().isUploading());
        QCOMPARE(s.job().state(), ExportJobState::idle());
        QVERIFY(!s.f.services().alerts().currentError());
    }

    // The upload bar's Cancel during a Capture One run goes through the job:
    // the job and the run end, no image counts as stored, and the panel returns.
    void cancelWhileUploading()
    {
        Setup s;
        s.tool.select({QStringLiteral("/photos/A.CR3"), QStringLiteral("/photos/B.CR3")});
        GalleryView &view = s.show();
        QVERIFY(s.waitForMenu());
        // Posts whose bodies went out wait the stall time for an answer after the cancel.
        UploadSession::setStallTimeout(std::chrono::seconds(3));
        const auto restoreStall = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        s.f.storage.setHolding(true);
        QSignalSpy finished(&s.f.uploader(), &Uploader::fileFinished);
        s.panel().recipeAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(view.manualUploadStatus()->isVisible() && s.f.uploader().isCaptureOneUploading(),
                                 kScriptTimeoutMs);
        QVERIFY(s.job().state().isActive());

        view.manualUploadStatus()->button()->click();
        QCOMPARE(s.job().state(), ExportJobState::idle());
        QVERIFY(!s.f.uploader().isUploading());
        QTRY_VERIFY_WITH_TIMEOUT(view.captureOnePanel()->isVisible(), kScriptTimeoutMs);
        // Images whose bytes were in flight and got no answer within the wait
        // report as not uploaded, also once the storage answers after all.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kScriptTimeoutMs);
        s.f.storage.setHolding(false);
        QTest::qWait(200);
        for (const QList<QVariant> &outcome : std::as_const(finished))
            QVERIFY(!outcome.at(1).toBool());
        QCOMPARE(s.f.uploader().uploadState(), UploadState::idle);
        QVERIFY(!s.f.services().alerts().currentError());
    }

    // The panel on its own: while a job runs its menu reads "Exporting..." and
    // cannot be used; a job that fails gives "Upload" back.
    void menuWhileAJobRuns()
    {
        Setup s;
        s.tool.select({QStringLiteral("/photos/A.CR3")});
        s.tool.overrideScript(QStringLiteral("export-selection"),
                              answer(QStringLiteral("ERROR:Recipe not found (code: -1)"), 1500));
        CaptureOneMonitor::Options options;
        options.bridge = s.f.captureOneBridge();
        options.pollInterval = 100ms;
        CaptureOneMonitor monitor(s.f.services().defaults(), options);
        CaptureOneStatusView panel(monitor, s.job(), s.f.uploader(), s.f.dialogs);
        panel.resize(520, CaptureOneRow::kHeight);
        panel.show();
        QTRY_VERIFY_WITH_TIMEOUT(panel.uploadButton()->isVisible(), kScriptTimeoutMs);

        panel.exportWithRecipe();
        QTRY_COMPARE_WITH_TIMEOUT(panel.uploadButton()->text(), QStringLiteral("Exporting..."), kScriptTimeoutMs);
        QVERIFY(!panel.uploadButton()->isEnabled());
        QVERIFY(!panel.recipeAction()->isEnabled());
        QVERIFY(!panel.originalsAction()->isEnabled());
        QVERIFY(panel.grab().save(screenArtifactPath(QStringLiteral("captureone-panel-exporting"))));

        QTRY_COMPARE_WITH_TIMEOUT(s.job().state().kind(), ExportJobState::Kind::error, kScriptTimeoutMs);
        QCOMPARE(panel.uploadButton()->text(), QStringLiteral("Upload"));
        QVERIFY(panel.uploadButton()->isEnabled());
        QVERIFY(panel.originalsAction()->isEnabled());
    }

    // A job started from the panel goes on when the user leaves the screen.
    void jobOutlivesTheScreen()
    {
        Setup s;
        s.tool.select({QStringLiteral("/photos/A.CR3"), QStringLiteral("/photos/B.CR3")});
        s.show();
        QVERIFY(s.waitForMenu());
        s.panel().uploadButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(s.job().state().isActive(), kScriptTimeoutMs);
        s.view.reset();

        QTRY_COMPARE_WITH_TIMEOUT(s.job().state(), ExportJobState::idle(), kScriptTimeoutMs);
        QVERIFY(s.f.storage.hasForm(QStringLiteral("A.jpg")));
        QVERIFY(s.f.storage.hasForm(QStringLiteral("B.jpg")));
        QTRY_VERIFY(!s.f.uploader().isUploading());
    }
};

BRISVEL_GUI_TEST_MAIN(TestCaptureOnePanel)
#include "tst_captureonepanel.moc"
