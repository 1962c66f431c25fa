#pragma once

#include "upload/FileEvent.h"
#include "upload/FolderMonitor.h"
#include "upload/UploadState.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QUrl>
#include <chrono>
#include <optional>

class ErrorAlertManager;
class Uploader;
class UserDefaults;

// The controller of one live folder: every new file the folder watcher reports
// is taken once per name, checked once more for a stable size, handed to the
// shared Uploader and followed until the Uploader says how its upload ended.
// A file is counted as soon as the Uploader says it was stored, however long
// the run goes on; a failed one is queued again, up to three attempts, and then
// given up with an alert; the files given up while that alert is pending join
// it. No file is dropped without an outcome. A file whose name is not valid
// text is never sent: the user is told which, once per watch, in one box that
// the later ones join while it is pending. Main thread only.
class FolderMonitoringManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl selectedFolder READ selectedFolder NOTIFY selectedFolderChanged)
    Q_PROPERTY(QString selectedFolderName READ selectedFolderName NOTIFY selectedFolderChanged)
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY isWatchingChanged)
    Q_PROPERTY(UploadState uploadState READ uploadState NOTIFY uploadStateChanged)
    Q_PROPERTY(QString statusDescription READ statusDescription NOTIFY statusDescriptionChanged)
    Q_PROPERTY(int totalUploaded READ totalUploaded NOTIFY totalUploadedChanged)
public:
    struct Timings
    {
        // The second look at a reported file's size.
        std::chrono::milliseconds stabilityWait{2000};
        // How often the status line follows the Uploader while a file waits
        // for its outcome.
        std::chrono::milliseconds pollInterval{500};
        // Wait before a failed file is queued again.
        std::chrono::milliseconds retryDelay{2000};
        // How long the failed state shows after a file was given up.
        std::chrono::milliseconds givenUpPause{5000};
        FolderMonitor::Timings monitor;
    };

    static constexpr int kMaxRetries = 3;
    // How many given-up files the alert names before "and N more".
    static constexpr int kNamedGivenUpFiles = 5;
    // How many files with names that are not valid text the alert names.
    static constexpr int kNamedUnreadableFiles = kNamedGivenUpFiles;
    // The most of a name (or the folder's) that box shows, cut in its middle.
    static constexpr qsizetype kShownNameLength = 60;

    // `alerts` tells the user of a lost folder or a file given up; `defaults`
    // keeps what the folder's monitor remembers.
    FolderMonitoringManager(Uploader &uploader, ErrorAlertManager &alerts, UserDefaults &defaults,
                            QObject *parent = nullptr);
    FolderMonitoringManager(Uploader &uploader, ErrorAlertManager &alerts, UserDefaults &defaults, Timings timings,
                            QObject *parent = nullptr);
    ~FolderMonitoringManager() override;

    // Stops everything, forgets the file names and retry counts (the count of
    // uploaded files stays) and watches the new folder from now on.
    void selectFolder(const QUrl &folder);
    // Stops everything and returns to the initial state.
    void stopWatching();

    // Empty when no folder is chosen.
    QUrl selectedFolder() const { return m_selectedFolder; }
    // Null when no folder is chosen.
    QString selectedFolderName() const;
    bool isWatching() const { return m_isWatching; }
    UploadState uploadState() const { return m_uploadState; }
    QString statusDescription() const { return m_statusDescription; }
    int totalUploaded() const { return m_totalUploaded; }
    // The name of the live folder that went away (removed, unmounted) while
    // it was watched; streaming ended with it. Empty otherwise; choosing a
    // folder or stopping clears it.
    QString goneFolderName() const { return m_goneFolderName; }

Q_SIGNALS:
    void selectedFolderChanged();
    void isWatchingChanged();
    void uploadStateChanged();
    void statusDescriptionChanged();
    void totalUploadedChanged();
    void goneFolderNameChanged();
    // A file this live folder will not try to send again, not uploaded.
    void fileGivenUp(const QUrl &file);

private:
    class FileTask;

    void startWatching(const QUrl &folder);
    void cancelAll();
    // Tells the user of the files that failed and wait to be tried again,
    // when the watch ends before it could (a stop, another folder, leaving).
    void tellRetriesNotMade();
    void handleNewFile(const QUrl &url);
    QCoro::Task<> processFile(QUrl url, QPointer<FileTask> task);
    QCoro::Task<bool> isFileStable(QUrl url, QPointer<FileTask> task);
    QCoro::Task<> uploadFile(QUrl url, QPointer<FileTask> task);
    QCoro::Task<bool> pause(std::chrono::milliseconds duration, QPointer<FileTask> task);
    void markUploaded(const QString &name);
    int incrementRetryCount(const QString &name);
    void showRetryStatus(const QString &name, int attempt);
    void handleMaxRetries(const QUrl &url);
    void noteGivenUp(const QString &name);
    // The alert's words for the files given up while its box was pending.
    QString givenUpMessage() const;
    // Tells the user of files that arrived under names that are not valid text.
    void tellUnreadable(const QStringList &names);
    QString unreadableTitle() const;
    QString unreadableMessage() const;
    void updateStatus();
    void forget(const QString &name, FileTask *task);
    void onFileOutcome(const QUrl &url, bool succeeded);
    void onFolderUnavailable();

    void setSelectedFolder(const QUrl &folder);
    void setIsWatching(bool watching);
    void setUploadState(UploadState state);
    void setStatusDescription(const QString &text);
    void setTotalUploaded(int total);
    void setGoneFolderName(const QString &name);

    Uploader &m_uploader;
    ErrorAlertManager &m_alerts;
    UserDefaults &m_defaults;
    const Timings m_timings;

    QUrl m_selectedFolder;
    bool m_isWatching = false;
    UploadState m_uploadState = UploadState::idle;
    QString m_statusDescription;
    int m_totalUploaded = 0;
    QString m_goneFolderName;

    FolderMonitor *m_monitor = nullptr;
    // Reports of a watcher that was replaced or stopped are ignored.
    quint64 m_watchGeneration = 0;

    QSet<QString> m_uploadedFiles;
    QSet<QString> m_processingFiles;
    QHash<QString, QPointer<FileTask>> m_stabilityTasks;
    QHash<QString, int> m_retryAttempts;
    // The files handed to the uploader whose outcome has not come yet.
    qint64 m_filesAwaitingOutcome = 0;
    // The alert of the files given up lately, while it is pending: every name
    // (counted once), and the first few, which it names.
    QUuid m_givenUpAlert;
    QSet<QString> m_givenUpNames;
    QStringList m_firstGivenUp;
    // The alert of the files of this watch whose names are not valid text,
    // while it is pending: the folder it speaks of, how many, the first few.
    QUuid m_unreadableAlert;
    QString m_unreadableFolder;
    qsizetype m_unreadableCount = 0;
    QStringList m_firstUnreadable;
};
