#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

// What the stand-in script tool writes for one exported variant: a JPEG start
// marker, then the file's own path over and over, `bytes` long in all (at
// least the marker). Tests compare what the service stored against it.
inline QByteArray fakeExportedImage(const QString &path, int bytes)
{
    QByteArray content("\xFF\xD8\xFF\xE0", 4);
    const QByteArray name = QFile::encodeName(path);
    while (content.size() < bytes)
        content += name.isEmpty() ? QByteArray("x") : name;
    content.truncate(std::max(bytes, 4));
    return content;
}
