/*
 * Runs one browser sign-in at a time through the file-wide g_pending pointer. start() cancels any
 * other pending session, records itself there and asks the opener to show the page.
 * deliverCallback() checks an incoming address against g_pending's callback scheme, host, path and
 * state before handing it over. finish() clears g_pending before calling the completion handler,
 * which it moves out, so each session completes at most once; g_pending is a QPointer, so a
 * destroyed session reads as none.
 */
#include "platform/WebAuthenticationSession.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcWebAuth, "brisvel.platform.webauthenticationsession")

namespace {
QPointer<WebAuthenticationSession> g_pending;

// The same time whatever the first difference: a local process guessing the
// state learns nothing from how fast it is refused.
bool sameText(const QString &a, const QString &b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    // A length mismatch returns at once, so only the length can show in the timing.
    if (left.size() != right.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

std::optional<QString> stateOf(const QUrl &url)
{
    // Takes the first state parameter; fully decoded, so it compares as the text that was started
    // with.
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("state"))
            return value;
    }
    return std::nullopt;
}
}

WebAuthenticationSession::WebAuthenticationSession(UrlOpener &browser, QUrl url, QUrl callbackURL, QString state,
                                                   CompletionHandler completionHandler, QObject *parent)
    : QObject(parent)
    , m_browser(browser)
    , m_url(std::move(url))
    , m_callbackURL(std::move(callbackURL))
    , m_state(std::move(state))
    , m_completionHandler(std::move(completionHandler))
{
}

WebAuthenticationSession::~WebAuthenticationSession()
{
    if (g_pending == this)
        g_pending = nullptr;
}

bool WebAuthenticationSession::isPending() const
{
    return g_pending == this;
}

bool WebAuthenticationSession::start()
{
    // A session with no handler, including one already finished, cannot start, and nothing else is
    // cancelled then.
    if (!m_completionHandler || !m_url.isValid())
        return false;
    if (g_pending && g_pending != this)
        g_pending->cancel();
    g_pending = this;
    // The failure report may come after the session is gone or finished; the QPointer and
    // isPending check let it emit only for a still-pending session.
    QPointer<WebAuthenticationSession> self(this);
    return m_browser.openUrlReportingFailure(m_url, [self] {
        if (self && self->isPending())
            Q_EMIT self->browserNotOpened();
    });
}

void WebAuthenticationSession::cancel()
{
    if (!isPending())
        return;
    finish(std::nullopt, GenericError(errorDomain, canceledLogin, QStringLiteral("The sign-in was cancelled.")));
}

bool WebAuthenticationSession::deliverCallback(const QUrl &url)
{
    // Nothing in the address is logged: it may carry an authorization code.
    WebAuthenticationSession *session = g_pending;
    if (!session) {
        qCWarning(lcWebAuth, "A sign-in callback arrived while no sign-in was pending; ignored");
        return false;
    }
    const QUrl &expected = session->m_callbackURL;
    // The query is left out here; only its state is checked below.
    if (url.scheme() != expected.scheme() || url.host() != expected.host() || url.path() != expected.path()) {
        qCWarning(lcWebAuth, "An address that is not the sign-in callback arrived; ignored");
        return false;
    }
    const std::optional<QString> state = stateOf(url);
    if (!state || !sameText(*state, session->m_state)) {
        qCWarning(lcWebAuth, "A sign-in callback of another sign-in arrived; ignored, still waiting");
        return false;
    }
    session->finish(url, std::nullopt);
    return true;
}

void WebAuthenticationSession::finish(std::optional<QUrl> callbackURL, std::optional<GenericError> error)
{
    // Used once: the session stops being pending before anyone hears of it.
    if (g_pending == this)
        g_pending = nullptr;
    CompletionHandler handler = std::move(m_completionHandler);
    // Cleared explicitly because a moved-from std::function is in an unspecified state; a later
    // finish or start then sees no handler.
    m_completionHandler = nullptr;
    if (handler)
        handler(std::move(callbackURL), std::move(error));
}
