#pragma once

#include "ExceptionAs.h"

#include "upload/UploadError.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <chrono>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

// The stall time of tests that wait for a stall: short, yet long enough that a
// loaded machine or a sanitizer build never holds a moving transfer still for
// that long.
inline constexpr std::chrono::seconds kTestStallTimeout{3};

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

// Writes a file and dates it far back, so a rewrite during a test changes its
// modification time even on a file system with coarse time stamps.
inline QUrl writeDatedFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return QUrl::fromLocalFile(path);
}
