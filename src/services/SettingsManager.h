#pragma once

#include "platform/AutostartEntry.h"
#include "services/api/CreateAssetRequest.h"

#include <QObject>
#include <functional>

class UserDefaults;

// The six user settings. Read from the user defaults once, when the object is
// made; every assignment (also of the value already held) publishes the change,
// stores the value under the setting's bare name and runs the setting's side
// effect. "Launch at Startup" shows whether the autostart entry is there: once
// the program has started (applyLaunchAtLoginAtStart) and after each
// assignment, it is what the disk says. Main thread only.
class SettingsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showMenuBarIcon READ showMenuBarIcon WRITE setShowMenuBarIcon NOTIFY showMenuBarIconChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLoginSetting NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate NOTIFY autoUpdateChanged)
    Q_PROPERTY(CreateAssetRequest::ConflictResolution onConflict READ onConflict WRITE setOnConflict NOTIFY onConflictChanged)
    Q_PROPERTY(bool keepWindowOnTop READ keepWindowOnTop WRITE setKeepWindowOnTop NOTIFY keepWindowOnTopChanged)
    Q_PROPERTY(bool preventSleepDuringUpload READ preventSleepDuringUpload WRITE setPreventSleepDuringUpload NOTIFY preventSleepDuringUploadChanged)
public:
    using ConflictResolution = CreateAssetRequest::ConflictResolution;

    SettingsManager(UserDefaults &defaults, AutostartEntry autostart, QObject *parent = nullptr);

    bool showMenuBarIcon() const { return m_showMenuBarIcon; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool autoUpdate() const { return m_autoUpdate; }
    ConflictResolution onConflict() const { return m_onConflict; }
    bool keepWindowOnTop() const { return m_keepWindowOnTop; }
    bool preventSleepDuringUpload() const { return m_preventSleepDuringUpload; }

    void setShowMenuBarIcon(bool value);
    void setLaunchAtLoginSetting(bool value);
    void setAutoUpdate(bool value);
    void setOnConflict(ConflictResolution value);
    void setKeepWindowOnTop(bool value);
    void setPreventSleepDuringUpload(bool value);

    // Installed by the shell with its status item; replaced by a later one.
    void setMenuBarIconChangeHandler(std::function<void(bool)> handler);

    // Writes (true) or removes (false) the autostart entry. A failure is
    // printed and announced (launchAtLoginFailed), and the setting turns to
    // what is really there: off when the entry could not be written.
    void setLaunchAtLogin(bool enabled);

    // At start: a profile that never chose writes the entry of the default
    // (on); otherwise the setting shows whether the entry exists (the user may
    // have removed it by hand).
    void applyLaunchAtLoginAtStart();

Q_SIGNALS:
    // Emitted for every assignment, also when the value did not change.
    void showMenuBarIconChanged(bool value);
    void launchAtLoginChanged(bool value);
    void autoUpdateChanged(bool value);
    void onConflictChanged(CreateAssetRequest::ConflictResolution value);
    void keepWindowOnTopChanged(bool value);
    void preventSleepDuringUploadChanged(bool value);
    // The autostart entry could not be written or removed; `message` says so
    // to the user, with the reason.
    void launchAtLoginFailed(const QString &message);

private:
    // Publishes a value of "Launch at Startup" that did not come from an assignment.
    void showLaunchAtLogin(bool value);

    UserDefaults &m_defaults;
    AutostartEntry m_autostart;
    std::function<void(bool)> m_menuBarIconChangeHandler;

    bool m_showMenuBarIcon;
    bool m_launchAtLogin;
    bool m_autoUpdate;
    ConflictResolution m_onConflict;
    bool m_keepWindowOnTop;
    bool m_preventSleepDuringUpload;
};
