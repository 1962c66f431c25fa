#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QStringList>

// Stands in for the desktop's browser: records every address the program asks
// to open and, like a desktop, opens only the schemes it has a browser for.
class RecordingUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return schemes.contains(url.scheme());
    }

    QList<QUrl> opened;
    QStringList schemes{QStringLiteral("http"), QStringLiteral("https")};
};
