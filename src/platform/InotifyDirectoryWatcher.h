#pragma once

#include "platform/DirectoryWatcher.h"

#include <QTimer>
#include <chrono>

class QSocketNotifier;

// DirectoryWatcher over Linux inotify: a non-blocking inotify descriptor read
// whenever a QSocketNotifier says it is readable, on the thread the object
// lives on.
class InotifyDirectoryWatcher : public DirectoryWatcher
{
    Q_OBJECT
public:
    explicit InotifyDirectoryWatcher(std::chrono::milliseconds latency, QObject *parent = nullptr);
    ~InotifyDirectoryWatcher() override;

    bool watch(const QString &folderPath) override;
    void unwatch() override;
    QString errorString() const override { return m_error; }

private:
    void readEvents();
    void drain();
    void flush();
    void emitPending();
    void loseFolder();

    const std::chrono::milliseconds m_latency;
    int m_fd = -1;
    int m_watch = -1;
    bool m_lost = false;
    qint64 m_coveredUntilMs = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_batchTimer;
    QList<DirectoryChange> m_pending;
    QList<QByteArray> m_pendingUnreadable;
    QString m_error;
};
