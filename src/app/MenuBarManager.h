#pragma once

#include "upload/UploadState.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>

class ErrorAlertManager;
class FolderMonitoringManager;
class QMenu;
class Uploader;

// How the status item shows one upload state: our own picture by name, a
// symbol to draw when the picture is missing, and what it says to assistive
// technology.
struct StatusItemLook
{
    QString assetName;
    QString fallbackSymbol;
    QString accessibilityDescription;

    bool operator==(const StatusItemLook &) const = default;
};

// Owns the program's icon in the desktop's status area (the system tray). The
// icon follows the uploader's state; "completed" turns back into the idle look
// 3 s after the last update unless another update comes first. The uploader
// calls every run that ends "completed", so how the run ended decides between
// the two looks: a run that ended with a file not uploaded that will not be
// tried again (one failed, or an export ended early; a live folder retries its
// own) shows the failed look until the next run begins, and so does a file a
// live folder gave up on. A failure whose alert the user has not answered yet
// outlasts the next run: that run shows the uploading look while it runs and
// the failed one when it ends, whatever its own outcome, so a later success
// never hides a failure nobody has seen to. A cancelled run returns to the
// idle look at once (failed while such a failure is unanswered). A click
// runs the action given at set-up. Linux desktops open a status item's menu
// with the right button (some with any button), so it may carry one as well.
// Main thread only.
class MenuBarManager : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIconResetDelay{3000};

    explicit MenuBarManager(std::chrono::milliseconds iconResetDelay = kIconResetDelay, QObject *parent = nullptr);
    ~MenuBarManager() override;

    static StatusItemLook lookFor(UploadState state);
    // The state whose look shows the uploader's state, given whether its last
    // run ended short.
    static UploadState shownState(UploadState state, bool lastRunEndedShort);
    // Whether the uploader's last run ended with a file missing that nothing
    // will send again: a live folder's file, which the live folder retries, is
    // no such file.
    static bool endedShort(const Uploader &uploader);
    // The look's picture, or its symbol when the picture is missing.
    static QIcon imageFor(const StatusItemLook &look);

    // Makes the status item (replacing an earlier one) with the idle look; a
    // click on it runs `action`, and `menu` (kept by the caller), when given,
    // is its context menu. A new item is visible.
    void setupStatusItem(std::function<void()> action, QMenu *menu = nullptr);
    void updateIcon(UploadState state);
    // Each change of the uploader's upload state updates the icon, with how
    // its runs end; the subscription lives as long as this. With `alerts`, a
    // failure stays shown across later runs while any alert is unanswered.
    void observe(Uploader &uploader, const ErrorAlertManager *alerts = nullptr);
    // A file nothing will send again outside the uploader's runs (a live
    // folder gave it up, or stopped before it could try it again): the failed
    // look, at once unless a run is under way, then at its end.
    void noteFileGivenUp();
    // Every file `folder` gives up turns the look to failed, while both exist.
    void followLiveFolder(FolderMonitoringManager &folder);

    void setVisible(bool visible);
    // Really on screen: a desktop status area exists and the item is not hidden.
    // Without a status area nothing could bring a closed window back.
    bool isShown() const;
    // Whether the desktop has a status area; the system's answer unless replaced.
    void setStatusAreaCheck(std::function<bool()> available) { m_statusAreaAvailable = std::move(available); }

    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    StatusItemLook currentLook() const { return m_look; }
    bool isIconResetPending() const { return m_iconReset.isActive(); }

Q_SIGNALS:
    void lookChanged(const StatusItemLook &look);

private:
    void showLook(const StatusItemLook &look);

    QPointer<QSystemTrayIcon> m_statusItem;
    std::function<void()> m_action;
    std::function<bool()> m_statusAreaAvailable;
    StatusItemLook m_look;
    QTimer m_iconReset;
    // Whether the user has an alert still to answer.
    bool alertsUnanswered() const;
    void showFollowedState();

    // The observed uploader's state as last seen, and how its last run ended.
    UploadState m_followedState = UploadState::idle;
    bool m_lastRunEndedShort = false;
    // A failure from before the current run (or a file given up) that the
    // user has not seen to yet.
    bool m_unseenFailure = false;
    QPointer<const ErrorAlertManager> m_alerts;
};
