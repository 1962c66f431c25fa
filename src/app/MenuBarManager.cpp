#include "app/MenuBarManager.h"

#include "screens/Artwork.h"
#include "services/ErrorAlertManager.h"
#include "upload/FolderMonitoringManager.h"
#include "upload/Uploader.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>
#include <utility>

MenuBarManager::MenuBarManager(std::chrono::milliseconds iconResetDelay, QObject *parent)
    : QObject(parent)
    , m_look(lookFor(UploadState::idle))
{
    m_iconReset.setSingleShot(true);
    m_iconReset.setInterval(iconResetDelay);
    connect(&m_iconReset, &QTimer::timeout, this, [this] {
        if (m_statusItem)
            showLook(lookFor(UploadState::idle));
    });
}

MenuBarManager::~MenuBarManager()
{
    delete m_statusItem.data();
}

StatusItemLook MenuBarManager::lookFor(UploadState state)
{
    switch (state) {
    case UploadState::idle:
        return {QStringLiteral("MenuBarIcon"), QStringLiteral("photo.on.rectangle"), QStringLiteral("Brisvel")};
    case UploadState::uploading:
        return {QStringLiteral("MenuBarIcon-Uploading"), QStringLiteral("arrow.up.circle"), QStringLiteral("Uploading")};
    case UploadState::completed:
        return {QStringLiteral("MenuBarIcon-Success"), QStringLiteral("checkmark.circle.fill"),
                QStringLiteral("Upload Complete")};
    case UploadState::failed:
        return {QStringLiteral("MenuBarIcon-Failed"), QStringLiteral("xmark.circle.fill"), QStringLiteral("Upload Failed")};
    }
    return lookFor(UploadState::idle);
}

UploadState MenuBarManager::shownState(UploadState state, bool lastRunEndedShort)
{
    if (lastRunEndedShort && (state == UploadState::completed || state == UploadState::idle))
        return UploadState::failed;
    return state;
}

bool MenuBarManager::endedShort(const Uploader &uploader)
{
    const UploadRunTally &tally = uploader.runTally();
    if (tally.allArrived())
        return false;
    // Announced files that never came (an export that ended early).
    if (tally.expected > tally.given)
        return true;
    // A live folder tries its files again by itself, in a run of their own: a
    // file it has yet to retry has not failed for good. When its tries are
    // spent, the live folder's own bar and alert say so.
    bool failedForGood = false;
    uploader.runFiles()->forEach([&failedForGood](const UploadRunFiles::File &file) {
        if (file.standing != UploadRunFiles::Standing::arrived
            && !(file.target && file.target->method == UploadMethod::folderStreaming))
            failedForGood = true;
    });
    return failedForGood;
}

QIcon MenuBarManager::imageFor(const StatusItemLook &look)
{
    if (Artwork::hasAsset(look.assetName))
        return Artwork::assetIcon(look.assetName);
    return Artwork::symbolIcon(look.fallbackSymbol, QGuiApplication::palette().color(QPalette::WindowText));
}

void MenuBarManager::setupStatusItem(std::function<void()> action, QMenu *menu)
{
    delete m_statusItem.data();
    m_iconReset.stop();
    m_action = std::move(action);
    m_statusItem = new QSystemTrayIcon();
    m_statusItem->setObjectName(QStringLiteral("StatusItem"));
    showLook(lookFor(UploadState::idle));
    if (menu)
        m_statusItem->setContextMenu(menu);
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && m_action)
            m_action();
    });
    m_statusItem->setVisible(true);
}

void MenuBarManager::showLook(const StatusItemLook &look)
{
    m_look = look;
    m_statusItem->setIcon(imageFor(look));
    // A status item has no accessible name of its own: desktops hand its
    // tooltip to screen readers, and it tells a pointer what the icon means.
    m_statusItem->setToolTip(look.accessibilityDescription);
    Q_EMIT lookChanged(look);
}

void MenuBarManager::updateIcon(UploadState state)
{
    if (!m_statusItem)
        return;
    // Any update replaces a pending return to idle; "completed" starts a new one.
    m_iconReset.stop();
    showLook(lookFor(state));
    if (state == UploadState::completed)
        m_iconReset.start();
}

void MenuBarManager::observe(Uploader &uploader, const ErrorAlertManager *alerts)
{
    // Only the upload state moves the icon; the other published values (the
    // gallery, the progress) leave it alone.
    QPointer<Uploader> source(&uploader);
    m_alerts = alerts;
    m_followedState = uploader.uploadState();
    connect(&uploader, &Uploader::uploadStateChanged, this, [this, source] {
        if (!source)
            return;
        const UploadState state = source->uploadState();
        const UploadState before = std::exchange(m_followedState, state);
        if (state == UploadState::uploading && before == UploadState::idle) {
            // A failure the user has seen to (every alert answered) is over;
            // one still unanswered is carried into the new run.
            m_unseenFailure = (m_unseenFailure || m_lastRunEndedShort) && alertsUnanswered();
            m_lastRunEndedShort = false;
        }
        // A run ends "completed"; the user's cancel takes it straight back to
        // idle, which is no failure: the bar and the account say cancelled.
        else if (state == UploadState::completed)
            m_lastRunEndedShort = endedShort(*source);
        else if (state == UploadState::idle && before == UploadState::uploading)
            m_lastRunEndedShort = false;
        showFollowedState();
    });
}

void MenuBarManager::noteFileGivenUp()
{
    m_unseenFailure = true;
    // A run under way keeps its uploading look; its end shows the failure.
    if (m_followedState != UploadState::uploading)
        showFollowedState();
}

void MenuBarManager::followLiveFolder(FolderMonitoringManager &folder)
{
    connect(&folder, &FolderMonitoringManager::fileGivenUp, this, &MenuBarManager::noteFileGivenUp);
}

bool MenuBarManager::alertsUnanswered() const
{
    return m_alerts
        && (m_alerts->currentError() || m_alerts->currentActionAlert() || m_alerts->waitingCount() > 0);
}

void MenuBarManager::showFollowedState()
{
    updateIcon(shownState(m_followedState, m_lastRunEndedShort || m_unseenFailure));
}

void MenuBarManager::setVisible(bool visible)
{
    if (m_statusItem)
        m_statusItem->setVisible(visible);
}

bool MenuBarManager::isShown() const
{
    if (!m_statusItem || !m_statusItem->isVisible())
        return false;
    return m_statusAreaAvailable ? m_statusAreaAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}
