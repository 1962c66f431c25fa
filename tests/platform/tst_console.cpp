#include "ConsoleCapture.h"
#include "TestMain.h"

#include "platform/Console.h"
#include "platform/ReadableText.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

class TestConsole : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // As a child of exitLeavesNoLineBehind: print, then end the process at once.
        if (qEnvironmentVariableIsSet("BRISVEL_CONSOLE_CHILD")) {
            for (int i = 0; i < 5000; ++i)
                Console::print(QStringLiteral("line %1").arg(i));
            std::exit(0);
        }
    }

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
        QCOMPARE(lines.at(0), QStringLiteral("   Error: name⏎.jpg\t(x)"));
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

    // Lines on standard output arrive whole, in order, while the program goes on
    // (nobody waits for them to be written), and flush() waits for all of them.
    void standardOutputGetsEveryLineLive()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        QVERIFY(saved >= 0);
        QCOMPARE(::dup2(file.handle(), STDOUT_FILENO), STDOUT_FILENO);
        const auto restore = [saved] {
            std::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        };
        const auto read = [&file] {
            QFile reader(file.fileName());
            reader.open(QIODevice::ReadOnly);
            return QString::fromUtf8(reader.readAll()).split(u'\n', Qt::SkipEmptyParts);
        };
        Console::print(QStringLiteral("first"));
        bool live = false;
        for (int i = 0; i < 500 && !live; ++i) {
            live = read() == QStringList{QStringLiteral("first")};
            if (!live)
                QThread::msleep(10);
        }
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([t] {
                for (int i = 0; i < 500; ++i)
                    Console::print(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            thread->wait(60'000);
            delete thread;
        }
        Console::flush();
        const QStringList lines = read();
        restore();
        QVERIFY(live);
        QCOMPARE(lines.size(), 2001);
        for (int t = 0; t < 4; ++t) {
            QStringList own;
            for (const QString &line : lines) {
                if (line.startsWith(QStringLiteral("thread %1 ").arg(t)))
                    own << line;
            }
            QCOMPARE(own.size(), 500);
            for (int i = 0; i < 500; ++i)
                QCOMPARE(own.at(i), QStringLiteral("thread %1 line %2").arg(t).arg(i));
        }
    }

    // An output nobody reads holds the lines printed meanwhile only up to a
    // bound (100 MiB printed here); the rest is named as left out once it is
    // read again.
    void unreadOutputIsBounded()
    {
        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);
        Console::flush();
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        QVERIFY(saved >= 0);
        QCOMPARE(::dup2(pipeEnds[1], STDOUT_FILENO), STDOUT_FILENO);
        ::close(pipeEnds[1]);
        const QString line(8000, u'x');
        const int lines = 100 * 1024 * 1024 / 8001 + 1;
        for (int i = 0; i < lines; ++i)
            Console::print(line);
        // Read again: everything kept comes through, then the note of what was not.
        QByteArray output;
        std::atomic<bool> flushed{false};
        QThread *flusher = QThread::create([&flushed] {
            Console::flush();
            flushed = true;
        });
        flusher->start();
        char buffer[65536];
        while (!flushed) {
            const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (got > 0)
                output.append(buffer, got);
            if (output.contains("console lines left out"))
                break;
        }
        flusher->wait(60'000);
        delete flusher;
        // What the last write left in the pipe.
        ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, got);
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(pipeEnds[0]);
        const qsizetype kept = output.count(QByteArray(8000, 'x') + '\n');
        QVERIFY2(kept < lines / 10, qPrintable(QString::number(kept)));
        QVERIFY(kept > 0);
        const QRegularExpression note(QStringLiteral("… (\\d+) console lines left out: the output was not read"));
        const QRegularExpressionMatch match = note.match(QString::fromUtf8(output));
        QVERIFY2(match.hasMatch(), output.right(200).constData());
        QCOMPARE(kept + match.captured(1).toLongLong(), qsizetype(lines));
    }

    // A program that exits right after printing leaves no line unwritten.
    void exitLeavesNoLineBehind()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRISVEL_CONSOLE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("exitLeavesNoLineBehind")});
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitCode(), 0);
        // The test framework's own lines come first.
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                      .split(u'\n', Qt::SkipEmptyParts)
                                      .filter(QRegularExpression(QStringLiteral("^line ")));
        QStringList expected;
        for (int i = 0; i < 5000; ++i)
            expected << QStringLiteral("line %1").arg(i);
        QCOMPARE(lines, expected);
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
