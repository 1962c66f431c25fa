#pragma once

#include <QUrl>
#include <functional>

// Opens an address in the user's browser. The core links no GUI library, so the
// application hands in the desktop's implementation; tests hand in one that
// records the addresses (or follows them like a browser would).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the address could not be handed to a browser.
    virtual bool openUrl(const QUrl &url) = 0;
    // Like openUrl; an opener that learns only afterwards that no browser took
    // the address (the desktop's opener hears it from xdg-open's end) calls
    // `notOpened` then, at most once, on the thread that asked.
    virtual bool openUrlReportingFailure(const QUrl &url, std::function<void()> notOpened)
    {
        Q_UNUSED(notOpened);
        return openUrl(url);
    }
};
