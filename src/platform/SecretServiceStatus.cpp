#include "platform/SecretServiceStatus.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");

// A keyring daemon that does not answer within this is as good as none.
constexpr auto kCallTimeout = 5s;

using StringMap = QMap<QString, QString>;

// The coroutines below take the connection by value and never touch the
// status object after a suspension: its owner may be gone by then.

QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message)
{
    // Named: the awaiter holds a reference to the pending call.
    const QDBusPendingCall pending = bus.asyncCall(message, int(std::chrono::milliseconds(kCallTimeout).count()));
    co_return co_await pending;
}

bool answered(const QDBusMessage &reply, int arguments)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= arguments;
}

QCoro::Task<bool> isRunning(QDBusConnection bus)
{
    if (!bus.isConnected())
        co_return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, QStringLiteral("NameHasOwner"));
    ask << kService;
    const QDBusMessage reply = co_await call(bus, ask);
    co_return answered(reply, 1) && reply.arguments().constFirst().toBool();
}

QCoro::Task<bool> isReachable(QDBusConnection bus)
{
    if (!bus.isConnected())
        co_return false;
    if (co_await isRunning(bus))
        co_return true;
    const QDBusMessage reply = co_await call(
        bus, QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, QStringLiteral("ListActivatableNames")));
    co_return answered(reply, 1) && reply.arguments().constFirst().toStringList().contains(kService);
}

QCoro::Task<std::optional<SecretServiceStatus::Items>> findItems(QDBusConnection bus, StringMap attributes)
{
    if (!co_await isRunning(bus))
        co_return std::nullopt;
    qDBusRegisterMetaType<StringMap>();
    QDBusMessage search =
        QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await call(bus, search);
    if (!answered(reply, 2))
        co_return std::nullopt;
    const auto count = [&](int index) {
        return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(index).value<QDBusArgument>()).size());
    };
    co_return SecretServiceStatus::Items{count(0), count(1)};
}

QCoro::Task<bool> isDefaultCollectionLocked(QDBusConnection bus)
{
    if (!co_await isRunning(bus))
        co_return false;
    QDBusMessage alias =
        QDBusMessage::createMethodCall(kService, kServicePath, kServiceInterface, QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = co_await call(bus, alias);
    if (!answered(aliasReply, 1))
        co_return false;
    const QString collection = aliasReply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kCollectionInterface << QStringLiteral("Locked");
    const QDBusMessage reply = co_await call(bus, get);
    co_return answered(reply, 1) && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

SecretServiceStatus::SecretServiceStatus(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QCoro::Task<bool> SecretServiceStatus::isReachable() const
{
    return ::isReachable(m_bus);
}

QCoro::Task<std::optional<SecretServiceStatus::Items>> SecretServiceStatus::findItems(QMap<QString, QString> attributes) const
{
    return ::findItems(m_bus, std::move(attributes));
}

QCoro::Task<bool> SecretServiceStatus::isDefaultCollectionLocked() const
{
    return ::isDefaultCollectionLocked(m_bus);
}
