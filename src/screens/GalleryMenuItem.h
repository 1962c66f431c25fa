#pragma once

#include "screens/PopoverMenuRow.h"

// The rows of the gallery menu and the sorting popover. An empty symbol name
// leaves an empty space of the symbol's size, so titles stay aligned.
class GalleryMenuItem : public PopoverMenuRow
{
    Q_OBJECT
public:
    GalleryMenuItem(const QString &icon, const QString &title, bool isDestructive, std::function<void()> action,
                    QWidget *parent = nullptr)
        : PopoverMenuRow(icon, title, isDestructive, std::move(action), parent)
    {
    }
};
