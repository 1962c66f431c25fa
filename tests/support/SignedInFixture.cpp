#include "SignedInFixture.h"

#include "AsyncTest.h"
#include "IdleSleepInhibitor.h"
#include "InMemoryTokenStore.h"
#include "ReportIntake.h"

#include "services/AnalyticsManager.h"
#include "services/FeatureFlagManager.h"
#include "services/account/Authenticator.h"


using namespace std::chrono_literals;

const QByteArray SignedInFixture::kProfile =
    R"({"user":{"id":"user-1","first_name":"Ada","last_name":"Lovelace","email":"ada@example.com"}})";
const QByteArray SignedInFixture::kTenants =
    R"({"tenants":[{"id":"a","name":"Alpha","path":"alpha"},{"id":"b","name":"Beta","path":"beta"}],)"
    R"("shared_tenants":[{"id":"c","name":"Gamma","path":"gamma"}]})";

SignedInFixture::SignedInFixture(ApiTimings apiTimings)
{
    options.apiTimings = apiTimings;
    config.set(QStringLiteral("production.realtimeUrl"), realtime.url().toString());
    config.set(QStringLiteral("development.realtimeUrl"), realtime.url().toString());

    accessToken = FakeIdentityHost::makeJwt(QJsonValue(qint64(4'102'444'800)), QStringLiteral("user-1"));
    refreshToken = identity.issueRefreshToken();
    const auto api = [this](const QByteArray &body) {
        return [this, body](const RecordedRequest &request) {
            const QByteArray header = request.header("Authorization");
            const QString token = QString::fromUtf8(header.mid(7));
            const bool ok = header.startsWith("Bearer ")
                            && (token == accessToken || identity.isValidAccessToken(token));
            return ok ? FakeResponse::json(200, body) : FakeResponse::json(401, "{}");
        };
    };
    service.route("GET", QStringLiteral("/api/v1/profile"), api(kProfile));
    service.route("GET", QStringLiteral("/api/v1/tenants"), api(kTenants));
    const auto ok = [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); };
    ReportIntake::serve(service);
    service.route("POST", QStringLiteral("/v1/i"), ok);
    service.route("POST", QStringLiteral("/v1/t"), ok);
    flags.setFlag(kFlagKey, QStringLiteral("block-macos"), false);

    options.defaultsFile = dir.filePath(QStringLiteral("defaults.json"));
    options.crashReporting = ReportIntake::reporterOptions();
    options.crashReporting.outboxDirectory = dir.filePath(QStringLiteral("crash-reports"));
    options.flagTimings.reconnectFirstDelay = 20ms;
    options.flagTimings.reconnectMaxDelay = 200ms;
    options.makeTokenStore = [this] {
        tokens = new InMemoryTokenStore;
        tokens->tokens = {accessToken, refreshToken};
        return tokens;
    };
    options.makeSleepInhibitor = [] { return new IdleSleepInhibitor; };
    services = std::make_unique<AppServices>(browser, options);
}

SignedInFixture::~SignedInFixture()
{
    services.reset();
}

bool SignedInFixture::signIn()
{
    services->crashReporter().start(options.crashReporting);
    services->analytics().initialize();
    services->featureFlags().loadFeatureFlags();
    Authenticator &session = services->authenticator();
    if (!runTask(session.restoreSession()).finished)
        return false;
    return session.isAuthenticated() && !session.availableTenants().isEmpty();
}

QList<QJsonObject> SignedInFixture::reports() const
{
    return ReportIntake::reports(service);
}
