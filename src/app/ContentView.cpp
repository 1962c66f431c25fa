/*
 * Shows one root page at a time and swaps it when the maintenance flag, the flags' loaded state or
 * the session changes. choose() asks chooseRootScreen() which screen is wanted, builds it through
 * makePage(), replaces the old page in the layout and reports the new title and screen. fadeIn()
 * puts a temporary opacity effect on the new page. isTransitionRunning() counts the fade as
 * running for as long as that effect is there.
 */
#include "app/ContentView.h"

#include "app/AppView.h"
#include "services/FeatureFlagManager.h"
#include "services/account/Authenticator.h"

#include <QGraphicsOpacityEffect>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

ContentView::ContentView(FeatureFlagManager &featureFlags, Authenticator &authenticator, RootScreens screens,
                         QWidget *parent)
    : QWidget(parent)
    , m_featureFlags(featureFlags)
    , m_authenticator(authenticator)
    , m_screens(std::move(screens))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("ContentView"));
    setFocusPolicy(Qt::NoFocus);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Any of the three changes runs choose() again; nothing changes when the chosen screen stays
    // the same.
    connect(&m_featureFlags, &FeatureFlagManager::isAppBlockedChanged, this, &ContentView::choose);
    connect(&m_featureFlags, &FeatureFlagManager::isLoadedChanged, this, &ContentView::choose);
    connect(&m_authenticator, &Authenticator::isAuthenticatedChanged, this, &ContentView::choose);
    // No page exists yet here, so this call always builds one, with no fade.
    choose();
}

QString ContentView::title() const
{
    if (const auto *router = qobject_cast<const AppView *>(m_page.data()))
        return router->title();
    return {};
}

void ContentView::choose()
{
    const bool blocked = m_featureFlags.isAppBlocked();
    const bool authenticated = m_authenticator.isAuthenticated();
    const RootScreen screen = chooseRootScreen(blocked, m_featureFlags.isLoaded(), authenticated);
    // Only the session and the maintenance flag animate the change.
    const bool animate = m_hasPage && (blocked != m_lastBlocked || authenticated != m_lastAuthenticated);
    m_lastBlocked = blocked;
    m_lastAuthenticated = authenticated;
    // Keeping the same screen keeps its page object, so for example the router keeps its state.
    if (m_hasPage && screen == m_current)
        return;

    // The old title is read before the old page goes, so titleChanged is emitted only when the
    // text really differs.
    const QString oldTitle = title();
    if (m_page) {
        m_page->hide();
        // The old page is hidden at once, but it is deleted later, from the event loop.
        m_page->deleteLater();
    }
    m_current = screen;
    m_hasPage = true;
    m_page = makePage(screen);
    m_layout->addWidget(m_page);
    // After this the router's own title changes reach this view's listeners.
    if (auto *router = qobject_cast<AppView *>(m_page.data()))
        connect(router, &AppView::titleChanged, this, &ContentView::titleChanged);
    if (animate)
        fadeIn(m_page);
    // The effect is in place before the page is shown, so the first paint happens at opacity 0.
    m_page->show();
    if (title() != oldTitle)
        Q_EMIT titleChanged(title());
    Q_EMIT currentChanged(screen);
}

QWidget *ContentView::makePage(RootScreen screen)
{
    QWidget *page = nullptr;
    switch (screen) {
    case RootScreen::maintenance:
        page = m_screens.maintenance();
        break;
    case RootScreen::loading: {
        // A plain indeterminate progress indicator, centred.
        page = new QWidget;
        page->setObjectName(QStringLiteral("LoadingView"));
        auto *layout = new QVBoxLayout(page);
        auto *indicator = new QProgressBar(page);
        // A range of 0 to 0 makes the bar a busy indicator with no progress value.
        indicator->setRange(0, 0);
        indicator->setTextVisible(false);
        indicator->setMaximumWidth(160);
        layout->addStretch(1);
        layout->addWidget(indicator, 0, Qt::AlignCenter);
        layout->addStretch(1);
        break;
    }
    case RootScreen::signedIn:
        page = m_screens.signedIn();
        break;
    case RootScreen::login:
        page = m_screens.login();
        break;
    }
    // A factory that returns nothing gives a blank page, so the layout and m_page always hold a
    // widget.
    if (!page)
        page = new QWidget;
    // Reparenting makes the view own the page, so the page is deleted together with the view.
    page->setParent(this);
    return page;
}

void ContentView::fadeIn(QWidget *page)
{
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    // The animation is a child of the effect, so it goes away when the effect is removed.
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(int(m_transitionDuration.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QPointer<QWidget> target(page);
    // Drawing through an effect costs on every paint: drop it once opaque.
    // Queued, since dropping the effect deletes the animation that signals.
    connect(animation, &QPropertyAnimation::finished, page, [target] {
        if (target)
            target->setGraphicsEffect(nullptr);
    }, Qt::QueuedConnection);
    // KeepWhenStopped leaves the animation alive after it ends. It is freed only with its effect,
    // which the queued slot removes.
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

bool ContentView::isTransitionRunning() const
{
    // An opacity effect is on the page only while a fade is in progress, so finding one means the
    // fade has not ended.
    return m_page && qobject_cast<QGraphicsOpacityEffect *>(m_page->graphicsEffect());
}
