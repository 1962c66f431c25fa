#include "FileReplacementCounter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

FileReplacementCounter::FileReplacementCounter(const QString &filePath)
    : m_name(QFileInfo(filePath).fileName())
{
    const QString folder = QFileInfo(filePath).absolutePath();
    QDir().mkpath(folder);
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
}

FileReplacementCounter::~FileReplacementCounter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileReplacementCounter::count()
{
    if (m_fd < 0)
        return m_count;
    const QByteArray name = QFile::encodeName(m_name);
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            if (event->len > 0 && name == event->name)
                ++m_count;
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_count;
}
