#pragma once

#include <QString>
#include <functional>

// The program's own diagnostic lines ("✅ ...", "⚠️ ...") on standard output.
// Each line is written whole, in the order printed, and flushed within a few
// milliseconds by a writer thread (so a line per file costs the printing thread
// no write), so lines from several threads never interleave and a piped stdout
// (a test runner, a log file) sees them live. At exit every line is written.
namespace Console {
void print(const QString &line);
// Returns once every line printed so far is on standard output.
void flush();

// Where lines go instead of standard output while set (an empty sink restores
// standard output); returns the sink it replaces. Called under the console's
// lock, from whichever thread prints: it must not print itself.
using Sink = std::function<void(const QString &line)>;
Sink setSink(Sink sink);
}
