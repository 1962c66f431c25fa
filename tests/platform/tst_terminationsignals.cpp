#include "TestMain.h"

#include "platform/TerminationSignals.h"

#include <QSignalSpy>
#include <csignal>

namespace {

bool hasDefaultAction(int signalNumber)
{
    struct sigaction current = {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

} // namespace

// Termination signals raised in this process: each reaches the event loop as
// one `received`, and the default actions come back after it.
class TestTerminationSignals : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void signalArrivesOnTheEventLoopOnce_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM (the session ends)") << SIGTERM;
        QTest::newRow("SIGINT (Ctrl-C)") << SIGINT;
        QTest::newRow("SIGHUP (terminal closed)") << SIGHUP;
    }

    void signalArrivesOnTheEventLoopOnce()
    {
        QFETCH(int, signalNumber);
        TerminationSignals handler;
        QVERIFY(handler.isInstalled());
        QVERIFY(!hasDefaultAction(signalNumber));
        QSignalSpy received(&handler, &TerminationSignals::received);

        QCOMPARE(::raise(signalNumber), 0);
        // Nothing happens inside the handler: the signal waits for the loop.
        QCOMPARE(received.size(), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), signalNumber);
        // A second signal would end a program whose quit hangs.
        QVERIFY(hasDefaultAction(SIGTERM));
        QVERIFY(hasDefaultAction(SIGINT));
        QVERIFY(hasDefaultAction(SIGHUP));
        QTest::qWait(20);
        QCOMPARE(received.size(), 1);
    }

    void endingGivesTheDefaultActionsBack()
    {
        {
            TerminationSignals handler;
            QVERIFY(!hasDefaultAction(SIGTERM));
        }
        QVERIFY(hasDefaultAction(SIGTERM));
        QVERIFY(hasDefaultAction(SIGINT));
        QVERIFY(hasDefaultAction(SIGHUP));
    }

    void onlyOneInstanceHandlesThem()
    {
        TerminationSignals first;
        QTest::ignoreMessage(QtWarningMsg, "Termination signals are already handled elsewhere");
        auto second = std::make_unique<TerminationSignals>();
        QVERIFY(!second->isInstalled());
        // The second one going away leaves the first in charge.
        second.reset();
        QVERIFY(!hasDefaultAction(SIGTERM));
        QSignalSpy received(&first, &TerminationSignals::received);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE(received.size(), 1);
    }
};

BRISVEL_TEST_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
