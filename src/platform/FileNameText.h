#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// File names as the file system holds them (bytes) and as text. Qt's own
// decoding drops a leading U+FEFF, so a valid name that starts with one would
// read back as the name without it, another file's. Here it is kept, and a
// name counts as text only when its text encodes back to its very bytes.
namespace FileNameText {

// The name as text, a leading U+FEFF kept; bytes that do not decode show as U+FFFD.
QString decode(QByteArrayView raw);
// Whether the name reads back as itself; its text goes to `text` when given.
bool isText(QByteArrayView raw, QString *text = nullptr);

}
