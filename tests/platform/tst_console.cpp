#include "ConsoleCapture.h"
#include "TestMain.h"

#include "platform/Console.h"

#include <QThread>
#include <cstdio>

class TestConsole : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void captureTakesTheProgramsLinesOnly()
    {
        ConsoleCapture console;
        Console::print(QStringLiteral("✅ one"));
        // What the test framework (or anything else) writes to stdout stays there.
        std::fputs("not a console line\n", stdout);
        std::fflush(stdout);
        Console::print(QStringLiteral("⚠️ two"));
        QCOMPARE(console.lines(), (QStringList{QStringLiteral("✅ one"), QStringLiteral("⚠️ two")}));
    }

    void linesFromManyThreadsArriveWholeAndInOrder()
    {
        ConsoleCapture console;
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([t] {
                for (int i = 0; i < 200; ++i)
                    Console::print(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(60'000));
            delete thread;
        }
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 800);
        for (int t = 0; t < 4; ++t) {
            const QStringList own = console.linesStartingWith(QStringLiteral("thread %1 ").arg(t));
            QCOMPARE(own.size(), 200);
            for (int i = 0; i < 200; ++i)
                QCOMPARE(own.at(i), QStringLiteral("thread %1 line %2").arg(t).arg(i));
        }
    }

    void nestedCaptureHandsBackToTheOuterOne()
    {
        ConsoleCapture outer;
        {
            ConsoleCapture inner;
            Console::print(QStringLiteral("inner"));
            QCOMPARE(inner.lines(), QStringList{QStringLiteral("inner")});
        }
        Console::print(QStringLiteral("outer"));
        QCOMPARE(outer.lines(), QStringList{QStringLiteral("outer")});
    }
};

BRISVEL_TEST_MAIN(TestConsole)
#include "tst_console.moc"
