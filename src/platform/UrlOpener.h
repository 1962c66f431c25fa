#pragma once

#include <QUrl>

// Opens an address in the user's browser. The core links no GUI library, so the
// application hands in the desktop's implementation; tests hand in one that
// records the addresses (or follows them like a browser would).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the address could not be handed to a browser.
    virtual bool openUrl(const QUrl &url) = 0;
};
