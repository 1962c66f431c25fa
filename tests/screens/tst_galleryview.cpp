#include "ConsoleCapture.h"
#include "FocusChain.h"
#include "GalleryScreenFixture.h"
#include "TestMain.h"

#include "screens/DropAreaView.h"
#include "screens/GalleryMenuContent.h"
#include "screens/GalleryMenuItem.h"
#include "screens/GalleryView.h"
#include "screens/LiveFolderUploadStatus.h"
#include "screens/ManualUploadStatus.h"
#include "screens/StreamingView.h"
#include "services/ErrorAlertManager.h"
#include "services/api/EnvironmentManager.h"
#include "upload/FolderMonitoringManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The gallery screen over a signed-in session, as the router makes it.
struct Screen
{
    explicit Screen(GalleryScreenFixture &f)
        : fixture(f)
        , view(f.uploader(), f.services().authenticator(), f.screenContext(f.session.browser), [this] { ++backs; })
    {
        view.resize(720, 560);
        view.show();
    }

    template<typename T = QPushButton>
    T *button(const QString &objectName) const
    {
        return view.findChild<T *>(objectName);
    }
    void clickMenuRow(const QString &title)
    {
        if (!view.isGalleryMenuShown())
            button<QToolButton>(QStringLiteral("moreOptionsButton"))->click();
        QVERIFY(view.isGalleryMenuShown());
        GalleryMenuItem *row = view.galleryMenu()->row(title);
        QVERIFY(row);
        row->click();
    }
    void drop(const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        DropAreaView *zone = view.dropArea();
        const QPointF at(zone->width() / 2.0, zone->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &dropped);
    }

    GalleryScreenFixture &fixture;
    int backs = 0;
    GalleryView view;
};

} // namespace

// The gallery screen: its tabs reaching the upload queue and the live folder,
// the status area, and the gallery menu (share link, web page, deletion).
class TestGalleryView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Dropped and picked files reach the upload queue with the method they
    // came by and the local source.
    void filesReachTheQueue()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        Screen screen(f);
        ConsoleCapture console;

        const QList<QUrl> dropped = f.files({1000, 2000});
        screen.drop(dropped);
        QTRY_COMPARE(f.uploader().uploadQueue(), dropped);
        QCOMPARE(f.uploader().uploadMethod(), UploadMethod::dragAndDrop);
        QCOMPARE(f.uploader().uploadSource(), UploadSource::local);
        QVERIFY(console.contains(QStringLiteral("📁 Files selected: 2 via drag-and-drop")));

        // Picked files join the same run, which keeps its first method.
        const QList<QUrl> picked = f.files({300});
        screen.view.dropArea()->openFilePicker();
        QVERIFY(f.dialogs.chooseFiles(picked));
        QVERIFY(console.contains(QStringLiteral("📁 Files selected: 1 via file-picker")));
        QCOMPARE(f.uploader().uploadQueue(), dropped + picked);

        // A new run after a cancel takes the picker's method.
        f.uploader().cancelAllUploads();
        screen.view.handleFilesSelected(f.files({10}), UploadMethod::filePicker);
        QCOMPARE(f.uploader().uploadMethod(), UploadMethod::filePicker);
    }

    // The status area follows the uploader: the upload bar while files upload,
    // the cancel confirmed for a few seconds, then nothing; on the Stream tab with a folder only
    // the live-folder bar; back on Upload the live folder is given up.
    void statusAreaAndTabs()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        Screen screen(f);
        QVERIFY(!screen.view.statusAreaWidget()->isVisible());
        QVERIFY(screen.view.dropArea()->isVisible());

        screen.view.handleFilesSelected(f.files({2'000'000, 500'000}), UploadMethod::dragAndDrop);
        QTRY_VERIFY(screen.view.manualUploadStatus()->isVisible());
        QVERIFY(screen.view.statusArea().showsUploadStatus);
        QCOMPARE(screen.view.manualUploadStatus()->title(), QStringLiteral("Uploading 1 of 2"));
        // The run measures the sizes on a worker: the size shows once it has.
        QTRY_VERIFY(screen.view.manualUploadStatus()->subtitle().startsWith(QStringLiteral("2.5 MB")));
        // The area has slid in.
        QTRY_COMPARE(screen.view.statusAreaWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-uploading"))));

        // Stream tab, folder chosen: only the live bar, though files still upload.
        screen.button(QStringLiteral("streamTab"))->click();
        QCOMPARE(screen.view.selectedTab(), GalleryTab::stream);
        QVERIFY(screen.view.streamingView()->isVisible());
        QVERIFY(screen.view.manualUploadStatus()->isVisible()); // no folder yet
        screen.view.streamingView()->openFolderPicker();
        QCOMPARE(f.dialogs.folderChoosers.first().acceptLabel, QStringLiteral("Start Streaming"));
        QVERIFY(f.dialogs.chooseFolder(QUrl::fromLocalFile(f.dir.path())));
        FolderMonitoringManager &live = screen.view.folderMonitoringManager();
        QCOMPARE(live.selectedFolder(), QUrl::fromLocalFile(f.dir.path()));
        QVERIFY(screen.view.liveFolderStatus()->isVisible());
        QVERIFY(!screen.view.manualUploadStatus()->isVisible());
        QCOMPARE(screen.view.liveFolderStatus()->title(), QStringLiteral("Streaming Folder"));
        QCOMPARE(screen.view.liveFolderStatus()->subtitle(), live.statusDescription());
        QVERIFY(screen.view.streamingView()->showsCounter());
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-streaming"))));

        // Upload to Stream stopped nothing; Stream to Upload gives the folder up.
        screen.button(QStringLiteral("uploadTab"))->click();
        QVERIFY(live.selectedFolder().isEmpty());
        QCOMPARE(live.totalUploaded(), 0);
        QVERIFY(!screen.view.liveFolderStatus()->isVisible());
        QVERIFY(screen.view.manualUploadStatus()->isVisible());
        screen.button(QStringLiteral("streamTab"))->click();
        QVERIFY(!screen.view.streamingView()->showsCounter());
        screen.button(QStringLiteral("uploadTab"))->click();

        // Cancel ends the run; the bar says so in words, then the area goes away.
        screen.view.manualUploadStatus()->button()->click();
        QCOMPARE(f.uploader().uploadState(), UploadState::idle);
        QVERIFY(f.uploader().uploadQueue().isEmpty());
        QVERIFY(screen.view.manualUploadStatus()->isVisible());
        QCOMPARE(screen.view.manualUploadStatus()->title(), QStringLiteral("Upload cancelled"));
        QCOMPARE(screen.view.manualUploadStatus()->subtitle(), QStringLiteral("0 of 2 uploaded before the cancel"));
        QCOMPARE(screen.view.manualUploadStatus()->trailing(), UploadStatusText::Trailing::nothing);
        QTRY_COMPARE(screen.view.statusAreaWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-cancelled"))));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.view.statusAreaWidget()->isVisible(),
                                 int(ManualUploadStatus::kOutcomeDuration.count()) * 3);
    }

    // A live folder removed while it streams: the live bar goes, and the Stream
    // tab names the folder that went away and offers to choose one again.
    void liveFolderRemovedWhileStreaming()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Screen screen(f);
        QTemporaryDir parent;
        const QString live = parent.filePath(QStringLiteral("Card"));
        QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("Card")));
        screen.button(QStringLiteral("streamTab"))->click();
        screen.view.streamingView()->openFolderPicker();
        QVERIFY(f.dialogs.chooseFolder(QUrl::fromLocalFile(live)));
        QTRY_VERIFY(screen.view.liveFolderStatus()->isVisible());
        QVERIFY(screen.view.streamingView()->showsCounter());

        QVERIFY(QDir(live).removeRecursively());
        QTRY_VERIFY(!screen.view.streamingView()->showsCounter());
        QTRY_VERIFY(!screen.view.liveFolderStatus()->isVisible());
        QVERIFY(!screen.view.statusArea().isStreamingFolder);
        auto *title = screen.view.streamingView()->findChild<QLabel *>(QStringLiteral("emptyStateTitle"));
        auto *message = screen.view.streamingView()->findChild<QLabel *>(QStringLiteral("emptyStateMessage"));
        QVERIFY(title && message);
        QCOMPARE(title->text(), QStringLiteral("Folder Gone"));
        QCOMPARE(message->text(), StreamingView::goneFolderMessage(QStringLiteral("Card")));
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-live-folder-gone"))));

        // Choosing a folder again streams from it, and the words go back.
        screen.view.streamingView()->openFolderPicker();
        QVERIFY(f.dialogs.chooseFolder(QUrl::fromLocalFile(parent.path())));
        QTRY_VERIFY(screen.view.liveFolderStatus()->isVisible());
        QCOMPARE(message->text(), StreamingView::kChooseMessage);
        QCOMPARE(title->text(), QStringLiteral("Stream"));
    }

    // A run whose file failed never says "Completed": the bar names what is
    // missing through the pause and a few seconds after.
    void runEndedShort()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Uploader::setRunTimings(std::chrono::milliseconds(1500), std::chrono::milliseconds(20));
        // The file fails on the service; the run still ends through `completed`.
        f.session.service.route("POST", QStringLiteral("/api/v1/assets"),
                                [](const RecordedRequest &) { return FakeResponse::json(400, "{}"); });
        Screen screen(f);
        screen.view.handleFilesSelected(f.files({10}), UploadMethod::dragAndDrop);
        QTRY_COMPARE(f.uploader().uploadState(), UploadState::completed);
        QTRY_VERIFY(screen.view.manualUploadStatus()->isVisible());
        QCOMPARE(screen.view.manualUploadStatus()->title(), QStringLiteral("0 of 1 uploaded"));
        QCOMPARE(screen.view.manualUploadStatus()->subtitle(), QStringLiteral("1 not uploaded"));
        QCOMPARE(screen.view.manualUploadStatus()->trailing(), UploadStatusText::Trailing::nothing);
        // The area has slid in.
        QTRY_COMPARE(screen.view.statusAreaWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-ended-short"))));
        QTRY_COMPARE(f.uploader().uploadState(), UploadState::idle);
        QVERIFY(screen.view.manualUploadStatus()->isVisible());
        QCOMPARE(screen.view.manualUploadStatus()->title(), QStringLiteral("0 of 1 uploaded"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.view.statusAreaWidget()->isVisible(),
                                 int(ManualUploadStatus::kOutcomeDuration.count()) * 3);
    }

    // "Copy Link" puts the share link on the clipboard and closes the menu;
    // "Open in Brisvel" opens the gallery's page, in the development
    // environment on the development web host.
    void shareLinkAndWebPage()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Screen screen(f);
        QGuiApplication::clipboard()->clear();
        const QUrl web = f.services().environment().currentHosts().webUrl;

        screen.clickMenuRow(QStringLiteral("Copy Link"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("https://alpha.%1:%2/summer-wedding").arg(web.host()).arg(web.port()));
        QVERIFY(!screen.view.isGalleryMenuShown());

        screen.clickMenuRow(QStringLiteral("Open in Brisvel"));
        QCOMPARE(f.session.browser.opened,
                 QList<QUrl>{QUrl(QStringLiteral("https://%1:%2/a/gallery/g1/").arg(web.host()).arg(web.port()))});
        QVERIFY(!screen.view.isGalleryMenuShown());

        f.session.config.set(QStringLiteral("development.webUrl"), QStringLiteral("https://dev.brisvel.example"));
        f.services().environment().setCurrent(AppEnvironment::Development);
        screen.clickMenuRow(QStringLiteral("Copy Link"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://alpha.dev.brisvel.example/summer-wedding"));
        screen.clickMenuRow(QStringLiteral("Open in Brisvel"));
        QCOMPARE(f.session.browser.opened.last(), QUrl(QStringLiteral("https://dev.brisvel.example/a/gallery/g1/")));
        f.services().environment().setCurrent(AppEnvironment::Production);

        // Without a gallery nothing is copied or opened, and the menu stays.
        f.uploader().setSelectedGallery(std::nullopt);
        QGuiApplication::clipboard()->clear();
        screen.clickMenuRow(QStringLiteral("Copy Link"));
        QVERIFY(screen.view.isGalleryMenuShown());
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        screen.clickMenuRow(QStringLiteral("Open in Brisvel"));
        QVERIFY(screen.view.isGalleryMenuShown());
        QCOMPARE(f.session.browser.opened.size(), 2);
        screen.view.galleryMenu()->hide();
    }

    void deleteQuestion_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<bool>("hasGallery");
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("text");
        const std::optional<QString> none;
        QTest::newRow("title") << std::optional<QString>("Wedding") << std::optional<QString>("w") << true << false
                               << "Are you sure you want to delete \"Wedding\"? This action cannot be undone.";
        QTest::newRow("name") << none << std::optional<QString>("wedding-2024") << true << false
                              << "Are you sure you want to delete \"wedding-2024\"? This action cannot be undone.";
        QTest::newRow("neither") << none << none << true << false
                                 << "Are you sure you want to delete \"Untitled\"? This action cannot be undone.";
        QTest::newRow("no gallery") << none << none << false << false
                                    << "Are you sure you want to delete \"this gallery\"? This action cannot be undone.";
        QTest::newRow("while deleting") << std::optional<QString>("Wedding") << none << true << true
                                        << "Deleting gallery...";
    }

    void deleteQuestion()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, name);
        QFETCH(bool, hasGallery);
        QFETCH(bool, deleting);
        std::optional<GalleryDetails> gallery;
        if (hasGallery) {
            gallery = GalleryDetails{};
            gallery->id = QStringLiteral("g1");
            gallery->title = title;
            gallery->name = name;
        }
        const ScreenDialogs::Question question = GalleryView::deleteQuestion(gallery, deleting);
        QCOMPARE(question.title, QStringLiteral("Delete Gallery"));
        QTEST(question.text, "text");
        QCOMPARE(question.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete")}));
        QCOMPARE(question.cancelButton, 0);
        QCOMPARE(question.destructiveButton, 1);
    }

    // "Delete" sends one DELETE; while it runs a second confirmation sends
    // nothing; its success lets the gallery go and leaves the screen.
    void deletionSucceeds()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        std::shared_ptr<PendingReply> held;
        f.session.service.routeDeferred("DELETE", QStringLiteral("/api/v1/galleries/g1"),
                                        [&](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                            held = std::move(reply);
                                        });
        Screen screen(f);
        screen.clickMenuRow(QStringLiteral("Delete Gallery"));
        QVERIFY(!screen.view.isGalleryMenuShown());
        QCOMPARE(f.dialogs.open.size(), 1);
        QVERIFY(f.dialogs.answer(QStringLiteral("Delete")));
        QVERIFY(screen.view.isDeleting());
        QTRY_VERIFY(held);

        screen.clickMenuRow(QStringLiteral("Delete Gallery"));
        QCOMPARE(f.dialogs.open.first().question.text, QStringLiteral("Deleting gallery..."));
        QVERIFY(f.dialogs.answer(QStringLiteral("Delete")));
        QTest::qWait(100);
        const QList<RecordedRequest> deletes = f.session.service.requests("DELETE", QStringLiteral("/api/v1/galleries/g1"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().body, QByteArray("{}"));
        QVERIFY(f.uploader().selectedGallery());
        QCOMPARE(screen.backs, 0);

        held->send(FakeResponse::json(200, "{}"));
        QTRY_VERIFY(!screen.view.isDeleting());
        QVERIFY(!f.uploader().selectedGallery());
        QCOMPARE(screen.backs, 1);
        QVERIFY(!f.services().alerts().currentError());
    }

    // "Cancel" deletes nothing; a refused deletion keeps the gallery and the
    // screen and says why.
    void deletionFails()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.session.service.route("DELETE", QStringLiteral("/api/v1/galleries/g1"),
                                [](const RecordedRequest &) { return FakeResponse::json(404, "{}"); });
        Screen screen(f);
        screen.view.showDeleteAlert();
        QVERIFY(f.dialogs.answer(QStringLiteral("Cancel")));
        QTest::qWait(50);
        QVERIFY(f.session.service.requests("DELETE", QStringLiteral("/api/v1/galleries/g1")).isEmpty());

        screen.view.showDeleteAlert();
        QVERIFY(f.dialogs.answer(QStringLiteral("Delete")));
        QTRY_VERIFY(f.services().alerts().currentError());
        QVERIFY(!screen.view.isDeleting());
        const UserFacingError error = *f.services().alerts().currentError();
        QCOMPARE(error.title, QStringLiteral("Delete Failed"));
        QCOMPARE(error.message, QStringLiteral("Could not delete gallery: HTTP error: 404"));
        QVERIFY(f.uploader().selectedGallery());
        QCOMPARE(screen.backs, 0);
        // No crash report: no error object goes with the alert.
        QTest::qWait(100);
        QVERIFY(f.session.reports().isEmpty());
    }

    // The back button and the idle screen's picture.
    void backAndScreenshot()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Screen screen(f);
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-upload-tab"))));
        screen.button(QStringLiteral("streamTab"))->click();
        QVERIFY(screen.view.grab().save(screenArtifactPath(QStringLiteral("gallery-stream-tab"))));
        screen.view.showGalleryMenu();
        QVERIFY(screen.view.galleryMenu()->grab().save(screenArtifactPath(QStringLiteral("gallery-menu"))));
        screen.view.galleryMenu()->hide();
        auto *back = screen.button<QToolButton>(QStringLiteral("backButton"));
        QCOMPARE(back->toolTip(), QStringLiteral("Back to Gallery Selection"));
        back->click();
        QCOMPARE(screen.backs, 1);
    }

    // The gallery opens, in place of the grid whose card had the keyboard,
    // with the keyboard on "Choose Files"; every Tab stop shows itself.
    void opensWithTheKeyboardOnChooseFiles()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *previous = new QPushButton(QStringLiteral("a card of the grid"), &window);
        layout->addWidget(previous);
        window.resize(720, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window, kLongWaitMs));
        previous->setFocus(Qt::TabFocusReason);
        // As the router swaps screens.
        previous->hide();
        previous->deleteLater();
        auto *view = new GalleryView(f.uploader(), f.services().authenticator(), f.screenContext(f.session.browser),
                                     [] {}, &window);
        layout->addWidget(view);
        view->show();
        QCOMPARE(QApplication::focusWidget(), view->dropArea()->chooseButton());

        const QList<QWidget *> chain = tabChain(&window);
        QVERIFY(chain.contains(view->dropArea()->chooseButton()));
        QVERIFY2(unmarkedStops(chain).isEmpty(), qPrintable(unmarkedStops(chain)));
    }

    // Opened by a mouse user (no Tab pressed in the window yet), the gallery
    // still shows where the keyboard is: "Choose Files" has its focus mark.
    void chooseFilesShowsItsFocusMarkWhenTheGalleryOpens()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        window.resize(720, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window, kLongWaitMs));
        QVERIFY(!window.testAttribute(Qt::WA_KeyboardFocusChange));
        auto *view = new GalleryView(f.uploader(), f.services().authenticator(), f.screenContext(f.session.browser),
                                     [] {}, &window);
        layout->addWidget(view);
        view->show();
        QPushButton *choose = view->dropArea()->chooseButton();
        QCOMPARE(QApplication::focusWidget(), choose);
        QVERIFY(styleDrawsFocusMark(choose));
        const int perimeter = 2 * (choose->width() + choose->height());
        const int marked = pixelsOfFocusMark(choose);
        QVERIFY2(marked > perimeter / 4, qPrintable(QStringLiteral("%1 of %2").arg(marked).arg(perimeter)));
    }

    // Escape leaves the gallery as the back button does; with the gallery
    // menu open it closes the menu first.
    void escapeGoesBack()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Screen screen(f);
        screen.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen.view, kLongWaitMs));
        screen.button(QStringLiteral("uploadTab"))->setFocus();
        screen.view.showGalleryMenu();
        QVERIFY(screen.view.isGalleryMenuShown());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &screen.view, Qt::Key_Escape);
        QTRY_VERIFY(!screen.view.isGalleryMenuShown());
        QCOMPARE(screen.backs, 0);
        screen.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen.view, kLongWaitMs));
        screen.button(QStringLiteral("uploadTab"))->setFocus();
        QTest::keyClick(screen.button(QStringLiteral("uploadTab")), Qt::Key_Escape);
        QCOMPARE(screen.backs, 1);
    }

    // The Upload/Stream switch sits in the middle of the toolbar, and the
    // chosen half stands apart from the other in light and dark palettes.
    void tabSwitchIsCentredAndTheChosenHalfStandsOut_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void tabSwitchIsCentredAndTheChosenHalfStandsOut()
    {
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        QPalette palette = before;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        }
        QApplication::setPalette(palette);
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        Screen screen(f);
        QWidget *upload = screen.button(QStringLiteral("uploadTab"));
        QWidget *stream = screen.button(QStringLiteral("streamTab"));
        QTRY_VERIFY(upload->isVisible() && stream->width() > 0);
        const int middle = (upload->mapTo(&screen.view, QPoint(0, 0)).x()
                            + stream->mapTo(&screen.view, QPoint(stream->width(), 0)).x())
                           / 2;
        QVERIFY2(qAbs(middle - screen.view.width() / 2) <= 4, qPrintable(QString::number(middle)));

        // The two halves' middles: the chosen one in the selection colour.
        const auto centre = [](QWidget *segment) {
            const QImage image = segment->grab().toImage();
            return QColor(image.pixel(image.width() / 6, image.height() / 2));
        };
        const QColor chosen = centre(upload);
        const QColor other = centre(stream);
        QCOMPARE(chosen, QApplication::palette().color(QPalette::Highlight));
        const int distance = qAbs(chosen.red() - other.red()) + qAbs(chosen.green() - other.green())
            + qAbs(chosen.blue() - other.blue());
        QVERIFY2(distance > 150, qPrintable(QString::number(distance)));
        screen.button(QStringLiteral("streamTab"))->click();
        QCOMPARE(centre(stream), QApplication::palette().color(QPalette::Highlight));
    }
};

BRISVEL_GUI_TEST_MAIN(TestGalleryView)
#include "tst_galleryview.moc"
