#pragma once

#include <QString>

// The proof key of a browser sign-in (S256): a random verifier kept by the
// program and the challenge derived from it that goes to the authorize page.
class Pkce
{
public:
    static inline const QString verifierAlphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~");
    static constexpr int verifierLength = 64;

    // 64 characters, each drawn uniformly from the alphabet with the system's
    // secure random source.
    static QString generateCodeVerifier();
    // The "state" of a sign-in: 32 characters of the same alphabet, from the same
    // source. The identity host hands it back with the callback, which tells
    // the callback of this sign-in from any other.
    static QString generateState();
    // Base64url of the SHA-256 of the verifier's UTF-8 bytes, without padding.
    static QString generateCodeChallenge(const QString &verifier);
};
