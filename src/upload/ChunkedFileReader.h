#pragma once

#include "upload/StorageTransport.h"

#include <QUrl>
#include <memory>

class ReadOnlyFile;

// Hands out the parts of one file for a multipart transfer. A part is a piece of
// the open file, not a copy of it: its bytes are read by the transport while the
// part is sent, so memory does not grow with the part size.
class ChunkedFileReader
{
public:
    // Throws UploadError::fileNotFound, or fileReadError when the file cannot be
    // opened or examined.
    explicit ChunkedFileReader(const QUrl &url);
    ~ChunkedFileReader();

    ChunkedFileReader(const ChunkedFileReader &) = delete;
    ChunkedFileReader &operator=(const ChunkedFileReader &) = delete;

    QUrl fileURL() const { return m_fileURL; }
    // The size when the reader was made.
    qint64 fileSize() const;

    // The body of part `index` (from 0). Throws invalidChunkIndex for a part at or
    // past the end of the file, chunkReadFailed once the reader is closed. A file
    // that shrinks later fails the part when it is sent (never sent short).
    StorageBody readChunk(qint64 index, qint64 chunkSize) const;

    // True when the file's size or modification time is no longer what it was
    // when the reader was made (rewritten in place, truncated, appended to).
    bool hasChanged() const;

    void close();

private:
    QUrl m_fileURL;
    std::shared_ptr<const ReadOnlyFile> m_file;
    qint64 m_fileSize = 0;
};
