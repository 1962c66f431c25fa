#include "LogCapture.h"
#include "ReportingFixture.h"
#include "TestMain.h"

#include "platform/AppError.h"
#include "platform/ReadableText.h"
#include "platform/Clock.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/ReportScrubber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

const QByteArray kErrorsCategory = "com.brisvel.macos.errors";

// The error lines (critical) of the error category.
QStringList errorLines(const LogCapture &log)
{
    QStringList result;
    for (const LogCapture::Line &line : log.lines()) {
        if (line.type == QtCriticalMsg)
            result.append(line.text);
    }
    return result;
}

ActionAlert noFilesDetected(bool *ran = nullptr)
{
    return ActionAlert(QStringLiteral("No Files Detected"), QStringLiteral("Recreate the recipe?"),
                       QStringLiteral("Recreate Recipe"), QStringLiteral("Cancel"), [ran]() -> QCoro::Task<> {
                           if (ran)
                               *ran = true;
                           co_return;
                       });
}

} // namespace

class TestErrorAlertManager : public QObject
{
    Q_OBJECT
private:
    SystemClock clock;
    ReportingFixture reporting;

    QList<QJsonObject> reports() const { return reporting.reports(); }

private Q_SLOTS:
    void init()
    {
        reporting.service.clearRequests();
    }

    void errorContextRawValues_data()
    {
        QTest::addColumn<ErrorContext>("context");
        QTest::addColumn<QString>("raw");
        QTest::newRow("general") << ErrorContext::General << "general";
        QTest::newRow("upload") << ErrorContext::Upload << "upload";
        QTest::newRow("authentication") << ErrorContext::Authentication << "authentication";
        QTest::newRow("capture one") << ErrorContext::CaptureOne << "capture_one";
        QTest::newRow("folder monitoring") << ErrorContext::FolderMonitoring << "folder_monitoring";
        QTest::newRow("network") << ErrorContext::Network << "network";
    }

    void errorContextRawValues()
    {
        QFETCH(ErrorContext, context);
        QFETCH(QString, raw);
        QCOMPARE(ErrorContexts::rawValue(context), raw);
        QCOMPARE(ErrorContexts::fromRawValue(raw), context);
    }

    void errorContextFromOtherText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("spelled out") << "Capture One";
        QTest::newRow("other letter case") << "Upload";
        QTest::newRow("case name") << "captureOne";
        QTest::newRow("empty") << "";
    }

    void errorContextFromOtherText()
    {
        QFETCH(QString, raw);
        QCOMPARE(ErrorContexts::fromRawValue(raw), std::nullopt);
    }

    void errorWithCauseIsLoggedReportedAndPublished()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        QSignalSpy changed(&manager, &ErrorAlertManager::currentErrorChanged);
        LogCapture log(kErrorsCategory);
        const GenericError cause(QStringLiteral("FolderMonitoring"), -1, QStringLiteral("Upload failed after 3 retries"));
        manager.showError(QStringLiteral("Folder Monitoring Error"),
                          QStringLiteral("Failed to upload a.jpg from live folder after 3 attempts. The file will be skipped."),
                          &cause, ErrorContext::FolderMonitoring);

        QCOMPARE(errorLines(log),
                 QStringList{QStringLiteral("❌ Folder Monitoring Error: Failed to upload a.jpg from live folder after 3 "
                                            "attempts. The file will be skipped. - Details: Upload failed after 3 retries")});
        QCOMPARE(changed.size(), 1);
        const std::optional<UserFacingError> &shown = manager.currentError();
        QVERIFY(shown);
        QVERIFY(!shown->id.isNull());
        QCOMPARE(shown->title, QStringLiteral("Folder Monitoring Error"));
        QCOMPARE(shown->context, ErrorContext::FolderMonitoring);
        QVERIFY(shown->underlyingError);
        QCOMPARE(shown->underlyingError->domain, QStringLiteral("FolderMonitoring"));
        QCOMPARE(shown->underlyingError->code, -1);
        QVERIFY(qAbs(shown->timestamp.secsTo(QDateTime::currentDateTime())) < 60);

        QTRY_COMPARE(reports().size(), 1);
        const QJsonObject report = reports().constFirst();
        QCOMPARE(report.value(QStringLiteral("error")).toObject().value(QStringLiteral("domain")).toString(),
                 QStringLiteral("FolderMonitoring"));
        QCOMPARE(report.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("error_context")).toObject(),
                 (QJsonObject{{QStringLiteral("user_message"), shown->message},
                              {QStringLiteral("title"), QStringLiteral("Folder Monitoring Error")}}));
        QCOMPARE(report.value(QStringLiteral("tags")).toObject(),
                 (QJsonObject{{QStringLiteral("error_context"), QStringLiteral("folder_monitoring")},
                              {QStringLiteral("user_facing"), QStringLiteral("true")}}));
    }

    void errorWithoutCauseIsLoggedShortAndNotReported()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        LogCapture log(kErrorsCategory);
        manager.showError(QStringLiteral("Delete Failed"), QStringLiteral("Could not delete gallery: gone"), nullptr,
                          ErrorContext::General);
        QCOMPARE(errorLines(log), QStringList{QStringLiteral("❌ Delete Failed: Could not delete gallery: gone")});
        QVERIFY(manager.currentError());
        QVERIFY(!manager.currentError()->underlyingError);

        // A report that follows is the only one: the first error sent none.
        const GenericError cause(QStringLiteral("d"), 1, QStringLiteral("x"));
        manager.showError(QStringLiteral("Second"), QStringLiteral("m"), &cause, ErrorContext::General);
        QTRY_COMPARE(reports().size(), 1);
        QCOMPARE(reports().constFirst()
                     .value(QStringLiteral("contexts")).toObject()
                     .value(QStringLiteral("error_context")).toObject()
                     .value(QStringLiteral("title")).toString(),
                 QStringLiteral("Second"));
    }

    void logLinesTakeTextAsData()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        LogCapture log(kErrorsCategory);
        const std::runtime_error cause("bad %n %s");
        manager.showError(QStringLiteral("100% %s done"), QStringLiteral("file %n.jpg"), &cause, ErrorContext::Upload);
        QCOMPARE(errorLines(log), QStringList{QStringLiteral("❌ 100% %s done: file %n.jpg - Details: bad %n %s")});
        QTRY_COMPARE(reports().size(), 1);
        QCOMPARE(reports().constFirst().value(QStringLiteral("error")).toObject().value(QStringLiteral("description")).toString(),
                 QStringLiteral("bad %n %s"));
    }

    // Outside text in an alert (a script's or a server's words) is shown and
    // logged without escape sequences or control characters, and bounded.
    void outsideTextIsShownCleanAndBounded()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        LogCapture log(kErrorsCategory);
        const GenericError cause(QStringLiteral("d"), 7,
                                 QStringLiteral("\x1b[31mred\x1b[0m\r\nnext\x1b]0;owned\x07") + QString(100 * 1024 * 1024, u'z'));
        manager.showError(QStringLiteral("Export \x1b[2Jfailed\n"), QStringLiteral("Line one\nline \x1b[1mtwo\x1b[0m\x08!"),
                          &cause, ErrorContext::CaptureOne);

        const std::optional<UserFacingError> &shown = manager.currentError();
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Export failed"));
        QCOMPARE(shown->message, QStringLiteral("Line one\nline two!"));
        QVERIFY(shown->underlyingError);
        const QString description = shown->underlyingError->description;
        QCOMPARE(description.size(), ReadableText::kDefaultMaxLength);
        QVERIFY(description.startsWith(QStringLiteral("red\nnextzzz")));
        QVERIFY(description.endsWith(u'…'));
        const QStringList lines = errorLines(log);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.constFirst().startsWith(QStringLiteral("❌ Export failed: Line one line two! - Details: red nextzzz")));
        QVERIFY(lines.constFirst().size() < 2 * ReadableText::kDefaultMaxLength);
        for (const QChar c : lines.constFirst())
            QVERIFY(c.unicode() >= 0x20);
        // The report is bounded too.
        QTRY_COMPARE(reports().size(), 1);
        const QString reported = reports().constFirst()
                                     .value(QStringLiteral("error")).toObject()
                                     .value(QStringLiteral("description")).toString();
        QCOMPARE(reported.size(), ReportScrubber::kMaxTextLength);
        QVERIFY(reported.endsWith(u'…'));

        manager.setStartupComplete(true);
        manager.showActionAlert(ActionAlert(QStringLiteral("Re\x1b[5mcipe"), QStringLiteral("Folder \x1b]8;;x\x07/tmp/a\x1b]8;;\x07?"),
                                            QStringLiteral("Yes"), QStringLiteral("No"), [] () -> QCoro::Task<> { co_return; }));
        QVERIFY(manager.currentActionAlert());
        QCOMPARE(manager.currentActionAlert()->title, QStringLiteral("Recipe"));
        QCOMPARE(manager.currentActionAlert()->message, QStringLiteral("Folder /tmp/a?"));
    }

    void uploadErrorUsesTheUploadTexts()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        LogCapture log(kErrorsCategory);
        const std::runtime_error cause("connection lost");
        manager.showUploadError(QStringLiteral("IMG_0001.jpg"), cause);
        QVERIFY(manager.currentError());
        QCOMPARE(manager.currentError()->title, QStringLiteral("Upload Failed"));
        QCOMPARE(manager.currentError()->message, QStringLiteral("Failed to upload IMG_0001.jpg. Please try again."));
        QCOMPARE(manager.currentError()->context, ErrorContext::Upload);
        QCOMPARE(errorLines(log), QStringList{QStringLiteral("❌ Upload Failed: Failed to upload IMG_0001.jpg. "
                                                             "Please try again. - Details: connection lost")});
        QTRY_COMPARE(reports().size(), 1);
        QCOMPARE(reports().constFirst().value(QStringLiteral("tags")).toObject().value(QStringLiteral("error_context")).toString(),
                 QStringLiteral("upload"));
    }

    void onlyTheNewestErrorRemains()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        QSignalSpy changed(&manager, &ErrorAlertManager::currentErrorChanged);
        manager.showError(QStringLiteral("First"), QStringLiteral("one"), nullptr, ErrorContext::General);
        const QUuid firstId = manager.currentError()->id;
        manager.showError(QStringLiteral("Second"), QStringLiteral("two"), nullptr, ErrorContext::General);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(manager.currentError()->title, QStringLiteral("Second"));
        QCOMPARE(manager.currentError()->message, QStringLiteral("two"));
        QVERIFY(manager.currentError()->id != firstId);

        manager.clearCurrentError();
        QCOMPARE(changed.size(), 3);
        QVERIFY(!manager.currentError());
        manager.clearCurrentError();
        QCOMPARE(changed.size(), 3);
    }

    // Taking an alert back touches only that one: a newer one stays.
    void withdrawingTakesBackOnlyTheAlertOfThatId()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        QSignalSpy errors(&manager, &ErrorAlertManager::currentErrorChanged);
        const QUuid first = manager.showError(QStringLiteral("First"), QStringLiteral("one"), nullptr, ErrorContext::General);
        QCOMPARE(manager.currentError()->id, first);
        const QUuid second = manager.showError(QStringLiteral("Second"), QStringLiteral("two"), nullptr, ErrorContext::Upload);
        manager.withdrawError(first);
        manager.withdrawError(QUuid());
        QCOMPARE(errors.size(), 2);
        QCOMPARE(manager.currentError()->id, second);
        manager.withdrawError(second);
        QCOMPARE(errors.size(), 3);
        QVERIFY(!manager.currentError());

        QSignalSpy questions(&manager, &ErrorAlertManager::currentActionAlertChanged);
        ActionAlert older = noFilesDetected();
        const QUuid olderId = older.id;
        manager.showActionAlert(std::move(older));
        ActionAlert newer = noFilesDetected();
        const QUuid newerId = newer.id;
        manager.showActionAlert(std::move(newer));
        manager.withdrawActionAlert(olderId);
        QCOMPARE(manager.currentActionAlert()->id, newerId);
        manager.withdrawActionAlert(newerId);
        QVERIFY(!manager.currentActionAlert());
        QCOMPARE(questions.size(), 3);
    }

    void actionAlertIsHeldBackUntilStartupIsComplete()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        QSignalSpy changed(&manager, &ErrorAlertManager::currentActionAlertChanged);
        QVERIFY(!manager.isStartupComplete());
        LogCapture log(kErrorsCategory);
        bool ran = false;
        manager.showActionAlert(noFilesDetected(&ran));
        QVERIFY(!manager.currentActionAlert());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(errorLines(log), QStringList{QStringLiteral("⚠️ Alert suppressed during startup: No Files Detected")});

        // Dropped, not queued: the end of start-up does not bring it back.
        manager.setStartupComplete(true);
        QVERIFY(!manager.currentActionAlert());

        const ActionAlert later = noFilesDetected(&ran);
        manager.showActionAlert(later);
        QCOMPARE(changed.size(), 1);
        QVERIFY(manager.currentActionAlert());
        QCOMPARE(manager.currentActionAlert()->id, later.id);
        QCOMPARE(manager.currentActionAlert()->primaryButton, QStringLiteral("Recreate Recipe"));
        QCOMPARE(manager.currentActionAlert()->secondaryButton, QStringLiteral("Cancel"));
        QCOMPARE(errorLines(log).size(), 1);
        QVERIFY(!ran); // publishing runs nothing

        const ActionAlert newer = noFilesDetected();
        QVERIFY(newer.id != later.id);
        manager.showActionAlert(newer);
        QCOMPARE(manager.currentActionAlert()->id, newer.id);
        manager.clearCurrentActionAlert();
        QVERIFY(!manager.currentActionAlert());
        QCOMPARE(changed.size(), 3);
    }

    void aNewManagerWaitsForTheStartup()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        QVERIFY(!manager.isStartupComplete());
    }
};

BRISVEL_TEST_MAIN(TestErrorAlertManager)
#include "tst_error_alert_manager.moc"
