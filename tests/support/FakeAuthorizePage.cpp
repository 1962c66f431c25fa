#include "FakeAuthorizePage.h"

#include "FakeIdentityHost.h"

#include <QUuid>

FakeAuthorizePage::FakeAuthorizePage(FakeService &service)
{
    service.route("GET", QStringLiteral("/oauth/authorize"),
                  [this](const RecordedRequest &request) { return answer(request); });
}

void FakeAuthorizePage::issueCodesFor(FakeIdentityHost &identity)
{
    m_identity = &identity;
}

void FakeAuthorizePage::registerClient(const QString &clientId, const QString &redirectUri)
{
    m_client = std::make_pair(clientId, redirectUri);
}

FakeResponse FakeAuthorizePage::answer(const RecordedRequest &request)
{
    const QString redirect = request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    if (redirect.isEmpty() || request.query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return FakeResponse::text(400, "invalid_request");
    if (m_client
        && (request.query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != m_client->first
            || redirect != m_client->second))
        return FakeResponse::text(400, "unknown client or redirect address");
    QString code = m_code;
    if (m_identity && m_error.isEmpty()) {
        code = QStringLiteral("code-%1-%2").arg(++m_issued).arg(QUuid::createUuid().toString(QUuid::Id128));
        m_identity->expectCode(code);
    }
    QUrl location(redirect);
    QString query = m_error.isEmpty() ? QStringLiteral("code=") + QString::fromLatin1(QUrl::toPercentEncoding(code))
                                      : QStringLiteral("error=") + QString::fromLatin1(QUrl::toPercentEncoding(m_error));
    // Handed back as it came, as identity servers do.
    if (request.query.hasQueryItem(QStringLiteral("state")))
        query += QStringLiteral("&state=")
                 + QString::fromLatin1(QUrl::toPercentEncoding(
                     request.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)));
    location.setQuery(query, QUrl::StrictMode);
    FakeResponse response = FakeResponse::text(302);
    response.headers.append({"Location", location.toEncoded()});
    return response;
}
