#pragma once

#include "captureone/CaptureOneMonitor.h"
#include "screens/GalleryStatusArea.h"
#include "screens/GalleryTab.h"
#include "screens/ScreenDialogs.h"
#include "services/api/GalleryDetails.h"
#include "upload/UploadMethod.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class Authenticator;
class CaptureOneExportingStatus;
class CaptureOneStatusView;
class CaptureOneUploadManager;
class DropAreaView;
class EnvironmentManager;
class ErrorAlertManager;
class FolderMonitoringManager;
class GalleryMenuContent;
class LiveFolderUploadStatus;
class ManualUploadStatus;
class QAbstractButton;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class StreamingView;
class GalleryActions;
class Uploader;
class UrlOpener;
class UserDefaults;

// The selected gallery's screen: the Upload tab (drop zone and file picker) and
// the Stream tab (live folder), the status area under them (live-folder bar,
// upload bars, the Capture One panel), and a toolbar with the way back, the tab
// picker and the gallery menu (share link, web page, deletion). The live folder
// it streams belongs to the screen: leaving the screen, or the Stream tab for
// Upload, ends it. So does the Capture One monitor: it looks for Capture One
// while the screen exists. The Capture One job is the application's and
// outlives the screen, like the uploads it feeds.
class GalleryView : public QWidget
{
    Q_OBJECT
public:
    // What the screen uses besides the uploader and the session.
    struct Context
    {
        // The gallery's deletion goes through it.
        GalleryActions &galleries;
        EnvironmentManager &environment;
        ErrorAlertManager &alerts;
        UrlOpener &browser;
        ScreenDialogs &dialogs;
        CaptureOneUploadManager &captureOneJob;
        // Where the monitor remembers that the user was asked for access.
        UserDefaults &defaults;
        CaptureOneMonitor::Options captureOneMonitor = {};
    };

    GalleryView(Uploader &uploader, Authenticator &authenticator, Context context, std::function<void()> onBack,
                QWidget *parent = nullptr);
    ~GalleryView() override;

    GalleryTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(GalleryTab tab);
    bool isDeleting() const { return m_isDeleting; }
    const GalleryStatusArea &statusArea() const { return m_statusArea; }

    FolderMonitoringManager &folderMonitoringManager() const { return *m_folderManager; }
    CaptureOneMonitor &captureOneMonitor() const { return *m_captureOneMonitor; }
    DropAreaView *dropArea() const { return m_dropArea; }
    StreamingView *streamingView() const { return m_streaming; }
    QWidget *statusAreaWidget() const { return m_statusWidget; }
    ManualUploadStatus *manualUploadStatus() const { return m_manualStatus; }
    LiveFolderUploadStatus *liveFolderStatus() const { return m_liveStatus; }
    CaptureOneExportingStatus *captureOneExportingStatus() const { return m_exportingStatus; }
    CaptureOneStatusView *captureOnePanel() const { return m_captureOnePanel; }
    GalleryMenuContent *galleryMenu() const { return m_menu; }
    bool isGalleryMenuShown() const;

    // The files the Upload tab collected go to the upload queue.
    void handleFilesSelected(const QList<QUrl> &files, UploadMethod method);
    // The gallery menu's entries.
    void showGalleryMenu();
    void copyGalleryLink();
    void openGalleryInBrowser();
    // "Delete Gallery": closes the menu and asks.
    void showDeleteAlert();

    // The delete question; while a deletion runs it says so.
    static ScreenDialogs::Question deleteQuestion(const std::optional<GalleryDetails> &gallery, bool isDeleting);

Q_SIGNALS:
    void selectedTabChanged(GalleryTab tab);
    void statusAreaChanged();
    void isDeletingChanged(bool deleting);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeToolbar();
    void updateStatusArea();
    void closeGalleryMenu();
    void setDeleting(bool deleting);
    // Runs the deletion of the selected gallery (no second one while one runs).
    QCoro::Task<> deleteGallery();

    Uploader &m_uploader;
    Authenticator &m_authenticator;
    Context m_context;
    std::function<void()> m_onBack;
    std::unique_ptr<FolderMonitoringManager> m_folderManager;
    std::unique_ptr<CaptureOneMonitor> m_captureOneMonitor;

    GalleryTab m_selectedTab = GalleryTab::upload;
    bool m_isDeleting = false;
    GalleryStatusArea m_statusArea;

    QStackedWidget *m_tabs = nullptr;
    DropAreaView *m_dropArea = nullptr;
    StreamingView *m_streaming = nullptr;
    QWidget *m_statusWidget = nullptr;
    LiveFolderUploadStatus *m_liveStatus = nullptr;
    ManualUploadStatus *m_manualStatus = nullptr;
    CaptureOneExportingStatus *m_exportingStatus = nullptr;
    CaptureOneStatusView *m_captureOnePanel = nullptr;
    QPushButton *m_uploadTab = nullptr;
    QPushButton *m_streamTab = nullptr;
    QToolButton *m_menuButton = nullptr;
    GalleryMenuContent *m_menu = nullptr;
    bool m_wasShown = false;
};
