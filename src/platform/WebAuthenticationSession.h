#pragma once

#include "platform/AppError.h"
#include "platform/UrlOpener.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

// A sign-in in the user's browser: opens the authorize page there through the
// given opener and waits for the browser's redirect to the callback address,
// which reaches this process through the single-instance socket
// (deliverCallback). At most one session is
// pending: starting another ends the earlier one as cancelled. A session takes
// one callback, and only one with the callback's scheme, host and path and the
// "state" it was started with: a callback of an older sign-in (another tab) is
// not taken, and the pending session keeps waiting for its own.
class WebAuthenticationSession : public QObject
{
    Q_OBJECT
public:
    static inline const QString errorDomain = QStringLiteral("WebAuthenticationSessionErrorDomain");
    enum ErrorCode { canceledLogin = 1 };

    // Called once: with the callback address, or with the error the session ended with.
    using CompletionHandler = std::function<void(std::optional<QUrl> callbackURL, std::optional<GenericError> error)>;

    WebAuthenticationSession(UrlOpener &browser, QUrl url, QUrl callbackURL, QString state,
                             CompletionHandler completionHandler, QObject *parent = nullptr);
    ~WebAuthenticationSession() override;

    QUrl url() const { return m_url; }
    bool isPending() const;

    // Opens the page in the browser; false when no browser took it. A session
    // with a valid page waits for its callback even then, since the user may
    // open the page by hand; browserNotOpened() tells when the opener learns
    // only afterwards that no browser took it.
    bool start();
    // Ends a pending session with the cancelled-login error.
    void cancel();

    // A callback address that arrived from outside. Given to the pending session
    // when it matches; true when it was taken.
    static bool deliverCallback(const QUrl &url);

Q_SIGNALS:
    void browserNotOpened();

private:
    void finish(std::optional<QUrl> callbackURL, std::optional<GenericError> error);

    UrlOpener &m_browser;
    const QUrl m_url;
    const QUrl m_callbackURL;
    const QString m_state;
    CompletionHandler m_completionHandler;
};
