#pragma once

#include <QScrollArea>

class ConflictResolutionPicker;
class SettingsManager;
class SettingsToggle;

// The content of the settings window: "General" and "Upload" with one row per
// user setting, each bound two ways to the setting. No Save or Cancel: every
// change is assigned (and stored) at once. In a build that cannot update itself
// "Auto-Update" is shown off and greyed out, saying why.
class SettingsView : public QScrollArea
{
    Q_OBJECT
public:
    SettingsView(SettingsManager &settingsManager, bool updatesAvailable, QWidget *parent = nullptr);

private:
    SettingsManager &m_settingsManager;
};
