#include "ConsoleCapture.h"
#include "TestMain.h"

#include "platform/Console.h"
#include "platform/ReadableText.h"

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

    // Outside text inside a line (a file name, a script's answer) cannot drive
    // the terminal or flood the log; the program's own spacing stays.
    void linesCarryNoEscapesAndAreBounded()
    {
        ConsoleCapture console;
        Console::print(QStringLiteral("   Error: \x1b]0;owned\x07\x1b[2Jname\r.jpg\t(x)"));
        Console::print(QStringLiteral("📋 Result: '") + QString(100 * 1024 * 1024, u'y') + u'\'');
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("   Error: name.jpg\t(x)"));
        QCOMPARE(lines.at(1).size(), ReadableText::kConsoleMaxLength);
        QVERIFY(lines.at(1).startsWith(QStringLiteral("📋 Result: 'yyy")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("yyy…")));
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
