#include "platform/HttpClient.h"

#include "platform/ReadableText.h"

#include <zlib.h>

namespace {

const char *const kTooLargeProperty = "brisvel_answerTooLarge";
const char *const kHeldAnswerProperty = "brisvel_heldAnswer";

// What Qt's thread reads ahead of this one at most. It is freed on this
// thread piece by piece as it is taken: a buffer the size of a large limit
// took seconds to free here.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A download written to a file as it arrives reads larger pieces.
constexpr qint64 kStreamedReadBufferBytes = 256 * 1024;
// Taken from the reply and unpacked this much at a time.
constexpr qint64 kStepBytes = 64 * 1024;

void refuseAsTooLarge(QNetworkReply *reply)
{
    if (reply->property(kTooLargeProperty).toBool())
        return;
    reply->setProperty(kTooLargeProperty, true);
    // At once, not queued behind whatever else waits for this thread: the
    // reply takes its own abort inside its signals, and its owners release
    // it with deleteLater().
    if (reply->isRunning())
        reply->abort();
}

// The answer of a reply sent with a limit, taken from the reply as it
// arrives, counted on the wire and once unpacked, and held until the caller
// asks for it. Lives as long as the reply (its child).
class HeldAnswer : public QObject
{
public:
    HeldAnswer(QNetworkReply *reply, qint64 maxBytes)
        : QObject(reply)
        , m_reply(reply)
        , m_maxBytes(maxBytes)
    {
        reply->setProperty(kHeldAnswerProperty, QVariant::fromValue<QObject *>(this));
    }

    ~HeldAnswer() override
    {
        if (m_inflating)
            inflateEnd(&m_zlib);
    }

    void readAvailable()
    {
        // Refused for its announced length before anything arrived.
        if (!m_tooLarge && m_reply->property(kTooLargeProperty).toBool()) {
            m_tooLarge = true;
            m_body = QByteArray();
        }
        while (!m_tooLarge && m_reply->isOpen()) {
            const QByteArray piece = m_reply->read(kStepBytes);
            if (piece.isEmpty())
                return;
            m_wireBytes += piece.size();
            if (m_wireBytes > m_maxBytes)
                return refuse();
            if (m_unreadable.isEmpty())
                keep(piece);
        }
    }

    void finish()
    {
        readAvailable();
        // A compressed answer must end its stream: cut short, what was
        // unpacked is only part of what the server said.
        if (m_inflating && !m_streamEnded && !m_tooLarge && m_unreadable.isEmpty()
            && m_reply->error() == QNetworkReply::NoError && m_wireBytes > 0)
            setUnreadable(QStringLiteral("its compressed answer ended early"));
        m_finished = true;
    }

    QByteArray answer() const { return m_finished ? m_body : QByteArray(); }
    QString unreadable() const { return m_unreadable; }

private:
    enum class Coding { Undecided, AsItIs, Compressed };

    void refuse()
    {
        m_tooLarge = true;
        m_body = QByteArray();
        refuseAsTooLarge(m_reply);
    }

    void setUnreadable(const QString &why)
    {
        m_unreadable = why;
        m_body = QByteArray();
    }

    void decideCoding(const QByteArray &first)
    {
        QList<QByteArray> codings;
        for (const QByteArray &part : m_reply->rawHeader("Content-Encoding").split(',')) {
            const QByteArray name = part.trimmed().toLower();
            if (!name.isEmpty() && name != "identity")
                codings.append(name);
        }
        if (codings.isEmpty()) {
            m_coding = Coding::AsItIs;
            return;
        }
        int windowBits = 0;
        if (codings.size() == 1 && (codings.first() == "gzip" || codings.first() == "x-gzip"))
            windowBits = 15 + 16;
        else if (codings.size() == 1 && codings.first() == "deflate")
            // Meant to be zlib-wrapped; some servers send the bare stream.
            windowBits = first.size() >= 2 && (quint8(first.at(0)) & 0x0f) == 8
                                 && ((quint8(first.at(0)) << 8) | quint8(first.at(1))) % 31 == 0
                             ? 15
                             : -15;
        if (windowBits == 0 || inflateInit2(&m_zlib, windowBits) != Z_OK) {
            setUnreadable(QStringLiteral("it came compressed as \"%1\", which this program cannot unpack")
                              .arg(ReadableText::line(QString::fromLatin1(codings.join(", ")), 40)));
            return;
        }
        m_inflating = true;
        m_gzip = windowBits > 15;
        m_coding = Coding::Compressed;
    }

    void keep(const QByteArray &piece)
    {
        if (m_coding == Coding::Undecided)
            decideCoding(piece);
        if (!m_unreadable.isEmpty())
            return;
        if (m_coding == Coding::AsItIs) {
            m_body.append(piece);
            return;
        }
        m_zlib.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData()));
        m_zlib.avail_in = uInt(piece.size());
        for (;;) {
            if (m_streamEnded) {
                // gzip may come as several members one after another (each
                // written as it was ready); anything else after the stream's
                // end is not part of it.
                if (!m_gzip || m_zlib.avail_in == 0 || *m_zlib.next_in != '\x1f')
                    return;
                inflateReset(&m_zlib);
                m_streamEnded = false;
            }
            // One byte past the limit is room enough to tell it was passed.
            const qint64 room = qMin<qint64>(kStepBytes, m_maxBytes + 1 - m_body.size());
            const qsizetype before = m_body.size();
            m_body.resize(before + room);
            m_zlib.next_out = reinterpret_cast<Bytef *>(m_body.data() + before);
            m_zlib.avail_out = uInt(room);
            const int result = inflate(&m_zlib, Z_NO_FLUSH);
            const bool outputFull = m_zlib.avail_out == 0;
            m_body.resize(before + room - m_zlib.avail_out);
            if (m_body.size() > m_maxBytes)
                return refuse();
            if (result == Z_STREAM_END) {
                m_streamEnded = true;
                continue;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                setUnreadable(QStringLiteral("its compressed answer is damaged"));
                return;
            }
            // zlib may hold unpacked bytes back while its output is full:
            // taken out until it has none left for what came in.
            if (result == Z_BUF_ERROR || (m_zlib.avail_in == 0 && !outputFull))
                return;
        }
    }

    QNetworkReply *const m_reply;
    const qint64 m_maxBytes;
    qint64 m_wireBytes = 0;
    QByteArray m_body;
    Coding m_coding = Coding::Undecided;
    z_stream m_zlib{};
    bool m_inflating = false;
    bool m_gzip = false;
    bool m_streamEnded = false;
    bool m_tooLarge = false;
    bool m_finished = false;
    QString m_unreadable;
};

HeldAnswer *heldAnswerOf(const QNetworkReply &reply)
{
    return static_cast<HeldAnswer *>(reply.property(kHeldAnswerProperty).value<QObject *>());
}

void refuseAnnouncedPastLimit(QNetworkReply *reply, qint64 maxBytes)
{
    QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply,
        [reply, maxBytes] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                refuseAsTooLarge(reply);
        },
        Qt::DirectConnection);
}

} // namespace

HttpClient::HttpClient(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_pool(options.managerCount, options.cookies, this)
{
}

QNetworkRequest HttpClient::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_options.transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, m_options.redirects);
    return request;
}

HttpClient::Reply HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
{
    return Reply(m_pool.send(request, verb, body));
}

QUrl HttpClient::joinPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QNetworkRequest HttpClient::askedAsItIs(const QNetworkRequest &request)
{
    QNetworkRequest limited = request;
    // Left to itself Qt asks for gzip and unpacks the answer where no check
    // sees it: an endless compressed answer then brings no readyRead and no
    // progress at all until the time-out. Asked for the plain bytes, Qt
    // unpacks nothing, and what a server compresses anyway is counted as it
    // comes.
    if (!limited.hasRawHeader("Accept-Encoding"))
        limited.setRawHeader("Accept-Encoding", "identity");
    return limited;
}

void HttpClient::giveReadBufferBehindTheStart(QNetworkReply *reply)
{
    // A request without a body has been handed to Qt's thread already: the
    // size set now follows it there before any answer can. One with a body
    // starts only from this thread's event queue, and a size set before that
    // never reaches Qt's thread: it is given again right behind the start
    // (queued after it, so nothing else runs in between), as it is then (a
    // caller may have made it smaller meanwhile).
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            if (reply->isRunning() && reply->readBufferSize() > 0)
                reply->setReadBufferSize(reply->readBufferSize());
        },
        Qt::QueuedConnection);
}

HttpClient::Reply HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                                   qint64 maxAnswerBytes)
{
    Reply reply(m_pool.send(askedAsItIs(request), verb, body));
    QNetworkReply *raw = reply.get();
    // Qt's thread reads no further ahead than a small buffer, however busy
    // this thread is; each piece is taken from it here as it arrives, so the
    // buffer never fills while the answer goes on.
    raw->setReadBufferSize(kReadBufferBytes);
    giveReadBufferBehindTheStart(raw);
    auto *held = new HeldAnswer(raw, maxAnswerBytes);
    refuseAnnouncedPastLimit(raw, maxAnswerBytes);
    QObject::connect(raw, &QNetworkReply::readyRead, held, [held] { held->readAvailable(); }, Qt::DirectConnection);
    // Connected before any caller's: the answer is whole before they hear
    // of the end.
    QObject::connect(raw, &QNetworkReply::finished, held, [held] { held->finish(); }, Qt::DirectConnection);
    return reply;
}

HttpClient::Reply HttpClient::getStreamed(const QNetworkRequest &request, qint64 maxAnswerBytes)
{
    Reply reply(m_pool.send(askedAsItIs(request), "GET"));
    reply->setReadBufferSize(kStreamedReadBufferBytes);
    limitStreamedAnswer(reply.get(), maxAnswerBytes);
    return reply;
}

void HttpClient::limitStreamedAnswer(QNetworkReply *reply, qint64 maxBytes)
{
    refuseAnnouncedPastLimit(reply, maxBytes);
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply,
        [reply, maxBytes](qint64 received, qint64) {
            if (received > maxBytes)
                refuseAsTooLarge(reply);
        },
        Qt::DirectConnection);
    // Qt throttles the progress signal: what waits unread is judged as each
    // piece arrives too.
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply,
        [reply, maxBytes] {
            if (reply->bytesAvailable() > maxBytes)
                refuseAsTooLarge(reply);
        },
        Qt::DirectConnection);
}

QByteArray HttpClient::answer(const QNetworkReply &reply)
{
    const HeldAnswer *held = heldAnswerOf(reply);
    return held ? held->answer() : QByteArray();
}

bool HttpClient::answerTooLarge(const QNetworkReply &reply)
{
    return reply.property(kTooLargeProperty).toBool();
}

QString HttpClient::answerUnreadable(const QNetworkReply &reply)
{
    const HeldAnswer *held = heldAnswerOf(reply);
    return held ? held->unreadable() : QString();
}
