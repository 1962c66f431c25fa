#pragma once

class AnalyticsManager;
class ApiSession;
class Authenticator;
class ErrorReportingManager;
class WebSocketManager;

// How the rest of the program follows the session: the analytics identity and
// events, the crash-report user, the token and workspace every API call
// carries (the session also renews a refused token), and the realtime socket. The composition root connects these once;
// tests of the session connect the same.
class SessionWiring
{
public:
    static void connect(Authenticator &session, ApiSession &api, AnalyticsManager &analytics,
                        ErrorReportingManager &reports, WebSocketManager &socket);
};
