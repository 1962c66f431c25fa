#include "app/UpdaterDelegate.h"

#include "app/SoftwareUpdater.h"
#include "app/UpdateLog.h"
#include "app/UpdaterError.h"
#include "services/ErrorReportingManager.h"

namespace {
const char *name()
{
    static const QByteArray text = SoftwareUpdater::componentName.toUtf8();
    return text.constData();
}
} // namespace

UpdaterDelegate::UpdaterDelegate(ErrorReportingManager &reports, QObject *parent)
    : QObject(parent)
    , m_reports(reports)
{
}

void UpdaterDelegate::observe(SoftwareUpdater &updater)
{
    connect(&updater, &SoftwareUpdater::feedLoaded, this, &UpdaterDelegate::feedLoaded);
    connect(&updater, &SoftwareUpdater::noUpdateFound, this, &UpdaterDelegate::noUpdateFound);
    connect(&updater, &SoftwareUpdater::validUpdateFound, this, &UpdaterDelegate::validUpdateFound);
    connect(&updater, &SoftwareUpdater::updateAborted, this, &UpdaterDelegate::updateAborted);
    connect(&updater, &SoftwareUpdater::downloadFailed, this, &UpdaterDelegate::downloadFailed);
}

void UpdaterDelegate::report(const ErrorInfo &error, const QString &stage, const QString &errorType,
                             QVariantMap context)
{
    context.insert(QStringLiteral("operation"), reportOperation);
    context.insert(QStringLiteral("stage"), stage);
    context.insert(QStringLiteral("error_code"), qint64(error.code));
    context.insert(QStringLiteral("error_domain"), error.domain);
    m_reports.captureError(
        GenericError(error.domain, error.code, error.description), context,
        {{QStringLiteral("component"), reportComponent}, {QStringLiteral("error_type"), errorType}});
}

void UpdaterDelegate::validUpdateFound(const UpdateItem &item)
{
    qCInfo(lcUpdates, "✅ %s: Update available: %s", name(), qUtf8Printable(item.displayVersion));
}

void UpdaterDelegate::updateAborted(const ErrorInfo &error)
{
    if (UpdaterError::isCancellation(error)) {
        qCInfo(lcUpdates, "ℹ️ %s: Update cancelled by user", name());
        return;
    }
    qCCritical(lcUpdates, "❌ %s: Update aborted - %s", name(), qUtf8Printable(error.description));
    report(error, QStringLiteral("aborted"), QStringLiteral("update_aborted"), {});
}

void UpdaterDelegate::downloadFailed(const UpdateItem &item, const ErrorInfo &error)
{
    if (UpdaterError::isCancellation(error)) {
        qCInfo(lcUpdates, "ℹ️ %s: Update download cancelled by user", name());
        return;
    }
    qCCritical(lcUpdates, "❌ %s: Failed to download update: %s", name(), qUtf8Printable(error.description));
    report(error, QStringLiteral("download"), QStringLiteral("download_failed"),
           {{QStringLiteral("update_version"), item.displayVersion}});
}
