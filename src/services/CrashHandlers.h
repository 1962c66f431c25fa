#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

// Process-wide catching of fatal failures for the crash reporter.
//
// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) are handled with
// async-signal-safe calls only: the handler opens a file in the outbox through
// a directory descriptor opened at installation, writes the signal number and
// the last scope snapshot (pre-rendered bytes) with write(2), and re-raises the
// signal with the previous disposition. The report is completed and sent at the
// next start. Uncaught exceptions reach std::terminate, where ordinary code may
// still run: the callback writes a whole report, and the abort that follows is
// then not reported a second time.
namespace CrashHandlers {

inline constexpr const char *kCrashFileSuffix = ".crash";

// False when handlers are already installed (one owner per process) or the
// outbox cannot be opened.
bool install(const QString &outboxDirectory, std::function<void(std::exception_ptr)> onTerminate);
void uninstall();
bool isInstalled();

// The scope (user, breadcrumbs, release) a fatal-signal report will carry.
// Any thread; the bytes are copied into a fixed buffer (the oldest part of an
// oversized snapshot is the caller's to trim, see maxSnapshotSize()).
void updateSnapshot(const QByteArray &snapshot);
qsizetype maxSnapshotSize();

struct CrashRecord
{
    int signal = 0;
    QByteArray snapshot;
};
// Reads what the signal handler wrote; nullopt for anything else.
std::optional<CrashRecord> parseCrashFile(const QByteArray &contents);

// "SIGSEGV" and the like; "signal N" for others.
QString signalName(int signal);

} // namespace CrashHandlers
