#pragma once

#include <QPointer>
#include <QWidget>

class DialogHost;
class SettingsManager;

// Owns the one settings window: made on the first request, hidden (not
// destroyed) when closed, and shown again, as it was, on every later request.
// It floats above every other window, so dialogs open over it while it shows.
class SettingsWindowManager
{
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 500;

    // `updatesAvailable`: this build can check for updates (it has the key that verifies them).
    SettingsWindowManager(SettingsManager &settings, DialogHost &dialogs, bool updatesAvailable);
    ~SettingsWindowManager();

    void showSettings();
    // Absent until the first showSettings().
    QWidget *settingsWindow() const { return m_settingsWindow.data(); }

private:
    SettingsManager &m_settings;
    DialogHost &m_dialogs;
    const bool m_updatesAvailable;
    QPointer<QWidget> m_settingsWindow;
};
