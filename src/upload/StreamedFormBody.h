#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QIODevice>
#include <deque>
#include <memory>

// The body of a single-part form post for a file too large to hold in memory:
// the form's head, then the file's bytes, then the form's tail. Blocks of the file
// are read ahead on a worker thread and only copied on the device's thread, so
// file bytes are never read on the main thread and memory stays at a few blocks.
// Sequential: the request must carry its Content-Length (size()) and ask Qt not to
// buffer the body.
class StreamedFormBody : public QIODevice
{
    Q_OBJECT
public:
    // Takes its own descriptor of the file; fileSize is the number of bytes sent.
    StreamedFormBody(QByteArray head, int fd, qint64 fileSize, QByteArray tail, QObject *parent = nullptr);
    ~StreamedFormBody() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 totalSize() const { return m_head.size() + m_fileSize + m_tail.size(); }
    bool hasFailed() const { return m_failed; }

    // Block size of the read-ahead and the most blocks held at once.
    static constexpr qint64 kBlockSize = 1 << 20;
    static constexpr int kBlocksAhead = 4;

Q_SIGNALS:
    // The file could not be read in full (it shrank or failed): the body is broken.
    void readFailed();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void readAhead();
    void blockArrived();

    struct File;
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_fileSize;
    std::shared_ptr<File> m_file;

    qint64 m_sent = 0;           // bytes of the whole body handed out
    qint64 m_nextFileOffset = 0; // where the next read-ahead starts
    std::deque<QByteArray> m_blocks;
    qint64 m_blockPosition = 0;  // consumed bytes of m_blocks.front()
    QFutureWatcher<QByteArray> *m_reading = nullptr;
    bool m_failed = false;
};
