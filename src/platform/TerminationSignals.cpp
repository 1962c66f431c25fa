/*
 * Routes SIGTERM, SIGINT and SIGHUP from an asynchronous handler into the Qt event loop through a
 * Unix socket pair. The constructor creates the pair, publishes its write end in g_writeFd,
 * installs the handler for each signal and only then watches the read end with a notifier.
 * readPending drains the bytes and emits received once per byte. g_writeFd is the only state
 * shared with the handler, and a non-negative value there makes a second constructor back off.
 */
#include "platform/TerminationSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTerminationSignals, "brisvel.platform.terminationsignals")

namespace {

constexpr std::array kTerminationSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; -1 while no instance is installed.
std::atomic<int> g_writeFd{-1};

void restoreDefaults()
{
    for (const int signalNumber : kTerminationSignals)
        ::signal(signalNumber, SIG_DFL);
}

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    // Only async-signal-safe calls here: the first signal hands the default
    // actions back, so that a second one ends the process at once.
    restoreDefaults();
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (g_writeFd.load() >= 0) {
        qCWarning(lcTerminationSignals, "Termination signals are already handled elsewhere");
        return;
    }
    // Non-blocking ends keep the handler's write from stalling on a full buffer and let
    // readPending's loop stop at an empty socket instead of waiting.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        qCWarning(lcTerminationSignals, "Cannot watch termination signals: %s", std::strerror(errno));
        return;
    }
    // Published before sigaction, so a signal that arrives right after a handler goes in already
    // finds the write end.
    g_writeFd.store(m_fds[1]);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kTerminationSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            qCWarning(lcTerminationSignals, "Cannot handle signal %d: %s", signalNumber, std::strerror(errno));
            restoreDefaults();
            g_writeFd.store(-1);
            return;
        }
    }
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals()
{
    if (m_notifier)
        restoreDefaults();
    if (m_fds[0] >= 0) {
        if (g_writeFd.load() == m_fds[1])
            g_writeFd.store(-1);
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
}

void TerminationSignals::readPending()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    // Reads until read returns 0 or -1 (EAGAIN once empty), so three queued signals give three
    // bytes and three received emissions in one call.
    while ((count = ::read(m_fds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            qCInfo(lcTerminationSignals, "Signal %d received: quitting", int(numbers[i]));
            Q_EMIT received(int(numbers[i]));
        }
    }
}
