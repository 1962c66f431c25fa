#include "GalleryScreenFixture.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/MenuBarManager.h"
#include "screens/ManualUploadStatus.h"
#include "services/ErrorAlertManager.h"
#include "upload/UploadRunAccount.h"
#include "upload/UploadSession.h"
#include "upload/Uploader.h"

#include <QSignalSpy>

// What the user sees of a run's end, wherever they look: the upload bar, the
// status item and the alerts, over the program's own services and fakes.
class TestRunOutcome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { UploadSession::setRetryBaseDelay(std::chrono::milliseconds(1)); }

    // Two files dropped, two more dropped while they upload; the later two
    // fail. The run is one run of four files that ended short: the bar never
    // says "Completed", the status item shows the failed look, and one account
    // names the two files that joined the run.
    void runThatGrowsAndEndsShort()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();

        ManualUploadStatus bar(uploader);
        bar.show();
        MenuBarManager tray(std::chrono::milliseconds(50));
        tray.setupStatusItem({});
        tray.observe(uploader);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);
        // Every title the bar took as the run went: it refreshes at once on
        // each change of state and of the run's files.
        QStringList titles;
        const auto noteTitle = [&titles, &bar] {
            if (titles.isEmpty() || titles.last() != bar.title())
                titles.append(bar.title());
        };
        connect(&uploader, &Uploader::uploadStateChanged, &bar, noteTitle);
        connect(&uploader, &Uploader::runTallyChanged, &bar, noteTitle);
        // Errors raised while the run went, and whether any is left on show.
        QStringList errors;
        connect(&services.alerts(), &ErrorAlertManager::currentErrorChanged, &bar, [&errors, &services] {
            if (services.alerts().currentError())
                errors.append(services.alerts().currentError()->message);
        });

        const QList<QUrl> first = f.files({3000, 4000});
        const QList<QUrl> joined = f.files({5000, 6000});
        for (const QUrl &file : joined)
            f.storage.alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        f.storage.setHolding(true);
        uploader.queueFiles(first, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.heldCount(), 2, kWaitMs);
        QCOMPARE(bar.title(), QStringLiteral("Uploading 1 of 2"));
        uploader.queueFiles(joined, UploadMethod::dragAndDrop);
        QCOMPARE(uploader.runTally().given, 4);
        QCOMPARE(bar.title(), QStringLiteral("Uploading 1 of 4"));
        f.storage.setHolding(false);
        f.storage.releaseAll();

        QTRY_COMPARE_WITH_TIMEOUT(accounts.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        for (const QUrl &file : first)
            QVERIFY2(f.storage.hasForm(file.fileName()), qPrintable(file.fileName()));

        // The bar: never "Completed", and the outcome held after the run.
        QVERIFY2(!titles.contains(QStringLiteral("Completed")), qPrintable(titles.join(" | ")));
        QVERIFY2(titles.contains(QStringLiteral("2 of 4 uploaded")), qPrintable(titles.join(" | ")));
        QCOMPARE(bar.title(), QStringLiteral("2 of 4 uploaded"));
        QCOMPARE(bar.subtitle(), QStringLiteral("2 not uploaded"));
        QCOMPARE(bar.iconName(), QStringLiteral("exclamationmark.triangle.fill"));

        // The status item: the failed look, never "Upload Complete", and it
        // stays once the uploader is idle again.
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed));
        for (const QList<QVariant> &look : std::as_const(looks))
            QVERIFY(look.first().value<StatusItemLook>().assetName != QStringLiteral("MenuBarIcon-Success"));
        QTest::qWait(200);
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed));

        // One account for the run, naming the files that joined it; the first
        // file's own alert gave way to it.
        const UploadRunAccount::Account account = *services.runAccount().lastAccount();
        QCOMPARE(account.total, 4);
        QCOMPARE(account.arrived, 2);
        QCOMPARE(QSet<QUrl>(account.missing.cbegin(), account.missing.cend()),
                 QSet<QUrl>(joined.cbegin(), joined.cend()));
        const std::optional<ActionAlert> &alert = services.alerts().currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Upload Incomplete"));
        QVERIFY2(alert->message.startsWith(QStringLiteral("2 of 4 files arrived in \u201CSummer Wedding\u201D. ")),
                 qPrintable(alert->message));
        for (const QUrl &file : joined)
            QVERIFY2(alert->message.contains(file.fileName()), qPrintable(file.fileName()));
        QCOMPARE(errors.size(), 1);
        QVERIFY(!services.alerts().currentError());
        QTest::qWait(200);
        QCOMPARE(accounts.size(), 1);

        // "Try Again" once the storage takes them: every file arrives, the next
        // run begins and ends complete, and no alert is left.
        for (const QUrl &file : joined)
            f.storage.answerNormally(QStringLiteral("/form/") + file.fileName());
        looks.clear();
        titles.clear();
        QVERIFY(services.runAccount().tryAgain(account));
        services.alerts().clearCurrentActionAlert();
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        for (const QUrl &file : joined)
            QVERIFY2(f.storage.hasForm(file.fileName()), qPrintable(file.fileName()));
        QCOMPARE(bar.title(), QStringLiteral("Completed"));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed));
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        QCOMPARE(accounts.size(), 1);
        QVERIFY(!services.alerts().currentError());
        QVERIFY(!services.alerts().currentActionAlert());
    }

    // A cancel with files not uploaded is a run that ended short too.
    void cancelledRunShowsTheFailedLookUntilTheNextRun()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.storeAssets();
        Uploader &uploader = f.uploader();
        MenuBarManager tray(std::chrono::milliseconds(50));
        tray.setupStatusItem({});
        tray.observe(uploader);
        f.storage.setHolding(true);
        uploader.queueFiles(f.files({1000, 2000}), UploadMethod::filePicker);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.heldCount(), 2, kWaitMs);
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::uploading));
        uploader.cancelByUser();
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed));
        f.storage.setHolding(false);
        f.storage.releaseAll();
        QTest::qWait(200);
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed));

        // The next run: its own look, and "Upload Complete" when all arrived.
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        uploader.queueFiles(f.files({3000}), UploadMethod::filePicker);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        QCOMPARE(looks.first().first().value<StatusItemLook>(), MenuBarManager::lookFor(UploadState::uploading));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed));
    }
};

BRISVEL_GUI_TEST_MAIN(TestRunOutcome)
#include "tst_runoutcome.moc"
