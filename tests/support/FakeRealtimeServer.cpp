/*
 * Runs a WebSocket listener and a plain TCP listener on free localhost ports. Each accepted
 * WebSocket takes the same index in m_sockets and m_clients. Its handlers use that index to record
 * the frames it sends and, on disconnect, to set the open flag and close code. The send and close
 * helpers skip clients that are no longer open. The TCP listener only accepts and counts
 * connections, so a client aimed at silentUrl() never finishes its handshake.
 */
#include "FakeRealtimeServer.h"

#include <QTcpSocket>
#include <QWebSocket>

FakeRealtimeServer::FakeRealtimeServer(QObject *parent)
    : QObject(parent)
    , m_server(QStringLiteral("fake-realtime"), QWebSocketServer::NonSecureMode)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            // Entries are never removed, so this index stays the client's place in both lists.
            const int index = int(m_clients.size());
            m_sockets.append(socket);
            m_clients.append(Client{socket->requestUrl(), {}, true, std::nullopt});
            connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
                m_clients[index].texts.append(text);
                Q_EMIT textReceived(text);
            });
            // closeAll() leaves open true until this signal arrives.
            connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
                m_clients[index].open = false;
                m_clients[index].closeCode = socket->closeCode();
                Q_EMIT clientClosed();
            });
            Q_EMIT clientConnected();
        }
    });

    m_silent.listen(QHostAddress::LocalHost, 0);
    connect(&m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_silent.nextPendingConnection()) {
            socket->setParent(this);
            ++m_silentCount;
        }
    });
}

FakeRealtimeServer::~FakeRealtimeServer()
{
    // Sockets are children, deleted by the QObject destructor after m_clients is gone; cutting
    // their signals first keeps a late disconnected handler from writing into the destroyed list.
    for (QWebSocket *socket : std::as_const(m_sockets))
        socket->disconnect(this);
}

QUrl FakeRealtimeServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()));
}

QUrl FakeRealtimeServer::silentUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_silent.serverPort()));
}

QList<QString> FakeRealtimeServer::receivedTexts() const
{
    QList<QString> all;
    // Grouped by client in connection order, not interleaved by arrival time.
    for (const Client &client : m_clients)
        all += client.texts;
    return all;
}

void FakeRealtimeServer::sendText(const QString &text)
{
    for (int i = 0; i < m_sockets.size(); ++i) {
        if (m_clients[i].open)
            m_sockets[i]->sendTextMessage(text);
    }
}

void FakeRealtimeServer::sendText(int client, const QString &text)
{
    if (client >= 0 && client < m_sockets.size() && m_clients[client].open)
        m_sockets[client]->sendTextMessage(text);
}

void FakeRealtimeServer::sendBinary(const QByteArray &bytes)
{
    for (int i = 0; i < m_sockets.size(); ++i) {
        if (m_clients[i].open)
            m_sockets[i]->sendBinaryMessage(bytes);
    }
}

void FakeRealtimeServer::closeAll(QWebSocketProtocol::CloseCode code)
{
    for (int i = 0; i < m_sockets.size(); ++i) {
        if (m_clients[i].open)
            m_sockets[i]->close(code);
    }
}
