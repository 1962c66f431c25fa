#include "ConsoleCapture.h"
#include "ReportingFixture.h"
#include "TestMain.h"

#include "BuildInfo.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "services/CrashReporter.h"
#include "services/ErrorReportingManager.h"
#include "services/api/Endpoint.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kReportPath = ReportIntake::kPath;
using StringMap = QMap<QString, QString>;

int fileMode(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QVariantMap typedData()
{
    return {
        {QStringLiteral("file_name"), QStringLiteral("IMG_0001.jpg")},
        {QStringLiteral("file_size"), qint64(9007199254740993)}, // 2^53 + 1: no double could hold it
        {QStringLiteral("size"), quint64(4096)},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("is_auth_error"), false},
    };
}

} // namespace

class TestErrorReportingManager : public QObject
{
    Q_OBJECT
private:
    SystemClock clock;
    ReportingFixture reporting;
    FakeService *service = &reporting.service;
    ErrorReportingManager &manager = reporting.reporting;

    QList<QJsonObject> reports() const { return reporting.reports(); }
    [[nodiscard]] bool waitForReports(int count) const { return reporting.waitForReports(count); }

    QJsonObject captureOne(const std::exception &error, const QVariantMap &context = {},
                           const QMap<QString, QString> &tags = {})
    {
        service->clearRequests();
        manager.captureError(error, context, tags);
        if (!waitForReports(1))
            return {};
        return reports().constFirst();
    }

    static QJsonObject lastBreadcrumb(const QJsonObject &report)
    {
        return report.value(QStringLiteral("breadcrumbs")).toArray().last().toObject();
    }

    CrashReporter::Options localOptions(const QString &outbox) const
    {
        CrashReporter::Options options = ReportIntake::reporterOptions();
        options.outboxDirectory = outbox;
        return options;
    }

private Q_SLOTS:
    void init()
    {
        service->clearRequests();
        reporting.api->setAccessToken(std::nullopt);
    }

    void cleanup() { reporting.api->setAccessToken(std::nullopt); }

    void reportCarriesTheErrorAndTheBuild()
    {
        const QJsonObject report = captureOne(GenericError(QStringLiteral("com.brisvel.auth"), 42,
                                                           QStringLiteral("Token exchange failed")));
        QCOMPARE(report.value(QStringLiteral("error")).toObject(),
                 (QJsonObject{{QStringLiteral("domain"), QStringLiteral("com.brisvel.auth")},
                              {QStringLiteral("code"), 42},
                              {QStringLiteral("description"), QStringLiteral("Token exchange failed")}}));
        QCOMPARE(report.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(report.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
        QCOMPARE(report.value(QStringLiteral("release")).toString(),
                 QStringLiteral("brisvel-macos@%1+%2").arg(QLatin1String(BuildInfo::kVersion),
                                                          QLatin1String(BuildInfo::kBuildNumber)));
        QVERIFY(QRegularExpression(QStringLiteral(R"(^brisvel-macos@\d+\.\d+\.\d+\+\d+$)"))
                    .match(report.value(QStringLiteral("release")).toString())
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(report.value(QStringLiteral("event_id")).toString())
                    .hasMatch());
        QVERIFY(QDateTime::fromString(report.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs)
                    .isValid());
        const RecordedRequest request = service->requests("POST", kReportPath).constFirst();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Authorization"));

        // Errors that are not the program's own keep their text.
        const QJsonObject standard = captureOne(std::runtime_error("disk full"));
        QCOMPARE(standard.value(QStringLiteral("error")).toObject().value(QStringLiteral("description")).toString(),
                 QStringLiteral("disk full"));
    }

    void contextAndTagsAppearOnlyWhenGiven_data()
    {
        QTest::addColumn<QVariantMap>("context");
        QTest::addColumn<StringMap>("tags");
        const QVariantMap context{{QStringLiteral("user_message"), QStringLiteral("Failed to upload a.jpg.")},
                                  {QStringLiteral("total_files"), qint64(12)},
                                  {QStringLiteral("user_facing"), true}};
        const StringMap tags{{QStringLiteral("error_context"), QStringLiteral("upload")},
                              {QStringLiteral("user_facing"), QStringLiteral("true")}};
        QTest::newRow("context and tags") << context << tags;
        QTest::newRow("empty context, tags still set") << QVariantMap() << tags;
        QTest::newRow("context, empty tags") << context << StringMap();
        QTest::newRow("neither") << QVariantMap() << StringMap();
    }

    void contextAndTagsAppearOnlyWhenGiven()
    {
        QFETCH(QVariantMap, context);
        QFETCH(StringMap, tags);
        const QJsonObject report = captureOne(GenericError(QStringLiteral("d"), 1, QStringLiteral("x")), context, tags);
        QVERIFY(!report.isEmpty());

        if (context.isEmpty()) {
            QVERIFY(!report.contains(QStringLiteral("contexts")));
        } else {
            const QJsonObject errorContext =
                report.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("error_context")).toObject();
            QCOMPARE(errorContext, QJsonObject::fromVariantMap(context));
            QVERIFY(errorContext.value(QStringLiteral("user_facing")).isBool());
        }
        if (tags.isEmpty()) {
            QVERIFY(!report.contains(QStringLiteral("tags")));
        } else {
            QJsonObject expected;
            for (auto it = tags.begin(); it != tags.end(); ++it)
                expected.insert(it.key(), it.value());
            QCOMPARE(report.value(QStringLiteral("tags")).toObject(), expected);
        }
    }

    void contextAndTagsBelongToOneReport()
    {
        manager.captureError(GenericError(QStringLiteral("d"), 1, QStringLiteral("first")),
                             {{QStringLiteral("file_name"), QStringLiteral("a.jpg")}},
                             {{QStringLiteral("operation"), QStringLiteral("upload")}});
        QVERIFY(waitForReports(1));
        const QJsonObject next = captureOne(GenericError(QStringLiteral("d"), 2, QStringLiteral("second")));
        QCOMPARE(next.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), 2);
        QVERIFY(!next.contains(QStringLiteral("contexts")));
        QVERIFY(!next.contains(QStringLiteral("tags")));
    }

    void breadcrumbsTravelWithLaterReports()
    {
        manager.addBreadcrumb(QStringLiteral("Folder monitoring started"), QStringLiteral("folder_monitor"),
                              BreadcrumbLevel::Info, {});
        manager.addBreadcrumb(QStringLiteral("File added (forced after max checks)"),
                              QStringLiteral("folder_monitor"), BreadcrumbLevel::Warning, typedData());
        const QJsonObject report = captureOne(GenericError(QStringLiteral("d"), 1, QStringLiteral("x")));
        const QJsonArray breadcrumbs = report.value(QStringLiteral("breadcrumbs")).toArray();
        QVERIFY(breadcrumbs.size() >= 2);

        const QJsonObject plain = breadcrumbs.at(breadcrumbs.size() - 2).toObject();
        QCOMPARE(plain.value(QStringLiteral("message")).toString(), QStringLiteral("Folder monitoring started"));
        QCOMPARE(plain.value(QStringLiteral("category")).toString(), QStringLiteral("folder_monitor"));
        QCOMPARE(plain.value(QStringLiteral("level")).toString(), QStringLiteral("info"));
        QVERIFY(!plain.contains(QStringLiteral("data")));
        QVERIFY(QDateTime::fromString(plain.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs).isValid());

        const QJsonObject withData = lastBreadcrumb(report);
        QCOMPARE(withData.value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
        const QJsonObject data = withData.value(QStringLiteral("data")).toObject();
        QCOMPARE(data.size(), 5);
        QVERIFY(data.value(QStringLiteral("file_name")).isString());
        QCOMPARE(data.value(QStringLiteral("file_name")).toString(), QStringLiteral("IMG_0001.jpg"));
        // Integers stay exact integers, Booleans stay Booleans.
        QCOMPARE(data.value(QStringLiteral("file_size")).toInteger(), qint64(9007199254740993));
        QCOMPARE(data.value(QStringLiteral("size")).toInteger(), qint64(4096));
        QCOMPARE(data.value(QStringLiteral("negative")).toInteger(), qint64(-5));
        QVERIFY(data.value(QStringLiteral("is_auth_error")).isBool());
        QCOMPARE(data.value(QStringLiteral("is_auth_error")).toBool(), false);
        const QByteArray body = service->requests("POST", kReportPath).constFirst().body;
        QVERIFY(body.contains("\"file_size\":9007199254740993"));

        // Still there on the report after.
        const QJsonObject next = captureOne(GenericError(QStringLiteral("d"), 2, QStringLiteral("y")));
        QCOMPARE(lastBreadcrumb(next), withData);
    }

    void keepsOnlyTheNewestBreadcrumbs()
    {
        const int total = CrashReporter::kMaxBreadcrumbs + 20;
        for (int i = 0; i < total; ++i)
            manager.addBreadcrumb(QStringLiteral("step %1").arg(i), QStringLiteral("upload"), BreadcrumbLevel::Info);
        const QJsonObject report = captureOne(GenericError(QStringLiteral("d"), 1, QStringLiteral("x")));
        const QJsonArray breadcrumbs = report.value(QStringLiteral("breadcrumbs")).toArray();
        QCOMPARE(breadcrumbs.size(), CrashReporter::kMaxBreadcrumbs);
        QCOMPARE(breadcrumbs.first().toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("step %1").arg(total - CrashReporter::kMaxBreadcrumbs));
        QCOMPARE(breadcrumbs.last().toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("step %1").arg(total - 1));
    }

    void userIsIdentifiedAndCleared()
    {
        ConsoleCapture console;
        manager.identifyUser(QStringLiteral("user-1"));
        manager.identifyUser(QStringLiteral("user-2"));
        QJsonObject report = captureOne(GenericError(QStringLiteral("d"), 1, QStringLiteral("x")));
        // Only the identifier: no e-mail address, no name.
        QCOMPARE(report.value(QStringLiteral("user")).toObject(),
                 (QJsonObject{{QStringLiteral("id"), QStringLiteral("user-2")}}));

        manager.clearUser();
        report = captureOne(GenericError(QStringLiteral("d"), 1, QStringLiteral("x")));
        QVERIFY(!report.contains(QStringLiteral("user")));
        QCOMPARE(console.lines(), (QStringList{QStringLiteral("✅ CrashReporter user identified: user-1"),
                                               QStringLiteral("✅ CrashReporter user identified: user-2"),
                                               QStringLiteral("✅ CrashReporter user cleared")}));
    }

    void reportsCarryNoCredentials_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QVariantMap>("context");
        QTest::addColumn<QString>("secret");
        const QString presigned =
            QStringLiteral("https://storage.example.com/bucket/a.jpg?X-Amz-Signature=5f1c9e&X-Amz-Credential=AKIA77");
        QTest::newRow("presigned address in the description")
            << QStringLiteral("Upload to %1 failed").arg(presigned) << QVariantMap() << QStringLiteral("5f1c9e");
        QTest::newRow("presigned address in the context")
            << QStringLiteral("x") << QVariantMap{{QStringLiteral("upload_url"), presigned}}
            << QStringLiteral("AKIA77");
        QTest::newRow("bearer token")
            << QStringLiteral("Request with Authorization: Bearer opaque-token-123 refused") << QVariantMap()
            << QStringLiteral("opaque-token-123");
        QTest::newRow("json web token")
            << QStringLiteral("bad token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl") << QVariantMap()
            << QStringLiteral("eyJzdWIiOiIxIn0");
        QTest::newRow("authorization code in a form")
            << QStringLiteral("grant_type=authorization_code&code=SplxlOBeZQQYbYS6WxSbIA&code_verifier=v3r1f13r")
            << QVariantMap() << QStringLiteral("SplxlOBeZQQYbYS6WxSbIA");
        QTest::newRow("token in a JSON answer")
            << QStringLiteral(R"({"access_token": "at-secret-value", "token_type": "Bearer"})") << QVariantMap()
            << QStringLiteral("at-secret-value");
        QTest::newRow("credential under its own key")
            << QStringLiteral("x") << QVariantMap{{QStringLiteral("refresh_token"), QStringLiteral("rt-opaque-9")}}
            << QStringLiteral("rt-opaque-9");
        QTest::newRow("the current access token anywhere")
            << QStringLiteral("server said: unknown session current-access-token-777") << QVariantMap()
            << QStringLiteral("current-access-token-777");
    }

    void reportsCarryNoCredentials()
    {
        QFETCH(QString, description);
        QFETCH(QVariantMap, context);
        QFETCH(QString, secret);
        reporting.api->setAccessToken(QStringLiteral("current-access-token-777"));
        manager.addBreadcrumb(QStringLiteral("Session restoration failed"), QStringLiteral("auth"),
                              BreadcrumbLevel::Warning, {{QStringLiteral("error"), description}});
        const QJsonObject report =
            captureOne(GenericError(QStringLiteral("d"), 1, description), context,
                       {{QStringLiteral("detail"), description}});
        QVERIFY(!report.isEmpty());
        const QByteArray body = service->requests("POST", kReportPath).constFirst().body;
        QVERIFY2(!body.contains(secret.toUtf8()), body.constData());
        QVERIFY(body.contains("[Filtered]"));
        // What is not a secret stays readable.
        if (description.startsWith(QLatin1String("Upload to")))
            QVERIFY(body.contains("https://storage.example.com/bucket/a.jpg?[Filtered]"));
    }

    void acceptsCallsFromAnyThread()
    {
        constexpr int kThreads = 4;
        constexpr int kEach = 5;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t] {
                for (int i = 0; i < kEach; ++i) {
                    manager.addBreadcrumb(QStringLiteral("File added"), QStringLiteral("folder_monitor"),
                                          BreadcrumbLevel::Info, {{QStringLiteral("thread"), qint64(t)}});
                    manager.identifyUser(QStringLiteral("user-%1").arg(t));
                    manager.captureError(GenericError(QStringLiteral("thread"), t * 100 + i, QStringLiteral("x")));
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(waitForReports(kThreads * kEach));
        QSet<int> codes;
        for (const QJsonObject &report : reports())
            codes.insert(report.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt());
        QCOMPARE(codes.size(), kThreads * kEach);
        QTRY_VERIFY(reporting.reporter.pendingReports().isEmpty());
        manager.clearUser();
    }

    // The outbox, with reporters of their own (the next start of the program).

    void undeliveredReportIsKeptPrivateAndSentAtTheNextStart_data()
    {
        QTest::addColumn<FakeResponse>("failure");
        QTest::newRow("server error") << FakeResponse::text(503);
        QTest::newRow("refused") << FakeResponse::text(400);
        QTest::newRow("connection dropped") << FakeResponse::drop();
    }

    void undeliveredReportIsKeptPrivateAndSentAtTheNextStart()
    {
        QFETCH(FakeResponse, failure);
        // Fails for as long as the first run lasts (the client may try more than once).
        bool failing = true;
        const QString path = QStringLiteral("/crash/flaky/%1").arg(QTest::currentDataTag());
        service->route("POST", path, [&](const RecordedRequest &) {
            return failing ? failure : FakeResponse::json(200, "{}");
        });
        QTemporaryDir dir;
        CrashReporter::Options options = localOptions(dir.filePath(QStringLiteral("outbox")));
        options.endpoint = service->baseUrl().resolved(QUrl(path));
        {
            CrashReporter first(clock);
            first.start(options);
            QSignalSpy finished(&first, &CrashReporter::deliveryFinished);
            first.setUser(QStringLiteral("user-9"));
            first.captureError({QStringLiteral("d"), 3, QStringLiteral("kept")},
                               {{QStringLiteral("file_name"), QStringLiteral("a.jpg")}});
            QVERIFY(finished.wait(kLongWaitMs));
            QCOMPARE(finished.first().at(1).toBool(), false);

            const QStringList pending = first.pendingReports();
            QCOMPARE(pending.size(), 1);
            QCOMPARE(fileMode(pending.first()), 0600);
            QCOMPARE(fileMode(options.outboxDirectory), 0700);
        }
        failing = false;
        service->clearRequests();

        CrashReporter next(clock);
        QSignalSpy finished(&next, &CrashReporter::deliveryFinished);
        next.start(options);
        QVERIFY(finished.wait(kLongWaitMs));
        QCOMPARE(finished.first().at(1).toBool(), true);
        const QList<RecordedRequest> delivered = service->requests("POST", path);
        QCOMPARE(delivered.size(), 1);
        const QJsonObject report = QJsonDocument::fromJson(delivered.first().body).object();
        QCOMPARE(report.value(QStringLiteral("error")).toObject().value(QStringLiteral("description")).toString(),
                 QStringLiteral("kept"));
        QCOMPARE(report.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("user-9"));
        QVERIFY(next.pendingReports().isEmpty());
    }

    void outboxKeepsTheNewestReports()
    {
        QTemporaryDir dir;
        service->route("POST", QStringLiteral("/crash/down"), [](const RecordedRequest &) {
            return FakeResponse::text(503);
        });
        CrashReporter reporter(clock);
        CrashReporter::Options options = localOptions(dir.filePath(QStringLiteral("outbox")));
        options.endpoint = service->baseUrl().resolved(QUrl(QStringLiteral("/crash/down")));
        reporter.start(options);
        const int total = CrashReporter::kMaxPendingReports + 5;
        for (int i = 0; i < total; ++i)
            reporter.captureError({QStringLiteral("d"), i, QStringLiteral("r")});
        const QStringList pending = reporter.pendingReports();
        QCOMPARE(pending.size(), CrashReporter::kMaxPendingReports);
        QFile newest(pending.last());
        QVERIFY(newest.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(newest.readAll())
                     .object()
                     .value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("code"))
                     .toInt(),
                 total - 1);
    }

    void capturesBeforeStartAreDropped()
    {
        QTemporaryDir dir;
        CrashReporter reporter(clock);
        reporter.captureError({QStringLiteral("d"), 1, QStringLiteral("early")});
        reporter.start(localOptions(dir.filePath(QStringLiteral("outbox"))));
        reporter.captureError({QStringLiteral("d"), 2, QStringLiteral("late")});
        QVERIFY(waitForReports(1));
        QCOMPARE(reports().constFirst().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
                 2);
    }
};

BRISVEL_TEST_MAIN(TestErrorReportingManager)
#include "tst_error_reporting_manager.moc"
