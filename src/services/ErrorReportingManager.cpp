/*
 * Forwards errors, breadcrumbs and the user id to the CrashReporter in m_reporter. It converts
 * exceptions with errorInfoOf and prints a console line whenever the user is set or cleared.
 */
#include "services/ErrorReportingManager.h"

#include "platform/Console.h"
#include "platform/AppError.h"
#include "services/CrashReporter.h"

void ErrorReportingManager::captureError(const std::exception &error, const QVariantMap &context,
                                         const QMap<QString, QString> &tags)
{
    m_reporter.captureError(errorInfoOf(error), context, tags);
}

// Reorders the arguments: this method takes the message first, while the reporter takes the level
// first.
void ErrorReportingManager::addBreadcrumb(const QString &message, const QString &category,
                                          BreadcrumbLevel level, const QVariantMap &data)
{
    m_reporter.addBreadcrumb(level, category, message, data);
}

// The id is printed to the console as given; clearUser passes nullopt, which the reporter takes as
// clearing the user.
void ErrorReportingManager::identifyUser(const QString &userId)
{
    m_reporter.setUser(userId);
    Console::print(QStringLiteral("✅ CrashReporter user identified: ") + userId);
}

void ErrorReportingManager::clearUser()
{
    m_reporter.setUser(std::nullopt);
    Console::print(QStringLiteral("✅ CrashReporter user cleared"));
}
