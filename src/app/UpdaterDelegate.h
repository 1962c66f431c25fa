#pragma once

#include "app/UpdateItem.h"
#include "platform/AppError.h"

#include <QObject>
#include <QVariantMap>

class ErrorReportingManager;
class SoftwareUpdater;

// Logs what happens to a found update and reports its failures to the crash
// reporter. A user's own cancellation (code 1001 of the updater's domain) is
// logged only. Lives as long as the program.
class UpdaterDelegate : public QObject
{
    Q_OBJECT
public:
    // The fixed names reports carry for this component.
    static inline const QString reportOperation = QStringLiteral("software_update");
    static inline const QString reportComponent = QStringLiteral("software_updater");

    explicit UpdaterDelegate(ErrorReportingManager &reports, QObject *parent = nullptr);

    // Follows every callback of `updater`.
    void observe(SoftwareUpdater &updater);

    void feedLoaded() {}
    void noUpdateFound() {}
    void validUpdateFound(const UpdateItem &item);
    void updateAborted(const ErrorInfo &error);
    void downloadFailed(const UpdateItem &item, const ErrorInfo &error);

private:
    // To the crash reporter, with the stage and the error's code and domain in its context.
    void report(const ErrorInfo &error, const QString &stage, const QString &errorType, QVariantMap context);

    ErrorReportingManager &m_reports;
};
