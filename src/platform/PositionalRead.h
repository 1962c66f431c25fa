#pragma once

#include <QByteArray>

// Reads `length` bytes at `offset` with pread(2), retrying interrupted and short
// reads. The result is shorter than asked when the file ended or a read failed,
// so callers compare its size instead of sending a truncated piece.
QByteArray readAt(int fd, qint64 offset, qint64 length);
