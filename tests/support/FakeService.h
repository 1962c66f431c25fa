#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpSocket;

// One request as it arrived at the fake service.
struct RecordedRequest
{
    QByteArray method;
    QString path;          // decoded path, without query
    QByteArray rawTarget;  // the request target exactly as sent
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headerList; // in the order sent
    QHash<QByteArray, QByteArray> headers;           // lower-cased names
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

// A scripted answer. Faults let a test misbehave on cue.
struct FakeResponse
{
    enum class Fault { None, Hang, DropConnection };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    Fault fault = Fault::None;

    static FakeResponse json(int status, const QByteArray &body);
    static FakeResponse text(int status, const QByteArray &body = {});
    static FakeResponse hang() { FakeResponse r; r.fault = Fault::Hang; return r; }
    static FakeResponse drop() { FakeResponse r; r.fault = Fault::DropConnection; return r; }
};

// An answer the handler gives later (a storage fake that holds replies until the
// test releases them). Safe to call after the client went away.
class PendingReply
{
public:
    virtual ~PendingReply() = default;
    virtual void send(const FakeResponse &response) = 0;

    // A body without a length that runs until the connection ends (an event
    // stream): the head now, then the bytes as the test writes them.
    virtual void startStream(int status, const QList<QPair<QByteArray, QByteArray>> &headers) = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Ends the connection: cleanly (the body ends there), or dropped.
    virtual void close() = 0;
    virtual void drop() = 0;
    // The client is still connected.
    virtual bool isOpen() const = 0;
};

// The web service, identity host, storage and analytics pipeline on 127.0.0.1,
// each as a set of routes. Records every request; answers from a per-route queue
// of scripted responses first, then from the route's handler, else 404.
class FakeService : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;
    using DeferredHandler = std::function<void(const RecordedRequest &, std::shared_ptr<PendingReply>)>;

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    quint16 port() const { return m_port; }
    QUrl baseUrl() const; // http://127.0.0.1:<port>

    // `path` matches exactly, or as a prefix when it ends with "*".
    void route(const QByteArray &method, const QString &path, Handler handler);
    void routeDeferred(const QByteArray &method, const QString &path, DeferredHandler handler);
    // Answers the next matching requests in order before the route's handler.
    void enqueue(const QByteArray &method, const QString &path, const FakeResponse &response);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // Off: requests are answered but not kept (a long-running service would
    // otherwise hold every body it was sent).
    void setRecording(bool recording) { m_recording = recording; }
    // Off: the port stops listening and open connections are cut, so every
    // request fails with "connection refused" (the service is out of reach).
    // On again: the same port listens. False when the port could not be taken back.
    bool setReachable(bool reachable);
    // Connections currently open (for concurrency checks).
    int openConnections() const;

    // Runs `onEachRequest` as each request arrives, before it is answered.
    std::function<void(const RecordedRequest &)> onEachRequest;
    // Asked once a request's head has arrived: the number of body bytes after
    // which the connection stops reading, so the client's send stalls mid-body
    // (negative: read the whole body).
    std::function<qint64(const RecordedRequest &head)> stallBodyAfter;

    // Above zero: what clients send crosses one slow link of this many bytes per
    // second, shared evenly by the connections sending at once (answers are
    // not slowed). The service reads only what the link allows and keeps its
    // receive buffers small, so what a client has written and the link has
    // not carried waits in the client's kernel, unacknowledged, as behind a
    // slow uplink. Applies to connections made after it is set.
    void setLinkRate(qint64 bytesPerSecond);
    // How the slow link carries what waits to cross it.
    struct LinkShape
    {
        // Above zero: bytes cross only in whole steps of this size (at most
        // 4 KiB), as a slow link acknowledges a segment at a time.
        qint64 stepBytes = 0;
        // The connection that has waited longest takes the whole link until it
        // has nothing more to send; the others get nothing meanwhile, as flows
        // sharing a bottleneck are not served fairly second by second.
        bool oneAtATime = false;
    };
    void setLinkShape(LinkShape shape) { m_linkShape = shape; }
    // Connections made from now on take in only a few KiB beyond what the
    // service has read, so a body it stops reading stays mostly in the
    // client's kernel, unacknowledged.
    void setSmallReceiveBuffers(bool small);

Q_SIGNALS:
    void requestReceived(const RecordedRequest &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Handler handler;
        DeferredHandler deferred;
        QList<FakeResponse> queue;
        bool matches(const QByteArray &m, const QString &p) const;
    };
    class Connection;
    class ConnectionReply;

    void handle(Connection *connection, const RecordedRequest &request);
    Route *findRoute(const QByteArray &method, const QString &path);
    void applyLinkToListener();
    void shareLink();

    QTcpServer m_server;
    quint16 m_port = 0;
    QList<Route> m_routes;
    QList<RecordedRequest> m_requests;
    bool m_recording = true;
    QList<QPointer<Connection>> m_connections;
    qint64 m_linkRate = 0;
    bool m_smallReceiveBuffers = false;
    double m_linkCredit = 0; // bytes the link could carry and nobody took yet
    LinkShape m_linkShape;
    qsizetype m_linkTurn = 0; // the next connection given an odd step
    QElapsedTimer m_linkClock;
    QTimer m_linkTimer;
};
