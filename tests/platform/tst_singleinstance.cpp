/*
 * Tests SingleInstance, the local-socket server through which a later start of the program passes
 * its request to the one already running. Each test gets a new temporary folder as XDG_RUNTIME_DIR
 * before the SingleInstance is built, so socketPath() resolves inside that folder, and cleanup
 * destroys the instance before the folder. The tests either write raw bytes over a QLocalSocket
 * with send() or start the real binary with runSecondStart(). They then count the
 * activationRequested and callbackReceived signals with QSignalSpy. The rows accept only
 * "activate" and the exact callback address, each ended by a newline; every other input raises no
 * signal.
 */
#include "TestMain.h"

#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <sys/stat.h>

namespace {
// The callback the instance is built with; the rows below change its scheme, host, path, user info
// or port, and each change must be refused.
const QUrl kCallback(QStringLiteral("brisvel-macos://auth/callback"));

QString brisvelProgram()
{
    // qEnvironmentVariable gives an empty string when the variable is unset, so the path becomes
    // "/src/brisvel"; the process then fails to start and runSecondStart returns -1.
    return qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/src/brisvel");
}
} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> runtime;
    // Declared after runtime, so default destruction also removes the instance before its folder;
    // cleanup makes that order explicit.
    std::unique_ptr<SingleInstance> instance;

    // Writes raw bytes to the running instance, as any process of the user could.
    void send(const QByteArray &bytes)
    {
        // A failing QVERIFY here returns from send only, but the test is still marked failed.
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketPath());
        QVERIFY(socket.waitForConnected(kLongWaitMs));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(kLongWaitMs));
        // The in-process server closes the connection once it has handled the line, and QTRY keeps
        // the event loop turning until then, so send returns only after the message was processed.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    }

    // Runs the real program as a second start; it must hand off and end.
    int runSecondStart(const QStringList &arguments)
    {
        // Returns the exit code, or -1 if the process did not start, -2 if it was still running
        // after 20 s and had to be killed, and -3 if it crashed.
        QProcess process;
        process.setProgram(brisvelProgram());
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(kLongWaitMs))
            return -1;
        // The event loop must run: this process is the one answering.
        QDeadlineTimer deadline(20'000);
        // The loop polls every 20 ms instead of calling waitForFinished, which would block this
        // thread for up to 20 s.
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return -2;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }

private Q_SLOTS:
    void init()
    {
        // A runtime folder of this test alone, as a user session gives one.
        runtime = std::make_unique<QTemporaryDir>();
        // Set before the SingleInstance is built and before any socketPath() call, because the
        // path is taken from this variable.
        qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
        instance = std::make_unique<SingleInstance>(kCallback);
    }

    void cleanup()
    {
        instance.reset();
        runtime.reset();
    }

    void socketLivesInThePrivateRuntimeFolder()
    {
        // The trailing slash makes sure the socket sits inside the folder and not in a sibling
        // whose name merely starts the same way.
        QVERIFY(SingleInstance::socketPath().startsWith(runtime->path() + QLatin1Char('/')));
        // A runtime folder others may enter is not used.
        QVERIFY(::chmod(QFile::encodeName(runtime->path()).constData(), 0755) == 0);
        const QString fallback = SingleInstance::socketPath();
        QVERIFY(!fallback.startsWith(runtime->path()));
        QVERIFY(fallback.isEmpty() || fallback.startsWith(QDir::tempPath()));
        // The folder is set back to private so that later calls in this test and the folder's
        // removal see it as before.
        QVERIFY(::chmod(QFile::encodeName(runtime->path()).constData(), 0700) == 0);
    }

    void acceptsOnlyActivateAndTheCallback_data()
    {
        // "activates" tells whether the row's own bytes raise activationRequested. A valid
        // callback counts as an activation as well as a callback.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("activates");
        QTest::addColumn<QString>("callback");
        QTest::newRow("activate") << QByteArray("activate\n") << true << "";
        QTest::newRow("callback with code") << QByteArray("brisvel-macos://auth/callback?code=abc&x=1\n") << true
                                            << "brisvel-macos://auth/callback?code=abc&x=1";
        QTest::newRow("callback with error") << QByteArray("brisvel-macos://auth/callback?error=access_denied\n")
                                             << true << "brisvel-macos://auth/callback?error=access_denied";
        QTest::newRow("other path") << QByteArray("brisvel-macos://auth/other?code=abc\n") << false << "";
        QTest::newRow("other host") << QByteArray("brisvel-macos://evil/callback?code=abc\n") << false << "";
        QTest::newRow("user info") << QByteArray("brisvel-macos://me@auth/callback?code=abc\n") << false << "";
        QTest::newRow("port") << QByteArray("brisvel-macos://auth:99/callback?code=abc\n") << false << "";
        QTest::newRow("web address") << QByteArray("https://auth/callback?code=abc\n") << false << "";
        QTest::newRow("file") << QByteArray("file:///etc/passwd\n") << false << "";
        QTest::newRow("activate with more") << QByteArray("activate now\n") << false << "";
        // Without a newline even the exact word is refused.
        QTest::newRow("no line end") << QByteArray("activate") << false << "";
        // The callback prefix followed by 9000 more bytes is refused as a whole; the callback is
        // not cut short and then accepted.
        QTest::newRow("overlong") << QByteArray("brisvel-macos://auth/callback?code=") + QByteArray(9000, 'a') + "\n"
                                  << false << "";
    }

    void acceptsOnlyActivateAndTheCallback()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, activates);
        QFETCH(QString, callback);
        QVERIFY(instance->listen());
        QSignalSpy activations(instance.get(), &SingleInstance::activationRequested);
        QSignalSpy callbacks(instance.get(), &SingleInstance::callbackReceived);
        // Only lines ending in a newline can wait for the server to close. For the others the
        // server is still waiting for the line to end, so the client closes the connection itself.
        if (bytes.endsWith('\n')) {
            send(bytes);
        } else {
            // A writer that never ends its line is dropped after a while; here it closes.
            QLocalSocket socket;
            socket.connectToServer(SingleInstance::socketPath());
            QVERIFY(socket.waitForConnected(kLongWaitMs));
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(kLongWaitMs));
            socket.disconnectFromServer();
        }
        // A following "activate" shows the socket still serves, and orders the check.
        send("activate\n");
        // Messages are handled in order, so once the trailing "activate" is counted the row's
        // bytes were handled too. For example, the "port" row gives 0 + 1 = 1 activation and no
        // callback.
        QTRY_COMPARE(activations.count(), activates ? 2 : 1);
        QCOMPARE(callbacks.count(), callback.isEmpty() ? 0 : 1);
        if (!callback.isEmpty())
            QCOMPARE(callbacks.at(0).at(0).toUrl(), QUrl(callback));
    }

    void noRunningInstanceNoHandOff()
    {
        // With no server listening the hand-off fails and returns false instead of waiting.
        QVERIFY(!SingleInstance::handOff(SingleInstance::activateMessage, 500));
    }

    void staleSocketIsReplaced()
    {
        {
            // The server is destroyed at the end of this block. The file written next stands for
            // what a crashed instance leaves at the socket path.
            QLocalServer dead;
            QVERIFY(dead.listen(SingleInstance::socketPath()));
        }
        // The file may stay behind after a crash; a new instance takes it over.
        QFile(SingleInstance::socketPath()).open(QIODevice::WriteOnly);
        // listen must take over the path even though something already exists there.
        QVERIFY(instance->listen());
        QSignalSpy activations(instance.get(), &SingleInstance::activationRequested);
        send("activate\n");
        QTRY_COMPARE(activations.count(), 1);
    }

    // The exit code is 0 for a hand-off and 2 for arguments the second start refuses.
    void secondStartHandsOffAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("callback");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("callback") << QStringList{"brisvel-macos://auth/callback?code=second-start"}
                                  << "brisvel-macos://auth/callback?code=second-start" << 0;
        QTest::newRow("nothing") << QStringList{} << "" << 0;
        // Refused by the second start itself, before it looks for an instance.
        QTest::newRow("other address") << QStringList{"https://example.com/"} << "" << 2;
        QTest::newRow("our scheme, not the callback") << QStringList{"brisvel-macos://auth/other?code=x"} << "" << 2;
    }

    void secondStartHandsOffAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, callback);
        QFETCH(int, exitCode);
        QVERIFY(instance->listen());
        QSignalSpy activations(instance.get(), &SingleInstance::activationRequested);
        QSignalSpy callbacks(instance.get(), &SingleInstance::callbackReceived);
        QCOMPARE(runSecondStart(arguments), exitCode);
        if (callback.isEmpty()) {
            QCOMPARE(callbacks.count(), 0);
        } else {
            QTRY_COMPARE(callbacks.count(), 1);
            QCOMPARE(callbacks.at(0).at(0).toUrl(), QUrl(callback));
        }
        // An activation is expected when there are no arguments (a plain "activate") or when a
        // callback was delivered. Refused arguments send nothing, so they give 0.
        QCOMPARE(activations.count(), arguments.isEmpty() || !callback.isEmpty() ? 1 : 0);
    }
};

BRISVEL_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
