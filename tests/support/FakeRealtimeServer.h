#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketProtocol>
#include <QWebSocketServer>
#include <optional>

class QWebSocket;

// The realtime host on 127.0.0.1: accepts WebSocket clients, records the address
// each one asked for and every frame it sent, pushes frames to them, and keeps
// the close code each one closed with. Also offers a port that accepts TCP but
// never answers the handshake (a socket that never opens).
class FakeRealtimeServer : public QObject
{
    Q_OBJECT
public:
    struct Client
    {
        QUrl requestUrl;
        QList<QString> texts; // frames received, in order
        bool open = true;
        std::optional<QWebSocketProtocol::CloseCode> closeCode; // set when it closed
    };

    explicit FakeRealtimeServer(QObject *parent = nullptr);
    ~FakeRealtimeServer() override;

    QUrl url() const;        // ws://127.0.0.1:<port>
    QUrl silentUrl() const;  // ws://127.0.0.1:<port of the silent listener>
    int silentConnectionCount() const { return m_silentCount; }

    QList<Client> clients() const { return m_clients; }
    // Texts received from every client, in order of arrival.
    QList<QString> receivedTexts() const;

    // To every open client.
    void sendText(const QString &text);
    // To one client (by its place in clients()), when it is still open.
    void sendText(int client, const QString &text);
    void sendBinary(const QByteArray &bytes);
    // The server ends the connection of every open client.
    void closeAll(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);

Q_SIGNALS:
    void clientConnected();
    void textReceived(const QString &text);
    void clientClosed();

private:
    QWebSocketServer m_server;
    QTcpServer m_silent;
    int m_silentCount = 0;
    QList<QWebSocket *> m_sockets;
    QList<Client> m_clients;
};
