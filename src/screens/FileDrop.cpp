#include "screens/FileDrop.h"

#include <QMimeData>
#include <algorithm>

QList<QUrl> FileDrop::urls(const QMimeData *mime)
{
    return mime && mime->hasUrls() ? mime->urls() : QList<QUrl>{};
}

bool FileDrop::offersLocalFiles(const QMimeData *mime)
{
    const QList<QUrl> offered = urls(mime);
    return std::any_of(offered.cbegin(), offered.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}
