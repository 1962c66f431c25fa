#include "platform/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "brisvel.platform.singleinstance")

namespace {

constexpr int kReadTimeoutMs = 5'000;
const QString kSocketName = QStringLiteral("com.brisvel.macos.instance");

// A folder that exists, is no symbolic link, belongs to this user and admits
// nobody else; a shared temporary folder may hold anyone's files.
bool isPrivateFolder(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QUrl callbackURL, QObject *parent)
    : QObject(parent)
    , m_callbackURL(std::move(callbackURL))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.setMaxPendingConnections(8);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QDir(runtime).filePath(kSocketName);
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("brisvel-%1").arg(::getuid()));
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (!isPrivateFolder(folder))
        return {};
    return QDir(folder).filePath(kSocketName);
}

bool SingleInstance::handOff(const QString &message, int timeoutMs)
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message.toUtf8().left(maxMessageBytes) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes once it has read the line.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    const QString path = socketPath();
    if (path.isEmpty()) {
        qCWarning(lcInstance, "No private folder for the instance socket");
        return false;
    }
    if (m_server.listen(path))
        return true;
    // Only reached when no instance answered: the socket is a dead one's.
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        qCWarning(lcInstance, "Cannot listen on the instance socket: %s", qPrintable(m_server.errorString()));
        return false;
    }
    return true;
}

bool SingleInstance::isCallback(const QUrl &url, const QUrl &callbackURL)
{
    return url.isValid() && url.scheme() == callbackURL.scheme() && url.host() == callbackURL.host()
        && url.path() == callbackURL.path() && url.userInfo().isEmpty() && url.port() == -1;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A writer that never finishes its line is dropped.
        QTimer::singleShot(kReadTimeoutMs, socket, [guard] {
            if (guard)
                guard->abort();
        });
        auto read = [this, guard] {
            if (!guard)
                return;
            if (!guard->canReadLine()) {
                if (guard->bytesAvailable() > maxMessageBytes)
                    guard->abort();
                return;
            }
            const QByteArray line = guard->readLine(maxMessageBytes + 2);
            // One message per connection; an overlong one is refused whole.
            guard->disconnectFromServer();
            if (line.endsWith('\n'))
                handle(line.chopped(1));
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}

void SingleInstance::handle(const QByteArray &line)
{
    const QString message = QString::fromUtf8(line);
    if (message == activateMessage) {
        Q_EMIT activationRequested();
        return;
    }
    const QUrl url(message, QUrl::StrictMode);
    if (isCallback(url)) {
        Q_EMIT activationRequested();
        Q_EMIT callbackReceived(url);
        return;
    }
    // The text may carry anything; it is not logged.
    qCWarning(lcInstance, "Ignored a message on the instance socket (%lld bytes)", qint64(line.size()));
}
