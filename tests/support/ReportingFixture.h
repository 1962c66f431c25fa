#pragma once

#include "FakeService.h"
#include "ReportIntake.h"
#include "TestApiSession.h"
#include "TestWaits.h"
#include "TestConfig.h"
#include "TestEnvironment.h"

#include "services/CrashReporter.h"
#include "services/ErrorReportingManager.h"

#include <QJsonObject>
#include <QList>
#include <QTest>

// Error reporting of the test's own: a crash reporter started against the
// report intake on a FakeService (the test configuration points at it) and the
// error reporting over that reporter. Reports never carry the access token of
// the fixture's API session. Nothing process-wide is started.
class ReportingFixture
{
public:
    ReportingFixture()
    {
        ReportIntake::serve(service);
        reporter.start(ReportIntake::reporterOptions());
    }

    // The reports that arrived, oldest first.
    QList<QJsonObject> reports() const { return ReportIntake::reports(service); }

    // Waits until `count` reports have arrived; false if fewer or more came.
    [[nodiscard]] bool waitForReports(int count) const
    {
        return QTest::qWaitFor([&] { return reports().size() >= count; }, kLongWaitMs) && reports().size() == count;
    }

    FakeService service;
    TestConfig config{service.baseUrl()};
    TestEnvironment environment;
    TestApiSession api{environment.manager()};
    CrashReporter reporter{api.session().clock(), &api.session()};
    ErrorReportingManager reporting{reporter};
};
