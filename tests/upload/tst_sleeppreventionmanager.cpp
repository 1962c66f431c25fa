#include "ConsoleCapture.h"
#include "TestMain.h"

#include "platform/FreedesktopSleepInhibitor.h"
#include "upload/SleepPreventionManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// logind's Manager as a fake on the private session bus, standing in for the
// system bus: each Inhibit hands out the write end of a pipe, whose read end
// tells the test whether the lock is still held by anyone.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList calls;
    int readEnd = -1;

    ~FakeLogind() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    // True while some process still holds the lock's descriptor open.
    bool lockHeld() const
    {
        pollfd p{readEnd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        calls << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = fds[0];
        QDBusUnixFileDescriptor descriptor(fds[1]); // keeps its own copy
        ::close(fds[1]);
        return descriptor;
    }
};

class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    QList<uint> flags;
    QStringList reasons;

public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString &window, uint flag, const QVariantMap &options)
    {
        flags << flag;
        reasons << options.value(QStringLiteral("reason")).toString();
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(flags.size()));
    }
};

class FakePortalRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    int closed = 0;
public Q_SLOTS:
    void Close() { ++closed; }
};

class TestSleepPreventionManager : public QObject
{
    Q_OBJECT
private:
    // A second connection to the session bus plays the services, so every call
    // goes through the bus daemon.
    QDBusConnection services = QDBusConnection(QString());
    FakeLogind logind;
    FakePortal portal;
    FakePortalRequest request;

    void serveLogind()
    {
        QVERIFY(services.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerService("org.freedesktop.login1"));
    }
    void servePortal()
    {
        QVERIFY(services.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerObject("/org/freedesktop/portal/desktop/request/1_1/t1", &request,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerService("org.freedesktop.portal.Desktop"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        services = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-services"));
        QVERIFY(services.isConnected());
    }

    void init()
    {
        logind.calls.clear();
        portal.flags.clear();
        portal.reasons.clear();
        request.closed = 0;
    }

    void cleanup()
    {
        services.unregisterService("org.freedesktop.login1");
        services.unregisterService("org.freedesktop.portal.Desktop");
        services.unregisterObject("/org/freedesktop/login1");
        services.unregisterObject("/org/freedesktop/portal/desktop");
        services.unregisterObject("/org/freedesktop/portal/desktop/request/1_1/t1");
    }

    void holdsTheLogindLockWhileUploading()
    {
        serveLogind();
        ConsoleCapture console;
        SleepPreventionManager manager(
            new FreedesktopSleepInhibitor(QDBusConnection::sessionBus(), QDBusConnection::sessionBus()));
        manager.startPreventingSleep();
        QTRY_VERIFY(manager.isPreventingSleep());
        QCOMPARE(logind.calls, QStringList{"sleep:idle|Brisvel|Uploading files to Brisvel|block"});
        QVERIFY(logind.lockHeld());
        QVERIFY(console.contains("🌙 Sleep prevention enabled"));

        manager.stopPreventingSleep();
        QVERIFY(!manager.isPreventingSleep());
        // The bus may still hold a copy of the descriptor for a moment.
        QTRY_VERIFY(!logind.lockHeld());
        QVERIFY(console.contains("🌙 Sleep prevention disabled"));

        // Stopping again prints nothing.
        manager.stopPreventingSleep();
        QCOMPARE(console.lines().count(QStringLiteral("🌙 Sleep prevention disabled")), 1);
    }

    void restartReplacesTheLock()
    {
        serveLogind();
        SleepPreventionManager manager(
            new FreedesktopSleepInhibitor(QDBusConnection::sessionBus(), QDBusConnection::sessionBus()));
        manager.startPreventingSleep();
        QTRY_VERIFY(manager.isPreventingSleep());
        manager.startPreventingSleep();
        QTRY_COMPARE(logind.calls.size(), 2);
        QTRY_VERIFY(manager.isPreventingSleep());
        manager.stopPreventingSleep();
        QTRY_VERIFY(!logind.lockHeld());
    }

    void stopBeforeTheAnswerLetsGoOfTheLateLock()
    {
        serveLogind();
        ConsoleCapture console;
        SleepPreventionManager manager(
            new FreedesktopSleepInhibitor(QDBusConnection::sessionBus(), QDBusConnection::sessionBus()));
        manager.startPreventingSleep();
        manager.stopPreventingSleep();
        QTRY_COMPARE(logind.calls.size(), 1);
        QTRY_VERIFY(!logind.lockHeld());
        QVERIFY(!manager.isPreventingSleep());
        QVERIFY(!console.contains("🌙 Sleep prevention enabled"));
        QVERIFY(!console.contains("🌙 Sleep prevention disabled"));
    }

    void fallsBackToThePortal()
    {
        servePortal();
        ConsoleCapture console;
        // No logind on the "system" bus: the portal keeps the computer awake.
        SleepPreventionManager manager(
            new FreedesktopSleepInhibitor(QDBusConnection::sessionBus(), QDBusConnection::sessionBus()));
        manager.startPreventingSleep();
        QTRY_VERIFY(manager.isPreventingSleep());
        QCOMPARE(portal.flags, QList<uint>{12});
        QCOMPARE(portal.reasons, QStringList{"Uploading files to Brisvel"});
        QVERIFY(console.contains("🌙 Sleep prevention enabled"));
        manager.stopPreventingSleep();
        QTRY_COMPARE(request.closed, 1);
        QVERIFY(console.contains("🌙 Sleep prevention disabled"));
    }

    void nothingToAskWarnsAndGoesOn()
    {
        ConsoleCapture console;
        SleepPreventionManager manager(new FreedesktopSleepInhibitor(QDBusConnection(QString()),
                                                                     QDBusConnection::sessionBus()));
        manager.startPreventingSleep();
        QTRY_VERIFY(!console.linesStartingWith("⚠️ Sleep prevention unavailable").isEmpty());
        QVERIFY(!manager.isPreventingSleep());
        QVERIFY(!console.contains("🌙 Sleep prevention enabled"));
        manager.stopPreventingSleep();
        QVERIFY(!console.contains("🌙 Sleep prevention disabled"));
    }
};

BRISVEL_TEST_MAIN(TestSleepPreventionManager)
#include "tst_sleeppreventionmanager.moc"
