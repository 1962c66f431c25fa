#pragma once

#include <QString>

// The program's own diagnostic lines ("✅ ...", "⚠️ ...") on standard output.
// Each line is written whole and flushed at once, so lines from several threads
// never interleave and a piped stdout (a test runner, a log file) sees them live.
namespace Console {
void print(const QString &line);
}
