#pragma once

#include <QByteArrayView>
#include <QString>

class QFileDevice;

// Writing a file whose failure someone is told about. Qt's QFileDevice names a
// write that stops part-way (the disk filling up, the file size limit reached)
// or a failed final flush "Unknown error"; these write through the file's
// descriptor instead and keep the system's own reason for the message.
namespace FileWrite {

// Writes all of `bytes` at the end of what was written so far; an empty text
// when done, else the system's reason ("No space left on device"). `file` is
// open for writing; whatever Qt still buffers for it is written first.
QString writeAll(QFileDevice &file, QByteArrayView bytes);
// The same on a descriptor of one's own.
QString writeAll(int fd, QByteArrayView bytes);
// The file's bytes on the disk (fsync); an empty text when done.
QString sync(QFileDevice &file);

// The system's words for an errno value.
QString reason(int error);

} // namespace FileWrite
