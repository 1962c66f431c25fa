/*
 * Tests the crash reporter across a real process death and at later starts. For the fatal rows,
 * main sees the child variable and calls runChild, which starts the reporter and manager, records
 * a user and a breadcrumb, and then fails. The parent checks the single private record left in the
 * default outbox, then starts a second reporter that must deliver it to the FakeService route and
 * empty the outbox. The other tests point the reporter at outboxes made unusable by a blocking
 * file, a tmpfs mount or a file size limit, and check the warning and that nothing is left behind.
 */
#include "FakeService.h"
#include "FileSizeLimit.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "TmpfsMount.h"

#include "platform/AppError.h"
#include "platform/Clock.h"
#include "services/CrashHandlers.h"
#include "services/CrashReporter.h"
#include "services/ErrorReportingManager.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

// The fatal paths need a process that really dies: this test runs its own
// executable again as a child that starts the reporter the way the program
// does, leaves a breadcrumb and a user, and then fails. The test then plays the
// next start of the program and checks what reaches the endpoint.

namespace {

// The parent sets this variable to the failure kind ("segv", "null", "abort" or "exception"); main
// checks it first and, if it is non-empty, runs runChild instead of the tests.
const char *const kChildVariable = "BRISVEL_CRASH_CHILD";
// The one route the fake service answers; the tests count and read only the POSTs recorded on it.
const QString kReportPath = QStringLiteral("/crash/events");

// Domain, code and text must match the "uncaught exception" data row, which expects exactly
// TestDomain, 7 and "boom" in the delivered report.
[[noreturn]] void throwUncaught()
{
    throw GenericError(QStringLiteral("TestDomain"), 7, QStringLiteral("boom"));
}

// Compiled without the undefined-behaviour checks, which would end the process
// in their own way before the signal is raised. Turning off "null" alone is not
// enough: with optimisation g++ reports the store through the alignment check.
__attribute__((no_sanitize("undefined"))) void writeThroughNull(volatile int *target)
{
    *target = 1;
}

// The user id and breadcrumb given here are the values the parent later compares field by field in
// the delivered report, so changes must be made in both places.
int runChild(int argc, char *argv[], const QByteArray &failure)
{
    // A dying child should not leave a core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication app(argc, argv);
    SystemClock clock;
    CrashReporter reporter(clock);
    ErrorReportingManager reporting(reporter);
    // The parent looks for the record through outbox(), so the child must keep the default outbox
    // of forThisBuild and must not set outboxDirectory.
    reporter.start(CrashReporter::Options::forThisBuild());
    reporting.identifyUser(QStringLiteral("user-42"));
    reporting.addBreadcrumb(QStringLiteral("Upload started"), QStringLiteral("upload"), BreadcrumbLevel::Info,
                            {{QStringLiteral("expected_files"), qint64(3)},
                             {QStringLiteral("gallery_id"), QStringLiteral("g-1")}});
    if (failure == "segv") {
        ::raise(SIGSEGV);
    } else if (failure == "null") {
        // An address the compiler cannot know to be null.
        writeThroughNull(reinterpret_cast<int *>(std::strtoul(argv[0] + std::strlen(argv[0]), nullptr, 10)));
    } else if (failure == "abort") {
        std::abort();
    } else if (failure == "exception") {
        throwUncaught();
    }
    // Reached only for an unknown failure kind; the parent expects CrashExit, so a normal exit
    // with 3 fails the row.
    return 3;
}

// Returns only the permission bits (st_mode masked with 0777), or -1 when stat fails, so a missing
// file can never compare equal to 0600.
int fileMode(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

} // namespace

class TestCrashReporter : public QObject
{
    Q_OBJECT
private:
    SystemClock clock;
    // Parented to the test object, so Qt deletes it along with the test and no explicit delete is
    // needed.
    FakeService *service = nullptr;
    // Built from the fake service's base URL and held for the whole run.
    std::unique_ptr<TestConfig> config;

    QString outbox() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
               + QStringLiteral("/brisvel/crash-reports");
    }

private Q_SLOTS:
    // Every POST to the report path gets 200 with an empty JSON object, so each delivery attempt
    // in these tests succeeds.
    void initTestCase()
    {
        service = new FakeService(this);
        service->route("POST", kReportPath, [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        config = std::make_unique<TestConfig>(service->baseUrl());
    }

    // Requests from an earlier test or row would otherwise count toward the size checks on the
    // report path.
    void init() { service->clearRequests(); }

    // The segv and null rows expect the same report, so a raised signal and a real faulting store
    // must look alike once delivered.
    void fatalFailureIsReportedAtTheNextStart_data()
    {
        QTest::addColumn<QByteArray>("failure");
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("raised SIGSEGV") << QByteArray("segv") << "fatal_signal" << "signal" << int(SIGSEGV)
                                        << "Fatal signal SIGSEGV";
        QTest::newRow("write through a null pointer")
            << QByteArray("null") << "fatal_signal" << "signal" << int(SIGSEGV) << "Fatal signal SIGSEGV";
        QTest::newRow("abort") << QByteArray("abort") << "fatal_signal" << "signal" << int(SIGABRT)
                               << "Fatal signal SIGABRT";
        QTest::newRow("uncaught exception") << QByteArray("exception") << "uncaught_exception" << "TestDomain" << 7
                                            << "boom";
    }

    void fatalFailureIsReportedAtTheNextStart()
    {
        QFETCH(QByteArray, failure);
        QFETCH(QString, mechanism);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With this set, the child process runs runChild with this row's failure kind instead of
        // the test suite.
        environment.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(failure));
        // In a sanitizer build the child's fatal signals must reach our handlers,
        // not the sanitizer's.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // Existing options are kept and these are appended after a colon, so later entries take
        // effect over earlier ones.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                               + QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
                                                "handle_abort=0:allow_user_segv_handler=1:detect_leaks=0"));
        child.setProcessEnvironment(environment);
        // The child's stderr goes to this test's own output, so messages from a dying child stay
        // visible.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QSignalSpy finished(&child, &QProcess::finished);
        // Starts this same executable with no arguments; only the environment makes it a child.
        child.start(QCoreApplication::applicationFilePath(), {});
        // Wait with the event loop running: the fake service lives here.
        QVERIFY(finished.wait(kLongWaitMs));
        // A normal exit would mean the failure never happened, so every row requires a crash exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The dying process must only store the record; sending is left to the next start.
        QVERIFY(service->requests("POST", kReportPath).isEmpty());

        // Whatever the dying process left is private to the user.
        const QStringList left = QDir(outbox()).entryList(QDir::Files);
        // Exactly one record: this also relies on the previous row having emptied the outbox
        // (checked at the end of this test).
        QCOMPARE(left.size(), 1);
        QCOMPARE(fileMode(QDir(outbox()).filePath(left.first())), 0600);

        // The next start completes and sends it.
        CrashReporter next(clock);
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.reportUncaughtExceptions = false;
        QSignalSpy delivered(&next, &CrashReporter::deliveryFinished);
        next.start(options);
        QVERIFY(delivered.wait(kLongWaitMs));
        // The second argument of deliveryFinished must be true for this single delivery.
        QCOMPARE(delivered.first().at(1).toBool(), true);

        const QList<RecordedRequest> requests = service->requests("POST", kReportPath);
        QCOMPARE(requests.size(), 1); // an uncaught exception is not reported again as its abort
        const QJsonObject report = QJsonDocument::fromJson(requests.first().body).object();
        QCOMPARE(report.value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
        QCOMPARE(report.value(QStringLiteral("mechanism")).toString(), mechanism);
        QCOMPARE(report.value(QStringLiteral("error")).toObject(),
                 (QJsonObject{{QStringLiteral("domain"), domain},
                              {QStringLiteral("code"), code},
                              {QStringLiteral("description"), description}}));
        // Compared with the second start's options; both processes use forThisBuild, so the
        // release recorded by the child must equal it.
        QCOMPARE(report.value(QStringLiteral("release")).toString(), options.release);
        QCOMPARE(report.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
        QCOMPARE(report.value(QStringLiteral("user")).toObject(),
                 (QJsonObject{{QStringLiteral("id"), QStringLiteral("user-42")}}));
        const QJsonArray breadcrumbs = report.value(QStringLiteral("breadcrumbs")).toArray();
        QCOMPARE(breadcrumbs.size(), 1);
        const QJsonObject breadcrumb = breadcrumbs.first().toObject();
        QCOMPARE(breadcrumb.value(QStringLiteral("message")).toString(), QStringLiteral("Upload started"));
        QCOMPARE(breadcrumb.value(QStringLiteral("data")).toObject(),
                 (QJsonObject{{QStringLiteral("expected_files"), 3}, {QStringLiteral("gallery_id"), QStringLiteral("g-1")}}));
        QVERIFY(QDateTime::fromString(report.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs).isValid());

        // Both checks keep the shared default outbox empty for the next row and for
        // damagedCrashRecordIsDropped.
        QVERIFY(next.pendingReports().isEmpty());
        QVERIFY(QDir(outbox()).entryList(QDir::Files).isEmpty());
    }

    // An empty problem marks the row in which the outbox is usable and no warning may appear.
    void outboxIsCheckedAtStart_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("problem");
        QTest::newRow("usable") << "none" << "";
        QTest::newRow("a file where its folder belongs") << "file" << "cannot be created";
        QTest::newRow("read-only file system") << "read-only" << "cannot be written (Read-only file system)";
        QTest::newRow("full file system") << "full" << "cannot be written (No space left on device)";
        QTest::newRow("file size limit") << "size limit" << "cannot be written (File too large)";
    }

    // Each row builds its obstacle inside a fresh temporary directory, starts a reporter on that
    // outbox, and checks the warning text, whether handlers were installed, and that the start-up
    // check left no files.
    void outboxIsCheckedAtStart()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QString outbox = dir.filePath(QStringLiteral("crash-reports"));
        std::unique_ptr<TmpfsMount> tmpfs;
        std::unique_ptr<FileSizeLimit> sizeLimit;
        if (obstacle == QLatin1String("file")) {
            // A plain file named brisvel stands where the outbox's parent folder must be created,
            // so the folder cannot be made.
            QFile blocker(dir.filePath(QStringLiteral("brisvel")));
            // Opening for writing creates the blocking file; the QFile closes when this scope
            // ends.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            outbox = dir.filePath(QStringLiteral("brisvel/crash-reports"));
        } else if (obstacle == QLatin1String("read-only") || obstacle == QLatin1String("full")) {
            QVERIFY(QDir().mkpath(outbox));
            // A 16 KiB tmpfs mounted over the outbox, read-only for one row and writable but then
            // filled for the other.
            tmpfs = std::make_unique<TmpfsMount>(outbox, 16 * 1024,
                                                 obstacle == QLatin1String("full") ? TmpfsMount::Access::ReadWrite
                                                                                   : TmpfsMount::Access::ReadOnly);
            // Mounting may need privileges the runner lacks; the row is skipped rather than
            // failed.
            if (!tmpfs->isMounted())
                QSKIP("mounting a tmpfs is not permitted here");
            if (obstacle == QLatin1String("full"))
                QVERIFY(tmpfs->fill(QDir(outbox).filePath(QStringLiteral("filler"))));
        } else if (obstacle == QLatin1String("size limit")) {
            // A limit of 0 makes any file write fail with "File too large" while the reporter
            // checks the outbox.
            sizeLimit = std::make_unique<FileSizeLimit>(0);
        }

        // When usable, any "cannot be kept" warning fails the test; otherwise the exact warning
        // with this outbox path and problem must be emitted, or QTest fails the row.
        if (problem.isEmpty())
            QTest::failOnWarning(QRegularExpression(QStringLiteral("cannot be kept")));
        else
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Crash and error reports cannot be kept: the outbox %1 %2")
                                                .arg(outbox, problem)));
        // No row may report another reporter, whatever the outbox state.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("another reporter")));
        CrashReporter reporter(clock);
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.outboxDirectory = outbox;
        options.reportUncaughtExceptions = true;
        reporter.start(options);
        // The limit is lifted right after start, so it affects only the start-up check and not the
        // rest of the test.
        sizeLimit.reset();

        // Without an outbox no crash could be kept, so no handler waits for one.
        QCOMPARE(CrashHandlers::isInstalled(), problem.isEmpty());
        QVERIFY(reporter.pendingReports().isEmpty());
        // The check leaves nothing behind.
        QStringList left = QDir(outbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Dropping filler leaves only what the reporter itself created, which must be nothing.
        left.removeAll(QStringLiteral("filler"));
        QCOMPARE(left, QStringList());
    }

    // A report that cannot be kept says why (the file size limit, a full disk)
    // and leaves no part of itself behind.
    void aReportThatCannotBeWrittenSaysWhy()
    {
        QTemporaryDir dir;
        const QString outbox = dir.filePath(QStringLiteral("crash-reports"));
        CrashReporter reporter(clock);
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.outboxDirectory = outbox;
        // Started with no limit, so the outbox passes the start-up check and only the later write
        // fails.
        reporter.start(options);
        // Registered before the capture; QTest fails the test unless this exact warning with the
        // outbox path appears.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Cannot write a report into %1: File too large").arg(outbox)));
        {
            // A 16-byte limit active only inside these braces, so just the capture's write hits
            // it.
            FileSizeLimit full(16);
            reporter.captureError(ErrorInfo{QStringLiteral("Test"), 7, QStringLiteral("a report too large for the disk")});
        }
        QVERIFY(reporter.pendingReports().isEmpty());
        // Hidden entries are listed too, so an unfinished write left under a dot-name would also
        // fail this check.
        QCOMPARE(QDir(outbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A file with a crash record's name but not a record's content must be deleted at start and
    // never queued.
    void damagedCrashRecordIsDropped()
    {
        QDir().mkpath(outbox());
        // Uses the default outbox shared with the fatal test, which leaves that outbox empty at
        // its end.
        QFile damaged(QDir(outbox()).filePath(QStringLiteral("fatal-1.crash")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a crash record");
        damaged.close();

        CrashReporter next(clock);
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.reportUncaughtExceptions = false;
        next.start(options);
        QVERIFY(!damaged.exists());
        QVERIFY(next.pendingReports().isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // Checked before any Qt object exists, so the child never builds the sandbox or runs the test
    // suite.
    const QByteArray failure = qgetenv(kChildVariable);
    if (!failure.isEmpty())
        return runChild(argc, argv, failure);
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    TestCrashReporter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_reporter.moc"
