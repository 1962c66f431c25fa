/*
 * Tests SoftwareUpdater end to end against a FakeService that serves a feed, its detached
 * signature and a payload, signed with an Ed25519 key that OpenSSL generates in this process. Most
 * cases build a Check, which is an updater with its delegate, a scripted user, spies on its
 * signals and a capture of its log. They run one check, then compare the signals, what the user
 * was shown, the files left in the download directory, the log lines and the reports posted to the
 * fake intake. init waits for the previous case's reports to drain, clears the recorded requests
 * and serves a signed feed for a newer build, so each case starts from a valid offer unless it
 * changes the routes. Some cases add a threaded server for endless or trickling answers, a
 * file-size limit to fill the disk, or a peak-memory gauge.
 */
#include "FakeService.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "PeakMemory.h"
#include "StandaloneServices.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "ThreadedHttpServer.h"
#include "Waits.h"

#include "app/ApplicationInfo.h"
#include "app/CheckForUpdatesViewModel.h"
#include "app/SoftwareUpdater.h"
#include "app/UpdateFeed.h"
#include "app/UpdateSignature.h"
#include "app/UpdateUserDriver.h"
#include "app/UpdaterDelegate.h"
#include "app/UpdaterError.h"
#include "services/CrashReporter.h"
#include "services/ErrorReportingManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>

namespace {

// The updater's log category; LogCapture records only lines in it.
const QByteArray kUpdatesCategory = "com.brisvel.macos.updates";
// Reports are counted from the POSTs the fake service records at this path.
const QString kReportPath = QStringLiteral("/crash/events");
// The build the updater is configured as running. feedFields offers one above it by default, so
// the feed holds a newer build.
constexpr qint64 kCurrentBuild = 41;

// An Ed25519 key pair made for this run; no private key exists outside the process.
class SigningKey
{
public:
    // Each instance generates its own Ed25519 key pair. key is the trusted one, and otherKey gives
    // well-formed signatures that must still be refused.
    SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~SigningKey() { EVP_PKEY_free(m_key); }

    // Copies the raw public key into a buffer of the size UpdateSignature expects, which is the
    // form the configuration's publicKey takes.
    QByteArray publicKey() const
    {
        QByteArray raw(UpdateSignature::kPublicKeyBytes, '\0');
        size_t length = size_t(raw.size());
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &length);
        return raw;
    }

    // Ed25519 signs the whole message in one pass. No digest is named in the init call, and
    // DigestSign takes the full message at once.
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(UpdateSignature::kSignatureBytes, '\0');
        size_t length = size_t(signature.size());
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }

private:
    // Owned by the instance and freed in the destructor.
    EVP_PKEY *m_key;
};

// Answers the updater's questions as the test scripted them and records what it was shown.
class ScriptedUser : public UpdateUserDriver
{
public:
    // Returned from confirmDownload; cases set it to false to decline the offer.
    bool acceptDownload = true;
    // Counts calls to confirmDownload, that is, how often the user was asked.
    int offers = 0;
    int upToDate = 0;
    // The received byte count from each progress call. After a whole download the last entry
    // equals the payload size.
    QList<qint64> progress;
    QStringList downloaded;
    // Messages shown as failures. A declined offer or a cancelled download adds none, as the cases
    // that do so check.
    QStringList failures;
    QStringList unavailable;

    // Completes at once with the scripted answer and counts the question.
    QCoro::Task<bool> confirmDownload(UpdateItem) override
    {
        ++offers;
        co_return acceptDownload;
    }
    void showUpToDate() override { ++upToDate; }
    void showDownloadProgress(qint64 received, qint64) override { progress.append(received); }
    void showDownloaded(const UpdateItem &, const QString &path) override { downloaded.append(path); }
    void showFailure(const QString &message) override { failures.append(message); }
    void showUnavailable(const QString &message) override { unavailable.append(message); }
};

// An updater as the program makes it, with its delegate, answering through a
// scripted user; started, with a record of what it announced.
struct Check
{
    // Members are built in declaration order, so log and user exist before the updater is made
    // with user. The delegate then observes the updater before start, and the updater is started
    // before any case asks for a check.
    Check(const UpdaterConfiguration &configuration, ErrorReportingManager &reporting)
        : updater(configuration, user)
        , delegate(reporting)
    {
        delegate.observe(updater);
        updater.start();
    }

    // Runs one check to its end: off while it runs, on again after.
    void run()
    {
        // Waits up to 30 s for exactly two changes of canCheckForUpdates: off as the check begins,
        // then on when it ends. The first change must be false.
        QSignalSpy changes(&updater, &SoftwareUpdater::canCheckForUpdatesChanged);
        QVERIFY(updater.canCheckForUpdates());
        updater.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 30000);
        QCOMPARE(changes.at(0).first().toBool(), false);
        QVERIFY(updater.canCheckForUpdates());
    }

    // The first argument of the first updateAborted emission; callers must have seen at least one.
    ErrorInfo abortError() const { return aborted.first().first().value<ErrorInfo>(); }
    // The second argument of the first downloadFailed emission; callers must have seen at least
    // one.
    ErrorInfo downloadError() const { return failed.first().at(1).value<ErrorInfo>(); }

    // Declared first, so it records every line from the updater's construction on.
    LogCapture log{kUpdatesCategory};
    ScriptedUser user;
    SoftwareUpdater updater;
    UpdaterDelegate delegate;
    // Declared after the updater, so they attach to a live object; destroyed first, they are gone
    // before the updater is.
    QSignalSpy loaded{&updater, &SoftwareUpdater::feedLoaded};
    QSignalSpy found{&updater, &SoftwareUpdater::validUpdateFound};
    QSignalSpy none{&updater, &SoftwareUpdater::noUpdateFound};
    QSignalSpy aborted{&updater, &SoftwareUpdater::updateAborted};
    QSignalSpy failed{&updater, &SoftwareUpdater::downloadFailed};
    QSignalSpy finished{&updater, &SoftwareUpdater::downloadFinished};
};

// Compact JSON. The signature covers exactly these bytes, so the same bytes must be served, not a
// fresh serialisation.
QByteArray feedDocument(const QJsonObject &fields)
{
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

} // namespace

// Holds the fake service, the two keys and the payload for the whole run. The served feed, its
// signature and the download directory change from case to case.
class TestSoftwareUpdater : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // Made and given this object as parent in initTestCase, and shared by all cases.
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    // Trusted by configuration(); otherKey is never configured.
    SigningKey key;
    SigningKey otherKey;
    // Built once in initTestCase and served as the download; the feed pins its size and SHA-256.
    QByteArray payload;
    // The route lambdas read feed and signature each time a request arrives, so changing them
    // changes what the next check loads.
    QByteArray feed;
    QByteArray signature;
    // A fresh directory per case, so keptFiles sees only this case's files.
    std::unique_ptr<QTemporaryDir> downloads;

    // Appends the path to the base address as text.
    QUrl url(const QString &path) const { return QUrl(service->baseUrl().toString() + path); }

    // Version, build, download address, size and SHA-256 of the payload. With the default build
    // one above the current build, the feed offers an update whose pinned size and digest match
    // the served payload.
    QJsonObject feedFields(qint64 build = kCurrentBuild + 1) const
    {
        return {{QStringLiteral("version"), QStringLiteral("1.5.0")},
                {QStringLiteral("build"), build},
                {QStringLiteral("url"), url(QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz")).toString()},
                {QStringLiteral("size"), payload.size()},
                {QStringLiteral("sha256"),
                 QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex())}};
    }

    // Serves `document` as the feed with the given signature file.
    void serveFeed(const QByteArray &document, const QByteArray &signatureFile)
    {
        // Only stores the bytes; the routes serve them on the next request.
        feed = document;
        signature = signatureFile;
    }
    void serveSignedFeed(const QJsonObject &fields)
    {
        const QByteArray document = feedDocument(fields);
        // The signature file is base64 text with a trailing newline, so the updater must accept
        // that newline.
        serveFeed(document, key.sign(document).toBase64() + "\n");
    }

    UpdaterConfiguration configuration() const
    {
        // Points the updater at the fake service's feed and trusts key. The current build is
        // kCurrentBuild, and downloads go into the case's directory.
        UpdaterConfiguration configuration;
        configuration.feedUrl = url(QStringLiteral("/feed.json"));
        configuration.publicKey = key.publicKey();
        configuration.currentBuild = kCurrentBuild;
        configuration.downloadDirectory = downloads->path();
        return configuration;
    }

    QList<QJsonObject> reports() const
    {
        // Parses the body of each recorded POST to the report path as a JSON object.
        QList<QJsonObject> result;
        for (const RecordedRequest &request : service->requests("POST", kReportPath))
            result.append(QJsonDocument::fromJson(request.body).object());
        return result;
    }

    static QJsonObject context(const QJsonObject &report)
    {
        // Reaches contexts.error_context; a missing level gives an empty object, so such a report
        // compares unequal.
        return report.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("error_context")).toObject();
    }

    QStringList keptFiles() const
    {
        // Hidden files are listed too, so a dot-named partial download would count as kept.
        return QDir(downloads->path()).entryList(QDir::Files | QDir::Hidden);
    }

    // The one report that reached the intake: its context and tags.
    void verifyOneReport(const QJsonObject &expectedContext, const QString &errorType)
    {
        // Waits up to kWaitMs for a report count of exactly one, then compares the context and
        // both tags.
        QTRY_COMPARE_WITH_TIMEOUT(reports().size(), 1, kWaitMs);
        const QJsonObject report = reports().constFirst();
        QCOMPARE(context(report), expectedContext);
        QCOMPARE(report.value(QStringLiteral("tags")).toObject(),
                 (QJsonObject{{QStringLiteral("component"), UpdaterDelegate::reportComponent},
                              {QStringLiteral("error_type"), errorType}}));
    }

    void verifyNoReport()
    {
        // Waits 100 ms before looking, so it catches only reports posted within that time.
        QTest::qWait(100);
        QVERIFY(reports().isEmpty());
    }

private Q_SLOTS:
    // Routes the intake, the feed, its signature and the download to handlers on the fake service.
    // It then starts the crash reporter and builds the payload once.
    void initTestCase()
    {
        service = new FakeService(this);
        // The intake answers every report with 200 and an empty JSON object.
        service->route("POST", kReportPath, [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        service->route("GET", QStringLiteral("/feed.json"),
                       [this](const RecordedRequest &) { return FakeResponse::json(200, feed); });
        service->route("GET", QStringLiteral("/feed.json.sig"),
                       [this](const RecordedRequest &) { return FakeResponse::text(200, signature); });
        service->route("GET", QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz"),
                       [this](const RecordedRequest &) { return FakeResponse::text(200, payload); });
        config = std::make_unique<TestConfig>(service->baseUrl());
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        // Uncaught exceptions are not reported during the run; the reports checked come from the
        // updater's delegate.
        options.reportUncaughtExceptions = false;
        services.crashReporter.start(options);

        // Large enough to arrive in several pieces.
        payload.resize(3 * 1024 * 1024);
        // Each byte comes from its index, so the payload is the same on every run: index 8 gives
        // (8 × 7919) >> 3 = 7919, whose low byte 239 is stored.
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char((quint32(i) * 7919u) >> 3);
    }

    void init()
    {
        downloads = std::make_unique<QTemporaryDir>();
        // Reports of the previous case are delivered before this one starts.
        QTRY_VERIFY_WITH_TIMEOUT(services.crashReporter.pendingReports().isEmpty(), kWaitMs);
        // Request counts start at zero for each case.
        service->clearRequests();
        // Undoes any feed a previous case served.
        serveSignedFeed(feedFields());
    }

    // A feed for build 42 must be loaded once, offered once, downloaded whole and kept under its
    // address's last path segment. The case expects one info line and no report.
    void newerBuildIsOfferedDownloadedAndKept()
    {
        Check check(configuration(), services.reporting);
        check.run();

        QCOMPARE(check.loaded.count(), 1);
        QCOMPARE(check.found.count(), 1);
        const auto item = check.found.first().first().value<UpdateItem>();
        QCOMPARE(item.displayVersion, QStringLiteral("1.5.0"));
        QCOMPARE(item.build, kCurrentBuild + 1);
        QCOMPARE(check.user.offers, 1);
        QCOMPARE(check.finished.count(), 1);
        const QString path = downloads->filePath(QStringLiteral("Brisvel-1.5.0.tar.gz"));
        QCOMPARE(check.user.downloaded, QStringList{path});
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == payload);
        QCOMPARE(keptFiles(), QStringList{QStringLiteral("Brisvel-1.5.0.tar.gz")});
        QVERIFY(!check.user.progress.isEmpty());
        // The last progress call reports every byte of the payload.
        QCOMPARE(check.user.progress.last(), qint64(payload.size()));
        QVERIFY(check.user.failures.isEmpty());

        QCOMPARE(check.log.lines(),
                 (QList<LogCapture::Line>{{QtInfoMsg, QStringLiteral("✅ SoftwareUpdater: Update available: 1.5.0")}}));
        verifyNoReport();
    }

    // The same build and one below it; neither may be offered.
    void sameOrOlderBuildIsNotOffered_data()
    {
        QTest::addColumn<qint64>("build");
        QTest::newRow("same build") << kCurrentBuild;
        QTest::newRow("older build") << kCurrentBuild - 1;
    }

    void sameOrOlderBuildIsNotOffered()
    {
        QFETCH(qint64, build);
        serveSignedFeed(feedFields(build));
        Check check(configuration(), services.reporting);
        check.run();

        // A check the user asked for shows up to date once, asks nothing and never requests the
        // download.
        QCOMPARE(check.none.count(), 1);
        QCOMPARE(check.found.count(), 0);
        QCOMPARE(check.user.upToDate, 1);
        QCOMPARE(check.user.offers, 0);
        QVERIFY(service->requests("GET", QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz")).isEmpty());
        QVERIFY(keptFiles().isEmpty());
        QVERIFY(check.log.lines().isEmpty());
    }

    // Six signatures that must fail against the trusted key, followed by two feeds that are signed
    // correctly but unusable.
    void feedThatIsNotOursIsRefusedUnread_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("signatureFile");
        QTest::addColumn<int>("code");

        const QByteArray document = feedDocument(feedFields());
        const QByteArray good = key.sign(document);
        QByteArray flipped = good;
        // Flips the lowest bit of one byte, giving a signature that is still 64 bytes and still
        // base64.
        flipped[10] = char(flipped[10] ^ 0x01);
        QByteArray alteredFeed = document;
        // The document changes after signing, while the signature is the one made for the
        // original.
        alteredFeed.replace("1.5.0", "1.6.0");

        QTest::newRow("a flipped signature byte") << document << flipped.toBase64() << int(UpdaterError::signatureInvalid);
        QTest::newRow("feed changed after signing") << alteredFeed << good.toBase64() << int(UpdaterError::signatureInvalid);
        QTest::newRow("signed by another key") << document << otherKey.sign(document).toBase64()
                                               << int(UpdaterError::signatureInvalid);
        QTest::newRow("signature not base64") << document << QByteArray("not a signature!")
                                              << int(UpdaterError::signatureInvalid);
        // 63 bytes, one short of an Ed25519 signature's 64.
        QTest::newRow("signature too short") << document << good.left(63).toBase64()
                                             << int(UpdaterError::signatureInvalid);
        QTest::newRow("empty signature") << document << QByteArray() << int(UpdaterError::signatureInvalid);

        // Signed correctly but unusable: refused after the signature check.
        QJsonObject plainHttp = feedFields();
        // Plain http to a host that is not loopback.
        plainHttp.insert(QStringLiteral("url"), QStringLiteral("http://updates.example.com/Brisvel-1.5.0.tar.gz"));
        const QByteArray plainHttpDocument = feedDocument(plainHttp);
        QTest::newRow("download over plain http") << plainHttpDocument << key.sign(plainHttpDocument).toBase64()
                                                  << int(UpdaterError::feedInvalid);
        QJsonObject noDigest = feedFields();
        noDigest.remove(QStringLiteral("sha256"));
        const QByteArray noDigestDocument = feedDocument(noDigest);
        QTest::newRow("no digest") << noDigestDocument << key.sign(noDigestDocument).toBase64()
                                   << int(UpdaterError::feedInvalid);
    }

    // Every row must abort with the expected code, show one failure, offer nothing, keep nothing,
    // log one critical line and send one report with stage aborted.
    void feedThatIsNotOursIsRefusedUnread()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, signatureFile);
        QFETCH(int, code);
        serveFeed(document, signatureFile);
        Check check(configuration(), services.reporting);
        check.run();

        // feedLoaded is emitted only once the signature has passed. Signature errors come with no
        // load; feedInvalid rows load first and are refused after.
        QCOMPARE(check.loaded.count(), code == UpdaterError::signatureInvalid ? 0 : 1);
        QCOMPARE(check.found.count(), 0);
        QCOMPARE(check.none.count(), 0);
        QCOMPARE(check.aborted.count(), 1);
        const ErrorInfo error = check.abortError();
        QCOMPARE(error.domain, UpdaterError::domain);
        QCOMPARE(error.code, code);
        QCOMPARE(check.user.offers, 0);
        QCOMPARE(check.user.failures.size(), 1);
        QVERIFY(keptFiles().isEmpty());

        QCOMPARE(check.log.lines(), (QList<LogCapture::Line>{
                                        {QtCriticalMsg, QStringLiteral("❌ SoftwareUpdater: Update aborted - ") + error.description}}));
        verifyOneReport(QJsonObject{{QStringLiteral("operation"), UpdaterDelegate::reportOperation},
                                    {QStringLiteral("stage"), QStringLiteral("aborted")},
                                    {QStringLiteral("error_code"), code},
                                    {QStringLiteral("error_domain"), UpdaterError::domain}},
                        QStringLiteral("update_aborted"));
    }

    // One row clears the key and one empties the feed address. The second column holds the marker
    // none, not an address.
    void buildThatCannotCheckSaysSoAndChecksNothing_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("feedAddress");
        QTest::addColumn<QString>("note");
        QTest::newRow("no signing key") << false << QString() << "ℹ️ SoftwareUpdater: this build has no update signing key";
        QTest::newRow("no feed address") << true << "none"
                                         << "ℹ️ SoftwareUpdater: this build has no usable update feed address";
    }

    void buildThatCannotCheckSaysSoAndChecksNothing()
    {
        QFETCH(bool, withKey);
        QFETCH(QString, feedAddress);
        QFETCH(QString, note);
        UpdaterConfiguration configured = configuration();
        // An empty key makes the build unable to check.
        if (!withKey)
            configured.publicKey.clear();
        if (feedAddress == QLatin1String("none"))
            configured.feedUrl = QUrl();
        Check check(configured, services.reporting);
        // isConfigured is false before any check has been made.
        QVERIFY(!check.updater.isConfigured());
        check.run();

        // Nothing failed: the user is told this build cannot check, and
        // nothing is logged as an error or reported.
        QCOMPARE(check.user.unavailable.size(), 1);
        QVERIFY(check.user.failures.isEmpty());
        QCOMPARE(check.aborted.count(), 0);
        QCOMPARE(check.log.lines(), (QList<LogCapture::Line>{{QtInfoMsg, note}}));
        // Without a key nothing could be trusted, so nothing is fetched.
        QVERIFY(service->requests("GET", QStringLiteral("/feed.json")).isEmpty());
        verifyNoReport();

        // Automatic checks of such a build do nothing at all.
        check.log.clear();
        // A background check of such a build shows nothing, logs nothing and leaves the updater
        // able to check. unavailable stays at the single message from the check the user asked
        // for.
        check.updater.checkInBackground();
        QVERIFY(check.updater.canCheckForUpdates());
        QCOMPARE(check.user.unavailable.size(), 1);
        QVERIFY(check.log.lines().isEmpty());
    }

    // Automatic checks start only when they are switched on. The first comes after the first-check
    // delay and the next after the interval. They stop when switched off, yet a check the user
    // asks for still shows its result.
    void automaticChecksFollowTheSwitch()
    {
        // Once soon after being switched on, then at each interval.
        UpdaterConfiguration quick = configuration();
        // 100 ms to the first automatic check and 400 ms between checks keep the case short.
        quick.firstAutomaticCheckDelay = std::chrono::milliseconds(100);
        quick.automaticCheckInterval = std::chrono::milliseconds(400);
        // The feed offers the current build, so every check finds nothing newer.
        serveSignedFeed(feedFields(kCurrentBuild));
        Check check(quick, services.reporting);
        const auto feedRequests = [this] { return service->requests("GET", QStringLiteral("/feed.json")).size(); };

        // Off (as made): none by itself.
        QTest::qWait(600);
        QCOMPARE(feedRequests(), 0);

        check.updater.setAutomaticChecks(true);
        QVERIFY(check.updater.automaticChecks());
        QTRY_COMPARE_WITH_TIMEOUT(feedRequests(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(feedRequests(), 2, kWaitMs);
        // Two feed requests and two noUpdateFound emissions mean the first check and one interval
        // check both ran.
        QTRY_COMPARE_WITH_TIMEOUT(check.none.count(), 2, kWaitMs);
        // Quietly: nothing newer is nothing to show.
        QCOMPARE(check.user.upToDate, 0);
        QCOMPARE(check.user.offers, 0);

        check.updater.setAutomaticChecks(false);
        QVERIFY(!check.updater.automaticChecks());
        // A check already running when the switch goes off finishes before counting starts.
        QTRY_VERIFY_WITH_TIMEOUT(check.updater.canCheckForUpdates(), kWaitMs);
        const qsizetype seen = feedRequests();
        // One second spans more than two 400 ms intervals, so any remaining timer would add a
        // request.
        QTest::qWait(1000);
        QCOMPARE(feedRequests(), seen);

        // A check the user asks for still shows its outcome.
        check.run();
        QCOMPARE(check.user.upToDate, 1);
    }

    // The feed offers a newer build, answers with a server error, or carries a signature from the
    // other key. Only the first asks the user.
    void automaticCheckAsksOnlyWhenAnUpdateIsFound_data()
    {
        QTest::addColumn<QString>("feedCase");
        QTest::addColumn<int>("offers");
        QTest::newRow("newer build: the user is asked") << "newer" << 1;
        QTest::newRow("feed unreachable: nothing shown") << "unreachable" << 0;
        QTest::newRow("signature refused: nothing shown") << "badSignature" << 0;
    }

    void automaticCheckAsksOnlyWhenAnUpdateIsFound()
    {
        QFETCH(QString, feedCase);
        QFETCH(int, offers);
        if (feedCase == QLatin1String("unreachable"))
            service->enqueue("GET", QStringLiteral("/feed.json"), FakeResponse::json(503, "{}"));
        if (feedCase == QLatin1String("badSignature"))
            serveFeed(feedDocument(feedFields()), otherKey.sign(feedDocument(feedFields())).toBase64());
        UpdaterConfiguration quick = configuration();
        quick.firstAutomaticCheckDelay = std::chrono::milliseconds(10);
        Check check(quick, services.reporting);
        // The user declines, so in the newer case the offer ends as an abort, and no download
        // runs.
        check.user.acceptDownload = false;
        QSignalSpy changes(&check.updater, &SoftwareUpdater::canCheckForUpdatesChanged);
        check.updater.setAutomaticChecks(true);
        // Off, then on again, which marks one whole automatic check.
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, kWaitMs);
        QCOMPARE(check.user.offers, offers);
        QVERIFY(check.user.failures.isEmpty());
        QCOMPARE(check.user.upToDate, 0);
        // The log keeps what happened, as for any check (a declined offer ends as a cancellation).
        QCOMPARE(check.aborted.count(), 1);
    }

    // The values an information resource may hold. The note for a missing feed address comes
    // before the one for the key, and a key that is not valid base64 Ed25519 is an error line.
    void missingKeysOfTheInformationResourceAreOnlyLogged_data()
    {
        QTest::addColumn<QJsonObject>("values");
        QTest::addColumn<QStringList>("lines");
        const QString feedUrl = QStringLiteral("https://updates.example.com/feed.json");
        // The trusted public key as base64 text, the form the resource holds.
        const QString publicKey = QString::fromLatin1(key.publicKey().toBase64());
        const QString feedMissing =
            QStringLiteral("ℹ️ SoftwareUpdater: UpdateFeedURL not set in Info.json: updates are not available in this build");
        const QString keyMissing = QStringLiteral(
            "ℹ️ SoftwareUpdater: UpdatePublicEDKey not set in Info.json: updates are not available in this build");
        QTest::newRow("both present")
            << QJsonObject{{QStringLiteral("UpdateFeedURL"), feedUrl}, {QStringLiteral("UpdatePublicEDKey"), publicKey}}
            << QStringList();
        QTest::newRow("key missing") << QJsonObject{{QStringLiteral("UpdateFeedURL"), feedUrl}}
                                     << QStringList{keyMissing};
        QTest::newRow("key empty, as an unconfigured build writes it")
            << QJsonObject{{QStringLiteral("UpdateFeedURL"), feedUrl}, {QStringLiteral("UpdatePublicEDKey"), QString()}}
            << QStringList{keyMissing};
        QTest::newRow("both missing, feed first") << QJsonObject() << QStringList{feedMissing, keyMissing};
        QTest::newRow("key that is no key")
            << QJsonObject{{QStringLiteral("UpdateFeedURL"), feedUrl}, {QStringLiteral("UpdatePublicEDKey"), QStringLiteral("c2hvcnQ=")}}
            << QStringList{QStringLiteral("❌ SoftwareUpdater: UpdatePublicEDKey is not a base64 Ed25519 public key")};
    }

    // validateConfiguration only logs. A key of full length comes out of the configuration exactly
    // when nothing was logged, so an unusable key still leaves a configuration that fails when it
    // checks.
    void missingKeysOfTheInformationResourceAreOnlyLogged()
    {
        QFETCH(QJsonObject, values);
        QFETCH(QStringList, lines);
        LogCapture log(kUpdatesCategory);
        const ApplicationInfo info(values);
        SoftwareUpdater::validateConfiguration(info);
        QCOMPARE(log.texts(), lines);
        // A build made without a key is a note; a key that is no key is an error.
        for (const LogCapture::Line &line : log.lines())
            QCOMPARE(line.type, line.text.startsWith(QStringLiteral("❌")) ? QtCriticalMsg : QtInfoMsg);
        // The configuration is still made; a check then fails on its own.
        const UpdaterConfiguration configuration = UpdaterConfiguration::forThisBuild(info);
        QCOMPARE(configuration.publicKey.size() == UpdateSignature::kPublicKeyBytes,
                 lines.isEmpty());
    }

    // Reads the program's own resource, which must name both keys. Its feed address must pass the
    // same address test the updater applies.
    void thisBuildCarriesItsInformationResource()
    {
        // The program's own resource exists and names both keys (values may be empty).
        QFile resource(ApplicationInfo::resourcePath);
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QJsonObject values = QJsonDocument::fromJson(resource.readAll()).object();
        QVERIFY(values.contains(ApplicationInfo::updateFeedUrlKey));
        QVERIFY(values.contains(ApplicationInfo::updatePublicKeyKey));
        QVERIFY(UpdateFeed::isAcceptableAddress(QUrl(values.value(ApplicationInfo::updateFeedUrlKey).toString())));
    }

    // Three downloads that break the pinned size or digest end as downloadCorrupt; a server error
    // ends as downloadFailed.
    void downloadThatDoesNotMatchTheFeedIsNotKept_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QByteArray sameSizeOtherBytes = payload;
        // Toggles one bit in the middle byte, so the size still matches and only the SHA-256
        // differs.
        sameSizeOtherBytes[payload.size() / 2] = char(sameSizeOtherBytes[payload.size() / 2] ^ 0x40);
        QTest::newRow("hash mismatch") << sameSizeOtherBytes << 200 << int(UpdaterError::downloadCorrupt);
        QTest::newRow("shorter than pinned") << payload.left(payload.size() - 1) << 200
                                             << int(UpdaterError::downloadCorrupt);
        QTest::newRow("longer than pinned") << payload + QByteArray(4096, 'x') << 200
                                            << int(UpdaterError::downloadCorrupt);
        QTest::newRow("server error") << QByteArray("oops") << 500 << int(UpdaterError::downloadFailed);
    }

    void downloadThatDoesNotMatchTheFeedIsNotKept()
    {
        QFETCH(QByteArray, served);
        QFETCH(int, status);
        QFETCH(int, code);
        // A one-off answer replaces the download route for the next request only.
        service->enqueue("GET", QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz"), FakeResponse::text(status, served));
        Check check(configuration(), services.reporting);
        check.run();

        QCOMPARE(check.finished.count(), 0);
        QCOMPARE(check.failed.count(), 1);
        const ErrorInfo error = check.downloadError();
        QCOMPARE(error.code, code);
        QVERIFY(check.user.downloaded.isEmpty());
        QCOMPARE(check.user.failures.size(), 1);
        // Neither the file nor a partial one is left behind.
        QVERIFY2(keptFiles().isEmpty(), qPrintable(keptFiles().join(u',')));

        QCOMPARE(check.log.texts(), (QStringList{QStringLiteral("✅ SoftwareUpdater: Update available: 1.5.0"),
                                                 QStringLiteral("❌ SoftwareUpdater: Failed to download update: ")
                                                     + error.description}));
        // The description reaches the user, the log and the report, and it must not carry the test
        // server's loopback address.
        QVERIFY(!error.description.contains(QStringLiteral("127.0.0.1")));
        verifyOneReport(QJsonObject{{QStringLiteral("operation"), UpdaterDelegate::reportOperation},
                                    {QStringLiteral("stage"), QStringLiteral("download")},
                                    {QStringLiteral("update_version"), QStringLiteral("1.5.0")},
                                    {QStringLiteral("error_code"), code},
                                    {QStringLiteral("error_domain"), UpdaterError::domain}},
                        QStringLiteral("download_failed"));
    }

    // room is the size limit in bytes. For the 3 MiB payload, half-way is 1572864 bytes and the
    // last row allows 3145727.
    void downloadThatCannotBeSavedIsNotKept_data()
    {
        QTest::addColumn<qint64>("room");
        QTest::addColumn<bool>("trickled");
        // The disk fills half-way, or with only the last few bytes still unwritten.
        QTest::newRow("full half-way") << qint64(payload.size() / 2) << false;
        QTest::newRow("full before the last bytes") << qint64(payload.size() - 10) << false;
        QTest::newRow("full but for the last byte") << qint64(payload.size() - 1) << false;
        // The end arrives in small pieces (a slow link, a busy machine) that
        // the file would gather in its buffer until the last flush.
        QTest::newRow("trickled, full before the last bytes") << qint64(payload.size() - 10) << true;
        QTest::newRow("trickled, full but for the last byte") << qint64(payload.size() - 1) << true;
    }

    // The disk fills during the download. The failure must be downloadNotSaved, carry the system's
    // reason, leave no file and send one report with stage download.
    void downloadThatCannotBeSavedIsNotKept()
    {
        QFETCH(qint64, room);
        QFETCH(bool, trickled);
        const QString downloadPath = QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz");
        // routeDeferred replaces the download route; this guard restores the whole payload route
        // when the case ends, so later cases see the normal download.
        const auto servedWhole = qScopeGuard([&] {
            service->route("GET", downloadPath, [this](const RecordedRequest &) { return FakeResponse::text(200, payload); });
        });
        if (trickled) {
            // Sends all but the last 4096 bytes at once. A timer then sends 100 bytes every 2 ms,
            // which takes 41 ticks (40 full pieces and a final 96) before the reply closes.
            service->routeDeferred("GET", downloadPath, [this](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                constexpr qsizetype kTailBytes = 4096;
                constexpr qsizetype kPieceBytes = 100;
                reply->startStream(200, {{"Content-Length", QByteArray::number(payload.size())}});
                reply->write(payload.left(payload.size() - kTailBytes));
                auto *timer = new QTimer(this);
                auto sent = std::make_shared<qsizetype>(payload.size() - kTailBytes);
                connect(timer, &QTimer::timeout, this, [this, timer, reply, sent] {
                    // Stops once every byte is out, or when the client has already closed the
                    // reply, then frees the timer.
                    if (*sent >= payload.size() || !reply->isOpen()) {
                        reply->close();
                        timer->deleteLater();
                        return;
                    }
                    reply->write(payload.mid(*sent, kPieceBytes));
                    *sent += kPieceBytes;
                });
                timer->start(2);
            });
        }
        Check check(configuration(), services.reporting);
        {
            // The limit is set only while the check runs, and lifted when the block ends.
            FileSizeLimit full{rlim_t(room)};
            check.run();
        }

        QCOMPARE(check.finished.count(), 0);
        QCOMPARE(check.failed.count(), 1);
        const ErrorInfo error = check.downloadError();
        QCOMPARE(error.code, int(UpdaterError::downloadNotSaved));
        // The system's reason reaches the user, not a bare "Unknown error".
        QVERIFY2(error.description.contains(QStringLiteral("File too large")), qPrintable(error.description));
        QVERIFY(check.user.downloaded.isEmpty());
        QCOMPARE(check.user.failures.size(), 1);
        // No truncated file passes for the update.
        QVERIFY2(keptFiles().isEmpty(), qPrintable(keptFiles().join(u',')));
        // Two lines: the offer, then the failure.
        QCOMPARE(check.log.texts().size(), 2);
        QCOMPARE(check.log.texts().last(), QStringLiteral("❌ SoftwareUpdater: Failed to download update: ") + error.description);
        verifyOneReport(QJsonObject{{QStringLiteral("operation"), UpdaterDelegate::reportOperation},
                                    {QStringLiteral("stage"), QStringLiteral("download")},
                                    {QStringLiteral("update_version"), QStringLiteral("1.5.0")},
                                    {QStringLiteral("error_code"), int(UpdaterError::downloadNotSaved)},
                                    {QStringLiteral("error_domain"), UpdaterError::domain}},
                        QStringLiteral("download_failed"));
    }

    // A declined offer aborts with code 1001. The download is never requested, no failure is
    // shown, the log has two info lines and nothing is reported.
    void userWhoDeclinesTheUpdateIsNotReported()
    {
        Check check(configuration(), services.reporting);
        check.user.acceptDownload = false;
        check.run();

        QCOMPARE(check.aborted.count(), 1);
        QCOMPARE(check.abortError().domain, UpdaterError::domain);
        QCOMPARE(check.abortError().code, 1001);
        QVERIFY(service->requests("GET", QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz")).isEmpty());
        QVERIFY(check.user.failures.isEmpty());
        QCOMPARE(check.log.lines(), (QList<LogCapture::Line>{
                                        {QtInfoMsg, QStringLiteral("✅ SoftwareUpdater: Update available: 1.5.0")},
                                        {QtInfoMsg, QStringLiteral("ℹ️ SoftwareUpdater: Update cancelled by user")}}));
        verifyNoReport();
    }

    void userWhoStopsTheDownloadIsNotReported()
    {
        // The download never answers until the user gives up on it.
        service->enqueue("GET", QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz"), FakeResponse::hang());
        Check check(configuration(), services.reporting);
        check.updater.checkForUpdates();
        // Waits until the download request has reached the server, so the cancel falls during the
        // download and not before it.
        QTRY_COMPARE_WITH_TIMEOUT(service->requests("GET", QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz")).size(), 1, kWaitMs);
        QVERIFY(!check.updater.canCheckForUpdates());
        check.updater.cancelDownload();
        QTRY_VERIFY_WITH_TIMEOUT(check.updater.canCheckForUpdates(), kWaitMs);

        QCOMPARE(check.failed.count(), 1);
        // The same code a declined offer aborts with. Cancelling shows no failure, keeps no file
        // and sends no report.
        QCOMPARE(check.downloadError().code, 1001);
        QVERIFY(check.user.failures.isEmpty());
        QVERIFY(keptFiles().isEmpty());
        QCOMPARE(check.log.texts(), (QStringList{QStringLiteral("✅ SoftwareUpdater: Update available: 1.5.0"),
                                                 QStringLiteral("ℹ️ SoftwareUpdater: Update download cancelled by user")}));
        verifyNoReport();
    }

    // Checks how CheckForUpdatesViewModel follows the updater. Before start, its command is off
    // and only logs. After start it is on, and it turns off while a check runs. A second request
    // meanwhile starts nothing, and a model made later reads the current value.
    void commandFollowsWhetherTheUpdaterCanCheck()
    {
        // The feed request hangs, so the check stays running for the rest of the case.
        service->enqueue("GET", QStringLiteral("/feed.json"), FakeResponse::hang());
        LogCapture log(kUpdatesCategory);
        ScriptedUser user;
        UpdaterConfiguration shortStall = configuration();
        // No Check here: the updater is not started until the case does so.
        SoftwareUpdater updater(shortStall, user);
        CheckForUpdatesViewModel model(updater);
        QSignalSpy changes(&model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged);

        // Not started: the command is off and only logs.
        QVERIFY(!model.canCheckForUpdates());
        model.checkForUpdates();
        QCOMPARE(log.lines(), (QList<LogCapture::Line>{
                                  {QtCriticalMsg, QStringLiteral("❌ Cannot check for updates - SoftwareUpdater is not ready")}}));
        QVERIFY(service->requests("GET", QStringLiteral("/feed.json")).isEmpty());

        updater.start();
        QVERIFY(model.canCheckForUpdates());
        model.checkForUpdates();
        QVERIFY(!model.canCheckForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(service->requests("GET", QStringLiteral("/feed.json")).size(), 1, kWaitMs);
        // A second request while the first check runs starts nothing.
        log.clear();
        model.checkForUpdates();
        // The second request only logs one line and starts no new fetch.
        QCOMPARE(log.lines().size(), 1);
        // Two changes: on when the updater started, off when the first check began.
        QCOMPARE(changes.count(), 2);

        // A model made later starts from the updater's current value.
        CheckForUpdatesViewModel later(updater);
        QVERIFY(!later.canCheckForUpdates());
    }

    // A server that never stops sending while this thread is blocked at the
    // start and kept busy after: the feed, its signature and the download each
    // end with the error that names them, and memory holds no more than the
    // limit and a buffer, however late this thread gets to the bytes; also
    // when the server compresses what it sends (a thousandfold, unasked).
    void endlessAnswersEndWithTheirErrorAndHoldLittle_data()
    {
        QTest::addColumn<QByteArray>("endlessPath");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<bool>("duringDownload");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");

        // Each endless path runs both plain and gzip-compressed. The expected messages carry the
        // 65536-byte feed limit and the 1024-byte signature limit.
        for (const bool gzip : {false, true}) {
            const char *const encoding = gzip ? "gzip" : "plain";
            QTest::addRow("endless feed, %s", encoding)
                << QByteArray("/feed.json") << gzip << false << int(UpdaterError::feedUnavailable)
                << QStringLiteral("The update feed could not be loaded: the answer is larger than 65536 bytes.");
            QTest::addRow("endless signature, %s", encoding)
                << QByteArray("/feed.json.sig") << gzip << false << int(UpdaterError::feedUnavailable)
                << QStringLiteral(
                       "The update feed's signature could not be loaded: the answer is larger than 1024 bytes.");
            QTest::addRow("endless download, %s", encoding)
                << QByteArray("/Brisvel-1.5.0.tar.gz") << gzip << true << int(UpdaterError::downloadCorrupt)
                << QStringLiteral("The downloaded update is larger than its feed says.");
        }
    }
    // The server sends one path without end while this thread is blocked and then kept busy. The
    // check must still end with the named error within 20 s, keep nothing, and let peak memory
    // grow by less than 16 MiB.
    void endlessAnswersEndWithTheirErrorAndHoldLittle()
    {
        QFETCH(QByteArray, endlessPath);
        QFETCH(bool, gzip);
        QFETCH(bool, duringDownload);
        QFETCH(int, code);
        QFETCH(QString, description);

        ThreadedHttpServer server;
        QJsonObject fields = feedFields();
        // The download comes from the threaded server too, so an endless download reaches the same
        // server.
        fields.insert(QStringLiteral("url"), server.url("/Brisvel-1.5.0.tar.gz").toString());
        const QByteArray document = feedDocument(fields);
        server.setAnswer("/feed.json", {document});
        server.setAnswer("/feed.json.sig", {key.sign(document).toBase64() + "\n"});
        server.setAnswer("/Brisvel-1.5.0.tar.gz", {payload});
        ThreadedHttpServer::Answer endless;
        endless.endless = true;
        // Compressed, a piece of 64 MiB is about 64 KiB on the wire.
        endless.pieceBytes = gzip ? 64 * 1024 * 1024 : 1024 * 1024;
        // A 2 ms pause between pieces keeps the stream going fast.
        endless.pauseMs = 2;
        endless.gzip = gzip;
        server.setAnswer(endlessPath, endless);
        UpdaterConfiguration configuration = this->configuration();
        configuration.feedUrl = server.url("/feed.json");

        // This thread is mostly busy: it gets to the network's bytes late.
        QTimer busy;
        // With a zero interval, the timer fires again whenever the loop is free, and each firing
        // spins for 150 ms.
        busy.setInterval(0);
        connect(&busy, &QTimer::timeout, this, [] {
            QElapsedTimer spin;
            spin.start();
            while (spin.elapsed() < 150) {
            }
        });

        Check check(configuration, services.reporting);
        // Memory growth is measured from here, before the check starts.
        const PeakMemory memory;
        QElapsedTimer elapsed;
        elapsed.start();
        busy.start();
        check.updater.checkForUpdates();
        // The feed's request is out: Qt's thread goes on without this one.
        QThread::msleep(1000);
        // Up to 120 s for the check to end; the elapsed-time check below holds it to much less.
        QTRY_VERIFY_WITH_TIMEOUT(check.updater.canCheckForUpdates(), 120'000);
        busy.stop();
        // Read right after the check ends, before the checks below allocate anything.
        const qint64 growth = memory.growth();
        // Refused as the bytes came, long before the transfer's 60 s time-out
        // (a wide bound, for a loaded machine).
        QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));

        const ErrorInfo error = duringDownload ? check.downloadError() : check.abortError();
        QCOMPARE(error.code, code);
        QCOMPARE(error.description, description);
        QCOMPARE(check.user.failures, QStringList{description});
        QCOMPARE(check.finished.count(), 0);
        QVERIFY2(keptFiles().isEmpty(), qPrintable(keptFiles().join(u',')));
        // Reading before the limit applied took tens of megabytes and more.
        QVERIFY(growth >= 0);
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes; %2 bytes sent")
                                                                   .arg(growth)
                                                                   .arg(server.bodyBytesSent())));
        // Every request asked for the bytes as they are.
        for (const QByteArray &head : server.requestHeads())
            QVERIFY2(head.toLower().contains("\r\naccept-encoding: identity"), head.constData());
        // Waits until the server's endless answers have stopped, so none runs into the next case.
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kWaitMs);
    }

    // The feed or the download falls silent, or trickles in never silent for
    // the stall time yet too slowly to be whole within its bound: each says
    // which bound ended it (nobody cancelled it), and nothing is kept.
    void transfersEndedByTheirBoundsSayWhich_data()
    {
        QTest::addColumn<bool>("duringDownload");
        QTest::addColumn<bool>("trickling");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("silent feed") << false << false << int(UpdaterError::feedUnavailable)
                                     << QStringLiteral("The update feed could not be loaded: the connection stalled.");
        QTest::newRow("trickling feed")
            << false << true << int(UpdaterError::feedUnavailable)
            << QStringLiteral("The update feed could not be loaded: the download took too long.");
        QTest::newRow("silent download")
            << true << false << int(UpdaterError::downloadFailed)
            << QStringLiteral("The update could not be downloaded: the connection stalled.");
        QTest::newRow("trickling download")
            << true << true << int(UpdaterError::downloadFailed)
            << QStringLiteral("The update could not be downloaded: the download took too long.");
    }

    // With a 600 ms stall bound and a 1500 ms whole-fetch bound, the check must end with the named
    // error, show it once, keep nothing and leave no endless answer running.
    void transfersEndedByTheirBoundsSayWhich()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, duringDownload);
        QFETCH(bool, trickling);
        QFETCH(int, code);
        QFETCH(QString, description);

        ThreadedHttpServer server;
        ThreadedHttpServer::Answer trickle;
        trickle.endless = true;
        // One byte every 50 ms never stays silent for 600 ms. In 1500 ms that brings about 30
        // bytes, far short of a 1000-byte download or an endless feed.
        trickle.pieceBytes = 1;
        trickle.pauseMs = 50;
        // A download this small is allowed no more than the stall time as a
        // whole; a larger one a silence far shorter than its whole bound.
        QJsonObject fields = feedFields();
        if (trickling)
            fields.insert(QStringLiteral("size"), 1000);
        fields.insert(QStringLiteral("url"), trickling ? server.url("/Brisvel-1.5.0.tar.gz").toString()
                                                       : url(QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz")).toString());
        serveSignedFeed(fields);
        UpdaterConfiguration configuration = this->configuration();
        configuration.stallTimeout = 600ms;
        configuration.wholeFetchTimeout = 1500ms;
        if (trickling) {
            // The server serves the feed and signature just signed, then one path is replaced by
            // the trickle. For the feed row, that path is the feed itself.
            server.setAnswer("/feed.json", {feed});
            server.setAnswer("/feed.json.sig", {signature});
            server.setAnswer(duringDownload ? "/Brisvel-1.5.0.tar.gz" : "/feed.json", trickle);
            configuration.feedUrl = server.url("/feed.json");
        } else {
            // A one-off hang on the fake service for the feed or the download.
            service->enqueue("GET", duringDownload ? QStringLiteral("/downloads/Brisvel-1.5.0.tar.gz") : QStringLiteral("/feed.json"),
                             FakeResponse::hang());
        }

        Check check(configuration, services.reporting);
        check.run();
        const ErrorInfo error = duringDownload ? check.downloadError() : check.abortError();
        QCOMPARE(error.code, code);
        QCOMPARE(error.description, description);
        QCOMPARE(check.user.failures, QStringList{description});
        QCOMPARE(check.finished.count(), 0);
        QVERIFY2(keptFiles().isEmpty(), qPrintable(keptFiles().join(u',')));
        // Bytes did arrive, so the transfer ended on its whole-fetch bound rather than on silence.
        if (trickling)
            QVERIFY(server.bodyBytesSent() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kWaitMs);
    }

    // Accepted are https anywhere and plain http on loopback or localhost. Refused are other plain
    // http, file, data, addresses with credentials and an empty address.
    void addressesOtherThanHttpsAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << QStringLiteral("https://updates.brisvel.com/feed.json") << true;
        QTest::newRow("http on loopback") << QStringLiteral("http://127.0.0.1:8080/feed.json") << true;
        QTest::newRow("http localhost") << QStringLiteral("http://localhost/feed.json") << true;
        QTest::newRow("http elsewhere") << QStringLiteral("http://updates.brisvel.com/feed.json") << false;
        QTest::newRow("file") << QStringLiteral("file:///tmp/feed.json") << false;
        QTest::newRow("data") << QStringLiteral("data:,{}") << false;
        QTest::newRow("with credentials") << QStringLiteral("https://user:pw@updates.brisvel.com/feed.json") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void addressesOtherThanHttpsAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, acceptable);
        QCOMPARE(UpdateFeed::isAcceptableAddress(QUrl(address)), acceptable);
    }

    // A plain-http feed address on a host that is not loopback leaves the updater unconfigured. A
    // check then reports that it is unavailable, aborts nothing and fetches nothing.
    void plainHttpFeedElsewhereIsNeverFetched()
    {
        UpdaterConfiguration elsewhere = configuration();
        elsewhere.feedUrl = QUrl(QStringLiteral("http://updates.brisvel.com/feed.json"));
        Check check(elsewhere, services.reporting);
        QVERIFY(!check.updater.isConfigured());
        check.run();
        // Such a build cannot check: it says so, and fetches nothing.
        QCOMPARE(check.aborted.count(), 0);
        QCOMPARE(check.user.unavailable.size(), 1);
        QVERIFY(service->requests("GET", QStringLiteral("/feed.json")).isEmpty());
    }
};

BRISVEL_GUI_TEST_MAIN(TestSoftwareUpdater)
#include "tst_softwareupdater.moc"
