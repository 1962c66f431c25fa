#pragma once

#include <QString>
#include <QUrl>
#include <optional>

struct EnvironmentHosts;

// The identity host's authorize page for a browser sign-in with PKCE.
class AuthorizeAddress
{
public:
    static inline const QString redirectURI = QStringLiteral("brisvel-macos://auth/callback");
    static inline const QString scope = QStringLiteral("openid profile email");

    // "<identity host>/oauth/authorize" with exactly "client_id", "response_type",
    // "redirect_uri", "scope", "code_challenge", "code_challenge_method" and
    // "state", in that order; none when the identity address cannot give one.
    static std::optional<QUrl> build(const EnvironmentHosts &hosts, const QString &codeChallenge,
                                     const QString &state);
};
