#pragma once

#include "FakeFlagService.h"
#include "FakeIdentityHost.h"
#include "FakeRealtimeServer.h"
#include "FakeService.h"
#include "RecordingUrlOpener.h"
#include "ReportIntake.h"
#include "TestConfig.h"

#include "root/AppServices.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <memory>

class InMemoryTokenStore;

// The whole program's services over fakes on loopback: the web API (profile and
// workspaces answered for the fixture's token), the identity host, the realtime
// host, the flag service, the analytics pipeline and the report intake, with the
// configuration pointing at them, and an AppServices built over them with a
// stored session in an in-memory token store and preferences in a temporary
// folder. A test declares one and calls signIn():
//
//     SignedInFixture fixture;
//     QVERIFY(fixture.signIn());
class SignedInFixture
{
public:
    static const QByteArray kProfile;   // user "user-1", ada@example.com
    static const QByteArray kTenants;   // "Alpha" and "Beta" owned, "Gamma" shared
    static inline const QString kFlagKey = QStringLiteral("sdk-test");
    static inline const QString kReportPath = ReportIntake::kPath;

    // The API's bounds as given (a test's short ones), the program's otherwise.
    explicit SignedInFixture(ApiTimings apiTimings = {});
    ~SignedInFixture();

    // The launch over the root as the program runs it: crash reporting started,
    // analytics initialised, the flag loaded, the stored session restored. True
    // once signed in with the workspaces.
    bool signIn();

    // The crash reports that reached the intake.
    QList<QJsonObject> reports() const;

    FakeService service;
    FakeIdentityHost identity{service};
    FakeFlagService flags{service};
    FakeRealtimeServer realtime;
    TestConfig config{service.baseUrl()};
    RecordingUrlOpener browser;
    QTemporaryDir dir;

    // Stored before the root is made; the fake API accepts it.
    QString accessToken;
    QString refreshToken;

    AppServicesOptions options;
    std::unique_ptr<AppServices> services;
    InMemoryTokenStore *tokens = nullptr; // owned by services
};
