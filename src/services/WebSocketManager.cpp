#include "services/WebSocketManager.h"

#include "services/WebSocketEvent.h"
#include "services/api/ApiSession.h"
#include "services/api/EnvironmentManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QWebSocket>

// Never log the socket's address: its query carries the access token.
Q_LOGGING_CATEGORY(lcWebSocket, "brisvel.services.websocketmanager")

namespace {

constexpr int kRequestTimeoutMs = 60'000;
// A closing socket gets this long to finish its close handshake.
constexpr int kCloseGraceMs = 5'000;

} // namespace

WebSocketManager::WebSocketManager(EnvironmentManager &environment, ApiSession &api, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_api(api)
{
    m_readinessTimer.setSingleShot(true);
    QObject::connect(&m_readinessTimer, &QTimer::timeout, this, [this] {
        if (m_socket && !m_isConnected) {
            qCDebug(lcWebSocket) << "Realtime socket did not open in time";
            end(m_socket);
        }
    });
}

WebSocketManager::~WebSocketManager()
{
    if (m_socket)
        m_socket->abort();
}

void WebSocketManager::setConnected(bool connected)
{
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    Q_EMIT isConnectedChanged(connected);
}

void WebSocketManager::connect()
{
    if (m_socket)
        return;
    const std::optional<QString> token = m_api.accessToken();
    if (!token)
        return;

    QUrl url = m_environment.currentHosts().realtimeUrl;
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("wss") && url.scheme() != QLatin1String("ws")))
        return;
    // An empty path would make the request line "GET ?jwt=...", which servers refuse.
    url.setPath(QStringLiteral("/"));
    url.setFragment(QString());
    // Percent-encoded by hand: a bare "+" in the token would arrive as a blank.
    url.setQuery(QStringLiteral("jwt=") + QString::fromLatin1(QUrl::toPercentEncoding(*token)), QUrl::StrictMode);
    if (!url.isValid())
        return;

    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // A longer message closes the connection (and a new one is made) instead
    // of being gathered whole.
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    m_socket = socket;
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != m_socket)
            return;
        m_readinessTimer.stop();
        setConnected(true);
        joinTenant();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == m_socket)
            handleMessage(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &bytes) {
        if (socket == m_socket)
            handleBinary(bytes);
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket != m_socket)
            return;
        qCDebug(lcWebSocket) << "Realtime socket closed, close code" << socket->closeCode();
        setConnected(false);
        end(socket);
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError error) {
        if (socket != m_socket)
            return;
        qCDebug(lcWebSocket) << "Realtime socket failed:" << error;
        setConnected(false);
        end(socket);
    });

    m_readinessTimer.start(m_readinessTimeout);
    socket->open(request);
}

void WebSocketManager::disconnect()
{
    m_readinessTimer.stop();
    if (QWebSocket *socket = m_socket) {
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            // Handed to the system now: at quit no event loop runs to send it later.
            socket->flush();
            retire(socket);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    setConnected(false);
}

void WebSocketManager::end(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    m_readinessTimer.stop();
    m_socket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void WebSocketManager::retire(QWebSocket *socket)
{
    // Let the close handshake finish, but never keep a dead socket around.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void WebSocketManager::joinTenant()
{
    const std::optional<QString> tenantId = m_api.tenantId();
    if (!tenantId)
        return;
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || !m_isConnected)
        return;
    const QJsonObject message{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("tenant.join")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("id_tenant"), *tenantId}}},
    };
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void WebSocketManager::handleBinary(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return;
    handleMessage(text);
}

void WebSocketManager::handleMessage(const QString &text)
{
    const QByteArray bytes = text.toUtf8();

    // A JSON-RPC answer (such as the answer to the join) is no event.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        if (!object.isEmpty() && object.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0"))
            && !object.contains(QStringLiteral("method")))
            return;
    }

    WebSocketEvent event;
    try {
        event = Json::decode<WebSocketEvent>(bytes);
    } catch (const std::exception &) {
        return; // anything that is not a well-formed event is dropped
    }

    if (event.name == QLatin1String("gallery.created") || event.name == QLatin1String("gallery.updated"))
        Q_EMIT galleryUpdated(event.payload.gallery.toGalleryDetails());
    else if (event.name == QLatin1String("gallery.deleted"))
        Q_EMIT galleryDeleted(event.payload.gallery.id);
}
