// The browser sign-in of the Authenticator: PKCE, the authorize page in the
// user's browser, and the callback that completes the session.
#include "services/account/Authenticator.h"

#include "platform/Console.h"
#include "platform/WebAuthenticationSession.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/account/AuthorizeAddress.h"
#include "services/account/Pkce.h"
#include "services/api/EnvironmentManager.h"

#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Domain for the errors this sign-in raises itself (no callback, no usable code or verifier), as
// opposed to those from the web session or the token exchange.
const QString kAuthErrorDomain = QStringLiteral("com.brisvel.auth");
// The one method name this sign-in passes to completeAuthentication, analytics and error reports.
const QString kMethod = QStringLiteral("oauth");

// The callback address as it may appear in a report: every "code" value is
// replaced, since an authorization code never leaves the process.
QString redactedCallback(const QUrl &url)
{
    // An unparseable address gives a fixed placeholder, so none of its text reaches a report.
    if (!url.isValid())
        return QStringLiteral("<unreadable address>");
    QUrl copy = url;
    QUrlQuery query(url);
    // Items are read fully encoded so that each value kept is written back exactly as it came;
    // only names are decoded for the comparison. For example, "?co%64e=abc&state=x" becomes
    // "?co%64e=[redacted]&state=x".
    const auto items = query.queryItems(QUrl::FullyEncoded);
    QUrlQuery redacted;
    for (const auto &[name, value] : items) {
        redacted.addQueryItem(name, QUrl::fromPercentEncoding(name.toLatin1()) == QLatin1String("code")
                                        ? QStringLiteral("[redacted]")
                                        : value);
    }
    copy.setQuery(redacted.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // The fragment is dropped entirely, so nothing after '#' reaches a report.
    copy.setFragment(QString());
    return copy.toString(QUrl::FullyEncoded);
}

} // namespace

QString Authenticator::generateCodeVerifier()
{
    return Pkce::generateCodeVerifier();
}

QString Authenticator::generateCodeChallenge(const QString &verifier)
{
    return Pkce::generateCodeChallenge(verifier);
}

std::optional<QUrl> Authenticator::buildAuthorizeURL() const
{
    // Without a challenge there is no authorize address; login sets one just before it calls this.
    if (!m_codeChallenge)
        return std::nullopt;
    return AuthorizeAddress::build(EnvironmentManager::shared().currentHosts(), *m_codeChallenge);
}

void Authenticator::login()
{
    // The sign-in takes over the published state at once, and any launch check stops showing as
    // running.
    setState(State::authenticating());
    setIsCheckingSession(false);

    // Both replace the values of any earlier sign-in.
    const quint64 signIn = ++m_signInSerial;
    m_codeVerifier = generateCodeVerifier();
    m_codeChallenge = generateCodeChallenge(*m_codeVerifier);

    const std::optional<QUrl> authURL = buildAuthorizeURL();
    if (!authURL) {
        Console::print(QStringLiteral("❌ Failed to build authorize URL"));
        // With no verifier left, any code that still arrives for this attempt fails in
        // handleCallback instead of being exchanged.
        m_codeVerifier.reset();
        setState(State::unauthorized());
        return;
    }
    Console::print(QStringLiteral("🔗 Opening authorization URL: ") + authURL->toString(QUrl::FullyEncoded));

    // The web session's callback holds only a QPointer, so a callback that arrives after the
    // Authenticator is destroyed does nothing.
    QPointer<Authenticator> self(this);
    const QUrl url = *authURL;
    auto *session = new WebAuthenticationSession(
        url, QUrl(redirectURI),
        [self, signIn, url](std::optional<QUrl> callbackURL, std::optional<GenericError> error) {
            if (!self)
                return;
            self->completeWebSession(signIn, url, std::move(callbackURL), std::move(error));
        },
        this);
    // The earlier session is left to end on its own: starting this one ends it
    // as cancelled, and it is deleted once it has told its end.
    if (m_authSession)
        m_authSession->deleteLater();
    m_authSession = session;

    Console::print(QStringLiteral("🚀 Starting authentication session..."));
    // On a failed start the verifier is dropped and the state returns to unauthorized, while
    // m_authSession still holds the session object.
    if (!session->start()) {
        Console::print(QStringLiteral("❌ Failed to start authentication session"));
        m_codeVerifier.reset();
        setState(State::unauthorized());
        return;
    }
    Console::print(QStringLiteral("✅ Authentication session started successfully"));
}

void Authenticator::completeWebSession(quint64 signIn, const QUrl &authURL, std::optional<QUrl> callbackURL,
                                       std::optional<GenericError> error)
{
    // Example: sign-in 2 starts while sign-in 1 waits; sign-in 1 then ends with signIn 1 ≠
    // m_signInSerial 2, so only its error is logged and the state stays with sign-in 2.
    if (signIn != m_signInSerial) {
        // A newer sign-in replaced this one: it ends as cancelled, and the state
        // belongs to the newer one.
        if (error)
            printAuthError(*error);
        return;
    }
    if (error) {
        handleAuthError(*error, authURL);
        return;
    }
    if (callbackURL) {
        QPointer<Authenticator> self(this);
        const QUrl url = *callbackURL;
        // handleCallback runs on a later event-loop turn, outside the web session's callback, and
        // its task is not awaited by anyone.
        QTimer::singleShot(0, this, [self, url] {
            if (self)
                self->handleCallback(url); // never throws; runs to its end on its own
        });
        return;
    }
    handleAuthError(GenericError(kAuthErrorDomain, 1001, QStringLiteral("No callback URL received from OAuth flow")),
                    authURL);
}

QCoro::Task<> Authenticator::handleCallback(QUrl callbackURL)
{
    QPointer<Authenticator> self(this);
    // The verifier serves one exchange only.
    const std::optional<QString> verifier = std::exchange(m_codeVerifier, std::nullopt);

    std::optional<QString> code;
    if (callbackURL.isValid()) {
        // Values are fully decoded here; only the first "code" item counts.
        for (const auto &[name, value] : QUrlQuery(callbackURL).queryItems(QUrl::FullyDecoded)) {
            if (name == QLatin1String("code")) {
                code = value;
                break;
            }
        }
    }
    // An empty code counts as missing. The report carries only the redacted address and whether a
    // verifier existed, never the code.
    if (!code || code->isEmpty() || !verifier) {
        Console::print(QStringLiteral("Invalid redirect URL or missing verifier"));
        const GenericError error(kAuthErrorDomain, 1003,
                                 QStringLiteral("Invalid OAuth redirect URL or missing code verifier"));
        reportAuthError(error, kMethod,
                        {{QStringLiteral("redirect_url"), redactedCallback(callbackURL)},
                         {QStringLiteral("has_verifier"), verifier.has_value()}});
        setState(State::unauthorized());
        setIsAuthenticated(false);
        co_return;
    }

    std::exception_ptr failure;
    try {
        const TokenGrant grant = co_await exchangeCodeForToken(*code, *verifier);
        // Each await may outlive the object; the QPointer checks stop before any member is
        // touched.
        if (!self)
            co_return;
        // The tokens are stored before the API token is set or the session completed. If saving
        // throws, neither happens and the failure path below runs.
        co_await keychain().saveTokens(grant.sessionToken, grant.refreshToken);
        if (!self)
            co_return;
        setSessionToken(grant.sessionToken);
        Console::print(QStringLiteral("✅ JWT token obtained"));
        co_await completeAuthentication(grant.sessionToken, kMethod);
        if (!self)
            co_return;
        // After the completion, so that the event carries the signed-in user.
        AnalyticsManager::shared().track(QStringLiteral("login"), {{QStringLiteral("method"), kMethod}});
        AnalyticsManager::shared().flush();
        Console::print(QStringLiteral("✅ OAuth login complete!"));
    } catch (...) {
        failure = std::current_exception();
    }
    // On success, or once the object is gone, there is nothing left to do.
    if (!failure || !self)
        co_return;

    try {
        // Rethrowing tells a std::exception, which is reported and shown to the user, from any
        // other exception, which is only logged.
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ Token exchange failed: ") + errorInfoOf(error).description);
        reportAuthError(error, kMethod, {{QStringLiteral("has_code"), true}, {QStringLiteral("has_verifier"), true}});
        ErrorAlertManager::shared().showError(QStringLiteral("Authentication Failed"),
                                              QStringLiteral("Failed to complete authentication. Please try again."),
                                              &error, ErrorContext::Authentication);
    } catch (...) {
        Console::print(QStringLiteral("❌ Token exchange failed: unknown error"));
    }
    // Every failed exchange, whatever its type, leaves the sign-in unauthorized and signed out.
    setState(State::unauthorized());
    setIsAuthenticated(false);
}

void Authenticator::printAuthError(const GenericError &error)
{
    const ErrorInfo info = error.info();
    Console::print(QStringLiteral("❌ Auth cancelled/failed: ") + info.description);
    Console::print(QStringLiteral("❌ Error code: ") + QString::number(info.code));
    Console::print(QStringLiteral("❌ Error domain: ") + info.domain);
}

void Authenticator::handleAuthError(const GenericError &error, const QUrl &authURL)
{
    printAuthError(error);
    m_codeVerifier.reset();
    const ErrorInfo info = error.info();
    // A cancellation by the user is only logged; any other error also goes to error reporting with
    // its code, its domain and the authorize address.
    const bool cancelled = info.domain == WebAuthenticationSession::errorDomain
                        && info.code == WebAuthenticationSession::canceledLogin;
    if (!cancelled) {
        reportAuthError(error, kMethod,
                        {{QStringLiteral("error_code"), qint64(info.code)},
                         {QStringLiteral("error_domain"), info.domain},
                         {QStringLiteral("auth_url"), authURL.toString(QUrl::FullyEncoded)}});
    }
    QPointer<Authenticator> self(this);
    const quint64 signIn = m_signInSerial;
    // The reset runs on a later event-loop turn and is skipped if a newer sign-in has started by
    // then, judged by the serial captured here.
    QTimer::singleShot(0, this, [self, signIn] {
        // A sign-in started meanwhile keeps its own state.
        if (!self || signIn != self->m_signInSerial)
            return;
        self->setState(State::unauthorized());
        self->setIsAuthenticated(false);
    });
}

void Authenticator::reportAuthError(const std::exception &error, const QString &method, const QVariantMap &context)
{
    QVariantMap details = context;
    // The email is added only when authorized with a profile; a sign-in failing before completion
    // has none to add.
    if (m_state.isAuthorized() && m_state.profile)
        details.insert(QStringLiteral("user_email"), m_state.profile->email);
    details.insert(QStringLiteral("auth_method"), method);
    ErrorReportingManager::shared().captureError(
        error, details, {{QStringLiteral("operation"), QStringLiteral("auth")}, {QStringLiteral("auth_method"), method}});
}
