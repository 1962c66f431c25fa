#pragma once

#include "app/SettingsRow.h"
#include "services/api/CreateAssetRequest.h"

#include <functional>

class QComboBox;

// The menu row of the conflict rule. All four rules are listed; the two the
// service does not offer yet are shown disabled and refused even when chosen
// by other means than the mouse.
class ConflictResolutionPicker : public SettingsRow
{
    Q_OBJECT
public:
    using ConflictResolution = CreateAssetRequest::ConflictResolution;

    ConflictResolutionPicker(const QString &icon, const QString &title, const QString &subtitle,
                             ConflictResolution selection, std::function<void(ConflictResolution)> assign,
                             QWidget *parent = nullptr);

    static QString optionLabel(ConflictResolution rule);
    static bool isChoosable(ConflictResolution rule);

    ConflictResolution selection() const { return m_selection; }
    void showValue(ConflictResolution selection);
    QComboBox *control() const { return m_menu; }

private:
    void choose(int index);

    QComboBox *m_menu;
    ConflictResolution m_selection;
    std::function<void(ConflictResolution)> m_assign;
};
