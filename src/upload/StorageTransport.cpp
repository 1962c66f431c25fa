#include "upload/StorageTransport.h"

#include "platform/ReadOnlyFile.h"
#include "platform/TcpConnection.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStorageTransport, "brisvel.upload.storagetransport")

namespace {

// Bytes handed to the socket per read of the body: large enough that a fast link
// costs few system calls, small enough that twenty transfers stay near 10 MiB.
constexpr long kUploadBufferBytes = 512 * 1024;
// Written bytes a socket holds before it has sent them. Left to itself the
// kernel holds megabytes, which on a slow link take minutes to leave and are
// read from the file in vain when the request is cut off; on a fast link this
// still keeps a few milliseconds of bytes waiting.
constexpr int kMaxUnsentBytes = 1024 * 1024;
// Answers carry a status line and a few headers; anything far beyond is no storage.
constexpr qint64 kMaxAnswerHeaderBytes = 64 * 1024;
// Connections kept open per worker between requests.
constexpr long kKeptConnections = 64;
constexpr long kMaxConnectionsPerHost = 100;
// The poll wakes this often even when nothing happens, to run libcurl's timers.
constexpr int kPollIntervalMs = 1000;
// How often running requests are looked at for a stall; with the poll's own
// interval, a stall is cut at most about a second after its time is up.
constexpr std::chrono::milliseconds kStallCheckInterval{250};
// Once a request is all acknowledged, how long beyond the stall time its
// answer may take, in stall times, while bytes a relay took at once may still
// be crossing a slow link behind it. With a minute's stall time the answer
// gets eleven minutes; eight 48 KiB posts sharing a 1 KiB/s link need six and
// a half. Longer, a peer that took a large body and says nothing would hold the
// request where a new attempt might get through.
constexpr int kAnswerWaitStallTimes = 10;
// A trickle is judged by what crossed over this many stall times, at every
// look: long enough to hold several of a slow link's acknowledgements, which
// come a segment at a time.
constexpr int kTrickleWindowStallTimes = 2;
// Links looked at once are kept this long, in trickle windows, after the last
// request on them.
constexpr int kLinkMemoryWindows = 2;
// How long a worker trusts a proxy choice for one origin. Looking one up costs
// a fraction of a millisecond (more when the desktop's settings are read), too
// much for every small file; a change in the desktop's settings applies this
// much later.
constexpr std::chrono::seconds kProxyChoiceLifetime{10};

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

StorageResult::Failure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return StorageResult::Failure::TimedOut;
    case CURLE_COULDNT_CONNECT:
        return StorageResult::Failure::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return StorageResult::Failure::HostNotFound;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return StorageResult::Failure::Tls;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_WRITE_ERROR: // the header callback refused oversized headers
        return StorageResult::Failure::Protocol;
    default:
        return StorageResult::Failure::ConnectionLost;
    }
}

// The environment variable the system's proxy for `scheme` was read from
// when it names the proxy at `host` (and `port`, when it gives one), in the
// order they are read (lower case first; https falls back to http's); empty
// when the proxy came from elsewhere (the desktop's settings).
QByteArray proxyVariableNaming(const QString &scheme, const QString &host, int port)
{
    static const char *const kHttps[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
    static const char *const kHttp[] = {"http_proxy", "HTTP_PROXY"};
    const bool https = scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const char *const *names = https ? kHttps : kHttp;
    const int count = https ? 4 : 2;
    for (int i = 0; i < count; ++i) {
        QByteArray value = qgetenv(names[i]).trimmed();
        if (value.isEmpty())
            continue;
        // The first one set is the one read.
        if (!value.contains("://"))
            value.prepend("http://");
        const QUrl named = QUrl::fromEncoded(value);
        const bool sameHost = named.host().compare(host, Qt::CaseInsensitive) == 0;
        const bool samePort = named.port() <= 0 || port <= 0 || named.port() == port;
        return sameHost && samePort ? QByteArray(names[i]) : QByteArray();
    }
    return {};
}

// How a request reaches its host: the proxy QtNetwork picks for the same
// address (the application's, else the system's: proxy variables, no_proxy,
// the desktop's settings), so storage goes the way the API client goes.
struct ProxyChoice
{
    QByteArray url; // empty: straight to the host
    QByteArray user;
    QByteArray password;
    // What the user is told of it: "host:port", without its credentials, and
    // the variable it was set in (empty: elsewhere).
    QByteArray hostPort;
    QByteArray variable;

    static QByteArray hostPortOf(const QString &hostName, int port)
    {
        QByteArray host = hostName.toUtf8();
        if (host.contains(':'))
            host = '[' + host + ']';
        return port > 0 ? host + ':' + QByteArray::number(port) : host;
    }

    // A proxy given as "http://[user:password@]host:port": its credentials
    // go to libcurl apart from its address, as those the system gives do.
    static ProxyChoice fromUrl(const QByteArray &given)
    {
        ProxyChoice choice;
        const QUrl url = QUrl::fromEncoded(given);
        if (url.host().isEmpty())
            return choice;
        choice.hostPort = hostPortOf(url.host(), url.port());
        choice.url = url.scheme().toUtf8() + "://" + choice.hostPort;
        choice.user = url.userName().toUtf8();
        choice.password = url.password().toUtf8();
        choice.variable = proxyVariableNaming(QStringLiteral("https"), url.host(), url.port());
        return choice;
    }

    static ProxyChoice forAddress(const QUrl &address)
    {
        ProxyChoice choice;
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(address));
        if (proxies.isEmpty())
            return choice;
        const QNetworkProxy &proxy = proxies.first();
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            scheme = "http";
            break;
        case QNetworkProxy::Socks5Proxy:
            // Qt lets a SOCKS proxy that can look names up do so.
            scheme = proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability) ? "socks5h" : "socks5";
            break;
        default:
            return choice;
        }
        if (proxy.hostName().isEmpty())
            return choice;
        choice.hostPort = hostPortOf(proxy.hostName(), proxy.port());
        choice.url = scheme + "://" + choice.hostPort;
        choice.user = proxy.user().toUtf8();
        choice.password = proxy.password().toUtf8();
        choice.variable = proxyVariableNaming(address.scheme(), proxy.hostName(), proxy.port());
        return choice;
    }
};

StorageResult cancelledResult()
{
    StorageResult result;
    result.failure = StorageResult::Failure::Cancelled;
    return result;
}

using Clock = std::chrono::steady_clock;

// What crossed one connection, or every connection to one peer, over time:
// whether it still moves. Bytes are taken when looked at; each look that found
// some is a step.
class Movement
{
public:
    void restart(Clock::time_point now)
    {
        m_started = now;
        m_lastMoved = now;
        m_total = 0;
        m_steps.clear();
    }

    void add(Clock::time_point now, quint64 bytes)
    {
        if (bytes == 0)
            return;
        // Looks from several workers may come a little out of order.
        if (!m_steps.empty())
            now = std::max(now, m_steps.back().at);
        m_total += bytes;
        m_steps.push_back({now, m_total, bytes});
        m_lastMoved = now;
    }

    Clock::time_point lastMoved() const { return m_lastMoved; }
    bool stalled(Clock::time_point now, Clock::duration stall) const { return now - m_lastMoved >= stall; }

    // Less than `rate` crossed over the last `window`, once it has been watched
    // that long. Acknowledgements on a slow link come a segment at a time, so a
    // window may end just before the next one: the largest step within the
    // window counts once more, and a link at the rate or above is never taken
    // for a trickle however its segments fall.
    bool trickles(Clock::time_point now, Clock::duration window, qint64 rate)
    {
        if (now - m_started < window)
            return false;
        const Clock::time_point from = now - window;
        // One step at or before the window's start stays: what had crossed by then.
        while (m_steps.size() >= 2 && m_steps[1].at <= from)
            m_steps.pop_front();
        quint64 before = 0; // crossed by the window's start
        if (!m_steps.empty())
            before = m_steps.front().at <= from ? m_steps.front().total : m_steps.front().total - m_steps.front().bytes;
        quint64 largest = 0;
        for (const Step &step : m_steps) {
            if (step.at > from)
                largest = std::max(largest, step.bytes);
        }
        const quint64 crossed = m_total - before;
        const double seconds = std::chrono::duration<double>(window).count();
        return double(crossed + largest) < double(rate) * seconds;
    }

private:
    struct Step
    {
        Clock::time_point at;
        quint64 total; // crossed since the start, this step included
        quint64 bytes;
    };
    Clock::time_point m_started;
    Clock::time_point m_lastMoved;
    quint64 m_total = 0;
    std::deque<Step> m_steps;
};

} // namespace

// What crossed every connection to each peer, counted by all workers together:
// flows sharing one slow link are not served fairly second by second, and one
// may get nothing for a while though the link moves.
class StorageTransport::Links
{
public:
    void add(const QByteArray &peer, Clock::time_point now, quint64 bytes)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_links.find(peer);
        if (found == m_links.end()) {
            forgetIdle(now);
            found = m_links.insert(peer, Link{});
            found->movement.restart(now);
        }
        found->lastLook = now;
        found->movement.add(now, bytes);
    }

    // Whether the link to `peer` still moves by the stall and trickle rules.
    bool moving(const QByteArray &peer, Clock::time_point now, Clock::duration stall, Clock::duration window,
                qint64 rate)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_links.find(peer);
        if (found == m_links.end())
            return false;
        Movement &movement = found->movement;
        return !movement.stalled(now, stall) && !movement.trickles(now, window, rate);
    }

private:
    struct Link
    {
        Movement movement;
        Clock::time_point lastLook;
    };

    void forgetIdle(Clock::time_point now)
    {
        for (auto it = m_links.begin(); it != m_links.end();) {
            if (now - it->lastLook > m_longestWindow * kLinkMemoryWindows)
                it = m_links.erase(it);
            else
                ++it;
        }
    }

public:
    // The longest trickle window in use, for forgetting idle links.
    void noteWindow(Clock::duration window)
    {
        std::lock_guard lock(m_mutex);
        m_longestWindow = std::max(m_longestWindow, window);
    }

private:
    std::mutex m_mutex;
    QHash<QByteArray, Link> m_links;               // guarded by m_mutex
    Clock::duration m_longestWindow{0};            // guarded by m_mutex
};

class StorageTransport::Transfer
{
public:
    enum class Stage { Queued, Running, Finished };

    StorageRequest request;
    Completion completion;
    std::atomic<bool> cancelRequested{false};
    std::weak_ptr<Worker> worker; // gone once the transport stopped
    Delivery delivery = Delivery::Caller;
    std::chrono::steady_clock::time_point due; // begun no sooner
    bool answersAfterCancel = false; // as its request asks, set before it is handed to a worker

    // Touched by the worker thread only.
    Stage stage = Stage::Queued;
    Worker *owner = nullptr; // while it runs
    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    qint64 position = 0; // body bytes handed to libcurl in this attempt
    bool readFailed = false;
    bool headersOverflowed = false;
    bool answerOverflowed = false;
    qint64 headerBytes = 0; // of the storage's answer, never a proxy's
    bool answerBegun = false; // the storage's status line came
    // Whether the request still moves, judged by what crossed the link
    // (Worker::stillMoving).
    Movement flow;
    QByteArray peer; // the connection's far end, once known: the link it shares
    // The user's proxy this attempt goes through ("host:port", empty: none)
    // and the variable it was set in.
    QByteArray proxyHostPort;
    QByteArray proxyVariable;
    bool wentOut = false; // the connection (and any tunnel) was made and the request began
    // The way to the host every attempt to it shares: through the proxy, or
    // straight to the host; what moves on it while this one connects.
    QByteArray route;
    std::optional<std::chrono::steady_clock::time_point> connectingSince;
    bool connecting = false; // no connection yet at the last look
    curl_socket_t socket = CURL_SOCKET_BAD; // the connection's, once known
    ino_t socketInode = 0;
    TcpConnection::Ends socketEnds;
    TcpConnection::Delivery moved; // the counters at the last look
    bool movedFromKernel = false;  // whether those came from the kernel
    // The peer's acknowledged count when the request went out on its connection.
    std::optional<quint64> ackedBefore;
    std::chrono::steady_clock::time_point lastLook;
    // Acknowledged bytes that a link at the slowest rate would still be
    // carrying (a relay may have taken them at once).
    double ahead = 0;
    bool trickled = false;
    std::optional<std::chrono::steady_clock::time_point> deliveredAt; // the whole request acknowledged
    // Cancelled once it had gone out whole: its answer is awaited until then.
    std::optional<std::chrono::steady_clock::time_point> answerDueAfterCancel;
    QList<QPair<QByteArray, QByteArray>> answerHeaders;
    QByteArray answerBody;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    static size_t readBody(char *into, size_t size, size_t count, void *self);
    static int seekBody(void *self, curl_off_t offset, int origin);
    static size_t readHeader(char *line, size_t size, size_t count, void *self);
    static size_t readAnswerBody(char *data, size_t size, size_t count, void *self);
};

size_t StorageTransport::Transfer::readBody(char *into, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<Transfer *>(self);
    if (transfer->cancelRequested.load(std::memory_order_relaxed))
        return CURL_READFUNC_ABORT;
    const StorageBody &body = transfer->request.body;
    const qint64 headSize = body.head.size();
    const qint64 fileLength = body.file ? body.length : 0;
    const qint64 want = qint64(size * count);
    qint64 copied = 0;
    qint64 &position = transfer->position;
    while (copied < want) {
        if (position < headSize) {
            const qint64 n = qMin(want - copied, headSize - position);
            std::memcpy(into + copied, body.head.constData() + position, size_t(n));
            copied += n;
            position += n;
        } else if (position < headSize + fileLength) {
            const qint64 inFile = position - headSize;
            const qint64 n = qMin(want - copied, fileLength - inFile);
            const qint64 got = body.file->readAt(body.offset + inFile, into + copied, n);
            if (got != n) {
                // A body shorter than announced would be stored truncated: stop instead.
                transfer->readFailed = true;
                return CURL_READFUNC_ABORT;
            }
            copied += n;
            position += n;
        } else {
            const qint64 inTail = position - headSize - fileLength;
            if (inTail >= body.tail.size())
                break;
            const qint64 n = qMin(want - copied, body.tail.size() - inTail);
            std::memcpy(into + copied, body.tail.constData() + inTail, size_t(n));
            copied += n;
            position += n;
        }
    }
    return size_t(copied);
}

int StorageTransport::Transfer::seekBody(void *self, curl_off_t offset, int origin)
{
    // libcurl rewinds when it resends on a fresh connection (a kept connection the
    // server had closed meanwhile).
    auto *transfer = static_cast<Transfer *>(self);
    if (origin != SEEK_SET || offset < 0 || offset > transfer->request.body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    transfer->position = offset;
    return CURL_SEEKFUNC_OK;
}

size_t StorageTransport::Transfer::readHeader(char *line, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<Transfer *>(self);
    const size_t length = size * count;
    transfer->headerBytes += qint64(length);
    if (transfer->headerBytes > kMaxAnswerHeaderBytes) {
        transfer->headersOverflowed = true;
        return 0;
    }
    const QByteArray text = QByteArray(line, qsizetype(length)).trimmed();
    if (text.startsWith("HTTP/")) {
        // A new answer begins (after an interim 100 Continue): only the last
        // counts. A proxy's answer to CONNECT never comes here.
        transfer->answerBegun = true;
        transfer->answerHeaders.clear();
        return length;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0)
        return length;
    const QByteArray name = text.left(colon).trimmed();
    const QByteArray value = text.mid(colon + 1).trimmed();
    // An announced length past the limit fails before any of the body is read.
    if (transfer->request.maxAnswerBytes > 0 && name.compare("Content-Length", Qt::CaseInsensitive) == 0
        && value.toLongLong() > transfer->request.maxAnswerBytes) {
        transfer->answerOverflowed = true;
        return 0;
    }
    transfer->answerHeaders.append({name, value});
    return length;
}

size_t StorageTransport::Transfer::readAnswerBody(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<Transfer *>(self);
    const size_t length = size * count;
    const qint64 limit = transfer->request.maxAnswerBytes;
    if (limit <= 0)
        return length;
    if (transfer->answerBody.size() + qint64(length) > limit) {
        transfer->answerOverflowed = true;
        return 0; // ends the transfer
    }
    transfer->answerBody.append(data, qsizetype(length));
    return length;
}

// Results on their way to the thread that made the transport. Results that end
// while one delivery is already posted ride along with it, so a burst of
// finished transfers costs that thread one wake-up rather than one each.
class StorageTransport::Outbox
{
public:
    explicit Outbox(QObject *dispatcher) : m_dispatcher(dispatcher) {}

    void post(std::function<void()> delivery)
    {
        {
            std::lock_guard lock(m_mutex);
            m_deliveries.push_back(std::move(delivery));
            if (m_posted)
                return;
            m_posted = true;
        }
        QMetaObject::invokeMethod(m_dispatcher, [this] { deliver(); }, Qt::QueuedConnection);
    }

private:
    // One at a time from the shared list: a completion that runs an event loop
    // of its own still sees later results delivered from there.
    void deliver()
    {
        {
            std::lock_guard lock(m_mutex);
            m_posted = false;
        }
        for (;;) {
            std::function<void()> delivery;
            {
                std::lock_guard lock(m_mutex);
                if (m_deliveries.empty())
                    return;
                delivery = std::move(m_deliveries.front());
                m_deliveries.pop_front();
            }
            delivery();
        }
    }

    QObject *m_dispatcher;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_deliveries; // guarded by m_mutex
    bool m_posted = false;                           // guarded by m_mutex
};

class StorageTransport::Worker
{
public:
    Worker(std::shared_ptr<Outbox> outbox, std::shared_ptr<Links> links, Options options)
        : m_outbox(std::move(outbox)), m_links(std::move(links)), m_options(options)
    {
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        stop();
        curl_multi_cleanup(m_multi);
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        curl_multi_wakeup(m_multi);
        if (m_thread.joinable())
            m_thread.join();
    }

    int load() const { return m_load.load(std::memory_order_relaxed); }

    // Sockets of this worker that are open right now. libcurl 7.88 closes a
    // socket cancelled while it was connecting without the close callback, so
    // a socket counts only while its descriptor still names the socket that
    // was opened; the others are forgotten here.
    int openSockets()
    {
        std::lock_guard lock(m_socketsMutex);
        std::erase_if(m_sockets, [](const auto &socket) { return !isSameSocket(socket.first, socket.second.inode); });
        return int(m_sockets.size());
    }

    void submit(TransferPtr transfer)
    {
        m_load.fetch_add(1, std::memory_order_relaxed);
        hand(m_incoming, std::move(transfer));
    }

    void runSoon(std::function<void()> work)
    {
        m_load.fetch_add(1, std::memory_order_relaxed);
        hand(m_work, std::move(work));
    }

    // `atOnce`: whatever the request asked for; else the worker lets a request
    // that has gone out whole wait for its answer, if it asked for that.
    void cancel(TransferPtr transfer, bool atOnce)
    {
        if (atOnce)
            transfer->cancelRequested.store(true, std::memory_order_relaxed);
        hand(m_cancels, Cancel{std::move(transfer), atOnce});
    }

    // Those waiting for their answer after a cancel end now, and later
    // cancels end at once.
    void endAnswerWaits()
    {
        m_answersAwaited.store(false, std::memory_order_relaxed);
        runSoon([this] {
            std::vector<TransferPtr> waiting;
            for (const TransferPtr &transfer : m_queued) {
                if (transfer->answerDueAfterCancel && transfer->stage != Transfer::Stage::Finished)
                    waiting.push_back(transfer);
            }
            for (const TransferPtr &transfer : waiting) {
                transfer->cancelRequested.store(true, std::memory_order_relaxed);
                end(transfer, cancelledResult());
            }
        });
    }

private:
    struct Cancel
    {
        TransferPtr transfer;
        bool atOnce = false;
    };

    // Puts `item` on one of the worker's lists (guarded by m_mutex).
    template<typename Item>
    void hand(std::vector<Item> &list, Item item)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            // Work already waiting means a wake-up is on its way: the worker
            // takes everything that came meanwhile at once.
            wake = m_incoming.empty() && m_cancels.empty() && m_work.empty();
            list.push_back(std::move(item));
        }
        if (wake)
            curl_multi_wakeup(m_multi);
    }

    // Counted here, not per transfer: a kept connection outlives its request,
    // and libcurl closes it with the callbacks of the request that opened it.
    static curl_socket_t openSocket(void *self, curlsocktype, curl_sockaddr *address)
    {
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD && address->socktype == SOCK_STREAM
            && (address->family == AF_INET || address->family == AF_INET6))
            TcpConnection::limitUnsentBytes(fd, kMaxUnsentBytes);
        struct stat info;
        if (fd != CURL_SOCKET_BAD && ::fstat(fd, &info) == 0) {
            auto *worker = static_cast<Worker *>(self);
            std::lock_guard lock(worker->m_socketsMutex);
            worker->m_sockets[fd] = {info.st_ino, std::nullopt};
        }
        return fd;
    }
    static int closeSocket(void *self, curl_socket_t fd)
    {
        auto *worker = static_cast<Worker *>(self);
        ino_t inode = 0;
        {
            std::lock_guard lock(worker->m_socketsMutex);
            if (const auto known = worker->m_sockets.find(fd); known != worker->m_sockets.end())
                inode = known->second.inode;
            worker->m_sockets.erase(fd);
        }
        // A failed request's connection is closed before its end is handled:
        // keep its last counters, which tell whether the peer took the body.
        if (const std::optional<TcpConnection::Delivery> counted = TcpConnection::delivery(fd)) {
            for (const TransferPtr &transfer : worker->m_queued) {
                if (transfer->easy && transfer->socket == fd && transfer->socketInode == inode) {
                    transfer->moved = *counted;
                    transfer->movedFromKernel = true;
                }
            }
        }
        return ::close(fd);
    }
    // A descriptor closed behind our back may have been reused: the inode tells.
    static bool isSameSocket(curl_socket_t fd, ino_t inode)
    {
        struct stat info;
        return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == inode;
    }

    // Whether the transfer's request still moves: its peer acknowledged a byte
    // of it, or sent one, within the stall time. Bytes written into the socket
    // do not count (libcurl's own low-speed rule counts those): on a slow link
    // the kernel holds megabytes of them, and the end of a body can take
    // minutes to leave while nothing more is written. Counted on the socket
    // the request runs on, from when the request went out on it, so a kept
    // connection (or a proxy's answer to CONNECT) brings nothing of its own.
    //
    // With a slowest rate, more rules: a request that carries less than that
    // rate over the trickle window, by whole steps, is cut however often a
    // byte crosses; once its peer has acknowledged all of it, the bytes
    // acknowledged faster than that rate count as still crossing until a link
    // of that rate would have carried them; and a request that stalls or
    // trickles is not cut while the link to its peer, all workers' requests
    // on it together, still moves (slowestBytesPerSecond in StorageRequest).
    bool stillMoving(Transfer &t, std::chrono::steady_clock::time_point now)
    {
        long localPort = 0;
        curl_easy_getinfo(t.easy, CURLINFO_LOCAL_PORT, &localPort);
        t.connecting = localPort <= 0;
        if (t.connecting) {
            // Still connecting: the stall time of the request starts once there
            // is a connection. Without a slowest rate libcurl's connect
            // time-out judges this.
            t.flow.restart(now);
            t.lastLook = now;
            if (!t.connectingSince)
                t.connectingSince = now;
            const qint64 rate = t.request.slowestBytesPerSecond;
            if (rate <= 0 || now - *t.connectingSince < t.request.stallTimeout)
                return true;
            // On a slow link a deep queue holds a new connection's first
            // packets behind the other flows' bytes for longer than the stall
            // time: it waits its turn while the way there still moves.
            const auto window = std::chrono::duration_cast<Clock::duration>(kTrickleWindowStallTimes * t.request.stallTimeout);
            return m_links->moving(t.route, now, t.request.stallTimeout, window, rate);
        }
        std::optional<TcpConnection::Delivery> counted;
        const curl_socket_t socket = socketOf(t, localPort);
        if (socket != CURL_SOCKET_BAD)
            counted = TcpConnection::delivery(socket);
        const bool fromKernel = counted.has_value();
        if (!counted) {
            // No counters from the kernel: what libcurl wrote and read must do.
            curl_off_t written = 0, read = 0;
            curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &written);
            curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &read);
            counted = TcpConnection::Delivery{quint64(written), quint64(read + t.headerBytes), 0, 0};
        }
        // Counters that went back belong to a new connection, counted from zero.
        const auto since = [](quint64 current, quint64 before) { return current >= before ? current - before : current; };
        const quint64 acked = since(counted->bytesAcked, t.moved.bytesAcked);
        const quint64 received = since(counted->bytesReceived, t.moved.bytesReceived);
        t.moved = *counted;
        t.movedFromKernel = fromKernel;
        t.flow.add(now, acked + received);
        const double seconds = std::chrono::duration<double>(now - t.lastLook).count();
        t.lastLook = now;

        const qint64 rate = t.request.slowestBytesPerSecond;
        if (rate <= 0)
            return !t.flow.stalled(now, t.request.stallTimeout);
        const auto window = std::chrono::duration_cast<Clock::duration>(kTrickleWindowStallTimes * t.request.stallTimeout);
        t.peer.clear();
        if (fromKernel)
            t.peer = t.socketEnds.peerAddress + ':' + QByteArray::number(t.socketEnds.peerPort);
        m_links->noteWindow(window);
        if (!t.peer.isEmpty())
            m_links->add(t.peer, now, acked + received);
        m_links->add(t.route, now, acked + received);
        const bool linkStillCarried = t.ahead > 0;
        const double maxAhead = double(rate) * double(kAnswerWaitStallTimes * t.request.stallTimeout.count());
        t.ahead = std::clamp(t.ahead + double(acked) - double(rate) * seconds, 0.0, maxAhead);
        if (!t.answerBegun && delivered(t, *counted, fromKernel)) {
            if (!t.deliveredAt)
                t.deliveredAt = now;
            if (linkStillCarried) {
                // Waiting for bytes a relay may still be forwarding: no trickle
                // to judge, and silence is no stall yet.
                t.flow.restart(now);
            }
        }
        const bool stalled = t.flow.stalled(now, t.request.stallTimeout);
        const bool trickled = !stalled && t.flow.trickles(now, window, rate);
        if (!stalled && !trickled)
            return true;
        // Others on the same link still move: this one waits its turn.
        if (!t.peer.isEmpty() && m_links->moving(t.peer, now, t.request.stallTimeout, window, rate))
            return true;
        t.trickled = trickled;
        return false;
    }

    // Whether the whole request has gone out: the body handed to libcurl and
    // written by it, and with the kernel's counters, every byte acknowledged.
    static bool bodyWritten(Transfer &t)
    {
        const qint64 size = t.request.body.size();
        curl_off_t written = 0;
        curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &written);
        return t.position >= size && qint64(written) >= size;
    }
    static bool delivered(Transfer &t, const TcpConnection::Delivery &counted, bool fromKernel)
    {
        return bodyWritten(t) && (!fromKernel || counted.allAcknowledged());
    }

    // Called by libcurl once the request's connection is ready (made, or kept
    // from an earlier request) and before the request goes out on it: what
    // crossed from here on is the request's own.
    static int requestGoesOut(void *data, char *peerAddress, char *, int peerPort, int localPort)
    {
        auto *t = static_cast<Transfer *>(data);
        const TcpConnection::Ends wanted{quint16(localPort), quint16(peerPort),
                                         TcpConnection::addressBytes(peerAddress)};
        const curl_socket_t socket = t->owner ? t->owner->findSocket(*t, wanted) : CURL_SOCKET_BAD;
        if (socket != CURL_SOCKET_BAD) {
            if (const std::optional<TcpConnection::Delivery> counted = TcpConnection::delivery(socket)) {
                t->moved = *counted;
                t->movedFromKernel = true;
                t->ackedBefore = counted->bytesAcked;
            }
        }
        t->wentOut = true;
        startCounting(*t);
        return CURL_PREREQFUNC_OK;
    }

    // Everything counted from here is the storage's: a proxy's answer to
    // CONNECT and the bytes of the tunnel's making came before.
    static void startCounting(Transfer &t)
    {
        const auto now = std::chrono::steady_clock::now();
        t.flow.restart(now);
        t.lastLook = now;
        t.ahead = 0;
        t.trickled = false;
        t.deliveredAt.reset();
        t.headerBytes = 0;
        t.answerBegun = false;
        t.answerHeaders.clear();
    }

    // The socket libcurl runs the transfer's request on: the one of this
    // worker's sockets whose ends are the connection's (libcurl 7.88 names no
    // socket while a transfer runs). CURL_SOCKET_BAD when none matches.
    curl_socket_t socketOf(Transfer &t, long localPort)
    {
        long peerPort = 0;
        char *peerText = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_PORT, &peerPort);
        curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_IP, &peerText);
        return findSocket(t, {quint16(localPort), quint16(peerPort), TcpConnection::addressBytes(peerText)});
    }

    curl_socket_t findSocket(Transfer &t, const TcpConnection::Ends &wanted)
    {
        std::lock_guard lock(m_socketsMutex);
        if (t.socket != CURL_SOCKET_BAD && t.socketEnds == wanted) {
            const auto known = m_sockets.find(t.socket);
            if (known != m_sockets.end() && known->second.inode == t.socketInode)
                return t.socket;
        }
        t.socket = CURL_SOCKET_BAD;
        for (auto &[fd, socket] : m_sockets) {
            // Named once connected; a descriptor closed behind our back is skipped.
            if (!socket.ends && isSameSocket(fd, socket.inode))
                socket.ends = TcpConnection::ends(fd);
            if (socket.ends && *socket.ends == wanted && isSameSocket(fd, socket.inode)) {
                t.socket = fd;
                t.socketInode = socket.inode;
                t.socketEnds = wanted;
                break;
            }
        }
        return t.socket;
    }

    // The whole request has gone out: the body written, and the peer known to
    // have acknowledged every byte of it. A body that fits under the unsent
    // bound is written at once, so written alone says nothing; nor does an
    // empty send queue, which a reset empties too: the acknowledged count
    // since the request went out must cover the body. Without counters it
    // did not go out whole.
    bool wentOutWhole(Transfer &t)
    {
        if (!bodyWritten(t) || !t.ackedBefore)
            return false;
        std::optional<TcpConnection::Delivery> counted;
        long localPort = 0;
        curl_easy_getinfo(t.easy, CURLINFO_LOCAL_PORT, &localPort);
        const curl_socket_t socket = localPort > 0 ? socketOf(t, localPort) : CURL_SOCKET_BAD;
        if (socket != CURL_SOCKET_BAD)
            counted = TcpConnection::delivery(socket);
        // Closed already: the counters kept when it closed, if any.
        if (!counted && t.movedFromKernel)
            counted = t.moved;
        if (!counted || !counted->allAcknowledged() || counted->bytesAcked < *t.ackedBefore)
            return false;
        return counted->bytesAcked - *t.ackedBefore >= quint64(t.request.body.size());
    }

    // A failure on the way through the user's proxy, before the request went
    // out: the proxy could not be reached, or did not open the tunnel. The
    // result names it. A refusal of CONNECT is final: the proxy answers the
    // same request the same way. One that cannot reach the server (5xx) is
    // a lost connection, as the storage's own 5xx is tried again.
    static void noteProxy(Transfer &t, StorageResult &result)
    {
        using Failure = StorageResult::Failure;
        if (t.proxyHostPort.isEmpty() || t.wentOut || !t.easy)
            return;
        switch (result.failure) {
        case Failure::Refused:
        case Failure::HostNotFound:
        case Failure::TimedOut:
        case Failure::ConnectionLost:
        case Failure::Protocol:
            break;
        default:
            return;
        }
        long connectCode = 0;
        curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // The tunnel was open: what failed lies beyond the proxy.
        if (connectCode >= 200 && connectCode <= 299)
            return;
        result.proxy = t.proxyHostPort;
        result.proxyVariable = t.proxyVariable;
        result.proxyStatus = int(connectCode);
        if (connectCode >= 500 && connectCode <= 599) {
            result.failure = Failure::ConnectionLost;
            result.description = QStringLiteral("The proxy could not reach the server (%1).").arg(connectCode);
        } else if (connectCode != 0) {
            result.failure = Failure::ProxyRefused;
            result.description = QStringLiteral("The proxy refused to open a tunnel (%1).").arg(connectCode);
        }
    }

    // The whole body went out and no answer had begun: the storage may have
    // kept it, whatever ended the request.
    bool sentWithoutAnswer(Transfer &t) { return !t.answerBegun && wentOutWhole(t); }

    // The status of the storage's answer, if one began (a proxy's answer to
    // CONNECT is none).
    static int answerStatus(Transfer &t)
    {
        long status = 0;
        if (t.answerBegun)
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        return int(status);
    }

    // A cancel: ends the transfer, unless it asked for its answer after a
    // cancel and has gone out whole; that one is cut when the answer is overdue.
    void cancelled(const Cancel &cancel, std::chrono::steady_clock::time_point now)
    {
        Transfer &t = *cancel.transfer;
        if (t.stage == Transfer::Stage::Finished)
            return;
        if (!cancel.atOnce && m_answersAwaited.load(std::memory_order_relaxed) && t.stage == Transfer::Stage::Running && t.easy && t.request.answerAfterCancel.count() > 0
            && wentOutWhole(t)) {
            if (!t.answerDueAfterCancel)
                t.answerDueAfterCancel = now + t.request.answerAfterCancel;
            return;
        }
        t.cancelRequested.store(true, std::memory_order_relaxed);
        end(cancel.transfer, cancelledResult());
    }

    // Ends the running requests that no longer move, as timed out.
    void cutStalled(std::chrono::steady_clock::time_point now)
    {
        std::vector<TransferPtr> stalled;
        for (const TransferPtr &transfer : m_queued) {
            if (transfer->stage != Transfer::Stage::Running || !transfer->easy)
                continue;
            // Counted whether or not a cancel's bound is up: the link's count needs every look.
            const bool moving = stillMoving(*transfer, now);
            const bool overdue = transfer->answerDueAfterCancel && now >= *transfer->answerDueAfterCancel;
            if (!moving || overdue)
                stalled.push_back(transfer);
        }
        for (const TransferPtr &transfer : stalled) {
            if (transfer->cancelRequested.load(std::memory_order_relaxed)) {
                end(transfer, cancelledResult());
                continue;
            }
            Transfer &t = *transfer;
            StorageResult result;
            result.status = answerStatus(t);
            result.failure = StorageResult::Failure::TimedOut;
            result.sentWithoutAnswer = sentWithoutAnswer(t);
            const qint64 window = kTrickleWindowStallTimes * qint64(t.request.stallTimeout.count());
            if (t.answerDueAfterCancel && now >= *t.answerDueAfterCancel) {
                result.description = QStringLiteral("No answer came within %1 s of the cancel.")
                                         .arg(std::chrono::duration_cast<std::chrono::seconds>(t.request.answerAfterCancel).count());
            } else if (t.connecting) {
                result.description = QStringLiteral("No connection was made within %1 s.")
                                         .arg(t.connectingSince ? std::chrono::duration_cast<std::chrono::seconds>(
                                                                      now - *t.connectingSince)
                                                                      .count()
                                                                : qint64(0));
            } else if (t.trickled) {
                result.description = QStringLiteral("Less than %1 bytes a second crossed the connection for %2 s.")
                                         .arg(t.request.slowestBytesPerSecond)
                                         .arg(window);
            } else if (t.deliveredAt) {
                result.description = QStringLiteral("No answer came for %1 s after the whole request was taken.")
                                         .arg(std::chrono::duration_cast<std::chrono::seconds>(now - *t.deliveredAt).count());
            } else {
                result.description = QStringLiteral("Nothing crossed the connection for %1 s.")
                                         .arg(t.request.stallTimeout.count());
            }
            noteProxy(t, result);
            qCDebug(lcStorageTransport, "Storage request cut: %s (%llu bytes unsent)",
                    qUtf8Printable(result.description), t.moved.bytesUnsent);
            end(transfer, std::move(result));
        }
    }

    const ProxyChoice &fixedProxy()
    {
        if (m_fixedProxy.url.isEmpty())
            m_fixedProxy = ProxyChoice::fromUrl(m_options.tunnelThrough);
        return m_fixedProxy;
    }

    const ProxyChoice &proxyFor(const QByteArray &url)
    {
        const QUrl address = QUrl::fromEncoded(url);
        const QString origin = address.scheme() + QLatin1Char('/') + address.host() + QLatin1Char('/')
                               + QString::number(address.port());
        auto found = m_proxies.find(origin);
        if (found == m_proxies.end() || found->expired())
            found = m_proxies.insert(origin, {ProxyChoice::forAddress(address), QDeadlineTimer(kProxyChoiceLifetime)});
        return found->choice;
    }

    void run()
    {
        for (;;) {
            std::vector<TransferPtr> incoming;
            std::vector<Cancel> cancels;
            std::vector<std::function<void()>> work;
            bool stopping = false;
            {
                std::lock_guard lock(m_mutex);
                incoming.swap(m_incoming);
                cancels.swap(m_cancels);
                work.swap(m_work);
                stopping = m_stopping;
            }
            if (stopping)
                break;
            for (const std::function<void()> &task : work) {
                task();
                m_load.fetch_sub(1, std::memory_order_relaxed);
            }
            const auto now = std::chrono::steady_clock::now();
            for (TransferPtr &transfer : incoming) {
                m_queued.push_back(transfer);
                if (transfer->due > now)
                    m_waiting.push_back(transfer);
                else
                    begin(transfer);
            }
            for (const Cancel &cancel : cancels)
                cancelled(cancel, now);
            // Those whose wait is over begin; a cancelled one has already ended.
            std::chrono::steady_clock::time_point nextDue = std::chrono::steady_clock::time_point::max();
            std::vector<TransferPtr> due;
            std::erase_if(m_waiting, [&](const TransferPtr &transfer) {
                if (transfer->stage != Transfer::Stage::Queued)
                    return true;
                if (transfer->due <= now) {
                    due.push_back(transfer);
                    return true;
                }
                nextDue = std::min(nextDue, transfer->due);
                return false;
            });
            for (const TransferPtr &transfer : due)
                begin(transfer);

            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Transfer *raw = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
                finished(raw, message->data.result);
            }
            const auto looked = std::chrono::steady_clock::now();
            if (looked >= m_nextStallCheck) {
                m_nextStallCheck = looked + kStallCheckInterval;
                cutStalled(looked);
            }
            int pollMs = kPollIntervalMs;
            if (nextDue != std::chrono::steady_clock::time_point::max()) {
                const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(nextDue - now).count();
                pollMs = int(std::clamp<qint64>(untilDue, 0, kPollIntervalMs));
            }
            curl_multi_poll(m_multi, nullptr, 0, pollMs, nullptr);
        }
        // Shutting down: let go of everything still running, without completions.
        for (const TransferPtr &transfer : m_queued)
            release(*transfer);
        m_queued.clear();
        m_waiting.clear();
    }

    void begin(const TransferPtr &transfer)
    {
        if (transfer->stage != Transfer::Stage::Queued)
            return;
        if (transfer->cancelRequested.load(std::memory_order_relaxed)) {
            end(transfer, cancelledResult());
            return;
        }
        Transfer &t = *transfer;
        const StorageRequest &request = t.request;
        CURL *easy = curl_easy_init();
        t.easy = easy;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Through the proxy the API client would take to the same address; libcurl's
        // own reading of the proxy variables differs from Qt's (no_proxy, https
        // without https_proxy), so it is told the choice and reads none. A redirect
        // is an answer, not a place to send the file.
        const ProxyChoice &proxy = m_options.tunnelThrough.isEmpty() ? proxyFor(request.url) : fixedProxy();
        t.proxyHostPort = proxy.url.isEmpty() ? QByteArray() : proxy.hostPort;
        t.proxyVariable = proxy.variable;
        t.wentOut = false;
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url.constData());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        if (!proxy.user.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.constData());
            // In whichever way the proxy asks (Digest, NTLM, Negotiate, Basic),
            // and only once it has asked: a proxy that lets the tunnel open
            // never sees them.
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        }
        // The proxy's answer to CONNECT is not the storage's: the header
        // callback sees only the storage's.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!m_options.tunnelThrough.isEmpty())
            curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
        // A stall once connected is judged by stillMoving(), not by libcurl's
        // low-speed rule. With a slowest rate, so is the wait for a connection
        // (and a proxy's tunnel) on a link that still moves, within the
        // request's whole time; libcurl's bound is then only the last resort.
        const auto stallMs = std::chrono::milliseconds(request.stallTimeout);
        const auto connectMs = request.slowestBytesPerSecond > 0 ? std::max(stallMs, request.totalTimeout) : stallMs;
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs.count()));
        t.connectingSince.reset();
        t.connecting = false;
        {
            const QUrl address = QUrl::fromEncoded(request.url);
            t.route = t.proxyHostPort.isEmpty()
                          ? "to " + address.host().toUtf8() + ':' + QByteArray::number(address.port())
                          : "via " + t.proxyHostPort;
        }
        t.owner = this;
        t.socket = CURL_SOCKET_BAD;
        t.moved = {};
        t.movedFromKernel = false;
        t.ackedBefore.reset();
        t.answerDueAfterCancel.reset();
        startCounting(t);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Worker::requestGoesOut);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
        // Zero: no bound beyond the stall rule.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(request.totalTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Worker::openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Worker::closeSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);

        const curl_off_t size = curl_off_t(request.body.size());
        if (request.method == "PUT") {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
        } else {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
            if (request.method != "POST")
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
        }
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::seekBody);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::readHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::readAnswerBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

        // Only the caller's headers: no "Expect: 100-continue" round trip, no Accept
        // unless the caller asks for one.
        bool accepts = false;
        for (const QByteArray &header : request.headers) {
            t.headerList = curl_slist_append(t.headerList, header.constData());
            accepts = accepts || header.startsWith("Accept:");
        }
        t.headerList = curl_slist_append(t.headerList, "Expect:");
        if (!accepts)
            t.headerList = curl_slist_append(t.headerList, "Accept:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

        t.stage = Transfer::Stage::Running;
        curl_multi_add_handle(m_multi, easy);
    }

    void finished(Transfer *raw, CURLcode code)
    {
        TransferPtr transfer;
        for (const TransferPtr &queued : m_queued) {
            if (queued.get() == raw) {
                transfer = queued;
                break;
            }
        }
        if (!transfer)
            return;
        StorageResult result;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(raw->easy, CURLINFO_RESPONSE_CODE, &status);
            result.status = int(status);
            result.headers = raw->answerHeaders;
            result.body = std::move(raw->answerBody);
            if (status == 0) {
                result.failure = StorageResult::Failure::Protocol;
                result.description = QStringLiteral("The answer was not HTTP.");
            } else {
                if (raw->request.onAnswer)
                    raw->request.onAnswer(result);
                StorageRequest next;
                if (raw->request.followUp && raw->request.followUp(result, next)) {
                    restart(transfer, std::move(next));
                    return;
                }
            }
        } else if (raw->cancelRequested.load(std::memory_order_relaxed)) {
            result.failure = StorageResult::Failure::Cancelled;
        } else if (raw->answerOverflowed) {
            result.failure = StorageResult::Failure::AnswerTooLarge;
            result.description = QStringLiteral("The answer was too large.");
        } else if (raw->readFailed) {
            result.failure = StorageResult::Failure::BodyUnreadable;
            result.description = QStringLiteral("The file could not be read in full.");
        } else {
            // Whether the storage's answer had begun (zero when none had).
            result.status = answerStatus(*raw);
            result.failure = raw->headersOverflowed ? StorageResult::Failure::Protocol : failureOf(code);
            result.description = QString::fromUtf8(curl_easy_strerror(code));
            // A reset: the peer threw away bytes it had not read (a socket
            // closed with all read ends with a FIN), so the request was not
            // taken whole, however much its kernel acknowledged.
            long osError = 0;
            curl_easy_getinfo(raw->easy, CURLINFO_OS_ERRNO, &osError);
            result.sentWithoutAnswer = osError != ECONNRESET && sentWithoutAnswer(*raw);
            noteProxy(*raw, result);
            // The detail names host and port; cut at any '?' so no signed query is logged.
            const QByteArray detail = QByteArray(raw->errorBuffer).split('?').first();
            qCDebug(lcStorageTransport, "Storage request failed: %s (%s)", curl_easy_strerror(code),
                    detail.constData());
        }
        end(transfer, std::move(result));
    }

    // The transfer goes on with the request its follow-up handed over, on a kept
    // connection when there is one; a cancel meanwhile ends it as cancelled.
    void restart(const TransferPtr &transfer, StorageRequest next)
    {
        Transfer &t = *transfer;
        release(t);
        if (!next.followUp)
            next.followUp = std::move(t.request.followUp);
        t.request = std::move(next);
        t.position = 0;
        t.readFailed = false;
        t.headersOverflowed = false;
        t.answerOverflowed = false;
        t.answerBody.clear();
        t.errorBuffer[0] = '\0';
        t.stage = Transfer::Stage::Queued;
        begin(transfer);
    }

    // Lets go of a transfer and hands its result to the dispatcher's thread.
    void end(const TransferPtr &transfer, StorageResult result)
    {
        if (transfer->stage == Transfer::Stage::Finished)
            return;
        release(*transfer);
        transfer->stage = Transfer::Stage::Finished;
        std::erase(m_queued, transfer);
        m_load.fetch_sub(1, std::memory_order_relaxed);
        Completion completion = std::move(transfer->completion);
        transfer->completion = nullptr;
        transfer->request.onAnswer = nullptr;
        transfer->request.followUp = nullptr;
        if (transfer->delivery == Delivery::Worker) {
            if (completion)
                completion(std::move(result));
            return;
        }
        m_outbox->post([completion = std::move(completion), result = std::move(result)]() mutable {
            if (completion)
                completion(std::move(result));
        });
    }

    void release(Transfer &transfer)
    {
        if (transfer.easy) {
            // Removing a transfer half-way through closes its connection; a finished
            // one leaves its connection in the worker's cache for the next request.
            curl_multi_remove_handle(m_multi, transfer.easy);
            curl_easy_cleanup(transfer.easy);
            transfer.easy = nullptr;
        }
        if (transfer.headerList) {
            curl_slist_free_all(transfer.headerList);
            transfer.headerList = nullptr;
        }
    }

    std::shared_ptr<Outbox> m_outbox;
    std::shared_ptr<Links> m_links;
    const Options m_options;
    CURLM *m_multi = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<TransferPtr> m_incoming; // guarded by m_mutex
    std::vector<Cancel> m_cancels;       // guarded by m_mutex
    std::atomic<bool> m_answersAwaited{true}; // false once the program quits
    std::vector<std::function<void()>> m_work; // guarded by m_mutex
    bool m_stopping = false;             // guarded by m_mutex
    std::vector<TransferPtr> m_queued;   // worker thread only
    std::vector<TransferPtr> m_waiting;  // worker thread only: queued, not yet due
    std::atomic<int> m_load{0};
    std::chrono::steady_clock::time_point m_nextStallCheck; // worker thread only
    struct OpenSocket
    {
        ino_t inode = 0;
        std::optional<TcpConnection::Ends> ends; // once connected
    };
    std::mutex m_socketsMutex;
    std::unordered_map<curl_socket_t, OpenSocket> m_sockets; // guarded by m_socketsMutex

    struct CachedProxy
    {
        ProxyChoice choice;
        QDeadlineTimer expiry;
        bool expired() const { return expiry.hasExpired(); }
    };
    QHash<QString, CachedProxy> m_proxies; // worker thread only
    ProxyChoice m_fixedProxy;              // worker thread only: Options::tunnelThrough
};

StorageTransport::StorageTransport(int workerCount) : StorageTransport(workerCount, Options()) {}

StorageTransport::StorageTransport(int workerCount, Options options)
    : m_dispatcher(std::make_unique<QObject>())
    , m_outbox(std::make_shared<Outbox>(m_dispatcher.get()))
    , m_links(std::make_shared<Links>())
{
    initialiseCurlOnce();
    for (int i = 0; i < qMax(1, workerCount); ++i)
        m_workers.push_back(std::make_shared<Worker>(m_outbox, m_links, options));
}

StorageTransport::~StorageTransport()
{
    for (const auto &worker : m_workers)
        worker->stop();
    m_workers.clear();
}

void StorageTransport::post(std::function<void()> delivery)
{
    m_outbox->post(std::move(delivery));
}

std::shared_ptr<StorageTransport::Worker> StorageTransport::leastLoaded() const
{
    std::shared_ptr<Worker> least = m_workers.front();
    for (const auto &worker : m_workers) {
        if (worker->load() < least->load())
            least = worker;
    }
    return least;
}

void StorageTransport::runOnWorker(std::function<void()> work)
{
    leastLoaded()->runSoon(std::move(work));
}

StorageTransport::TransferPtr StorageTransport::start(StorageRequest request, Completion completion,
                                                      Delivery delivery)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->delivery = delivery;
    transfer->answersAfterCancel = request.answerAfterCancel.count() > 0;
    if (request.startAfter.count() > 0)
        transfer->due = std::chrono::steady_clock::now() + request.startAfter;
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    const std::shared_ptr<Worker> least = leastLoaded();
    transfer->worker = least;
    least->submit(transfer);
    return transfer;
}

int StorageTransport::openConnections() const
{
    int open = 0;
    for (const auto &worker : m_workers)
        open += worker->openSockets();
    return open;
}

void StorageTransport::cancel(const TransferPtr &transfer)
{
    if (!transfer)
        return;
    if (const std::shared_ptr<Worker> worker = transfer->worker.lock())
        worker->cancel(transfer, !transfer->answersAfterCancel);
}

void StorageTransport::endAnswerWaits()
{
    for (const auto &worker : m_workers)
        worker->endAnswerWaits();
}

void StorageTransport::abort(const TransferPtr &transfer)
{
    if (!transfer)
        return;
    if (const std::shared_ptr<Worker> worker = transfer->worker.lock())
        worker->cancel(transfer, true);
}
