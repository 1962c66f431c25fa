#pragma once

#include "FakeService.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>

// The hosted feature-flag service as routes on a FakeService: per client key a
// features document at "/api/features/<key>" and an event stream at
// "/sub/<key>" that pushes the document as a "features" event when the test
// says so. Document requests can fail or hang on cue; streams can be refused
// or dropped.
class FakeFlagService : public QObject
{
    Q_OBJECT
public:
    explicit FakeFlagService(FakeService &service, QObject *parent = nullptr);

    QUrl baseUrl() const; // the service's address
    QUrl featuresUrl(const QString &clientKey) const;

    // The features of a key; a key without features answers 404.
    void setFeatures(const QString &clientKey, const QJsonObject &features);
    // Sets "block-macos" (or another feature) to a plain default value.
    void setFlag(const QString &clientKey, const QString &feature, const QJsonValue &value);
    void removeFlag(const QString &clientKey, const QString &feature);
    // Answers the key's document requests with these bytes instead (a broken document).
    void setRawDocument(const QString &clientKey, const QByteArray &body) { m_rawDocuments.insert(clientKey, body); }

    // The next document requests answer with this status (0: drop the connection).
    void failNextFetches(int status, int count = 1);
    // Document requests get no answer while this is on.
    void setHangFetches(bool hang) { m_hangFetches = hang; }
    // Document requests are answered with the document as it is when they
    // arrive, but only when released: a slow answer that lands after newer news.
    void setHoldFetches(bool hold) { m_holdFetches = hold; }
    void releaseHeldFetches();
    int heldFetches() const { return int(m_held.size()); }
    // Stream requests are answered 503 while this is on.
    void setRefuseStreams(bool refuse) { m_refuseStreams = refuse; }

    // Sends the key's current document to its open streams as a "features" event.
    void pushFeatures(const QString &clientKey);
    // Sends raw bytes to the key's open streams (split events, comments).
    void pushRaw(const QString &clientKey, const QByteArray &bytes);
    // Closes every open stream.
    void dropStreams();

    int openStreams(const QString &clientKey) const;
    int fetchCount(const QString &clientKey) const { return m_fetches.value(clientKey); }
    int streamRequestCount(const QString &clientKey) const { return m_streamRequests.value(clientKey); }
    // Request targets in the order they arrived.
    QStringList requestLog() const { return m_log; }

Q_SIGNALS:
    void fetchReceived(const QString &clientKey);
    void streamOpened(const QString &clientKey);

private:
    void fetch(const RecordedRequest &request, std::shared_ptr<PendingReply> reply);
    void stream(const RecordedRequest &request, std::shared_ptr<PendingReply> reply);
    QByteArray documentOf(const QString &clientKey) const;

    struct Stream
    {
        QString clientKey;
        std::shared_ptr<PendingReply> reply;
    };

    FakeService &m_service;
    QList<std::shared_ptr<PendingReply>> m_hanging;
    QHash<QString, QJsonObject> m_features;
    QHash<QString, QByteArray> m_rawDocuments;
    QList<int> m_failures;
    bool m_hangFetches = false;
    bool m_holdFetches = false;
    QList<std::pair<std::shared_ptr<PendingReply>, QByteArray>> m_held;
    bool m_refuseStreams = false;
    QList<Stream> m_streams;
    QHash<QString, int> m_fetches;
    QHash<QString, int> m_streamRequests;
    QStringList m_log;
};
