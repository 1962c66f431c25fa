#include "platform/HttpClient.h"

#include <QPointer>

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

void HttpClient::limitAnswer(QNetworkReply *reply, qint64 maxBytes)
{
    const auto check = [reply, maxBytes](qint64 received, qint64 total) {
        if ((received <= maxBytes && total <= maxBytes) || reply->property(kTooLargeProperty).toBool())
            return;
        reply->setProperty(kTooLargeProperty, true);
        // Queued: abort() finishes the reply at once, and the reply is inside
        // its own signal here.
        QPointer<QNetworkReply> target(reply);
        QMetaObject::invokeMethod(
            reply,
            [target] {
                if (target && target->isRunning())
                    target->abort();
            },
            Qt::QueuedConnection);
    };
    // Qt's HTTP thread buffers no more than this ahead of the reader, whenever
    // the reply's thread gets to see the answer. Qt hands data over in pieces
    // that must fit whole (tens of MB at once from a fast peer): a buffer of
    // just the limit stalled an endless answer short of it until the time-out,
    // so the buffer leaves room for a whole piece past the limit.
    const qint64 bufferBytes = 2 * maxBytes + 1;
    if (reply->readBufferSize() == 0 || reply->readBufferSize() > bufferBytes)
        reply->setReadBufferSize(bufferBytes);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check);
    // Qt throttles the progress signal, and with the bounded buffer full and
    // nobody reading it may never come again before the time-out: what waits
    // unread is judged as each piece arrives too.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, check] { check(reply->bytesAvailable(), 0); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            check(0, length.toLongLong());
    });
}

bool HttpClient::answerTooLarge(const QNetworkReply &reply)
{
    return reply.property(kTooLargeProperty).toBool();
}
