#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ReadOnlyFile;

// The bytes of one storage request: `head`, then `length` bytes of `file` from
// `offset`, then `tail`. File bytes are read while they are sent, a buffer at a
// time, so a part of any size costs no more memory than a small one.
struct StorageBody
{
    QByteArray head;
    std::shared_ptr<const ReadOnlyFile> file;
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray tail;

    qint64 size() const { return head.size() + (file ? length : 0) + tail.size(); }
    static StorageBody fromBytes(QByteArray bytes)
    {
        StorageBody body;
        body.head = std::move(bytes);
        return body;
    }
};

struct StorageResult
{
    enum class Failure {
        None,          // the server answered; see status
        Cancelled,     // cancelled by the caller, or the transport stopped
        TimedOut,      // stalled or over the whole request's time
        Refused,       // no connection could be made
        HostNotFound,
        Tls,           // handshake or certificate failure
        ConnectionLost,
        Protocol,      // an answer that is not HTTP, or oversized headers
        BodyUnreadable, // the file ended early or could not be read
        AnswerTooLarge, // the answer's body went past the request's maxAnswerBytes
        ProxyRefused    // the user's proxy answered CONNECT with a refusal (not 2xx, not 5xx)
    };

    Failure failure = Failure::None;
    int status = 0; // for a failure, that of an answer cut short, else zero
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // only when the request keeps it
    // For failures: libcurl's fixed text for the error, which never holds the address.
    QString description;
    // For failures: the whole body had gone out and no answer had begun, so the
    // storage may have kept what it was sent.
    bool sentWithoutAnswer = false;
    // For failures on the way to the storage through the user's proxy (it
    // could not be reached, or did not open the tunnel): the proxy as
    // "host:port", never with its credentials; empty for every other end.
    QByteArray proxy;
    // Where the user set that proxy: the environment variable it came from
    // ("https_proxy"); empty when it came from elsewhere (the desktop's settings).
    QByteArray proxyVariable;
    // The proxy's answer to CONNECT, when one came (zero otherwise).
    int proxyStatus = 0;
};

struct StorageRequest
{
    QByteArray url;                  // fully encoded
    QByteArray method;               // "PUT" or "POST"
    QList<QByteArray> headers;       // "Name: value"
    StorageBody body;
    // Longest time in which the peer neither acknowledges a byte of the request
    // nor sends one, once connected; also the longest wait for a connection.
    std::chrono::seconds stallTimeout{60};
    std::chrono::milliseconds totalTimeout{0};     // longest time for the whole request; 0: none
    // Above zero: the slowest rate, in bytes a second, at which a request still
    // counts as moving. A request that carries fewer bytes than this over the
    // last two stall times, allowing for the last step it moved by (a slow
    // link acknowledges a whole segment at a time), is cut: a peer trickling a
    // byte now and then. Neither a stall nor a trickle cuts a request while
    // the link to its peer still moves by these rules with the requests of
    // every worker on it counted together: flows sharing a slow link are not
    // served fairly second by second. Once the peer has acknowledged the whole
    // request, the answer may take, beyond the stall time, as long as the bytes
    // it took faster than this rate need to cross a link of this rate, at most
    // ten stall times: a relay that ends TCP (a proxy's tunnel) acknowledges at
    // once what it then forwards slowly. Zero: only the request's own stall
    // time counts.
    qint64 slowestBytesPerSecond = 0;
    // Above zero: the answer's body is kept, up to this many bytes; a longer one
    // ends the request as AnswerTooLarge. Zero: the body is not kept.
    qint64 maxAnswerBytes = 0;
    // Runs on the worker once an answer has arrived whole (never for a failure),
    // so a caller can decode it there rather than on its own thread. Must not throw.
    std::function<void(const StorageResult &)> onAnswer;
    // Runs on the worker after onAnswer and may fill in `next` and return true:
    // the transfer then goes on with `next` (which keeps this follow-up unless it
    // brings its own) and the caller hears only of the last request's outcome. A
    // caller sending a row of requests so costs its own thread one wake-up, not
    // one per request. Must not throw.
    std::function<bool(const StorageResult &, StorageRequest &next)> followUp;
    // Begun no sooner than this after start(): a retry's wait, kept by the
    // worker rather than by a thread of the caller's.
    std::chrono::milliseconds startAfter{0};
    // Above zero: a cancel that comes once the whole request has gone out lets
    // its answer come for up to this long (the stall rules still apply), and
    // the completion tells what came of it; an answer not begun by then ends
    // the request as TimedOut and sentWithoutAnswer. A request that has not
    // gone out whole is cancelled at once. Zero: every cancel ends it at once.
    std::chrono::milliseconds answerAfterCancel{0};
};

// Sends storage requests on worker threads with libcurl's multi interface, so no
// body byte passes through the thread that asked. Each worker drives many
// transfers at once and keeps its connections for reuse. A cancelled transfer is
// removed from its worker, which closes its connection when it was half-way
// through a request; its completion still comes back, as cancelled.
class StorageTransport
{
public:
    class Transfer;
    using TransferPtr = std::shared_ptr<Transfer>;
    using Completion = std::function<void(StorageResult)>;
    // Where a completion runs: as a queued call on the thread that made the
    // transport, or on the worker itself, at once, for a caller that chains
    // its next request there. A completion on the worker must be quick and must
    // not wait for anything.
    enum class Delivery { Caller, Worker };

    struct Options
    {
        // Not empty ("http://host:port"): every request goes through this HTTP
        // proxy's tunnel (CONNECT), as https goes through the user's proxy,
        // whatever its address. Qt never sends a loopback address through a
        // proxy, and plain http only ever reaches local test sinks: this lets
        // them stand where the storage would behind the user's proxy.
        QByteArray tunnelThrough;
    };

    // Completions are delivered as queued calls on the thread that makes the
    // transport; those that end close together come in one call, in the order
    // they ended.
    explicit StorageTransport(int workerCount);
    StorageTransport(int workerCount, Options options);
    // Stops the workers; transfers still running end without their completion.
    // Every worker stops before any is let go, so a completion running on one
    // never starts a request on a worker that is gone.
    ~StorageTransport();

    StorageTransport(const StorageTransport &) = delete;
    StorageTransport &operator=(const StorageTransport &) = delete;

    // Any thread, a completion on a worker included.
    TransferPtr start(StorageRequest request, Completion completion, Delivery delivery = Delivery::Caller);
    // Any thread. Runs `delivery` on the thread that made the transport, together
    // with the completions that end close to it.
    void post(std::function<void()> delivery);
    // Any thread. Runs `work` on one of the workers, between its transfers; it
    // must be quick and must not wait for anything.
    void runOnWorker(std::function<void()> work);
    // Any thread. The completion follows once the worker has let go of the
    // transfer; a request that asked for its answer after a cancel and has gone
    // out whole goes on until that answer or its bound (answerAfterCancel).
    void cancel(const TransferPtr &transfer);
    // Any thread. Ends the transfer at once, wherever it is.
    void abort(const TransferPtr &transfer);
    // Any thread, when the program quits: requests waiting for their answer
    // after a cancel end at once, and every later cancel ends at once too.
    void endAnswerWaits();

    int workerCount() const { return int(m_workers.size()); }
    // Sockets open right now, kept ones included: a cancelled request must not
    // leave one behind.
    int openConnections() const;

private:
    class Worker;
    class Outbox;
    class Links;
    std::shared_ptr<Worker> leastLoaded() const;
    std::unique_ptr<QObject> m_dispatcher;
    std::shared_ptr<Outbox> m_outbox;
    std::shared_ptr<Links> m_links;
    std::vector<std::shared_ptr<Worker>> m_workers;
};
