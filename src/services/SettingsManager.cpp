#include "services/SettingsManager.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"

namespace {

const QString kShowMenuBarIcon = QStringLiteral("showMenuBarIcon");
const QString kLaunchAtLogin = QStringLiteral("launchAtLogin");
const QString kAutoUpdate = QStringLiteral("autoUpdate");
const QString kOnConflict = QStringLiteral("onConflict");
const QString kKeepWindowOnTop = QStringLiteral("keepWindowOnTop");
const QString kPreventSleepDuringUpload = QStringLiteral("preventSleepDuringUpload");

CreateAssetRequest::ConflictResolution storedConflictRule(const UserDefaults &defaults)
{
    using Rule = CreateAssetRequest::ConflictResolution;
    // Only the two rules the settings offer survive a restart.
    const auto rule = CreateAssetRequest::conflictResolution(defaults.string(kOnConflict).value_or(QString()));
    return rule == Rule::newAsset ? Rule::newAsset : Rule::newVersion;
}

} // namespace

SettingsManager::SettingsManager(UserDefaults &defaults, AutostartEntry autostart, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_autostart(std::move(autostart))
    , m_showMenuBarIcon(defaults.boolean(kShowMenuBarIcon).value_or(true))
    , m_launchAtLogin(defaults.boolean(kLaunchAtLogin).value_or(true))
    , m_autoUpdate(defaults.boolean(kAutoUpdate).value_or(true))
    , m_onConflict(storedConflictRule(defaults))
    , m_keepWindowOnTop(defaults.boolean(kKeepWindowOnTop).value_or(false))
    , m_preventSleepDuringUpload(defaults.boolean(kPreventSleepDuringUpload).value_or(true))
{
    // Initial values only: nothing is written and the autostart entry is left
    // alone until a setting is assigned.
}

void SettingsManager::setShowMenuBarIcon(bool value)
{
    m_showMenuBarIcon = value;
    Q_EMIT showMenuBarIconChanged(value);
    m_defaults.setValue(kShowMenuBarIcon, value);
    if (m_menuBarIconChangeHandler)
        m_menuBarIconChangeHandler(m_showMenuBarIcon);
}

void SettingsManager::setLaunchAtLoginSetting(bool value)
{
    m_launchAtLogin = value;
    Q_EMIT launchAtLoginChanged(value);
    m_defaults.setValue(kLaunchAtLogin, value);
    setLaunchAtLogin(m_launchAtLogin);
}

void SettingsManager::setAutoUpdate(bool value)
{
    m_autoUpdate = value;
    Q_EMIT autoUpdateChanged(value);
    m_defaults.setValue(kAutoUpdate, value);
}

void SettingsManager::setOnConflict(ConflictResolution value)
{
    m_onConflict = value;
    Q_EMIT onConflictChanged(value);
    m_defaults.setValue(kOnConflict, CreateAssetRequest::rawValue(value));
}

void SettingsManager::setKeepWindowOnTop(bool value)
{
    m_keepWindowOnTop = value;
    Q_EMIT keepWindowOnTopChanged(value);
    m_defaults.setValue(kKeepWindowOnTop, value);
}

void SettingsManager::setPreventSleepDuringUpload(bool value)
{
    m_preventSleepDuringUpload = value;
    Q_EMIT preventSleepDuringUploadChanged(value);
    m_defaults.setValue(kPreventSleepDuringUpload, value);
}

void SettingsManager::setMenuBarIconChangeHandler(std::function<void(bool)> handler)
{
    m_menuBarIconChangeHandler = std::move(handler);
}

void SettingsManager::setLaunchAtLogin(bool enabled)
{
    const std::optional<QString> failure = enabled ? m_autostart.install() : m_autostart.remove();
    if (!failure)
        return;
    Console::print(QStringLiteral("Failed to %1 launch at login: %2")
                       .arg(enabled ? QStringLiteral("enable") : QStringLiteral("disable"), *failure));
    // The switch shows what the session will do at the next login.
    showLaunchAtLogin(m_autostart.isInstalled());
    Q_EMIT launchAtLoginFailed(
        (enabled ? QStringLiteral("Brisvel could not be set to start when you log in: %1.")
                 : QStringLiteral("Brisvel could not be kept from starting when you log in: %1."))
            .arg(*failure));
}

void SettingsManager::applyLaunchAtLoginAtStart()
{
    if (!m_defaults.boolean(kLaunchAtLogin)) {
        setLaunchAtLoginSetting(m_launchAtLogin);
        return;
    }
    showLaunchAtLogin(m_autostart.isInstalled());
}

void SettingsManager::showLaunchAtLogin(bool value)
{
    if (m_launchAtLogin == value)
        return;
    m_launchAtLogin = value;
    m_defaults.setValue(kLaunchAtLogin, value);
    Q_EMIT launchAtLoginChanged(value);
}
