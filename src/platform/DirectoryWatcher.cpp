#include "platform/DirectoryWatcher.h"

#include "platform/FileNameText.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace {

qint64 toMs(const timespec &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

qint64 changeTimeOf(const struct stat &st)
{
    return std::max(toMs(st.st_ctim), toMs(st.st_mtim));
}

} // namespace

qint64 DirectoryWatcher::fileClockNowMs()
{
    // File timestamps come from the coarse clock, which lags the precise one by
    // up to a tick: a change made after this reading is never stamped before it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return toMs(now);
}

qint64 DirectoryWatcher::changeTimeMs(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return changeTimeOf(st);
}

QList<DirectoryChange> DirectoryWatcher::scanChangedSince(const QString &folderPath, qint64 sinceMs,
                                                          QList<QByteArray> *unreadable)
{
    QList<DirectoryChange> changes;
    DIR *dir = ::opendir(QFile::encodeName(folderPath).constData());
    if (!dir)
        return changes;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st{};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (changeTimeOf(st) < sinceMs)
            continue;
        // A name that is not valid text would read back as another one.
        QString decoded;
        if (!FileNameText::isText(name, &decoded)) {
            if (unreadable && !S_ISDIR(st.st_mode))
                unreadable->append(name);
            continue;
        }
        changes.append({decoded, DirectoryChange::Created, S_ISDIR(st.st_mode)});
    }
    ::closedir(dir);
    return changes;
}
