#include "platform/InotifyDirectoryWatcher.h"

#include "platform/FileNameText.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInotify, "brisvel.platform.inotify")

namespace {

// Reads never block opening files (IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE are not
// asked for), so the program's own readiness checks never come back as events.
constexpr quint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
                               | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF
                               | IN_ONLYDIR | IN_EXCL_UNLINK;

quint32 kindsOf(quint32 mask)
{
    quint32 kinds = 0;
    if (mask & IN_CREATE)
        kinds |= DirectoryChange::Created;
    if (mask & IN_DELETE)
        kinds |= DirectoryChange::Removed;
    if (mask & IN_MOVED_TO)
        kinds |= DirectoryChange::MovedIn;
    if (mask & IN_MOVED_FROM)
        kinds |= DirectoryChange::MovedOut;
    if (mask & IN_MODIFY)
        kinds |= DirectoryChange::Modified;
    if (mask & IN_ATTRIB)
        kinds |= DirectoryChange::AttributesChanged;
    if (mask & IN_CLOSE_WRITE)
        kinds |= DirectoryChange::ClosedAfterWrite;
    return kinds;
}

} // namespace

InotifyDirectoryWatcher::InotifyDirectoryWatcher(std::chrono::milliseconds latency, QObject *parent)
    : DirectoryWatcher(parent)
    , m_latency(latency)
    , m_batchTimer(this)
{
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &InotifyDirectoryWatcher::flush);
}

InotifyDirectoryWatcher::~InotifyDirectoryWatcher()
{
    unwatch();
}

bool InotifyDirectoryWatcher::watch(const QString &folderPath)
{
    unwatch();
    m_lost = false;
    m_coveredUntilMs = fileClockNowMs();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_watch = inotify_add_watch(m_fd, QFile::encodeName(folderPath).constData(), kWatchMask);
    if (m_watch < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyDirectoryWatcher::readEvents);
    m_error.clear();
    return true;
}

void InotifyDirectoryWatcher::unwatch()
{
    m_batchTimer.stop();
    m_pending.clear();
    m_pendingUnreadable.clear();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd); // closing drops the watch with it
    m_fd = -1;
    m_watch = -1;
}

void InotifyDirectoryWatcher::readEvents()
{
    drain();
    if ((!m_pending.isEmpty() || !m_pendingUnreadable.isEmpty()) && !m_batchTimer.isActive())
        m_batchTimer.start(m_latency);
}

void InotifyDirectoryWatcher::drain()
{
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_fd >= 0) {
        const qint64 readAt = fileClockNowMs();
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            if (length < 0 && errno == EAGAIN)
                m_coveredUntilMs = readAt; // the queue was empty: all before is read
            else
                qCWarning(lcInotify, "Reading inotify events failed: %s", std::strerror(errno));
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);

            if (event->mask & IN_Q_OVERFLOW) {
                qCWarning(lcInotify, "inotify queue overflowed");
                emitPending();
                Q_EMIT overflowed();
                continue;
            }
            if (event->wd != m_watch)
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                loseFolder();
                return;
            }
            // Events without a name concern the folder itself.
            if (event->len == 0 || event->name[0] == '\0')
                continue;
            const quint32 kinds = kindsOf(event->mask);
            if (!kinds)
                continue;
            // A name that is not valid text reads back as another name (U+FFFD
            // in place of its bytes), which may be a file beside it: never pass it on.
            const QByteArray raw(event->name);
            QString name;
            if (!FileNameText::isText(raw, &name)) {
                // Not logged here: a file written in many chunks comes back
                // with each; whoever tells it logs it once.
                constexpr quint32 kArrival =
                    DirectoryChange::Created | DirectoryChange::ClosedAfterWrite | DirectoryChange::MovedIn;
                if ((kinds & kArrival) && !(event->mask & IN_ISDIR))
                    m_pendingUnreadable.append(raw);
                continue;
            }
            m_pending.append({name, kinds, (event->mask & IN_ISDIR) != 0});
        }
    }
}

void InotifyDirectoryWatcher::flush()
{
    // A last read first: the batch then covers everything up to its delivery,
    // not just up to its first notification.
    drain();
    emitPending();
}

void InotifyDirectoryWatcher::emitPending()
{
    m_batchTimer.stop();
    if (!m_pendingUnreadable.isEmpty())
        Q_EMIT unreadableNamesSeen(std::exchange(m_pendingUnreadable, {}));
    if (m_pending.isEmpty())
        return;
    const QList<DirectoryChange> batch = std::exchange(m_pending, {});
    Q_EMIT changed(batch, m_coveredUntilMs);
}

void InotifyDirectoryWatcher::loseFolder()
{
    if (m_lost)
        return;
    m_lost = true;
    emitPending();
    unwatch();
    Q_EMIT folderLost();
}
