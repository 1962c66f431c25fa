/*
 * Tests the Stream tab: the counter's number formatting and bracket geometry, then a StreamingView
 * built over a real FolderMonitoringManager that comes from the fixture's uploader and services. A
 * live folder is chosen by a synthetic drop or through the fixture's recording folder chooser, and
 * the view switches from its choose state to its counter state. The view follows the manager, so
 * stopping the manager alone brings the choose state back. Each widget test signs in through the
 * fixture before building the manager and view.
 */
#include "GalleryScreenFixture.h"
#include "TestMain.h"

#include "screens/StreamCounterView.h"
#include "screens/StreamingView.h"
#include "upload/FolderMonitoringManager.h"
#include "upload/Uploader.h"

#include <QMimeData>
#include <QPushButton>

namespace {

// Sends a drag-enter and then a drop straight to the target, with no real drag loop; when given,
// accepted receives whether the target took the enter.
void drop(QWidget *target, const QList<QUrl> &urls, bool *accepted = nullptr)
{
    // Both events point at this stack object, which stays alive because sendEvent handles each
    // event before returning.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Acceptance is cleared first, so a handler that leaves the event alone reads as a refusal.
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    if (accepted)
        *accepted = enter.isAccepted();
    // The drop is sent even when the enter was refused, so the view itself must ignore a drop it
    // did not accept.
    QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

// The Stream tab over its own live-folder manager.
struct Panel
{
    // The view is built over live, so live must be declared first: members are built in
    // declaration order and destroyed in reverse.
    explicit Panel(GalleryScreenFixture &f)
        : live(f.uploader(), f.services().alerts(), f.services().defaults())
        , view(live, f.dialogs)
    {
        view.resize(640, 480);
        view.show();
    }
    FolderMonitoringManager live;
    StreamingView view;
};

} // namespace

// The Stream tab: choosing a live folder by drop or picker, and its counter.
class TestStreamingView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void counterText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("gap");
        // Counts are zero-padded to four digits and never cut, so 12345 keeps all five; the fifth
        // character widens the gap by 57.6.
        QTest::newRow("0") << 0 << "0000" << 278.4;
        QTest::newRow("7") << 7 << "0007" << 278.4;
        QTest::newRow("42") << 42 << "0042" << 278.4;
        QTest::newRow("12345") << 12345 << "12345" << 336.0;
    }

    void counterText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(qreal, gap);
        // The gap width is measured from the formatted text, not from the count.
        QCOMPARE(StreamCounterView::counterText(count), text);
        QCOMPARE(StreamCounterView::gapWidth(text), gap);
    }

    // Each bracket's arms run its cell's full width and height around a
    // rounded corner on the named side.
    void brackets_data()
    {
        QTest::addColumn<int>("corner");
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QPointF>("cornerPoint"); // on the arc, halfway
        // These match the QSizeF(200, 60) and radius 36 used in brackets(); the halfway point of a
        // quarter circle lies r - r/√2 from both edges, 36 - 25.46 ≈ 10.54.
        const qreal w = 200, h = 60, r = 36;
        const qreal d = r - r / std::sqrt(2.0);
        // For top leading, the path runs from the far end of the top arm at (200, 0), around the
        // corner, to the bottom of the side arm at (0, 60).
        QTest::newRow("top leading") << int(StreamCounterView::Corner::topLeading) << QPointF(w, 0) << QPointF(0, h)
                                     << QPointF(d, d);
        QTest::newRow("top trailing") << int(StreamCounterView::Corner::topTrailing) << QPointF(0, 0) << QPointF(w, h)
                                      << QPointF(w - d, d);
        QTest::newRow("bottom leading") << int(StreamCounterView::Corner::bottomLeading) << QPointF(0, 0)
                                        << QPointF(w, h) << QPointF(d, h - d);
        QTest::newRow("bottom trailing") << int(StreamCounterView::Corner::bottomTrailing) << QPointF(w, 0)
                                         << QPointF(0, h) << QPointF(w - d, h - d);
    }

    void brackets()
    {
        QFETCH(int, corner);
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(QPointF, cornerPoint);
        const QPainterPath path =
            StreamCounterView::bracketPath(StreamCounterView::Corner(corner), QSizeF(200, 60), 36);
        const auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 0.01; };
        QVERIFY(near(path.pointAtPercent(0), start));
        QVERIFY(near(path.pointAtPercent(1), end));
        bool passes = false;
        // The path is about 164 + 24 + 56.5 ≈ 245 long, so 1001 samples lie roughly 0.24 apart,
        // within the 0.5 tolerance of any point on the arc.
        for (int i = 0; i <= 1000 && !passes; ++i)
            passes = QLineF(path.pointAtPercent(i / 1000.0), cornerPoint).length() < 0.5;
        QVERIFY2(passes, "the arc passes through the rounded corner");
    }

    // The choose state takes a dropped folder (the first of several) after the
    // drop; files only change nothing; the counter state takes no drops.
    void folderDrop()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Panel panel(f);
        FolderMonitoringManager &live = panel.live;
        StreamingView &view = panel.view;
        QDir root(f.dir.path());
        QVERIFY(root.mkpath(QStringLiteral("first")) && root.mkpath(QStringLiteral("second")));
        // Only a file, with no folder among the URLs.
        const QList<QUrl> photo = f.files({10});

        bool accepted = false;
        drop(&view, photo, &accepted);
        QVERIFY(accepted);
        // The wait lets any deferred choice run, so an empty selection is not just an early read.
        QTest::qWait(50);
        QVERIFY(live.selectedFolder().isEmpty());
        QVERIFY(!view.showsCounter());

        const QUrl first = QUrl::fromLocalFile(root.filePath(QStringLiteral("first")));
        // Of the two folders mixed in with the file, only the first is chosen.
        drop(&view, photo + QList<QUrl>{first, QUrl::fromLocalFile(root.filePath(QStringLiteral("second")))});
        // Chosen after the drop has returned.
        QVERIFY(live.selectedFolder().isEmpty());
        QTRY_COMPARE(live.selectedFolder(), first);
        QVERIFY(view.showsCounter());
        // The folder button shows the folder's name, not its path.
        QCOMPARE(view.counter()->folderButton()->text(), QStringLiteral("first"));
        QCOMPARE(view.counter()->count(), 0);

        // In the counter state the enter is refused; the wait shows that the drop sent anyway does
        // not change the folder.
        drop(&view, {QUrl::fromLocalFile(root.filePath(QStringLiteral("second")))}, &accepted);
        QVERIFY(!accepted);
        QTest::qWait(50);
        QCOMPARE(live.selectedFolder(), first);
    }

    // The picker confirms with "Start Streaming", then "Change Folder"; a
    // cancelled picker changes nothing; stopping brings the choose state back.
    void folderPicker()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Panel panel(f);
        FolderMonitoringManager &live = panel.live;
        StreamingView &view = panel.view;
        QDir root(f.dir.path());
        QVERIFY(root.mkpath(QStringLiteral("a")) && root.mkpath(QStringLiteral("b")));

        // The fixture's dialogs record each chooser they are asked to open, with its title and
        // accept label.
        view.findChild<QPushButton *>(QStringLiteral("chooseFolderButton"))->click();
        QCOMPARE(f.dialogs.folderChoosers.last().acceptLabel, QStringLiteral("Start Streaming"));
        // Named for what it chooses.
        QCOMPARE(f.dialogs.folderChoosers.last().title, QStringLiteral("Choose Live Folder"));
        // Answering with an empty URL stands for a cancelled picker and leaves the selection
        // empty.
        QVERIFY(f.dialogs.chooseFolder(QUrl()));
        QVERIFY(live.selectedFolder().isEmpty());
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("stream-choose"))));

        // Opening the picker directly takes the same path as the button.
        view.openFolderPicker();
        QVERIFY(f.dialogs.chooseFolder(QUrl::fromLocalFile(root.filePath(QStringLiteral("a")))));
        QVERIFY(view.showsCounter());
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("stream-counter"))));

        // In the counter state the folder button reopens the picker, now labelled for changing the
        // folder.
        view.counter()->folderButton()->click();
        QCOMPARE(f.dialogs.folderChoosers.last().acceptLabel, QStringLiteral("Change Folder"));
        QVERIFY(f.dialogs.chooseFolder(QUrl::fromLocalFile(root.filePath(QStringLiteral("b")))));
        QCOMPARE(live.selectedFolderName(), QStringLiteral("b"));
        QCOMPARE(view.counter()->folderButton()->text(), QStringLiteral("b"));

        // Only the manager is stopped, and the view still leaves its counter state.
        live.stopWatching();
        QVERIFY(!view.showsCounter());
    }

    // The counter follows the files streamed from the folder, over real
    // inotify and real uploads to the storage fake.
    void counterFollowsStreamedFiles()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.storeAssets();
        // Short stability and poll times let the written files be taken up within the test's wait.
        FolderMonitoringManager::Timings quick;
        quick.stabilityWait = std::chrono::milliseconds(50);
        quick.pollInterval = std::chrono::milliseconds(20);
        // Built here rather than through Panel, because Panel does not pass timings.
        FolderMonitoringManager live(f.uploader(), f.services().alerts(), f.services().defaults(), quick);
        StreamingView view(live, f.dialogs);
        view.resize(640, 480);
        view.show();
        QDir root(f.dir.path());
        QVERIFY(root.mkpath(QStringLiteral("live")));
        // Selecting through the manager shows the counter at once, with no deferred step.
        live.selectFolder(QUrl::fromLocalFile(root.filePath(QStringLiteral("live"))));
        QVERIFY(view.showsCounter());
        for (const QString &name : {QStringLiteral("one.jpg"), QStringLiteral("two.jpg")}) {
            QFile file(root.filePath(QStringLiteral("live/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000, 'x'));
        }
        // The long timeout covers real inotify events and real uploads.
        QTRY_COMPARE_WITH_TIMEOUT(live.totalUploaded(), 2, kLongWaitMs);
        QCOMPARE(view.counter()->count(), 2);
        QVERIFY(f.storage.hasForm(QStringLiteral("one.jpg")) && f.storage.hasForm(QStringLiteral("two.jpg")));
        // Waits out the counter animation, plus a 50 ms margin, so the screenshot shows the
        // settled number.
        QTest::qWait(int(StreamCounterView::kCountAnimation.count()) + 50);
        QVERIFY(view.grab().save(screenArtifactPath(QStringLiteral("stream-counter-two"))));
    }
};

BRISVEL_GUI_TEST_MAIN(TestStreamingView)
#include "tst_streamingview.moc"
