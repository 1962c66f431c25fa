#include "services/api/Endpoint.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "services/api/ApiSession.h"
#include "services/api/EnvironmentManager.h"
#include "services/api/TokenRefresher.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <memory>

namespace {

QByteArray compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument holds only objects and arrays: wrap a scalar and unwrap it.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

QByteArray rawValue(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::GET: return "GET";
    case HTTPMethod::POST: return "POST";
    case HTTPMethod::PUT: return "PUT";
    case HTTPMethod::PATCH: return "PATCH";
    case HTTPMethod::DELETE: return "DELETE";
    }
    return "GET";
}

Endpoint::Endpoint(QString path, HTTPMethod method)
    : path(std::move(path))
    , httpMethod(method)
{
}

QUrl Endpoint::baseURL(AppEnvironment environment)
{
    return HttpClient::joinPath(EnvironmentManager::hosts(environment).webUrl, QStringLiteral("/api"));
}

std::optional<QUrl> Endpoint::url(const QUrl &baseURL) const
{
    if (customURL)
        return customURL;

    QString normalized = path;
    while (normalized.startsWith(QLatin1Char('?')))
        normalized.remove(0, 1);
    while (normalized.endsWith(QLatin1Char('?')))
        normalized.chop(1);
    if (!normalized.startsWith(QLatin1Char('/')))
        normalized.prepend(QLatin1Char('/'));

    QUrl url = baseURL;
    // A "?" or "#" inside the path is part of the path, never a query or fragment.
    normalized.replace(QLatin1Char('?'), QStringLiteral("%3F"));
    normalized.replace(QLatin1Char('#'), QStringLiteral("%23"));
    url.setPath(url.path() + normalized, QUrl::TolerantMode);
    if (queryItems) {
        QUrlQuery query;
        for (const auto &[name, value] : *queryItems) {
            // QUrlQuery leaves "+" alone, which servers read as a blank.
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<EndpointResponse> Endpoint::request(ApiSession &session, std::optional<QByteArray> body,
                                                bool isRetry) const
{
    return send(*this, &session, std::move(body), isRetry);
}

QCoro::Task<EndpointResponse> Endpoint::send(Endpoint endpoint, ApiSession *sessionPointer,
                                             std::optional<QByteArray> body, bool isRetry)
{
    // Read once: token, workspace and address belong together.
    const ApiSession::Snapshot credentials = sessionPointer->snapshot();
    std::shared_ptr<HttpClient> client = sessionPointer->http();
    Clock &clock = sessionPointer->clock();
    const QPointer<ApiSession> session(sessionPointer);
    const QUrl address = endpoint.requestURL(credentials.baseURL);

    // Credentials never follow a redirect to another origin (the client's policy).
    QNetworkRequest request = client->request(address);
    for (const auto &[name, value] : endpoint.headers(credentials))
        request.setRawHeader(name, value);
    const QByteArray payload = body ? *body : endpoint.payload();

    const double started = clock.monotonicSeconds();
    HttpClient::Reply reply = client->send(request, rawValue(endpoint.httpMethod), payload, endpoint.maxAnswerBytes);
    auto answering = HttpClient::answered(reply.get());
    co_await std::move(answering);
    // The clock lives as long as the session.
    const double elapsed = session ? clock.monotonicSeconds() - started : 0.0;
    if (HttpClient::answerTooLarge(*reply))
        throw NetworkError::answerTooLarge(endpoint.maxAnswerBytes);

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Cut mid-answer (a time-out, a lost connection): the status that came
    // first says nothing of the rest.
    if (!statusAttribute.isValid() || HttpClient::failedInTransfer(*reply)) {
        if (reply->error() != QNetworkReply::NoError)
            throw NetworkError::fromReply(*reply);
        throw NetworkError::badServerResponse();
    }
    const int status = statusAttribute.toInt();

    noteSlowRequest(endpoint, status, elapsed);

    if (status >= 200 && status <= 299) {
        if (const QString why = HttpClient::answerUnreadable(*reply); !why.isEmpty())
            throw NetworkError::answerUnreadable(why);
        EndpointResponse response;
        response.data = HttpClient::answer(*reply);
        response.statusCode = status;
        response.headers = reply->rawHeaderPairs();
        co_return response;
    }

    // The wait for a new token may never end (the program ends meanwhile): it
    // holds neither the reply nor the client, and a retry takes the session's.
    reply.reset();
    client.reset();
    auto renewing = renewOrFail(session, status, isRetry, credentials.accessToken);
    const bool renewed = co_await std::move(renewing);
    if (!renewed || !session)
        throw EndpointError::httpError(status);
    auto sending = send(endpoint, session.data(), body, true);
    co_return co_await std::move(sending);
}

void Endpoint::noteSlowRequest(const Endpoint &endpoint, int status, double elapsedSeconds)
{
    if (elapsedSeconds <= kSlowRequestSeconds)
        return;
    Console::print(QStringLiteral("⚠️  Slow API request: %1 %2 took %3s (HTTP %4)")
                       .arg(QString::fromLatin1(rawValue(endpoint.httpMethod)), endpoint.path,
                            QString::number(elapsedSeconds, 'f', 2), QString::number(status)));
}

QCoro::Task<bool> Endpoint::renewOrFail(QPointer<ApiSession> session, int status, bool isRetry,
                                        std::optional<QString> sentToken)
{
    if ((status == 401 || status == 403) && !isRetry) {
        Console::print(QStringLiteral("⚠️ HTTP %1 %2 - Token may be expired or invalid")
                           .arg(status)
                           .arg(status == 401 ? QStringLiteral("Unauthorized") : QStringLiteral("Forbidden")));
        // Refused for a token a refresh has replaced since the request went
        // out: another refresh would spend the refresh token once more (a
        // rotating one may then revoke the whole grant) for nothing. Checked
        // and, if need be, the hook asked in one step on this thread, so a
        // refresh cannot end in between.
        const std::optional<QString> current = session ? session->accessToken() : std::nullopt;
        if (current && current != sentToken) {
            Console::print(QStringLiteral("✅ Token refreshed, retrying request..."));
            co_return true;
        }
        Console::print(QStringLiteral("🔄 Attempting token refresh and retry..."));
        std::exception_ptr transientFailure;
        if (QPointer<TokenRefresher> hook = session ? session->refresher() : nullptr) {
            const TokenRefresher::Result refresh = co_await hook->refreshForRefusedRequest();
            if (refresh.refreshed && session) {
                Console::print(QStringLiteral("✅ Token refreshed, retrying request..."));
                co_return true;
            }
            transientFailure = refresh.transientFailure;
        } else {
            Console::print(QStringLiteral("⚠️ No Authenticator available for token refresh"));
        }
        // The identity host could not be asked (unreachable, failing, timed
        // out): the request fails with that, not as a refused token, and the
        // session stands.
        if (transientFailure) {
            Console::print(QStringLiteral("❌ Token refresh failed, keeping the session"));
            std::rethrow_exception(transientFailure);
        }
        Console::print(QStringLiteral("❌ Token refresh failed, clearing session"));
    }

    if (status == 401)
        throw EndpointError::unauthorized();
    if (status == 403)
        throw EndpointError::forbidden();
    throw EndpointError::httpError(status);
}

QUrl Endpoint::requestURL(const QUrl &baseURL) const
{
    const std::optional<QUrl> address = url(baseURL);
    if (!address)
        throw EndpointError::urlConstructionFailed();
    // The API speaks HTTP only; other schemes would reach local files.
    if (address->scheme() != QLatin1String("https") && address->scheme() != QLatin1String("http"))
        throw NetworkError::badServerResponse();
    return *address;
}

QList<QPair<QByteArray, QByteArray>> Endpoint::headers(const ApiSession::Snapshot &credentials) const
{
    QList<QPair<QByteArray, QByteArray>> list{{"Accept", "application/json"},
                                              {"Content-Type", "application/json"},
                                              {"X-API-Version", "2023-01-01"}};
    if (const auto &token = credentials.accessToken)
        list.append({"Authorization", "Bearer " + token->toUtf8()});
    const std::optional<QString> tenant = workspaceId ? workspaceId : credentials.tenantId;
    if (tenant)
        list.append({"brisvel-tenant", tenant->toUtf8()});
    return list;
}

QByteArray Endpoint::payload() const
{
    return requestBody ? compactJson(*requestBody) : QByteArray();
}

std::optional<QString> Endpoint::pathSegment(const QString &value)
{
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
