/*
 * Tests UserDefaults, a key-value store held in memory and saved as one JSON object to
 * defaults.json inside a per-test temporary folder. Values set are readable at once, while the
 * file is written later: after the delay given to the constructor, on flush(), and by the time the
 * store is destroyed. When a save fails, the tests require that the old file stays intact and that
 * no partial file is left. A file that cannot be parsed is moved aside to a copy with a
 * timestamped name before the store starts empty. The helpers read files back directly and list
 * the folder's other entries to catch leftovers.
 */
#include "FileReplacementCounter.h"
#include "FileSizeLimit.h"
#include "TmpfsMount.h"
#include "TestMain.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Long enough that nothing is written unless the test asks for it.
constexpr std::chrono::milliseconds kNeverOnItsOwn = 1h;

// A missing or unreadable file reads as an empty array.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QJsonObject storedObject(const QString &path)
{
    // Empty or invalid bytes give a document whose object() is empty, so a file that is not there
    // compares as {}.
    return QJsonDocument::fromJson(contents(path)).object();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // The subfolder may not exist yet in a new temporary folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The names in the folder other than the preferences file itself.
QStringList otherEntries(const QString &folder)
{
    // Hidden entries are included so that dot-named temporary files left by a save would also show
    // up.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(QStringLiteral("defaults.json"));
    return names;
}

} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> dir;

    // Both paths come from the temporary folder made in init, so they are valid only between init
    // and cleanup.
    QString folder() const { return dir->filePath(QStringLiteral("brisvel")); }
    QString path() const { return dir->filePath(QStringLiteral("brisvel/defaults.json")); }

private Q_SLOTS:
    void init() { dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { dir.reset(); }

    void valuesKeepTheirTypeAcrossAStart()
    {
        {
            UserDefaults defaults(path());
            // Both "flag" and "text" hold true in some form, but boolean() on the string gives
            // nothing: the typed getters do not convert between a bool and its text.
            defaults.setValue(QStringLiteral("flag"), true);
            defaults.setValue(QStringLiteral("text"), QStringLiteral("true"));
            defaults.setValue(QStringLiteral("number"), 42.5);
            // A key set and then removed before the save must not reach the file.
            defaults.setValue(QStringLiteral("gone"), 1);
            defaults.remove(QStringLiteral("gone"));
        }
        UserDefaults next(path());
        QCOMPARE(next.boolean(QStringLiteral("flag")), std::optional<bool>(true));
        QCOMPARE(next.boolean(QStringLiteral("text")), std::nullopt);
        QCOMPARE(next.string(QStringLiteral("text")), std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(next.number(QStringLiteral("number")), std::optional<double>(42.5));
        QVERIFY(!next.contains(QStringLiteral("gone")));
    }

    void changesAreReadAtOnceAndWrittenLater()
    {
        // With the hour-long delay, only flush() writes, so the missing file below proves the
        // change is held in memory only.
        UserDefaults defaults(path(), kNeverOnItsOwn);
        defaults.setValue(QStringLiteral("launchAtLogin"), false);
        QCOMPARE(defaults.boolean(QStringLiteral("launchAtLogin")), std::optional<bool>(false));
        QVERIFY(!QFile::exists(path()));

        QVERIFY(defaults.flush());
        QCOMPARE(storedObject(path()), (QJsonObject{{QStringLiteral("launchAtLogin"), false}}));
        // Nothing pending: no second write.
        FileReplacementCounter writes(path());
        QVERIFY(defaults.flush());
        QCOMPARE(writes.count(), 0);
    }

    void aBurstOfChangesIsOneWrite()
    {
        // 5000 sets spread over 50 keys (i % 50). The last value for key 49 is 4999, and QTRY
        // waits for the delayed write that carries it.
        constexpr auto kDelay = 200ms;
        FileReplacementCounter writes(path());
        QVERIFY(writes.isValid());
        QElapsedTimer elapsed;
        elapsed.start();
        {
            UserDefaults defaults(path(), kDelay);
            for (int i = 0; i < 5000; ++i)
                defaults.setValue(QStringLiteral("FolderMonitor.FileSize./photos/%1.jpg").arg(i % 50), double(i));
            QTRY_COMPARE(storedObject(path()).value(QStringLiteral("FolderMonitor.FileSize./photos/49.jpg")),
                         QJsonValue(4999.0));
        }
        // One write per delay at most, however long the burst took here.
        const int allowed = 1 + int(elapsed.elapsed() / kDelay.count());
        // With a 200 ms delay and, for example, 650 ms elapsed, allowed = 1 + 650 / 200 = 4 writes
        // at most.
        QVERIFY2(writes.count() >= 1 && writes.count() <= allowed,
                 qPrintable(QStringLiteral("%1 writes, at most %2 expected").arg(writes.count()).arg(allowed)));
        QCOMPARE(storedObject(path()).size(), 50);
    }

    void failedSaveKeepsThePreviousFile_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("reason");
        // The second column is the system's error text that the warning must contain.
        QTest::newRow("full file system") << "tmpfs" << "No space left on device";
        QTest::newRow("file size limit") << "rlimit" << "File too large";
    }

    void failedSaveKeepsThePreviousFile()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(folder()));
        std::unique_ptr<TmpfsMount> tmpfs;
        if (refusal == QLatin1String("tmpfs")) {
            // A 64 KiB file system is mounted over the folder; where mounting is not allowed, the
            // row is skipped.
            tmpfs = std::make_unique<TmpfsMount>(folder(), 64 * 1024);
            if (!tmpfs->isMounted())
                QSKIP("mounting a tmpfs is not permitted here");
        }

        UserDefaults defaults(path(), kNeverOnItsOwn);
        defaults.setValue(QStringLiteral("com.brisvel.macos.environment"), QStringLiteral("development"));
        defaults.setValue(QStringLiteral("keepWindowOnTop"), true);
        QVERIFY(defaults.flush());
        const QByteArray before = contents(path());
        QVERIFY(!before.isEmpty());

        // 40 Ki characters is more than the filled file system has room for, and more than the
        // size limit below allows.
        const QString big(40 * 1024, QLatin1Char('x'));
        defaults.setValue(QStringLiteral("selectedTenantId"), big);
        // The system's reason, not "Unknown error".
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot save the preferences to .*defaults\\.json \\(%1\\)")
                                                                  .arg(reason)));
        if (tmpfs) {
            QVERIFY(tmpfs->fill(dir->filePath(QStringLiteral("brisvel/filler"))));
            QVERIFY(!defaults.flush());
        } else {
            // The limit is the current file size plus 16 bytes, and it holds only for this block,
            // so the flush after it is free again.
            FileSizeLimit limit(rlim_t(before.size() + 16));
            QVERIFY(!defaults.flush());
        }

        // The previous file must be byte for byte as it was.
        QCOMPARE(contents(path()), before);
        // The value lives on for this run, and nothing half-written lies around.
        QCOMPARE(defaults.string(QStringLiteral("selectedTenantId")), std::optional<QString>(big));
        QStringList left = otherEntries(folder());
        // The filler is the test's own file, not a leftover of the save.
        left.removeAll(QStringLiteral("filler"));
        QCOMPARE(left, QStringList());

        // Once there is room again, the next save catches up.
        QFile::remove(dir->filePath(QStringLiteral("brisvel/filler")));
        // The failed change stays pending, so this flush writes it together with the earlier
        // values.
        QVERIFY(defaults.flush());
        QCOMPARE(storedObject(path()).value(QStringLiteral("selectedTenantId")).toString(), big);
        QCOMPARE(storedObject(path()).value(QStringLiteral("keepWindowOnTop")), QJsonValue(true));
    }

    void damagedFileIsKeptAsADatedCopy_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("reason");
        // The second column is a piece of the parser's message that the warning must quote.
        QTest::newRow("truncated") << QByteArray("{\"showMenuBarIcon\": false, \"autoU") << "at offset";
        QTest::newRow("random bytes") << QByteArray("\x8f\x01\xff\xfe garbage \x00\x13", 14) << "at offset";
        QTest::newRow("an array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("a text") << QByteArray("\"defaults\"") << "illegal value";
    }

    void damagedFileIsKeptAsADatedCopy()
    {
        QFETCH(QByteArray, damaged);
        QFETCH(QString, reason);
        writeBytes(path(), damaged);

        // The warning must name the file and the reason, then say where the file was moved.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("preferences file .*defaults\\.json cannot be read \\(.*%1.*\\); "
                                                               "it was moved to .*defaults\\.json\\.damaged-")
                                                    .arg(QRegularExpression::escape(reason))));
        UserDefaults defaults(path(), kNeverOnItsOwn);
        QVERIFY(!defaults.contains(QStringLiteral("showMenuBarIcon")));

        const QStringList copies = otherEntries(folder());
        QCOMPARE(copies.size(), 1);
        // The copy's name is the file name plus ".damaged-", eight digits, a dash and six digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^defaults\\.json\\.damaged-\\d{8}-\\d{6}$")).match(copies.first()).hasMatch(),
                 qPrintable(copies.first()));
        const QString copy = QDir(folder()).filePath(copies.first());
        QCOMPARE(contents(copy), damaged);

        // New preferences are saved beside the copy, which stays as it was.
        defaults.setValue(QStringLiteral("autoUpdate"), false);
        QVERIFY(defaults.flush());
        QCOMPARE(storedObject(path()), (QJsonObject{{QStringLiteral("autoUpdate"), false}}));
        QCOMPARE(contents(copy), damaged);
    }

    void secondDamagedFileGetsACopyOfItsOwn()
    {
        // Two damaged files in turn must each keep a copy; sorting lets the contents be compared
        // whatever the names are.
        writeBytes(path(), "{");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("it was moved to")));
        { UserDefaults first(path(), kNeverOnItsOwn); }
        writeBytes(path(), "[1]");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("it was moved to")));
        UserDefaults second(path(), kNeverOnItsOwn);
        QStringList kept;
        for (const QString &name : otherEntries(folder()))
            kept.append(QString::fromUtf8(contents(QDir(folder()).filePath(name))));
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("[1]"), QStringLiteral("{")}));
    }

    void emptyFileIsAnEmptyStore()
    {
        // An empty file counts as an empty store, not as damage, so no copy is made.
        writeBytes(path(), {});
        UserDefaults defaults(path(), kNeverOnItsOwn);
        QVERIFY(!defaults.contains(QStringLiteral("autoUpdate")));
        QCOMPARE(otherEntries(folder()), QStringList());
    }

    void writesFromManyThreadsAllArrive()
    {
        // Four threads each set 500 keys named "t<thread>.<i>", giving 2000 distinct keys, while 5
        // ms saves run at the same time. The test therefore requires setValue to be callable from
        // several threads at once.
        UserDefaults defaults(path(), 5ms);
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([&defaults, t] {
                for (int i = 0; i < 500; ++i)
                    defaults.setValue(QStringLiteral("t%1.%2").arg(t).arg(i), i);
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            // Each thread is joined before it is deleted, and the final flush writes whatever the
            // timed saves have not written yet.
            QVERIFY(thread->wait(60'000));
            delete thread;
        }
        QVERIFY(defaults.flush());
        const QJsonObject stored = storedObject(path());
        QCOMPARE(stored.size(), 2000);
        QCOMPARE(stored.value(QStringLiteral("t3.499")), QJsonValue(499));
    }
};

BRISVEL_TEST_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
