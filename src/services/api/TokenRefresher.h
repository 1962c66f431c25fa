#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>

// The API client's refresh hook: the session object renews the access token
// after the API refused one. Never throws.
class TokenRefresher : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        // A new access token is in place.
        bool refreshed = false;
        // Why the refresh could not be made when the session still stands (the
        // identity host unreachable or failing): the refused request fails with
        // this rather than as a refused token. Empty when refreshed, or when the
        // credentials were refused for good.
        std::exception_ptr transientFailure;
    };

    using QObject::QObject;

    // True when a new token is in place.
    virtual QCoro::Task<bool> refreshTokenForAPICall() = 0;
    // The same refresh, telling a passing failure from a refusal.
    virtual QCoro::Task<Result> refreshForRefusedRequest()
    {
        const bool refreshed = co_await refreshTokenForAPICall();
        co_return Result{refreshed, {}};
    }
};
