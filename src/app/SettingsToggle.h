#pragma once

#include "app/SettingsRow.h"

#include <functional>

class QCheckBox;

// A switch row bound two ways to one Boolean setting: it shows the setting's
// value and assigns the setting when the user flips it.
class SettingsToggle : public SettingsRow
{
    Q_OBJECT
public:
    SettingsToggle(const QString &icon, const QString &title, const QString &subtitle, bool isOn,
                   std::function<void(bool)> assign, QWidget *parent = nullptr);

    bool isOn() const;
    // The setting changed elsewhere: show it without assigning it back.
    void showValue(bool isOn);
    QCheckBox *control() const { return m_switch; }

private:
    QCheckBox *m_switch;
};
