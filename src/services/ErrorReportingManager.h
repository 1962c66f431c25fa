#pragma once

#include "services/BreadcrumbLevel.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <exception>

// The one road from the program to the crash-reporting client. It holds no
// state: every call goes straight to its reporter, returns nothing and never
// fails in a way the caller sees. Any thread may call it.
//
// Context and breadcrumb data values are QString, qint64, quint64 or bool;
// keys are snake case.
class CrashReporter;

class ErrorReportingManager
{
public:
    explicit ErrorReportingManager(CrashReporter &reporter) : m_reporter(reporter) {}

    void captureError(const std::exception &error, const QVariantMap &context = {},
                      const QMap<QString, QString> &tags = {});
    void addBreadcrumb(const QString &message, const QString &category, BreadcrumbLevel level,
                       const QVariantMap &data = {});
    void identifyUser(const QString &userId);
    void clearUser();

private:
    CrashReporter &m_reporter;
};
