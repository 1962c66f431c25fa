#pragma once

#include <QObject>
#include <QTcpServer>
#include <QUrl>

// A TCP relay on 127.0.0.1 in front of another local port, as a proxy's tunnel
// or any middlebox that ends TCP: it reads whatever a client sends at once (so
// the client's kernel sees every byte acknowledged) and passes it on as fast as
// the target takes it, which behind a slow link is slowly. Answers flow back as
// they come. A client that goes away leaves what it sent to be passed on, as a
// relay does with a connection closed after its request.
class TcpForwarder : public QObject
{
    Q_OBJECT
public:
    explicit TcpForwarder(quint16 targetPort, QObject *parent = nullptr);
    ~TcpForwarder() override;

    quint16 port() const { return m_server.serverPort(); }
    // `url` with the forwarder in place of its host and port.
    QUrl inFront(const QUrl &url) const;
    // Client connections taken so far.
    int connectionsTaken() const { return m_taken; }

private:
    class Relay;
    QTcpServer m_server;
    quint16 m_targetPort;
    int m_taken = 0;
};
