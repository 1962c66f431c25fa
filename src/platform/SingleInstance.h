#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

// Keeps the program to one running instance per user. A second start hands its
// request to the running instance over a local socket of the user's own and
// exits: "activate" (brought to the front) or the browser's sign-in callback.
// Any process of the user can write to that socket, so the running instance
// accepts nothing else: a message is one line of at most a few kilobytes, and a
// callback must have exactly the scheme, host and path of the redirect address.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static inline const QString activateMessage = QStringLiteral("activate");
    static constexpr int maxMessageBytes = 8 * 1024;

    // `callbackURL`: the sign-in redirect address ("brisvel-macos://auth/callback").
    explicit SingleInstance(QUrl callbackURL, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket of this user: in $XDG_RUNTIME_DIR (private to the user), else in
    // a folder of the user's own under the temporary folder.
    static QString socketPath();

    // Gives `message` to a running instance; false when none answers.
    static bool handOff(const QString &message, int timeoutMs = 2000);

    // Becomes the running instance (a stale socket of a dead instance is replaced).
    bool listen();
    bool isListening() const { return m_server.isListening(); }

    // Whether the address is the sign-in callback: same scheme, host and path,
    // no user, password or port.
    bool isCallback(const QUrl &url) const { return isCallback(url, m_callbackURL); }
    static bool isCallback(const QUrl &url, const QUrl &callbackURL);

Q_SIGNALS:
    void activationRequested();
    void callbackReceived(const QUrl &url);

private:
    void accept();
    void handle(const QByteArray &line);

    const QUrl m_callbackURL;
    QLocalServer m_server;
};
