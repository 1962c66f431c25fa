#include "FakeFlagService.h"

#include <QJsonDocument>
#include <QTcpSocket>

FakeFlagService::FakeFlagService(QObject *parent)
    : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QUrl FakeFlagService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QUrl FakeFlagService::featuresUrl(const QString &clientKey) const
{
    return QUrl(baseUrl().toString() + QStringLiteral("/api/features/") + clientKey);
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

void FakeFlagService::answer(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    socket->write(out);
    socket->disconnectFromHost();
}

void FakeFlagService::serve(QTcpSocket *socket)
{
    // One GET per connection: everything is answered with "Connection: close".
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    if (socket->property("served").toBool())
        return;
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("served", true);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = QString::fromLatin1(requestLine.value(1));
    const QString path = QUrl(target).path();
    m_log.append(target);

    static const QString documentPrefix = QStringLiteral("/api/features/");
    static const QString streamPrefix = QStringLiteral("/sub/");
    if (requestLine.value(0) == "GET" && path.startsWith(documentPrefix)) {
        const QString key = path.mid(documentPrefix.size());
        m_fetches[key] += 1;
        Q_EMIT fetchReceived(key);
        if (m_hangFetches)
            return;
        if (!m_failures.isEmpty()) {
            const int status = m_failures.takeFirst();
            if (status == 0)
                socket->abort();
            else
                answer(socket, status, "text/plain", "failure on cue");
            return;
        }
        if (m_rawDocuments.contains(key)) {
            answer(socket, 200, "application/json", m_rawDocuments.value(key));
            return;
        }
        if (!m_features.contains(key)) {
            answer(socket, 404, "application/json", R"({"status":404,"error":"Invalid API key"})");
            return;
        }
        answer(socket, 200, "application/json", documentOf(key));
        return;
    }
    if (requestLine.value(0) == "GET" && path.startsWith(streamPrefix)) {
        const QString key = path.mid(streamPrefix.size());
        m_streamRequests[key] += 1;
        if (m_refuseStreams) {
            answer(socket, 503, "text/plain", "streaming unavailable");
            return;
        }
        // The body runs until the connection closes.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      "Connection: close\r\n\r\n: connected\n\n");
        m_streams.append({key, socket});
        Q_EMIT streamOpened(key);
        return;
    }
    answer(socket, 404, "text/plain", "no route");
}

void FakeFlagService::pushFeatures(const QString &clientKey)
{
    pushRaw(clientKey, "event: features\ndata: " + documentOf(clientKey) + "\n\n");
}

void FakeFlagService::pushRaw(const QString &clientKey, const QByteArray &bytes)
{
    for (const Stream &stream : m_streams) {
        if (stream.clientKey == clientKey && stream.socket
            && stream.socket->state() == QAbstractSocket::ConnectedState) {
            stream.socket->write(bytes);
            stream.socket->flush();
        }
    }
}

void FakeFlagService::dropStreams()
{
    const QList<Stream> streams = m_streams;
    m_streams.clear();
    for (const Stream &stream : streams) {
        if (stream.socket)
            stream.socket->abort();
    }
}

int FakeFlagService::openStreams(const QString &clientKey) const
{
    int count = 0;
    for (const Stream &stream : m_streams) {
        count += stream.clientKey == clientKey && stream.socket
                         && stream.socket->state() == QAbstractSocket::ConnectedState
                     ? 1
                     : 0;
    }
    return count;
}
