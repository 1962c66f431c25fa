#include "ConsoleCapture.h"
#include "FakeService.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "platform/UserDefaults.h"
#include "services/api/Endpoint.h"
#include "services/api/EnvironmentManager.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

class TestEnvironmentManager : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestConfig> config;

    QString defaultsPath() const { return dir->filePath(QStringLiteral("defaults.json")); }

    static QStringList switchLines(const QString &raw, const QString &api, const QString &identity)
    {
        return {QStringLiteral("🌍 Environment switched to: ") + raw, QStringLiteral("   API: ") + api,
                QStringLiteral("   Identity: ") + identity};
    }

private Q_SLOTS:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // The two back ends on different hosts, so the switch lines show which one is in use.
        config = std::make_unique<TestConfig>(QUrl(QStringLiteral("http://127.0.0.1:1")));
        config->set(QStringLiteral("development.webUrl"), QStringLiteral("http://127.0.0.2:2"));
        config->set(QStringLiteral("development.identityUrl"), QStringLiteral("http://127.0.0.3:3"));
    }

    void cleanup() { config.reset(); }

    void firstLaunchPrintsOnlyTheInitializedLineAndWritesNothing()
    {
        UserDefaults defaults(defaultsPath());
        ConsoleCapture console;
        EnvironmentManager manager(defaults);
        QCoreApplication::processEvents();

        QCOMPARE(manager.current(), AppEnvironment::Production);
        QCOMPARE(console.lines(), QStringList{QStringLiteral("🌍 Environment initialized: Production")});
        QVERIFY(!defaults.contains(EnvironmentManager::storageKey));
        QVERIFY(!QFile::exists(defaultsPath()));
    }

    void storedValueIsRead_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<AppEnvironment>("expected");
        QTest::newRow("development") << QJsonValue(QStringLiteral("Development")) << AppEnvironment::Development;
        QTest::newRow("production") << QJsonValue(QStringLiteral("Production")) << AppEnvironment::Production;
        QTest::newRow("other letter case") << QJsonValue(QStringLiteral("development")) << AppEnvironment::Production;
        QTest::newRow("unknown text") << QJsonValue(QStringLiteral("Staging")) << AppEnvironment::Production;
        QTest::newRow("not a text") << QJsonValue(true) << AppEnvironment::Production;
    }

    void storedValueIsRead()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(AppEnvironment, expected);
        {
            UserDefaults writer(defaultsPath());
            writer.setValue(EnvironmentManager::storageKey, stored);
        }
        UserDefaults defaults(defaultsPath());
        ConsoleCapture console;
        EnvironmentManager manager(defaults);
        QCoreApplication::processEvents();

        QCOMPARE(manager.current(), expected);
        QCOMPARE(console.lines(), QStringList{QStringLiteral("🌍 Environment initialized: ")
                                              + AppEnvironments::rawValue(expected)});
        // Reading never rewrites what was stored: an unrecognised value stays as it was.
        UserDefaults reread(defaultsPath());
        QCOMPARE(reread.value(EnvironmentManager::storageKey), stored);
    }

    void everyAssignmentPersistsNotifiesAndPrints_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<AppEnvironment>("assigned");
        QTest::newRow("production again") << QString() << AppEnvironment::Production;
        QTest::newRow("to development") << QString() << AppEnvironment::Development;
        QTest::newRow("development again") << QStringLiteral("Development") << AppEnvironment::Development;
        QTest::newRow("back to production") << QStringLiteral("Development") << AppEnvironment::Production;
        QTest::newRow("over an unrecognised value") << QStringLiteral("Staging") << AppEnvironment::Production;
    }

    void everyAssignmentPersistsNotifiesAndPrints()
    {
        QFETCH(QString, initial);
        QFETCH(AppEnvironment, assigned);
        UserDefaults defaults(defaultsPath());
        if (!initial.isEmpty())
            defaults.setValue(EnvironmentManager::storageKey, initial);
        EnvironmentManager manager(defaults);
        QSignalSpy changed(&manager, &EnvironmentManager::currentChanged);

        ConsoleCapture console;
        manager.setCurrent(assigned);

        QCOMPARE(manager.current(), assigned);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<AppEnvironment>(), assigned);
        // In the store at once; in the file once the store is saved (at quit).
        QCOMPARE(defaults.string(EnvironmentManager::storageKey), AppEnvironments::rawValue(assigned));
        QVERIFY(defaults.flush());
        UserDefaults reread(defaultsPath());
        QCOMPARE(reread.string(EnvironmentManager::storageKey), AppEnvironments::rawValue(assigned));
        // The lines come later, from the event loop.
        QVERIFY(console.lines().isEmpty());
        QTRY_COMPARE(console.lines().size(), 3);
        const bool development = assigned == AppEnvironment::Development;
        QCOMPARE(console.lines(),
                 switchLines(AppEnvironments::rawValue(assigned),
                             development ? QStringLiteral("http://127.0.0.2:2/api")
                                         : QStringLiteral("http://127.0.0.1:1/api"),
                             development ? QStringLiteral("127.0.0.3:3") : QStringLiteral("127.0.0.1:1")));
    }

    void switchLinesShowTheValueCurrentWhenTheyRun()
    {
        UserDefaults defaults(defaultsPath());
        EnvironmentManager manager(defaults);
        ConsoleCapture console;
        manager.setCurrent(AppEnvironment::Development);
        manager.setCurrent(AppEnvironment::Production);
        QTRY_COMPARE(console.lines().size(), 6);
        const QStringList production = switchLines(QStringLiteral("Production"),
                                                   QStringLiteral("http://127.0.0.1:1/api"),
                                                   QStringLiteral("127.0.0.1:1"));
        QCOMPARE(console.lines(), production + production);
    }

    void choicePersistsAcrossLaunches()
    {
        {
            UserDefaults defaults(defaultsPath());
            EnvironmentManager manager(defaults);
            manager.setCurrent(AppEnvironment::Development);
        }
        UserDefaults nextLaunch(defaultsPath());
        ConsoleCapture console;
        EnvironmentManager manager(nextLaunch);
        QCOMPARE(manager.current(), AppEnvironment::Development);
        QCOMPARE(console.lines(), QStringList{QStringLiteral("🌍 Environment initialized: Development")});
        QCOMPARE(Endpoint::baseURL(manager.current()), QUrl(QStringLiteral("http://127.0.0.2:2/api")));
    }
};

BRISVEL_TEST_MAIN(TestEnvironmentManager)
#include "tst_environment_manager.moc"
