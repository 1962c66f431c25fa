#include "services/account/SessionWiring.h"

#include "services/AnalyticsManager.h"
#include "services/ErrorReportingManager.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "services/api/ApiSession.h"

#include <QPointer>

namespace {

// Analytics traits follow the workspace: the user is identified again with it.
void identifyAgain(const Authenticator &session, AnalyticsManager &analytics)
{
    const Authenticator::State state = session.state();
    if (state.isAuthorized() && state.profile)
        analytics.identify(*state.profile);
}

} // namespace

void SessionWiring::connect(Authenticator &session, ApiSession &api, AnalyticsManager &analytics,
                            ErrorReportingManager &reports, WebSocketManager &socket)
{
    api.setRefresher(&session);
    // Direct connections throughout: each step happens at the moment the
    // session announces it, before the session goes on.
    QObject::connect(&session, &Authenticator::accessTokenChanged, &session,
                     [&api](const std::optional<QString> &token) { api.setAccessToken(token); });
    QObject::connect(&session, &Authenticator::tenantChanged, &session, [&session, &api] {
        const std::optional<Tenant> tenant = session.tenant();
        api.setTenantId(tenant ? std::optional<QString>(tenant->id) : std::nullopt);
    });

    QObject::connect(&session, &Authenticator::sessionStarted, &analytics, [&analytics, &reports](const Profile &profile) {
        analytics.identify(profile);
        reports.identifyUser(profile.id);
    });
    QObject::connect(&session, &Authenticator::sessionReady, &socket, [&socket] { socket.connect(); });
    QObject::connect(&session, &Authenticator::sessionEnded, &socket,
                     [&analytics, &reports, &socket](Authenticator::SessionEnd how) {
                         if (how == Authenticator::SessionEnd::SignedOut) {
                             // Tracked for the user before the identity is forgotten.
                             analytics.track(QStringLiteral("logout"));
                             analytics.reset();
                             socket.disconnect();
                             reports.clearUser();
                         } else {
                             reports.clearUser();
                             // The socket still carries the old token and workspace.
                             socket.disconnect();
                         }
                     });

    QObject::connect(&session, &Authenticator::workspaceSelected, &socket, [&session, &analytics, &socket] {
        if (socket.isConnected()) {
            // Sent after the selection has finished, as its own step.
            QPointer<WebSocketManager> target(&socket);
            QMetaObject::invokeMethod(
                &socket,
                [target] {
                    if (target)
                        target->joinTenant();
                },
                Qt::QueuedConnection);
        }
        identifyAgain(session, analytics);
    });
    QObject::connect(&session, &Authenticator::workspaceRestored, &analytics,
                     [&session, &analytics] { identifyAgain(session, analytics); });

    QObject::connect(&session, &Authenticator::signedIn, &analytics, [&analytics](const QString &method) {
        analytics.track(QStringLiteral("login"), {{QStringLiteral("method"), method}});
        analytics.flush();
    });
}
