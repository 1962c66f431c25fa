/*
 * Removes files from the export folder with POSIX calls on the raw native bytes of their names,
 * using lstat so that symbolic links and non-regular entries are skipped. The constructor stores
 * an absolute, cleaned path, which holds() compares against a file's parent folder.
 * cleanOldExports lists every entry before removing any. removeExported checks holds() and the
 * file type before unlinking a single file.
 */
#include "captureone/ExportFolder.h"

#include "platform/AppError.h"
#include "platform/Console.h"
#include "platform/FileNameText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    // The text strerror returns is in the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(error));
}

// lstat: a name that is a symbolic link is not a file of ours.
bool isRegularFile(const QString &path)
{
    struct stat st{};
    // lstat does not follow a link, so a link pointing at a regular file still yields false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

ExportFolder::ExportFolder(const QString &path)
    : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
{
}

bool ExportFolder::holds(const QUrl &fileURL) const
{
    if (!fileURL.isLocalFile())
        return false;
    // Cleaning resolves inner "." and ".." parts, so /exp/sub/../a.jpg is held by /exp; the folder
    // itself and relative paths are not held.
    const QString path = QDir::cleanPath(fileURL.toLocalFile());
    const QFileInfo info(path);
    const QString name = info.fileName();
    return info.isAbsolute() && !name.isEmpty() && name != QLatin1String("..")
        && QDir::cleanPath(info.path()) == m_path;
}

void ExportFolder::cleanOldExports(const std::function<bool(const QString &)> &keep) const
{
    // The DIR is closed by closedir when dir leaves scope, including when a throw below unwinds
    // it.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(QFile::encodeName(m_path).constData()), &::closedir);
    if (!dir) {
        const int error = errno;
        throw GenericError(QStringLiteral("POSIX"), error,
                           QStringLiteral("The export folder cannot be read: %1").arg(errnoText(error)));
    }
    // All names are read before any unlink, so removing entries cannot disturb the readdir
    // iteration.
    QList<QByteArray> rawNames;
    while (const dirent *entry = ::readdir(dir.get()))
        rawNames.append(QByteArray(entry->d_name));
    const QByteArray nativeFolder = QFile::encodeName(m_path);
    for (const QByteArray &raw : std::as_const(rawNames)) {
        QString name;
        // By its bytes: a name that is not valid text reads back as another
        // file's (or none), and such an image was never uploaded nor kept.
        const bool readable = FileNameText::isText(raw, &name);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        // Built from the raw bytes so that an unreadable name is removed under its real name; path
        // serves only keep and the messages.
        const QByteArray nativePath = nativeFolder + '/' + raw;
        const QString path = m_path + QLatin1Char('/') + name;
        struct stat st{};
        if (::lstat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // keep is never asked about unreadable names, so such regular files are removed.
        if (readable && keep && keep(path)) {
            Console::print(QStringLiteral("⏭️ Keeping file still being uploaded: %1").arg(name));
            continue;
        }
        // A file already gone (ENOENT) counts as removed; any other failure aborts the whole
        // cleaning.
        if (::unlink(nativePath.constData()) != 0 && errno != ENOENT) {
            const int error = errno;
            throw GenericError(QStringLiteral("POSIX"), error,
                               QStringLiteral("%1 cannot be removed from the export folder: %2")
                                   .arg(name, errnoText(error)));
        }
        Console::print(QStringLiteral("🗑️ Cleaned old file: %1").arg(name));
    }
}

bool ExportFolder::removeExported(const QUrl &fileURL, QString *error) const
{
    const QString path = QDir::cleanPath(fileURL.toLocalFile());
    // A file outside the folder, such as an original elsewhere, is refused before anything touches
    // the disk.
    if (!holds(fileURL)) {
        if (error)
            *error = QStringLiteral("Not inside the export folder");
        return false;
    }
    if (!isRegularFile(path)) {
        if (error)
            *error = QStringLiteral("Not a regular file");
        return false;
    }
    // errno is read right after the failed unlink, before another call can change it.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    return true;
}
