#pragma once

#include "platform/AppError.h"
#include "platform/WebAuthenticationSession.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <exception>
#include <optional>

class EnvironmentManager;
class ErrorAlertManager;
class ErrorReportingManager;
class SignInTarget;
class TokenEndpoint;
class TokenStore;

// A sign-in through the user's browser with PKCE: opens the identity host's
// authorize page, takes the callback, exchanges the code, saves the tokens and
// has the session completed. Failures are reported; only a failed exchange or
// completion shows an alert. Main thread only.
class BrowserSignIn : public QObject
{
    Q_OBJECT
public:
    // `browser` opens the authorize page.
    BrowserSignIn(SignInTarget &session, TokenEndpoint &tokenEndpoint, TokenStore &store,
                  EnvironmentManager &environment, ErrorReportingManager &reports, ErrorAlertManager &alerts,
                  UrlOpener &browser, QObject *parent = nullptr);

    // Starts it and returns at once; the callback completes the session. A new
    // sign-in ends a pending one as cancelled.
    void login();
    static QString generateCodeVerifier();
    static QString generateCodeChallenge(const QString &verifier);
    // The authorize page for the current challenge; none without one.
    std::optional<QUrl> buildAuthorizeURL() const;
    // Never throws; every outcome ends signed in or signed out.
    QCoro::Task<> handleCallback(QUrl callbackURL);
    void handleAuthError(const GenericError &error, const QUrl &authURL);
    void reportAuthError(const std::exception &error, const QString &method, const QVariantMap &context);

    // The verifier exists only while its sign-in waits for the callback.
    std::optional<QString> codeVerifier() const { return m_codeVerifier; }
    std::optional<QString> codeChallenge() const { return m_codeChallenge; }
    WebAuthenticationSession *authSession() const { return m_authSession; }
    // The sign-in page no browser took, while its sign-in still waits for the
    // callback: the user can open it by hand. None otherwise.
    std::optional<QUrl> addressToOpenByHand() const { return m_addressToOpenByHand; }

Q_SIGNALS:
    void addressToOpenByHandChanged();
    // A browser sign-in completed the session (method "oauth").
    void signedIn(const QString &method);

private:
    void completeWebSession(quint64 signIn, const QUrl &authURL, std::optional<QUrl> callbackURL,
                            std::optional<GenericError> error);
    bool startWebSession(const QUrl &authURL, quint64 signIn);
    void rejectCallback(const QUrl &callbackURL, bool hadVerifier);
    QCoro::Task<> exchangeAndComplete(QString code, QString verifier);
    void failExchange(const std::exception_ptr &failure);
    void printAuthError(const GenericError &error);
    void setAddressToOpenByHand(std::optional<QUrl> address);

    SignInTarget &m_session;
    TokenEndpoint &m_tokenEndpoint;
    TokenStore &m_store;
    EnvironmentManager &m_environment;
    ErrorReportingManager &m_reports;
    ErrorAlertManager &m_alerts;
    UrlOpener &m_browser;

    std::optional<QString> m_codeVerifier;
    std::optional<QString> m_codeChallenge;
    std::optional<QString> m_state;
    QPointer<WebAuthenticationSession> m_authSession;
    std::optional<QUrl> m_addressToOpenByHand;
    quint64 m_signInSerial = 0; // one per login(); an older one's end is ignored
};
