#include "platform/Console.h"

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

void print(const QString &line)
{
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
