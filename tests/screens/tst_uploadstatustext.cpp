/*
 * Table-driven tests of the pure UploadStatusText functions, which turn a run's state, counts,
 * bytes and estimates into the bars' titles, subtitles, clock times, percentages, icon names,
 * trailing element and cancel route. No widget is built, so the non-GUI test main is used. Titles
 * and subtitles first reduce state, count and the cancelled flag through outcome(), and the text
 * is then chosen from that result. The metatype declarations let the enums and the optional method
 * travel in QTest data columns.
 */
#include "TestMain.h"

#include "screens/UploadStatusText.h"

#include <QFile>
#include <QTemporaryDir>
#include <limits>

using namespace UploadStatusText;

// Needed so that addColumn and QFETCH accept these types.
Q_DECLARE_METATYPE(UploadStatusText::Trailing)
Q_DECLARE_METATYPE(UploadStatusText::CancelRoute)
Q_DECLARE_METATYPE(std::optional<UploadMethod>)

// The texts, symbols and choices of the upload status bars.
class TestUploadStatusText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void titles_data()
    {
        QTest::addColumn<UploadState>("state");
        QTest::addColumn<qint64>("uploaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("title");

        const auto up = UploadState::uploading;
        const auto done = UploadState::completed;
        // A total of one or zero gives the plain title, with no "of".
        QTest::newRow("one file") << up << qint64(0) << qint64(1) << false << "Uploading";
        QTest::newRow("no total yet") << up << qint64(0) << qint64(0) << false << "Uploading";
        // The file after those that arrived is the one uploading.
        QTest::newRow("three arrived") << up << qint64(3) << qint64(12) << false << "Uploading 4 of 12";
        QTest::newRow("none arrived yet") << up << qint64(0) << qint64(2) << false << "Uploading 1 of 2";
        // The next file would be 12 + 1 = 13, which is capped at the total of 12.
        QTest::newRow("all arrived, run not over") << up << qint64(12) << qint64(12) << false << "Uploading 12 of 12";
        QTest::newRow("every file arrived") << done << qint64(12) << qint64(12) << false << "Completed";
        QTest::newRow("files missing") << done << qint64(11) << qint64(12) << false << "11 of 12 uploaded";
        QTest::newRow("export stalled at 3 of 5") << done << qint64(3) << qint64(5) << false << "3 of 5 uploaded";
        // The cancelled flag wins over the counts.
        QTest::newRow("cancelled") << UploadState::idle << qint64(466) << qint64(1000) << true << "Upload cancelled";
        // Failed is not treated as an outcome of its own: 4 + 1 = 5 gives "Uploading 5 of 5".
        QTest::newRow("failed counts like uploading") << UploadState::failed << qint64(4) << qint64(5) << false
                                                      << "Uploading 5 of 5";
    }

    void titles()
    {
        QFETCH(UploadState, state);
        QFETCH(qint64, uploaded);
        QFETCH(qint64, total);
        QFETCH(bool, cancelled);
        const RunCount count{uploaded, total};
        QTEST(title(outcome(state, count, cancelled), count), "title");
    }

    void subtitles_data()
    {
        QTest::addColumn<UploadState>("state");
        QTest::addColumn<bool>("captureOne");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("uploaded");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("subtitle");

        const auto up = UploadState::uploading;
        const auto done = UploadState::completed;
        const qint64 n = 0;
        // 12,345,678 bytes is 12.3 decimal MB, 75 s is 1:15, and 2,500,000 B/s × 8 = 20.0 Mbit/s;
        // the parts are joined with " · " and the speed is parenthesized.
        QTest::newRow("size, time and speed") << up << false << qint64(12'345'678) << 75.0 << 2'500'000.0 << n << false
                                              << "12.3 MB · 1:15 remaining · (20.0 Mbit/s)";
        QTest::newRow("over an hour") << up << false << qint64(12'345'678) << 3725.0 << 2'500'000.0 << n << false
                                      << "12.3 MB · 1:02:05 remaining · (20.0 Mbit/s)";
        // A zero time and a zero speed are each left out, keeping the size.
        QTest::newRow("size only") << up << false << qint64(12'345'678) << 0.0 << 0.0 << n << false << "12.3 MB";
        // An empty queue still shows the size, as 0.0 MB.
        QTest::newRow("empty queue") << up << false << qint64(0) << 0.0 << 0.0 << n << false << "0.0 MB";
        QTest::newRow("speed without time") << up << false << qint64(1'000'000) << 0.0 << 125'000.0 << n << false
                                            << "1.0 MB · (1.0 Mbit/s)";
        // 50,000 bytes reads as 0.1 MB, and 9.9 s is cut to 0:09 rather than rounded.
        QTest::newRow("time without speed") << up << false << qint64(50'000) << 9.9 << 0.0 << n << false
                                            << "0.1 MB · 0:09 remaining";
        // Infinity and NaN are dropped in the same way as zero.
        QTest::newRow("an unusable estimate is left out")
            << up << false << qint64(0) << std::numeric_limits<double>::infinity()
            << std::numeric_limits<double>::quiet_NaN() << n << false << "0.0 MB";
        // While uploading, a Capture One run replaces the sizes and estimates with its name.
        QTest::newRow("Capture One run") << up << true << qint64(5'000'000) << 10.0 << 1e6 << n << false
                                         << "Capture One";
        QTest::newRow("completed") << done << true << qint64(5) << 10.0 << 1e6 << qint64(5) << false
                                   << "Uploaded successfully";
        // With a total of 5 and 3 uploaded, 5 - 3 = 2 files are reported missing.
        QTest::newRow("export stalled") << done << true << qint64(5) << 10.0 << 1e6 << qint64(3) << false
                                        << "2 not uploaded";
        QTest::newRow("cancelled") << UploadState::idle << false << qint64(5) << 10.0 << 1e6 << qint64(2) << true
                                   << "2 of 5 uploaded before the cancel";
    }

    void subtitles()
    {
        QFETCH(UploadState, state);
        QFETCH(bool, captureOne);
        QFETCH(qint64, bytes);
        QFETCH(double, seconds);
        QFETCH(double, speed);
        QFETCH(qint64, uploaded);
        QFETCH(bool, cancelled);
        // The total is fixed at 5 for every row.
        const RunCount count{uploaded, 5};
        QTEST(subtitle(outcome(state, count, cancelled), captureOne, count, bytes, seconds, speed), "subtitle");
    }

    void clockTimes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        // Fractions of a second are dropped; under an hour the form is m:ss, and from an hour on
        // it is h:mm:ss.
        QTest::newRow("fraction dropped") << 59.99 << "0:59";
        QTest::newRow("a minute") << 60.0 << "1:00";
        QTest::newRow("just under an hour") << 3599.0 << "59:59";
        QTest::newRow("an hour") << 3600.0 << "1:00:00";
        QTest::newRow("1:02:05") << 3725.0 << "1:02:05";
        // Hours do not roll over into days: 90061 = 25 × 3600 + 61 gives 25:01:01.
        QTest::newRow("a day and more") << 90061.0 << "25:01:01";
        // Negative times clamp to zero.
        QTest::newRow("negative") << -5.0 << "0:00";
    }

    void clockTimes()
    {
        QFETCH(double, seconds);
        QTEST(formatTime(seconds), "text");
    }

    void percentages_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        // The percentage is floored, so 0.999 gives 99 and not 100; values above one clamp to
        // 100%.
        QTest::newRow("0.999 is 99") << 0.999 << "99%";
        QTest::newRow("0.42") << 0.42 << "42%";
        QTest::newRow("done") << 1.0 << "100%";
        QTest::newRow("nothing") << 0.0 << "0%";
        QTest::newRow("above one is clamped") << 1.5 << "100%";
    }

    void percentages()
    {
        QFETCH(double, progress);
        QTEST(percent(progress), "text");
    }

    void symbols()
    {
        QCOMPARE(manualIcon(UploadState::completed), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(manualIcon(UploadState::failed), QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(manualIcon(UploadState::idle), QStringLiteral("arrow.up.circle.fill"));
        QCOMPARE(manualIcon(UploadState::uploading), QStringLiteral("arrow.up.circle.fill"));
        // The live icon shows the upload arrow only while uploading and the warning triangle only
        // on failure; idle and completed show the plain circle.
        QCOMPARE(liveIcon(UploadState::idle), QStringLiteral("circle.fill"));
        QCOMPARE(liveIcon(UploadState::completed), QStringLiteral("circle.fill"));
        QCOMPARE(liveIcon(UploadState::uploading), QStringLiteral("arrow.up.circle.fill"));
        QCOMPARE(liveIcon(UploadState::failed), QStringLiteral("exclamationmark.triangle.fill"));
    }

    void trailingElements()
    {
        QCOMPARE(manualTrailing(UploadState::uploading, false), Trailing::cancelButton);
        // The second argument is the uploader's cancelling flag: while cancelling, the percentage
        // takes the Cancel button's place.
        QCOMPARE(manualTrailing(UploadState::uploading, true), Trailing::percent);
        QCOMPARE(manualTrailing(UploadState::completed, false), Trailing::nothing);
        QCOMPARE(manualTrailing(UploadState::idle, false), Trailing::nothing);
        // The live bar keeps Stop Stream until an upload has progress above zero; 0.0 while
        // uploading still shows the button.
        QCOMPARE(liveTrailing(UploadState::idle, 0.5), Trailing::stopButton);
        QCOMPARE(liveTrailing(UploadState::uploading, 0.0), Trailing::stopButton);
        QCOMPARE(liveTrailing(UploadState::uploading, 0.42), Trailing::percent);
    }

    void cancelRoutes_data()
    {
        QTest::addColumn<std::optional<UploadMethod>>("method");
        QTest::addColumn<UploadState>("state");
        QTest::addColumn<CancelRoute>("route");
        QTest::newRow("Capture One run uploading") << std::optional(UploadMethod::captureOne) << UploadState::uploading
                                                   << CancelRoute::captureOneJob;
        // A Capture One run routes to its job's cancel whenever it is not idle, even after
        // completing.
        QTest::newRow("Capture One run completed") << std::optional(UploadMethod::captureOne) << UploadState::completed
                                                   << CancelRoute::captureOneJob;
        // An idle Capture One method falls back to cancelling all uploads, as do other methods and
        // a missing method.
        QTest::newRow("Capture One method but idle") << std::optional(UploadMethod::captureOne) << UploadState::idle
                                                     << CancelRoute::allUploads;
        QTest::newRow("drag and drop") << std::optional(UploadMethod::dragAndDrop) << UploadState::uploading
                                       << CancelRoute::allUploads;
        QTest::newRow("live folder") << std::optional(UploadMethod::folderStreaming) << UploadState::uploading
                                     << CancelRoute::allUploads;
        QTest::newRow("no method") << std::optional<UploadMethod>() << UploadState::uploading
                                   << CancelRoute::allUploads;
    }

    void cancelRoutes()
    {
        QFETCH(std::optional<UploadMethod>, method);
        QFETCH(UploadState, state);
        QTEST(cancelRoute(method, state), "route");
    }
};

// The plain test main, since these checks build no widgets.
BRISVEL_TEST_MAIN(TestUploadStatusText)
#include "tst_uploadstatustext.moc"
