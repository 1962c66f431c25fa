#include "upload/ChunkedFileReader.h"

#include "platform/PositionalRead.h"
#include "upload/UploadError.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The descriptor is shared with reads still running on worker threads: closing
// the reader drops its share, and the last read in flight closes it.
struct ChunkedFileReader::Handle
{
    int fd = -1;

    ~Handle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

ChunkedFileReader::ChunkedFileReader(const QUrl &url)
    : m_fileURL(url)
{
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    if (path.isEmpty() || ::access(path.constData(), F_OK) != 0)
        throw UploadError::fileNotFound();
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        throw UploadError::fileReadError(posixErrorInfo(errno));
    m_fileSize = qint64(info.st_size);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw UploadError::fileReadError(posixErrorInfo(errno));
    m_handle = std::make_shared<Handle>();
    m_handle->fd = fd;
}

ChunkedFileReader::~ChunkedFileReader()
{
    close();
}

void ChunkedFileReader::close()
{
    m_handle.reset();
}

QCoro::Task<QByteArray> ChunkedFileReader::readChunk(qint64 index, qint64 chunkSize) const
{
    const qint64 offset = index * chunkSize;
    const qint64 length = qMin(m_fileSize - offset, chunkSize);
    if (index < 0 || chunkSize < 1 || length < 1)
        throw UploadError::invalidChunkIndex();

    std::shared_ptr<Handle> handle = m_handle;
    if (!handle)
        throw UploadError::chunkReadFailed();
    // The worker gives back an empty array for any failure: exceptions do not
    // cross QFuture unless they are QExceptions.
    // Kept in a named local: g++ 12 destroys temporaries of a co_await expression
    // twice, which would drop the descriptor's share once too often.
    QFuture<QByteArray> reading = QtConcurrent::run([handle, offset, length] {
        return readAt(handle->fd, offset, length);
    });
    QByteArray bytes = co_await reading;
    if (bytes.size() != length)
        throw UploadError::chunkReadFailed();
    co_return bytes;
}
