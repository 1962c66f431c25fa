#pragma once

#include "services/api/Profile.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// What the browser sign-in needs of the session it signs into: the session's
// published state changes only through these steps.
class SignInTarget
{
public:
    // Signing in through the browser: state "authenticating", no longer checking.
    virtual void signInStarted() = 0;
    // The browser could not be sent anywhere: state "unauthorized".
    virtual void signInNotStarted() = 0;
    // The sign-in ended without a session: "unauthorized", not authenticated.
    virtual void signInFailed() = 0;
    // The token the exchange gave becomes the one the API calls carry.
    virtual void adoptSessionToken(const QString &token) = 0;
    // Profile, signed-in state, workspaces; passes request and decoding failures on.
    virtual QCoro::Task<> completeAuthentication(QString token, QString method) = 0;
    // The signed-in user, for reports.
    virtual std::optional<Profile> signedInProfile() const = 0;

protected:
    ~SignInTarget() = default;
};
