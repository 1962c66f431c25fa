/*
 * Tests ErrorAlertManager: the raw text of each ErrorContext, the critical log line and report for
 * each error, and the queue of alerts the user is shown. Only one error or question is on show at
 * a time; later ones wait in the order raised, can be withdrawn, replaced by a question, or
 * updated in place, and the waiting line is bounded by kMaxWaitingAlerts with rules on which entry
 * gives way. Reports go through ReportingFixture's fake service and arrive asynchronously, so they
 * are awaited with QTRY. The helpers raise and answerAll drive the manager from short "E:"/"Q:"
 * specs and record what the user would meet.
 */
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

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

// LogCapture listens on this category; the manager's alert lines are expected there.
const QByteArray kErrorsCategory = "com.brisvel.macos.errors";

// The error lines (critical) of the error category.
QStringList errorLines(const LogCapture &log)
{
    QStringList result;
    for (const LogCapture::Line &line : log.lines()) {
        // Only critical lines count, so the warning about a given-up alert and the short update
        // notes are left out.
        if (line.type == QtCriticalMsg)
            result.append(line.text);
    }
    return result;
}

// The action only sets *ran when it runs; publishing an alert must never run it. The pointer is
// captured by value, so the bool must outlive the alert.
ActionAlert noFilesDetected(bool *ran = nullptr)
{
    return ActionAlert(QStringLiteral("No Files Detected"), QStringLiteral("Recreate the recipe?"),
                       QStringLiteral("Recreate Recipe"), QStringLiteral("Cancel"), [ran]() -> QCoro::Task<> {
                           if (ran)
                               *ran = true;
                           co_return;
                       });
}

// An alert of a line told as "E:title:message[:context[:code]]" (an error,
// context upload unless "folder", with a cause of that code when given) or
// "Q:title:message" (a question).
void raise(ErrorAlertManager &manager, const QString &spec)
{
    // Fields are split on every colon, so titles and messages used in specs cannot contain one.
    const QStringList parts = spec.split(u':');
    if (parts.at(0) == QStringLiteral("Q")) {
        manager.showActionAlert(ActionAlert(parts.at(1), parts.at(2), QStringLiteral("Try Again"),
                                            QStringLiteral("Close"), []() -> QCoro::Task<> { co_return; }));
        return;
    }
    // Only "folder" selects FolderMonitoring; any other fourth field, or none, gives Upload.
    const ErrorContext context = parts.size() > 3 && parts.at(3) == QStringLiteral("folder")
        ? ErrorContext::FolderMonitoring
        : ErrorContext::Upload;
    if (parts.size() > 4) {
        // Causes differ only by code (parsed with toInt, so non-numeric text gives 0); domain and
        // description are always "Test" and "cause".
        const GenericError cause(QStringLiteral("Test"), parts.at(4).toInt(), QStringLiteral("cause"));
        manager.showError(parts.at(1), parts.at(2), &cause, context);
        return;
    }
    manager.showError(parts.at(1), parts.at(2), nullptr, context);
}

// What the user is shown, answering each alert in turn: "title:message" each.
QStringList answerAll(ErrorAlertManager &manager)
{
    QStringList shown;
    while (manager.currentError() || manager.currentActionAlert()) {
        if (manager.currentError()) {
            shown.append(manager.currentError()->title + u':' + manager.currentError()->message);
            manager.clearCurrentError();
        } else {
            shown.append(manager.currentActionAlert()->title + u':' + manager.currentActionAlert()->message);
            manager.clearCurrentActionAlert();
        }
    }
    return shown;
}

// Without the kind and the context.
QString shownAs(const QString &spec)
{
    const QStringList parts = spec.split(u':');
    return parts.at(1) + u':' + parts.at(2);
}

} // namespace

class TestErrorAlertManager : public QObject
{
    Q_OBJECT
private:
    SystemClock clock;
    // Shared by every test; init clears only its recorded requests, so reports still pending in
    // its reporter can carry over.
    ReportingFixture reporting;

    // Reads the reports delivered to the fixture's fake service, in order.
    QList<QJsonObject> reports() const { return reporting.reports(); }

private Q_SLOTS:
    void init()
    {
        reporting.service.clearRequests();
    }

    // Raw values are lower case with underscores, as they appear in the report's error_context
    // tag.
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

    // Checks both directions, so each raw value maps back to the same context.
    void errorContextRawValues()
    {
        QFETCH(ErrorContext, context);
        QFETCH(QString, raw);
        QCOMPARE(ErrorContexts::rawValue(context), raw);
        QCOMPARE(ErrorContexts::fromRawValue(raw), context);
    }

    // Matching is exact: spaced words, another letter case, the case name and the empty string are
    // all rejected.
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

    // The startup flag is never set here; errors are shown anyway, and only questions are held
    // back during startup.
    void errorWithCauseIsLoggedReportedAndPublished()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        QSignalSpy changed(&manager, &ErrorAlertManager::currentErrorChanged);
        LogCapture log(kErrorsCategory);
        const GenericError cause(QStringLiteral("FolderMonitoring"), -1, QStringLiteral("Upload failed after 3 retries"));
        manager.showError(QStringLiteral("Folder Monitoring Error"),
                          QStringLiteral("Failed to upload a.jpg from live folder after 3 attempts. The file will be skipped."),
                          &cause, ErrorContext::FolderMonitoring);

        // With a cause, the line is "❌ title: message - Details: " followed by the cause's
        // description.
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
        // The timestamp must be within a minute of now.
        QVERIFY(qAbs(shown->timestamp.secsTo(QDateTime::currentDateTime())) < 60);

        // Delivery is asynchronous, so QTRY waits for the report.
        QTRY_COMPARE(reports().size(), 1);
        const QJsonObject report = reports().constFirst();
        QCOMPARE(report.value(QStringLiteral("error")).toObject().value(QStringLiteral("domain")).toString(),
                 QStringLiteral("FolderMonitoring"));
        // The error_context object holds exactly the shown message and title, no other keys.
        QCOMPARE(report.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("error_context")).toObject(),
                 (QJsonObject{{QStringLiteral("user_message"), shown->message},
                              {QStringLiteral("title"), QStringLiteral("Folder Monitoring Error")}}));
        // user_facing is the string "true", not a JSON boolean.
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
        // Without a cause, no Details part is logged.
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

    // Text containing %-style format characters must be logged and reported exactly as given,
    // never used as a format.
    void logLinesTakeTextAsData()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        LogCapture log(kErrorsCategory);
        // A plain std::runtime_error is taken as the cause too; its text becomes the reported
        // description.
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
        // Control text followed by 100 Mi copies of 'z', far past every length bound.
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
        // The cause's description is cut to exactly kDefaultMaxLength characters, the ellipsis
        // included.
        QCOMPARE(description.size(), ReadableText::kDefaultMaxLength);
        QVERIFY(description.startsWith(QStringLiteral("red\nnextzzz")));
        QVERIFY(description.endsWith(u'…'));
        const QStringList lines = errorLines(log);
        QCOMPARE(lines.size(), 1);
        // In the log, newlines become spaces, so one error stays on one line.
        QVERIFY(lines.constFirst().startsWith(QStringLiteral("❌ Export failed: Line one line two! - Details: red nextzzz")));
        // Title, message and details are each bounded, so the whole line stays under twice the
        // bound.
        QVERIFY(lines.constFirst().size() < 2 * ReadableText::kDefaultMaxLength);
        // No character below 0x20 is left in the log line, so no newline, escape or other control
        // character.
        for (const QChar c : lines.constFirst())
            QVERIFY(c.unicode() >= 0x20);
        // The report is bounded too.
        QTRY_COMPARE(reports().size(), 1);
        const QString reported = reports().constFirst()
                                     .value(QStringLiteral("error")).toObject()
                                     .value(QStringLiteral("description")).toString();
        // The report uses its own bound, ReportScrubber::kMaxTextLength, which need not equal the
        // shown bound.
        QCOMPARE(reported.size(), ReportScrubber::kMaxTextLength);
        QVERIFY(reported.endsWith(u'…'));

        // The question must not be suppressed as during startup, nor queued behind the error, so
        // startup is marked complete and the error cleared first.
        manager.setStartupComplete(true);
        manager.clearCurrentError();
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
        // Title and message are built from the file name alone; the cause appears only in the
        // Details part of the log and in the report.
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

    // One alert is on show at a time: errors and questions raised meanwhile
    // wait in the order raised, each shown once the one before it is answered.
    void laterAlertsWaitTheirTurn()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        QSignalSpy errors(&manager, &ErrorAlertManager::currentErrorChanged);
        QSignalSpy questions(&manager, &ErrorAlertManager::currentActionAlertChanged);
        LogCapture log(kErrorsCategory);
        QList<QUuid> raised;
        raised.append(manager.showError(QStringLiteral("First"), QStringLiteral("one"), nullptr, ErrorContext::General));
        ActionAlert second = noFilesDetected();
        raised.append(second.id);
        manager.showActionAlert(std::move(second));
        raised.append(manager.showError(QStringLiteral("Third"), QStringLiteral("three"), nullptr, ErrorContext::Upload));
        raised.append(manager.showError(QStringLiteral("Fourth"), QStringLiteral("four"), nullptr, ErrorContext::Upload));
        ActionAlert fifth = noFilesDetected();
        raised.append(fifth.id);
        manager.showActionAlert(std::move(fifth));
        raised.append(manager.showError(QStringLiteral("Sixth"), QStringLiteral("six"), nullptr, ErrorContext::General));

        // Each is logged as it is raised, whether it shows or waits.
        QCOMPARE(errorLines(log).size(), 4);
        // Only First has reached the screen; the rest wait without any signal.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(questions.size(), 0);
        QCOMPARE(manager.currentError()->title, QStringLiteral("First"));
        QVERIFY(!manager.currentActionAlert());
        // Five wait behind First, errors and questions in one line.
        QCOMPARE(manager.waitingCount(), 5);
        // isPending covers the alert on show as well as those waiting.
        for (const QUuid &id : std::as_const(raised))
            QVERIFY(manager.isPending(id));

        // Answering each brings the next, never two at once, none twice.
        QList<QUuid> shown;
        while (manager.currentError() || manager.currentActionAlert()) {
            // Never an error and a question on show together.
            QVERIFY(!(manager.currentError() && manager.currentActionAlert()));
            if (manager.currentError()) {
                shown.append(manager.currentError()->id);
                manager.clearCurrentError();
            } else {
                shown.append(manager.currentActionAlert()->id);
                manager.clearCurrentActionAlert();
            }
            // Once answered, an alert is no longer pending.
            QVERIFY(!manager.isPending(shown.last()));
        }
        // One line in raise order, whatever mix of errors and questions it holds.
        QCOMPARE(shown, raised);
        QCOMPARE(manager.waitingCount(), 0);
        // An error's box changed for First, its answer (Second), Third, Fourth, its
        // answer (Fifth), Sixth and the end; a question's for Second on and off, Fifth on and off.
        QCOMPARE(errors.size(), 7);
        QCOMPARE(questions.size(), 4);
        // Clearing when nothing is on show emits no further signal, as the unchanged counts below
        // confirm.
        manager.clearCurrentError();
        manager.clearCurrentActionAlert();
        QCOMPARE(errors.size(), 7);
        QCOMPARE(questions.size(), 4);
    }

    // Taking an alert back touches only that one; one taken back while it
    // waits is never shown.
    void withdrawingTakesBackOnlyTheAlertOfThatId()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        QSignalSpy errors(&manager, &ErrorAlertManager::currentErrorChanged);
        const QUuid first = manager.showError(QStringLiteral("First"), QStringLiteral("one"), nullptr, ErrorContext::General);
        QCOMPARE(manager.currentError()->id, first);
        const QUuid second = manager.showError(QStringLiteral("Second"), QStringLiteral("two"), nullptr, ErrorContext::Upload);
        const QUuid third = manager.showError(QStringLiteral("Third"), QStringLiteral("three"), nullptr, ErrorContext::Upload);
        // Withdrawing a waiting error emits nothing, because the box on show does not change.
        manager.withdrawError(second);
        // A null id matches no alert and changes nothing.
        manager.withdrawError(QUuid());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(manager.currentError()->id, first);
        QVERIFY(!manager.isPending(second));
        // Withdrawing the error on show brings the next waiting one, Third, since Second is gone.
        manager.withdrawError(first);
        QCOMPARE(errors.size(), 2);
        QCOMPARE(manager.currentError()->id, third);
        // A second withdrawal of the same id does nothing, and Third stays on show.
        manager.withdrawError(first);
        QCOMPARE(manager.currentError()->id, third);
        manager.withdrawError(third);
        QCOMPARE(errors.size(), 3);
        QVERIFY(!manager.currentError());
        QCOMPARE(manager.waitingCount(), 0);

        // The question spy starts here, so the earlier errors are not counted in it.
        QSignalSpy questions(&manager, &ErrorAlertManager::currentActionAlertChanged);
        ActionAlert older = noFilesDetected();
        const QUuid olderId = older.id;
        manager.showActionAlert(std::move(older));
        ActionAlert newer = noFilesDetected();
        const QUuid newerId = newer.id;
        manager.showActionAlert(std::move(newer));
        ActionAlert withdrawn = noFilesDetected();
        const QUuid withdrawnId = withdrawn.id;
        manager.showActionAlert(std::move(withdrawn));
        // Withdrawn while waiting, so it is never shown.
        manager.withdrawActionAlert(withdrawnId);
        manager.withdrawActionAlert(olderId);
        QCOMPARE(manager.currentActionAlert()->id, newerId);
        manager.withdrawActionAlert(newerId);
        QVERIFY(!manager.currentActionAlert());
        // Three changes: older on show, newer on show, then none; questions do not change the
        // error count.
        QCOMPARE(questions.size(), 3);
        QCOMPARE(errors.size(), 3);
    }

    // A question that says all that earlier alerts said takes their place:
    // on show at once where one of them is, else where the first of them waits.
    void questionTakesThePlaceOfTheAlertsItReplaces_data()
    {
        // For example, with row "waiting", a is on show, b, c, d and e wait; replacing d and c
        // puts new where c waited, so the user meets a, b, new, e.
        QTest::addColumn<QStringList>("before");   // raised in this order; "?" a question
        QTest::addColumn<QStringList>("replaced");
        QTest::addColumn<QStringList>("order");    // shown in this order once each is answered
        QTest::newRow("the one on show") << QStringList{"a", "b", "c"} << QStringList{"a"}
                                         << QStringList{"new", "b", "c"};
        QTest::newRow("on show and waiting") << QStringList{"a", "b", "c", "d"} << QStringList{"c", "a"}
                                             << QStringList{"new", "b", "d"};
        QTest::newRow("waiting") << QStringList{"a", "b", "c", "d", "e"} << QStringList{"d", "c"}
                                 << QStringList{"a", "b", "new", "e"};
        QTest::newRow("a question on show") << QStringList{"?q", "b"} << QStringList{"?q"}
                                            << QStringList{"new", "b"};
        QTest::newRow("none of them left") << QStringList{"a", "b"} << QStringList{"gone"}
                                           << QStringList{"a", "b", "new"};
        QTest::newRow("nothing on show") << QStringList{} << QStringList{"gone"} << QStringList{"new"};
    }

    void questionTakesThePlaceOfTheAlertsItReplaces()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, replaced);
        QFETCH(QStringList, order);
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        // "gone" maps to an id never raised, to replace an alert that no longer exists.
        QHash<QString, QUuid> ids{{QStringLiteral("gone"), QUuid::createUuid()}};
        for (const QString &name : std::as_const(before)) {
            if (name.startsWith(u'?')) {
                // The question's title keeps its leading "?", matching the names in the data rows.
                ActionAlert question(name, QStringLiteral("m"), QStringLiteral("Yes"), QStringLiteral("No"),
                                     []() -> QCoro::Task<> { co_return; });
                ids.insert(name, question.id);
                manager.showActionAlert(std::move(question));
            } else {
                ids.insert(name, manager.showError(name, QStringLiteral("m"), nullptr, ErrorContext::Upload));
            }
        }
        QList<QUuid> replacedIds;
        for (const QString &name : std::as_const(replaced))
            replacedIds.append(ids.value(name));
        manager.showActionAlertInPlaceOf(replacedIds, ActionAlert(QStringLiteral("new"), QStringLiteral("m"),
                                                                  QStringLiteral("Try Again"), QStringLiteral("Close"),
                                                                  []() -> QCoro::Task<> { co_return; }));
        // Replaced alerts are gone from both the display and the line.
        for (const QUuid &id : std::as_const(replacedIds))
            QVERIFY(!manager.isPending(id));
        QStringList shown;
        while (manager.currentError() || manager.currentActionAlert()) {
            if (manager.currentError()) {
                shown.append(manager.currentError()->title);
                manager.clearCurrentError();
            } else {
                shown.append(manager.currentActionAlert()->title);
                manager.clearCurrentActionAlert();
            }
        }
        QCOMPARE(shown, order);
    }

    // A flood of failures waits bounded: past the bound the oldest waiting
    // alert gives way, and the newest are shown in order.
    void waitingAlertsAreBounded()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        // Ten more than the bound, so exactly ten must give way.
        constexpr int kRaised = int(ErrorAlertManager::kMaxWaitingAlerts) + 10;
        // Raised before the log capture starts, so it is on show and its line is not counted.
        manager.showError(QStringLiteral("On show"), QStringLiteral("m"), nullptr, ErrorContext::FolderMonitoring);
        LogCapture log(kErrorsCategory);
        for (int i = 0; i < kRaised; ++i)
            manager.showError(QStringLiteral("Waiting %1").arg(i), QStringLiteral("m"), nullptr,
                              ErrorContext::FolderMonitoring);
        QCOMPARE(manager.waitingCount(), ErrorAlertManager::kMaxWaitingAlerts);
        int givenUp = 0;
        for (const LogCapture::Line &line : log.lines()) {
            // A give-up is a warning, not a critical line; each names the alert dropped.
            if (line.type == QtWarningMsg && line.text.startsWith(QStringLiteral("⚠️ Too many alerts waiting, one given up: Waiting ")))
                ++givenUp;
        }
        // One give-up for each alert past the bound, all among the waiting ones.
        QCOMPARE(givenUp, 10);
        QCOMPARE(manager.currentError()->title, QStringLiteral("On show"));
        // Titles are all different, so none repeats another; the oldest ten gave way and Waiting
        // 10 onward remain in order.
        for (int i = 10; i < kRaised; ++i) {
            manager.clearCurrentError();
            QCOMPARE(manager.currentError()->title, QStringLiteral("Waiting %1").arg(i));
        }
        manager.clearCurrentError();
        QVERIFY(!manager.currentError());
    }

    // A full line gives way where nothing the user would learn is lost: an
    // error a later one repeats first, then the oldest error; a question
    // (a run's account with its "Try Again") never.
    void fullLineGivesWayWhereNothingIsLost_data()
    {
        // Exactly kMaxWaitingAlerts specs, raised behind an error already on show, so they fill
        // the waiting line.
        QTest::addColumn<QStringList>("line");
        QTest::addColumn<QString>("incoming");
        // What the user then meets after the alert on show, in order.
        QTest::addColumn<QStringList>("met");

        const qsizetype full = ErrorAlertManager::kMaxWaitingAlerts;
        // Errors with a distinct title each, numbered from from up to to, exclusive, so none
        // repeats another.
        const auto distinct = [](qsizetype from, qsizetype to) {
            QStringList errors;
            for (qsizetype i = from; i < to; ++i)
                errors.append(QStringLiteral("E:Distinct %1:m").arg(i));
            return errors;
        };
        // Turns specs into the "title:message" form answerAll records.
        const auto metOf = [](QStringList specs) {
            for (QString &spec : specs)
                spec = shownAs(spec);
            return specs;
        };
        {
            // B is older, but only A is said again later.
            QStringList line = QStringList{QStringLiteral("E:B:0"), QStringLiteral("E:A:1")}
                + distinct(2, full - 1) + QStringList{QStringLiteral("E:A:49")};
            // The entry at index 1 (A) is the one the row expects to give way; the others stay in
            // order with the new alert last.
            QStringList met = line;
            met.removeAt(1);
            QTest::newRow("a repeated error gives way before an older one")
                << line << QStringLiteral("E:D:new") << metOf(met + QStringList{QStringLiteral("E:D:new")});
        }
        {
            QStringList line = QStringList{QStringLiteral("E:B:0"), QStringLiteral("E:A:1")} + distinct(2, full);
            QStringList met = line;
            met.removeAt(1);
            // Here the repeat is the incoming A itself, so the waiting A at index 1 gives way and
            // the new one joins at the end.
            QTest::newRow("the new error repeats a waiting one")
                << line << QStringLiteral("E:A:new") << metOf(met + QStringList{QStringLiteral("E:A:new")});
        }
        {
            // The same title in another context is another cause.
            QStringList line = QStringList{QStringLiteral("E:A:0"), QStringLiteral("E:B:1")} + distinct(2, full - 2)
                + QStringList{QStringLiteral("E:A:48:folder"), QStringLiteral("E:B:49")};
            // A:0 and A:48 differ in context, so neither repeats the other; B:1 is repeated by
            // B:49 and gives way.
            QStringList met = line;
            met.removeAt(1);
            QTest::newRow("a repeat is of the same title and context")
                << line << QStringLiteral("E:D:new") << metOf(met + QStringList{QStringLiteral("E:D:new")});
        }
        {
            // One title, two causes: a folder gone is not repeated by a file given up.
            QStringList line = QStringList{QStringLiteral("E:Folder Monitoring Error:gone:folder:-2"),
                                           QStringLiteral("E:B:1")}
                + distinct(2, full - 2)
                + QStringList{QStringLiteral("E:Folder Monitoring Error:given up:folder:-1"), QStringLiteral("E:B:49")};
            QStringList met = line;
            met.removeAt(1);
            QTest::newRow("a repeat has the same cause")
                << line << QStringLiteral("E:D:new") << metOf(met + QStringList{QStringLiteral("E:D:new")});
        }
        {
            // The question at index 0 is older, but questions never give way, so the oldest error,
            // at index 1, does.
            QStringList line = QStringList{QStringLiteral("Q:Upload Incomplete:account")} + distinct(1, full);
            QStringList met = line;
            met.removeAt(1);
            QTest::newRow("without repeats the oldest error gives way, never the question")
                << line << QStringLiteral("E:D:new") << metOf(met + QStringList{QStringLiteral("E:D:new")});
        }
        {
            QStringList line;
            for (qsizetype i = 0; i < full; ++i)
                line.append(QStringLiteral("E:Folder Monitoring Error:%1:folder").arg(i));
            // Every entry shares title and context, so the first is repeated by later ones and
            // gives way to the incoming question.
            QStringList met = line.mid(1);
            QTest::newRow("an account joins a line of one cause")
                << line << QStringLiteral("Q:Upload Incomplete:account")
                << metOf(met + QStringList{QStringLiteral("Q:Upload Incomplete:account")});
        }
        {
            QStringList line;
            for (qsizetype i = 0; i < full; ++i)
                line.append(QStringLiteral("Q:Question %1:m").arg(i));
            // No error is waiting and questions never give way, so the incoming error is the one
            // dropped.
            QTest::newRow("among questions only, a new error gives way") << line << QStringLiteral("E:D:new") << metOf(line);
            // With nothing able to give way, the question joins anyway, and the line holds one
            // more than kMaxWaitingAlerts.
            QTest::newRow("among questions only, a new question joins")
                << line << QStringLiteral("Q:Upload Incomplete:account")
                << metOf(line + QStringList{QStringLiteral("Q:Upload Incomplete:account")});
        }
    }

    void fullLineGivesWayWhereNothingIsLost()
    {
        QFETCH(QStringList, line);
        QFETCH(QString, incoming);
        QFETCH(QStringList, met);
        // Guards the data rows: each line must fill the waiting line exactly.
        QCOMPARE(line.size(), ErrorAlertManager::kMaxWaitingAlerts);
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        LogCapture log(kErrorsCategory);
        // Put on show first, so every spec of the line waits behind it.
        manager.showError(QStringLiteral("On show"), QStringLiteral("m"), nullptr, ErrorContext::General);
        for (const QString &spec : std::as_const(line))
            raise(manager, spec);
        QCOMPARE(manager.waitingCount(), ErrorAlertManager::kMaxWaitingAlerts);
        raise(manager, incoming);
        // The user meets On show first, then the expected order.
        QCOMPARE(answerAll(manager), QStringList{QStringLiteral("On show:m")} + met);
    }

    // A live folder giving files up one by one during an outage, while a run's
    // account waits: the account reaches the user, and the line stays bounded.
    void aFloodOfOneCauseNeverPushesOutTheAccount()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        LogCapture log(kErrorsCategory);
        // On show at once; the question and the whole flood wait behind it.
        raise(manager, QStringLiteral("E:Folder Monitoring Error:0:folder"));
        raise(manager, QStringLiteral("Q:Upload Incomplete:2 of 4 files arrived"));
        constexpr int kFlood = 200;
        for (int i = 1; i <= kFlood; ++i) {
            raise(manager, QStringLiteral("E:Folder Monitoring Error:%1:folder").arg(i));
            // The bound holds after every raise, not only at the end.
            QVERIFY(manager.waitingCount() <= ErrorAlertManager::kMaxWaitingAlerts);
        }
        QStringList expected{QStringLiteral("Folder Monitoring Error:0"),
                             QStringLiteral("Upload Incomplete:2 of 4 files arrived")};
        // The newest of the flood are those still waiting.
        for (int i = kFlood - int(ErrorAlertManager::kMaxWaitingAlerts) + 2; i <= kFlood; ++i)
            expected.append(QStringLiteral("Folder Monitoring Error:%1").arg(i));
        QCOMPARE(answerAll(manager), expected);
    }

    // An error on show or waiting says more without a new box: it keeps its
    // id and its place. Its first show was logged and reported in full; an
    // update (files joining it, many times over) is neither reported nor
    // logged in full again, only noted in one short line.
    void updatedErrorKeepsItsIdAndPlace()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        manager.setStartupComplete(true);
        QSignalSpy changed(&manager, &ErrorAlertManager::currentErrorChanged);
        QSignalSpy updated(&manager, &ErrorAlertManager::currentErrorUpdated);
        LogCapture log(kErrorsCategory);
        const GenericError cause(QStringLiteral("FolderMonitoring"), -1, QStringLiteral("Upload failed after 3 retries"));
        // Shown at once, with a cause, so it is logged and reported in full.
        const QUuid onShow = manager.showError(QStringLiteral("Folder Monitoring Error"), QStringLiteral("one"), &cause,
                                               ErrorContext::FolderMonitoring);
        // Waits behind onShow; it is updated later while still waiting.
        const QUuid waiting = manager.showError(QStringLiteral("Upload Failed"), QStringLiteral("w"), &cause,
                                                ErrorContext::Upload);
        raise(manager, QStringLiteral("E:Last:l"));
        // The first show's timestamp; updates must keep it.
        const QDateTime stamped = manager.currentError()->timestamp;
        QCOMPARE(changed.size(), 1);
        // Reported as it said when first raised, and only then.
        const auto reportsSaying = [this](const QString &message) {
            int count = 0;
            for (const QJsonObject &report : reports()) {
                count += report.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("error_context"))
                                 .toObject().value(QStringLiteral("user_message")).toString() == message;
            }
            return count;
        };
        QTRY_COMPARE(reportsSaying(QStringLiteral("one")), 1);

        // Cleared so that only what the updates log is counted below.
        log.clear();

        const QStringList said{QStringLiteral("two"), QStringLiteral("two, three"), QStringLiteral("two, three, four"),
                               QStringLiteral("two, three, four, five"), QStringLiteral("two, three, four, five, six")};
        for (const QString &message : said) {
            // Each update of a pending error returns true.
            QVERIFY(manager.updateError(onShow, QStringLiteral("Folder Monitoring Error"), message, &cause,
                                        ErrorContext::FolderMonitoring));
        }
        QCOMPARE(manager.currentError()->id, onShow);
        QCOMPARE(manager.currentError()->message, said.last());
        QCOMPARE(manager.currentError()->timestamp, stamped);
        // Still one change; each update emits currentErrorUpdated instead, once per call.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(updated.size(), said.size());
        QCOMPARE(errorLines(log), QStringList());
        // Each update writes exactly one short line, none of them critical.
        QCOMPARE(log.texts(), QStringList(said.size(), QStringLiteral("↻ Folder Monitoring Error: updated")));
        // Everything filed so far has been delivered: none of it was an update.
        QTRY_VERIFY(reporting.reporter.pendingReports().isEmpty());
        for (const QString &message : said)
            QCOMPARE(reportsSaying(message), 0);
        QCOMPARE(reportsSaying(QStringLiteral("one")), 1);

        // A waiting one changes where it waits; the box on show is not told.
        QVERIFY(manager.updateError(waiting, QStringLiteral("Upload Failed"), QStringLiteral("w2"), nullptr,
                                    ErrorContext::Upload));
        // Updating a waiting error emits no currentErrorUpdated, and its place in the line stays
        // the same.
        QCOMPARE(updated.size(), said.size());
        QCOMPARE(manager.waitingCount(), 2);
        QCOMPARE(answerAll(manager), (QStringList{QStringLiteral("Folder Monitoring Error:") + said.last(),
                                                  QStringLiteral("Upload Failed:w2"), QStringLiteral("Last:l")}));

        // Answered: nothing to update, and nothing comes back.
        QVERIFY(!manager.updateError(onShow, QStringLiteral("Folder Monitoring Error"), QStringLiteral("three"), nullptr,
                                     ErrorContext::FolderMonitoring));
        QVERIFY(!manager.currentError());
        QCOMPARE(manager.waitingCount(), 0);
        // A question is no error to update.
        raise(manager, QStringLiteral("Q:Upload Incomplete:account"));
        // The id of a question is refused, and the question keeps its message.
        QVERIFY(!manager.updateError(manager.currentActionAlert()->id, QStringLiteral("x"), QStringLiteral("y"),
                                     nullptr, ErrorContext::Upload));
        QCOMPARE(manager.currentActionAlert()->message, QStringLiteral("account"));
        // A null id is refused too.
        QVERIFY(!manager.updateError(QUuid(), QStringLiteral("x"), QStringLiteral("y"), nullptr, ErrorContext::Upload));
    }

    void actionAlertIsHeldBackUntilStartupIsComplete()
    {
        ErrorAlertManager manager(reporting.reporting, clock);
        QSignalSpy changed(&manager, &ErrorAlertManager::currentActionAlertChanged);
        QVERIFY(!manager.isStartupComplete());
        LogCapture log(kErrorsCategory);
        bool ran = false;
        manager.showActionAlert(noFilesDetected(&ran));
        // Before startup is complete a question is not shown and emits no signal.
        QVERIFY(!manager.currentActionAlert());
        QCOMPARE(changed.size(), 0);
        // The suppression is logged as a critical line naming the alert's title.
        QCOMPARE(errorLines(log), QStringList{QStringLiteral("⚠️ Alert suppressed during startup: No Files Detected")});

        // Dropped, not queued: the end of start-up does not bring it back.
        manager.setStartupComplete(true);
        // Nothing returns once startup completes; the suppressed question was discarded.
        QVERIFY(!manager.currentActionAlert());

        const ActionAlert later = noFilesDetected(&ran);
        manager.showActionAlert(later);
        QCOMPARE(changed.size(), 1);
        QVERIFY(manager.currentActionAlert());
        QCOMPARE(manager.currentActionAlert()->id, later.id);
        QCOMPARE(manager.currentActionAlert()->primaryButton, QStringLiteral("Recreate Recipe"));
        QCOMPARE(manager.currentActionAlert()->secondaryButton, QStringLiteral("Cancel"));
        // Still only the suppression line; showing a question after startup logs no critical line.
        QCOMPARE(errorLines(log).size(), 1);
        QVERIFY(!ran); // publishing runs nothing

        // A newer question waits for this one's answer.
        const ActionAlert newer = noFilesDetected();
        QVERIFY(newer.id != later.id);
        // A question already on show keeps its place; the newer one waits.
        manager.showActionAlert(newer);
        QCOMPARE(manager.currentActionAlert()->id, later.id);
        manager.clearCurrentActionAlert();
        QCOMPARE(manager.currentActionAlert()->id, newer.id);
        manager.clearCurrentActionAlert();
        QVERIFY(!manager.currentActionAlert());
        // Three changes: later on, newer on, then none.
        QCOMPARE(changed.size(), 3);
    }

    void aNewManagerWaitsForTheStartup()
    {
        // A manager starts with startup incomplete, so questions are held back until
        // setStartupComplete(true).
        ErrorAlertManager manager(reporting.reporting, clock);
        QVERIFY(!manager.isStartupComplete());
    }
};

BRISVEL_TEST_MAIN(TestErrorAlertManager)
#include "tst_error_alert_manager.moc"
