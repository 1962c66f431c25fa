#pragma once

#include "IdleSleepInhibitor.h"

#include "platform/AutostartEntry.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/SettingsManager.h"
#include "services/api/ApiSession.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"

#include <QTemporaryDir>
#include <memory>

// The services a test of one part needs around it, each the test's own (no
// composition root): preferences in a temporary folder, the back end (as the
// test configuration says, production until set), the API session, crash
// reporting (not started), error reporting, alerts, analytics (not
// initialised), settings and an idle sleep lock, all on the given clock (the
// system clock by default). Declare it before whatever is built over it.
class StandaloneServices
{
public:
    explicit StandaloneServices(Clock *clock = nullptr)
        : clock(clock ? *clock : systemClock)
    {
    }
    StandaloneServices(const StandaloneServices &) = delete;
    StandaloneServices &operator=(const StandaloneServices &) = delete;

    // An uploader over these services; its assets are created with `session`
    // when given, else with this API session.
    std::unique_ptr<Uploader> makeUploader(ApiSession *session = nullptr)
    {
        return std::make_unique<Uploader>(session ? *session : api, analytics, reporting, alerts, settings,
                                          sleepInhibitor, clock);
    }

    QTemporaryDir dir;
    SystemClock systemClock;
    Clock &clock;
    UserDefaults defaults{dir.filePath(QStringLiteral("preferences.json"))};
    EnvironmentManager environment{defaults};
    ApiSession api{environment, clock};
    CrashReporter crashReporter{clock, &api};
    ErrorReportingManager reporting{crashReporter};
    ErrorAlertManager alerts{reporting, clock};
    AnalyticsManager analytics{environment, clock};
    SettingsManager settings{defaults, AutostartEntry(QStringLiteral("com.brisvel.test"),
                                                      dir.filePath(QStringLiteral("brisvel")))};
    IdleSleepInhibitor sleepInhibitor;
};
