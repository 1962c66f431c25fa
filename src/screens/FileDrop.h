#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

// What the drop targets take from a drag: the addresses it carries, and whether
// any of them is a local file (web addresses and text are not taken).
namespace FileDrop {

QList<QUrl> urls(const QMimeData *mime);
bool offersLocalFiles(const QMimeData *mime);

} // namespace FileDrop
