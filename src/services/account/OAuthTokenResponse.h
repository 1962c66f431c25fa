#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A successful answer of the identity host's token endpoint. Decoded strictly,
// with the keys exactly as the endpoint writes them.
struct OAuthTokenResponse
{
    QString accessToken;
    std::optional<QString> refreshToken;
    QString tokenType;
    std::optional<qint64> expiresIn;
    std::optional<QString> idToken;

    // Throws DecodingError when "access_token" or "token_type" is missing or any
    // known key holds a value of the wrong type.
    static OAuthTokenResponse decode(const QByteArray &body);
};
