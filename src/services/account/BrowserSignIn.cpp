/*
 * Runs a browser PKCE sign-in: login() makes a fresh verifier, challenge and state, builds the
 * authorize address and hands it to a web authentication session. The session's end comes back
 * through completeWebSession, which ignores the end of any older sign-in by comparing the serial
 * each login() takes. The callback is handled on a later event-loop turn: its code and the
 * one-shot verifier go to the token endpoint, the tokens are saved and the session is completed.
 * Failures are printed, reported unless the user cancelled, and end the sign-in as failed.
 */
#include "services/account/BrowserSignIn.h"

#include "platform/Console.h"
#include "platform/WebAuthenticationSession.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/account/AuthorizeAddress.h"
#include "services/account/Pkce.h"
#include "services/account/SignInTarget.h"
#include "services/account/TokenEndpoint.h"
#include "services/account/TokenStore.h"
#include "services/api/EnvironmentManager.h"

#include <QTimer>
#include <QUrlQuery>

namespace {

// Domain of the errors made here: code 1001 when no callback arrived, 1003 for an unusable
// callback.
const QString kAuthErrorDomain = QStringLiteral("com.brisvel.auth");
const QString kMethod = QStringLiteral("oauth");

// The callback address as it may appear in a report: every "code" value is
// replaced, since an authorization code never leaves the process.
QString redactedCallback(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("<unreadable address>");
    QUrl copy = url;
    QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyEncoded);
    QUrlQuery redacted;
    for (const auto &[name, value] : items) {
        // Names are compared after decoding, so an item spelled "%63ode" is redacted too. Other
        // values stay fully encoded as they came.
        redacted.addQueryItem(name, QUrl::fromPercentEncoding(name.toLatin1()) == QLatin1String("code")
                                        ? QStringLiteral("[redacted]")
                                        : value);
    }
    copy.setQuery(redacted.query(QUrl::FullyEncoded), QUrl::StrictMode);
    copy.setFragment(QString());
    return copy.toString(QUrl::FullyEncoded);
}

// The first "code" item's value, when the address has one.
std::optional<QString> codeOf(const QUrl &callbackURL)
{
    if (!callbackURL.isValid())
        return std::nullopt;
    // The value comes back decoded. A "code" item with an empty value is still returned here, and
    // the caller rejects it.
    for (const auto &[name, value] : QUrlQuery(callbackURL).queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("code"))
            return value;
    }
    return std::nullopt;
}

} // namespace

BrowserSignIn::BrowserSignIn(SignInTarget &session, TokenEndpoint &tokenEndpoint, TokenStore &store,
                             EnvironmentManager &environment, ErrorReportingManager &reports,
                             ErrorAlertManager &alerts, UrlOpener &browser, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_tokenEndpoint(tokenEndpoint)
    , m_store(store)
    , m_environment(environment)
    , m_reports(reports)
    , m_alerts(alerts)
    , m_browser(browser)
{
}

QString BrowserSignIn::generateCodeVerifier()
{
    return Pkce::generateCodeVerifier();
}

QString BrowserSignIn::generateCodeChallenge(const QString &verifier)
{
    return Pkce::generateCodeChallenge(verifier);
}

std::optional<QUrl> BrowserSignIn::buildAuthorizeURL() const
{
    // Before the first login() there is no challenge, so there is no address. A missing state
    // becomes an empty string.
    if (!m_codeChallenge)
        return std::nullopt;
    return AuthorizeAddress::build(m_environment.currentHosts(), *m_codeChallenge, m_state.value_or(QString()));
}

void BrowserSignIn::login()
{
    m_session.signInStarted();
    setAddressToOpenByHand(std::nullopt);

    // Both replace the values of any earlier sign-in.
    const quint64 signIn = ++m_signInSerial;
    // Each sign-in gets its own verifier, challenge and state, and the serial ties every later
    // callback to it.
    m_codeVerifier = generateCodeVerifier();
    m_codeChallenge = generateCodeChallenge(*m_codeVerifier);
    m_state = Pkce::generateState();

    const std::optional<QUrl> authURL = buildAuthorizeURL();
    if (!authURL) {
        Console::print(QStringLiteral("❌ Failed to build authorize URL"));
        // Only the verifier is cleared here; the challenge and state stay until the next login().
        m_codeVerifier.reset();
        m_session.signInNotStarted();
        return;
    }
    Console::print(QStringLiteral("🔗 Opening authorization URL: ") + authURL->toString(QUrl::FullyEncoded));

    Console::print(QStringLiteral("🚀 Starting authentication session..."));
    if (!startWebSession(*authURL, signIn)) {
        Console::print(QStringLiteral("❌ Failed to start authentication session"));
        // start() can report failure while the session still waits for a callback. In that case
        // the sign-in stays open and its address is published instead of ending it.
        if (m_authSession && m_authSession->isPending()) {
            // No browser took the page, but the sign-in goes on for a page
            // opened by hand.
            setAddressToOpenByHand(*authURL);
            return;
        }
        m_codeVerifier.reset();
        m_session.signInNotStarted();
        return;
    }
    Console::print(QStringLiteral("✅ Authentication session started successfully"));
}

bool BrowserSignIn::startWebSession(const QUrl &authURL, quint64 signIn)
{
    // The completion handler may run after this object is gone; the guarded pointer makes it do
    // nothing then.
    QPointer<BrowserSignIn> self(this);
    auto *session = new WebAuthenticationSession(
        m_browser, authURL, QUrl(AuthorizeAddress::redirectURI), m_state.value_or(QString()),
        [self, signIn, authURL](std::optional<QUrl> callbackURL, std::optional<GenericError> error) {
            if (!self)
                return;
            self->completeWebSession(signIn, authURL, std::move(callbackURL), std::move(error));
        },
        this);
    // The earlier session is left to end on its own: starting this one ends it
    // as cancelled, and it is deleted once it has told its end.
    if (m_authSession)
        m_authSession->deleteLater();
    m_authSession = session;
    // The signal is ignored when it belongs to a sign-in that a newer login() has replaced.
    connect(session, &WebAuthenticationSession::browserNotOpened, this, [this, signIn, authURL] {
        if (signIn != m_signInSerial)
            return;
        Console::print(QStringLiteral("❌ No browser opened the authorization URL"));
        setAddressToOpenByHand(authURL);
    });
    return session->start();
}

void BrowserSignIn::completeWebSession(quint64 signIn, const QUrl &authURL, std::optional<QUrl> callbackURL,
                                       std::optional<GenericError> error)
{
    // Any end of the current sign-in withdraws the address offered for opening by hand.
    if (signIn == m_signInSerial)
        setAddressToOpenByHand(std::nullopt);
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
        QPointer<BrowserSignIn> self(this);
        const QUrl url = *callbackURL;
        // The callback is handled from the event loop rather than inside the session's report of
        // its end. The returned task is not kept.
        QTimer::singleShot(0, this, [self, url] {
            if (self)
                self->handleCallback(url); // never throws; runs to its end on its own
        });
        return;
    }
    // Neither a callback nor an error arrived. This ends as error 1001, which is reported because
    // it is not a cancellation.
    handleAuthError(GenericError(kAuthErrorDomain, 1001, QStringLiteral("No callback URL received from OAuth flow")),
                    authURL);
}

QCoro::Task<> BrowserSignIn::handleCallback(QUrl callbackURL)
{
    // The verifier serves one exchange only.
    const std::optional<QString> verifier = std::exchange(m_codeVerifier, std::nullopt);
    const std::optional<QString> code = codeOf(callbackURL);
    // Rejected when there is no code, when the code is empty, or when the verifier was already
    // used or cleared.
    if (!code || code->isEmpty() || !verifier) {
        rejectCallback(callbackURL, verifier.has_value());
        co_return;
    }
    co_await exchangeAndComplete(*code, *verifier);
}

void BrowserSignIn::rejectCallback(const QUrl &callbackURL, bool hadVerifier)
{
    Console::print(QStringLiteral("Invalid redirect URL or missing verifier"));
    const GenericError error(kAuthErrorDomain, 1003, QStringLiteral("Invalid OAuth redirect URL or missing code verifier"));
    // The report carries the callback with its code redacted, plus whether a verifier was present.
    reportAuthError(error, kMethod,
                    {{QStringLiteral("redirect_url"), redactedCallback(callbackURL)},
                     {QStringLiteral("has_verifier"), hadVerifier}});
    m_session.signInFailed();
}

QCoro::Task<> BrowserSignIn::exchangeAndComplete(QString code, QString verifier)
{
    // Each co_await may outlive this object. After each one, a null pointer stops the remaining
    // steps before they touch members.
    QPointer<BrowserSignIn> self(this);
    try {
        const TokenEndpoint::TokenGrant grant = co_await m_tokenEndpoint.exchangeCodeForToken(code, verifier);
        if (!self)
            co_return;
        co_await m_store.saveTokens(grant.sessionToken, grant.refreshToken);
        if (!self)
            co_return;
        // The session token is adopted before completeAuthentication runs with it.
        m_session.adoptSessionToken(grant.sessionToken);
        Console::print(QStringLiteral("✅ JWT token obtained"));
        co_await m_session.completeAuthentication(grant.sessionToken, kMethod);
        if (!self)
            co_return;
        // After the completion, so that the "login" event carries the signed-in user.
        Q_EMIT signedIn(kMethod);
        Console::print(QStringLiteral("✅ OAuth login complete!"));
    } catch (...) {
        // A throw from the exchange, the save or the completion ends here. Nothing is done if this
        // object is already gone.
        if (self)
            failExchange(std::current_exception());
    }
}

void BrowserSignIn::failExchange(const std::exception_ptr &failure)
{
    try {
        // Rethrowing recovers the type. A std::exception is printed, reported and shown as an
        // alert; anything else is only printed. Both paths end the sign-in as failed.
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ Token exchange failed: ") + errorInfoOf(error).description);
        reportAuthError(error, kMethod, {{QStringLiteral("has_code"), true}, {QStringLiteral("has_verifier"), true}});
        m_alerts.showError(QStringLiteral("Authentication Failed"),
                           QStringLiteral("Failed to complete authentication. Please try again."), &error,
                           ErrorContext::Authentication);
    } catch (...) {
        Console::print(QStringLiteral("❌ Token exchange failed: unknown error"));
    }
    m_session.signInFailed();
}

void BrowserSignIn::setAddressToOpenByHand(std::optional<QUrl> address)
{
    // Only an actual change emits, so the repeated clearing at each login and each end stays
    // silent.
    if (address == m_addressToOpenByHand)
        return;
    m_addressToOpenByHand = std::move(address);
    Q_EMIT addressToOpenByHandChanged();
}

void BrowserSignIn::printAuthError(const GenericError &error)
{
    const ErrorInfo info = error.info();
    Console::print(QStringLiteral("❌ Auth cancelled/failed: ") + info.description);
    Console::print(QStringLiteral("❌ Error code: ") + QString::number(info.code));
    Console::print(QStringLiteral("❌ Error domain: ") + info.domain);
}

void BrowserSignIn::handleAuthError(const GenericError &error, const QUrl &authURL)
{
    printAuthError(error);
    m_codeVerifier.reset();
    const ErrorInfo info = error.info();
    // Only the session's own canceledLogin code counts as the user cancelling. That case is not
    // reported, but it still ends the sign-in as failed.
    const bool cancelled = info.domain == WebAuthenticationSession::errorDomain
                        && info.code == WebAuthenticationSession::canceledLogin;
    if (!cancelled) {
        reportAuthError(error, kMethod,
                        {{QStringLiteral("error_code"), qint64(info.code)},
                         {QStringLiteral("error_domain"), info.domain},
                         {QStringLiteral("auth_url"), authURL.toString(QUrl::FullyEncoded)}});
    }
    QPointer<BrowserSignIn> self(this);
    // The serial is captured now so the deferred failure can be matched against the sign-in that
    // was current at the time.
    const quint64 signIn = m_signInSerial;
    // The failure is signalled on a later event-loop turn, after the session has finished
    // reporting its end.
    QTimer::singleShot(0, this, [self, signIn] {
        // A sign-in started meanwhile keeps its own state.
        if (!self || signIn != self->m_signInSerial)
            return;
        self->m_session.signInFailed();
    });
}

void BrowserSignIn::reportAuthError(const std::exception &error, const QString &method, const QVariantMap &context)
{
    QVariantMap details = context;
    // The user's email is added only while a profile is signed in.
    if (const std::optional<Profile> profile = m_session.signedInProfile())
        details.insert(QStringLiteral("user_email"), profile->email);
    details.insert(QStringLiteral("auth_method"), method);
    // The method goes into both the details and the tags, and the operation is always tagged
    // "auth".
    m_reports.captureError(error, details,
                           {{QStringLiteral("operation"), QStringLiteral("auth")}, {QStringLiteral("auth_method"), method}});
}
