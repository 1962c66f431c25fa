/*
 * Tests FolderMonitor against real temporary folders: whole, empty, slowly written and moved-in
 * files; entries it must skip; names that are not valid text; rescans after lost notifications;
 * resuming from a stored event id; folders that vanish; and how the event-id key is encoded. Each
 * test builds a monitor with fastMonitor, whose recorder callback appends a Report to reports. The
 * test then waits with QTRY for the expected reports and calls settle() to prove no second one
 * follows. Breadcrumbs are checked by posting a probe crash event to a FakeService. services, and
 * the preferences in it, are shared by all tests, so each test uses its own temporary folder to
 * keep its stored keys apart.
 */
#include "ConsoleCapture.h"
#include "RawNames.h"
#include "FakeService.h"
#include "FileReplacementCounter.h"
#include "StandaloneServices.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "platform/DirectoryWatcher.h"
#include "platform/InotifyDirectoryWatcher.h"
#include "platform/UserDefaults.h"
#include "platform/AppError.h"
#include "services/CrashReporter.h"
#include "services/ErrorReportingManager.h"
#include "upload/FolderMonitor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Short enough to keep the suite fast, long enough that a loaded machine still
// finishes a check well within an interval.
const FolderMonitor::Timings kFast{20ms, 6, 30ms};

// Long enough for any duplicate report of a fast-timed monitor to have come.
void settle()
{
    // Four notification latencies plus ten readiness-check intervals: more than the six checks
    // kFast allows after a write, so any chain of checks started by the test has ended before the
    // caller counts reports.
    QTest::qWait(int(kFast.latency.count() * 4 + kFast.readinessCheckInterval.count() * 10));
}

// A failed QVERIFY or QCOMPARE here marks the test failed but only returns from this helper. The
// QFile closes when it leaves scope, so the whole size is on disk once this returns. A size of 0
// creates an empty file.
void writeFile(const QString &path, qsizetype size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(size, 'x')), size);
}

// Stands in for the kernel where a test must make it misbehave.
class ScriptedWatcher : public DirectoryWatcher
{
public:
    // Reports success without watching anything, so the monitor gets no notifications; tests drive
    // it by emitting overflowed() by hand.
    bool watch(const QString &) override { return true; }
    void unwatch() override {}
    QString errorString() const override { return {}; }
};

// Every name told so far, in order.
QStringList toldNames(const QSignalSpy &spy)
{
    // Each emission carries a QStringList as its first argument; they are joined in emission
    // order, so a name told twice appears twice.
    QStringList names;
    for (const QList<QVariant> &arguments : spy)
        names += arguments.at(0).toStringList();
    return names;
}

// One callback call, with the file size read when the callback ran, so a report made mid-write
// shows a smaller size than the finished file.
struct Report
{
    QUrl url;
    qint64 sizeWhenReported = -1;
    bool onOwnerThread = false;
};

} // namespace

class TestFolderMonitor : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // Filled by recorder() in the order the monitor reports; emptied before each test by init().
    QList<Report> reports;
    // Parented to the test object, which deletes it; set up once in initTestCase.
    FakeService *crashService = nullptr;
    // Holds the test configuration pointing at the fake service's base URL for the whole run.
    std::unique_ptr<TestConfig> config;

    // The breadcrumbs recorded so far, as the next crash report carries them.
    QJsonArray breadcrumbs()
    {
        // Cleared first so the first crash POST found below is the probe's own, not one from an
        // earlier test.
        crashService->clearRequests();
        // Capturing an error makes the crash reporter post an event that carries the breadcrumbs
        // recorded so far.
        services.reporting.captureError(GenericError(QStringLiteral("test"), 1, QStringLiteral("probe")));
        const auto posted = [&] { return crashService->requests("POST", QStringLiteral("/crash/events")); };
        // On timeout an empty array is returned, so the lookups below yield empty objects and the
        // comparisons fail rather than hang.
        if (!QTest::qWaitFor([&] { return !posted().isEmpty(); }, kLongWaitMs))
            return {};
        // The probe event's JSON body has a "breadcrumbs" array; only the first POST is read.
        return QJsonDocument::fromJson(posted().constFirst().body).object().value(QStringLiteral("breadcrumbs")).toArray();
    }

    // Searches from the end, so the most recent crumb with that message wins over ones left by
    // earlier tests in the shared reporter. Returns an empty object when none matches.
    static QJsonObject lastBreadcrumbWithMessage(const QJsonArray &crumbs, const QString &message)
    {
        for (qsizetype i = crumbs.size() - 1; i >= 0; --i) {
            if (crumbs.at(i).toObject().value(QStringLiteral("message")).toString() == message)
                return crumbs.at(i).toObject();
        }
        return {};
    }

    FolderMonitor::Callback recorder()
    {
        // Any event other than added fails the test. The QCOMPARE only returns from this lambda,
        // so the bad call is not recorded. onOwnerThread compares the calling thread with the test
        // object's thread.
        return [this](const QUrl &url, FileEvent event) {
            QCOMPARE(event, FileEvent::added);
            reports.append({url, QFileInfo(url.toLocalFile()).size(), QThread::currentThread() == thread()});
        };
    }

    // Starts from now by default. The factory, empty unless a test supplies one, is passed to the
    // monitor unchanged.
    std::unique_ptr<FolderMonitor> fastMonitor(const QString &folder, bool startFromNow = true,
                                               FolderMonitor::WatcherFactory factory = {})
    {
        // The monitor holds on to services.defaults and services.reporting, which are members and
        // outlive every monitor a test makes.
        return std::make_unique<FolderMonitor>(services.defaults, services.reporting, QUrl::fromLocalFile(folder),
                                               recorder(), startFromNow, kFast, std::move(factory));
    }

    // URLs in report order; tests that do not assert an order sort them first.
    QList<QUrl> reportedUrls() const
    {
        QList<QUrl> urls;
        for (const Report &report : reports)
            urls.append(report.url);
        return urls;
    }

private Q_SLOTS:
    // The fake service answers every crash POST with 200 and an empty JSON object, and the crash
    // reporter starts with uncaught-exception reporting off. The process's own failures are
    // therefore not posted, and the only events it posts are the probes sent by breadcrumbs().
    void initTestCase()
    {
        crashService = new FakeService(this);
        crashService->route("POST", QStringLiteral("/crash/events"),
                            [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        config = std::make_unique<TestConfig>(crashService->baseUrl());
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.reportUncaughtExceptions = false;
        services.crashReporter.start(options);
    }

    // Only reports is reset; preferences and breadcrumbs carry over between tests.
    void init() { reports.clear(); }

    void fileWrittenWholeIsReportedOnceOnTheOwnersThread()
    {
        ConsoleCapture console;
        QTemporaryDir dir;
        auto monitor = fastMonitor(dir.path());
        monitor->start();
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        writeFile(path, 1000);

        // Waits for the first report, then settle() gives a duplicate every chance to arrive
        // before the count is checked again.
        QTRY_COMPARE(reports.size(), 1);
        settle();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().url, QUrl::fromLocalFile(path));
        QVERIFY(reports.first().onOwnerThread);
        // The exact console text, with its leading spaces and symbols, is part of what is checked.
        QVERIFY(console.contains(QStringLiteral("  ↳ ✅ File stable and ready: photo.jpg (1000 bytes)")));
        QVERIFY(!console.linesStartingWith(QStringLiteral("  Event 0: photo.jpg - File, Created")).isEmpty());
        // The size seen by the checks is forgotten once the file is reported; the
        // progress through the notifications is kept.
        QVERIFY(!services.defaults.contains(QStringLiteral("FolderMonitor.FileSize.") + path));
        // The stored id must be at least 1 after one file's events, and must match the monitor's
        // in-memory value.
        QVERIFY(services.defaults.number(monitor->lastEventIdKey()).value_or(0) >= 1);
        QCOMPARE(quint64(*services.defaults.number(monitor->lastEventIdKey())), monitor->lastEventId());

        const QJsonArray crumbs = breadcrumbs();
        const QJsonObject started = lastBreadcrumbWithMessage(crumbs, QStringLiteral("Folder monitoring started"));
        QCOMPARE(started.value(QStringLiteral("category")).toString(), QStringLiteral("folder_monitor"));
        // The folder path in the breadcrumb is the cleaned path, not the one as given.
        QCOMPARE(started.value(QStringLiteral("data")).toObject(),
                 (QJsonObject{{QStringLiteral("folder_path"), QDir::cleanPath(dir.path())}}));
        // A file that stayed the same size is logged at info level with its name and size; the
        // forced case below uses warning.
        const QJsonObject added = lastBreadcrumbWithMessage(crumbs, QStringLiteral("File added (ready after 2 checks)"));
        QCOMPARE(added.value(QStringLiteral("level")).toString(), QStringLiteral("info"));
        QCOMPARE(added.value(QStringLiteral("data")).toObject(),
                 (QJsonObject{{QStringLiteral("file_name"), QStringLiteral("photo.jpg")}, {QStringLiteral("size"), 1000}}));
    }

    void entriesThatAreNotNewPlainFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");
        // skipLine empty means no skip line is asserted for that row, whatever the console shows.
        QTest::addColumn<QString>("skipLine"); // empty: the kernel reports nothing
        QTest::addColumn<bool>("reported");

        const QString hidden = QStringLiteral("  ↳ Skipped: hidden/temp file");
        const QString notAFile = QStringLiteral("  ↳ Skipped: not a file (directory or other)");
        QTest::newRow("dot file") << "file" << ".hidden.jpg" << hidden << false;
        QTest::newRow("resource fork") << "file" << "._photo.jpg" << hidden << false;
        QTest::newRow("finder file") << "file" << ".DS_Store" << hidden << false;
        QTest::newRow("temporary") << "file" << "upload.tmp" << hidden << false;
        // Only a lowercase .tmp ending counts as temporary, so this entry is reported like any
        // plain file.
        QTest::newRow("temporary test is case-sensitive") << "file" << "upload.TMP" << QString() << true;
        // The subfolder exists before start, so only the nested file arrives while watching. It is
        // neither reported nor logged as skipped: only direct children count.
        QTest::newRow("file in a subfolder") << "nested" << "album/photo.jpg" << QString() << false;
        QTest::newRow("folder") << "folder" << "album" << notAFile << false;
        // The link points at secret.jpg in another temporary folder, so it is a link and nothing
        // else in the watched folder; it is skipped as not a file.
        QTest::newRow("symbolic link to a file elsewhere") << "symlink" << "link.jpg" << notAFile << false;
        QTest::newRow("named pipe") << "fifo" << "pipe.jpg" << notAFile << false;
    }

    void entriesThatAreNotNewPlainFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(QString, skipLine);
        QFETCH(bool, reported);

        ConsoleCapture console;
        QTemporaryDir dir;
        // Holds the symlink target outside the watched folder, so that target's own creation is
        // never seen.
        QTemporaryDir elsewhere;
        const QString secret = elsewhere.filePath(QStringLiteral("secret.jpg"));
        writeFile(secret, 500);
        if (kind == QLatin1String("nested"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("album")));

        auto monitor = fastMonitor(dir.path());
        monitor->start();
        const QString path = dir.filePath(entry);
        if (kind == QLatin1String("file") || kind == QLatin1String("nested"))
            writeFile(path, 100);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(entry));
        else if (kind == QLatin1String("symlink"))
            QVERIFY(QFile::link(secret, path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // A plain file after it: once it is reported, the entry before it has had
        // every chance to be reported too.
        const QString sentinel = dir.filePath(QStringLiteral("sentinel.jpg"));
        // Written last, so its report bounds how long the test must wait for the entry before it.
        writeFile(sentinel, 100);

        QTRY_VERIFY(reportedUrls().contains(QUrl::fromLocalFile(sentinel)));
        settle();
        QList<QUrl> expected{QUrl::fromLocalFile(sentinel)};
        if (reported)
            expected.prepend(QUrl::fromLocalFile(path));
        QList<QUrl> actual = reportedUrls();
        // Both lists are sorted because the order of the entry and the sentinel is not asserted.
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(actual, expected);
        // On failure the whole captured console is printed to show which skip line did appear.
        if (!skipLine.isEmpty())
            QVERIFY2(console.contains(skipLine), qPrintable(console.lines().join('\n')));
    }

    // An empty file never counts as stable: its checks run to the last attempt, and it is then
    // reported anyway.
    void zeroByteFileIsReportedAfterTheLastCheck()
    {
        ConsoleCapture console;
        QTemporaryDir dir;
        auto monitor = fastMonitor(dir.path());
        monitor->start();
        const QString path = dir.filePath(QStringLiteral("empty.jpg"));
        writeFile(path, 0);

        QTRY_COMPARE(reports.size(), 1);
        settle();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().url, QUrl::fromLocalFile(path));
        QVERIFY(console.contains(QStringLiteral("  ↳ ⚠️ File still changing after max attempts, processing anyway: empty.jpg")));
        // An empty file never counts as stable: every check up to the last ran.
        QCOMPARE(console.linesStartingWith(QStringLiteral("  ↳ ⏳ Size changed (0 → 0 bytes)")).size(), 5);
        QVERIFY(console.contains(QStringLiteral("  ↳ ⏳ Size changed (0 → 0 bytes), checking again (attempt 6/6)...")));
        QVERIFY(console.linesStartingWith(QStringLiteral("  ↳ ✅")).isEmpty());
        QVERIFY(!services.defaults.contains(QStringLiteral("FolderMonitor.FileSize.") + path));

        // The forced report is a warning breadcrumb with the file's name and a size of 0.
        const QJsonObject forced = lastBreadcrumbWithMessage(breadcrumbs(), QStringLiteral("File added (forced after max checks)"));
        QCOMPARE(forced.value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
        QCOMPARE(forced.value(QStringLiteral("data")).toObject(),
                 (QJsonObject{{QStringLiteral("file_name"), QStringLiteral("empty.jpg")}, {QStringLiteral("size"), 0}}));
    }

    void burstCostsAFewPreferencesWritesAndLeavesNoSizes()
    {
        ConsoleCapture console; // thousands of lines, kept out of the test log
        QTemporaryDir dir;
        const QString folder = QDir::cleanPath(dir.path());
        // Flushed before counting, so pending changes from earlier tests do not count as this
        // test's writes.
        QVERIFY(services.defaults.flush());
        // Counts how often the preferences file is replaced from here on.
        FileReplacementCounter writes(services.defaults.filePath());
        QVERIFY(writes.isValid());
        QElapsedTimer elapsed;
        elapsed.start();

        // An empty file never settles: its checks go on, its size stored, until
        // it vanishes.
        const FolderMonitor::Timings timings{50ms, 1'000'000, 30ms};
        FolderMonitor monitor(services.defaults, services.reporting, QUrl::fromLocalFile(folder), recorder(), true, timings, {});
        monitor.start();
        constexpr int kPhotos = 3000;
        constexpr int kVanishing = 200;
        QSet<QUrl> photos;
        QStringList vanishing;
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = folder + QStringLiteral("/photo-%1.jpg").arg(i);
            // Sizes 100 to 106, so files differ in size.
            writeFile(path, 100 + i % 7);
            photos.insert(QUrl::fromLocalFile(path));
        }
        for (int i = 0; i < kVanishing; ++i) {
            vanishing.append(folder + QStringLiteral("/partial-%1.jpg").arg(i));
            writeFile(vanishing.last(), 0);
        }
        const auto sizeStored = [this](const QString &path) {
            return services.defaults.contains(QStringLiteral("FolderMonitor.FileSize.") + path);
        };
        // Each empty file must first have a stored size, proof that its checks have begun, before
        // it is deleted.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(vanishing.cbegin(), vanishing.cend(), sizeStored), 120'000);
        // Deleting them makes their check chains end early; their stored sizes must then go away.
        for (const QString &path : vanishing)
            QVERIFY(QFile::remove(path));

        const auto reportedSet = [this] {
            const QList<QUrl> urls = reportedUrls();
            return QSet<QUrl>(urls.cbegin(), urls.cend());
        };
        // Compared as sets: every photo is reported, and this check does not count duplicates.
        QTRY_VERIFY_WITH_TIMEOUT(reportedSet() == photos, 120'000);
        // Every chain ended, the vanished files' ones early: no size is left.
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(vanishing.cbegin(), vanishing.cend(), sizeStored), 30'000);
        for (const QUrl &photo : photos)
            QVERIFY(!sizeStored(photo.toLocalFile()));
        QVERIFY(services.defaults.flush());

        QFile file(services.defaults.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList stored = QJsonDocument::fromJson(file.readAll()).object().keys();
        // Reads the flushed file itself: no size key for any path under this folder may remain on
        // disk.
        QCOMPARE(stored.filter(QStringLiteral("FolderMonitor.FileSize.") + folder), QStringList());
        // Thousands of changes, written together: one write per save delay at
        // most, and the final flush.
        const int allowed = 2 + int(elapsed.elapsed() / UserDefaults::kSaveDelay.count());
        QVERIFY2(writes.count() <= allowed,
                 qPrintable(QStringLiteral("%1 writes, at most %2 expected").arg(writes.count()).arg(allowed)));
    }

    void fileMovedInIsReported()
    {
        ConsoleCapture console;
        QTemporaryDir dir;
        // A sibling of the watched folder, so the rename below can be a move on the same file
        // system rather than a copy.
        QTemporaryDir outside(dir.path() + QStringLiteral("/../outside-XXXXXX"));
        const QString source = outside.filePath(QStringLiteral("moved.jpg"));
        writeFile(source, 2048);

        auto monitor = fastMonitor(dir.path());
        monitor->start();
        const QString target = dir.filePath(QStringLiteral("moved.jpg"));
        QVERIFY(QFile::rename(source, target));

        QTRY_COMPARE(reports.size(), 1);
        settle();
        QCOMPARE(reportedUrls(), QList<QUrl>{QUrl::fromLocalFile(target)});
        // A moved-in file is logged as both created and renamed.
        QVERIFY(console.contains(QStringLiteral("  Event 0: moved.jpg - File, Created, Renamed")));
    }

    // A file whose name is not valid text is never reported as the file its
    // name reads back as (U+FFFD in place of its bytes), which sits beside it;
    // that file, really named so, is reported once, by its own event.
    void nameThatIsNotValidTextNamesNoOtherFile()
    {
        QTemporaryDir dir;
        auto monitor = fastMonitor(dir.path());
        monitor->start();
        // Created first and reported, so the later file whose name reads back the same can be told
        // apart from it.
        const QString replaced = dir.filePath(QString::fromUtf8("\xef\xbf\xbd.jpg"));
        writeFile(replaced, 1000);
        QTRY_COMPARE(reports.size(), 1);
        // The bad byte is appended to the encoded folder path as raw bytes; no QString can hold
        // this name.
        const QByteArray invalid = QFile::encodeName(dir.path()) + "/\xff.jpg";
        // POSIX open is used because only raw bytes can name this file.
        const int fd = ::open(invalid.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
        QCOMPARE(::close(fd), 0);
        // Two settles give the invalid name's events longer to be wrongly reported.
        settle();
        settle();
        QCOMPARE(reportedUrls(), QList<QUrl>{QUrl::fromLocalFile(replaced)});
        // 1000 bytes is the valid file; the invalid one holds 3.
        QCOMPARE(reports.first().sizeWhenReported, 1000);
        // Removed by its raw bytes, the only way to name it.
        QCOMPARE(::unlink(invalid.constData()), 0);
    }

    // Such a file is named instead, as it displays, once per monitor: not
    // again for its later writes or changes; a second one that displays the
    // same is another file and told too. What would be skipped under a valid
    // name (hidden, temporary, a folder) is not told.
    void unreadableNameIsToldOnceEach()
    {
        QTemporaryDir dir;
        // Declared after dir, so it runs before the folder is removed, even when a check returns
        // early.
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(dir.path()); });
        auto monitor = fastMonitor(dir.path());
        // The spy exists before start, so no emission is missed.
        QSignalSpy told(monitor.get(), &FolderMonitor::unreadableFilesFound);
        monitor->start();
        const QByteArray first = RawNames::path(dir, "\xff.jpg");
        QVERIFY(RawNames::write(first, "abc"));
        QTRY_COMPARE(toldNames(told), QStringList{QString::fromUtf8("\xef\xbf\xbd.jpg")});
        settle();
        // An append and a mode change on the same file must not tell it again.
        QVERIFY(RawNames::write(first, "more", O_APPEND));
        QCOMPARE(::chmod(first.constData(), 0600), 0);
        // A hidden name, a temporary name and a folder, each unreadable, would be skipped under
        // valid names and must not be told.
        QVERIFY(RawNames::write(RawNames::path(dir, ".\xfd.jpg"), "hidden"));
        QVERIFY(RawNames::write(RawNames::path(dir, "\xfc.tmp"), "temporary"));
        QCOMPARE(::mkdir(RawNames::path(dir, "\xfb-folder").constData(), 0755), 0);
        // A different file whose name displays the same as the first must be told as a second
        // name.
        QVERIFY(RawNames::write(RawNames::path(dir, "\xfe.jpg"), "another"));
        QTRY_COMPARE(told.size(), 2);
        settle();
        QCOMPARE(toldNames(told),
                 (QStringList{QString::fromUtf8("\xef\xbf\xbd.jpg"), QString::fromUtf8("\xef\xbf\xbd.jpg")}));
        // Files with unreadable names are told through the signal, never reported through the
        // callback.
        QVERIFY(reports.isEmpty());
    }

    // A look at the folder after lost notifications tells what they lost, and
    // not again what was told, even where it changed since: the real kernel
    // watch and the rescan both see a name arriving then, and it is told once.
    void rescanAfterLostNotificationsDoesNotTellAgain_data()
    {
        // false uses ScriptedWatcher, so only a rescan sees anything; true uses
        // InotifyDirectoryWatcher, so notification and rescan both see each name.
        QTest::addColumn<bool>("realWatch");
        QTest::newRow("notifications all lost") << false;
        QTest::newRow("real watch") << true;
    }

    void rescanAfterLostNotificationsDoesNotTellAgain()
    {
        QFETCH(bool, realWatch);
        QTemporaryDir dir;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(dir.path()); });
        DirectoryWatcher *watcher = nullptr;
        auto monitor = fastMonitor(dir.path(), true, [&](std::chrono::milliseconds latency) {
            // The cast gives the two branches of the conditional one pointer type.
            watcher = realWatch ? static_cast<DirectoryWatcher *>(new InotifyDirectoryWatcher(latency))
                                : new ScriptedWatcher;
            return watcher;
        });
        QSignalSpy told(monitor.get(), &FolderMonitor::unreadableFilesFound);
        monitor->start();
        // The factory must have been called by the time start returns.
        QVERIFY(watcher);
        const QByteArray first = RawNames::path(dir, "\xff-a.jpg");
        QVERIFY(RawNames::write(first, "abc"));
        // A scripted watcher never reports the write, so an overflow is faked to make the monitor
        // look at the folder.
        if (!realWatch)
            Q_EMIT watcher->overflowed();
        QTRY_COMPARE(toldNames(told), QStringList{QString::fromUtf8("\xef\xbf\xbd-a.jpg")});

        // Changed since, so the next look finds it again, beside a new one.
        QTest::qWait(50); // past the file clock's resolution
        QCOMPARE(::chmod(first.constData(), 0600), 0);
        QVERIFY(RawNames::write(RawNames::path(dir, "\xfe-b.jpg"), "def"));
        QVERIFY(RawNames::write(dir.filePath(QStringLiteral("good.jpg")).toUtf8(), "ghi"));
        // Emitted in both modes: with the real watch, the notifications and this rescan both see b
        // and good.jpg.
        Q_EMIT watcher->overflowed();
        QTRY_COMPARE(reports.size(), 1);
        QTRY_COMPARE(told.size(), 2);
        settle();
        // A third look after everything settled must tell nothing new.
        Q_EMIT watcher->overflowed();
        settle();
        QCOMPARE(toldNames(told),
                 (QStringList{QString::fromUtf8("\xef\xbf\xbd-a.jpg"), QString::fromUtf8("\xef\xbf\xbd-b.jpg")}));
        // The valid file beside them is reported (a rescan may find it again).
        QVERIFY(!reports.isEmpty());
        // good.jpg may be reported more than once, but nothing else may be reported.
        for (const QUrl &url : reportedUrls())
            QCOMPARE(url, QUrl::fromLocalFile(dir.filePath(QStringLiteral("good.jpg"))));
    }

    // A file put in while no monitor ran is told by the monitor that resumes;
    // one told by the monitor before is not told again by it.
    void resumedMonitorTellsWhatArrivedWhileStopped()
    {
        QTemporaryDir dir;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(dir.path()); });
        {
            // The first monitor stores its event id, which the resumed monitor reads back.
            auto first = fastMonitor(dir.path(), true);
            QSignalSpy told(first.get(), &FolderMonitor::unreadableFilesFound);
            first->start();
            QVERIFY(RawNames::write(RawNames::path(dir, "\xff-before.jpg"), "abc"));
            QTRY_COMPARE(told.size(), 1);
            // Something valid after it moves the point the next monitor resumes from.
            QTest::qWait(50);
            writeFile(dir.filePath(QStringLiteral("later.jpg")), 10);
            QTRY_COMPARE(reports.size(), 1);
        }
        // Created while no monitor runs; the first monitor was destroyed at the closing brace.
        QVERIFY(RawNames::write(RawNames::path(dir, "\xfe-while-stopped.jpg"), "def"));
        // false resumes from the stored event id instead of from now.
        auto resumed = fastMonitor(dir.path(), false);
        QSignalSpy told(resumed.get(), &FolderMonitor::unreadableFilesFound);
        resumed->start();
        // Only the file written while stopped is told; the one the first monitor told is not
        // repeated.
        QTRY_COMPARE(told.size(), 1);
        settle();
        QCOMPARE(toldNames(told), QStringList{QString::fromUtf8("\xef\xbf\xbd-while-stopped.jpg")});
    }

    // The one test with the real timings: a file copied slowly is first seen
    // while it grows for longer than all readiness checks take, and must still be
    // reported once, whole.
    void fileWrittenOverSeveralSecondsIsReportedOnceWhole()
    {
        ConsoleCapture console;
        QTemporaryDir dir;
        // Default timings: this test takes seconds.
        FolderMonitor monitor(services.defaults, services.reporting, QUrl::fromLocalFile(dir.path()), recorder(), true);
        monitor.start();

        const QString path = dir.filePath(QStringLiteral("slow.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray chunk(16 * 1024, 'x');
        // 30 chunks of 16 KiB: 491 520 bytes in total.
        int chunksLeft = 30; // one every 100 ms: three seconds of writing
        QTimer writer;
        // Runs on this thread's event loop, which the QTRY waits below keep turning.
        connect(&writer, &QTimer::timeout, this, [&] {
            file.write(chunk);
            file.flush();
            if (--chunksLeft == 0) {
                writer.stop();
                file.close();
            }
        });
        writer.start(100);

        // Waits until the last chunk is written and the file is closed.
        QTRY_VERIFY_WITH_TIMEOUT(!file.isOpen(), kLongWaitMs);
        QVERIFY2(reports.isEmpty(), "reported while still being written");
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, kLongWaitMs);
        QTest::qWait(2'000); // longer than a whole chain: no second report
        QCOMPARE(reports.size(), 1);
        // 30 × 16 384 = 491 520 bytes: the report came after the last chunk.
        QCOMPARE(reports.first().sizeWhenReported, 30 * chunk.size());
        QVERIFY(console.contains(QStringLiteral("  ↳ ✅ File stable and ready: slow.jpg (%1 bytes)").arg(30 * chunk.size())));
    }

    void resumesWithWhatArrivedWhileStopped()
    {
        QTemporaryDir dir;
        QTemporaryDir outside(dir.path() + QStringLiteral("/../outside-XXXXXX"));
        quint64 idWhenStopped = 0;
        const QString early = dir.filePath(QStringLiteral("early.jpg"));
        const QString old = outside.filePath(QStringLiteral("old.jpg"));
        {
            auto first = fastMonitor(dir.path(), true);
            first->start();
            writeFile(early, 300);
            // Its file times predate the second monitor, yet moving it in must still be reported.
            writeFile(old, 400); // written long before it is moved in
            QTRY_COMPARE(reportedUrls(), QList<QUrl>{QUrl::fromLocalFile(early)});
            // Read while the first monitor exists; its destruction at the closing brace leaves the
            // stored id for the resumed one.
            idWhenStopped = first->lastEventId();
        }
        reports.clear();
        const QString whileStopped = dir.filePath(QStringLiteral("while-stopped.jpg"));
        writeFile(whileStopped, 500);
        const QString movedIn = dir.filePath(QStringLiteral("old.jpg"));
        // The move happens while no monitor runs.
        QVERIFY(QFile::rename(old, movedIn));

        ConsoleCapture console;
        auto resumed = fastMonitor(dir.path(), false);
        // The stored id is restored when the monitor is constructed, before start.
        QVERIFY(console.contains(QStringLiteral("📌 Restored FSEventStreamEventId: %1").arg(idWhenStopped)));
        resumed->start();
        QVERIFY(console.contains(QStringLiteral("✅ FSEventStream started: %1 (from eventId: %2)")
                                     .arg(QDir::cleanPath(dir.path()))
                                     .arg(idWhenStopped)));
        QTRY_COMPARE(reports.size(), 2);
        settle();
        QList<QUrl> actual = reportedUrls();
        std::sort(actual.begin(), actual.end());
        QList<QUrl> expected{QUrl::fromLocalFile(whileStopped), QUrl::fromLocalFile(movedIn)};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(actual, expected);
        // Resuming moved the id past the point where the first monitor stopped.
        QVERIFY(resumed->lastEventId() > idWhenStopped);

        // A monitor that starts from now ignores what came before it.
        reports.clear();
        // Destroying the resumed monitor before the next starts keeps two monitors off one folder.
        resumed.reset();
        auto fromNow = fastMonitor(dir.path(), true);
        fromNow->start();
        // Nothing is reported by a monitor that starts from now, though files arrived earlier.
        settle();
        QVERIFY(reports.isEmpty());
    }

    void storedValueOfAnotherTypeStartsFromNow()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("before.jpg")), 10);
        // A string where a number is expected makes the monitor ignore the stored id and start
        // from now.
        services.defaults.setValue(FolderMonitor::lastEventIdKey(QDir::cleanPath(dir.path())),
                                          QStringLiteral("12"));
        ConsoleCapture console;
        auto monitor = fastMonitor(dir.path(), false);
        QVERIFY(console.contains(QStringLiteral("📌 Starting from now (eventId: SinceNow)")));
        QCOMPARE(monitor->lastEventId(), FolderMonitor::kSinceNow);
        monitor->start();
        // The since-now marker is logged as a number when the watch starts.
        QVERIFY(console.contains(QStringLiteral("✅ FSEventStream started: %1 (from eventId: 18446744073709551615)")
                                     .arg(QDir::cleanPath(dir.path()))));
        settle();
        QVERIFY(reports.isEmpty());
    }

    void lostNotificationsAreMadeUpByARescan()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("before-start.jpg")), 10);
        // The wait sets the file written before start clearly apart in time from what arrives
        // later; only missed.jpg is expected from the rescan.
        QTest::qWait(50); // past the file clock's resolution
        ScriptedWatcher *watcher = nullptr;
        auto monitor = fastMonitor(dir.path(), true, [&](std::chrono::milliseconds) {
            watcher = new ScriptedWatcher;
            return watcher;
        });
        monitor->start();
        QVERIFY(watcher);
        const QString missed = dir.filePath(QStringLiteral("missed.jpg"));
        writeFile(missed, 700);
        settle();
        // The scripted watcher never notifies, so nothing has been reported yet.
        QVERIFY(reports.isEmpty()); // the watcher said nothing of it

        // An overflow tells the monitor that notifications were lost, which makes it rescan the
        // folder.
        Q_EMIT watcher->overflowed();
        QTRY_COMPARE(reports.size(), 1);
        settle();
        QCOMPARE(reportedUrls(), QList<QUrl>{QUrl::fromLocalFile(missed)});
    }

    void folderThatGoesAwayIsReported_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("deleted") << true;
        QTest::newRow("moved away") << false;
    }

    void folderThatGoesAwayIsReported()
    {
        // true deletes the folder; false renames it within its parent. Both must raise
        // folderUnavailable once.
        QFETCH(bool, removed);
        ConsoleCapture console;
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("live"));
        QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("live")));
        auto monitor = fastMonitor(folder);
        QSignalSpy unavailable(monitor.get(), &FolderMonitor::folderUnavailable);
        monitor->start();
        if (removed)
            QVERIFY(QDir(folder).removeRecursively());
        else
            QVERIFY(QDir(parent.path()).rename(QStringLiteral("live"), QStringLiteral("renamed")));
        QTRY_COMPARE(unavailable.size(), 1);
        // The path logged and put in the breadcrumb is the folder as given to the monitor.
        QVERIFY(console.contains(QStringLiteral("⚠️ Watched folder is gone: %1").arg(folder)));
        const QJsonObject lost = lastBreadcrumbWithMessage(breadcrumbs(), QStringLiteral("Folder monitoring lost its folder"));
        QCOMPARE(lost.value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
        QCOMPARE(lost.value(QStringLiteral("data")).toObject(), (QJsonObject{{QStringLiteral("folder_path"), folder}}));
    }

    // Watching a folder that does not exist fails at start; the signal is awaited with QTRY, so it
    // may arrive after start returns.
    void folderThatCannotBeWatchedIsReported()
    {
        QTemporaryDir parent;
        auto monitor = fastMonitor(parent.filePath(QStringLiteral("missing")));
        QSignalSpy unavailable(monitor.get(), &FolderMonitor::folderUnavailable);
        monitor->start();
        QTRY_COMPARE(unavailable.size(), 1);
    }

    // Every byte other than an ASCII letter or digit is percent-encoded, even '.', '-', '_' and
    // '~'. For example, 'é' is the UTF-8 bytes C3 A9, hence %C3%A9.
    void eventIdKeyEncodesAllButLettersAndDigits_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "/home/ann/Live1" << "FolderMonitor.LastEventId.%2Fhome%2Fann%2FLive1";
        QTest::newRow("spaces, dots, dashes")
            << "/a b/c.d-e_f~g" << "FolderMonitor.LastEventId.%2Fa%20b%2Fc%2Ed%2De%5Ff%7Eg";
        QTest::newRow("non-ASCII letters, per UTF-8 byte") << "/Fotos/Café" << "FolderMonitor.LastEventId.%2FFotos%2FCaf%C3%A9";
    }

    void eventIdKeyEncodesAllButLettersAndDigits()
    {
        QFETCH(QString, folder);
        QFETCH(QString, key);
        // The static overload takes the folder path; the tests above use the instance one for a
        // running monitor.
        QCOMPARE(FolderMonitor::lastEventIdKey(folder), key);
    }
};

BRISVEL_TEST_MAIN(TestFolderMonitor)
#include "tst_folder_monitor.moc"
