#pragma once

#include "services/api/GalleryDetails.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class ApiSession;
class EnvironmentManager;
class QWebSocket;

// The program's one WebSocket to the realtime host: authorised by the access
// token, it joins the chosen workspace and announces the gallery events the
// service pushes as signals. No pings and no reconnection: the
// session opens it after each sign-in and closes it at sign-out.
class WebSocketManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    // How long an opening socket may take to run before it is given up
    // (20 checks 100 ms apart).
    static constexpr std::chrono::milliseconds kReadinessTimeout{2000};
    // Events are small; this is far above any.
    static constexpr quint64 kMaxMessageBytes = 4 * 1024 * 1024;

    // Opens with the session's token and joins its workspace.
    WebSocketManager(EnvironmentManager &environment, ApiSession &api, QObject *parent = nullptr);
    ~WebSocketManager() override;
    bool isConnected() const { return m_isConnected; }

    // Opens the socket unless one is held or there is no access token.
    void connect();
    // Closes with 1001 (going away) and drops the socket; idle at once.
    void disconnect();
    // Sends the join message for the session's workspace when the socket runs.
    void joinTenant();

    // Tests shorten the wait for a socket that never opens.
    void setReadinessTimeout(std::chrono::milliseconds timeout) { m_readinessTimeout = timeout; }

Q_SIGNALS:
    void isConnectedChanged(bool isConnected);
    // The gallery events, for every view that shows galleries. A created gallery
    // arrives as galleryUpdated (a view inserts what it does not hold yet);
    // galleryCreated is never emitted by the socket.
    void galleryCreated(const GalleryDetails &gallery);
    void galleryUpdated(const GalleryDetails &gallery);
    void galleryDeleted(const QString &galleryId);

private:
    void setConnected(bool connected);
    void handleMessage(const QString &text);
    void handleBinary(const QByteArray &bytes);
    // The socket stopped (failure, close by the server, or never opened): drop
    // it, so the next sign-in can open a new one.
    void end(QWebSocket *socket);
    void retire(QWebSocket *socket);

    EnvironmentManager &m_environment;
    ApiSession &m_api;
    QPointer<QWebSocket> m_socket;
    QTimer m_readinessTimer;
    std::chrono::milliseconds m_readinessTimeout = kReadinessTimeout;
    bool m_isConnected = false;
};
