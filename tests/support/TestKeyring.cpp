#include "TestKeyring.h"

#include "services/account/KeychainTokenStore.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kPath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// A secret as the Secret Service passes it: session, parameters, value, content type.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

QDBusMessage call(const QString &interface, const QString &method, const QVariantList &arguments,
                  const QString &path = kPath)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

} // namespace

Q_DECLARE_METATYPE(Secret)

namespace TestKeyring {

bool lock()
{
    const QDBusMessage reply = call(kServiceInterface, QStringLiteral("Lock"),
                                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLoginCollection)})});
    return reply.type() == QDBusMessage::ReplyMessage && isLocked();
}

bool unlock()
{
    qDBusRegisterMetaType<Secret>();
    // The service's own unlock asks through a prompt, which a session without
    // a display cannot show; gnome-keyring takes the password directly here.
    // The secret travels in a "plain" session, which lives as long as this
    // process's bus connection.
    const QDBusMessage session = call(kServiceInterface, QStringLiteral("OpenSession"),
                                      {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() != 2)
        return false;
    const Secret secret{session.arguments().at(1).value<QDBusObjectPath>(), {}, kPassword.toUtf8(),
                        QStringLiteral("text/plain")};
    const QDBusMessage reply =
        call(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
             QStringLiteral("UnlockWithMasterPassword"),
             {QVariant::fromValue(QDBusObjectPath(kLoginCollection)), QVariant::fromValue(secret)});
    return reply.type() == QDBusMessage::ReplyMessage && !isLocked();
}

bool isLocked()
{
    const QDBusMessage reply =
        call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")}, kLoginCollection);
    return reply.type() == QDBusMessage::ReplyMessage
           && reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

int itemCount(const QMap<QString, QString> &attributes)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QDBusMessage reply = call(kServiceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    int count = 0;
    for (const QVariant &list : reply.arguments())
        count += int(qdbus_cast<QList<QDBusObjectPath>>(list.value<QDBusArgument>()).size());
    return count;
}

QCoro::Task<std::optional<QString>> readToken(QString account)
{
    auto *job = new QKeychain::ReadPasswordJob(KeychainTokenStore::service);
    job->setKey(account);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return QString::fromUtf8(job->binaryData());
}

} // namespace TestKeyring
