#pragma once

#include "platform/Clock.h"
#include "services/CrashReporter.h"
#include "services/FeatureFlagClient.h"
#include "services/api/ApiSession.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class AnalyticsManager;
class ApiSession;
class Authenticator;
class DeveloperModeManager;
class EnvironmentManager;
class ErrorAlertManager;
class ErrorReportingManager;
class FeatureFlagManager;
class GalleryActions;
class GalleryListModel;
class HttpClient;
class SettingsManager;
class SleepInhibitor;
class StorageTransport;
class TokenStore;
class Uploader;
class UploadRunAccount;
class UrlOpener;
class UserDefaults;
class WebSocketManager;

// What the composition root makes differently from the program's own start
// (tests point it at fakes and temporary files).
struct AppServicesOptions
{
    // Empty: the user's own preferences file.
    QString defaultsFile;
    // None: the system clock. Outlives the root.
    Clock *clock = nullptr;
    CrashReporter::Options crashReporting = CrashReporter::Options::forThisBuild();
    FeatureFlagTimings flagTimings;
    // The API's silence and whole-request bounds.
    ApiTimings apiTimings;
    // Empty: the user's keyring. The root owns what it returns.
    std::function<TokenStore *()> makeTokenStore;
    // Empty: the freedesktop sleep lock. The root owns what it returns.
    std::function<SleepInhibitor *()> makeSleepInhibitor;
};

// The composition root of the program, without any GUI: creates every service
// once, in a fixed order, hands each the collaborators it needs by reference,
// and stops them in the reverse order. The start order is this constructor and
// the stop order is stop(); nothing is created on first use.
//
// Creating starts nothing that talks to the outside: the application runs its
// launch steps (crash reporting, analytics, flags, the session) over the
// finished graph. Main thread only. Nothing is process-wide: two roots in one
// process share nothing but the files they are pointed at.
class AppServices : public QObject
{
    Q_OBJECT
public:
    using Options = AppServicesOptions;

    // `browser` opens addresses in the user's browser (the sign-in page).
    explicit AppServices(UrlOpener &browser, Options options = {}, QObject *parent = nullptr);
    ~AppServices() override;

    // Ends in the reverse order of creation: uploads cancelled and let wind
    // down (the event loop runs meanwhile, up to 5 s), the storage transport
    // stopped after them, the API session's refresh hook removed, the realtime
    // socket closed with 1001 (going away),
    // the flag stream ended, analytics calls under way dropped. Reports still
    // undelivered stay in the outbox for the next start; pending preferences are
    // written. Nothing is used after it;
    // called again it does nothing.
    void stop();
    bool isStopped() const { return m_stopped; }

    const Options &options() const { return m_options; }
    UrlOpener &browser() const { return m_browser; }

    UserDefaults &defaults() const { return *m_defaults; }
    Clock &clock() const { return m_clock; }
    ApiSession &api() const { return *m_api; }
    CrashReporter &crashReporter() const { return *m_crashReporter; }
    ErrorReportingManager &errorReporting() const { return *m_errorReporting; }
    ErrorAlertManager &alerts() const { return *m_alerts; }
    EnvironmentManager &environment() const { return *m_environment; }
    SettingsManager &settings() const { return *m_settings; }
    DeveloperModeManager &developerMode() const { return *m_developerMode; }
    AnalyticsManager &analytics() const { return *m_analytics; }
    FeatureFlagManager &featureFlags() const { return *m_featureFlags; }
    WebSocketManager &realtime() const { return *m_realtime; }
    TokenStore &tokenStore() const { return *m_tokenStore; }
    Authenticator &authenticator() const { return *m_authenticator; }
    Uploader &uploader() const { return *m_uploader; }
    // The account of each run that ended with files not uploaded.
    UploadRunAccount &runAccount() const { return *m_runAccount; }
    GalleryListModel &galleries() const { return *m_galleries; }
    GalleryActions &galleryActions() const { return *m_galleryActions; }

private:
    // Storage workers; one keeps up with the wire, a second keeps one slow disk
    // read from holding up every other transfer.
    static constexpr int kStorageWorkers = 2;
    // How long stop() lets cancelled uploads end their requests.
    static constexpr std::chrono::milliseconds kUploadWindDownLimit{5000};

    const Options m_options;
    UrlOpener &m_browser;
    bool m_stopped = false;

    // Declared first, so it goes last. An API request still under way keeps the
    // API client, and with it a network thread of Qt's; no event loop runs any
    // more to bring its answer, so it would never end, and that thread would
    // outlive the application object. Once everything that sent such requests
    // has gone, they end here as cancelled and the client goes with them.
    struct ApiRequestsLeftOver
    {
        std::shared_ptr<HttpClient> client;
        ~ApiRequestsLeftOver();
    };
    ApiRequestsLeftOver m_apiRequestsLeftOver;

    // In the order of creation; destroyed in reverse.
    std::unique_ptr<UserDefaults> m_defaults;
    SystemClock m_systemClock;
    Clock &m_clock;
    std::unique_ptr<EnvironmentManager> m_environment;
    std::unique_ptr<ApiSession> m_api;
    std::unique_ptr<CrashReporter> m_crashReporter;
    std::unique_ptr<ErrorReportingManager> m_errorReporting;
    std::unique_ptr<ErrorAlertManager> m_alerts;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<DeveloperModeManager> m_developerMode;
    std::unique_ptr<AnalyticsManager> m_analytics;
    std::unique_ptr<FeatureFlagManager> m_featureFlags;
    std::unique_ptr<WebSocketManager> m_realtime;
    std::unique_ptr<TokenStore> m_tokenStore;
    std::unique_ptr<Authenticator> m_authenticator;
    SleepInhibitor *m_sleepInhibitor = nullptr; // a child of the root
    std::unique_ptr<StorageTransport> m_storageTransport;
    std::unique_ptr<Uploader> m_uploader;
    std::unique_ptr<UploadRunAccount> m_runAccount;
    std::unique_ptr<GalleryActions> m_galleryActions;
    std::unique_ptr<GalleryListModel> m_galleries;
};
