#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QUrl>

// One release offered by the update feed, as the signed feed pins it.
struct UpdateItem
{
    QString displayVersion; // "1.4.0", shown to the user and logged
    qint64 build = 0;       // compared with this build's number
    QUrl url;               // the download
    qint64 size = 0;        // exact length of the download in bytes
    QByteArray sha256;      // 32 raw bytes

    bool operator==(const UpdateItem &) const = default;
};

Q_DECLARE_METATYPE(UpdateItem)
