#include "app/SettingsView.h"

#include "app/ConflictResolutionPicker.h"
#include "app/SettingsSection.h"
#include "app/SettingsToggle.h"
#include "services/SettingsManager.h"

#include <QVBoxLayout>

namespace {
constexpr int kSpacing = 24;
constexpr int kPadding = 24;
} // namespace

SettingsView::SettingsView(SettingsManager &settingsManager, QWidget *parent)
    : QScrollArea(parent)
    , m_settingsManager(settingsManager)
{
    setObjectName(QStringLiteral("SettingsView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows wrap their texts to the window's fixed width instead of scrolling sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    SettingsManager *settings = &m_settingsManager;
    auto *autoUpdate = new SettingsToggle(
        QStringLiteral("arrow.down.circle"), QStringLiteral("Auto-Update"),
        QStringLiteral("Keep Brisvel up to date with the latest features"), settings->autoUpdate(),
        [settings](bool on) { settings->setAutoUpdate(on); });
    auto *menuBarIcon = new SettingsToggle(
        QStringLiteral("menubar.rectangle"), QStringLiteral("Menu Bar Icon"),
        QStringLiteral("Show Brisvel icon in the menu bar for easy access"), settings->showMenuBarIcon(),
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
