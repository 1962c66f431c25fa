#include "platform/HttpClient.h"

#include "platform/ReadableText.h"
#include "platform/SignalWaiter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <zlib.h>

#include <utility>

namespace {

const char *const kTooLargeProperty = "brisvel_answerTooLarge";
const char *const kHeldAnswerProperty = "brisvel_heldAnswer";
// A request's whole-time bound in milliseconds, as a request attribute.
constexpr auto kWholeTimeoutAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 43);

// What Qt's thread reads ahead of this one at most. It is freed on this
// thread piece by piece as it is taken: a buffer the size of a large limit
// took seconds to free here.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A download written to a file as it arrives reads larger pieces.
constexpr qint64 kStreamedReadBufferBytes = 256 * 1024;
// Taken from the reply and unpacked this much at a time.
constexpr qint64 kStepBytes = 64 * 1024;
// Kept at most in one pass of this thread's event loop: a compressed answer
// small on the wire can unpack to its whole limit, and unpacking megabytes in
// one go holds the window.
constexpr qint64 kPassBytes = 256 * 1024;

const char *const kBodyDroppedProperty = "brisvel_answerBodyDropped";
// Which bound ended the reply (HttpClient::TimedOut), set before its abort.
const char *const kTimedOutProperty = "brisvel_timedOut";

bool statusIsSuccess(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || (status.toInt() >= 200 && status.toInt() <= 299);
}

bool isRefused(const QNetworkReply &reply)
{
    return reply.property(kTooLargeProperty).toBool() || reply.property(kBodyDroppedProperty).toBool();
}

void refuseAsTooLarge(QNetworkReply *reply)
{
    if (isRefused(*reply))
        return;
    // Any other status tells what happened by itself (a refused sign-in, a
    // server error): its body is only dropped, so the status still decides.
    reply->setProperty(statusIsSuccess(*reply) ? kTooLargeProperty : kBodyDroppedProperty, true);
    // At once, not queued behind whatever else waits for this thread: the
    // reply takes its own abort inside its signals, and its owners release
    // it with deleteLater().
    if (reply->isRunning())
        reply->abort();
}

} // namespace

namespace held {

// The answer of a reply sent with a limit, taken from the reply as it
// arrives, counted on the wire and once unpacked, and held until the caller
// asks for it. Lives as long as the reply (its child). It is taken a bounded
// pass at a time: while a pass has left work, nothing more is read (Qt's
// thread then reads no further than its small buffer) and the next pass runs
// from the event loop, so the answer may become whole after the reply ended.
class HeldAnswer : public QObject
{
    Q_OBJECT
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

    void readAvailable() { pass(); }

    void finish()
    {
        m_replyFinished = true;
        // An abort from inside a pass (a refusal) ends there.
        if (!m_inPass)
            pass();
    }

    // Whole now, with what is left unread dropped: no event loop will run
    // the passes still to come.
    void endNow()
    {
        if (m_whole || m_inPass)
            return;
        m_replyFinished = true;
        if (hasWork())
            setUnreadable(QStringLiteral("it was not read before the program ended"));
        complete();
    }

    bool isWhole() const { return m_whole; }
    qint64 bytesHeld() const { return m_body.size(); }
    QByteArray answer() const { return m_whole ? m_body : QByteArray(); }
    QString unreadable() const { return m_unreadable; }

Q_SIGNALS:
    void whole();

private:
    enum class Coding { Undecided, AsItIs, Compressed };

    void pass()
    {
        if (m_whole || m_inPass)
            return;
        m_inPass = true;
        // Refused for its announced length before anything arrived.
        if (!m_tooLarge && isRefused(*m_reply))
            refuse();
        qint64 budget = kPassBytes;
        while (!m_tooLarge && budget > 0) {
            if (m_unpacking) {
                budget -= unpack(budget);
                continue;
            }
            if (!m_reply->isOpen())
                break;
            const QByteArray piece = m_reply->read(kStepBytes);
            if (piece.isEmpty()) {
                // The answer ended before its form could be told from two
                // bytes: decided from what came.
                if (m_replyFinished && !m_lead.isEmpty() && m_unreadable.isEmpty()) {
                    budget -= keep(QByteArray());
                    continue;
                }
                break;
            }
            m_wireBytes += piece.size();
            if (m_wireBytes > m_maxBytes) {
                refuse();
                break;
            }
            if (m_unreadable.isEmpty())
                budget -= keep(piece);
        }
        m_inPass = false;
        if (m_tooLarge || !hasWork()) {
            if (m_replyFinished)
                complete();
            return;
        }
        scheduleNextPass();
    }

    // Work this thread can do now without waiting for the reply.
    bool hasWork() const { return m_unpacking || (m_reply->isOpen() && m_reply->bytesAvailable() > 0); }

    void scheduleNextPass()
    {
        if (m_passScheduled)
            return;
        m_passScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_passScheduled = false;
                pass();
            },
            Qt::QueuedConnection);
    }

    void complete()
    {
        // A compressed answer must end its stream: cut short, what was
        // unpacked is only part of what the server said.
        if (m_inflating && !m_streamEnded && !m_tooLarge && m_unreadable.isEmpty()
            && m_reply->error() == QNetworkReply::NoError && m_wireBytes > 0)
            setUnreadable(QStringLiteral("its compressed answer ended early"));
        // Room made ahead and not filled is given back.
        if (m_body.capacity() - m_body.size() > kStepBytes)
            m_body.squeeze();
        m_whole = true;
        Q_EMIT whole();
    }

    void refuse()
    {
        m_tooLarge = true;
        m_unpacking = false;
        m_body = QByteArray();
        m_input = QByteArray();
        refuseAsTooLarge(m_reply);
    }

    void setUnreadable(const QString &why)
    {
        m_unreadable = why;
        m_unpacking = false;
        m_body = QByteArray();
        m_input = QByteArray();
    }

    void decideCoding(const QByteArray &first)
    {
        QList<QByteArray> codings;
        for (const QByteArray &part : m_reply->rawHeader("Content-Encoding").split(',')) {
            const QByteArray name = part.trimmed().toLower();
            if (!name.isEmpty() && name != "identity")
                codings.append(name);
        }
        // Room for the whole answer at once: grown a piece at a time, the
        // answer was copied to ever larger blocks, the old one still held.
        // Only what is written is ever resident.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_body.reserve(codings.isEmpty() && length.isValid() ? qMin(length.toLongLong(), m_maxBytes + 1)
                                                             : m_maxBytes + 1);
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

    // Takes a piece as it came on the wire; returns the bytes kept so far.
    qint64 keep(const QByteArray &wirePiece)
    {
        QByteArray piece = wirePiece;
        if (m_coding == Coding::Undecided) {
            // A deflate answer's form is told from its first two bytes, which
            // may come in pieces of their own.
            m_lead += piece;
            if (m_lead.size() < 2 && !m_replyFinished)
                return 0;
            piece = std::exchange(m_lead, QByteArray());
            decideCoding(piece);
        }
        if (!m_unreadable.isEmpty())
            return 0;
        if (m_coding == Coding::AsItIs) {
            m_body.append(piece);
            return piece.size();
        }
        m_input = piece;
        m_zlib.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input.constData()));
        m_zlib.avail_in = uInt(m_input.size());
        m_unpacking = true;
        return 0;
    }

    // Unpacks what waits of the last piece, `budget` bytes at most; returns
    // the bytes unpacked. m_unpacking stays on while some is left.
    qint64 unpack(qint64 budget)
    {
        qint64 produced = 0;
        while (produced < budget) {
            if (m_streamEnded) {
                // gzip may come as several members one after another (each
                // written as it was ready); anything else after the stream's
                // end is not part of it.
                if (!m_gzip || m_zlib.avail_in == 0 || *m_zlib.next_in != '\x1f')
                    break;
                inflateReset(&m_zlib);
                m_streamEnded = false;
            }
            // One byte past the limit is room enough to tell it was passed.
            const qint64 room = qMin(qMin<qint64>(kStepBytes, budget - produced), m_maxBytes + 1 - m_body.size());
            const qsizetype before = m_body.size();
            m_body.resize(before + room);
            m_zlib.next_out = reinterpret_cast<Bytef *>(m_body.data() + before);
            m_zlib.avail_out = uInt(room);
            const int result = inflate(&m_zlib, Z_NO_FLUSH);
            const bool outputFull = m_zlib.avail_out == 0;
            m_body.resize(before + room - m_zlib.avail_out);
            produced += room - m_zlib.avail_out;
            if (m_body.size() > m_maxBytes) {
                refuse();
                return produced;
            }
            if (result == Z_STREAM_END) {
                m_streamEnded = true;
                continue;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                setUnreadable(QStringLiteral("its compressed answer is damaged"));
                return produced;
            }
            // zlib may hold unpacked bytes back while its output is full:
            // taken out until it has none left for what came in.
            if (result == Z_BUF_ERROR || (m_zlib.avail_in == 0 && !outputFull)) {
                m_unpacking = false;
                m_input = QByteArray();
                return produced;
            }
        }
        // Stopped at the budget, or at the end of a gzip stream with more
        // after it.
        if (produced < budget) {
            m_unpacking = false;
            m_input = QByteArray();
        }
        return produced;
    }

    QNetworkReply *const m_reply;
    const qint64 m_maxBytes;
    qint64 m_wireBytes = 0;
    QByteArray m_body;
    // What came before the answer's form was decided.
    QByteArray m_lead;
    // The piece zlib reads from while it is unpacked over several passes.
    QByteArray m_input;
    Coding m_coding = Coding::Undecided;
    z_stream m_zlib{};
    bool m_inflating = false;
    bool m_gzip = false;
    bool m_streamEnded = false;
    bool m_unpacking = false;
    bool m_tooLarge = false;
    bool m_replyFinished = false;
    bool m_inPass = false;
    bool m_passScheduled = false;
    bool m_whole = false;
    QString m_unreadable;
};

} // namespace held

namespace {

using held::HeldAnswer;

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

namespace {

// The time bounds of one reply (its child): the longest silence, counted from
// the last bytes that moved either way, and the longest time as a whole. Each
// marks the reply before it aborts it, so whoever hears of the end can tell it
// from a caller's abort.
class ReplyBounds : public QObject
{
public:
    ReplyBounds(QNetworkReply *reply, std::chrono::milliseconds silence, std::chrono::milliseconds whole)
        : QObject(reply)
        , m_reply(reply)
        , m_silence(silence)
    {
        m_lastMoved.start();
        if (silence > std::chrono::milliseconds::zero()) {
            m_quiet.setSingleShot(true);
            // A coarse timer may fire up to 5% early: a server answering just
            // within the bound would be cut.
            m_quiet.setTimerType(Qt::PreciseTimer);
            m_quiet.setInterval(silence);
            connect(&m_quiet, &QTimer::timeout, this, [this] { end(HttpClient::TimedOut::Silence); });
            connect(reply, &QNetworkReply::readyRead, this, &ReplyBounds::moved);
            connect(reply, &QNetworkReply::downloadProgress, this, &ReplyBounds::moved);
            connect(reply, &QNetworkReply::uploadProgress, this, &ReplyBounds::moved);
            connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyBounds::moved);
            m_quiet.start();
        }
        if (whole > std::chrono::milliseconds::zero()) {
            m_whole.setSingleShot(true);
            m_whole.setTimerType(Qt::PreciseTimer);
            // A reply silent for its silence bound as well when the whole one
            // passes (both the same for a small download) stalled.
            connect(&m_whole, &QTimer::timeout, this, [this] {
                end(m_silence > std::chrono::milliseconds::zero() && m_lastMoved.elapsed() >= m_silence.count()
                        ? HttpClient::TimedOut::Silence
                        : HttpClient::TimedOut::WholeTime);
            });
            m_whole.start(whole);
        }
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_quiet.stop();
            m_whole.stop();
        });
    }

private:
    void moved()
    {
        if (!m_reply->isRunning())
            return;
        m_lastMoved.restart();
        m_quiet.start();
    }

    void end(HttpClient::TimedOut why)
    {
        if (!m_reply->isRunning())
            return;
        m_reply->setProperty(kTimedOutProperty, int(why));
        m_reply->abort();
    }

    QNetworkReply *const m_reply;
    const std::chrono::milliseconds m_silence;
    QElapsedTimer m_lastMoved;
    QTimer m_quiet;
    QTimer m_whole;
};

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
    setWholeTimeout(request, m_options.wholeTimeout);
    return request;
}

void HttpClient::setWholeTimeout(QNetworkRequest &request, std::chrono::milliseconds timeout)
{
    request.setAttribute(kWholeTimeoutAttribute, qint64(timeout.count()));
}

QNetworkRequest HttpClient::withoutQtTimeout(const QNetworkRequest &request)
{
    QNetworkRequest sent = request;
    sent.setTransferTimeout(0);
    return sent;
}

void HttpClient::boundTime(QNetworkReply *reply, std::chrono::milliseconds silence)
{
    const std::chrono::milliseconds whole(reply->request().attribute(kWholeTimeoutAttribute).toLongLong());
    if (silence > std::chrono::milliseconds::zero() || whole > std::chrono::milliseconds::zero())
        new ReplyBounds(reply, silence, whole);
}

HttpClient::TimedOut HttpClient::timedOut(const QNetworkReply &reply)
{
    return TimedOut(reply.property(kTimedOutProperty).toInt());
}

HttpClient::Reply HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
{
    Reply reply(m_pool.send(withoutQtTimeout(request), verb, body));
    boundTime(reply.get(), std::chrono::milliseconds(request.transferTimeout()));
    return reply;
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
    Reply reply(m_pool.send(withoutQtTimeout(askedAsItIs(request)), verb, body));
    QNetworkReply *raw = reply.get();
    boundTime(raw, std::chrono::milliseconds(request.transferTimeout()));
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
    Reply reply(m_pool.send(withoutQtTimeout(askedAsItIs(request)), "GET"));
    boundTime(reply.get(), std::chrono::milliseconds(request.transferTimeout()));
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

QCoro::Task<> HttpClient::answered(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        SignalWaiter finished(reply, &QNetworkReply::finished);
        co_await finished;
    }
    if (HeldAnswer *held = heldAnswerOf(*reply); held && !held->isWhole()) {
        SignalWaiter whole(held, &HeldAnswer::whole);
        co_await whole;
    }
}

void HttpClient::endUnfinished()
{
    // Gathered first: whoever an abort resumes may send or let go of replies.
    QList<QPointer<QNetworkReply>> replies;
    for (QNetworkAccessManager *manager : m_pool.managers()) {
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
            replies.append(reply);
    }
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply && !reply->isFinished())
            reply->abort();
        if (HeldAnswer *held = reply ? heldAnswerOf(*reply) : nullptr)
            held->endNow();
    }
}

void HttpClient::whenAnswered(QNetworkReply *reply, QObject *context, std::function<void()> done)
{
    HeldAnswer *held = heldAnswerOf(*reply);
    if (held)
        QObject::connect(held, &HeldAnswer::whole, context, std::move(done), Qt::SingleShotConnection);
    else
        QObject::connect(reply, &QNetworkReply::finished, context, std::move(done), Qt::SingleShotConnection);
}

QByteArray HttpClient::answer(const QNetworkReply &reply)
{
    const HeldAnswer *held = heldAnswerOf(reply);
    return held ? held->answer() : QByteArray();
}

qint64 HttpClient::answerBytesHeld(const QNetworkReply &reply)
{
    const HeldAnswer *held = heldAnswerOf(reply);
    return held ? held->bytesHeld() : 0;
}

bool HttpClient::failedInTransfer(const QNetworkReply &reply)
{
    // A bound ended it: whatever status had come (a redirect, an error whose
    // body was cut) is not the answer.
    if (timedOut(reply) != TimedOut::None)
        return true;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return reply.error() != QNetworkReply::NoError
           && (!status.isValid() || (status.toInt() >= 200 && status.toInt() <= 299));
}

bool HttpClient::answerTooLarge(const QNetworkReply &reply)
{
    return reply.property(kTooLargeProperty).toBool();
}

bool HttpClient::answerBodyDropped(const QNetworkReply &reply)
{
    return reply.property(kBodyDroppedProperty).toBool();
}

QString HttpClient::answerUnreadable(const QNetworkReply &reply)
{
    const HeldAnswer *held = heldAnswerOf(reply);
    return held ? held->unreadable() : QString();
}

#include "HttpClient.moc"
