/*
 * Presents head bytes, a file's bytes, then tail bytes as one sequential read-only QIODevice. File
 * bytes are read on QtConcurrent threads, one block at a time, with at most kBlocksAhead blocks
 * queued. Each finished block is queued and announced with readyRead. readData copies the head,
 * then the queued blocks, then the tail, counting every byte handed out in m_sent. A short or
 * failed read marks the body failed and emits readFailed, and every later read returns -1.
 */
#include "upload/StreamedFormBody.h"

#include "platform/PositionalRead.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <unistd.h>

// The descriptor is shared with running read tasks, so it stays open until the body and every such
// task have let go of it.
struct StreamedFormBody::File
{
    int fd = -1;
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

StreamedFormBody::StreamedFormBody(QByteArray head, int fd, qint64 fileSize, QByteArray tail, QObject *parent)
    : QIODevice(parent)
    , m_head(std::move(head))
    , m_tail(std::move(tail))
    , m_fileSize(fileSize)
    , m_file(std::make_shared<File>())
{
    m_file->fd = fd;
    open(QIODevice::ReadOnly);
    // Reading starts at once, so the first block may be queued before the first read.
    readAhead();
}

StreamedFormBody::~StreamedFormBody()
{
    if (m_reading) {
        // The worker keeps its own share of the descriptor; its result is dropped.
        m_reading->disconnect(this);
    }
}

qint64 StreamedFormBody::bytesAvailable() const
{
    // Worked example: head 10, file 100, tail 5, m_sent 110. headLeft is 0 and fileSent is 100, so
    // tailLeft is 5 - 0 = 5. The tail only counts once the whole file has gone out.
    const qint64 headLeft = qMax<qint64>(0, m_head.size() - m_sent);
    qint64 buffered = -m_blockPosition;
    for (const QByteArray &block : m_blocks)
        buffered += block.size();
    const qint64 fileSent = qBound<qint64>(0, m_sent - m_head.size(), m_fileSize);
    const qint64 tailLeft = fileSent == m_fileSize ? m_tail.size() - (m_sent - m_head.size() - m_fileSize) : 0;
    return headLeft + buffered + tailLeft + QIODevice::bytesAvailable();
}

void StreamedFormBody::readAhead()
{
    // Only one read is ever in flight, and none after a failure or past the file's end.
    if (m_reading || m_failed || m_nextFileOffset >= m_fileSize || int(m_blocks.size()) >= kBlocksAhead)
        return;
    const qint64 offset = m_nextFileOffset;
    const qint64 length = qMin(kBlockSize, m_fileSize - offset);
    // The offset advances before the read finishes, so the next call asks for the following range.
    m_nextFileOffset += length;
    std::shared_ptr<File> file = m_file;
    m_reading = new QFutureWatcher<QByteArray>(this);
    connect(m_reading, &QFutureWatcherBase::finished, this, &StreamedFormBody::blockArrived);
    m_reading->setFuture(QtConcurrent::run([file, offset, length] {
        // A short block would send fewer bytes than the form announced: fail instead.
        QByteArray block = readAt(file->fd, offset, length);
        return block.size() == length ? block : QByteArray();
    }));
}

void StreamedFormBody::blockArrived()
{
    QFutureWatcher<QByteArray> *watcher = m_reading;
    m_reading = nullptr;
    const QByteArray block = watcher->result();
    watcher->deleteLater();
    // A requested length is always above zero, so an empty result can only mean a failed or short
    // read.
    if (block.isEmpty()) {
        m_failed = true;
        Q_EMIT readFailed();
        return;
    }
    m_blocks.push_back(block);
    readAhead();
    Q_EMIT readyRead();
}

qint64 StreamedFormBody::readData(char *data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    qint64 copied = 0;
    while (copied < maxSize) {
        const qint64 headSize = m_head.size();
        if (m_sent < headSize) {
            const qint64 n = qMin(maxSize - copied, headSize - m_sent);
            std::memcpy(data + copied, m_head.constData() + m_sent, size_t(n));
            copied += n;
            m_sent += n;
            continue;
        }
        if (m_sent < headSize + m_fileSize) {
            if (m_blocks.empty())
                break; // more arrives with readyRead()
            const QByteArray &block = m_blocks.front();
            const qint64 n = qMin(maxSize - copied, block.size() - m_blockPosition);
            std::memcpy(data + copied, block.constData() + m_blockPosition, size_t(n));
            copied += n;
            m_sent += n;
            m_blockPosition += n;
            if (m_blockPosition == block.size()) {
                m_blocks.pop_front();
                m_blockPosition = 0;
                // Freeing a slot lets another block be read ahead.
                readAhead();
            }
            continue;
        }
        const qint64 tailOffset = m_sent - headSize - m_fileSize;
        if (tailOffset < m_tail.size()) {
            const qint64 n = qMin(maxSize - copied, m_tail.size() - tailOffset);
            std::memcpy(data + copied, m_tail.constData() + tailOffset, size_t(n));
            copied += n;
            m_sent += n;
            continue;
        }
        break;
    }
    // End of data is -1 only once every byte is sent; zero otherwise means more comes with
    // readyRead.
    if (copied == 0 && m_sent == totalSize())
        return -1;
    return copied;
}
