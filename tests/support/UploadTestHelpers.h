#pragma once

#include "ExceptionAs.h"

#include "upload/UploadError.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <optional>

// Reproducible file contents that no two parts or files share by accident, so a
// misplaced or repeated piece shows in a byte comparison.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

// The kind of a stored UploadError; none for any other exception.
inline std::optional<UploadError::Kind> uploadErrorKind(const std::exception_ptr &error)
{
    return uploadErrorKindOf(error);
}
