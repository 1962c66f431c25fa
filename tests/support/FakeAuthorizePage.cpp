#include "FakeAuthorizePage.h"

FakeAuthorizePage::FakeAuthorizePage(FakeService &service)
{
    service.route("GET", QStringLiteral("/oauth/authorize"),
                  [this](const RecordedRequest &request) { return answer(request); });
}

FakeResponse FakeAuthorizePage::answer(const RecordedRequest &request) const
{
    const QString redirect = request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    if (redirect.isEmpty() || request.query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return FakeResponse::text(400, "invalid_request");
    QUrl location(redirect);
    location.setQuery(m_error.isEmpty() ? QStringLiteral("code=") + QString::fromLatin1(QUrl::toPercentEncoding(m_code))
                                        : QStringLiteral("error=") + QString::fromLatin1(QUrl::toPercentEncoding(m_error)),
                      QUrl::StrictMode);
    FakeResponse response = FakeResponse::text(302);
    response.headers.append({"Location", location.toEncoded()});
    return response;
}
