#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

class AppServices;
class CaptureOneUploadManager;
class SingleInstance;

// Starts and stops the program over its services: the launch steps in a fixed
// order, one function each, and the stop at quit. Messages from later starts of
// the program (a sign-in callback, "activate") that arrive before the launch has
// finished wait in a queue and are handled, in order, once it has.
class Application : public QObject
{
    Q_OBJECT
public:
    // Two-button questions stay held back until this long after the session
    // restore returned, so none pops up over a window still settling.
    static constexpr std::chrono::milliseconds kStartupCompleteDelay{500};

    Application(AppServices &services, SingleInstance &instance, QObject *parent = nullptr);
    ~Application() override;

    // Runs every launch step; `startMessage` is what this start was given (see
    // CommandLine::instanceMessage). Returns once the program is ready.
    QCoro::Task<> launch(QString startMessage);
    bool isReady() const { return m_isReady; }

    // Ends the services in reverse order; also run when the event loop quits.
    void stop();

    AppServices &services() const { return m_services; }
    // The Capture One export and originals jobs, over the shared uploader.
    CaptureOneUploadManager &captureOne() const { return *m_captureOne; }

Q_SIGNALS:
    // Crash reporting runs: the shell puts up its own parts (status item,
    // update check) before analytics, the flags and the session start.
    void launchStarted();
    // The user started the program again, or a sign-in came back: the window
    // comes to the front.
    void activationRequested();
    // Every launch step has run and the queued messages were handled.
    void ready();

private:
    // The launch steps, in order.
    void startCrashReporting();
    void listenForOtherStarts();
    void initializeAnalytics();
    void loadFeatureFlags();
    QCoro::Task<> restoreSession();
    void completeStartupLater();
    void becomeReady();

    struct Message
    {
        enum class Kind { Activate, Callback } kind;
        QUrl callbackURL;
    };
    void receive(const Message &message);
    void handle(const Message &message);
    void queueStartMessage(const QString &startMessage);

    AppServices &m_services;
    SingleInstance &m_instance;
    std::unique_ptr<CaptureOneUploadManager> m_captureOne;
    bool m_isReady = false;
    bool m_stopped = false;
    QList<Message> m_pending;
};
