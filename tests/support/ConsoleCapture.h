#pragma once

#include <QStringList>
#include <QTemporaryFile>

// Captures what the program prints on standard output while it lives, by
// pointing file descriptor 1 at a temporary file, and gives it back as lines.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    // Lines that start with the given text.
    QStringList linesStartingWith(const QString &prefix) const;

private:
    QTemporaryFile m_file;
    int m_savedStdout = -1;
};
