#include "platform/Console.h"

#include "platform/ReadableText.h"

#include <QMutex>
#include <cstdio>
#include <utility>

namespace Console {

namespace {

QMutex &consoleMutex()
{
    static QMutex mutex;
    return mutex;
}

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

} // namespace

void print(const QString &text)
{
    // Lines carry outside text (file names, a script's answer): nothing in it
    // may drive the terminal or flood the log. Escape sequences and control
    // characters go, and a line is cut at ReadableText::kConsoleMaxLength.
    const QString line = ReadableText::consoleLine(text);
    QMutexLocker lock(&consoleMutex());
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

Sink setSink(Sink sink)
{
    QMutexLocker lock(&consoleMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace Console
