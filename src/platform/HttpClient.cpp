#include "platform/HttpClient.h"


namespace {
const char *const kTooLargeProperty = "brisvel_answerTooLarge";
}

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

HttpClient::Reply HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                                   qint64 maxAnswerBytes)
{
    QNetworkRequest limited = request;
    // Left to itself Qt asks for gzip and unpacks the answer where no check
    // sees it: an endless compressed answer then brings no readyRead and no
    // progress at all until the time-out. Asked for the plain bytes, Qt
    // unpacks nothing, and what a server compresses anyway is counted as it
    // came.
    if (!limited.hasRawHeader("Accept-Encoding"))
        limited.setRawHeader("Accept-Encoding", "identity");
    Reply reply(m_pool.send(limited, verb, body));
    limitAnswer(reply.get(), maxAnswerBytes);
    return reply;
}

void HttpClient::limitAnswer(QNetworkReply *reply, qint64 maxBytes)
{
    const auto check = [reply, maxBytes](qint64 received, qint64 total) {
        if ((received <= maxBytes && total <= maxBytes) || reply->property(kTooLargeProperty).toBool())
            return;
        reply->setProperty(kTooLargeProperty, true);
        // At once, not queued behind whatever else waits for this thread:
        // the reply takes its own abort inside its signals, and its owners
        // release it with deleteLater().
        if (reply->isRunning())
            reply->abort();
    };
    // Qt's HTTP thread buffers no more than this ahead of the reader, whenever
    // the reply's thread gets to see the answer. Qt hands data over in pieces
    // that must fit whole (tens of MB at once from a fast peer): a buffer of
    // just the limit stalled an endless answer short of it until the time-out,
    // so the buffer leaves room for a whole piece past the limit.
    const qint64 bufferBytes = 2 * maxBytes + 1;
    if (reply->readBufferSize() == 0 || reply->readBufferSize() > bufferBytes)
        reply->setReadBufferSize(bufferBytes);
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
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check, Qt::DirectConnection);
    // Qt throttles the progress signal, and with the bounded buffer full and
    // nobody reading it may never come again before the time-out: what waits
    // unread is judged as each piece arrives too.
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [reply, check] { check(reply->bytesAvailable(), 0); },
        Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply,
        [reply, check] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                check(0, length.toLongLong());
        },
        Qt::DirectConnection);
}

bool HttpClient::answerTooLarge(const QNetworkReply &reply)
{
    return reply.property(kTooLargeProperty).toBool();
}
