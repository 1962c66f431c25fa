#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files under names that are not valid text, made and removed by their bytes:
// Qt's own file classes reach them only under the name they read back as.
namespace RawNames {

inline QByteArray path(const QTemporaryDir &dir, const QByteArray &name)
{
    return QFile::encodeName(dir.path()) + '/' + name;
}

// Creates or replaces the file (or appends with O_APPEND in `flags`).
inline bool write(const QByteArray &path, const QByteArray &bytes, int flags = O_TRUNC)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return ::close(fd) == 0 && written;
}

// Removes the entries of `folder` (files, empty folders) whose names are not
// valid text, which QTemporaryDir would leave behind.
inline void removeUnreadable(const QString &folder)
{
    const QByteArray base = QFile::encodeName(folder);
    DIR *dir = ::opendir(base.constData());
    if (!dir)
        return;
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (QFile::encodeName(QFile::decodeName(name)) != name)
            names.append(name);
    }
    ::closedir(dir);
    for (const QByteArray &name : names) {
        const QByteArray full = base + '/' + name;
        if (::unlink(full.constData()) != 0)
            ::rmdir(full.constData());
    }
}

} // namespace RawNames
