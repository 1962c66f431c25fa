#pragma once

#include "services/api/SortingOption.h"

#include <QFrame>
#include <functional>

// The grid's "More Options" popover: the two sort orders, a checkmark on the
// current one. Choosing a row sets the order and closes the popover.
class GalleryOptionsSheet : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 200;
    static inline const QString kFooter = QStringLiteral("Currently only loading the most recent galleries.");

    // `onChoose` receives the order chosen (also when it is the current one).
    GalleryOptionsSheet(SortingOption selected, std::function<void(SortingOption)> onChoose, QWidget *parent = nullptr);
};
