#include "root/AppServices.h"

#include "platform/Clock.h"
#include "platform/FreedesktopSleepInhibitor.h"
#include "platform/HttpClient.h"
#include "platform/SleepInhibitor.h"
#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/DeveloperModeManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/FeatureFlagManager.h"
#include "services/GalleryListModel.h"
#include "services/SettingsManager.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "services/account/KeychainTokenStore.h"
#include "services/account/SessionWiring.h"
#include "services/GalleryActions.h"
#include "services/api/ApiSession.h"
#include "services/api/EnvironmentManager.h"
#include "upload/StorageTransport.h"
#include "upload/UploadRunAccount.h"
#include "upload/UploadSession.h"
#include "upload/Uploader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppServices, "brisvel.services.appservices")

AppServices::AppServices(UrlOpener &browser, Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_browser(browser)
    , m_defaults(std::make_unique<UserDefaults>(m_options.defaultsFile.isEmpty() ? UserDefaults::standardFilePath()
                                                                                 : m_options.defaultsFile))
    , m_clock(m_options.clock ? *m_options.clock : m_systemClock)
{
    // Preferences first (above): nearly everything below reads them.

    m_environment = std::make_unique<EnvironmentManager>(*m_defaults);
    // Every API call goes out with it; reports never carry its token.
    m_api = std::make_unique<ApiSession>(*m_environment, m_clock, nullptr, m_options.apiTimings);
    m_apiRequestsLeftOver.client = m_api->http();

    // Failures of everything after it can be reported (once the app starts it).
    m_crashReporter = std::make_unique<CrashReporter>(m_clock, m_api.get());
    m_errorReporting = std::make_unique<ErrorReportingManager>(*m_crashReporter);
    m_alerts = std::make_unique<ErrorAlertManager>(*m_errorReporting, m_clock);
    m_settings = std::make_unique<SettingsManager>(*m_defaults, AutostartEntry::forThisProgram());
    m_developerMode = std::make_unique<DeveloperModeManager>(*m_defaults);

    m_analytics = std::make_unique<AnalyticsManager>(*m_environment, m_clock);
    m_featureFlags = std::make_unique<FeatureFlagManager>(*m_environment, m_options.flagTimings);
    m_realtime = std::make_unique<WebSocketManager>(*m_environment, *m_api);

    m_tokenStore.reset(m_options.makeTokenStore ? m_options.makeTokenStore() : new KeychainTokenStore(*m_defaults));
    m_authenticator = std::make_unique<Authenticator>(*m_api, *m_tokenStore, *m_defaults, *m_environment, *m_errorReporting,
                                                      *m_alerts, m_browser);
    // Analytics, crash-report identity, the API's headers and the realtime
    // socket follow the session, which also renews the API's refused tokens.
    SessionWiring::connect(*m_authenticator, *m_api, *m_analytics, *m_errorReporting, *m_realtime);

    m_sleepInhibitor =
        m_options.makeSleepInhibitor ? m_options.makeSleepInhibitor() : new FreedesktopSleepInhibitor;
    m_sleepInhibitor->setParent(this);
    // Storage requests go through workers of their own; the first root made
    // serves them, as the program has one.
    m_storageTransport = std::make_unique<StorageTransport>(kStorageWorkers);
    if (!installedUploadTransport())
        installUploadTransport(m_storageTransport.get());
    m_uploader = std::make_unique<Uploader>(*m_api, *m_analytics, *m_errorReporting, *m_alerts, *m_settings,
                                            *m_sleepInhibitor, m_clock);
    m_runAccount = std::make_unique<UploadRunAccount>(*m_uploader, *m_alerts);

    m_galleryActions = std::make_unique<GalleryActions>(*m_api);
    m_galleries = std::make_unique<GalleryListModel>(*m_realtime, *m_galleryActions);
    // A gallery deleted elsewhere stops being the one uploads go to, whichever
    // screen is shown; the router then leaves the gallery screen.
    Uploader *uploader = m_uploader.get();
    connect(m_realtime.get(), &WebSocketManager::galleryDeleted, uploader, [uploader](const QString &galleryId) {
        if (uploader->selectedGallery() && uploader->selectedGallery()->id == galleryId)
            uploader->setSelectedGallery(std::nullopt);
    });
}

AppServices::~AppServices()
{
    stop();
}

AppServices::ApiRequestsLeftOver::~ApiRequestsLeftOver()
{
    if (client)
        client->endUnfinished();
}

void AppServices::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    qCDebug(lcAppServices, "Stopping the services");

    // A quit does not wait for the storage's answers as a cancel does: the
    // requests end at once.
    m_storageTransport->endAnswerWaits();
    if (m_uploader->isUploading())
        m_uploader->cancelAllUploads();
    // A cancelled run ends its requests from the event loop: the storage
    // transport stops only once every run has wound down, so no request is left
    // waiting on a transport that is gone.
    const QDeadlineTimer windDown(kUploadWindDownLimit);
    while (m_uploader->hasRunsWindingDown() && !windDown.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (m_uploader->hasRunsWindingDown())
        qCWarning(lcAppServices, "An upload run had not wound down when the storage transport stopped");
    if (installedUploadTransport() == m_storageTransport.get())
        installUploadTransport(nullptr);
    m_storageTransport.reset();

    // The session ends with the process, but stays stored for the next start.
    m_api->setRefresher(nullptr);
    m_realtime->disconnect();
    m_api->clear();

    m_featureFlags->stop();
    // Analytics calls still on their way end here; nothing keeps them, as at any
    // end of the process. Alerts keep nothing to end. Reports on their way are
    // let go with the reporter: each stays in the outbox until a server took it.
    m_analytics->stop();
    m_crashReporter->stop();
    // Preferences last: the services above may still have written some.
    m_defaults->flush();
}
