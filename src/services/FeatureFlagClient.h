#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>

class HttpClient;
class QNetworkReply;

// Timings of the flag client; tests shorten them.
struct FeatureFlagTimings
{
    // A fetch that has not finished by then counts as failed, so a hanging flag
    // server can never hold the loading screen for good.
    std::chrono::milliseconds fetchTimeout{10'000};
    // Waits between attempts to reopen the update stream: doubled after each
    // failed attempt up to the maximum, back to the first once a stream opened.
    std::chrono::milliseconds reconnectFirstDelay{1'000};
    std::chrono::milliseconds reconnectMaxDelay{60'000};
};

// Client of the hosted feature-flag service: fetches the features document of
// one client key from "<host>/api/features/<key>", evaluates features locally
// (no user attributes, so only unconditional values count) and follows updates
// over a server-sent-events stream at "<host>/sub/<key>", reopened with back-off
// whenever it ends. Calls the refresh handler after every refresh, failed fetches
// included. Destroying the client aborts its requests; no handler runs after.
class FeatureFlagClient : public QObject
{
    Q_OBJECT
public:
    // `success` is false for a fetch that failed; the features held stay.
    using RefreshHandler = std::function<void(bool success)>;

    // Far beyond any real features document (a few flags: kilobytes); a
    // stream sending more is cut off and reopened with the back-off. A line
    // is held on the GUI thread until it ends, so the bound is kept near
    // what a document can be.
    static constexpr qsizetype kMaxLineBytes = 512 * 1024;
    static constexpr qsizetype kMaxEventBytes = 512 * 1024;
    // The features document fetched whole.
    static constexpr qsizetype kMaxDocumentBytes = 512 * 1024;
    // What Qt reads of the stream ahead of this thread, and what one pass
    // over it takes: the GUI thread is never held long by one piece.
    static constexpr qsizetype kStreamPieceBytes = 64 * 1024;

    FeatureFlagClient(QUrl apiHost, QString clientKey, RefreshHandler onRefresh,
                      FeatureFlagTimings timings = {}, QObject *parent = nullptr);
    ~FeatureFlagClient() override;

    // Starts the first fetch, then the update stream.
    void start();

    // Whether the feature is on: its value is present and neither false, null,
    // zero nor empty text. Unknown features are off.
    bool isOn(const QString &featureKey) const;

    QUrl apiHost() const { return m_apiHost; }
    QString clientKey() const { return m_clientKey; }

private:
    void fetchFeatures();
    void finishFetch(QNetworkReply *reply, bool timedOut);
    bool applyDocument(const QByteArray &json);
    void openStream();
    void readStream();
    // Takes the whole lines of m_streamBuffer; false when the stream was cut
    // off meanwhile or this client released.
    bool takeLines();
    // The stream answered 200 (it counts as open from then on).
    bool streamAnswered();
    // False when the stream was cut off meanwhile.
    bool takeLine(const QByteArray &line);
    void cutOffStream();
    void streamEnded();
    void dispatchEvent();
    void refreshed(bool success);
    QUrl addressOf(const QString &prefix) const;

    const QUrl m_apiHost;
    const QString m_clientKey;
    RefreshHandler m_onRefresh;
    const FeatureFlagTimings m_timings;

    HttpClient *m_http;
    QPointer<QNetworkReply> m_fetch;
    // A stream event was applied while m_fetch was under way.
    bool m_streamUpdatedDuringFetch = false;
    QPointer<QNetworkReply> m_stream;
    QTimer m_reconnectTimer;
    std::chrono::milliseconds m_reconnectDelay;
    bool m_streamOpened = false;   // the current stream answered 200
    bool m_released = false;

    QJsonObject m_features;
    // Server-sent-events parsing state of the current stream.
    QByteArray m_streamBuffer;
    qsizetype m_scanFrom = 0; // bytes before it hold no line end
    QString m_eventName;
    QByteArray m_eventData;
    bool m_eventHasData = false;
};
