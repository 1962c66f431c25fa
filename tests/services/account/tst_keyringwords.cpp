#include "AsyncTest.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "services/account/KeychainTokenStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>

namespace {

// What a hostile or broken keyring says: a terminal title and colour change,
// line breaks that would start log lines of their own, a direction override,
// and far more of it than any real message.
const QString kHostileWords = QStringLiteral("\x1b]0;owned\x07\x1b[31mThe keyring refused\nFAKE: signed out\r\u202Egnirts")
                              + QString(20'000, u'w');

// A Secret Service that refuses every call with kHostileWords.
class RefusingSecretService : public QDBusVirtualObject
{
public:
    int calls = 0;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++calls;
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), kHostileWords));
        return true;
    }
};

} // namespace

// The keyring's own words reach the log only cleaned and bounded, like every
// text from another program: no escape sequence, no control character, no
// line of their own, no unbounded length.
class TestKeyringWords : public QObject
{
    Q_OBJECT
private:
    // A session bus of this test's own, where the only Secret Service is the
    // refusing one.
    QProcess bus;
    RefusingSecretService service;

private Q_SLOTS:
    void initTestCase()
    {
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        QVERIFY2(bus.waitForStarted(kLongWaitMs), qPrintable(bus.errorString()));
        QByteArray address;
        while (!address.contains('\n') && bus.waitForReadyRead(kLongWaitMs))
            address += bus.readAllStandardOutput();
        address = address.trimmed();
        QVERIFY(!address.isEmpty());
        // Read by the keyring library and by Qt when each first needs the bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection connection = QDBusConnection::sessionBus();
        QVERIFY(connection.isConnected());
        QVERIFY(connection.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    }

    void cleanupTestCase()
    {
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.freedesktop.secrets"));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        bus.terminate();
        bus.waitForFinished(kLongWaitMs);
    }

    void keyringWordsAreCleanedInTheLog()
    {
        LogCapture log("brisvel.account.keychaintokenstore");
        KeychainTokenStore store;
        const Outcome<StoredTokens> loaded = runTask(store.loadTokens());
        QVERIFY(loaded.finished);
        QVERIFY(service.calls > 0);
        QVERIFY(loaded.value && !loaded.value->accessToken);

        const QStringList lines = log.texts();
        QVERIFY2(!lines.isEmpty(), "the refusal was not logged");
        for (const QString &line : lines) {
            // The words arrived (cleaned), so the test looks at them...
            QVERIFY2(line.contains(QStringLiteral("The keyring refused FAKE: signed out")), qPrintable(line));
            // ...and none of them could act on a terminal or a log reader.
            for (const QChar c : line)
                QVERIFY2(!c.isNonCharacter() && c.category() != QChar::Other_Control
                             && c.category() != QChar::Other_Format,
                         qPrintable(QStringLiteral("U+%1 in the log").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
            QVERIFY2(line.size() < 2'000, qPrintable(QString::number(line.size())));
        }
    }
};

BRISVEL_TEST_MAIN(TestKeyringWords)
#include "tst_keyringwords.moc"
