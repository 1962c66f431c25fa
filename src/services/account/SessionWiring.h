#pragma once

class AnalyticsManager;
class Authenticator;
class ErrorReportingManager;
class WebSocketManager;

// How the rest of the program follows the session: the analytics identity and
// events, the crash-report user, the token and workspace every API call
// carries, and the realtime socket. The composition root connects these once;
// tests of the session connect the same.
class SessionWiring
{
public:
    static void connect(Authenticator &session, AnalyticsManager &analytics, ErrorReportingManager &reports,
                        WebSocketManager &socket);
};
