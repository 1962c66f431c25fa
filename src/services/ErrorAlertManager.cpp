#include "services/ErrorAlertManager.h"

#include "platform/Clock.h"
#include "platform/ReadableText.h"
#include "services/ErrorReportingManager.h"

#include <QLoggingCategory>

// The alert lines: the application's identifier and "errors".
Q_LOGGING_CATEGORY(lcErrors, "com.brisvel.macos.errors")

ErrorAlertManager::ErrorAlertManager(ErrorReportingManager &reporting, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_reporting(reporting)
    , m_clock(clock)
{
}

QUuid ErrorAlertManager::showError(const QString &rawTitle, const QString &rawMessage, const std::exception *error,
                                   ErrorContext context)
{
    // Titles and messages carry outside text (file names, what a server or a
    // script said): shown and logged only in readable, bounded form.
    const QString title = ReadableText::line(rawTitle, kMaxTitleLength);
    const QString message = ReadableText::lines(rawMessage);
    std::optional<ErrorInfo> underlying;
    if (error) {
        underlying = errorInfoOf(*error);
        underlying->description = ReadableText::lines(underlying->description);
        // Titles, messages and descriptions carry file names: never part of the format.
        qCCritical(lcErrors, "❌ %s: %s - Details: %s", qUtf8Printable(title),
                   qUtf8Printable(ReadableText::line(message)), qUtf8Printable(ReadableText::line(underlying->description)));
        m_reporting.captureError(
            *error, {{QStringLiteral("user_message"), message}, {QStringLiteral("title"), title}},
            {{QStringLiteral("error_context"), ErrorContexts::rawValue(context)},
             {QStringLiteral("user_facing"), QStringLiteral("true")}});
    } else {
        qCCritical(lcErrors, "❌ %s: %s", qUtf8Printable(title), qUtf8Printable(ReadableText::line(message)));
    }
    const QUuid id = QUuid::createUuid();
    m_currentError = UserFacingError{id, title, message, underlying, context, m_clock.now()};
    Q_EMIT currentErrorChanged();
    return id;
}

QUuid ErrorAlertManager::showUploadError(const QString &fileName, const std::exception &error)
{
    return showError(QStringLiteral("Upload Failed"),
                     QStringLiteral("Failed to upload ") + fileName + QStringLiteral(". Please try again."), &error,
                     ErrorContext::Upload);
}

void ErrorAlertManager::showActionAlert(ActionAlert alert)
{
    alert.title = ReadableText::line(alert.title, kMaxTitleLength);
    alert.message = ReadableText::lines(alert.message);
    if (!m_isStartupComplete) {
        qCCritical(lcErrors, "⚠️ Alert suppressed during startup: %s", qUtf8Printable(alert.title));
        return;
    }
    m_currentActionAlert = std::move(alert);
    Q_EMIT currentActionAlertChanged();
}

void ErrorAlertManager::clearCurrentError()
{
    if (!m_currentError)
        return;
    m_currentError.reset();
    Q_EMIT currentErrorChanged();
}

void ErrorAlertManager::clearCurrentActionAlert()
{
    if (!m_currentActionAlert)
        return;
    m_currentActionAlert.reset();
    Q_EMIT currentActionAlertChanged();
}

void ErrorAlertManager::withdrawError(const QUuid &id)
{
    if (!id.isNull() && m_currentError && m_currentError->id == id)
        clearCurrentError();
}

void ErrorAlertManager::withdrawActionAlert(const QUuid &id)
{
    if (!id.isNull() && m_currentActionAlert && m_currentActionAlert->id == id)
        clearCurrentActionAlert();
}

void ErrorAlertManager::setStartupComplete(bool complete)
{
    m_isStartupComplete = complete;
}
