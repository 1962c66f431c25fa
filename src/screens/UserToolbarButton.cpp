/*
 * Shows the signed-in user's avatar in a round tool button and opens a fresh profile dropdown
 * under it on each click that finds it closed. The avatar address follows the authenticator's
 * state changes. The dropdown is held through a QPointer, which turns null if the dropdown is
 * deleted elsewhere.
 */
#include "screens/UserToolbarButton.h"

#include "screens/AccountMenu.h"
#include "screens/AvatarView.h"
#include "screens/ProfileDropdownContent.h"
#include "services/account/Authenticator.h"

#include <QHBoxLayout>

UserToolbarButton::UserToolbarButton(AccountMenu &menu, RemoteImageLoader &images, QWidget *parent)
    : QToolButton(parent)
    , m_menu(menu)
    , m_images(images)
    , m_avatar(new AvatarView(images, kDiameter, this))
{
    setObjectName(QStringLiteral("UserToolbarButton"));
    setAutoRaise(true);
    setFixedSize(kDiameter, kDiameter);
    setToolTip(QStringLiteral("Account"));
    setAccessibleName(QStringLiteral("Account"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_avatar);
    // Clicks pass through the avatar to the button, so clicked still fires and toggles the menu.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setSymbol(QStringLiteral("person.crop.circle.fill"), palette().color(QPalette::PlaceholderText));

    connect(this, &QToolButton::clicked, this, &UserToolbarButton::toggleMenu);
    connect(&m_menu.authenticator(), &Authenticator::stateChanged, this, &UserToolbarButton::followProfile);
    // Called once here so the avatar matches the session before the first state change.
    followProfile();
}

UserToolbarButton::~UserToolbarButton()
{
    delete m_dropdown;
}

void UserToolbarButton::followProfile()
{
    const Authenticator::State state = m_menu.authenticator().state();
    const bool hasProfile = state.isAuthorized() && state.profile;
    // Without an authorized profile, or without an avatar address, the address is set to an empty
    // string.
    m_avatar->setAddress(hasProfile ? state.profile->avatarUrl.value_or(QString()) : QString());
}

void UserToolbarButton::toggleMenu()
{
    if (m_dropdown && m_dropdown->isVisible()) {
        m_dropdown->close();
        return;
    }
    // A dropdown closed earlier is deleted before a new one is built.
    delete m_dropdown;
    // Built from the session as it is now, each time the menu opens.
    m_dropdown = new ProfileDropdownContent(m_menu, m_images, this);
    m_dropdown->adjustSize();
    // The dropdown's right edge lines up with the button's right edge, directly below it.
    const QPoint below = mapToGlobal(QPoint(width() - m_dropdown->width(), height()));
    m_dropdown->move(below);
    m_dropdown->show();
}
