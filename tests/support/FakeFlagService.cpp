#include "FakeFlagService.h"

#include <utility>

#include <QJsonDocument>

namespace {
const QString kDocumentPrefix = QStringLiteral("/api/features/");
const QString kStreamPrefix = QStringLiteral("/sub/");
} // namespace

FakeFlagService::FakeFlagService(FakeService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    service.routeDeferred("GET", kDocumentPrefix + QLatin1Char('*'),
                          [this](const RecordedRequest &request, std::shared_ptr<PendingReply> reply) {
                              fetch(request, std::move(reply));
                          });
    service.routeDeferred("GET", kStreamPrefix + QLatin1Char('*'),
                          [this](const RecordedRequest &request, std::shared_ptr<PendingReply> reply) {
                              stream(request, std::move(reply));
                          });
}

QUrl FakeFlagService::baseUrl() const
{
    return m_service.baseUrl();
}

QUrl FakeFlagService::featuresUrl(const QString &clientKey) const
{
    return QUrl(baseUrl().toString() + kDocumentPrefix + clientKey);
}

void FakeFlagService::setFeatures(const QString &clientKey, const QJsonObject &features)
{
    m_features.insert(clientKey, features);
}

void FakeFlagService::setFlag(const QString &clientKey, const QString &feature, const QJsonValue &value)
{
    QJsonObject features = m_features.value(clientKey);
    features.insert(feature, QJsonObject{{QStringLiteral("defaultValue"), value}});
    m_features.insert(clientKey, features);
}

void FakeFlagService::removeFlag(const QString &clientKey, const QString &feature)
{
    QJsonObject features = m_features.value(clientKey);
    features.remove(feature);
    m_features.insert(clientKey, features);
}

void FakeFlagService::failNextFetches(int status, int count)
{
    for (int i = 0; i < count; ++i)
        m_failures.append(status);
}

QByteArray FakeFlagService::documentOf(const QString &clientKey) const
{
    const QJsonObject document{{QStringLiteral("status"), 200},
                               {QStringLiteral("features"), m_features.value(clientKey)},
                               {QStringLiteral("dateUpdated"), QStringLiteral("2026-01-01T00:00:00Z")}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void FakeFlagService::fetch(const RecordedRequest &request, std::shared_ptr<PendingReply> reply)
{
    m_log.append(QString::fromLatin1(request.rawTarget));
    const QString key = request.path.mid(kDocumentPrefix.size());
    m_fetches[key] += 1;
    Q_EMIT fetchReceived(key);
    if (m_hangFetches) {
        m_hanging.append(reply); // kept open, never answered
        return;
    }
    if (!m_failures.isEmpty()) {
        const int status = m_failures.takeFirst();
        if (status == 0)
            reply->send(FakeResponse::drop());
        else
            reply->send(FakeResponse::text(status, "failure on cue"));
        return;
    }
    if (m_rawDocuments.contains(key)) {
        reply->send(FakeResponse::json(200, m_rawDocuments.value(key)));
        return;
    }
    if (!m_features.contains(key)) {
        reply->send(FakeResponse::json(404, R"({"status":404,"error":"Invalid API key"})"));
        return;
    }
    if (m_holdFetches) {
        m_held.append({std::move(reply), documentOf(key)});
        return;
    }
    reply->send(FakeResponse::json(200, documentOf(key)));
}

void FakeFlagService::releaseHeldFetches()
{
    const auto held = std::exchange(m_held, {});
    for (const auto &[reply, document] : held)
        reply->send(FakeResponse::json(200, document));
}

void FakeFlagService::stream(const RecordedRequest &request, std::shared_ptr<PendingReply> reply)
{
    m_log.append(QString::fromLatin1(request.rawTarget));
    const QString key = request.path.mid(kStreamPrefix.size());
    m_streamRequests[key] += 1;
    if (m_refuseStreams) {
        reply->send(FakeResponse::text(503, "streaming unavailable"));
        return;
    }
    // The body runs until the connection closes.
    reply->startStream(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    reply->write(": connected\n\n");
    m_streams.append({key, reply});
    Q_EMIT streamOpened(key);
}

void FakeFlagService::pushFeatures(const QString &clientKey)
{
    pushRaw(clientKey, "event: features\ndata: " + documentOf(clientKey) + "\n\n");
}

void FakeFlagService::pushRaw(const QString &clientKey, const QByteArray &bytes)
{
    for (const Stream &stream : std::as_const(m_streams)) {
        if (stream.clientKey == clientKey && stream.reply->isOpen())
            stream.reply->write(bytes);
    }
}

void FakeFlagService::dropStreams()
{
    const QList<Stream> streams = std::exchange(m_streams, {});
    for (const Stream &stream : streams)
        stream.reply->drop();
}

int FakeFlagService::openStreams(const QString &clientKey) const
{
    int count = 0;
    for (const Stream &stream : m_streams)
        count += stream.clientKey == clientKey && stream.reply->isOpen() ? 1 : 0;
    return count;
}
