#include "services/account/OAuthTokenResponse.h"

#include "services/api/DecodingError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

std::optional<QString> text(const QJsonObject &object, const QString &key, bool required)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        if (required)
            throw value.isUndefined() ? DecodingError::keyNotFound(key) : DecodingError::valueNotFound(key);
        return std::nullopt;
    }
    if (!value.isString())
        throw DecodingError::typeMismatch(key, QStringLiteral("a string"));
    return value.toString();
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.toDouble();
    // Whole numbers only, and only those a 64-bit integer holds.
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number
        || std::abs(number) >= 9.2e18)
        throw DecodingError::typeMismatch(key, QStringLiteral("an integer"));
    return qint64(number);
}

} // namespace

OAuthTokenResponse OAuthTokenResponse::decode(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw DecodingError::dataCorrupted(QString(), QStringLiteral("The token answer is not a JSON object."));
    const QJsonObject object = document.object();

    OAuthTokenResponse response;
    response.accessToken = *text(object, QStringLiteral("access_token"), true);
    response.refreshToken = text(object, QStringLiteral("refresh_token"), false);
    response.tokenType = *text(object, QStringLiteral("token_type"), true);
    response.expiresIn = integer(object, QStringLiteral("expires_in"));
    response.idToken = text(object, QStringLiteral("id_token"), false);
    return response;
}
