#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

// The user's browser for sign-in tests. Handed to the program as its URL opener,
// it loads every web page it is asked to open without following redirects; a
// redirect to the program's own scheme is handed, like a desktop would, to a new
// start of the real `brisvel` program with the address.
class FakeBrowser : public QObject, public UrlOpener
{
    Q_OBJECT
public:
    explicit FakeBrowser(QObject *parent = nullptr);
    ~FakeBrowser() override;

    QList<QUrl> opened;             // every address the program opened
    QList<QUrl> redirects;          // the redirects handed to a new start
    QList<int> programExitCodes;    // of those starts, as they end (-1: crashed or hung)

    // Only record the addresses, load nothing.
    bool recordOnly = false;
    // False: there is no browser, and nothing can be opened.
    bool available = true;

    static QString programPath(); // $BRISVEL_TEST_BINARY_DIR/src/brisvel

    // Web pages only, like the desktop's browser.
    bool openUrl(const QUrl &url) override;

public Q_SLOTS:
    void open(const QUrl &url);

private:
    void launchProgram(const QUrl &url);

    QNetworkAccessManager m_network;
};
