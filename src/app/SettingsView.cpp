#include "app/SettingsView.h"

#include "app/ConflictResolutionPicker.h"
#include "app/SettingsSection.h"
#include "app/SettingsToggle.h"
#include "services/SettingsManager.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {
constexpr int kSpacing = 24;
constexpr int kPadding = 24;
} // namespace

SettingsView::SettingsView(SettingsManager &settingsManager, bool updatesAvailable, QWidget *parent)
    : QScrollArea(parent)
    , m_settingsManager(settingsManager)
{
    setObjectName(QStringLiteral("SettingsView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Not a stop of its own in the Tab chain: its rows' controls are, and it draws no focus mark.
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows wrap their texts to the window's fixed width instead of scrolling sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    SettingsManager *settings = &m_settingsManager;
    // Without the key that verifies updates nothing ever checks: a live switch
    // would promise what this build cannot do. The stored choice stays as it is.
    auto *autoUpdate = new SettingsToggle(
        QStringLiteral("arrow.down.circle"), QStringLiteral("Auto-Update"),
        updatesAvailable ? QStringLiteral("Keep Brisvel up to date with the latest features")
                         : QStringLiteral("Updates are not available in this build"),
        updatesAvailable && settings->autoUpdate(), [settings](bool on) { settings->setAutoUpdate(on); });
    autoUpdate->control()->setEnabled(updatesAvailable);
    // On Linux desktops the icon lives in the panel's system tray.
    auto *menuBarIcon = new SettingsToggle(
        QStringLiteral("menubar.rectangle"), QStringLiteral("Tray Icon"),
        QStringLiteral("Show Brisvel icon in the system tray for easy access"), settings->showMenuBarIcon(),
        [settings](bool on) { settings->setShowMenuBarIcon(on); });
    auto *topWindow = new SettingsToggle(
        QStringLiteral("square.stack.3d.up"), QStringLiteral("Top Window"),
        QStringLiteral("Keep Brisvel window above other windows"), settings->keepWindowOnTop(),
        [settings](bool on) { settings->setKeepWindowOnTop(on); });
    auto *launchAtStartup = new SettingsToggle(
        QStringLiteral("power"), QStringLiteral("Launch at Startup"),
        QStringLiteral("Automatically launch Brisvel on startup"), settings->launchAtLogin(),
        [settings](bool on) { settings->setLaunchAtLoginSetting(on); });
    auto *conflict = new ConflictResolutionPicker(
        QStringLiteral("arrow.triangle.merge"), QStringLiteral("Conflict Behaviour"),
        QStringLiteral("Choose how Brisvel should handle duplicate file names"), settings->onConflict(),
        [settings](CreateAssetRequest::ConflictResolution rule) { settings->setOnConflict(rule); });
    auto *sleepPrevention = new SettingsToggle(
        QStringLiteral("moon.zzz"), QStringLiteral("Sleep Prevention"),
        QStringLiteral("Keep computer awake while files are uploading"), settings->preventSleepDuringUpload(),
        [settings](bool on) { settings->setPreventSleepDuringUpload(on); });

    // The rows always show the setting, also when it changes elsewhere.
    if (updatesAvailable)
        connect(settings, &SettingsManager::autoUpdateChanged, autoUpdate, &SettingsToggle::showValue);
    connect(settings, &SettingsManager::showMenuBarIconChanged, menuBarIcon, &SettingsToggle::showValue);
    connect(settings, &SettingsManager::keepWindowOnTopChanged, topWindow, &SettingsToggle::showValue);
    connect(settings, &SettingsManager::launchAtLoginChanged, launchAtStartup, &SettingsToggle::showValue);
    connect(settings, &SettingsManager::onConflictChanged, conflict, &ConflictResolutionPicker::showValue);
    connect(settings, &SettingsManager::preventSleepDuringUploadChanged, sleepPrevention, &SettingsToggle::showValue);

    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(kSpacing);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(new SettingsSection(QStringLiteral("General"), {autoUpdate, menuBarIcon, topWindow, launchAtStartup}, content));
    layout->addWidget(new SettingsSection(QStringLiteral("Upload"), {conflict, sleepPrevention}, content));
    layout->addStretch(1);
    setWidget(content);
}
