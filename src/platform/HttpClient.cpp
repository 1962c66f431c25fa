#include "platform/HttpClient.h"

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
