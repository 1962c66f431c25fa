#pragma once

#include "screens/PopoverMenuRow.h"

// The rows of the account menu.
class ProfileMenuItem : public PopoverMenuRow
{
    Q_OBJECT
public:
    ProfileMenuItem(const QString &icon, const QString &title, bool isDestructive, std::function<void()> action,
                    QWidget *parent = nullptr)
        : PopoverMenuRow(icon, title, isDestructive, std::move(action), parent)
    {
    }
};
