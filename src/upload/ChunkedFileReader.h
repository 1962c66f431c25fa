#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>
#include <memory>

// Hands out the parts of one file for a multipart transfer. Each part is read
// with a positional read on a worker thread when its slot has been granted, so
// the main thread never touches file bytes and memory stays near
// (parts in flight × part size).
class ChunkedFileReader
{
public:
    // Throws UploadError::fileNotFound, or fileReadError when the attributes
    // cannot be read or the file cannot be opened.
    explicit ChunkedFileReader(const QUrl &url);
    ~ChunkedFileReader();

    ChunkedFileReader(const ChunkedFileReader &) = delete;
    ChunkedFileReader &operator=(const ChunkedFileReader &) = delete;

    QUrl fileURL() const { return m_fileURL; }
    qint64 fileSize() const { return m_fileSize; }

    // The bytes of part `index` (from 0). Throws invalidChunkIndex for a part at or
    // past the end of the file, chunkReadFailed when the part cannot be read in
    // full (a file that shrank sends no short part).
    QCoro::Task<QByteArray> readChunk(qint64 index, qint64 chunkSize) const;

    void close();

private:
    struct Handle;
    QUrl m_fileURL;
    qint64 m_fileSize = 0;
    std::shared_ptr<Handle> m_handle;
};
