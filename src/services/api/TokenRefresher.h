#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

// The API client's refresh hook: the session object renews the access token
// after the API refused one. Returns true when a new token is in place; never throws.
class TokenRefresher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<bool> refreshTokenForAPICall() = 0;
};
