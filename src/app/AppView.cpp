#include "app/AppView.h"

#include "screens/NavigationNotifications.h"
#include "services/account/Authenticator.h"
#include "upload/Uploader.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QWidget *placeholder(const QString &name, const QString &action, AppScreens::Callback callback)
{
    auto *screen = new QWidget;
    screen->setObjectName(name);
    auto *layout = new QVBoxLayout(screen);
    layout->addStretch(1);
    auto *label = new QLabel(name, screen);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto *button = new QPushButton(action, screen);
    QObject::connect(button, &QPushButton::clicked, screen, [callback = std::move(callback)] { callback(); });
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return screen;
}

} // namespace

AppScreens AppScreens::placeholders()
{
    return {
        [](bool, Callback onTenantSelected) {
            return placeholder(QStringLiteral("Workspaces"), QStringLiteral("Continue"), std::move(onTenantSelected));
        },
        [](Callback onGallerySelected) {
            return placeholder(QStringLiteral("Galleries"), QStringLiteral("Open"), std::move(onGallerySelected));
        },
        [](Callback onBack) { return placeholder(QStringLiteral("Gallery"), QStringLiteral("Back"), std::move(onBack)); },
    };
}

AppView::AppView(Uploader &uploader, Authenticator &authenticator, NavigationNotifications &notifications,
                 AppScreens screens, QWidget *parent)
    : QWidget(parent)
    , m_uploader(uploader)
    , m_authenticator(authenticator)
    , m_screens(std::move(screens))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("AppView"));
    m_layout->setContentsMargins(0, 0, 0, 0);

    // Observed for as long as the router is on screen.
    connect(&notifications, &NavigationNotifications::switchWorkspace, &m_navigation, &AppNavigation::switchWorkspace);
    m_navigation.appear(m_authenticator.tenant().has_value());
    connect(&m_uploader, &Uploader::selectedGalleryChanged, this,
            [this] { m_navigation.selectedGalleryChanged(m_uploader.selectedGallery().has_value()); });

    connect(&m_navigation, &AppNavigation::stateChanged, this, &AppView::showScreen);
    connect(&m_navigation, &AppNavigation::forceShowWorkspaceSelectionChanged, this, &AppView::showScreen);
    connect(&m_navigation, &AppNavigation::stateChanged, this, &AppView::updateTitle);
    connect(&m_uploader, &Uploader::selectedGalleryChanged, this, &AppView::updateTitle);
    showScreen();
    updateTitle();
}

QString AppView::subtitle() const
{
    return AppNavigation::subtitle(m_navigation.state(), m_authenticator.tenant());
}

void AppView::showScreen()
{
    const AppNavigationState state = m_navigation.state();
    const bool force = state == AppNavigationState::workspaceSelection && m_navigation.forceShowWorkspaceSelection();
    const std::pair key{state, force};
    if (m_shownKey == key)
        return;
    m_shownKey = key;

    if (m_screen) {
        // The old screen may be the one whose callback got us here: let it return first.
        m_screen->hide();
        m_screen->deleteLater();
    }
    QPointer<AppView> self(this);
    QWidget *screen = nullptr;
    switch (state) {
    case AppNavigationState::workspaceSelection:
        screen = m_screens.workspaceSelection(force, [self] {
            if (self)
                self->m_navigation.tenantSelected();
        });
        break;
    case AppNavigationState::gallerySelection:
        screen = m_screens.gallerySelection([self] {
            if (self)
                self->m_navigation.gallerySelected();
        });
        break;
    case AppNavigationState::gallery:
        screen = m_screens.gallery([self] {
            if (self)
                self->m_navigation.back();
        });
        break;
    }
    m_screen = screen;
    if (screen) {
        screen->setParent(this);
        m_layout->addWidget(screen);
        screen->show();
    }
}

void AppView::updateTitle()
{
    const QString title = AppNavigation::title(m_navigation.state(), m_uploader.selectedGallery());
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged(title);
}
