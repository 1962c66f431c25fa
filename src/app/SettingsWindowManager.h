#pragma once

#include <QPointer>
#include <QWidget>

class SettingsManager;

// Owns the one settings window: made on the first request, hidden (not
// destroyed) when closed, and shown again, as it was, on every later request.
class SettingsWindowManager
{
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 500;

    explicit SettingsWindowManager(SettingsManager &settings);
    ~SettingsWindowManager();

    void showSettings();
    // Absent until the first showSettings().
    QWidget *settingsWindow() const { return m_settingsWindow.data(); }

private:
    SettingsManager &m_settings;
    QPointer<QWidget> m_settingsWindow;
};
