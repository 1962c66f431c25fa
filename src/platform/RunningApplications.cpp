#include "platform/RunningApplications.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fileNameOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

std::optional<QByteArray> executablePath(const QByteArray &processDir)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink((processDir + "/exe").constData(), target.data(), target.size());
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    // A replaced or removed executable still names the program that runs.
    static const QByteArray deleted(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

// argv[0]: up to the first NUL of /proc/<pid>/cmdline.
QByteArray firstArgument(const QByteArray &processDir)
{
    const int fd = ::open((processDir + "/cmdline").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (length <= 0)
        return {};
    buffer.truncate(length);
    const qsizetype end = buffer.indexOf('\0');
    return end < 0 ? buffer : buffer.left(end);
}

} // namespace

ProcRunningApplications::ProcRunningApplications(QString procRoot)
    : m_procRoot(std::move(procRoot))
{
}

ProcRunningApplications &ProcRunningApplications::system()
{
    static ProcRunningApplications instance;
    return instance;
}

QList<RunningApplication> ProcRunningApplications::list() const
{
    const QByteArray root = QFile::encodeName(m_procRoot);
    DIR *dir = ::opendir(root.constData());
    if (!dir)
        return {};
    QList<qint64> pids;
    while (const dirent *entry = ::readdir(dir)) {
        bool numeric = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&numeric);
        if (numeric && pid > 0)
            pids.append(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());

    const uid_t user = ::getuid();
    QList<RunningApplication> applications;
    for (qint64 pid : std::as_const(pids)) {
        const QByteArray processDir = root + '/' + QByteArray::number(pid);
        struct stat st{};
        if (::stat(processDir.constData(), &st) != 0 || st.st_uid != user)
            continue;
        const std::optional<QByteArray> executable = executablePath(processDir);
        if (!executable) // a kernel thread, or a process that just ended
            continue;
        RunningApplication application;
        application.pid = pid;
        application.bundleIdentifier = fileNameOf(*executable);
        const QByteArray argument = firstArgument(processDir);
        if (!argument.isEmpty())
            application.localizedName = fileNameOf(argument);
        applications.append(application);
    }
    return applications;
}
