#pragma once

#include <QFrame>

class AccountMenu;
class RemoteImageLoader;

// The account menu as it opens below the account button: the user's avatar,
// name and e-mail address over the menu's entries. Empty when nobody is signed
// in. Server texts are shown as plain text.
class ProfileDropdownContent : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kAvatarDiameter = 64;

    ProfileDropdownContent(AccountMenu &menu, RemoteImageLoader &images, QWidget *parent = nullptr);
};
