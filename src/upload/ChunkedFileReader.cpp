#include "upload/ChunkedFileReader.h"

#include "platform/ReadOnlyFile.h"
#include "upload/UploadError.h"

ChunkedFileReader::ChunkedFileReader(const QUrl &url)
    : m_fileURL(url)
{
    ReadOnlyFile::OpenError error;
    m_file = ReadOnlyFile::open(url.toLocalFile(), &error);
    if (!m_file) {
        if (error.missing)
            throw UploadError::fileNotFound();
        throw UploadError::fileReadError(posixErrorInfo(error.errorNumber));
    }
    m_fileSize = m_file->openedStamp().size;
}

ChunkedFileReader::~ChunkedFileReader() = default;

qint64 ChunkedFileReader::fileSize() const
{
    return m_fileSize;
}

StorageBody ChunkedFileReader::readChunk(qint64 index, qint64 chunkSize) const
{
    if (index < 0 || chunkSize < 1 || index > m_fileSize / chunkSize)
        throw UploadError::invalidChunkIndex();
    const qint64 offset = index * chunkSize;
    const qint64 length = qMin(m_fileSize - offset, chunkSize);
    if (length < 1)
        throw UploadError::invalidChunkIndex();
    if (!m_file)
        throw UploadError::chunkReadFailed();
    StorageBody body;
    body.file = m_file;
    body.offset = offset;
    body.length = length;
    return body;
}

bool ChunkedFileReader::hasChanged() const
{
    return !m_file || m_file->hasChangedSinceOpened();
}

void ChunkedFileReader::close()
{
    // Parts still being sent keep their own share of the descriptor.
    m_file.reset();
}
