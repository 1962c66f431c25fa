#include "services/ErrorReportingManager.h"

#include "platform/Console.h"
#include "platform/AppError.h"
#include "services/CrashReporter.h"

ErrorReportingManager &ErrorReportingManager::shared()
{
    static ErrorReportingManager *instance = new ErrorReportingManager;
    return *instance;
}

void ErrorReportingManager::captureError(const std::exception &error, const QVariantMap &context,
                                         const QMap<QString, QString> &tags)
{
    CrashReporter::shared().captureError(errorInfoOf(error), context, tags);
}

void ErrorReportingManager::addBreadcrumb(const QString &message, const QString &category,
                                          BreadcrumbLevel level, const QVariantMap &data)
{
    CrashReporter::shared().addBreadcrumb(level, category, message, data);
}

void ErrorReportingManager::identifyUser(const QString &userId)
{
    CrashReporter::shared().setUser(userId);
    Console::print(QStringLiteral("✅ CrashReporter user identified: ") + userId);
}

void ErrorReportingManager::clearUser()
{
    CrashReporter::shared().setUser(std::nullopt);
    Console::print(QStringLiteral("✅ CrashReporter user cleared"));
}
