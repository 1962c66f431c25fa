#include "app/DesktopUrlOpener.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDesktopUrlOpener, "brisvel.app.desktopurlopener")

extern char **environ;

// One xdg-open under way, watched through a process descriptor so that the
// program never waits for it and never has to end it.
struct DesktopUrlOpener::Launch
{
    pid_t pid = -1;
    int pidfd = -1;
    QElapsedTimer started;
    std::function<void()> notOpened;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Launch()
    {
        notifier.reset();
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

DesktopUrlOpener::DesktopUrlOpener(QString program, QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
{
}

// Launches still running are let go: their descriptors close, the processes
// go on (the browser stays open after the program ends).
DesktopUrlOpener::~DesktopUrlOpener() = default;

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    return openUrlReportingFailure(url, {});
}

bool DesktopUrlOpener::openUrlReportingFailure(const QUrl &url, std::function<void()> notOpened)
{
    if (!url.isValid())
        return false;
    // Folders and files go to the desktop's file handling as before.
    if (url.isLocalFile())
        return QDesktopServices::openUrl(url);

    const QString program = QStandardPaths::findExecutable(m_program);
    if (program.isEmpty()) {
        qCWarning(lcDesktopUrlOpener, "No %s to open addresses with", qPrintable(m_program));
        return false;
    }
    const QByteArray path = program.toLocal8Bit();
    const QByteArray address = url.toString(QUrl::FullyEncoded).toLocal8Bit();
    char *const argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(address.constData()), nullptr};

    // Its own session: a terminal's Ctrl+C to the program does not end the browser.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    auto launch = std::make_unique<Launch>();
    const int failed = posix_spawn(&launch->pid, path.constData(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        qCWarning(lcDesktopUrlOpener, "%s could not be started: %s", qPrintable(program), strerror(failed));
        return false;
    }
    launch->started.start();
    launch->notOpened = std::move(notOpened);
    launch->pidfd = int(::syscall(SYS_pidfd_open, launch->pid, 0));
    if (launch->pidfd < 0) {
        // Without a descriptor the end cannot be told; the start is all we know.
        qCWarning(lcDesktopUrlOpener, "The end of %s cannot be followed: %s", qPrintable(program), strerror(errno));
        return true;
    }
    watch(std::move(launch));
    return true;
}

void DesktopUrlOpener::watch(std::unique_ptr<Launch> launch)
{
    Launch *raw = launch.get();
    raw->notifier = std::make_unique<QSocketNotifier>(raw->pidfd, QSocketNotifier::Read);
    connect(raw->notifier.get(), &QSocketNotifier::activated, this, [this, raw] {
        raw->notifier->setEnabled(false);
        siginfo_t info{};
        const bool reaped = waitid(P_PIDFD, raw->pidfd, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0;
        const bool failed = reaped && !(info.si_code == CLD_EXITED && info.si_status == 0);
        const bool soon = std::chrono::milliseconds(raw->started.elapsed()) < kOpenWindow;
        std::function<void()> notOpened;
        if (failed && soon) {
            qCWarning(lcDesktopUrlOpener, "%s found nothing to open the address with (exit %d)",
                      qPrintable(m_program), int(info.si_status));
            notOpened = std::move(raw->notOpened);
        }
        const auto found = std::find_if(m_launches.begin(), m_launches.end(),
                                        [raw](const std::unique_ptr<Launch> &each) { return each.get() == raw; });
        if (found != m_launches.end()) {
            // Not from inside its own notifier's signal.
            std::unique_ptr<Launch> done = std::move(*found);
            m_launches.erase(found);
            done->notifier.release()->deleteLater();
        }
        if (notOpened)
            notOpened();
    });
    m_launches.push_back(std::move(launch));
}
