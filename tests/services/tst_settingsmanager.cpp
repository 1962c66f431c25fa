/*
 * Checks SettingsManager and DeveloperModeManager against a UserDefaults file in a fresh temporary
 * folder per test, together with an autostart desktop entry under the user's config autostart
 * folder that is removed before and after each test. Unstored settings read their defaults, and
 * reading writes nothing. Setters store values under bare key names and call any handler that is
 * set. The launch-at-login setter writes or removes the entry. On failure it turns the switch back
 * off, logs one console line and emits launchAtLoginFailed with a user message.
 * applyLaunchAtLoginAtStart registers the default on a fresh profile and otherwise makes the
 * stored choice match what is on disk. Exec quoting is checked both as text and by a real launch
 * through gio.
 */
#include "ConsoleCapture.h"
#include "FileSizeLimit.h"
#include "TestMain.h"

#include "platform/UserDefaults.h"
#include "services/DeveloperModeManager.h"
#include "services/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using Rule = CreateAssetRequest::ConflictResolution;

class TestSettingsManager : public QObject
{
    Q_OBJECT
private:
    // A new temporary folder for every test means the defaults file always starts absent.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UserDefaults> defaults;

    QString defaultsPath() const { return dir->filePath(QStringLiteral("defaults.json")); }
    // The default program path needs no escaping, so its Exec line is just the path in double
    // quotes.
    AutostartEntry entry(const QString &program = QStringLiteral("/opt/brisvel/brisvel")) const
    {
        return AutostartEntry(QStringLiteral("com.brisvel.macos"), program);
    }
    std::unique_ptr<SettingsManager> makeSettings()
    {
        return std::make_unique<SettingsManager>(*defaults, entry());
    }
    // The entry sits outside the temporary folder, in the real autostart location, and its file
    // name comes from the application id passed to AutostartEntry.
    QString autostartPath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/autostart/com.brisvel.macos.desktop");
    }

    // A file where the autostart folder belongs: no entry can be written.
    void blockAutostartFolder()
    {
        // The folder is removed first and its parent made, so the blocker file can be created
        // right where the folder belongs.
        const QString folder = QFileInfo(autostartPath()).absolutePath();
        QDir(folder).removeRecursively();
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile blocker(folder);
        // QVERIFY here returns only from this helper. The calling test goes on even if the blocker
        // was not created.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // Removes the blocker file so later tests can create the autostart folder again.
    void unblockAutostartFolder() { QFile::remove(QFileInfo(autostartPath()).absolutePath()); }

private Q_SLOTS:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<UserDefaults>(defaultsPath());
        // Removes any entry left in the shared autostart location by an earlier run.
        QFile::remove(autostartPath());
    }

    void cleanup()
    {
        defaults.reset();
        dir.reset();
        QFile::remove(autostartPath());
    }

    void firstLaunchReadsDefaultsAndWritesNothing()
    {
        const auto settings = makeSettings();
        QCOMPARE(settings->autoUpdate(), true);
        QCOMPARE(settings->showMenuBarIcon(), true);
        QCOMPARE(settings->launchAtLogin(), true);
        QCOMPARE(settings->onConflict(), Rule::newVersion);
        QCOMPARE(settings->keepWindowOnTop(), false);
        QCOMPARE(settings->preventSleepDuringUpload(), true);
        defaults->reload();
        // No key may exist after reading all six settings, which shows that reading writes no
        // defaults.
        for (const char *key : {"showMenuBarIcon", "launchAtLogin", "autoUpdate", "onConflict", "keepWindowOnTop",
                                "preventSleepDuringUpload"})
            QVERIFY(!defaults->contains(QString::fromLatin1(key)));
        // launchAtLogin reads true; the entry is written by the start step, not by reading.
        QVERIFY(!QFile::exists(autostartPath()));
    }

    void freshProfileRegistersTheDefaultAtStart()
    {
        const auto settings = makeSettings();
        QSignalSpy failures(settings.get(), &SettingsManager::launchAtLoginFailed);
        // On a fresh profile the start step acts on the default: it writes the entry and stores
        // true, with no failure.
        settings->applyLaunchAtLoginAtStart();
        QVERIFY(QFileInfo(autostartPath()).isFile());
        QCOMPARE(settings->launchAtLogin(), true);
        QCOMPARE(defaults->boolean(QStringLiteral("launchAtLogin")), true);
        QCOMPARE(failures.size(), 0);

        // The next start finds the choice made: it only looks.
        QFile::remove(autostartPath());
        // The next start finds a stored choice of true but no entry. It does not reinstall; it
        // reports false.
        const auto next = makeSettings();
        next->applyLaunchAtLoginAtStart();
        QVERIFY(!QFile::exists(autostartPath()));
        QCOMPARE(next->launchAtLogin(), false);
    }

    void storedChoiceShowsWhatIsOnDisk_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("entryPresent");
        QTest::newRow("on, entry there") << true << true;
        QTest::newRow("on, entry removed by hand") << true << false;
        QTest::newRow("off, entry made by hand") << false << true;
        QTest::newRow("off, no entry") << false << false;
    }

    void storedChoiceShowsWhatIsOnDisk()
    {
        QFETCH(bool, stored);
        QFETCH(bool, entryPresent);
        defaults->setValue(QStringLiteral("launchAtLogin"), stored);
        // install() reports no error here, so the entry exists before the manager is built.
        if (entryPresent)
            QVERIFY(!entry().install());
        const auto settings = makeSettings();
        QSignalSpy changes(settings.get(), &SettingsManager::launchAtLoginChanged);
        settings->applyLaunchAtLoginAtStart();
        // In every row the result follows the disk, not the stored value, and the stored value is
        // rewritten to match.
        QCOMPARE(settings->launchAtLogin(), entryPresent);
        QCOMPARE(defaults->boolean(QStringLiteral("launchAtLogin")), entryPresent);
        // The disk is left as it was, and the switch hears only a real change.
        QCOMPARE(QFileInfo(autostartPath()).isFile(), entryPresent);
        // A change signal fires only in the two rows where the stored value differed from the
        // disk.
        QCOMPARE(changes.size(), stored == entryPresent ? 0 : 1);
    }

    void freshProfileThatCannotWriteTheEntryTurnsTheSwitchOff()
    {
        ConsoleCapture console;
        // The fresh-profile start step tries to write the entry and fails, so it takes the failure
        // path.
        blockAutostartFolder();
        const auto settings = makeSettings();
        QSignalSpy failures(settings.get(), &SettingsManager::launchAtLoginFailed);
        QSignalSpy changes(settings.get(), &SettingsManager::launchAtLoginChanged);
        settings->applyLaunchAtLoginAtStart();
        QCOMPARE(settings->launchAtLogin(), false);
        QCOMPARE(defaults->boolean(QStringLiteral("launchAtLogin")), false);
        // The last change announced is false, the switch turned back off after the failed write.
        QCOMPARE(changes.last().first().toBool(), false);
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.first().first().toString().startsWith(
            QStringLiteral("Brisvel could not be set to start when you log in: ")));
        QCOMPARE(console.linesStartingWith(QStringLiteral("Failed to enable launch at login: ")).size(), 1);
        unblockAutostartFolder();
    }

    void storedValuesAreParsed_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("Boolean false") << "showMenuBarIcon" << QJsonValue(false) << QVariant(false);
        // Stored values of the wrong JSON type fall back to the default. The text "false" reads as
        // true, and the number 1 for keepWindowOnTop reads as false.
        QTest::newRow("text where a Boolean belongs") << "showMenuBarIcon" << QJsonValue(QStringLiteral("false")) << QVariant(true);
        QTest::newRow("number where a Boolean belongs") << "keepWindowOnTop" << QJsonValue(1) << QVariant(false);
        QTest::newRow("keep on top stored") << "keepWindowOnTop" << QJsonValue(true) << QVariant(true);
        QTest::newRow("launch at login off") << "launchAtLogin" << QJsonValue(false) << QVariant(false);
        QTest::newRow("auto-update off") << "autoUpdate" << QJsonValue(false) << QVariant(false);
        QTest::newRow("sleep prevention off") << "preventSleepDuringUpload" << QJsonValue(false) << QVariant(false);
        // Only the exact texts "new_asset" and "new_version" keep their rule. Any other text,
        // other letter case or non-text reads as newVersion.
        QTest::newRow("new asset") << "onConflict" << QJsonValue(QStringLiteral("new_asset")) << QVariant::fromValue(Rule::newAsset);
        QTest::newRow("new version") << "onConflict" << QJsonValue(QStringLiteral("new_version")) << QVariant::fromValue(Rule::newVersion);
        QTest::newRow("replace reads as new version") << "onConflict" << QJsonValue(QStringLiteral("replace")) << QVariant::fromValue(Rule::newVersion);
        QTest::newRow("rename reads as new version") << "onConflict" << QJsonValue(QStringLiteral("rename")) << QVariant::fromValue(Rule::newVersion);
        QTest::newRow("letter case counts") << "onConflict" << QJsonValue(QStringLiteral("New_Asset")) << QVariant::fromValue(Rule::newVersion);
        QTest::newRow("conflict rule not text") << "onConflict" << QJsonValue(true) << QVariant::fromValue(Rule::newVersion);
    }

    void storedValuesAreParsed()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QVariant, expected);
        defaults->setValue(key, stored);
        const auto settings = makeSettings();
        // The key doubles as the Qt property name, so each row reads through the property system.
        QCOMPARE(settings->property(key.toLatin1().constData()), expected);
        // Reading leaves the stored value alone, whatever it was.
        QCOMPARE(defaults->value(key), stored);
    }

    void assignmentsPersistUnderTheBareNames()
    {
        {
            const auto settings = makeSettings();
            settings->setShowMenuBarIcon(false);
            settings->setAutoUpdate(false);
            settings->setKeepWindowOnTop(true);
            settings->setPreventSleepDuringUpload(false);
            settings->setOnConflict(Rule::newAsset);
        }
        QVERIFY(defaults->flush());
        UserDefaults reread(defaultsPath());
        QCOMPARE(reread.value(QStringLiteral("showMenuBarIcon")), QJsonValue(false));
        QCOMPARE(reread.value(QStringLiteral("autoUpdate")), QJsonValue(false));
        QCOMPARE(reread.value(QStringLiteral("keepWindowOnTop")), QJsonValue(true));
        QCOMPARE(reread.value(QStringLiteral("preventSleepDuringUpload")), QJsonValue(false));
        QCOMPARE(reread.value(QStringLiteral("onConflict")), QJsonValue(QStringLiteral("new_asset")));

        // A second manager over the reread defaults shows the values come back across launches.
        const SettingsManager next(reread, entry());
        QCOMPARE(next.showMenuBarIcon(), false);
        QCOMPARE(next.autoUpdate(), false);
        QCOMPARE(next.keepWindowOnTop(), true);
        QCOMPARE(next.preventSleepDuringUpload(), false);
        QCOMPARE(next.onConflict(), Rule::newAsset);
    }

    void replaceIsStoredButNotKeptAcrossLaunches()
    {
        // The rule is stored as the text "replace", yet a new manager reads it as newVersion, as
        // the parsing table expects.
        makeSettings()->setOnConflict(Rule::replace);
        QCOMPARE(defaults->string(QStringLiteral("onConflict")), QStringLiteral("replace"));
        QCOMPARE(makeSettings()->onConflict(), Rule::newVersion);
    }

    void everyAssignmentRunsTheSteps()
    {
        const auto settings = makeSettings();
        QSignalSpy published(settings.get(), &SettingsManager::showMenuBarIconChanged);
        QList<bool> handled;

        // No handler yet: stored, nothing called.
        settings->setShowMenuBarIcon(false);
        QCOMPARE(defaults->boolean(QStringLiteral("showMenuBarIcon")), false);

        settings->setMenuBarIconChangeHandler([&](bool shown) { handled.append(shown); });
        settings->setShowMenuBarIcon(false);
        settings->setShowMenuBarIcon(false);
        settings->setShowMenuBarIcon(true);
        // The handler runs on every assignment, repeated values included.
        QCOMPARE(handled, QList<bool>({false, false, true}));
        // Four emissions: one for each of the four assignments, including the one made before the
        // handler was set.
        QCOMPARE(published.size(), 4);

        // The same value again still stores it (here after an outside change).
        defaults->remove(QStringLiteral("keepWindowOnTop"));
        QSignalSpy onTop(settings.get(), &SettingsManager::keepWindowOnTopChanged);
        // false is the default; assigning it after the key was removed still stores it and emits
        // once.
        settings->setKeepWindowOnTop(false);
        QCOMPARE(onTop.size(), 1);
        QCOMPARE(defaults->boolean(QStringLiteral("keepWindowOnTop")), false);
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry()
    {
        const auto settings = makeSettings();
        ConsoleCapture console;
        settings->setLaunchAtLoginSetting(true);
        QVERIFY(QFile::exists(autostartPath()));
        QFile file(autostartPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        // The entry must open with the desktop-entry group header, declare an application, and
        // hold the program path in double quotes on its Exec line.
        QVERIFY(contents.startsWith("[Desktop Entry]\n"));
        QVERIFY(contents.contains("\nType=Application\n"));
        QVERIFY(contents.contains("\nExec=\"/opt/brisvel/brisvel\"\n"));
        QCOMPARE(defaults->boolean(QStringLiteral("launchAtLogin")), true);

        // Assigning the value held registers again: a removed entry comes back.
        QFile::remove(autostartPath());
        settings->setLaunchAtLoginSetting(true);
        QVERIFY(QFile::exists(autostartPath()));

        settings->setLaunchAtLoginSetting(false);
        QVERIFY(!QFile::exists(autostartPath()));
        QCOMPARE(defaults->boolean(QStringLiteral("launchAtLogin")), false);
        // Turning off again with no entry on disk is no error and leaves the console empty.
        settings->setLaunchAtLoginSetting(false);
        QVERIFY(console.lines().isEmpty());
    }

    void launchAtLoginFailuresShowWhatIsThereAndAreTold()
    {
        const auto settings = makeSettings();
        QSignalSpy failures(settings.get(), &SettingsManager::launchAtLoginFailed);
        ConsoleCapture console;
        // A file where the autostart folder belongs: the entry cannot be written
        // (a read-only folder would not stop a test run as root).
        blockAutostartFolder();
        settings->setLaunchAtLoginSetting(true);
        // The switch turns back off, and stays so at the next start.
        QCOMPARE(settings->launchAtLogin(), false);
        QCOMPARE(defaults->boolean(QStringLiteral("launchAtLogin")), false);
        QCOMPARE(console.linesStartingWith(QStringLiteral("Failed to enable launch at login: ")).size(), 1);
        QCOMPARE(failures.size(), 1);
        unblockAutostartFolder();

        // A folder where the entry belongs: it cannot be removed, and is no entry either.
        QVERIFY(QDir().mkpath(autostartPath() + QStringLiteral("/inside")));
        settings->setLaunchAtLoginSetting(false);
        QCOMPARE(settings->launchAtLogin(), false);
        QCOMPARE(console.linesStartingWith(QStringLiteral("Failed to disable launch at login: ")).size(), 1);
        QCOMPARE(failures.size(), 2);
        // A failed removal uses its own user message, distinct from the failed-enable one.
        QVERIFY(failures.last().first().toString().startsWith(
            QStringLiteral("Brisvel could not be kept from starting when you log in: ")));
        QDir(autostartPath()).removeRecursively();
    }

    // A disk that takes no more: no cut-off entry is put in place, and the
    // user reads the system's reason.
    void launchAtLoginOnAFullDiskSaysWhy()
    {
        const auto settings = makeSettings();
        QSignalSpy failures(settings.get(), &SettingsManager::launchAtLoginFailed);
        ConsoleCapture console;
        QVERIFY(QDir().mkpath(QFileInfo(autostartPath()).absolutePath()));
        {
            // The limit holds only inside this block. The write fails with the system's "File too
            // large" reason, which reaches both the console line and the user message, the latter
            // with a closing period.
            FileSizeLimit full(16);
            settings->setLaunchAtLoginSetting(true);
        }
        QCOMPARE(settings->launchAtLogin(), false);
        QVERIFY(!QFile::exists(autostartPath()));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Failed to enable launch at login: File too large")});
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.last().first().toString(),
                 QStringLiteral("Brisvel could not be set to start when you log in: File too large."));
        // Nothing is left in the autostart folder, not even a partial or temporary file.
        QCOMPARE(QDir(QFileInfo(autostartPath()).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec"); // empty: refused
        QTest::newRow("plain") << "/usr/bin/brisvel" << "\"/usr/bin/brisvel\"";
        QTest::newRow("blank") << "/opt/my apps/brisvel" << "\"/opt/my apps/brisvel\"";
        // Inside the quoted argument, a double quote, dollar, backtick or backslash gets a
        // backslash. The desktop-entry string escaping then doubles every backslash, so a double
        // quote appears as two backslashes and a quote, and one backslash becomes four.
        QTest::newRow("double quote") << "/opt/a\"b/brisvel" << "\"/opt/a\\\\\"b/brisvel\"";
        QTest::newRow("dollar and backtick") << "/opt/$HOME`id`/brisvel" << "\"/opt/\\\\$HOME\\\\`id\\\\`/brisvel\"";
        QTest::newRow("backslash") << "/opt/a\\b/brisvel" << "\"/opt/a\\\\\\\\b/brisvel\"";
        // A percent sign is doubled so that it is not read as a field code.
        QTest::newRow("percent doubled") << "/opt/100%u/brisvel" << "\"/opt/100%%u/brisvel\"";
        // A newline would start a new line in the entry, so the path is refused outright.
        QTest::newRow("newline refused") << "/opt/a\nExec=/bin/sh/brisvel" << "";
    }

    void execArgumentQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(AutostartEntry::execArgument(program).value_or(QString()), exec);
        if (exec.isEmpty()) {
            ConsoleCapture console;
            // A refused path writes no entry and logs exactly one enable failure.
            SettingsManager settings(*defaults, entry(program));
            settings.setLaunchAtLoginSetting(true);
            QVERIFY(!QFile::exists(autostartPath()));
            QCOMPARE(console.linesStartingWith(QStringLiteral("Failed to enable launch at login: ")).size(), 1);
        }
    }

    void sessionStartsTheProgramFromItsEntry()
    {
        // The desktop's own parser reads the entry back: the program it starts
        // is exactly ours, whatever the path holds.
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP("gio is not installed");
        // The folder name holds a quote, a dollar, backticks and a backslash, so the launch
        // succeeds only if each is escaped correctly.
        const QString folder = dir->filePath(QStringLiteral("odd \"name\" $HOME `x` back\\slash"));
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/brisvel");
        {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script writes a marker next to itself through $0, which shows it ran from its
            // exact path.
            script.write("#!/bin/sh\necho started > \"$0.marker\"\n");
        }
        // The file is made owner-executable so that gio can run it.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        SettingsManager settings(*defaults, entry(program));
        settings.setLaunchAtLoginSetting(true);
        QProcess launch;
        launch.start(gio, {QStringLiteral("launch"), autostartPath()});
        QVERIFY(launch.waitForFinished(kLongWaitMs));
        QCOMPARE(launch.exitCode(), 0);
        // Polls for the marker, since the script runs in its own process and may finish after gio
        // returns.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(program + QStringLiteral(".marker")), kLongWaitMs);
    }

    void developerMode_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("enabled");
        // Only a stored Boolean true enables developer mode. An absent key, false, or the text
        // "true" all leave it off.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("text") << QJsonValue(QStringLiteral("true")) << false;
    }

    void developerMode()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, enabled);
        // The manager is built before the value is stored, so a later true result shows isEnabled
        // reads the defaults on each call.
        const DeveloperModeManager developerMode(*defaults);
        QCOMPARE(developerMode.isEnabled(), false);
        if (!stored.isUndefined())
            defaults->setValue(DeveloperModeManager::storageKey, stored);
        // Read again at each access.
        QCOMPARE(developerMode.isEnabled(), enabled);
    }
};

BRISVEL_TEST_MAIN(TestSettingsManager)
#include "tst_settingsmanager.moc"
