#pragma once

#include "app/RootScreen.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

class AppView;
class Authenticator;
class FeatureFlagManager;
class QVBoxLayout;

// Makes the pages the root can show. Each call makes a fresh page: a login
// screen after a sign-out starts anew, and so does the router after a sign-in.
struct RootScreens
{
    std::function<QWidget *()> maintenance;
    std::function<QWidget *()> login;
    std::function<AppView *()> signedIn;
};

// The main window's content: the page chooseRootScreen() picks from the
// maintenance flag and the session, re-chosen on each change of either. A
// change of the session or of the maintenance flag fades the new page in.
class ContentView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
public:
    static constexpr std::chrono::milliseconds kTransitionDuration{300};

    ContentView(FeatureFlagManager &featureFlags, Authenticator &authenticator, RootScreens screens,
                QWidget *parent = nullptr);

    RootScreen current() const { return m_current; }
    QWidget *currentPage() const { return m_page; }
    // The signed-in router's title; none elsewhere.
    QString title() const;
    bool isTransitionRunning() const;
    // How long a fade takes; for tests that must see one running or ended.
    void setTransitionDuration(std::chrono::milliseconds duration) { m_transitionDuration = duration; }

Q_SIGNALS:
    void titleChanged(const QString &title);
    // Emitted after the page was replaced.
    void currentChanged(RootScreen screen);

private:
    void choose();
    QWidget *makePage(RootScreen screen);
    void fadeIn(QWidget *page);

    FeatureFlagManager &m_featureFlags;
    Authenticator &m_authenticator;
    const RootScreens m_screens;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_page;
    std::chrono::milliseconds m_transitionDuration = kTransitionDuration;
    RootScreen m_current = RootScreen::loading;
    bool m_hasPage = false;
    bool m_lastAuthenticated = false;
    bool m_lastBlocked = false;
};
