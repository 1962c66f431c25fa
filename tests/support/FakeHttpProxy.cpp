#include "FakeHttpProxy.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTcpSocket>

#include <sys/socket.h>

// One client connection: reads each request's head, opens (or keeps) the
// connection to its target, passes the head in origin form and then the body
// as it arrives; whatever the target answers goes back to the client as is.
// A CONNECT turns the connection into a tunnel: once the target is reached the
// proxy answers it itself, then carries bytes both ways until either side ends.
class FakeHttpProxy::Tunnel : public QObject
{
public:
    Tunnel(FakeHttpProxy *proxy, QTcpSocket *client) : QObject(proxy), m_proxy(proxy), m_client(client)
    {
        client->setParent(this);
        // Paced: Qt takes no more from the kernel than the pace reads.
        if (proxy->m_clientRate > 0)
            client->setReadBufferSize(4096);
        connect(client, &QTcpSocket::readyRead, this, &Tunnel::fromClient);
        connect(client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    // Carries up to `budget` of what the client sent into the open tunnel;
    // how much it carried.
    qint64 pump(qint64 budget)
    {
        if (!m_tunnelOpen || !m_upstream || budget <= 0)
            return 0;
        const QByteArray piece = m_client->read(budget);
        m_upstream->write(piece);
        return piece.size();
    }

private:
    void fromClient()
    {
        // An open tunnel on a paced proxy is read by the pace alone.
        if (m_tunnelOpen && m_proxy->m_clientRate > 0)
            return;
        m_buffer += m_client->readAll();
        if (m_tunnel) {
            if (m_tunnelOpen && m_upstream) {
                m_upstream->write(m_buffer);
                m_buffer.clear();
            }
            return;
        }
        for (;;) {
            if (m_bodyLeft > 0) {
                const QByteArray piece = m_buffer.left(m_bodyLeft);
                m_buffer.remove(0, piece.size());
                m_bodyLeft -= piece.size();
                m_upstream->write(piece);
                if (m_bodyLeft > 0)
                    return;
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QList<QByteArray> lines = m_buffer.left(end).split('\n');
            m_buffer.remove(0, end + 4);
            const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
            Crossing crossing;
            crossing.method = requestLine.value(0);
            if (crossing.method == "CONNECT") {
                // A refused CONNECT leaves the connection for the next request.
                if (openTunnel(crossing, requestLine.value(1), lines))
                    return;
                continue;
            }
            crossing.url = QUrl::fromEncoded(requestLine.value(1));
            QByteArray head = crossing.method + ' '
                              + crossing.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
            m_bodyLeft = 0;
            for (const QByteArray &raw : std::as_const(lines)) {
                const QByteArray line = raw.trimmed();
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "proxy-authorization") {
                    crossing.proxyAuthorization = value;
                    continue;
                }
                if (name == "proxy-connection")
                    continue;
                if (name == "content-length")
                    m_bodyLeft = value.toLongLong();
                head += line + "\r\n";
            }
            head += "\r\n";
            m_proxy->m_crossings.append(crossing);
            if (crossing.url.scheme() != QLatin1String("http") || crossing.url.port() <= 0) {
                m_client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                m_client->disconnectFromHost();
                return;
            }
            connectTo(quint16(crossing.url.port()));
            m_upstream->write(head);
        }
    }

    // "CONNECT host:port": the target is reached on 127.0.0.1 at that port,
    // whatever the host's name; bytes the client sent on already wait in the
    // buffer until the tunnel is open. False when the proxy refused it and
    // the connection stays open for another request.
    bool openTunnel(Crossing crossing, const QByteArray &authority, const QList<QByteArray> &lines)
    {
        const qsizetype colon = authority.lastIndexOf(':');
        bool ok = false;
        const int port = colon > 0 ? authority.mid(colon + 1).toInt(&ok) : 0;
        crossing.url.setHost(QString::fromLatin1(authority.left(colon)));
        crossing.url.setPort(ok ? port : -1);
        for (const QByteArray &raw : lines) {
            const QByteArray line = raw.trimmed();
            const qsizetype at = line.indexOf(':');
            if (line.left(at).trimmed().toLower() == "proxy-authorization")
                crossing.proxyAuthorization = line.mid(at + 1).trimmed();
        }
        m_proxy->m_crossings.append(crossing);
        if (const std::optional<Refusal> refusal = m_proxy->refusalFor(crossing.url.host(), port); ok && refusal) {
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(refusal->status) + " Refused\r\n";
            QByteArray body;
            if (refusal->status == 407) {
                answer += "Proxy-Authenticate: Basic realm=\"fake proxy\"\r\n";
                body = "Proxy authentication required";
            }
            answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            if (refusal->close)
                answer += "Connection: close\r\n";
            m_client->write(answer + "\r\n" + body);
            if (refusal->close) {
                m_client->disconnectFromHost();
                return true;
            }
            return false;
        }
        if (m_proxy->m_required && !m_proxy->signsIn(crossing.proxyAuthorization, authority)) {
            const QByteArray body = "Proxy authentication required";
            m_client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + m_proxy->challenge()
                            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            return false;
        }
        m_tunnel = true;
        if (!ok || port <= 0 || port > 65535) {
            m_client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_client->disconnectFromHost();
            return true;
        }
        connectTo(quint16(port));
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            const int index = m_proxy->m_tunnelsOpened++;
            const int delay = m_proxy->m_delayAfter >= 0 && index >= m_proxy->m_delayAfter ? m_proxy->m_delayMs : 0;
            QTimer::singleShot(delay, this, [this] {
                // Bytes the client sent before the answer (none, as a rule) go first.
                const QByteArray early = m_buffer;
                m_buffer.clear();
                m_tunnelOpen = true;
                m_client->write("HTTP/1.1 200 Connection Established\r\nProxy-Agent: FakeHttpProxy\r\n\r\n");
                if (m_upstream && !early.isEmpty())
                    m_upstream->write(early);
                fromClient();
            });
        });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (m_tunnelOpen)
                return;
            m_client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_client->disconnectFromHost();
        });
        return true;
    }

    void connectTo(quint16 port)
    {
        if (m_upstream && m_upstreamPort == port && m_upstream->state() != QAbstractSocket::UnconnectedState)
            return;
        if (m_upstream)
            m_upstream->deleteLater();
        m_upstreamPort = port;
        m_upstream = new QTcpSocket(this);
        QPointer<QTcpSocket> upstream = m_upstream;
        connect(upstream, &QTcpSocket::readyRead, this, [this, upstream] {
            if (upstream)
                m_client->write(upstream->readAll());
        });
        // The target ending its connection ends the client's, as a lost connection would.
        connect(upstream, &QTcpSocket::disconnected, this, [this, upstream] {
            if (upstream == m_upstream)
                m_client->disconnectFromHost();
        });
        m_upstream->connectToHost(QHostAddress::LocalHost, port);
    }

    FakeHttpProxy *m_proxy;
    QTcpSocket *m_client;
    QPointer<QTcpSocket> m_upstream;
    quint16 m_upstreamPort = 0;
    QByteArray m_buffer;
    qint64 m_bodyLeft = 0;
    bool m_tunnel = false;     // a CONNECT came: bytes pass as they are
    bool m_tunnelOpen = false; // the target is reached
};

FakeHttpProxy::FakeHttpProxy(QObject *parent)
    : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            m_tunnels.append(new Tunnel(this, client));
    });
}

FakeHttpProxy::~FakeHttpProxy() = default;

QUrl FakeHttpProxy::address() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeHttpProxy::delayConnectAnswers(int after, int delayMs)
{
    m_delayAfter = after;
    m_delayMs = delayMs;
}

void FakeHttpProxy::setClientRate(qint64 bytesPerSecond)
{
    m_clientRate = bytesPerSecond;
    // Inherited by the accepted sockets: the kernel holds little unread.
    const int bytes = 4096;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    m_pace.setInterval(20);
    connect(&m_pace, &QTimer::timeout, this, &FakeHttpProxy::pace, Qt::UniqueConnection);
    m_paceClock.start();
    m_pace.start();
}

void FakeHttpProxy::pace()
{
    constexpr qint64 kSegment = 1460;
    m_credit = std::min(m_credit + double(m_clientRate) * double(m_paceClock.restart()) / 1000.0, double(4 * kSegment));
    m_tunnels.removeIf([](const QPointer<Tunnel> &tunnel) { return tunnel.isNull(); });
    // A segment to each tunnel in turn while the pace allows.
    for (bool moved = true; moved && m_credit >= 1.0 && !m_tunnels.isEmpty();) {
        moved = false;
        for (qsizetype n = 0; n < m_tunnels.size() && m_credit >= 1.0; ++n) {
            Tunnel *tunnel = m_tunnels.at(m_nextTurn++ % m_tunnels.size());
            const qint64 carried = tunnel->pump(std::min<qint64>(kSegment, qint64(m_credit)));
            m_credit -= double(carried);
            moved = moved || carried > 0;
        }
    }
}

void FakeHttpProxy::refuseConnect(int status, const QString &target, bool close)
{
    m_refusals.insert(target, Refusal{status, close});
}

std::optional<FakeHttpProxy::Refusal> FakeHttpProxy::refusalFor(const QString &host, int port) const
{
    for (const QString &key : {QStringLiteral("%1:%2").arg(host).arg(port), host, QString()}) {
        if (const auto found = m_refusals.constFind(key); found != m_refusals.cend())
            return *found;
    }
    return std::nullopt;
}

QList<FakeHttpProxy::Crossing> FakeHttpProxy::crossingsTo(const QString &host) const
{
    QList<Crossing> matching;
    for (const Crossing &crossing : m_crossings) {
        if (crossing.url.host() == host)
            matching.append(crossing);
    }
    return matching;
}

namespace {
constexpr char kRealm[] = "fake proxy";
constexpr char kNonce[] = "5f0c2b7e9d1a4c3b8e6f";

QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of a Digest answer ('name="value", name=value, ...').
QHash<QByteArray, QByteArray> digestParameters(const QByteArray &text)
{
    QHash<QByteArray, QByteArray> parameters;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype equals = text.indexOf('=', at);
        if (equals < 0)
            break;
        const QByteArray name = text.mid(at, equals - at).trimmed().toLower();
        qsizetype end;
        QByteArray value;
        if (text.mid(equals + 1, 1) == "\"") {
            end = text.indexOf('"', equals + 2);
            if (end < 0)
                break;
            value = text.mid(equals + 2, end - equals - 2);
            end = text.indexOf(',', end);
        } else {
            end = text.indexOf(',', equals);
            value = text.mid(equals + 1, end < 0 ? -1 : end - equals - 1).trimmed();
        }
        parameters.insert(name, value);
        if (end < 0)
            break;
        at = end + 1;
    }
    return parameters;
}
} // namespace

void FakeHttpProxy::requireCredentials(Scheme scheme, const QByteArray &user, const QByteArray &password)
{
    m_required = Required{scheme, user, password};
}

QByteArray FakeHttpProxy::challenge() const
{
    if (m_required->scheme == Scheme::Basic)
        return QByteArray("Basic realm=\"") + kRealm + '"';
    return QByteArray("Digest realm=\"") + kRealm + "\", nonce=\"" + kNonce + "\", qop=\"auth\", algorithm=MD5";
}

bool FakeHttpProxy::signsIn(const QByteArray &authorization, const QByteArray &authority) const
{
    const Required &required = *m_required;
    if (required.scheme == Scheme::Basic)
        return authorization == "Basic " + (required.user + ':' + required.password).toBase64();
    if (!authorization.startsWith("Digest "))
        return false;
    const QHash<QByteArray, QByteArray> given = digestParameters(authorization.mid(7));
    if (given.value("username") != required.user || given.value("realm") != kRealm || given.value("nonce") != kNonce
        || given.value("uri") != authority || given.value("qop") != "auth")
        return false;
    const QByteArray known = md5Hex(required.user + ':' + kRealm + ':' + required.password);
    const QByteArray asked = md5Hex("CONNECT:" + authority);
    const QByteArray expected = md5Hex(known + ':' + kNonce + ':' + given.value("nc") + ':' + given.value("cnonce")
                                       + ":auth:" + asked);
    return !given.value("cnonce").isEmpty() && given.value("response") == expected;
}
