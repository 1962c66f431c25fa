/*
 * Tests how the export completion detector turns a snapshot into a verdict. The snapshot holds
 * detected and expected file counts, whether the uploader is uploading, whether its queue is
 * empty, and the seconds since the last file. Further tests check timings passed in, how often
 * progress lines may appear after a restart, and the names, activity and equality of export job
 * states. The verdict rows come from a data table that the verdicts slot fetches one row at a
 * time.
 */
#include "TestMain.h"

#include "captureone/ExportCompletionDetector.h"
#include "captureone/ExportJobState.h"

using namespace std::chrono_literals;
using Verdict = ExportCompletionDetector::Verdict;

// Registers Verdict as a metatype so that QTest columns and QFETCH can carry it.
Q_DECLARE_METATYPE(ExportCompletionDetector::Verdict)

class TestExportCompletionDetector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void verdicts_data()
    {
        QTest::addColumn<int>("detected");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<bool>("queueEmpty");
        QTest::addColumn<double>("sinceLast");
        QTest::addColumn<Verdict>("verdict");

        // The uploader keeps its run open with nothing queued: it waits for
        // files Capture One no longer writes.
        QTest::newRow("waiting uploader, 15 s") << 3 << 5 << true << true << 15.0 << Verdict::keepWaiting;
        // The 15 s limit is strict, and it needs the uploader running with an empty queue: at 15.0
        // s the job keeps waiting, at 15.1 s it ends as cancelled in Capture One.
        QTest::newRow("waiting uploader, just over 15 s") << 3 << 5 << true << true << 15.1 << Verdict::stalledCancelledInCaptureOne;
        // Files still queued: the uploader is busy, not waiting; only 30 s counts.
        QTest::newRow("busy uploader, 20 s") << 3 << 5 << true << false << 20.0 << Verdict::keepWaiting;
        QTest::newRow("busy uploader, 30 s") << 3 << 5 << true << false << 30.0 << Verdict::keepWaiting;
        // With files still queued, only the 30 s limit counts, and it is strict too: 30.0 s waits,
        // 31.0 s is stalled incomplete.
        QTest::newRow("busy uploader, 31 s") << 3 << 5 << true << false << 31.0 << Verdict::stalledIncomplete;
        // A stopped uploader with an empty queue also falls under the 30 s rule, not the 15 s one.
        QTest::newRow("uploader stopped, 20 s") << 3 << 5 << false << true << 20.0 << Verdict::keepWaiting;
        QTest::newRow("uploader stopped, 31 s") << 3 << 5 << false << true << 31.0 << Verdict::stalledIncomplete;
        QTest::newRow("one of two, 16 s") << 1 << 2 << true << true << 16.0 << Verdict::stalledCancelledInCaptureOne;

        // Once every expected file is detected, elapsed time no longer matters: the verdict is
        // allDetected while uploading and complete once uploads are done.
        QTest::newRow("all here, uploading") << 5 << 5 << true << false << 40.0 << Verdict::allDetected;
        QTest::newRow("all here, uploads done") << 5 << 5 << false << true << 40.0 << Verdict::complete;
        QTest::newRow("more than selected") << 6 << 5 << false << true << 0.0 << Verdict::complete;
        QTest::newRow("single image done") << 1 << 1 << false << true << 0.0 << Verdict::complete;

        // Without a single image the stall rules never apply; only the long
        // no-files limit ends the job.
        QTest::newRow("nothing yet, 31 s, uploader idle") << 0 << 5 << false << true << 31.0 << Verdict::keepWaiting;
        QTest::newRow("nothing yet, 60 s") << 0 << 5 << false << true << 60.0 << Verdict::keepWaiting;
        QTest::newRow("nothing after 61 s") << 0 << 5 << false << true << 61.0 << Verdict::noFilesArrived;
        // With nothing expected and nothing detected, the job keeps waiting rather than counting
        // as all detected.
        QTest::newRow("nothing expected") << 0 << 0 << false << true << 5.0 << Verdict::keepWaiting;
    }

    void verdicts()
    {
        QFETCH(int, detected);
        QFETCH(int, expected);
        QFETCH(bool, uploading);
        QFETCH(bool, queueEmpty);
        QFETCH(double, sinceLast);
        QFETCH(Verdict, verdict);
        const ExportCompletionDetector detector;
        // The snapshot is brace-initialised in column order: detected, expected, uploading, queue
        // empty, seconds since the last file.
        QCOMPARE(detector.evaluate({detected, expected, uploading, queueEmpty, sinceLast}), verdict);
    }

    void shortenedTimingsApply()
    {
        // The first three durations replace the 15 s, 30 s and 60 s limits, as the checks at 0.2,
        // 0.31 and 0.61 s show; the snapshot still counts in seconds.
        const ExportCompletionDetector detector({150ms, 300ms, 600ms, 100ms});
        QCOMPARE(detector.evaluate({3, 5, true, true, 0.1}), Verdict::keepWaiting);
        QCOMPARE(detector.evaluate({3, 5, true, true, 0.2}), Verdict::stalledCancelledInCaptureOne);
        QCOMPARE(detector.evaluate({3, 5, true, false, 0.2}), Verdict::keepWaiting);
        QCOMPARE(detector.evaluate({3, 5, true, false, 0.31}), Verdict::stalledIncomplete);
        QCOMPARE(detector.evaluate({0, 5, false, true, 0.61}), Verdict::noFilesArrived);
    }

    void progressLineAtMostEveryInterval()
    {
        ExportCompletionDetector detector;
        detector.restart(100.0);
        QList<bool> due;
        for (double now : {101.0, 105.0, 109.9, 110.0, 111.0, 119.0, 120.5, 121.0})
            due.append(detector.progressLineDue(now));
        // After a restart at 100, a line is due once at least 10 s have passed since the last one:
        // 110.0 fires, 119.0 does not, 120.5 fires and 121.0 does not.
        QCOMPARE(due, (QList<bool>{false, false, false, true, false, false, true, false}));
    }

    void jobStates()
    {
        const QList<std::pair<ExportJobState, QString>> names{
            {ExportJobState::idle(), "idle"},
            {ExportJobState::preparing(), "preparing"},
            {ExportJobState::exporting(), "exporting"},
            {ExportJobState::uploading(), "uploading"},
            {ExportJobState::completing(), "completing"},
            {ExportJobState::cancelling(), "cancelling"},
            {ExportJobState::error("No variants selected"), "error(\"No variants selected\")"},
        };
        for (const auto &[state, name] : names) {
            QCOMPARE(state.toString(), name);
            // Only preparing, exporting, uploading and completing count as active; idle,
            // cancelling and error do not.
            const bool active = name == "preparing" || name == "exporting" || name == "uploading" || name == "completing";
            QCOMPARE(state.isActive(), active);
        }
        QCOMPARE(ExportJobState(), ExportJobState::idle());
        QCOMPARE(ExportJobState::error("a"), ExportJobState::error("a"));
        QVERIFY(ExportJobState::error("a") != ExportJobState::error("b"));
        // An error with an empty message still differs from idle.
        QVERIFY(ExportJobState::error("") != ExportJobState::idle());
    }
};

BRISVEL_TEST_MAIN(TestExportCompletionDetector)
#include "tst_exportcompletiondetector.moc"
