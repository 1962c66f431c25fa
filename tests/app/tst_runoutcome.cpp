#include "GalleryScreenFixture.h"
#include "TestMain.h"
#include "Waits.h"

#include "AssetRoutes.h"

#include "app/ErrorAlertPresenter.h"
#include "app/MenuBarManager.h"
#include "screens/DialogHost.h"
#include "screens/ManualUploadStatus.h"
#include "services/ErrorAlertManager.h"
#include "upload/FolderMonitoringManager.h"
#include "upload/UploadRunAccount.h"
#include "upload/UploadSession.h"
#include "upload/Uploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

namespace {
QList<QMessageBox *> openBoxes(QWidget *window)
{
    QList<QMessageBox *> result;
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            result.append(box);
    }
    return result;
}

QAbstractButton *buttonNamed(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
} // namespace

namespace {

QString formOf(const QUrl &file)
{
    return QStringLiteral("/form/") + file.fileName();
}

// Every title the bar takes, as it changes: it refreshes at once on each change
// of state and of the run's files.
std::shared_ptr<QStringList> recordTitles(Uploader &uploader, ManualUploadStatus &bar)
{
    auto titles = std::make_shared<QStringList>();
    const auto note = [titles, &bar] {
        if (titles->isEmpty() || titles->last() != bar.title())
            titles->append(bar.title());
    };
    QObject::connect(&uploader, &Uploader::uploadStateChanged, &bar, note);
    QObject::connect(&uploader, &Uploader::runTallyChanged, &bar, note);
    return titles;
}

// A run stays in `completed`, and the tray shows it, long enough for a test
// that looks every 50 ms on a busy machine to see it (the fixture's pause is 50 ms).
constexpr std::chrono::milliseconds kCompletedShown{1500};
void pauseLongInCompleted()
{
    Uploader::setRunTimings(kCompletedShown, std::chrono::milliseconds(20));
}

QStringList assetsOf(const QSignalSpy &looks)
{
    QStringList assets;
    for (const QList<QVariant> &look : looks)
        assets.append(look.first().value<StatusItemLook>().assetName);
    return assets;
}

// Files above 25 MiB go in three parts; the others as one form each. The
// completion of each multipart upload waits for the test (`completion`).
void routeLargeFilesInParts(GalleryScreenFixture &f, std::shared_ptr<PendingReply> &completion)
{
    FakeService &api = f.session.service;
    api.route("POST", QStringLiteral("/api/v1/assets"), [&f](const RecordedRequest &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString name = body.value(QStringLiteral("asset_name")).toString();
        if (body.value(QStringLiteral("upload_type")).toString() != QLatin1String("multipart"))
            return assetGoingToStorage(f.storage, request);
        QJsonArray urls;
        for (const QString &url : f.storage.partUrls(name, 3))
            urls.append(QJsonObject{{QStringLiteral("upload_url"), url}});
        const QJsonObject version{{QStringLiteral("id"), QStringLiteral("version-") + name},
                                  {QStringLiteral("status"), QStringLiteral("pending")},
                                  {QStringLiteral("tenant"), QStringLiteral("a")},
                                  {QStringLiteral("original_key"), QStringLiteral("originals/") + name},
                                  {QStringLiteral("upload_id"), QStringLiteral("up-") + name},
                                  {QStringLiteral("upload_urls"), urls}};
        const QJsonObject answer{{QStringLiteral("id"), QStringLiteral("asset-") + name},
                                 {QStringLiteral("version"), QStringLiteral("1")},
                                 {QStringLiteral("version_data"), version}};
        return FakeResponse::json(201, QJsonDocument(answer).toJson());
    });
    api.routeDeferred("POST", QStringLiteral("/api/v1/multipart_uploads/complete"),
                      [&completion](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                          completion = std::move(reply);
                      });
}

FolderMonitoringManager::Timings liveTimings()
{
    FolderMonitoringManager::Timings timings;
    timings.stabilityWait = std::chrono::milliseconds(60);
    timings.pollInterval = std::chrono::milliseconds(20);
    timings.retryDelay = std::chrono::milliseconds(40);
    timings.givenUpPause = std::chrono::milliseconds(150);
    timings.monitor = {std::chrono::milliseconds(20), 6, std::chrono::milliseconds(30)};
    return timings;
}

void writeLiveFile(const QUrl &file)
{
    QFile out(file.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(5000, 'l')) != 5000)
        qFatal("cannot write %s", qPrintable(file.toLocalFile()));
}

QStringList createdAssets(FakeService &api)
{
    QStringList names;
    for (const RecordedRequest &request : api.requests("POST", QStringLiteral("/api/v1/assets")))
        names.append(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("asset_name")).toString());
    return names;
}

} // namespace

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
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();

        ManualUploadStatus bar(uploader);
        bar.show();
        MenuBarManager tray(kCompletedShown);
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

    // The live folder goes away while the account of a run that ended short
    // is open: its "Folder Monitoring Error" waits, and opens once the user
    // has answered the account, never beside it.
    void liveFolderErrorWaitsForTheAccount()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        DialogHost host;
        QMainWindow window;
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kLongWaitMs));
        host.setMainWindow(&window);
        new ErrorAlertPresenter(services.alerts(), host, &window);
        QTemporaryDir parent;
        const QString live = parent.filePath(QStringLiteral("Live"));
        QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("Live")));
        FolderMonitoringManager folders(uploader, services.alerts(), services.defaults());
        folders.selectFolder(QUrl::fromLocalFile(live));
        QVERIFY(folders.isWatching());

        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);
        const QList<QUrl> failing = f.files({3000, 4000});
        for (const QUrl &file : failing)
            f.storage.alwaysAnswer(QStringLiteral("/form/") + file.fileName(), 500);
        uploader.queueFiles(failing, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(accounts.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(&window).size(), 1, kWaitMs);
        QCOMPARE(openBoxes(&window).first()->text(), QStringLiteral("Upload Incomplete"));

        QVERIFY(QDir(live).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!folders.isWatching(), kWaitMs);
        QCOMPARE(services.alerts().waitingCount(), 1);
        QTest::qWait(100);
        QCOMPARE(openBoxes(&window).size(), 1);
        QMessageBox *box = openBoxes(&window).first();
        QCOMPARE(box->text(), QStringLiteral("Upload Incomplete"));

        buttonNamed(box, QStringLiteral("Close"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(&window).size(), 1, kWaitMs);
        box = openBoxes(&window).first();
        QCOMPARE(box->text(), QStringLiteral("Folder Monitoring Error"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("The live folder \u201CLive\u201D is no longer available. Choose it again once it is back."));
        buttonNamed(box, QStringLiteral("OK"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(&window).isEmpty(), kWaitMs);
        QVERIFY(!services.alerts().currentError());
        QVERIFY(!services.alerts().currentActionAlert());
        QCOMPARE(services.alerts().waitingCount(), 0);
        QCOMPARE(accounts.size(), 1);
    }

    // The user's cancel is no failure: the status item goes back to its idle
    // look at once (the bar and the account say cancelled). A file whose last
    // step was still under way at the cancel ends after it and arrives: the
    // bar, the tally and the account count it alike, once.
    void cancelWithAFileInFlightCountsItOnceEverywhere()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        // Files above 25 MiB go in parts; the completion of the large file waits for the test.
        std::shared_ptr<PendingReply> completion;
        routeLargeFilesInParts(f, completion);

        ManualUploadStatus bar(uploader);
        bar.show();
        MenuBarManager tray(kCompletedShown);
        tray.setupStatusItem({});
        tray.observe(uploader);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);

        const QList<QUrl> small = f.files({1000, 2000, 3000});
        // Posts whose bodies went out wait for the storage's answer after the
        // cancel: the storage refuses these.
        for (const QUrl &file : small) {
            f.storage.holdPath(formOf(file));
            f.storage.failNext(formOf(file), 503);
        }
        const QUrl large = f.files({Uploader::kLargeFileThreshold + 1}).first();
        uploader.queueFiles(small + QList<QUrl>{large}, UploadMethod::filePicker);
        QTRY_VERIFY_WITH_TIMEOUT(completion, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.heldCount(), 3, kWaitMs);
        QCOMPARE(bar.title(), QStringLiteral("Uploading 1 of 4"));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::uploading));

        bar.cancelUpload();
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::idle));
        QCOMPARE(bar.title(), QStringLiteral("Upload cancelled"));
        QCOMPARE(bar.subtitle(), QStringLiteral("0 of 4 uploaded before the cancel"));
        f.storage.releaseAll();

        // The large file's last step ends after the cancel: it is stored.
        completion->send(FakeResponse::json(200, "{}"));
        QTRY_COMPARE_WITH_TIMEOUT(accounts.size(), 1, kWaitMs);
        QCOMPARE(uploader.runTally().given, 4);
        QCOMPARE(uploader.runTally().arrived, 1);
        QCOMPARE(uploader.runTally().notArrived, 3);
        QCOMPARE(bar.title(), QStringLiteral("Upload cancelled"));
        QCOMPARE(bar.subtitle(), QStringLiteral("1 of 4 uploaded before the cancel"));
        const UploadRunAccount::Account account = *services.runAccount().lastAccount();
        QVERIFY(account.cancelled);
        QCOMPARE(account.arrived, 1);
        QCOMPARE(account.total, 4);
        QCOMPARE(QSet<QUrl>(account.missing.cbegin(), account.missing.cend()), QSet<QUrl>(small.cbegin(), small.cend()));
        const std::optional<ActionAlert> &alert = services.alerts().currentActionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Upload Cancelled"));
        QVERIFY2(alert->message.startsWith(QStringLiteral("1 of 4 files arrived")), qPrintable(alert->message));
        // Nothing failed: the status item never showed the failed look.
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::idle));
        QVERIFY2(!assetsOf(looks).contains(QStringLiteral("MenuBarIcon-Failed")), qPrintable(assetsOf(looks).join(' ')));
        f.storage.releaseAll();

        // The next run: its own look, and "Upload Complete" when all arrived.
        looks.clear();
        services.alerts().clearCurrentActionAlert();
        uploader.queueFiles(f.files({3000}), UploadMethod::filePicker);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        QCOMPARE(looks.first().first().value<StatusItemLook>(), MenuBarManager::lookFor(UploadState::uploading));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed));
    }

    // A cancel leaves a large file's last step waiting for the service, past
    // the moment the account is made: the box on show names it as still
    // waiting, and once it ends (stored, or refused) the box on show, the bar,
    // the tally and the account give the same count. "Try Again" on the box
    // then sends exactly the files it names as not uploaded.
    void boxOnShowFollowsAFileEndingAfterTheCancel_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored after the account") << true;
        QTest::newRow("refused after the account") << false;
    }

    void boxOnShowFollowsAFileEndingAfterTheCancel()
    {
        QFETCH(bool, stored);
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        std::shared_ptr<PendingReply> completion;
        routeLargeFilesInParts(f, completion);
        DialogHost host;
        QMainWindow window;
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kLongWaitMs));
        host.setMainWindow(&window);
        new ErrorAlertPresenter(services.alerts(), host, &window);
        ManualUploadStatus bar(uploader);
        bar.show();
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);
        QSignalSpy updates(&services.runAccount(), &UploadRunAccount::accountUpdated);

        // The small files' bodies stall early: the cancel stops them unsent.
        const QList<QUrl> small = f.files({12'000'000, 12'000'001, 12'000'002});
        for (const QUrl &file : small)
            f.storage.stallBodyNext(formOf(file), 20'000);
        const QUrl large = f.files({Uploader::kLargeFileThreshold + 1}).first();
        uploader.queueFiles(small + QList<QUrl>{large}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(completion, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.stalledBodies(), 3, kWaitMs);

        bar.cancelUpload();
        QCOMPARE(bar.subtitle(), QStringLiteral("0 of 4 uploaded before the cancel"));
        // The account does not wait for the service's answer.
        QTRY_COMPARE_WITH_TIMEOUT(accounts.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(&window).size(), 1, kWaitMs);
        QMessageBox *box = openBoxes(&window).first();
        QCOMPARE(box->text(), QStringLiteral("Upload Cancelled"));
        QVERIFY2(box->informativeText().startsWith(QStringLiteral("0 of 4 files arrived")), qPrintable(box->informativeText()));
        QVERIFY2(box->informativeText().contains(QStringLiteral("Still waiting for the storage: ") + large.fileName()),
                 qPrintable(box->informativeText()));
        QCOMPARE(bar.subtitle(), QStringLiteral("0 of 4 uploaded before the cancel"));

        completion->send(stored ? FakeResponse::json(200, "{}") : FakeResponse::json(400, "{}"));
        QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 1, kWaitMs);
        const qint64 arrived = stored ? 1 : 0;
        const QString count = QStringLiteral("%1 of 4").arg(arrived);
        QCOMPARE(uploader.runTally().arrived, arrived);
        QCOMPARE(uploader.runTally().notArrived, 4 - arrived);
        QCOMPARE(bar.subtitle(), count + QStringLiteral(" uploaded before the cancel"));
        const UploadRunAccount::Account account = *services.runAccount().lastAccount();
        QCOMPARE(account.arrived, arrived);
        QCOMPARE(account.total, 4);
        QVERIFY(account.underWay.isEmpty());
        QList<QUrl> notUploaded = small;
        if (!stored)
            notUploaded.append(large);
        QCOMPARE(QSet<QUrl>(account.missing.cbegin(), account.missing.cend()),
                 QSet<QUrl>(notUploaded.cbegin(), notUploaded.cend()));
        QCOMPARE(account.missing.size(), notUploaded.size());
        // The box on show says it: one box, the account's words.
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(&window).size() == 1
                                     && openBoxes(&window).first()->informativeText() == UploadRunAccount::message(account),
                                 kWaitMs);
        box = openBoxes(&window).first();
        QCOMPARE(box->text(), QStringLiteral("Upload Cancelled"));
        QVERIFY2(box->informativeText().startsWith(count + QStringLiteral(" files arrived")),
                 qPrintable(box->informativeText()));
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(services.alerts().waitingCount(), 0);

        // "Try Again" sends what the box names, and nothing stored is sent twice.
        f.session.service.clearRequests();
        const std::shared_ptr<PendingReply> answered = completion;
        buttonNamed(box, QStringLiteral("Try Again"))->click();
        if (!stored) {
            QTRY_VERIFY_WITH_TIMEOUT(completion != answered, kWaitMs);
            completion->send(FakeResponse::json(200, "{}"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        const QStringList again = createdAssets(f.session.service);
        QStringList expected;
        for (const QUrl &file : std::as_const(notUploaded))
            expected.append(file.fileName());
        QCOMPARE(QSet<QString>(again.cbegin(), again.cend()), QSet<QString>(expected.cbegin(), expected.cend()));
        QCOMPARE(again.size(), expected.size());
        for (const QUrl &file : small)
            QVERIFY2(f.storage.hasForm(file.fileName()), qPrintable(file.fileName()));
        QCOMPARE(uploader.runTally().arrived, uploader.runTally().total());
    }

    // Four dropped files whose bodies the storage took, all kept, when the
    // user cancels: two answers come at once, one after the account is on
    // show, one never (past the wait for it). The files the storage answered
    // for count as arrived, the one without an answer is named as possibly in
    // the gallery, nothing is offered to send again, no file is sent twice,
    // and the box on show and the bar give the same count at every step.
    void cancelAfterTheBodiesWentOut()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        // The wait for an answer after a cancel is the stall time: long enough
        // for the account to come before it ends.
        UploadSession::setStallTimeout(std::chrono::seconds(15));
        const auto restore = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        DialogHost host;
        QMainWindow window;
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kLongWaitMs));
        host.setMainWindow(&window);
        new ErrorAlertPresenter(services.alerts(), host, &window);
        ManualUploadStatus bar(uploader);
        bar.show();
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);

        const QList<QUrl> files = f.files({90'000, 90'001, 90'002, 90'003});
        for (const QUrl &file : files)
            f.storage.holdPath(formOf(file));
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.heldCount(), 4, kWaitMs);
        for (const QUrl &file : files)
            QVERIFY2(f.storage.hasForm(file.fileName()), qPrintable(file.fileName()));

        const auto boxText = [&window] {
            const QList<QMessageBox *> boxes = openBoxes(&window);
            return boxes.size() == 1 ? boxes.first()->informativeText() : QString();
        };
        bar.cancelUpload();
        QCOMPARE(bar.subtitle(), QStringLiteral("0 of 4 uploaded before the cancel"));
        // Two answers come at once; the account does not wait for the others.
        QVERIFY(f.storage.release(formOf(files[0])));
        QVERIFY(f.storage.release(formOf(files[1])));
        QTRY_COMPARE_WITH_TIMEOUT(accounts.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.runTally().arrived, 2, kWaitMs);
        QCOMPARE(bar.subtitle(), QStringLiteral("2 of 4 uploaded before the cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(boxText().startsWith(QStringLiteral("2 of 4 files arrived")), kWaitMs);
        QCOMPARE(boxText(), UploadRunAccount::message(*services.runAccount().lastAccount()));
        QVERIFY2(boxText().contains(QStringLiteral("Still waiting for the storage: ")), qPrintable(boxText()));
        QCOMPARE(openBoxes(&window).first()->text(), QStringLiteral("Upload Cancelled"));
        QVERIFY(!buttonNamed(openBoxes(&window).first(), QStringLiteral("Try Again")));

        // The third answer comes while the box is on show: it says what the bar says.
        QVERIFY(f.storage.release(formOf(files[2])));
        QTRY_COMPARE_WITH_TIMEOUT(uploader.runTally().arrived, 3, kWaitMs);
        QCOMPARE(bar.subtitle(), QStringLiteral("3 of 4 uploaded before the cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(boxText().startsWith(QStringLiteral("3 of 4 files arrived")), kWaitMs);

        // The last never comes: once the wait is over it is named as possibly stored.
        QTRY_COMPARE_WITH_TIMEOUT(uploader.runTally().notArrived, 1, kWaitMs);
        const UploadRunAccount::Account account = *services.runAccount().lastAccount();
        QCOMPARE(account.arrived, 3);
        QCOMPARE(account.total, 4);
        QVERIFY(account.missing.isEmpty());
        QVERIFY(account.underWay.isEmpty());
        QCOMPARE(account.unconfirmed, QList<QUrl>{files[3]});
        QCOMPARE(bar.subtitle(), QStringLiteral("3 of 4 uploaded before the cancel"));
        QTRY_COMPARE_WITH_TIMEOUT(boxText(), UploadRunAccount::message(account), kWaitMs);
        QVERIFY2(boxText().contains(QStringLiteral("Sent, but not confirmed by the storage: ") + files[3].fileName()),
                 qPrintable(boxText()));
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(services.alerts().waitingCount(), 0);
        // Nothing to send again, and nothing was sent twice.
        QVERIFY(!services.alerts().currentActionAlert());
        QVERIFY(!services.runAccount().tryAgain(account));
        QCOMPARE(createdAssets(f.session.service).size(), 4);
        for (const QUrl &file : files)
            QCOMPARE(f.storage.startedCount(formOf(file)), 1);
        f.storage.releaseAll();
    }

    // Two of four dropped files fail; the user drops them again while the run
    // still uploads, and this time they arrive. One run of four files, every
    // one arrived: the bar never counts six nor says "not uploaded", the status
    // item ends on its success look, no account offers "Try Again", and only
    // the two files that failed were sent once more.
    void failedFilesDroppedAgainIntoTheRunArriveOnce()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        ManualUploadStatus bar(uploader);
        bar.show();
        MenuBarManager tray(kCompletedShown);
        tray.setupStatusItem({});
        tray.observe(uploader);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        const std::shared_ptr<QStringList> titles = recordTitles(uploader, bar);

        const QList<QUrl> files = f.files({3000, 4000, 5000, 6000});
        const QUrl slow = files.at(0);
        const QList<QUrl> refused{files.at(2), files.at(3)};
        // The first file keeps the run (and its batch) going.
        f.storage.holdPath(formOf(slow));
        for (const QUrl &file : refused)
            f.storage.alwaysAnswer(formOf(file), 500);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3, kWaitMs);
        QCOMPARE(uploader.runTally().arrived, 1);
        QCOMPARE(uploader.runTally().notArrived, 2);
        QCOMPARE(bar.title(), QStringLiteral("Uploading 2 of 4"));
        QVERIFY(services.alerts().currentError());

        // Dropped again while the first file still uploads: the same two files
        // of the same run, not two more. They go with the next batch.
        for (const QUrl &file : refused)
            f.storage.answerNormally(formOf(file));
        uploader.queueFiles(refused, UploadMethod::dragAndDrop);
        QCOMPARE(uploader.runTally().given, 4);
        QCOMPARE(uploader.runTally().notArrived, 0);
        QCOMPARE(bar.title(), QStringLiteral("Uploading 2 of 4"));

        QVERIFY(f.storage.release(formOf(slow)));
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 6, kWaitMs);
        for (const QUrl &file : refused)
            QVERIFY2(f.storage.hasForm(file.fileName()), qPrintable(file.fileName()));
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        QCOMPARE(bar.title(), QStringLiteral("Completed"));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed));
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(services.runAccount().lastAccount().has_value(), kWaitMs);

        const UploadRunTally tally = uploader.runTally();
        QCOMPARE(tally.given, 4);
        QCOMPARE(tally.arrived, 4);
        QCOMPARE(tally.notArrived, 0);
        for (const QString &title : std::as_const(*titles)) {
            QVERIFY2(!title.contains(QStringLiteral(" of 6")), qPrintable(titles->join(" | ")));
            QVERIFY2(!title.contains(QStringLiteral("uploaded")), qPrintable(titles->join(" | ")));
        }
        QVERIFY2(!assetsOf(looks).contains(QStringLiteral("MenuBarIcon-Failed")), qPrintable(assetsOf(looks).join(' ')));
        const UploadRunAccount::Account account = *services.runAccount().lastAccount();
        QCOMPARE(account.arrived, 4);
        QCOMPARE(account.total, 4);
        QVERIFY(account.missing.isEmpty());
        QCOMPARE(accounts.size(), 0);
        QVERIFY(!services.alerts().currentActionAlert());
        // The first failure's own alert is taken back: its file is stored now.
        QVERIFY(!services.alerts().currentError());

        // Sent again only where the user sent them again.
        for (const QUrl &file : files) {
            const int expected = refused.contains(file) ? 2 : 1;
            QCOMPARE(assetCreations(f.session.service, file.fileName()), expected);
        }
        QCOMPARE(f.storage.requests("POST", formOf(slow)).size(), 1);
        QCOMPARE(f.storage.requests("POST", formOf(files.at(1))).size(), 1);
    }

    // A live folder's file that fails as its run's last file is tried again
    // by the live folder, in a run of its own: the status item never shows the
    // failed look for it, and ends on the success look once it arrives.
    void liveFolderFileFailingLastIsNoFailureOnTheTray()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        MenuBarManager tray(kCompletedShown);
        tray.setupStatusItem({});
        tray.observe(uploader);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);

        FolderMonitoringManager::Timings timings;
        timings.stabilityWait = std::chrono::milliseconds(60);
        timings.pollInterval = std::chrono::milliseconds(20);
        timings.retryDelay = std::chrono::milliseconds(40);
        timings.givenUpPause = std::chrono::milliseconds(150);
        timings.monitor = {std::chrono::milliseconds(20), 6, std::chrono::milliseconds(30)};
        FolderMonitoringManager live(uploader, services.alerts(), services.defaults(), timings);
        QTemporaryDir folder;
        live.selectFolder(QUrl::fromLocalFile(folder.path()));
        const QUrl streamed = QUrl::fromLocalFile(folder.filePath(QStringLiteral("last.jpg")));
        // Every resend of its first attempt is refused; the live folder's retry goes through.
        f.storage.failNext(formOf(streamed), 500, UploadSession::kMaxAttempts);
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        {
            QFile file(streamed.toLocalFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(5000, 'l'));
        }
        QTRY_COMPARE_WITH_TIMEOUT(live.totalUploaded(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        // It did fail once, as the only file of its run.
        QCOMPARE(outcomes.size(), 2);
        const UploadOutcome failed = outcomes.first().first().value<UploadOutcome>();
        const UploadOutcome arrived = outcomes.last().first().value<UploadOutcome>();
        QVERIFY(!failed.uploaded());
        QVERIFY(arrived.uploaded());
        QVERIFY(failed.run != arrived.run);
        const QStringList shown = assetsOf(looks);
        QVERIFY2(!shown.contains(QStringLiteral("MenuBarIcon-Failed")), qPrintable(shown.join(' ')));
        QVERIFY2(shown.contains(QStringLiteral("MenuBarIcon-Success")), qPrintable(shown.join(' ')));
        QVERIFY(f.storage.hasForm(streamed.fileName()));
        live.stopWatching();
    }

    // A file the live folder gives up on will not be sent again: the status
    // item shows the failed look as soon as it is given up, though every run
    // the file failed in was the live folder's own to retry. The next run
    // after the user answered the box shows its own outcome again.
    void liveFolderFileGivenUpShowsFailedOnTheTray()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        MenuBarManager tray(kCompletedShown);
        tray.setupStatusItem({});
        tray.observe(uploader, &services.alerts());

        FolderMonitoringManager live(uploader, services.alerts(), services.defaults(), liveTimings());
        tray.followLiveFolder(live);
        QSignalSpy givenUp(&live, &FolderMonitoringManager::fileGivenUp);
        QTemporaryDir folder;
        live.selectFolder(QUrl::fromLocalFile(folder.path()));
        const QUrl streamed = QUrl::fromLocalFile(folder.filePath(QStringLiteral("refused.jpg")));
        f.storage.alwaysAnswer(formOf(streamed), 503);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        writeLiveFile(streamed);

        QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, kWaitMs);
        QCOMPARE(givenUp.first().first().toUrl(), streamed);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed));
        // None of its runs before the last was a failure for good.
        const QStringList shown = assetsOf(looks);
        const qsizetype lastRun = shown.lastIndexOf(QStringLiteral("MenuBarIcon-Uploading"));
        QVERIFY2(lastRun > 0, qPrintable(shown.join(' ')));
        QVERIFY2(!shown.first(lastRun).contains(QStringLiteral("MenuBarIcon-Failed")), qPrintable(shown.join(' ')));
        QCOMPARE(shown.last(), QStringLiteral("MenuBarIcon-Failed"));
        QCOMPARE(services.alerts().currentError()->title, QStringLiteral("Folder Monitoring Error"));

        // Answered: the next run that stores everything shows success.
        services.alerts().clearCurrentError();
        const QList<QUrl> fine = f.files({2000});
        uploader.queueFiles(fine, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.runTally().arrived, 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed), kWaitMs);
        live.stopWatching();
    }

    // A failure the user has not answered yet is not hidden by a later run
    // that ends well: a dropped run fails, and while its "Upload Incomplete"
    // waits, a live folder's file fails once and arrives in runs of its own.
    // The status item shows those runs uploading and ends on failed; once the
    // account is answered, a run that stores everything shows success.
    void unansweredFailureOutlastsALaterRun()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        MenuBarManager tray(kCompletedShown);
        tray.setupStatusItem({});
        tray.observe(uploader, &services.alerts());
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);

        const QList<QUrl> failing = f.files({3000, 4000, 5000});
        for (const QUrl &file : failing)
            f.storage.alwaysAnswer(formOf(file), 503);
        uploader.queueFiles(failing, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(accounts.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        QVERIFY(services.alerts().currentActionAlert());
        QCOMPARE(services.alerts().currentActionAlert()->title, QStringLiteral("Upload Incomplete"));

        FolderMonitoringManager live(uploader, services.alerts(), services.defaults(), liveTimings());
        tray.followLiveFolder(live);
        QTemporaryDir folder;
        live.selectFolder(QUrl::fromLocalFile(folder.path()));
        const QUrl streamed = QUrl::fromLocalFile(folder.filePath(QStringLiteral("late.jpg")));
        // Its first run fails (every resend refused); the live folder's retry arrives.
        f.storage.failNext(formOf(streamed), 503, UploadSession::kMaxAttempts);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        writeLiveFile(streamed);
        QTRY_COMPARE_WITH_TIMEOUT(live.totalUploaded(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        const QStringList shown = assetsOf(looks);
        QVERIFY2(shown.count(QStringLiteral("MenuBarIcon-Uploading")) >= 2, qPrintable(shown.join(' ')));
        QVERIFY2(!shown.contains(QStringLiteral("MenuBarIcon-Success")), qPrintable(shown.join(' ')));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::failed));
        QVERIFY(services.alerts().currentActionAlert());

        services.alerts().clearCurrentActionAlert();
        QVERIFY(!services.alerts().currentError());
        QCOMPARE(services.alerts().waitingCount(), 0);
        uploader.queueFiles(f.files({2500}), UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed), kWaitMs);
        live.stopWatching();
    }

    // The user's cancel is no error: the files it stopped in flight send no
    // error report. A real failure after it is reported as ever.
    void cancelSendsNoErrorReport()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        ManualUploadStatus bar(uploader);
        bar.show();
        const QList<QUrl> inFlight = f.files({1000, 2000, 3000});
        // Posts whose bodies went out wait for the storage's answer after the
        // cancel: the storage refuses these.
        for (const QUrl &file : inFlight) {
            f.storage.holdPath(formOf(file));
            f.storage.failNext(formOf(file), 503);
        }
        uploader.queueFiles(inFlight, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.heldCount(), 3, kWaitMs);
        bar.cancelUpload();
        f.storage.releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(uploader.runTally().allEnded(), kWaitMs);
        QCOMPARE(uploader.runTally().notArrived, 3);
        services.alerts().clearCurrentActionAlert();

        // A file refused by the storage: its report comes after any the cancel sent.
        const QUrl refused = f.files({4000}).first();
        f.storage.alwaysAnswer(formOf(refused), 500);
        uploader.queueFiles({refused}, UploadMethod::dragAndDrop);
        const auto mentions = [](const QJsonObject &report, const QUrl &file) {
            return QJsonDocument(report).toJson(QJsonDocument::Compact).contains(file.fileName().toUtf8());
        };
        const auto refusedReported = [&] {
            const QList<QJsonObject> reports = f.session.reports();
            return std::any_of(reports.cbegin(), reports.cend(),
                               [&](const QJsonObject &report) { return mentions(report, refused); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(refusedReported(), kWaitMs);
        for (const QJsonObject &report : f.session.reports()) {
            for (const QUrl &file : inFlight)
                QVERIFY2(!mentions(report, file), QJsonDocument(report).toJson().constData());
        }
        f.storage.releaseAll();
    }

    // A live folder's file fails inside a run of dropped files; the live folder
    // tries it again by itself while the run still uploads, and it arrives.
    // Every file is stored: the bar says "Completed", the status item ends on
    // its success look, and no account is raised.
    void liveFolderRetryInsideARunArrives()
    {
        GalleryScreenFixture f;
        pauseLongInCompleted();
        QVERIFY(f.signIn());
        f.storeAssets();
        AppServices &services = f.services();
        services.alerts().setStartupComplete(true);
        Uploader &uploader = f.uploader();
        ManualUploadStatus bar(uploader);
        bar.show();
        MenuBarManager tray(kCompletedShown);
        tray.setupStatusItem({});
        tray.observe(uploader);
        QSignalSpy looks(&tray, &MenuBarManager::lookChanged);
        QSignalSpy accounts(&services.runAccount(), &UploadRunAccount::accountRaised);
        const std::shared_ptr<QStringList> titles = recordTitles(uploader, bar);

        FolderMonitoringManager::Timings timings;
        timings.stabilityWait = std::chrono::milliseconds(60);
        timings.pollInterval = std::chrono::milliseconds(20);
        timings.retryDelay = std::chrono::milliseconds(40);
        timings.givenUpPause = std::chrono::milliseconds(150);
        timings.monitor = {std::chrono::milliseconds(20), 6, std::chrono::milliseconds(30)};
        FolderMonitoringManager live(uploader, services.alerts(), services.defaults(), timings);
        QTemporaryDir folder;
        live.selectFolder(QUrl::fromLocalFile(folder.path()));

        // A dropped file keeps the first batch going; the live folder's file
        // joins the run, and a second dropped file goes with it in the next batch.
        const QList<QUrl> dropped = f.files({3000, 4000});
        for (const QUrl &file : dropped)
            f.storage.holdPath(formOf(file));
        uploader.queueFiles({dropped.first()}, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(f.storage.heldCount(), 1, kWaitMs);
        const QUrl streamed = QUrl::fromLocalFile(folder.filePath(QStringLiteral("live-1.jpg")));
        // Every attempt of its first upload is refused; the next one goes through.
        f.storage.failNext(formOf(streamed), 500, UploadSession::kMaxAttempts);
        {
            QFile file(streamed.toLocalFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(5000, 'l'));
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploader.runTally().given, 2, kWaitMs);
        uploader.queueFiles({dropped.last()}, UploadMethod::dragAndDrop);
        QCOMPARE(uploader.runTally().given, 3);

        // The first batch ends; the live folder's file fails, and is queued
        // again by the live folder while the second dropped file still uploads.
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        QVERIFY(f.storage.release(formOf(dropped.first())));
        QTRY_VERIFY_WITH_TIMEOUT(f.storage.heldPaths().contains(formOf(dropped.last())), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadQueue().count(streamed), 2, kWaitMs);
        QCOMPARE(uploader.runTally().given, 3);
        QCOMPARE(uploader.uploadState(), UploadState::uploading);
        QVERIFY(f.storage.release(formOf(dropped.last())));
        QTRY_COMPARE_WITH_TIMEOUT(live.totalUploaded(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        QCOMPARE(bar.title(), QStringLiteral("Completed"));
        QCOMPARE(tray.currentLook(), MenuBarManager::lookFor(UploadState::completed));
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::idle, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(services.runAccount().lastAccount().has_value(), kWaitMs);

        // One run: the live folder's file failed once and arrived, counted once.
        int failedStreamed = 0;
        for (const QList<QVariant> &signal : std::as_const(outcomes)) {
            const UploadOutcome outcome = signal.first().value<UploadOutcome>();
            QCOMPARE(outcome.run, uploader.runTally().run);
            failedStreamed += outcome.fileURL == streamed && !outcome.uploaded() ? 1 : 0;
        }
        QCOMPARE(failedStreamed, 1);
        const UploadRunTally tally = uploader.runTally();
        QCOMPARE(tally.given, 3);
        QCOMPARE(tally.arrived, 3);
        QVERIFY2(!assetsOf(looks).contains(QStringLiteral("MenuBarIcon-Failed")), qPrintable(assetsOf(looks).join(' ')));
        for (const QString &title : std::as_const(*titles))
            QVERIFY2(!title.contains(QStringLiteral(" of 4")), qPrintable(titles->join(" | ")));
        // The account speaks for the dropped files only: both arrived.
        const UploadRunAccount::Account account = *services.runAccount().lastAccount();
        QCOMPARE(account.arrived, 2);
        QCOMPARE(account.total, 2);
        QVERIFY(account.missing.isEmpty());
        QCOMPARE(accounts.size(), 0);
        QVERIFY(!services.alerts().currentActionAlert());
        // Only the live folder's file was sent again, by the live folder.
        QCOMPARE(assetCreations(f.session.service, streamed.fileName()), 2);
        for (const QUrl &file : dropped) {
            QCOMPARE(assetCreations(f.session.service, file.fileName()), 1);
            QVERIFY(f.storage.hasForm(file.fileName()));
        }
        QVERIFY(f.storage.hasForm(streamed.fileName()));
        live.stopWatching();
    }
};

BRISVEL_GUI_TEST_MAIN(TestRunOutcome)
#include "tst_runoutcome.moc"
