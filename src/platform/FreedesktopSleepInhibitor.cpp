#include "platform/FreedesktopSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSleepInhibitor, "brisvel.platform.sleepinhibitor")

namespace {
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// The portal's flags for "suspend" and "idle".
constexpr uint kPortalSuspendAndIdle = 4 | 8;
} // namespace

FreedesktopSleepInhibitor::FreedesktopSleepInhibitor(QObject *parent)
    : FreedesktopSleepInhibitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{
}

FreedesktopSleepInhibitor::FreedesktopSleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus,
                                                     QObject *parent)
    : SleepInhibitor(parent)
    , m_systemBus(std::move(systemBus))
    , m_sessionBus(std::move(sessionBus))
{
}

FreedesktopSleepInhibitor::~FreedesktopSleepInhibitor()
{
    release();
}

void FreedesktopSleepInhibitor::inhibit(const QString &who, const QString &why)
{
    release();
    const quint64 generation = ++m_generation;
    if (!m_systemBus.isConnected()) {
        askPortal(generation, why, QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation, why] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError() || !reply.value().isValid()) {
            const QString error = reply.isError() ? reply.error().message() : QStringLiteral("no descriptor");
            if (generation == m_generation)
                askPortal(generation, why, error);
            return;
        }
        // The lock lasts while a descriptor of it is open; keep our own copy.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (generation != m_generation) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            Q_EMIT failed(QStringLiteral("cannot keep the inhibitor descriptor"));
            return;
        }
        m_fd = fd;
        Q_EMIT held();
    });
}

void FreedesktopSleepInhibitor::askPortal(quint64 generation, const QString &why, const QString &logindError)
{
    if (!m_sessionBus.isConnected()) {
        Q_EMIT failed(QStringLiteral("logind: %1; no session bus for the desktop portal").arg(logindError));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface,
                                                       QStringLiteral("Inhibit"));
    call << QString() << kPortalSuspendAndIdle << QVariantMap{{QStringLiteral("reason"), why}};
    auto *watcher = new QDBusPendingCallWatcher(m_sessionBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation, logindError] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            if (generation == m_generation)
                Q_EMIT failed(QStringLiteral("logind: %1; portal: %2").arg(logindError, reply.error().message()));
            return;
        }
        const QString handle = reply.value().path();
        if (generation != m_generation) {
            m_sessionBus.asyncCall(QDBusMessage::createMethodCall(kPortalService, handle, kRequestInterface,
                                                                  QStringLiteral("Close")));
            return;
        }
        m_portalHandle = handle;
        Q_EMIT held();
    });
}

void FreedesktopSleepInhibitor::release()
{
    ++m_generation;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_portalHandle.isEmpty()) {
        m_sessionBus.asyncCall(QDBusMessage::createMethodCall(kPortalService, m_portalHandle, kRequestInterface,
                                                              QStringLiteral("Close")));
        m_portalHandle.clear();
    }
}
