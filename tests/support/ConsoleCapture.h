#pragma once

#include "platform/Console.h"

#include <QMutex>
#include <QStringList>

// Collects what the program prints through its console while it lives, instead
// of letting it reach standard output; the test framework's own output is left
// alone, so a failure is still reported in the test log.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();

    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    // Lines that start with the given text.
    QStringList linesStartingWith(const QString &prefix) const;

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    Console::Sink m_previous;
};
