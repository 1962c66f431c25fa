#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

// One change of an entry directly inside a watched folder, as the kernel told it.
struct DirectoryChange
{
    enum Kind : quint32 {
        Created = 0x01,
        Removed = 0x02,
        MovedIn = 0x04,
        MovedOut = 0x08,
        Modified = 0x10,        // data written
        AttributesChanged = 0x20,
        ClosedAfterWrite = 0x40, // a writer closed it: its content is final for now
    };

    QString name;       // the entry's name inside the folder, no path
    quint32 kinds = 0;  // Kind flags
    bool isDirectory = false;
};
Q_DECLARE_METATYPE(DirectoryChange)

// The file-system notifications of one folder (its direct children only). The
// notifications are gathered for `latency` and delivered in batches, in the
// order they happened. Lives on whatever thread it is moved to; watch() and
// unwatch() must be called on that thread.
class DirectoryWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the folder cannot be watched (missing, not a folder, no
    // watches left); errorString() says why.
    virtual bool watch(const QString &folderPath) = 0;
    virtual void unwatch() = 0;
    virtual QString errorString() const = 0;

    // Now on the clock the kernel stamps file changes with (coarse real time),
    // in milliseconds since the epoch: comparable with changeTimeMs().
    static qint64 fileClockNowMs();
    // The later of an entry's status-change and modification times (a file moved
    // in keeps its modification time but gets a new status-change time), without
    // following a symbolic link; -1 when it cannot be read.
    static qint64 changeTimeMs(const QString &path);
    // The folder's entries changed at or after `sinceMs`, each as a creation:
    // what a watcher that was not running, or lost notifications, missed.
    // Entries whose names are not valid text are left out; those that are no
    // folder go to `unreadable` when given, as the raw names.
    static QList<DirectoryChange> scanChangedSince(const QString &folderPath, qint64 sinceMs,
                                                   QList<QByteArray> *unreadable = nullptr);

Q_SIGNALS:
    // `coveredUntilMs` (fileClockNowMs() scale): every change made before it has
    // been delivered in this batch or an earlier one.
    void changed(const QList<DirectoryChange> &changes, qint64 coveredUntilMs);
    // Entries that are no folder were created, written or moved in under names
    // that are not valid text. They never appear in changed(): their text form
    // (U+FFFD in place of the bytes that do not decode) may be the name of
    // another entry. Raw names, as the kernel gave them, delivered with the batch.
    void unreadableNamesSeen(const QList<QByteArray> &names);
    // The kernel dropped notifications: whatever happened since the last batch
    // must be found by looking at the folder.
    void overflowed();
    // The folder itself was deleted, moved away or its file system unmounted;
    // nothing more will be delivered.
    void folderLost();
};
