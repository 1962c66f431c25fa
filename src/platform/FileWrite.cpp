#include "platform/FileWrite.h"

#include <QFileDevice>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace FileWrite {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, data, size_t(remaining));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return reason(errno);
        // A file that takes nothing more without saying why.
        if (written == 0)
            return reason(EIO);
        data += written;
        remaining -= written;
    }
    return {};
}

QString writeAll(QFileDevice &file, QByteArrayView bytes)
{
    errno = 0;
    if (!file.flush())
        return errno != 0 ? reason(errno) : file.errorString();
    const int fd = file.handle();
    if (fd < 0)
        return file.errorString();
    return writeAll(fd, bytes);
}

QString sync(QFileDevice &file)
{
    errno = 0;
    if (!file.flush())
        return errno != 0 ? reason(errno) : file.errorString();
    if (::fsync(file.handle()) != 0)
        return reason(errno);
    return {};
}

} // namespace FileWrite
