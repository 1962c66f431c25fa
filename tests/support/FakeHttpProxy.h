#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <optional>

// A plain-HTTP forward proxy on 127.0.0.1 that clients reach through the proxy
// variables: it takes requests in absolute form ("PUT http://host:port/path"),
// sends each to 127.0.0.1 on the port asked for, whatever the host's name (so
// names that resolve nowhere, as on a network where only the proxy gets out,
// reach the fakes), and records what crossed it. Keep-alive on both sides; the
// answers flow back as they come. A CONNECT ("CONNECT host:port") opens a
// tunnel to that port instead: the proxy answers "200 Connection Established"
// itself and then carries bytes both ways, reading whatever the client sends at
// once, as the user's proxy does for https. It can be told to refuse CONNECT
// instead, to every target or to one.
class FakeHttpProxy : public QObject
{
    Q_OBJECT
public:
    struct Crossing
    {
        QByteArray method;
        QUrl url; // as the client asked for it; for CONNECT, only host and port
        QByteArray proxyAuthorization;
    };

    explicit FakeHttpProxy(QObject *parent = nullptr);
    ~FakeHttpProxy() override;

    QUrl address() const; // http://127.0.0.1:<port>
    // Answers CONNECT to `target` ("host" or "host:port"; empty: every target)
    // with `status` instead of opening the tunnel: 407 with a
    // Proxy-Authenticate challenge, any other with an empty body. The
    // connection stays open for the client's next request unless `close`.
    void refuseConnect(int status, const QString &target = {}, bool close = false);
    // From the `after`-th tunnel on (counted from 0), the answer to CONNECT
    // comes `delayMs` after the target was reached.
    void delayConnectAnswers(int after, int delayMs);
    // Reads what the clients send into their tunnels at `bytesPerSecond`, all
    // of them together, a segment at a time in turn, with small receive
    // buffers: each client's kernel sees its bytes acknowledged at that pace,
    // as on a slow uplink to the proxy. Before any client connects.
    void setClientRate(qint64 bytesPerSecond);

    // How the proxy asks for credentials.
    enum class Scheme { Basic, Digest };
    // Opens a tunnel only for a CONNECT that carries `user` and `password` in
    // `scheme` (a Digest answer checked in full, for the nonce the proxy
    // gave); any other is answered 407 asking for that scheme alone, the
    // connection kept for the client's answer. A refusal still comes first.
    void requireCredentials(Scheme scheme, const QByteArray &user, const QByteArray &password);

    // Opens every tunnel again.
    void acceptConnect() { m_refusals.clear(); }
    QList<Crossing> crossings() const { return m_crossings; }
    // The crossings to one host ("storage.invalid").
    QList<Crossing> crossingsTo(const QString &host) const;

private:
    class Tunnel;
    struct Refusal
    {
        int status = 0;
        bool close = false;
    };
    // The refusal for a CONNECT to `host`:`port`, if any.
    std::optional<Refusal> refusalFor(const QString &host, int port) const;
    struct Required
    {
        Scheme scheme = Scheme::Basic;
        QByteArray user;
        QByteArray password;
    };
    // Whether `authorization` (a Proxy-Authorization value) signs in for a
    // CONNECT to `authority` ("host:port").
    bool signsIn(const QByteArray &authorization, const QByteArray &authority) const;
    // The Proxy-Authenticate value asking for the credentials.
    QByteArray challenge() const;

    QTcpServer m_server;
    QList<Crossing> m_crossings;
    QHash<QString, Refusal> m_refusals; // by target; "" for every target
    std::optional<Required> m_required;
    int m_delayAfter = -1;
    int m_delayMs = 0;
    int m_tunnelsOpened = 0;
    qint64 m_clientRate = 0;
    double m_credit = 0;
    qsizetype m_nextTurn = 0;
    QTimer m_pace;
    QElapsedTimer m_paceClock;
    QList<QPointer<Tunnel>> m_tunnels;
    void pace();
};
