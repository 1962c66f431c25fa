/*
 * Serves HTTP/1.1 on a localhost port from a table of routes. Each accepted socket gets a
 * Connection that buffers bytes, parses one request at a time and hands it to handle(). handle()
 * records the request, picks a route and answers through a ConnectionReply, and the connection
 * reads nothing further until that answer is written. A route answers from its queue first, then
 * from a deferred handler that may answer later, then from a plain handler. A timer can throttle
 * how many bytes each connection may read per tick, and a per-request hook can stop body reading
 * partway to hold a client back.
 */
#include "FakeService.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

FakeResponse FakeResponse::json(int status, const QByteArray &body)
{
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

FakeResponse FakeResponse::text(int status, const QByteArray &body)
{
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = body;
    return r;
}

namespace {
// Behind a slow link, the little a connection takes in before its bytes have
// crossed: the kernel's receive buffer (doubled by the kernel) and the socket's.
constexpr int kLinkReceiveBufferBytes = 4 * 1024;
constexpr qint64 kLinkReadBufferBytes = 4 * 1024;
constexpr int kLinkTickMs = 10;
} // namespace

// One client connection: parses requests one after another (keep-alive) and
// writes each answer when the handler gives it.
class FakeService::Connection : public QObject
{
public:
    Connection(FakeService *service, QTcpSocket *socket)
        : QObject(service), m_service(service), m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::parse);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // A small read buffer makes unread bytes back up into the kernel buffer instead of being
        // pulled into the process.
        if (m_service->m_linkRate > 0 || m_service->m_smallReceiveBuffers)
            socket->setReadBufferSize(kLinkReadBufferBytes);
    }

    // Behind the slow link: whether bytes wait to cross it, and how many may
    // cross now.
    bool waitsForLink() const { return !m_stalled && m_socket->bytesAvailable() > 0; }
    void allowLinkBytes(qint64 bytes)
    {
        // Replaces any allowance left from an earlier tick rather than adding to it.
        m_linkAllowance = bytes;
        parse();
    }

    bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

    // The connection carries nothing after a stream: no further request is read.
    void startStream(int status, const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
        for (const auto &[name, value] : headers)
            out += name + ": " + value + "\r\n";
        // Connection: close marks the body as running until the socket closes, so no
        // Content-Length is sent; m_busy stays set, so parse() reads no further request here.
        out += "Connection: close\r\n\r\n";
        m_socket->write(out);
        m_socket->flush();
    }
    void write(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    void close() { m_socket->disconnectFromHost(); }
    void drop() { m_socket->abort(); }

    void answer(const FakeResponse &response)
    {
        // A hanging answer leaves m_busy set, so this connection reads no further request and the
        // client waits.
        if (response.fault == FakeResponse::Fault::Hang)
            return;
        if (response.delayMs > 0) {
            // The copy carries no delay, so the second pass writes it; the QPointer keeps the
            // timer from calling into a connection deleted after a disconnect.
            FakeResponse now = response;
            now.delayMs = 0;
            QPointer<Connection> self(this);
            QTimer::singleShot(response.delayMs, this, [self, now] {
                if (self)
                    self->answer(now);
            });
            return;
        }
        if (response.fault == FakeResponse::Fault::DropConnection) {
            // Dropping also happens only after any delay, since the delay is handled first.
            m_socket->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason(response.status) + "\r\n";
        bool hasLength = false;
        for (const auto &[name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
            hasLength |= name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        // Without a length the client could not tell where a keep-alive body ends; for example, a
        // 5-byte body gets Content-Length: 5.
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "\r\n";
        out += response.body;
        m_socket->write(out);
        // Out at once, not at the next turn of the event loop: a test may keep
        // this thread away from its events while the client reads the answer.
        m_socket->flush();
        m_busy = false;
        parse(); // a request that arrived meanwhile
    }

private:
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        // Unlisted codes still get a reason phrase, so the status line keeps its three parts.
        default: return "Status";
        }
    }

    void parse()
    {
        if (m_stalled)
            return; // the socket's own buffer fills, then the kernel's, then the client waits
        if (m_service->m_linkRate > 0) {
            // Only the allowance granted by shareLink() is read; the rest stays in the socket,
            // which makes waitsForLink() true for the next tick.
            const qint64 crossing = qMin(m_linkAllowance, m_socket->bytesAvailable());
            if (crossing > 0) {
                m_buffer += m_socket->read(crossing);
                m_linkAllowance -= crossing;
            }
        } else {
            m_buffer += m_socket->readAll();
        }
        while (!m_busy) {
            if (!m_haveHead) {
                // The head is parsed only once it is complete; a partial head waits for more
                // bytes.
                const int end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Splitting on '\n' and trimming each line also strips the '\r'.
                const QList<QByteArray> lines = m_buffer.left(end).split('\n');
                m_buffer.remove(0, end + 4);
                m_current = {};
                const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
                m_current.method = requestLine.value(0);
                m_current.rawTarget = requestLine.value(1);
                const QUrl target(QString::fromLatin1(m_current.rawTarget));
                m_current.path = target.path();
                // Names and values fully decoded; a "+" stays a "+".
                const QUrlQuery encoded(target.query(QUrl::FullyEncoded));
                for (const auto &[name, value] : encoded.queryItems(QUrl::FullyEncoded)) {
                    m_current.query.addQueryItem(QUrl::fromPercentEncoding(name.toLatin1()),
                                                 QUrl::fromPercentEncoding(value.toLatin1()));
                }
                for (int i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const int colon = line.indexOf(':');
                    // Lines with no colon, or with one at the start, are skipped.
                    if (colon <= 0)
                        continue;
                    const QByteArray name = line.left(colon).trimmed();
                    const QByteArray value = line.mid(colon + 1).trimmed();
                    // headerList keeps every header in order and spelling, while headers is keyed
                    // by the lowercased name that the header() lookups below use.
                    m_current.headerList.append({name, value});
                    m_current.headers.insert(name.toLower(), value);
                }
                m_haveHead = true;
                m_chunked = m_current.header("transfer-encoding").toLower() == "chunked";
                // A length that does not parse gives 0, so the request is treated as having no
                // body.
                m_remaining = m_current.header("content-length").toLongLong();
                // -1 means the body is read in full. For example, a hook returning 1000 for a
                // 5000-byte body reads 1000 bytes and then stalls with 4000 remaining.
                m_stallAt = m_service->stallBodyAfter ? m_service->stallBodyAfter(m_current) : -1;
            }
            if (m_chunked) {
                if (!readChunks())
                    return;
            } else {
                // Takes no more than the body still owes, so the bytes of a pipelined next request
                // stay in m_buffer.
                qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
                if (m_stallAt >= 0)
                    take = qMin<qint64>(take, m_stallAt - m_current.body.size());
                m_current.body += m_buffer.left(take);
                m_buffer.remove(0, take);
                m_remaining -= take;
                if (m_stallAt >= 0 && m_current.body.size() >= m_stallAt && m_remaining > 0) {
                    m_stalled = true;
                    // The bounded read buffer stops Qt from draining the kernel buffer, so the
                    // unread body backs up to the client.
                    m_socket->setReadBufferSize(m_service->m_smallReceiveBuffers ? kLinkReadBufferBytes : 64 * 1024);
                    return;
                }
                if (m_remaining > 0)
                    return;
            }
            // The request is handed over whole; m_busy stops this loop until answer() clears it.
            m_haveHead = false;
            m_busy = true;
            m_service->handle(this, m_current);
        }
    }

    // True once the last chunk arrived.
    bool readChunks()
    {
        for (;;) {
            const int lineEnd = m_buffer.indexOf("\r\n");
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The chunk size is hexadecimal and any ';' extension is ignored; a line that does not
            // parse returns false, just like an incomplete chunk.
            const qint64 size = m_buffer.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            if (size == 0) { // last chunk, no trailers
                // The last chunk needs its size line plus the empty line: "0\r\n\r\n" has lineEnd
                // 1 and needs 5 bytes.
                if (m_buffer.size() < lineEnd + 4)
                    return false;
                m_buffer.remove(0, lineEnd + 4);
                return true;
            }
            // A chunk is used only when it is whole: for "5\r\nhello\r\n" lineEnd is 1, so 10
            // bytes must be present.
            if (m_buffer.size() < lineEnd + 2 + size + 2)
                return false;
            m_current.body += m_buffer.mid(lineEnd + 2, size);
            m_buffer.remove(0, lineEnd + 2 + size + 2);
        }
    }

    FakeService *m_service;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    RecordedRequest m_current;
    bool m_haveHead = false;
    bool m_chunked = false;
    bool m_busy = false;
    bool m_stalled = false;
    qint64 m_remaining = 0;
    qint64 m_stallAt = -1;
    qint64 m_linkAllowance = 0;
};

class FakeService::ConnectionReply : public PendingReply
{
public:
    explicit ConnectionReply(Connection *connection) : m_connection(connection) {}
    void send(const FakeResponse &response) override
    {
        // m_sent lets only the first send or startStream reach the connection; the QPointer turns
        // every call into nothing once the connection is deleted.
        if (m_connection && !m_sent) {
            m_sent = true;
            m_connection->answer(response);
        }
    }
    void startStream(int status, const QList<QPair<QByteArray, QByteArray>> &headers) override
    {
        if (m_connection && !m_sent) {
            m_sent = true;
            m_streaming = true;
            m_connection->startStream(status, headers);
        }
    }
    void write(const QByteArray &bytes) override
    {
        // Writes go out only after startStream(); after a plain send they are ignored.
        if (m_connection && m_streaming)
            m_connection->write(bytes);
    }
    void close() override
    {
        if (m_connection)
            m_connection->close();
    }
    void drop() override
    {
        if (m_connection)
            m_connection->drop();
    }
    bool isOpen() const override { return m_connection && m_connection->isOpen(); }

private:
    QPointer<Connection> m_connection;
    bool m_sent = false;
    bool m_streaming = false;
};

bool FakeService::Route::matches(const QByteArray &m, const QString &p) const
{
    if (m != method)
        return false;
    if (path.endsWith(QLatin1Char('*')))
        return p.startsWith(path.left(path.size() - 1));
    return p == path;
}

FakeService::FakeService(QObject *parent)
    : QObject(parent)
{
    // Port 0 lets the system choose; the port is kept in m_port so setReachable(true) listens on
    // the same one again.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Connections delete themselves on disconnect; their null QPointers are pruned here.
        m_connections.removeIf([](const QPointer<Connection> &connection) { return connection.isNull(); });
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            m_connections.append(new Connection(this, socket));
    });
}

FakeService::~FakeService() = default;

QUrl FakeService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeService::route(const QByteArray &method, const QString &path, Handler handler)
{
    // Only a route with exactly this path is replaced; if findRoute() returns a prefix route that
    // merely matches, a new route is added instead.
    if (Route *existing = findRoute(method, path); existing && existing->path == path) {
        // A route holds one kind of handler, so setting one clears the other while its queue is
        // kept.
        existing->handler = std::move(handler);
        existing->deferred = nullptr;
        return;
    }
    // Prepended, so among prefix routes the newest match is found first.
    m_routes.prepend({method, path, std::move(handler), nullptr, {}});
}

void FakeService::routeDeferred(const QByteArray &method, const QString &path, DeferredHandler handler)
{
    if (Route *existing = findRoute(method, path); existing && existing->path == path) {
        existing->deferred = std::move(handler);
        existing->handler = nullptr;
        return;
    }
    m_routes.prepend({method, path, nullptr, std::move(handler), {}});
}

void FakeService::enqueue(const QByteArray &method, const QString &path, const FakeResponse &response)
{
    for (Route &route : m_routes) {
        // Compared by exact method and path, so a response is queued on a prefix route only when
        // given its pattern.
        if (route.method == method && route.path == path) {
            route.queue.append(response);
            return;
        }
    }
    m_routes.prepend({method, path, nullptr, nullptr, {response}});
}

QList<RecordedRequest> FakeService::requests(const QByteArray &method, const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        // Exact path only; requests served by a prefix route are found by their own path.
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

void FakeService::setLinkRate(qint64 bytesPerSecond)
{
    // Negative rates are clamped to 0, which turns the link off; the credit restarts from zero
    // either way.
    m_linkRate = qMax<qint64>(0, bytesPerSecond);
    m_linkCredit = 0;
    applyLinkToListener();
    if (m_linkRate == 0) {
        m_linkTimer.stop();
        return;
    }
    if (!m_linkTimer.isActive()) {
        m_linkTimer.setInterval(kLinkTickMs);
        // UniqueConnection keeps repeated calls from connecting shareLink twice.
        connect(&m_linkTimer, &QTimer::timeout, this, &FakeService::shareLink, Qt::UniqueConnection);
        m_linkClock.start();
        m_linkTimer.start();
    }
}

void FakeService::setSmallReceiveBuffers(bool small)
{
    m_smallReceiveBuffers = small;
    applyLinkToListener();
}

void FakeService::applyLinkToListener()
{
    // Accepted connections take the listener's buffer size, and their window
    // follows from it.
    if ((m_linkRate > 0 || m_smallReceiveBuffers) && m_server.isListening()) {
        const int bytes = kLinkReceiveBufferBytes;
        ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

// Runs on each tick. Credit grows by the rate times the elapsed time, so at 1000 bytes/s a 10 ms
// tick adds about 10 bytes, and the credit is handed to the connections that have bytes waiting.
void FakeService::shareLink()
{
    // What the link carried since the last tick, however late this tick came.
    m_linkCredit += double(m_linkRate) * double(m_linkClock.nsecsElapsed()) / 1e9;
    m_linkClock.restart();
    QList<Connection *> waiting;
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection && connection->waitsForLink())
            waiting.append(connection);
    }
    if (waiting.isEmpty()) {
        m_linkCredit = 0; // an idle link carries nothing later
        return;
    }
    // With a step size or one-at-a-time set, credit is handed out in whole steps; a one-at-a-time
    // link gives every step to the first waiting connection.
    if (m_linkShape.stepBytes > 0 || m_linkShape.oneAtATime) {
        const qint64 step = qMax<qint64>(1, m_linkShape.stepBytes);
        const qint64 steps = qint64(m_linkCredit) / step;
        if (steps == 0)
            return;
        m_linkCredit -= double(steps * step);
        if (m_linkShape.oneAtATime) {
            waiting.first()->allowLinkBytes(steps * step);
            return;
        }
        // Whole steps, the odd ones to each connection in turn.
        for (qsizetype i = 0; i < waiting.size(); ++i) {
            const qsizetype turn = (m_linkTurn + i) % waiting.size();
            // For example, 5 steps over 3 connections gives 2, 2 and 1, with the extra steps going
            // to the connections starting at m_linkTurn.
            const qint64 mine = steps / waiting.size() + (i < steps % waiting.size() ? 1 : 0);
            if (mine > 0)
                waiting[turn]->allowLinkBytes(mine * step);
        }
        // Advancing by steps moves where the next tick's extra steps start.
        m_linkTurn = (m_linkTurn + steps) % waiting.size();
        return;
    }
    // Plain sharing splits the credit evenly; with 10 bytes and 3 connections each may read 3, and
    // 1 byte of credit stays.
    const qint64 share = qint64(m_linkCredit) / waiting.size();
    if (share == 0)
        return;
    m_linkCredit -= double(share * waiting.size());
    for (Connection *connection : std::as_const(waiting))
        connection->allowLinkBytes(share);
}

bool FakeService::setReachable(bool reachable)
{
    if (reachable) {
        if (m_server.isListening())
            return true;
        // A new listen makes a new listening socket, so the buffer size is set on it again.
        const bool listening = m_server.listen(QHostAddress::LocalHost, m_port);
        applyLinkToListener();
        return listening;
    }
    // Closing the listener only refuses new connections.
    m_server.close();
    // Kept-alive connections would otherwise still be served.
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection)
            connection->drop();
    }
    return true;
}

int FakeService::openConnections() const
{
    int count = 0;
    for (const auto &connection : m_connections)
        count += connection && connection->isOpen() ? 1 : 0;
    return count;
}

FakeService::Route *FakeService::findRoute(const QByteArray &method, const QString &path)
{
    // Exact routes win over prefix routes.
    for (Route &route : m_routes) {
        if (route.method == method && route.path == path)
            return &route;
    }
    for (Route &route : m_routes) {
        if (route.matches(method, path))
            return &route;
    }
    return nullptr;
}

void FakeService::handle(Connection *connection, const RecordedRequest &request)
{
    // Recording, the hook and the signal all see the request before any route runs, unrouted
    // requests included.
    if (m_recording)
        m_requests.append(request);
    if (onEachRequest)
        onEachRequest(request);
    Q_EMIT requestReceived(request);

    // The reply is shared, so a deferred handler can keep it and answer after this returns.
    auto reply = std::make_shared<ConnectionReply>(connection);
    auto send = [reply](const FakeResponse &response) { reply->send(response); };

    Route *route = findRoute(request.method, request.path);
    if (!route) {
        send(FakeResponse::text(404, "no route"));
        return;
    }
    // Queued responses go first and are used once each, ahead of any handler.
    if (!route->queue.isEmpty()) {
        send(route->queue.takeFirst());
        return;
    }
    if (route->deferred) {
        route->deferred(request, reply);
        return;
    }
    if (route->handler) {
        send(route->handler(request));
        return;
    }
    // Reached by a route created only through enqueue() whose queue has run out.
    send(FakeResponse::text(404, "no handler"));
}
