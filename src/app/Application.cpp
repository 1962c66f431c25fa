#include "app/Application.h"

#include "captureone/CaptureOneUploadManager.h"
#include "platform/Console.h"
#include "platform/SingleInstance.h"
#include "platform/WebAuthenticationSession.h"
#include "services/AnalyticsManager.h"
#include "root/AppServices.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/FeatureFlagManager.h"
#include "services/account/Authenticator.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcApplication, "brisvel.app.application")

Application::Application(AppServices &services, SingleInstance &instance, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_instance(instance)
    , m_captureOne(std::make_unique<CaptureOneUploadManager>(services.alerts(), services.clock(), services.defaults()))
{
    // A callback also asks for the window; the instance announces both, in that order.
    connect(&m_instance, &SingleInstance::activationRequested, this,
            [this] { receive({Message::Kind::Activate, {}}); });
    connect(&m_instance, &SingleInstance::callbackReceived, this,
            [this](const QUrl &url) { receive({Message::Kind::Callback, url}); });
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Application::stop);
}

Application::~Application()
{
    stop();
}

QCoro::Task<> Application::launch(QString startMessage)
{
    QPointer<Application> self(this);
    // First, so that a failure in any later step is caught and reported.
    startCrashReporting();
    listenForOtherStarts();
    queueStartMessage(startMessage);
    Q_EMIT launchStarted();
    if (!self || m_stopped)
        co_return;
    // Before the restore: a restored session identifies its user at once, and
    // an uninitialised client would drop that identify and with it every
    // event of the run.
    initializeAnalytics();
    loadFeatureFlags();
    co_await restoreSession();
    if (!self || m_stopped)
        co_return;
    completeStartupLater();
    becomeReady();
}

void Application::startCrashReporting()
{
    m_services.crashReporter().start(m_services.options().crashReporting);
    Console::print(QStringLiteral("✅ CrashReporter initialized (events enabled for distributed app)"));
}

void Application::listenForOtherStarts()
{
    if (!m_instance.listen())
        qCWarning(lcApplication, "Later starts of the program cannot reach this one");
}

void Application::initializeAnalytics()
{
    m_services.analytics().initialize();
}

void Application::loadFeatureFlags()
{
    m_services.featureFlags().loadFeatureFlags();
}

QCoro::Task<> Application::restoreSession()
{
    // The session opens the realtime socket once it is signed in.
    co_await m_services.authenticator().restoreSession();
}

void Application::completeStartupLater()
{
    // Whatever the restore's outcome.
    QPointer<Application> self(this);
    QTimer::singleShot(kStartupCompleteDelay, this, [self] {
        if (self && !self->m_stopped)
            self->m_services.alerts().setStartupComplete(true);
    });
}

void Application::becomeReady()
{
    m_isReady = true;
    const QList<Message> pending = std::exchange(m_pending, {});
    for (const Message &message : pending)
        handle(message);
    Q_EMIT ready();
}

void Application::queueStartMessage(const QString &startMessage)
{
    // Started by the browser with a callback while no instance ran: no sign-in of
    // this new process can be waiting for it, and it is dropped when handled.
    const QUrl url(startMessage, QUrl::StrictMode);
    if (startMessage != SingleInstance::activateMessage && m_instance.isCallback(url))
        receive({Message::Kind::Callback, url});
}

void Application::receive(const Message &message)
{
    if (m_stopped)
        return;
    if (!m_isReady) {
        m_pending.append(message);
        return;
    }
    handle(message);
}

void Application::handle(const Message &message)
{
    switch (message.kind) {
    case Message::Kind::Activate:
        Q_EMIT activationRequested();
        break;
    case Message::Kind::Callback:
        WebAuthenticationSession::deliverCallback(message.callbackURL);
        break;
    }
}

void Application::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_pending.clear();
    // Before the uploads stop: a job waiting on Capture One has none to cancel.
    if (m_captureOne->state().isActive())
        m_captureOne->cancel();
    m_services.stop();
}
