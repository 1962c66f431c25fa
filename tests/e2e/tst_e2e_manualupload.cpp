#include "EndToEndApp.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "app/AppDelegate.h"
#include "app/MenuBarManager.h"
#include "screens/DropAreaView.h"
#include "screens/GalleryView.h"
#include "screens/ManualUploadStatus.h"
#include "root/AppServices.h"
#include "upload/Uploader.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {
// Generous: uploads on a loaded machine take their time.
constexpr int kUploadTimeoutMs = 180'000;

// Each run of equal values once.
template<typename T>
QList<T> withoutRepeats(const QList<T> &values)
{
    QList<T> result;
    std::unique_copy(values.cbegin(), values.cend(), std::back_inserter(result));
    return result;
}

// What the manual upload bar showed, each change once: its title while shown,
// "hidden" while not.
class BarPassage : public QObject
{
public:
    explicit BarPassage(const ManualUploadStatus &bar)
        : m_bar(bar)
    {
        // The bar follows the uploader's state at once and its progress a few
        // times per second; looking often sees every title it shows.
        connect(&m_timer, &QTimer::timeout, this, &BarPassage::sample);
        m_timer.start(5);
        sample();
    }

    void sample()
    {
        const QString now = m_bar.isVisible() ? m_bar.title() : QStringLiteral("hidden");
        if (m_seen.isEmpty() || m_seen.last() != now)
            m_seen.append(now);
    }

    QStringList seen() const { return m_seen; }

    // Empty when the bar went hidden → uploading (file numbers never going
    // back: the file after those that arrived) → "Completed" → hidden; else what was wrong.
    static QString check(const QStringList &seen, int totalFiles)
    {
        static const QRegularExpression counted(QStringLiteral("^Uploading (\\d+) of (\\d+)$"));
        int stage = 0; // 0 hidden, 1 uploading, 2 completed, 3 hidden again
        int lastFile = 0;
        bool counting = false;
        for (const QString &title : seen) {
            const QRegularExpressionMatch match = counted.match(title);
            if (title == QLatin1String("hidden") && (stage == 0 || stage == 2)) {
                stage = stage == 0 ? 0 : 3;
            } else if ((stage == 0 || stage == 1) && (title == QLatin1String("Uploading") || match.hasMatch())) {
                stage = 1;
                if (match.hasMatch()) {
                    const int file = match.captured(1).toInt();
                    if (match.captured(2).toInt() != totalFiles || file < lastFile || file < 1 || file > totalFiles)
                        return QStringLiteral("unexpected \"%1\"").arg(title);
                    lastFile = file;
                    counting = true;
                }
            } else if (stage == 1 && title == QLatin1String("Completed")) {
                stage = 2;
            } else {
                return QStringLiteral("\"%1\" out of order").arg(title);
            }
        }
        if (stage != 3)
            return QStringLiteral("ended before the bar went away");
        if (!counting)
            return QStringLiteral("never counted the files");
        return {};
    }

private:
    const ManualUploadStatus &m_bar;
    QTimer m_timer;
    QStringList m_seen;
};

} // namespace

// A signed-in user opens a gallery and drops twenty photographs of mixed sizes
// on its drop zone (one large enough to go in parts): every file arrives byte
// for byte, the upload bar passes through its states and the tray icon shows
// each of them.
class TestEndToEndManualUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void barPassageIsChecked_data()
    {
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<bool>("valid");
        const QString hidden = QStringLiteral("hidden");
        QTest::newRow("whole passage") << QStringList{hidden, "Uploading", "Uploading 1 of 3", "Uploading 3 of 3",
                                                      "Completed", hidden}
                                       << true;
        QTest::newRow("file number going back") << QStringList{hidden, "Uploading 2 of 3", "Uploading 1 of 3",
                                                               "Completed", hidden}
                                                << false;
        QTest::newRow("other total") << QStringList{hidden, "Uploading 1 of 4", "Completed", hidden} << false;
        QTest::newRow("never completed") << QStringList{hidden, "Uploading 1 of 3", hidden} << false;
        QTest::newRow("still shown") << QStringList{hidden, "Uploading 1 of 3", "Completed"} << false;
        QTest::newRow("never counted") << QStringList{hidden, "Uploading", "Completed", hidden} << false;
    }

    // The check below must tell a broken passage from a whole one.
    void barPassageIsChecked()
    {
        QFETCH(QStringList, seen);
        QFETCH(bool, valid);
        QCOMPARE(BarPassage::check(seen, 3).isEmpty(), valid);
    }

    void dropTwentyFiles()
    {
        EndToEndApp app(QStringLiteral("manualupload"));
        StandInService &service = app.service();
        QVERIFY(app.start());
        QVERIFY(app.signIn());
        QVERIFY(app.workspaceChosen(StandInService::kOwnedWorkspaceId));
        QVERIFY(app.chooseGallery(StandInService::kPortraitsGalleryId));

        // The router shows the gallery's screen, on its Upload tab.
        GalleryView *gallery = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((gallery = app.galleryScreen()) && gallery->isVisible(), kUploadTimeoutMs);
        DropAreaView *dropZone = gallery->dropArea();
        QVERIFY(dropZone->isVisible());
        ManualUploadStatus *bar = gallery->manualUploadStatus();
        QVERIFY(!bar->isVisible());
        QVERIFY(app.screenshot(QStringLiteral("gallery")));

        // Mixed sizes: empty-ish, small, a few megabytes, and one over the
        // large-file threshold, which goes to the storage in parts.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QList<QUrl> dropped;
        QHash<QString, QByteArray> sources;
        for (int i = 0; i < 20; ++i) {
            qsizetype size = qsizetype(i) * 4099 + 1;
            if (i == 7)
                size = Uploader::kLargeFileThreshold + 2 * 1024 * 1024 + 123;
            else if (i % 4 == 1)
                size = qsizetype(i) * 250'000 + 17;
            const QString name = QStringLiteral("portrait-%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
            sources.insert(name, randomBytes(size, quint32(100 + i)));
            dropped.append(writeDatedFile(folder.filePath(name), sources.value(name)));
        }

        Uploader &uploader = app.services().uploader();
        MenuBarManager &tray = app.shell().menuBar();
        QList<UploadState> states{uploader.uploadState()};
        QObject::connect(&uploader, &Uploader::uploadStateChanged, &uploader,
                         [&] { states.append(uploader.uploadState()); });
        QList<StatusItemLook> looks{tray.currentLook()};
        QObject::connect(&tray, &MenuBarManager::lookChanged, &tray,
                         [&](const StatusItemLook &look) { looks.append(look); });
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        BarPassage passage(*bar);

        // The storage holds its answers for a moment, so the window is seen
        // mid-upload however fast the machine is.
        service.storage().setHolding(true);
        QVERIFY(EndToEndApp::drop(dropZone, dropped));
        QTRY_VERIFY_WITH_TIMEOUT(uploader.uploadState() == UploadState::uploading && bar->isVisible()
                                     && service.storage().heldCount() > 0,
                                 kUploadTimeoutMs);
        QCOMPARE(uploader.totalFilesInQueue(), 20);
        QCOMPARE(uploader.uploadMethod(), std::optional<UploadMethod>(UploadMethod::dragAndDrop));
        QVERIFY(app.screenshot(QStringLiteral("uploading")));
        service.storage().setHolding(false);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 20, kUploadTimeoutMs);
        for (const QList<QVariant> &outcome : std::as_const(finished))
            QVERIFY2(outcome.at(1).toBool(), qPrintable(outcome.at(0).toUrl().fileName()));
        QTRY_COMPARE_WITH_TIMEOUT(bar->title(), QStringLiteral("Completed"), kUploadTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("completed")));
        QTRY_VERIFY_WITH_TIMEOUT(uploader.uploadState() == UploadState::idle, kUploadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), kUploadTimeoutMs);
        // The tray icon goes back to its resting look a moment after the end.
        QTRY_COMPARE_WITH_TIMEOUT(tray.currentLook(), MenuBarManager::lookFor(UploadState::idle), kUploadTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("idle-again")));

        // Every object the storage kept equals its source, once each.
        QCOMPARE(service.storedFiles().size(), 20);
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            QCOMPARE(service.assetsCreated(StandInService::kPortraitsGalleryId, it.key()), 1);
            QFile stored(service.uploadFolder() + QStringLiteral("/harbourlight/portraits/") + it.key());
            QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(it.key()));
            QVERIFY2(stored.readAll() == it.value(), qPrintable(it.key()));
        }
        // The large one went in parts.
        QCOMPARE(service.api().requests("POST", QStringLiteral("/api/v1/multipart_uploads/complete")).size(), 1);

        // The bar passed through its states in order.
        passage.sample();
        const QString wrong = BarPassage::check(passage.seen(), 20);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral(" in ") + passage.seen().join(QStringLiteral(" | "))));

        // So did the upload, and the icon followed.
        const QList<UploadState> expected{UploadState::idle, UploadState::uploading, UploadState::completed,
                                          UploadState::idle};
        QCOMPARE(withoutRepeats(states), expected);
        QList<StatusItemLook> expectedLooks;
        for (const UploadState state : expected)
            expectedLooks.append(MenuBarManager::lookFor(state));
        QCOMPARE(withoutRepeats(looks), expectedLooks);
        QVERIFY(tray.statusItem() && !tray.statusItem()->icon().isNull());
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndManualUpload)
#include "tst_e2e_manualupload.moc"
