#pragma once

#include "app/NoticeScreen.h"

#include <QPointer>
#include <chrono>

class Authenticator;
class DeveloperModeManager;
class EnvironmentManager;
class QGraphicsOpacityEffect;
class QLineEdit;
class QPropertyAnimation;

// What the window shows while nobody is signed in: "Continue" starts the
// browser sign-in against the production back end; in developer mode,
// "Development" does the same against the development back end. The back end
// is stored before the sign-in starts. While the stored session is still being
// checked the screen is invisible (and cannot be clicked); it fades in when the
// check ends, unless the check ended before the screen's first turn.
//
// When the stored sign-in could not be checked because the service was out of
// reach, the screen says so and offers "Try Again" instead of a new browser
// sign-in: the sign-in is kept and comes back by itself when the network does.
//
// When no browser could open the sign-in page, the screen says so and shows
// its address with "Copy Link": the sign-in goes on when the user opens it in a
// browser by hand.
class LoginView : public NoticeScreen
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFadeDuration{300};
    static constexpr int kTextWidth = 200;
    static constexpr int kButtonWidth = 220;
    static constexpr int kAddressWidth = 320;

    struct Texts
    {
        QString title;
        QString message;
        QString continueButton;
    };
    enum class Situation { SignedOut, WaitingForService, BrowserNotOpened };
    // What the screen says in each situation.
    static Texts textsFor(Situation situation);
    static Texts textsFor(bool waitingForService)
    {
        return textsFor(waitingForService ? Situation::WaitingForService : Situation::SignedOut);
    }

    LoginView(Authenticator &authenticator, EnvironmentManager &environment, const DeveloperModeManager &developerMode,
              QWidget *parent = nullptr);

    QPushButton *continueButton() const { return m_continue; }
    // Shown only in developer mode.
    QPushButton *developmentButton() const { return m_development; }
    // Shown only while the sign-in page waits to be opened by hand.
    QLineEdit *addressField() const { return m_address; }
    QPushButton *copyLinkButton() const { return m_copyLink; }
    // 0 while the session is checked, 1 otherwise (in between while fading).
    qreal contentOpacity() const;
    bool isViewReady() const { return m_isViewReady; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // "Continue" has the keyboard once it can be used, unless the user moved it.
    void focusContinue();
    void followSessionCheck();

    Authenticator &m_authenticator;
    EnvironmentManager &m_environment;
    const DeveloperModeManager &m_developerMode;
    QPushButton *m_continue;
    QPushButton *m_development;
    QLineEdit *m_address;
    QPushButton *m_copyLink;
    QGraphicsOpacityEffect *m_opacity;
    QPointer<QPropertyAnimation> m_fade;
    bool m_isViewReady = false;
};
