/*
 * Installs process-wide handlers that turn a fatal signal or a call to std::terminate into a
 * record, and reads those records back. install() opens the outbox as a directory descriptor and
 * fixes the crash file name from the process id. It then sets an alternate stack and swaps in the
 * signal and terminate handlers, keeping the previous ones for re-raising and for uninstall().
 * updateSnapshot() fills the double buffer that the signal handler copies from, and
 * parseCrashFile() and signalName() decode what the handler wrote. The flags g_handling and
 * g_terminateReported are shared by both handlers; they keep a second crashing thread, or the
 * abort after a reported terminate, from writing again.
 */
#include "services/CrashHandlers.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCrashHandlers, "brisvel.services.crashhandlers")

namespace CrashHandlers {

namespace {

// Index i here pairs with g_previous[i], and indexOfSignal() searches this list to find the
// matching saved disposition.
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Every crash file starts with this line; the handler writes it without the terminating NUL
// (sizeof - 1), and parseCrashFile() rejects contents that do not begin with exactly these bytes.
constexpr char kMagic[] = "brisvel-crash 1\n";
// updateSnapshot() keeps only the first this-many bytes; maxSnapshotSize() reports it so callers
// can trim beforehand.
constexpr qsizetype kSnapshotCapacity = 128 * 1024;
// Room for the handler itself when the stack overflowed.
constexpr size_t kAlternateStackSize = 256 * 1024;

// Everything the signal handler touches is plain memory set up beforehand.
// The two snapshot buffers are written alternately, so the handler always
// reads a complete one: the writer fills the inactive buffer, then flips.
struct SnapshotBuffer
{
    char bytes[kSnapshotCapacity];
    // Zeroed before the bytes change and set to the new length after the copy, so a length is
    // never published ahead of its bytes.
    std::atomic<qsizetype> size{0};
};
SnapshotBuffer g_snapshots[2];
// Which of the two buffers (0 or 1) the signal handler reads.
std::atomic<int> g_activeSnapshot{0};
// Orders concurrent writers only; the signal handler never takes it.
QMutex g_snapshotMutex;

// Names are resolved relative to this descriptor with openat(), so the handler needs no path of
// its own; it is -1 when not installed.
int g_outboxFd = -1;
// Set at install to fatal-<pid> plus the suffix, cut to 63 bytes and always zero-terminated.
char g_crashFileName[64] = {};
std::atomic<bool> g_installed{false};
// Set by the first fatal signal and cleared only by the next install(); once set, it also freezes
// updateSnapshot().
std::atomic<bool> g_handling{false};
// Set once the terminate callback has returned normally, so the SIGABRT from the abort that
// follows writes no second record.
std::atomic<bool> g_terminateReported{false};
// Filled by install() in kFatalSignals order; restored by the handler before it re-raises and by
// uninstall().
struct sigaction g_previous[std::size(kFatalSignals)];
std::terminate_handler g_previousTerminate = nullptr;
std::function<void(std::exception_ptr)> g_onTerminate;
void *g_alternateStack = nullptr;

// The handler loads these atomics, and lock-free atomics take no lock that an interrupted thread
// could be holding.
static_assert(std::atomic<qsizetype>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Loops over partial writes; an error or a zero-byte write ends it quietly and leaves the file
// short.
void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

// Decimal digits of a small non-negative number, without any library call.
size_t formatNumber(int value, char *out)
{
    // The digits are produced least significant first and then reversed into out. For example, 123
    // yields '3','2','1', writes "123" and returns 3. Negative values are written as 0, and out
    // gets no NUL.
    char digits[12];
    size_t count = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    do {
        digits[count++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && count < sizeof digits);
    for (size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

int indexOfSignal(int signal)
{
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == signal)
            return int(i);
    }
    return -1;
}

void onFatalSignal(int signal)
{
    // A second crashing thread, or the abort after an uncaught exception that
    // was already reported: only the first one writes.
    if (!g_handling.exchange(true) && !g_terminateReported.load() && g_outboxFd >= 0) {
        // Only openat, write and close are used from here on. O_TRUNC replaces a leftover file of
        // the same name.
        const int fd = ::openat(g_outboxFd, g_crashFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, kMagic, sizeof kMagic - 1);
            // Builds "signal <n>\n" in a stack buffer, where 7 is the length of "signal "; for 11
            // the line is 10 bytes.
            char line[32] = "signal ";
            size_t length = 7;
            length += formatNumber(signal, line + length);
            line[length++] = '\n';
            writeAll(fd, line, length);
            // Reads the buffer last published; updateSnapshot() no longer flips once g_handling is
            // set, so this buffer stays whole while it is copied.
            const SnapshotBuffer &snapshot = g_snapshots[g_activeSnapshot.load()];
            writeAll(fd, snapshot.bytes, size_t(snapshot.size.load()));
            ::close(fd);
        }
    }
    // Hand the signal on to whatever was there before (the default action ends
    // the process); it is blocked until this handler returns.
    const int index = indexOfSignal(signal);
    if (index >= 0)
        ::sigaction(signal, &g_previous[index], nullptr);
    else
        ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onTerminateCalled()
{
    // The callback runs only once, even if several threads reach terminate or the callback itself
    // terminates; later callers go straight on to the previous handler.
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true) && g_onTerminate) {
        try {
            // current_exception() is null when terminate ran without an exception. If the callback
            // throws, the exception is swallowed and g_terminateReported stays false, so the
            // signal handler still writes a record on the abort.
            g_onTerminate(std::current_exception());
            g_terminateReported.store(true);
        } catch (...) {
        }
    }
    if (g_previousTerminate)
        g_previousTerminate();
    // Reached if the previous handler returns or none was set; the SIGABRT that follows goes
    // through onFatalSignal.
    std::abort();
}

} // namespace

bool install(const QString &outboxDirectory, std::function<void(std::exception_ptr)> onTerminate)
{
    // The exchange both tests and claims ownership; a failure to open the outbox below releases
    // the claim.
    if (g_installed.exchange(true))
        return false;
    const int fd = ::open(QFile::encodeName(outboxDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcCrashHandlers, "Cannot open the crash outbox %s", qPrintable(outboxDirectory));
        g_installed.store(false);
        return false;
    }
    g_outboxFd = fd;
    // For example, pid 4321 gives fatal-4321.crash.
    const QByteArray name = "fatal-" + QByteArray::number(qint64(::getpid())) + kCrashFileSuffix;
    std::memset(g_crashFileName, 0, sizeof g_crashFileName);
    std::memcpy(g_crashFileName, name.constData(), size_t(qMin<qsizetype>(name.size(), sizeof g_crashFileName - 1)));
    g_onTerminate = std::move(onTerminate);
    // Fresh flags for this installation, so a reinstall after a handled crash can write again.
    g_handling.store(false);
    g_terminateReported.store(false);

    // Allocated once and kept across uninstall and reinstall. sigaltstack applies only to the
    // calling thread, and SA_ONSTACK makes the handler use that stack there.
    if (!g_alternateStack)
        g_alternateStack = std::malloc(kAlternateStackSize);
    if (g_alternateStack) {
        stack_t stack{};
        stack.ss_sp = g_alternateStack;
        stack.ss_size = kAlternateStackSize;
        ::sigaltstack(&stack, nullptr);
    }

    struct sigaction action{};
    action.sa_handler = onFatalSignal;
    // With an empty extra mask, only the handled signal is blocked while the handler runs, which
    // is what defers the re-raise.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_previousTerminate = std::set_terminate(onTerminateCalled);
    return true;
}

void uninstall()
{
    // The alternate stack, the snapshot buffers and the crash file name are left as they are.
    if (!g_installed.load())
        return;
    for (size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    std::set_terminate(g_previousTerminate);
    g_previousTerminate = nullptr;
    g_onTerminate = nullptr;
    ::close(g_outboxFd);
    g_outboxFd = -1;
    g_installed.store(false);
}

bool isInstalled()
{
    return g_installed.load();
}

qsizetype maxSnapshotSize()
{
    return kSnapshotCapacity;
}

void updateSnapshot(const QByteArray &snapshot)
{
    QMutexLocker lock(&g_snapshotMutex);
    // Once a handler runs it may be reading either buffer.
    if (g_handling.load())
        return;
    // Fills the buffer the handler is not reading, then publishes it by storing its index; with
    // buffer 0 active, buffer 1 is written and becomes active.
    const int next = 1 - g_activeSnapshot.load();
    const qsizetype size = qMin(snapshot.size(), kSnapshotCapacity);
    g_snapshots[next].size.store(0);
    std::memcpy(g_snapshots[next].bytes, snapshot.constData(), size_t(size));
    g_snapshots[next].size.store(size);
    g_activeSnapshot.store(next);
}

std::optional<CrashRecord> parseCrashFile(const QByteArray &contents)
{
    if (!contents.startsWith(kMagic))
        return std::nullopt;
    // Expects the magic line, then "signal <n>\n", then the raw snapshot, so "signal 11\n{...}"
    // after the magic gives {11, "{...}"}. A missing newline or a non-number yields nullopt, while
    // an empty snapshot part is accepted.
    const qsizetype lineStart = sizeof kMagic - 1;
    const qsizetype lineEnd = contents.indexOf('\n', lineStart);
    if (lineEnd < 0)
        return std::nullopt;
    const QByteArray line = contents.mid(lineStart, lineEnd - lineStart);
    if (!line.startsWith("signal "))
        return std::nullopt;
    bool ok = false;
    const int signal = line.mid(7).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return CrashRecord{signal, contents.mid(lineEnd + 1)};
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    default: return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace CrashHandlers
