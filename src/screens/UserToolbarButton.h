#pragma once

#include "screens/ProfileDropdownContent.h"

#include <QPointer>
#include <QToolButton>

class AccountMenu;
class AvatarView;
class RemoteImageLoader;

// The round account button at the end of the workspace screen's and the
// grid's top bar: the signed-in user's avatar (a person symbol without one);
// a click opens the account menu below it, a second click closes it.
class UserToolbarButton : public QToolButton
{
    Q_OBJECT
public:
    static constexpr int kDiameter = 36;

    UserToolbarButton(AccountMenu &menu, RemoteImageLoader &images, QWidget *parent = nullptr);
    ~UserToolbarButton() override;

    // The open menu, none while closed.
    ProfileDropdownContent *dropdown() const { return m_dropdown; }
    AvatarView *avatar() const { return m_avatar; }

private:
    void toggleMenu();
    void followProfile();

    AccountMenu &m_menu;
    RemoteImageLoader &m_images;
    AvatarView *m_avatar;
    QPointer<ProfileDropdownContent> m_dropdown;
};
