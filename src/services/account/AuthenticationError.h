#pragma once

#include "platform/AppError.h"

// Failures of the session itself (not of a request). notAuthenticated is raised
// by an operation that needs a signed-in session, and when the session was ended
// while an operation waited, so its late result is not applied.
class AuthenticationError : public AppError
{
public:
    enum class Kind { NotAuthenticated, InvalidResponse, InvalidToken };

    static AuthenticationError notAuthenticated() { return AuthenticationError(Kind::NotAuthenticated); }
    static AuthenticationError invalidResponse() { return AuthenticationError(Kind::InvalidResponse); }
    static AuthenticationError invalidToken() { return AuthenticationError(Kind::InvalidToken); }

    Kind kind() const { return m_kind; }
    ErrorInfo info() const override;

private:
    explicit AuthenticationError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};
