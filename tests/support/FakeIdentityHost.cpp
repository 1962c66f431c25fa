#include "FakeIdentityHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

QString FakeIdentityHost::TokenRequest::value(const QString &name) const
{
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return QString();
}

FakeIdentityHost::FakeIdentityHost(FakeService &service, QObject *parent)
    : QObject(parent)
{
    service.routeDeferred("POST", QStringLiteral("/oauth/token"),
                          [this](const RecordedRequest &recorded, std::shared_ptr<PendingReply> reply) {
                              TokenRequest request;
                              request.body = recorded.body;
                              request.contentType = recorded.header("Content-Type");
                              // Form decoding: "+" is a blank, so a client that
                              // leaves "+" bare shows up as a changed value.
                              for (const QByteArray &pair : recorded.body.split('&')) {
                                  if (pair.isEmpty())
                                      continue;
                                  const int eq = pair.indexOf('=');
                                  QByteArray name = eq < 0 ? pair : pair.left(eq);
                                  QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
                                  name.replace('+', ' ');
                                  value.replace('+', ' ');
                                  request.fields.append({QUrl::fromPercentEncoding(name),
                                                         QUrl::fromPercentEncoding(value)});
                              }
                              m_requests.append(request);
                              if (dropConnections) {
                                  reply->send(FakeResponse::drop());
                                  return;
                              }
                              FakeResponse response = m_queue.isEmpty() ? answer(request) : m_queue.takeFirst();
                              if (response.delayMs == 0)
                                  response.delayMs = delayMs;
                              if (m_holding)
                                  m_held.append({reply, response});
                              else
                                  reply->send(response);
                          });
}

void FakeIdentityHost::enqueue(const FakeResponse &response)
{
    m_queue.append(response);
}

void FakeIdentityHost::release()
{
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &entry : held)
        entry.reply->send(entry.response);
}

QString FakeIdentityHost::issueRefreshToken()
{
    const QString token = QStringLiteral("refresh+%1/token").arg(++m_serial);
    m_refreshTokens.insert(token);
    m_lastRefreshToken = token;
    return token;
}

void FakeIdentityHost::revokeAll()
{
    m_refreshTokens.clear();
    m_accessTokens.clear();
}

QString FakeIdentityHost::makeJwt(const QJsonValue &exp, const QString &subject)
{
    const auto part = [](const QJsonObject &object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    QJsonObject payload{{QStringLiteral("sub"), subject}};
    if (!exp.isUndefined())
        payload.insert(QStringLiteral("exp"), exp);
    return QString::fromLatin1(part(QJsonObject{{QStringLiteral("alg"), QStringLiteral("RS256")},
                                                {QStringLiteral("typ"), QStringLiteral("JWT")}})
                               + '.' + part(payload) + ".c2lnbmF0dXJl");
}

FakeResponse FakeIdentityHost::grant()
{
    const QString access = makeJwt(QJsonValue(qint64(4'102'444'800)), QStringLiteral("user-%1").arg(++m_serial));
    m_accessTokens.insert(access);
    m_lastAccessToken = access;
    QJsonObject body{{QStringLiteral("access_token"), access},
                     {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                     {QStringLiteral("expires_in"), 3600}};
    if (answerWithIdToken)
        body.insert(QStringLiteral("id_token"), access);
    if (rotateRefreshTokens)
        body.insert(QStringLiteral("refresh_token"), issueRefreshToken());
    return FakeResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeResponse FakeIdentityHost::answer(const TokenRequest &request)
{
    const FakeResponse refused = FakeResponse::json(400, R"({"error":"invalid_grant"})");
    const QString grantType = request.value(QStringLiteral("grant_type"));
    if (grantType == QLatin1String("authorization_code")) {
        if (!m_codes.remove(request.value(QStringLiteral("code"))))
            return refused;
        return grant();
    }
    if (grantType == QLatin1String("refresh_token")) {
        const QString presented = request.value(QStringLiteral("refresh_token"));
        if (m_retired.contains(presented)) {
            m_reused.append(presented);
            if (revokeOnReuse)
                revokeAll();
            return refused;
        }
        if (!m_refreshTokens.contains(presented))
            return refused;
        if (rotateRefreshTokens) {
            m_refreshTokens.remove(presented);
            m_retired.insert(presented);
        }
        return grant();
    }
    return FakeResponse::json(400, R"({"error":"unsupported_grant_type"})");
}
