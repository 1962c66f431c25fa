/*
 * Checks SerialProcessRunner, which runs child processes one at a time and reports how each ended
 * in a ChildProcessResult. An ending can be a normal exit or a signal, a time-out, output past a
 * limit, a failure to start, or abandonment, and the result also holds both captured streams. Each
 * run is a coroutine task, and the tests wait for it through runTask or waitUntil. Many commands
 * make the shell write its own pid to a file first, so that processExists and processGroupExists
 * can later confirm that the child and its group are gone.
 */
#include "AsyncTest.h"
#include "ChildProcessWaits.h"
#include "PeakMemory.h"
#include "TestMain.h"

#include "platform/SerialProcessRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/types.h>

using namespace std::chrono_literals;

namespace {

using Ending = ChildProcessResult::Ending;

// Commands go through /bin/sh -c, so one argument can use pipes, redirection and background jobs.
const QString kShell = QStringLiteral("/bin/sh");

QStringList shell(const QString &command)
{
    return {QStringLiteral("-c"), command};
}

// This returns 0 when the file cannot be opened or holds no number. The tests read 0 as no pid
// written yet.
qint64 readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

} // namespace

class TestSerialProcessRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The columns are the program and its arguments, then the expected ending, exit code and both
    // captured streams as raw bytes.
    void endingsOfAChild_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");

        // Output is kept byte for byte, surrounding spaces and newline included, and stderr is
        // captured apart from stdout.
        QTest::newRow("exit 0 with output") << kShell << shell("printf ' out \\n'; printf 'err' >&2") << int(Ending::Exited)
                                            << 0 << QByteArray(" out \n") << QByteArray("err");
        // A non-zero status is still an ordinary exit, and its code is kept.
        QTest::newRow("exit status kept") << kShell << shell("echo failing >&2; exit 3") << int(Ending::Exited) << 3
                                          << QByteArray() << QByteArray("failing\n");
        // A shell that kills itself with signal 9 ends as Crashed, and exitCode holds the signal
        // number.
        QTest::newRow("killed by a signal") << kShell << shell("kill -9 $$") << int(Ending::Crashed) << 9
                                            << QByteArray() << QByteArray();
        // Standard input is /dev/null: a reader ends at once instead of waiting.
        QTest::newRow("stdin is empty") << QStringLiteral("/bin/cat") << QStringList() << int(Ending::Exited) << 0
                                        << QByteArray() << QByteArray();
        // No shell in between: the argument arrives as one, quotes and all.
        QTest::newRow("arguments stay whole")
            << QStringLiteral("/bin/echo") << QStringList{QStringLiteral("a \"b\"; $(touch x) | c")} << int(Ending::Exited)
            << 0 << QByteArray("a \"b\"; $(touch x) | c\n") << QByteArray();
    }
    void endingsOfAChild()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        // The duration given to the constructor is the run's time-out, as the time-out tests below
        // rely on.
        SerialProcessRunner runner(30s);
        const Outcome<ChildProcessResult> outcome = runTask(runner.run(program, arguments));
        QVERIFY(outcome.value);
        QTEST(int(outcome.value->ending), "ending");
        QTEST(outcome.value->exitCode, "exitCode");
        QTEST(outcome.value->standardOutput, "standardOutput");
        QTEST(outcome.value->standardError, "standardError");
    }

    void aProgramThatCannotStartSaysWhy()
    {
        SerialProcessRunner runner(30s);
        // A missing program is not an error outcome: the result ends as FailedToStart and gives a
        // message in errorString.
        const Outcome<ChildProcessResult> outcome = runTask(runner.run(QStringLiteral("/nonexistent/tool"), {}));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->ending, Ending::FailedToStart);
        QVERIFY(!outcome.value->errorString.isEmpty());
    }

    // A child that fills both pipes must not stall: output is read while it runs.
    void largeOutputOnBothChannelsArrivesWhole()
    {
        // The second argument raises the output limit to 8 MiB, so 4 MB on stdout and 2 MB on
        // stderr both stay under it.
        SerialProcessRunner runner(60s, 8 * 1024 * 1024);
        const Outcome<ChildProcessResult> outcome = runTask(runner.run(
            kShell, shell("head -c 3000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2; "
                          "head -c 1000000 /dev/zero | tr '\\0' c")));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->ending, Ending::Exited);
        // stdout gets 3,000,000 a's before the stderr part and 1,000,000 c's after it. The size
        // and the count of a's together pin down both parts.
        QCOMPARE(outcome.value->standardOutput.size(), 4'000'000);
        QCOMPARE(outcome.value->standardOutput.count('a'), 3'000'000);
        QCOMPARE(outcome.value->standardError, QByteArray(2'000'000, 'b'));
    }

    // Output past the limit on either stream ends the run at once: the child
    // and what it started are killed, only the limit's worth is kept, and
    // memory never holds the rest.
    void anOverlongAnswerEndsTheRunAtOnce_data()
    {
        // Each row floods one stream past the default limit. The flag names the stream that must
        // hold exactly the limit's worth.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("onStandardOutput");

        // The ending is OutputTooLong whatever exit status the command would have had.
        QTest::newRow("100 MiB on stdout, exit 0")
            << QStringLiteral("head -c 104857600 /dev/zero | tr '\\0' a; exit 0") << true;
        QTest::newRow("100 MiB on stderr, exit 1")
            << QStringLiteral("head -c 104857600 /dev/zero | tr '\\0' b >&2; exit 1") << false;
        QTest::newRow("endless stdout") << QStringLiteral("exec yes") << true;
        // A short stdout comes first and the flood follows on stderr; the short stream must stay
        // within the limit too.
        QTest::newRow("endless stderr after a short stdout")
            << QStringLiteral("echo fine; yes >&2") << false;
    }
    void anOverlongAnswerEndsTheRunAtOnce()
    {
        QFETCH(QString, command);
        QFETCH(bool, onStandardOutput);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // The default limit applies when the constructor gets only a time-out.
        const qsizetype limit = SerialProcessRunner::kDefaultOutputLimit;
        SerialProcessRunner runner(120s);
        QCOMPARE(runner.outputLimit(), limit);
        // PeakMemory is taken before the run so that growth() measures what the run added.
        const PeakMemory memory;

        // The shell writes its pid before flooding, and runTask is given a longer wait for these
        // large runs.
        const Outcome<ChildProcessResult> outcome =
            runTask(runner.run(kShell, shell(QStringLiteral("echo $$ > '%1'; %2").arg(pidFile, command))), 120'000);
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->ending, Ending::OutputTooLong);
        const QByteArray &flooded = onStandardOutput ? outcome.value->standardOutput : outcome.value->standardError;
        QCOMPARE(flooded.size(), limit);
        QVERIFY(outcome.value->standardOutput.size() <= limit);
        // Neither stream may pass the limit, including the one that was not flooded.
        QVERIFY(outcome.value->standardError.size() <= limit);

        const qint64 pid = readPid(pidFile);
        QVERIFY(pid > 0);
        // The kill is checked on the shell's whole group, so the head, tr or yes it started must
        // be gone too. Polling allows for the time they take to die.
        QVERIFY(waitUntil([&] { return !processGroupExists(pid); }));
        // Reading it whole would have taken 100 MiB and more.
        const qint64 growth = memory.growth();
        QVERIFY(growth >= 0);
        // Growth below 32 MiB shows that the rest of the flood was never buffered.
        QVERIFY2(growth < 32 * 1024 * 1024, qPrintable(QString::number(growth)));
    }

    void aChildPastTheTimeOutIsKilled()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // A loaded machine may start the shell slower than a short time-out:
        // longer time-outs until it is seen to have written before it was killed.
        Outcome<ChildProcessResult> outcome;
        // The time-outs double from 300 ms: 300, 600 and so on up to 19.2 s, seven tries in all.
        // Every try must still end as TimedOut.
        for (std::chrono::milliseconds timeout = 300ms; timeout <= 20s; timeout *= 2) {
            SerialProcessRunner runner(timeout);
            outcome = runTask(
                runner.run(kShell, shell(QStringLiteral("echo $$ > '%1'; echo partial; exec sleep 60").arg(pidFile))));
            QVERIFY(outcome.value);
            QCOMPARE(outcome.value->ending, Ending::TimedOut);
            // Non-empty output shows that the shell echoed before the kill, so its pid file was
            // written as well.
            if (!outcome.value->standardOutput.isEmpty())
                break;
        }
        // Output written before the time-out is kept in the result.
        QCOMPARE(outcome.value->standardOutput, QByteArray("partial\n"));
        const qint64 pid = readPid(pidFile);
        QVERIFY(pid > 0);
        // exec replaced the shell with sleep under the same pid, so this confirms that sleep
        // itself was killed.
        QVERIFY(!processExists(pid));
    }

    // The time-out ends the child's whole group: a grandchild that holds the
    // pipes and hangs dies too.
    void aTimeOutEndsWhatTheChildStarted()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        const QString grandchildFile = dir.filePath(QStringLiteral("grandchild"));
        // Longer time-outs until the shell is seen to have started its
        // grandchild before it was killed.
        Outcome<ChildProcessResult> outcome;
        // The time-outs double from 500 ms up to exactly 32 s, seven tries in all.
        for (std::chrono::milliseconds timeout = 500ms; timeout <= 32s; timeout *= 2) {
            SerialProcessRunner runner(timeout);
            // The background sleep inherits the pipes, and the shell waits on it. Only a kill of
            // the whole group can end both.
            outcome = runTask(runner.run(
                kShell, shell(QStringLiteral("sleep 600 & echo $! > '%1'; echo $$ > '%2'; echo started; wait")
                                  .arg(grandchildFile, pidFile))));
            QVERIFY(outcome.value);
            QCOMPARE(outcome.value->ending, Ending::TimedOut);
            if (!outcome.value->standardOutput.isEmpty())
                break;
        }
        QCOMPARE(outcome.value->standardOutput, QByteArray("started\n"));
        const qint64 pid = readPid(pidFile);
        const qint64 grandchild = readPid(grandchildFile);
        QVERIFY(pid > 0);
        QVERIFY(grandchild > 0);
        // The grandchild may take a moment to disappear, hence the polling. The group led by the
        // shell's pid must be gone as well.
        QVERIFY(waitUntil([&] { return !processExists(grandchild); }));
        QVERIFY(!processGroupExists(pid));
    }

    // A child that ends while something it started still holds its pipes ends
    // the run: nobody waits for the pipes to close.
    void aGrandchildHoldingThePipesDoesNotKeepTheRun()
    {
        QTemporaryDir dir;
        const QString grandchildFile = dir.filePath(QStringLiteral("grandchild"));
        SerialProcessRunner runner(120s);
        const Outcome<ChildProcessResult> outcome = runTask(runner.run(
            kShell, shell(QStringLiteral("sleep 600 & echo $! > '%1'; echo answered").arg(grandchildFile))));
        const qint64 grandchild = readPid(grandchildFile);
        QVERIFY(grandchild > 0);
        // This is read before the kill below, so it shows that the run finished while the
        // grandchild still ran.
        const bool grandchildStillRan = processExists(grandchild);
        ::kill(pid_t(grandchild), SIGKILL);
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->ending, Ending::Exited);
        QCOMPARE(outcome.value->exitCode, 0);
        QCOMPARE(outcome.value->standardOutput, QByteArray("answered\n"));
        QVERIFY(grandchildStillRan);
    }

    // Runs asked for together run one after another, in the order asked, and
    // the event loop keeps turning meanwhile.
    void runsNeverOverlap()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log"));
        SerialProcessRunner runner(30s);
        int ticks = 0;
        // The ticker counts event-loop turns while the runs go on.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10);

        QList<Outcome<ChildProcessResult>> outcomes(3);
        int finished = 0;
        // Each coroutine awaits its own run and stores the result at its index, then counts itself
        // finished.
        auto start = [&](int index) -> QCoro::Task<> {
            outcomes[index].value = co_await runner.run(
                kShell, shell(QStringLiteral("echo start %1 >> '%2'; sleep 0.2; echo end %1 >> '%2'; echo %1")
                                  .arg(index)
                                  .arg(log)));
            ++finished;
        };
        // All three runs are requested before the test waits, so they are queued together.
        for (int i = 0; i < 3; ++i)
            start(i);
        QVERIFY(waitUntil([&] { return finished == 3; }));

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Every run's start and end come before the next one's start, which shows both the absence
        // of overlap and the order asked.
        QCOMPARE(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts),
                 QStringList({"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(outcomes[i].value->standardOutput, QByteArray::number(i) + '\n');
        // Three runs of at least 0.2 s each take 0.6 s or more. More than ten 10 ms ticks show
        // that the loop kept turning.
        QVERIFY(ticks > 10);
    }

    // Going away kills the running child; it and the waiting runs end as
    // abandoned once the loop has seen the child go, and nothing runs after.
    void destroyingTheRunnerKillsItsChildAndAbandonsTheRest()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        const QString marker = dir.filePath(QStringLiteral("second-ran"));
        auto runner = std::make_unique<SerialProcessRunner>(30s);

        std::optional<ChildProcessResult> first, second;
        auto run = [](SerialProcessRunner &r, QStringList arguments,
                      std::optional<ChildProcessResult> &into) -> QCoro::Task<> {
            into = co_await r.run(QStringLiteral("/bin/sh"), std::move(arguments));
        };
        // The first run writes its pid and then becomes sleep. The second waits behind it and
        // would create the marker file if it ever ran.
        run(*runner, shell(QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile)), first);
        run(*runner, shell(QStringLiteral("touch '%1'").arg(marker)), second);
        // This waits until the first child is really running, so the destruction meets a live
        // child.
        QVERIFY(waitUntil([&] { return readPid(pidFile) > 0; }));
        const qint64 pid = readPid(pidFile);

        runner.reset();
        // The coroutines finish after the runner is gone, so their results are read from the
        // optionals.
        QVERIFY(waitUntil([&] { return first && second; }));
        QCOMPARE(first->ending, Ending::Abandoned);
        QCOMPARE(second->ending, Ending::Abandoned);
        QVERIFY(!processExists(pid));
        // The queued run never started, so no marker file exists.
        QVERIFY(!QFile::exists(marker));
    }
};

BRISVEL_TEST_MAIN(TestSerialProcessRunner)
#include "tst_serialprocessrunner.moc"
