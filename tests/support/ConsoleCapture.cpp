#include "ConsoleCapture.h"

ConsoleCapture::ConsoleCapture()
{
    m_previous = Console::setSink([this](const QString &line) {
        // Read back as standard output would show it: a text with line breaks
        // is several lines.
        QMutexLocker lock(&m_mutex);
        m_lines.append(line.split(QLatin1Char('\n')));
    });
}

ConsoleCapture::~ConsoleCapture()
{
    Console::setSink(std::move(m_previous));
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

QStringList ConsoleCapture::linesStartingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}
