#include "platform/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
ReadOnlyFile::Stamp stampOf(const struct stat &info)
{
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec)};
}
} // namespace

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const QString &path, OpenError *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const auto fail = [error](int errorNumber) {
        if (error)
            *error = {errorNumber, errorNumber == ENOENT || errorNumber == ENOTDIR};
        return nullptr;
    };
    if (encoded.isEmpty())
        return fail(ENOENT);
    // Non-blocking, so a named pipe cannot hold the caller in open(); only
    // regular files are kept, and reads of those never block on O_NONBLOCK.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(errno);
    struct stat info;
    int errorNumber = 0;
    if (::fstat(fd, &info) != 0)
        errorNumber = errno;
    else if (S_ISDIR(info.st_mode))
        errorNumber = EISDIR;
    else if (!S_ISREG(info.st_mode))
        errorNumber = EINVAL;
    if (errorNumber != 0) {
        ::close(fd);
        return fail(errorNumber);
    }
    return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(fd, stampOf(info)));
}

ReadOnlyFile::~ReadOnlyFile()
{
    ::close(m_fd);
}

std::optional<ReadOnlyFile::Stamp> ReadOnlyFile::currentStamp() const
{
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        return std::nullopt;
    return stampOf(info);
}

qint64 ReadOnlyFile::readAt(qint64 offset, char *into, qint64 length) const
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, into + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}
