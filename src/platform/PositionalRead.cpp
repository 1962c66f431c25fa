#include "platform/PositionalRead.h"

#include <cerrno>
#include <unistd.h>

QByteArray readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray buffer;
    buffer.resize(length);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer.data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    buffer.truncate(done);
    return buffer;
}
