#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

// The user's browser for sign-in tests. Installed as the handler of every web
// address the program opens (QDesktopServices), it loads the page without
// following redirects; a redirect to the program's own scheme is handed, like a
// desktop would, to a new start of the real `brisvel` program with the address.
class FakeBrowser : public QObject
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

    static QString programPath(); // $BRISVEL_TEST_BINARY_DIR/src/brisvel

public Q_SLOTS:
    void open(const QUrl &url);

private:
    void launchProgram(const QUrl &url);

    QNetworkAccessManager m_network;
};
