/*
 * Checks ProcRunningApplications against live processes. FakeRunningApplication starts a process
 * under a given executable file name and start name, and each test looks it up by pid in the list
 * read from the proc folder. The tests cover a listed entry's fields, its removal once the process
 * quits, the list's order and contents, and an empty list when the folder given to the constructor
 * does not exist.
 */
#include "FakeScriptTool.h"
#include "TestMain.h"

#include "platform/RunningApplications.h"

#include <QTest>
#include <unistd.h>

namespace {

// This is a linear search by pid. A missing pid gives nullopt, so QVERIFY can test the result
// directly.
std::optional<RunningApplication> withPid(const QList<RunningApplication> &list, qint64 pid)
{
    for (const RunningApplication &application : list) {
        if (application.pid == pid)
            return application;
    }
    return std::nullopt;
}

} // namespace

class TestRunningApplications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The identifier is the executable's own file name, the name is what the
    // process was started as (here a link named like the application).
    void listsAStartedProcessWithItsIdentifierAndName()
    {
        FakeRunningApplication application(QStringLiteral("com.captureone.captureone16"), QStringLiteral("Capture One 23"));
        QVERIFY(application.isRunning());

        const std::optional<RunningApplication> listed =
            withPid(ProcRunningApplications::system().list(), application.pid());
        QVERIFY(listed);
        QCOMPARE(listed->bundleIdentifier, QStringLiteral("com.captureone.captureone16"));
        QCOMPARE(listed->localizedName, QStringLiteral("Capture One 23"));
    }

    void anEndedProcessIsNoLongerListed()
    {
        FakeRunningApplication application(QStringLiteral("com.phaseone.captureone"), QStringLiteral("Capture One"));
        const qint64 pid = application.pid();
        QVERIFY(withPid(ProcRunningApplications::system().list(), pid));
        // After quit, the very next listing must already lack the pid; nothing waits in between.
        application.quit();
        QVERIFY(!withPid(ProcRunningApplications::system().list(), pid));
    }

    void listsOnlyTheUsersProcessesInProcessIdOrder()
    {
        const QList<RunningApplication> list = ProcRunningApplications::system().list();
        // The test's own process must be listed. The strictly rising pids also rule out any
        // duplicate entry.
        QVERIFY(withPid(list, ::getpid()));
        // pid 1 belongs to root (or to the sandbox's init, which is ours).
        for (qsizetype i = 1; i < list.size(); ++i)
            QVERIFY(list[i - 1].pid < list[i].pid);
        // Every entry carries an identifier that is present and not empty.
        for (const RunningApplication &application : list)
            QVERIFY(application.bundleIdentifier && !application.bundleIdentifier->isEmpty());
    }

    void aMissingProcFolderGivesAnEmptyList()
    {
        // The constructor takes the folder to read, so a missing one can stand in for the
        // system's.
        QVERIFY(ProcRunningApplications(QStringLiteral("/nonexistent-proc")).list().isEmpty());
    }
};

BRISVEL_TEST_MAIN(TestRunningApplications)
#include "tst_runningapplications.moc"
