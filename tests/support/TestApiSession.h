#pragma once

#include "platform/Clock.h"
#include "services/api/ApiSession.h"

#include <QString>
#include <optional>

// An API session of the test's own, as the composition root makes one for the
// program: over the given back-end choice, with the system clock unless given
// another, starting with the given token and workspace (none by default), with
// the program's request time-outs unless given shorter ones.
class TestApiSession
{
public:
    explicit TestApiSession(EnvironmentManager &environment, const std::optional<QString> &token = std::nullopt,
                            const std::optional<QString> &tenantId = std::nullopt, Clock *clock = nullptr,
                            ApiSession::Timings timings = {})
        : m_session(environment, clock ? *clock : m_systemClock, nullptr, timings)
    {
        m_session.setAccessToken(token);
        m_session.setTenantId(tenantId);
    }
    TestApiSession(const TestApiSession &) = delete;
    TestApiSession &operator=(const TestApiSession &) = delete;

    ApiSession &session() { return m_session; }
    operator ApiSession &() { return m_session; }
    ApiSession *operator->() { return &m_session; }

private:
    SystemClock m_systemClock;
    ApiSession m_session;
};
