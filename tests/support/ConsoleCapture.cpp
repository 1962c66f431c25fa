#include "ConsoleCapture.h"

#include <QFile>
#include <cstdio>
#include <unistd.h>

ConsoleCapture::ConsoleCapture()
{
    m_file.open();
    std::fflush(stdout);
    m_savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture()
{
    std::fflush(stdout);
    ::dup2(m_savedStdout, STDOUT_FILENO);
    ::close(m_savedStdout);
}

QStringList ConsoleCapture::lines() const
{
    std::fflush(stdout);
    QFile file(m_file.fileName());
    file.open(QIODevice::ReadOnly);
    QStringList result = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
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
