#pragma once

#include "platform/AppError.h"
#include "services/BreadcrumbLevel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>

class HttpClient;

// Our crash- and error-reporting client. Each report is one JSON event:
//   {"event_id", "timestamp", "level" ("error" | "fatal"), "mechanism"
//    ("captured" | "uncaught_exception" | "fatal_signal"), "release",
//    "environment", "error": {"domain", "code", "description"},
//    "contexts": {"error_context": {...}}, "tags": {...},
//    "breadcrumbs": [{"timestamp", "level", "category", "message", "data"}],
//    "user": {"id"}}
// where contexts, tags, data and user appear only when they have something in
// them. Every event is first written to an outbox on disk (files readable by
// the user only) and stays there until the endpoint accepts it with a 2xx, so
// reports survive a network outage, a crash or a quit and are sent again at the
// next start. Text in a report passes through ReportScrubber first.
//
// Any thread may capture, add breadcrumbs or set the user; delivery runs on the
// thread the reporter lives in (the main thread for the shared one).
class ApiSession;
class Clock;

class CrashReporter : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QUrl endpoint;
        QString release;
        QString environment = QStringLiteral("production");
        // Catch uncaught exceptions and fatal signals (one reporter per process).
        bool reportUncaughtExceptions = true;
        // Empty: $XDG_DATA_HOME/brisvel/crash-reports.
        QString outboxDirectory;

        // This build: the deployment's endpoint, release
        // "brisvel-macos@<version>+<build>", environment "production".
        static Options forThisBuild();
    };

    // The client keeps the newest breadcrumbs only.
    static constexpr int kMaxBreadcrumbs = 100;
    // Older undelivered reports are dropped beyond this many.
    static constexpr int kMaxPendingReports = 50;
    // The intake's answer is not read; more than this ends the transfer.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kDeliveryTimeoutMs{30'000};

    // `clock` stamps reports and breadcrumbs. With `api`, reports never carry
    // its current access token, wherever it appears; it outlives the reporter.
    explicit CrashReporter(Clock &clock, const ApiSession *api = nullptr, QObject *parent = nullptr);
    ~CrashReporter() override;


    // Opens the outbox, turns what a crash of the previous run left there into
    // reports, installs the crash handlers when asked and sends what is pending.
    // Before start() captures are dropped; breadcrumbs and the user are kept.
    void start(const Options &options);
    bool isStarted() const;
    // Lets go of the deliveries under way; what they carried stays in the outbox
    // for the next start. Captures after it are still stored, not sent.
    void stop();

    void captureError(const ErrorInfo &error, const QVariantMap &context = {},
                      const QMap<QString, QString> &tags = {});
    void addBreadcrumb(BreadcrumbLevel level, const QString &category, const QString &message,
                       const QVariantMap &data = {});
    // nullopt clears the user.
    void setUser(const std::optional<QString> &userId);

    QString outboxDirectory() const;
    // Paths of the reports not delivered yet, oldest first.
    QStringList pendingReports() const;
    // Sends every pending report that is not already on its way (any thread).
    void deliverPending();

Q_SIGNALS:
    void deliveryFinished(const QString &reportPath, bool delivered);

private:
    // A breadcrumb as it was left: made into its report form only when a report
    // or the crash snapshot needs it, so that leaving one (one per uploaded
    // file) stays cheap.
    struct Breadcrumb
    {
        QDateTime time;
        BreadcrumbLevel level = BreadcrumbLevel::Info;
        QString category;
        QString message;
        QVariantMap data;
        std::optional<QString> token; // the access token then, kept out of the report
        QByteArray compact;           // its report form, once the snapshot needed it
    };
    static QJsonObject reportForm(const Breadcrumb &breadcrumb);

    QJsonObject makeEventLocked(const QString &level, const QString &mechanism, const ErrorInfo &error) const;
    void reportUncaught(std::exception_ptr error);
    void convertCrashFiles();
    void refreshSnapshotLocked();
    void sendPending();

    Clock &m_clock;
    const ApiSession *const m_api = nullptr;
    mutable QMutex m_mutex;
    Options m_options;
    bool m_started = false;
    bool m_ownsCrashHandlers = false;
    QString m_outbox;
    std::optional<QString> m_userId;
    std::deque<Breadcrumb> m_breadcrumbs;

    // Delivery state: the reporter's own thread only.
    std::atomic<bool> m_deliveryScheduled{false};
    std::atomic<bool> m_stopped{false};
    HttpClient *m_http = nullptr;
    QSet<QString> m_inFlight;
};
