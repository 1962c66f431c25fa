#include "TcpForwarder.h"

#include <QPointer>
#include <QTcpSocket>

// One client connection and its own connection to the target.
class TcpForwarder::Relay : public QObject
{
public:
    Relay(TcpForwarder *forwarder, QTcpSocket *client, quint16 targetPort) : QObject(forwarder), m_client(client)
    {
        client->setParent(this);
        m_target = new QTcpSocket(this);
        connect(client, &QTcpSocket::readyRead, this, &Relay::fromClient);
        connect(client, &QTcpSocket::disconnected, this, &Relay::clientGone);
        connect(m_target, &QTcpSocket::connected, this, &Relay::fromClient);
        connect(m_target, &QTcpSocket::readyRead, this, [this] {
            if (m_client)
                m_client->write(m_target->readAll());
        });
        connect(m_target, &QTcpSocket::bytesWritten, this, &Relay::maybeDone);
        connect(m_target, &QTcpSocket::disconnected, this, [this] {
            if (m_client)
                m_client->disconnectFromHost();
            deleteLater();
        });
        connect(m_target, &QTcpSocket::errorOccurred, this, [this] {
            if (m_target->state() == QAbstractSocket::UnconnectedState) {
                if (m_client)
                    m_client->abort();
                deleteLater();
            }
        });
        m_target->connectToHost(QHostAddress::LocalHost, targetPort);
    }

private:
    void fromClient()
    {
        // Read at once, whatever the target takes: the client's bytes are
        // acknowledged here, not where they are going.
        if (m_client)
            m_pending += m_client->readAll();
        if (m_target->state() != QAbstractSocket::ConnectedState || m_pending.isEmpty())
            return;
        m_target->write(m_pending);
        m_pending.clear();
    }

    void clientGone()
    {
        m_clientGone = true;
        fromClient();
        maybeDone();
    }

    // Once the client has gone and all it sent has reached the target, the
    // target's side is closed too (after the target answered or gave up).
    void maybeDone()
    {
        if (m_clientGone && m_pending.isEmpty() && m_target->bytesToWrite() == 0
            && m_target->state() == QAbstractSocket::ConnectedState)
            m_target->disconnectFromHost();
    }

    QPointer<QTcpSocket> m_client;
    QTcpSocket *m_target = nullptr;
    QByteArray m_pending;
    bool m_clientGone = false;
};

TcpForwarder::TcpForwarder(quint16 targetPort, QObject *parent)
    : QObject(parent), m_targetPort(targetPort)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            ++m_taken;
            new Relay(this, client, m_targetPort);
        }
    });
}

TcpForwarder::~TcpForwarder() = default;

QUrl TcpForwarder::inFront(const QUrl &url) const
{
    QUrl moved = url;
    moved.setHost(QStringLiteral("127.0.0.1"));
    moved.setPort(port());
    return moved;
}
