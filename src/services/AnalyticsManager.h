#pragma once

#include "platform/Waker.h"
#include "services/api/Profile.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

class Clock;
class EnvironmentManager;
class HttpClient;

// The product-analytics client: identify and track calls, each one JSON document
// POSTed at once in a task of its own and tried up to three times. Nothing is
// queued or stored; an event that cannot be delivered is lost. Main thread only.
//
// stop() (also run on destruction) ends the deliveries under way at once, so
// none is left waiting on a request or a pause after the manager is gone.
class AnalyticsManager : public QObject
{
    Q_OBJECT
public:
    // Waits before a new attempt; tests swap in one that returns at once. The
    // default pause ends early when the manager stops.
    using RetryDelay = std::function<QCoro::Task<>(double seconds)>;

    static constexpr int kMaxAttempts = 3;
    // The pipeline answers with a few bytes; more is cut off unread.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    static constexpr double kIdentifyDeduplicationWindowSeconds = 2.0;
    static constexpr int kRequestTimeoutMs = 30'000;

    // `clock` stamps the events and paces the flushes.
    AnalyticsManager(EnvironmentManager &environment, Clock &clock, QObject *parent = nullptr);
    ~AnalyticsManager() override;

    // Chooses the write key of the environment current now and the pipeline
    // address; both stay for the rest of the process.
    void initialize();
    void identify(const Profile &user);
    void reset();
    void track(const QString &event, const QVariantMap &properties = {});
    void flush();
    // Ends every delivery under way without a further attempt or line: its call
    // is dropped, as the end of the process would drop it. Calls made after it
    // send nothing.
    void stop();

    bool isInitialized() const { return m_isInitialized; }
    // Calls whose delivery has not ended yet: on their way, or waiting to be
    // tried again.
    int deliveriesUnderWay() const { return m_deliveriesUnderWay; }
    std::optional<QString> currentUserId() const { return m_currentUserId; }
    QString anonymousId() const { return m_anonymousId; }

    // "Brisvel/<version> (build <build>; Linux <major.minor.patch>)".
    static QString userAgent();

    // None: the default pause.
    void setRetryDelay(RetryDelay delay);

Q_SIGNALS:
    // One call ended: delivered (HTTP 200) or given up.
    void deliveryFinished(const QString &type, bool delivered);

private:
    void sendIdentify(const QString &userId, const QJsonObject &traits);
    void send(const QString &path, const QJsonObject &payload, const QString &type);
    QCoro::Task<> sendWithRetry(QUrl url, QByteArray body, QString type, int maxAttempts);
    QCoro::Task<> retryDelay(int attempt);
    QJsonObject context() const;

    EnvironmentManager &m_environment;
    Clock &m_clock;
    bool m_isInitialized = false;
    QString m_apiKey;
    QString m_baseURL;
    std::optional<QString> m_currentUserId;
    const QString m_anonymousId;
    std::optional<double> m_lastIdentifyTime; // monotonic seconds
    std::optional<QString> m_lastIdentifyUserId;
    RetryDelay m_retryDelay;
    HttpClient *m_http;
    bool m_stopped = false;
    int m_deliveriesUnderWay = 0;
    // Raised by stop(): ends the pauses between attempts.
    Waker m_stopping;
};
