/*
 * Provides the signed-out screen: a title, a message, the Continue and Development buttons, and,
 * when no browser opened, the sign-in address with a Copy Link button. refresh() reads the
 * authenticator, the environment and the developer flag, then sets the texts and decides which
 * controls are visible and enabled. followSessionCheck() hides the content while a session check
 * runs and fades it back in when the check ends. The buttons write the environment before calling
 * login(), and Continue retries the restore while the service cannot be reached.
 */
#include "app/LoginView.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/ScreenParts.h"
#include "services/DeveloperModeManager.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

namespace {
const QColor kDevelopmentTint(0xf0, 0x8a, 0x00);
} // namespace

LoginView::LoginView(Authenticator &authenticator, EnvironmentManager &environment,
                     const DeveloperModeManager &developerMode, QWidget *parent)
    : NoticeScreen(textsFor(false).title, textsFor(false).message, kTextWidth, parent)
    , m_authenticator(authenticator)
    , m_environment(environment)
    , m_developerMode(developerMode)
    , m_continue(new QPushButton(QStringLiteral("Continue")))
    , m_development(new QPushButton(QStringLiteral("Development")))
    , m_address(new QLineEdit())
    , m_copyLink(new QPushButton(QStringLiteral("Copy Link")))
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("LoginView"));
    // Continue has the first button style and Development the second, and Development is also
    // tinted orange to set it apart.
    AdaptiveButtonStyle::apply(m_continue, false);
    AdaptiveButtonStyle::makeLarge(m_continue);
    addButton(m_continue, kButtonWidth);
    AdaptiveButtonStyle::apply(m_development, true);
    AdaptiveButtonStyle::makeLarge(m_development);
    AdaptiveButtonStyle::tint(m_development, kDevelopmentTint);
    addButton(m_development, kButtonWidth);
    // Read-only but selectable: the address is long and has no blanks to wrap at.
    m_address->setObjectName(QStringLiteral("signInAddress"));
    m_address->setReadOnly(true);
    m_address->setAccessibleName(QStringLiteral("Sign-in address"));
    addRow(m_address, kAddressWidth);
    AdaptiveButtonStyle::apply(m_copyLink, true);
    addButton(m_copyLink, kButtonWidth);
    // The address is read when the button is clicked, so the clipboard gets the current one;
    // nothing is copied when there is none.
    connect(m_copyLink, &QPushButton::clicked, this, [this] {
        if (const std::optional<QUrl> address = m_authenticator.signInAddressToOpenByHand())
            QGuiApplication::clipboard()->setText(address->toString(QUrl::FullyEncoded));
    });

    // The environment is written first, so the sign-in and every address built
    // after it use the back end the button names.
    connect(m_continue, &QPushButton::clicked, this, [this] {
        // While the service cannot be reached, Continue reads "Try Again" and retries the restore
        // instead of starting a new sign-in, so the environment is left as it is.
        if (m_authenticator.isWaitingForService()) {
            m_authenticator.retryRestore();
            return;
        }
        m_environment.setCurrent(AppEnvironment::Production);
        m_authenticator.login();
    });
    connect(m_development, &QPushButton::clicked, this, [this] {
        // Development sets its back end before signing in, the same way Continue does.
        m_environment.setCurrent(AppEnvironment::Development);
        m_authenticator.login();
    });

    // The effect covers only the content, so this screen itself is never faded.
    content()->setGraphicsEffect(m_opacity);
    // The screen starts see-through if a check is already running when it is built.
    m_opacity->setOpacity(m_authenticator.isCheckingSession() ? 0.0 : 1.0);
    // Both slots are attached to the same signal: the opacity follows the check, and refresh()
    // disables the content while the check runs.
    connect(&m_authenticator, &Authenticator::isCheckingSessionChanged, this, &LoginView::followSessionCheck);
    // The developer flag is read again whenever what the screen shows may change.
    connect(&m_authenticator, &Authenticator::isCheckingSessionChanged, this, &LoginView::refresh);
    connect(&m_authenticator, &Authenticator::isAuthenticatedChanged, this, &LoginView::refresh);
    connect(&m_authenticator, &Authenticator::stateChanged, this, &LoginView::refresh);
    connect(&m_authenticator, &Authenticator::isWaitingForServiceChanged, this, &LoginView::refresh);
    connect(&m_environment, &EnvironmentManager::currentChanged, this, &LoginView::refresh);
    connect(&m_authenticator, &Authenticator::signInAddressToOpenByHandChanged, this, &LoginView::refresh);
    refresh();

    // Ready from the next turn on: a check that ends in the turn the screen
    // appears shows it at once, without a fade.
    QTimer::singleShot(0, this, [this] { m_isViewReady = true; });
}

qreal LoginView::contentOpacity() const
{
    return m_opacity->opacity();
}

// Each situation yields the title, the message and the text of the Continue button; every case not
// matched below gets the plain sign-in texts.
LoginView::Texts LoginView::textsFor(Situation situation)
{
    if (situation == Situation::WaitingForService) {
        return {QStringLiteral("Can't reach Brisvel"),
                QStringLiteral("You're still signed in. Brisvel reconnects by itself when your network is back."),
                QStringLiteral("Try Again")};
    }
    if (situation == Situation::BrowserNotOpened) {
        return {QStringLiteral("No browser opened"),
                QStringLiteral("Brisvel could not open a web browser. Copy the link below, open it in your browser "
                               "and log in there; Brisvel continues when you are done."),
                QStringLiteral("Try Again")};
    }
    return {QStringLiteral("Log in to Brisvel"), QStringLiteral("Click the button below to log in using your browser."),
            QStringLiteral("Continue")};
}

void LoginView::refresh()
{
    const std::optional<QUrl> address = m_authenticator.signInAddressToOpenByHand();
    // Waiting for the service wins over a pending address. If both hold, the "Try Again" texts
    // show and the address row stays hidden.
    const Situation situation = m_authenticator.isWaitingForService() ? Situation::WaitingForService
                                : address                             ? Situation::BrowserNotOpened
                                                                      : Situation::SignedOut;
    const Texts texts = textsFor(situation);
    titleLabel()->setText(texts.title);
    messageLabel()->setText(texts.message);
    m_continue->setText(texts.continueButton);
    // The Development button follows the developer flag on every refresh.
    m_development->setVisible(m_developerMode.isEnabled());
    m_address->setVisible(situation == Situation::BrowserNotOpened);
    m_copyLink->setVisible(situation == Situation::BrowserNotOpened);
    const QString addressText = address ? address->toString(QUrl::FullyEncoded) : QString();
    // The text is written only when it changes, so a refresh leaves a selection in the field
    // alone. Cursor position 0 shows the start of the address.
    if (m_address->text() != addressText) {
        m_address->setText(addressText);
        m_address->setCursorPosition(0);
    }
    // A see-through screen must not take clicks or focus either.
    content()->setEnabled(!m_authenticator.isCheckingSession());
    // A refresh can enable the content again, so focus is offered to Continue once more.
    focusContinue();
}

void LoginView::showEvent(QShowEvent *event)
{
    NoticeScreen::showEvent(event);
    focusContinue();
}

void LoginView::focusContinue()
{
    // Focus is given only when it can land: the screen must be visible and Continue enabled.
    if (isVisible() && m_continue->isEnabled())
        ScreenParts::focusFirstControl(this, m_continue);
}

void LoginView::followSessionCheck()
{
    const qreal target = m_authenticator.isCheckingSession() ? 0.0 : 1.0;
    // A fade that is still running is stopped so it no longer drives the opacity.
    if (m_fade)
        m_fade->stop();
    // Hiding is always immediate. Showing fades only once the screen is ready: a check that ends
    // in the turn the screen appears sets opacity 1 at once.
    if (!m_isViewReady || target == 0.0) {
        m_opacity->setOpacity(target);
        return;
    }
    m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade->setDuration(int(kFadeDuration.count()));
    // The fade starts from the current opacity, so a fade cut short goes on without a jump.
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(target);
    m_fade->setEasingCurve(QEasingCurve::InQuad);
    // DeleteWhenStopped frees the animation when it ends or is stopped.
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}
