#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

// Threads of this process that Qt's network access runs HTTP on (one for each
// QNetworkAccessManager that has sent a request, until the manager goes).
inline int networkAccessThreads()
{
    int count = 0;
    const QFileInfoList tasks = QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &task : tasks) {
        QFile name(task.filePath() + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccess"))
            ++count;
    }
    return count;
}

// True once no such thread is left, waiting up to `waitMs` WITHOUT running the
// event loop: only what has already happened can have ended them (a thread
// Qt has joined may still be leaving the process for a moment), not a
// time-out or an answer that the loop would bring.
inline bool networkAccessThreadsGone(int waitMs = 10'000)
{
    for (int waited = 0; networkAccessThreads() > 0; waited += 5) {
        if (waited >= waitMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}
