#pragma once

#include "platform/DirectoryWatcher.h"
#include "upload/FileEvent.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>

class ErrorReportingManager;
class QThread;
class UserDefaults;

// Watches one folder and reports each new regular file directly inside it once
// the file can be read and has stopped growing. Notifications are handled on the
// monitor's own thread ("FolderMonitor"), readiness checks on a second one
// ("FolderMonitor.Readiness"); the callback is delivered on the thread that owns
// the monitor. How far the notifications were read is kept in the user defaults,
// so a later monitor on the same folder can resume and pick up what arrived
// while none was running.
class FolderMonitor : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QUrl &url, FileEvent event)>;
    using WatcherFactory = std::function<DirectoryWatcher *(std::chrono::milliseconds latency)>;

    // The event id meaning "only what happens after the start".
    static constexpr quint64 kSinceNow = std::numeric_limits<quint64>::max();

    struct Timings
    {
        // Wait before each readiness check.
        std::chrono::milliseconds readinessCheckInterval{250};
        // Highest attempt number: a chain runs attempts 0 to this one.
        int readinessCheckMaxAttempts = 6;
        // Notifications are gathered this long and handled as one batch.
        std::chrono::milliseconds latency{500};
    };

    // `defaults` keeps the event ids and file sizes across monitors; `reports`
    // gets the breadcrumbs.
    FolderMonitor(UserDefaults &defaults, ErrorReportingManager &reports, const QUrl &url, Callback callback,
                  bool startFromNow, QObject *parent = nullptr);
    // Tests shorten the timings or hand in their own notification source.
    FolderMonitor(UserDefaults &defaults, ErrorReportingManager &reports, const QUrl &url, Callback callback,
                  bool startFromNow, Timings timings, WatcherFactory watcherFactory, QObject *parent = nullptr);
    ~FolderMonitor() override;

    // Starts watching; once per monitor.
    void start();
    // Stops the notifications; readiness checks already under way go on while
    // the monitor exists.
    void stop();

    QUrl url() const { return m_url; }
    quint64 lastEventId() const { return m_lastEventId.load(); }
    QString lastEventIdKey() const;
    static QString lastEventIdKey(const QString &folderPath);
    static QString lastEventTimeKey(const QString &folderPath);
    static QString eventFlagNames(quint32 flags);

    // The event flags handleEvents works with.
    enum EventFlag : quint32 {
        ItemCreated = 0x100,
        ItemRemoved = 0x200,
        ItemInodeMetaMod = 0x400,
        ItemRenamed = 0x800,
        ItemModified = 0x1000,
        ItemIsFile = 0x10000,
        ItemIsDir = 0x20000,
    };

Q_SIGNALS:
    // The folder could not be watched, or was deleted, moved away or unmounted
    // while watched: nothing more will be reported.
    void folderUnavailable();
    // Regular files arrived under names that are not valid text, as the names
    // display (U+FFFD in place of what does not decode). They are never handed
    // to the callback: their text form may name another file. Each name is
    // told once per monitor, however often it is seen again (a rescan after
    // lost notifications, a write after its creation). Emitted on the
    // notification thread.
    void unreadableFilesFound(const QStringList &names);

private:
    struct Event
    {
        QString path;
        quint32 flags = 0;
    };

    // Notification thread.
    void onChanges(const QList<DirectoryChange> &changes, qint64 coveredUntilMs);
    void rescan(bool afterOverflow);
    void handleEvents(const QList<Event> &events, qint64 coveredUntilMs);
    void onUnreadableNames(const QList<QByteArray> &names);
    void onFolderLost();

    // Readiness thread.
    void startChain(const QString &path, const QString &name);
    void scheduleReadinessCheck(const QString &path, const QString &name, int attempt, quint64 chain);
    void checkReadiness(const QString &path, const QString &name, int attempt, quint64 chain);
    void endChain(const QString &path, quint64 chain);
    static QString sizeKey(const QString &path);
    void deliver(const QString &path);

    UserDefaults &m_defaults;
    ErrorReportingManager &m_reports;
    const QUrl m_url;
    const QString m_path;
    const Callback m_callback;
    const Timings m_timings;
    const WatcherFactory m_watcherFactory;

    QThread *m_eventThread = nullptr;
    QThread *m_readinessThread = nullptr;
    QObject *m_readinessContext = nullptr;
    DirectoryWatcher *m_watcher = nullptr;
    bool m_started = false;
    bool m_resumeScan = false;

    std::atomic<quint64> m_lastEventId{kSinceNow};
    // Notification thread: ids handed out so far, and the file-clock time up to
    // which every change has been seen (the start of a catch-up scan).
    quint64 m_eventCounter = 0;
    qint64 m_coveredUntilMs = 0;
    // Notification thread: the names not valid text already told, raw (two of
    // them may display alike).
    QSet<QByteArray> m_toldUnreadable;

    // Readiness thread: the newest chain of each path (an older one steps
    // aside), and the paths written to and not yet closed by their writer.
    QHash<QString, quint64> m_currentChain;
    quint64 m_nextChain = 0;
    QSet<QString> m_beingWritten;
};
