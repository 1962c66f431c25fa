#include "services/account/TokenEndpoint.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "services/account/AuthorizeAddress.h"
#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <cmath>
#include <memory>

namespace {

// A token answer is a few kilobytes (tokens and their lifetimes); anything
// past this is not one.
constexpr qint64 kMaxTokenAnswerBytes = 64 * 1024;
// Latest "exp" shown as a date (the end of year 9999); anything later, or not a
// finite number, is treated as no expiry.
constexpr double kLatestExpirySeconds = 253'402'300'799.0;

QString formatDate(const QDateTime &date)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ")
           + locale.toString(local.time(), QLocale::ShortFormat);
}

void printExpiry(const Clock &clock, const QString &prefix, const QString &token)
{
    const std::optional<QDateTime> expiry = TokenEndpoint::jwtExpiry(token);
    if (!expiry)
        return;
    const qint64 minutes = clock.now().secsTo(*expiry) / 60;
    Console::print(prefix + formatDate(*expiry) + QStringLiteral(" (") + QString::number(minutes)
                   + QStringLiteral(" minutes from now)"));
}

void printExpiresIn(const QString &prefix, qint64 seconds)
{
    Console::print(prefix + QString::number(seconds) + QStringLiteral(" seconds (")
                   + QString::number(seconds / 60) + QStringLiteral(" minutes)"));
}

// The identity host says the refresh token itself is no longer valid (expired,
// revoked, already used). Only then is the session over: a 5xx, a rate limit or
// a proxy's error page says nothing about the grant.
bool refusesGrant(int status, const QByteArray &body, const QString &unreadable)
{
    if (status < 400 || status > 499 || status == 408 || status == 429)
        return false;
    // The token endpoint answers a refused grant with 400 (401 for a refused
    // client). One whose words cannot be read may well be that refusal:
    // keeping the grant would only have every later refresh refused again
    // while the user looks signed in.
    if (!unreadable.isEmpty())
        return status == 400 || status == 401;
    const QString error = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toString();
    return error == QLatin1String("invalid_grant") || error == QLatin1String("invalid_token");
}

} // namespace

TokenEndpoint::TokenEndpoint(EnvironmentManager &environment, Clock &clock, QObject *parent, Bounds bounds)
    : QObject(parent)
    , m_environment(environment)
    , m_clock(clock)
    // The body carries a code or refresh token: a redirect never takes it to
    // another origin.
    , m_http(new HttpClient({.transferTimeout = bounds.silence,
                             .redirects = QNetworkRequest::SameOriginRedirectPolicy,
                             .wholeTimeout = bounds.whole},
                            this))
{
}

// The client id is read per request: the environment may change between two.
QList<QPair<QString, QString>> TokenEndpoint::codeExchangeForm(const QString &code, const QString &codeVerifier) const
{
    return {
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("client_id"), m_environment.currentHosts().oauthClientId},
        {QStringLiteral("redirect_uri"), AuthorizeAddress::redirectURI},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
}

QList<QPair<QString, QString>> TokenEndpoint::refreshForm(const QString &refreshToken) const
{
    return {
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("client_id"), m_environment.currentHosts().oauthClientId},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("redirect_uri"), AuthorizeAddress::redirectURI},
    };
}

QCoro::Task<TokenEndpoint::TokenAnswer> TokenEndpoint::post(QList<QPair<QString, QString>> form)
{
    const QUrl url = HttpClient::joinPath(m_environment.currentHosts().identityUrl, QStringLiteral("/oauth/token"));
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw EndpointError::urlConstructionFailed();

    // Every value percent-encoded: a "+" left bare would reach the server as a blank.
    QByteArray body;
    for (const auto &[name, value] : form) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }

    QNetworkRequest request = m_http->request(url);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    const HttpClient::Reply reply = m_http->post(request, body, kMaxTokenAnswerBytes);
    auto answering = HttpClient::answered(reply.get());
    co_await std::move(answering);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (HttpClient::answerTooLarge(*reply)) {
        // A refusal too large to read is taken as one that cannot be read:
        // its status still tells whether the grant may have been refused.
        if (status.isValid() && status.toInt() >= 400 && status.toInt() <= 499)
            co_return TokenAnswer{status.toInt(), QByteArray(),
                                  QStringLiteral("it was larger than %1 KB").arg(kMaxTokenAnswerBytes / 1024)};
        throw NetworkError::answerTooLarge(kMaxTokenAnswerBytes);
    }

    // Cut mid-answer (a time-out, a lost connection): the status that came
    // first says nothing of the rest.
    if (!status.isValid() || HttpClient::failedInTransfer(*reply)) {
        if (reply->error() != QNetworkReply::NoError)
            throw NetworkError::fromReply(*reply);
        co_return TokenAnswer{};
    }
    // A refusal too large to read is taken as one that cannot be read: its
    // status still tells whether the grant may have been refused.
    if (HttpClient::answerBodyDropped(*reply))
        co_return TokenAnswer{status.toInt(), QByteArray(),
                              QStringLiteral("it was larger than %1 KB").arg(kMaxTokenAnswerBytes / 1024)};
    co_return TokenAnswer{status.toInt(), HttpClient::answer(*reply), HttpClient::answerUnreadable(*reply)};
}

TokenEndpoint::TokenGrant TokenEndpoint::readGrant(const QByteArray &body, const GrantLines &lines) const
{
    const OAuthTokenResponse response = OAuthTokenResponse::decode(body);
    Console::print(lines.gotToken + response.accessToken.left(20));
    if (response.expiresIn)
        printExpiresIn(lines.expiresIn, *response.expiresIn);
    const QString sessionToken = selectJWT(response);
    printExpiry(m_clock, lines.jwtExpiresAt, sessionToken);
    return TokenGrant{sessionToken, response.refreshToken};
}

QCoro::Task<TokenEndpoint::TokenGrant> TokenEndpoint::exchangeCodeForToken(QString code, QString codeVerifier)
{
    const TokenAnswer answer = co_await post(codeExchangeForm(code, codeVerifier));
    if (answer.status < 200 || answer.status > 299) {
        Console::print(QStringLiteral("❌ Token exchange failed with status: ") + QString::number(answer.status));
        throw EndpointError::invalidResponse();
    }
    if (!answer.unreadable.isEmpty())
        throw NetworkError::answerUnreadable(answer.unreadable);

    co_return readGrant(answer.body, {QStringLiteral("✅ Got OAuth access token: "), QStringLiteral("⏰ Token expires in: "),
                                      QStringLiteral("⏰ JWT expires at: ")});
}

void TokenEndpoint::endUnfinished()
{
    m_http->endUnfinished();
}

QCoro::Task<TokenEndpoint::TokenGrant> TokenEndpoint::refresh(QString refreshToken)
{
    const TokenAnswer answer = co_await post(refreshForm(refreshToken));
    if (answer.status == -1)
        throw EndpointError::invalidResponse();
    if (answer.status < 200 || answer.status > 299) {
        Console::print(QStringLiteral("❌ Token refresh failed with status: ") + QString::number(answer.status));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(answer.body);
        if (!answer.unreadable.isEmpty())
            Console::print(QStringLiteral("   Error response unreadable: ") + answer.unreadable);
        else
            Console::print(QStringLiteral("   Error response: ")
                           + (decoder.hasError() ? QStringLiteral("No error body") : text));
        if (refusesGrant(answer.status, answer.body, answer.unreadable))
            throw EndpointError::refusedGrant();
        throw EndpointError::invalidResponse();
    }
    if (!answer.unreadable.isEmpty())
        throw NetworkError::answerUnreadable(answer.unreadable);

    co_return readGrant(answer.body, {QStringLiteral("✅ Got refreshed access token: "),
                                      QStringLiteral("⏰ Refreshed token expires in: "),
                                      QStringLiteral("⏰ Refreshed JWT expires at: ")});
}

QString TokenEndpoint::selectJWT(const OAuthTokenResponse &response)
{
    if (response.idToken && response.idToken->startsWith(QLatin1String("eyJ"))) {
        Console::print(QStringLiteral("✅ Found JWT in id_token field: ") + response.idToken->left(50));
        return *response.idToken;
    }
    if (response.accessToken.startsWith(QLatin1String("eyJ"))) {
        Console::print(QStringLiteral("✅ Access token is already a JWT: ") + response.accessToken.left(50));
        return response.accessToken;
    }
    return response.accessToken;
}

std::optional<QDateTime> TokenEndpoint::jwtExpiry(const QString &token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray payload = pieces.at(1).toLatin1();
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue exp = document.object().value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    const double seconds = exp.toDouble();
    if (!std::isfinite(seconds) || std::abs(seconds) > kLatestExpirySeconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
}
