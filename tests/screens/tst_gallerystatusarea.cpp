/*
 * Checks how GalleryStatusArea::choose turns an Inputs snapshot into what the gallery screen
 * shows: the live-folder bar, the upload status, the Capture One panel, which upload bar, and
 * whether the area is visible. choice_data builds each row from two helpers. onTab gives default
 * Inputs on a tab, and manualRun gives a manual upload in progress. choice runs choose once per
 * row, compares every output and checks that no two of the three areas are shown together.
 */
#include "TestMain.h"

#include "screens/GalleryStatusArea.h"

using Inputs = GalleryStatusArea::Inputs;
using Bar = GalleryStatusArea::UploadBar;

// These declarations let QTest::addColumn and QFETCH carry Inputs and UploadBar values as row
// data.
Q_DECLARE_METATYPE(GalleryStatusArea::Inputs)
Q_DECLARE_METATYPE(GalleryStatusArea::UploadBar)

namespace {

// Only the tab is set and every other field keeps its default, so each row states just the fields
// it changes.
Inputs onTab(GalleryTab tab)
{
    Inputs in;
    in.tab = tab;
    return in;
}

// Sets up a manual upload in progress: uploading, a non-empty queue and the uploading state, on
// top of onTab's defaults.
Inputs manualRun(GalleryTab tab)
{
    Inputs in = onTab(tab);
    in.isUploading = true;
    in.queueIsEmpty = false;
    in.uploadState = UploadState::uploading;
    return in;
}

} // namespace

// Which of the live-folder bar, the upload bar and the Capture One panel the
// gallery screen shows for what it observes.
class TestGalleryStatusArea : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("uploadStatus");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<Bar>("bar");
        // The visible column is compared with isVisible(). The "job uploading between runs" row
        // expects it true with Bar::none and no panel, so visibility is not just whether a bar or
        // panel is chosen.
        QTest::addColumn<bool>("visible");

        QTest::newRow("nothing going on") << onTab(GalleryTab::upload) << false << false << false << Bar::none << false;

        Inputs c1 = onTab(GalleryTab::upload);
        c1.captureOneRunning = true;
        QTest::newRow("Capture One running, idle: panel") << c1 << false << false << true << Bar::none << true;

        Inputs c1Manual = manualRun(GalleryTab::upload);
        c1Manual.captureOneRunning = true;
        QTest::newRow("files uploading replace the panel") << c1Manual << false << true << false << Bar::manual << true;

        Inputs done = onTab(GalleryTab::upload);
        done.captureOneRunning = true;
        done.uploadState = UploadState::completed;
        QTest::newRow("completed run still shows its bar") << done << false << true << false << Bar::manual << true;

        // Uploading, a running Capture One and an exporting job are all set here, yet the row
        // expects only the live bar, so a live folder on the Stream tab outranks all of them.
        Inputs streaming = manualRun(GalleryTab::stream);
        streaming.hasLiveFolder = true;
        streaming.captureOneRunning = true;
        streaming.captureOneJobActive = true;
        streaming.captureOneJobExporting = true;
        QTest::newRow("stream tab with folder: only the live bar")
            << streaming << true << false << false << Bar::none << true;

        QTest::newRow("stream tab without folder: manual bar")
            << manualRun(GalleryTab::stream) << false << true << false << Bar::manual << true;

        Inputs exporting = onTab(GalleryTab::stream);
        exporting.captureOneRunning = true;
        exporting.captureOneJobActive = true;
        exporting.captureOneJobExporting = true;
        QTest::newRow("stream tab, job exporting: exporting bar, never the panel")
            << exporting << false << true << false << Bar::captureOneExporting << true;

        Inputs streamPanel = onTab(GalleryTab::stream);
        streamPanel.captureOneRunning = true;
        QTest::newRow("stream tab never shows the panel") << streamPanel << false << false << false << Bar::none << false;

        Inputs jobUploading = onTab(GalleryTab::upload);
        jobUploading.captureOneRunning = true;
        jobUploading.captureOneJobActive = true;
        QTest::newRow("job uploading between runs: empty area, no panel")
            << jobUploading << false << true << false << Bar::none << true;

        // queueIsEmpty is left at its default, unlike manualRun. The row expects no bar and the
        // panel still showing, so isUploading alone does not bring up the upload status.
        Inputs emptyQueue = onTab(GalleryTab::upload);
        emptyQueue.isUploading = true;
        emptyQueue.uploadState = UploadState::uploading;
        emptyQueue.captureOneRunning = true;
        QTest::newRow("uploading with an empty queue shows no bar")
            << emptyQueue << false << false << true << Bar::none << true;

        // A copy of emptyQueue, so only the two Capture One run flags differ. With them set, the
        // manual bar replaces the panel even though the queue flag is unchanged.
        Inputs c1Run = emptyQueue;
        c1Run.isCaptureOneUploading = true;
        c1Run.captureOneJobActive = true;
        QTest::newRow("Capture One run uploading, empty queue: manual bar")
            << c1Run << false << true << false << Bar::manual << true;

        // Adds exporting to an uploading Capture One run. The expected captureOneExporting bar
        // shows that exporting is chosen over the manual bar.
        Inputs preparing = c1Run;
        preparing.captureOneJobExporting = true;
        QTest::newRow("exporting wins over uploading") << preparing << false << true << false << Bar::captureOneExporting
                                                        << true;
    }

    void choice()
    {
        QFETCH(Inputs, inputs);
        const GalleryStatusArea area = GalleryStatusArea::choose(inputs);
        QTEST(area.isStreamingFolder, "streaming");
        QTEST(area.showsUploadStatus, "uploadStatus");
        QTEST(area.showsCaptureOnePanel, "panel");
        QTEST(area.uploadBar, "bar");
        QTEST(area.isVisible(), "visible");
        // Never more than one of the three.
        QVERIFY(int(area.isStreamingFolder) + int(area.showsUploadStatus) + int(area.showsCaptureOnePanel) <= 1);
    }
};

BRISVEL_TEST_MAIN(TestGalleryStatusArea)
#include "tst_gallerystatusarea.moc"
