#include "platform/Console.h"

#include "platform/ReadableText.h"

#include <QMutex>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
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

// Writes the lines to standard output on a thread of its own, so that a
// program printing a line per file does not wait for the terminal or the pipe
// each time. Lines printed close together go out in one write, in order,
// within a few milliseconds. When the program exits, what is left is written
// and later lines go out directly.
class Writer
{
public:
    Writer()
    {
        std::thread([this] { run(); }).detach();
    }

    // What waits for an output nobody reads (a stopped terminal, a full pipe)
    // stays within this; further lines are counted and named as left out.
    static constexpr qsizetype kMaxPendingBytes = 4 * 1024 * 1024;

    void add(const QByteArray &bytes)
    {
        bool wasEmpty = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_direct) {
                write(bytes);
                return;
            }
            if (m_pending.size() + bytes.size() > kMaxPendingBytes) {
                ++m_leftOut;
                return;
            }
            wasEmpty = m_pending.isEmpty();
            m_pending += bytes;
            ++m_added;
        }
        // The writer takes everything that came meanwhile: one wake-up per pause.
        if (wasEmpty)
            m_wake.notify_one();
    }

    // Waits until every line added so far is written.
    void flush()
    {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_added;
        m_written.wait(lock, [&] { return m_done >= target; });
    }

    // From here on each line is written at once, by the thread that prints it.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_written.wait(lock, [&] { return m_done >= m_added; });
        m_direct = true;
    }

private:
    static void write(const QByteArray &bytes)
    {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_pending.isEmpty(); });
            QByteArray bytes = std::exchange(m_pending, QByteArray());
            if (const quint64 leftOut = std::exchange(m_leftOut, 0))
                bytes += "… " + QByteArray::number(leftOut) + " console lines left out: the output was not read\n";
            const quint64 batch = m_added;
            lock.unlock();
            write(bytes);
            lock.lock();
            m_done = batch;
            m_written.notify_all();
            // Gathers the lines of a busy moment into the next write.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QByteArray m_pending; // guarded by m_mutex
    quint64 m_added = 0;  // lines handed over, guarded by m_mutex
    quint64 m_done = 0;   // lines written, guarded by m_mutex
    bool m_direct = false; // guarded by m_mutex
    quint64 m_leftOut = 0; // lines not kept since the last write, guarded by m_mutex
};

// Never destroyed: lines printed while the program shuts down still go out.
Writer &writer()
{
    static Writer *instance = [] {
        auto *made = new Writer;
        std::atexit([] { writer().finish(); });
        return made;
    }();
    return *instance;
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
    writer().add(line.toUtf8() + '\n');
}

void flush()
{
    writer().flush();
}

Sink setSink(Sink sink)
{
    QMutexLocker lock(&consoleMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace Console
