/*
 * Table-drives CaptureOnePanelState::from. Each row builds an Inputs value, mostly through
 * running(), and checks the title, status line, dot, action, menu label and menu flag it yields.
 * The rows fix an order of precedence. A missing or unrunnable script tool comes before
 * permission, permission before a failed job's message, and that message before the output-folder
 * warning. While a job is under way the selection line stays. Separate slots check that a stopped
 * Capture One gives the default, invisible state, and they check the exporting bar's two
 * subtitles.
 */
#include "TestMain.h"

#include "screens/CaptureOnePanelState.h"

using State = CaptureOnePanelState;
using Inputs = CaptureOnePanelState::Inputs;

// Registering these types lets QTest::addColumn and QFETCH carry them as column values; without it
// the data columns would not compile.
Q_DECLARE_METATYPE(CaptureOnePanelState::Inputs)
Q_DECLARE_METATYPE(CaptureOnePanelState::Dot)
Q_DECLARE_METATYPE(CaptureOnePanelState::Action)

namespace {

// Inputs for a running Capture One with `count` variants selected. A nullopt document means no
// document is open, and a nullopt outputValid leaves the output folder's validity unknown. Every
// other field keeps its default, so each row changes only what it tests.
Inputs running(qint64 count, std::optional<QString> document, std::optional<bool> outputValid)
{
    Inputs in;
    in.isRunning = true;
    in.count = count;
    in.documentName = std::move(document);
    in.documentOutputValid = outputValid;
    return in;
}

} // namespace

// The Capture One panel's title, status line, dot and action for each state
// of Capture One and of the export job.
class TestCaptureOnePanelState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusTable_data()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<State::Dot>("dot");
        QTest::addColumn<State::Action>("action");
        QTest::addColumn<QString>("menuLabel");
        QTest::addColumn<bool>("menuEnabled");

        // An empty optional, for rows where the output folder's validity is unknown; the rows show
        // it is read like a valid folder.
        const std::optional<bool> absent;
        Inputs first = running(3, QStringLiteral("Wedding"), true);
        first.needsPermission = true;
        QTest::newRow("first run: ask for access") << first << "Wedding" << "Not allowed to control Capture One yet"
                                                   << State::Dot::orange << State::Action::allowAccess << "" << false;
        // A copy of the first row whose only change is the earlier attempt, which switches the
        // action from asking for access to opening the settings.
        Inputs attempted = first;
        attempted.hasAttemptedPermission = true;
        QTest::newRow("access asked before: open the settings")
            << attempted << "Wedding" << "Not allowed to control Capture One yet" << State::Dot::orange
            << State::Action::openSettings << "" << false;
        // Without a document the title falls back to "Capture One". With zero variants there is
        // nothing to upload, so there is no action.
        QTest::newRow("no document") << running(0, std::nullopt, absent) << "Capture One" << "Running"
                                     << State::Dot::green << State::Action::none << "" << false;
        // With 4 variants counted and no document, the Upload menu is still offered, so the count
        // alone decides it.
        QTest::newRow("no document, variants counted") << running(4, std::nullopt, true) << "Capture One" << "Running"
                                                       << State::Dot::green << State::Action::uploadMenu << "Upload"
                                                       << true;
        // An invalid output folder (false, not absent) takes the status line and turns the dot
        // orange. It removes the upload action even with 5 variants selected.
        QTest::newRow("output folder not set, variants selected")
            << running(5, QStringLiteral("Studio"), false) << "Studio"
            << "Set the default output folder in Capture One!" << State::Dot::orange << State::Action::none << ""
            << false;
        QTest::newRow("nothing selected") << running(0, QStringLiteral("Studio"), true) << "Studio"
                                          << "No variants selected" << State::Dot::green << State::Action::none << ""
                                          << false;
        // A count of 1 uses the singular; 2 and up read "variants".
        QTest::newRow("one variant") << running(1, QStringLiteral("Studio"), true) << "Studio" << "1 variant selected"
                                     << State::Dot::green << State::Action::uploadMenu << "Upload" << true;
        QTest::newRow("two variants, output validity absent")
            << running(2, QStringLiteral("Studio"), absent) << "Studio" << "2 variants selected" << State::Dot::green
            << State::Action::uploadMenu << "Upload" << true;
        Inputs exporting = running(2, QStringLiteral("Studio"), true);
        exporting.jobActive = true;
        // While the job is active the menu stays, but it reads "Exporting..." and is disabled.
        QTest::newRow("job active: menu reads Exporting and is off")
            << exporting << "Studio" << "2 variants selected" << State::Dot::green << State::Action::uploadMenu
            << "Exporting..." << false;
        // No script tool: its own state, whatever else holds, and no permission asked for.
        Inputs noTool = first;
        noTool.scriptToolMissing = true;
        QTest::newRow("no script tool") << noTool << "Wedding" << "Script tool not found" << State::Dot::orange
                                        << State::Action::scriptToolHelp << "" << false;
        Inputs toolNotExecutable = running(2, QStringLiteral("Studio"), true);
        // Setting the flag to false, rather than leaving it unset, gives the "cannot be run" state
        // instead of the selection line.
        toolNotExecutable.scriptToolMissing = false;
        QTest::newRow("script tool not executable")
            << toolNotExecutable << "Studio" << "Script tool cannot be run" << State::Dot::orange
            << State::Action::scriptToolHelp << "" << false;
        // The job's words reach the status line once it has ended.
        Inputs failedUploads = running(2, QStringLiteral("Studio"), true);
        failedUploads.jobMessage = QStringLiteral("Not uploaded: 2 exported file(s), kept in the export folder");
        // A job message with jobFailed replaces the selection line and turns the dot red. The
        // Upload menu stays enabled.
        failedUploads.jobFailed = true;
        QTest::newRow("job's failed uploads") << failedUploads << "Studio"
                                              << "Not uploaded: 2 exported file(s), kept in the export folder"
                                              << State::Dot::red << State::Action::uploadMenu << "Upload" << true;
        // A stalled export: the status line says so, and its dot is no "all well".
        Inputs stalled = running(2, QStringLiteral("Studio"), true);
        stalled.jobMessage = QStringLiteral("Export cancelled in Capture One: detected 3/5 files");
        stalled.jobFailed = true;
        QTest::newRow("export cancelled in Capture One")
            << stalled << "Studio" << "Export cancelled in Capture One: detected 3/5 files" << State::Dot::red
            << State::Action::uploadMenu << "Upload" << true;
        Inputs stalledNoOutput = stalled;
        stalledNoOutput.documentOutputValid = false;
        // With the folder also invalid, the failure text still holds the status line and the red
        // dot, but the action drops to none as in the invalid-folder row.
        QTest::newRow("failure shown over a missing output folder")
            << stalledNoOutput << "Studio" << "Export cancelled in Capture One: detected 3/5 files" << State::Dot::red
            << State::Action::none << "" << false;
        Inputs failedNeedsAccess = stalled;
        failedNeedsAccess.needsPermission = true;
        // Permission outranks a failed job: the access prompt replaces the failure text.
        QTest::newRow("access lost after a failure: access first")
            << failedNeedsAccess << "Studio" << "Not allowed to control Capture One yet" << State::Dot::orange
            << State::Action::allowAccess << "" << false;
        Inputs recreated = running(0, QStringLiteral("Studio"), true);
        recreated.jobMessage = QStringLiteral("Recipe recreated! Try uploading again.");
        // A message without jobFailed is shown on a green dot. With zero variants selected there
        // is no action.
        QTest::newRow("recipe recreated") << recreated << "Studio" << "Recipe recreated! Try uploading again."
                                          << State::Dot::green << State::Action::none << "" << false;
        // While jobActive is set, a job message does not replace the selection line, unlike the
        // message of a job that has ended.
        Inputs stillExporting = exporting;
        stillExporting.jobMessage = QStringLiteral("Exporting variants...");
        QTest::newRow("job under way keeps the selection line")
            << stillExporting << "Studio" << "2 variants selected" << State::Dot::green << State::Action::uploadMenu
            << "Exporting..." << false;
    }

    // Every row must give a visible state. QTEST compares each field with the column of the same
    // name.
    void statusTable()
    {
        QFETCH(Inputs, inputs);
        const State state = State::from(inputs);
        QVERIFY(state.visible);
        QTEST(state.title, "title");
        QTEST(state.statusText, "status");
        QTEST(state.dot, "dot");
        QTEST(state.action, "action");
        QTEST(state.menuLabel, "menuLabel");
        QTEST(state.menuEnabled, "menuEnabled");
    }

    // When Capture One is not running, from() returns a state equal to the default-constructed one
    // whatever else is set, and that default is not visible.
    void notRunningTakesNoSpace()
    {
        Inputs in = running(3, QStringLiteral("Studio"), true);
        in.isRunning = false;
        QCOMPARE(State::from(in), State{});
        QVERIFY(!State::from(in).visible);
    }

    // The flag chooses between the preparing and the waiting wording.
    void exportingBar()
    {
        QCOMPARE(State::exportingSubtitle(true), QStringLiteral("Preparing export..."));
        QCOMPARE(State::exportingSubtitle(false), QStringLiteral("Waiting for export..."));
    }
};

// The moc include after it supplies the Q_OBJECT code for the class defined in this .cpp.
BRISVEL_TEST_MAIN(TestCaptureOnePanelState)
#include "tst_captureonepanelstate.moc"
