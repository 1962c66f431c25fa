#pragma once

#include "services/api/ApiSession.h"
#include "services/api/TokenRefresher.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <chrono>

// The identity host's part as the session's refresh hook plays it: one refresh
// at a time, which every refused request waiting meanwhile shares.
class SharedRefresher : public TokenRefresher
{
    Q_OBJECT
public:
    QCoro::Task<bool> refreshTokenForAPICall() override
    {
        ++asked;
        if (m_running) {
            co_await qCoro(this, &SharedRefresher::refreshed);
            co_return result;
        }
        m_running = true;
        ++refreshes;
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (result && session)
            session->setAccessToken(QStringLiteral("fresh"));
        m_running = false;
        Q_EMIT refreshed();
        co_return result;
    }

    ApiSession *session = nullptr;
    bool result = true;
    int asked = 0;
    int refreshes = 0;

Q_SIGNALS:
    void refreshed();

private:
    bool m_running = false;
};
