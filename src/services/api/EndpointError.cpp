#include "services/api/EndpointError.h"

#include "platform/HttpClient.h"

#include <QMetaEnum>

bool EndpointError::isAuthorizationError() const
{
    return m_kind == Kind::Unauthorized || m_kind == Kind::Forbidden
           || (m_kind == Kind::HttpError && (m_statusCode == 401 || m_statusCode == 403));
}

ErrorInfo EndpointError::info() const
{
    QString text;
    switch (m_kind) {
    case Kind::HttpError:
        text = QStringLiteral("HTTP error: %1").arg(m_statusCode);
        break;
    case Kind::Unauthorized:
        text = QStringLiteral("Not authenticated");
        break;
    case Kind::UrlConstructionFailed:
        text = QStringLiteral("Failed to construct URL");
        break;
    case Kind::InvalidResponse:
        text = QStringLiteral("Invalid server response");
        break;
    case Kind::Forbidden:
        text = QStringLiteral("Access forbidden - authentication token may be expired");
        break;
    }
    return {QStringLiteral("Brisvel.EndpointError"), int(m_kind), text};
}

NetworkError NetworkError::badServerResponse()
{
    return NetworkError(QNetworkReply::ProtocolFailure, QStringLiteral("Bad server response"));
}

NetworkError NetworkError::fromReply(const QNetworkReply &reply)
{
    // Ended by one of its bounds: the abort that ended it says "Operation
    // canceled", though nobody cancelled anything.
    if (HttpClient::timedOut(reply) != HttpClient::TimedOut::None)
        return timedOut();
    // Qt's errorString() embeds the full request address; keep only its origin and path.
    QString text = reply.errorString();
    const QUrl url = reply.request().url();
    text.replace(url.toString(), redactedUrl(url));
    text.replace(url.toString(QUrl::FullyEncoded), redactedUrl(url));
    if (url.hasQuery())
        text.replace(url.query(QUrl::FullyEncoded), QStringLiteral("…"));
    return NetworkError(reply.error(), text);
}

NetworkError NetworkError::timedOut()
{
    return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
}

NetworkError NetworkError::answerTooLarge(qint64 limitBytes)
{
    const QString size = limitBytes >= 1024 * 1024 && limitBytes % (1024 * 1024) == 0
                             ? QStringLiteral("%1 MB").arg(limitBytes / (1024 * 1024))
                         : limitBytes >= 1024 && limitBytes % 1024 == 0 ? QStringLiteral("%1 KB").arg(limitBytes / 1024)
                                                                         : QStringLiteral("%1 bytes").arg(limitBytes);
    return NetworkError(QNetworkReply::UnknownContentError,
                        QStringLiteral("The server's answer was larger than %1 and was not read").arg(size));
}

NetworkError NetworkError::answerUnreadable(const QString &why)
{
    return NetworkError(QNetworkReply::UnknownContentError,
                        QStringLiteral("The server's answer could not be read: %1").arg(why));
}

ErrorInfo NetworkError::info() const
{
    return {QStringLiteral("QNetworkReply"), int(m_code), m_description};
}

QString redactedUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}
