#pragma once

#include "FakeService.h"

#include "services/CrashReporter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

// The crash-report intake of the test configuration, as a route on a FakeService.
namespace ReportIntake {

inline const QString kPath = QStringLiteral("/crash/events");

// Takes every report with 200.
inline void serve(FakeService &service)
{
    service.route("POST", kPath, [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
}

// The reports that arrived, oldest first.
inline QList<QJsonObject> reports(const FakeService &service)
{
    QList<QJsonObject> result;
    for (const RecordedRequest &request : service.requests("POST", kPath))
        result.append(QJsonDocument::fromJson(request.body).object());
    return result;
}

// This build's reporter settings without the process-wide crash handlers, which
// belong to the test runner's own process.
inline CrashReporter::Options reporterOptions()
{
    CrashReporter::Options options = CrashReporter::Options::forThisBuild();
    options.reportUncaughtExceptions = false;
    return options;
}

} // namespace ReportIntake
