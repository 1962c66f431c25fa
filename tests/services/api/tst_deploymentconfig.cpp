/*
 * Checks how DeploymentConfig reads a JSON configuration file. Each unusable file is refused with
 * an error that names every problem it has: a missing path, a folder, an empty or malformed file,
 * or one with wrong keys, types or schemes. A good file overrides only the keys it names, and
 * every other key keeps its default. Every case writes config.json into one temporary directory
 * that the whole test object shares. The tests also drive DeploymentConfig::reload through the
 * BRISVEL_CONFIG environment variable: a refused file must leave DeploymentConfig::current as it
 * was, and no variable must give the compiled-in defaults, with cleanup unsetting the variable
 * after each test.
 */
#include "TestMain.h"

#include "services/api/DeploymentConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Tail of the message for an unknown top-level key. The rows append it to their expected text, so
// the error must list the known keys in exactly this wording and order.
const QString kTopLevelKeys = QStringLiteral(
    "the keys at the top level are: production, development, analyticsUrl, crashReportUrl, scriptToolPath, "
    "allowLoopbackHttpUploads, allowLoopbackHttpImages");
// Known keys under production or development, in the order the error lists them after an unknown
// key at that level.
const QString kHostKeys = QStringLiteral(
    "webUrl, identityUrl, oauthClientId, realtimeUrl, mediaUrl, featuresUrl, analyticsWriteKey");

} // namespace

class TestDeploymentConfig : public QObject
{
    Q_OBJECT
private:
    // One directory for the whole test object, so every case reuses the same config.json path and
    // must clear whatever an earlier row left there.
    QTemporaryDir dir;

    // Writes the bytes to config.json, truncating any earlier file. It returns an empty path if
    // the file cannot be opened, and the caller passes that empty path on.
    QString write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void cleanup() { qunsetenv("BRISVEL_CONFIG"); }

    void unusableFileIsRefusedWithItsReason_data()
    {
        QTest::addColumn<QString>("kind"); // "file": the bytes below; otherwise what stands at the path
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("problems");

        // For the missing and folder kinds the contents column is unused; only the kind decides
        // what stands at the path.
        QTest::newRow("missing file") << "missing" << QByteArray() << QStringList{"no such file"};
        QTest::newRow("a folder") << "folder" << QByteArray() << QStringList{"it is a folder, not a file"};
        QTest::newRow("empty") << "file" << QByteArray() << QStringList{"the file is empty; a JSON object is expected"};
        QTest::newRow("blank") << "file" << QByteArray(" \n\t\n")
                               << QStringList{"the file is empty; a JSON object is expected"};
        QTest::newRow("trailing comma")
            << "file" << QByteArray("{\n  \"analyticsUrl\": \"https://a.example\",\n}\n")
            << QStringList{"not valid JSON: object is missing after a comma at offset 42 (line 3, column 2)"};
        QTest::newRow("an array") << "file" << QByteArray("[{\"analyticsUrl\": \"https://a.example\"}]")
                                  << QStringList{"a JSON object is expected, not an array"};
        QTest::newRow("misspelt key")
            << "file" << QByteArray("{\"analyticsURL\": \"https://a.example\"}")
            << QStringList{"unknown key \"analyticsURL\"; " + kTopLevelKeys};
        // A key that belongs under a back end, or one that belongs at the top level, gets a hint
        // naming its right place before the key list.
        QTest::newRow("back-end key at the top")
            << "file" << QByteArray("{\"webUrl\": \"https://app.example\"}")
            << QStringList{"unknown key \"webUrl\" (it belongs under \"production\" or \"development\"); " + kTopLevelKeys};
        QTest::newRow("shared key under a back end")
            << "file" << QByteArray("{\"development\": {\"crashReportUrl\": \"https://c.example\"}}")
            << QStringList{"unknown key \"development.crashReportUrl\" (it belongs at the top level); the keys under "
                           "\"development\" are: " + kHostKeys};
        QTest::newRow("misspelt key under a back end")
            << "file" << QByteArray("{\"production\": {\"webURL\": \"https://app.example\"}}")
            << QStringList{"unknown key \"production.webURL\"; the keys under \"production\" are: " + kHostKeys};
        QTest::newRow("back end not an object")
            << "file" << QByteArray("{\"production\": \"https://app.example\"}")
            << QStringList{"\"production\" must be an object, not a text"};
        QTest::newRow("address of the wrong type")
            << "file" << QByteArray("{\"production\": {\"webUrl\": 443}}")
            << QStringList{"\"production.webUrl\" must be a text (an address), not a number"};
        QTest::newRow("text of the wrong type")
            << "file" << QByteArray("{\"development\": {\"oauthClientId\": null}}")
            << QStringList{"\"development.oauthClientId\" must be a text, not null"};
        QTest::newRow("flag of the wrong type")
            << "file" << QByteArray("{\"allowLoopbackHttpUploads\": \"yes\"}")
            << QStringList{"\"allowLoopbackHttpUploads\" must be true or false, not a text"};
        QTest::newRow("plain http off loopback")
            << "file" << QByteArray("{\"production\": {\"identityUrl\": \"http://id.example.com\"}}")
            << QStringList{"\"production.identityUrl\" must be a https address (http only for a loopback host), "
                           "not \"http://id.example.com\""};
        QTest::newRow("plain ws off loopback")
            << "file" << QByteArray("{\"development\": {\"realtimeUrl\": \"ws://10.0.0.5:8080\"}}")
            << QStringList{"\"development.realtimeUrl\" must be a wss address (ws only for a loopback host), "
                           "not \"ws://10.0.0.5:8080\""};
        // An https address is refused for realtimeUrl even with a public host, since this key
        // takes a wss address.
        QTest::newRow("https where a socket belongs")
            << "file" << QByteArray("{\"production\": {\"realtimeUrl\": \"https://realtime.example\"}}")
            << QStringList{"\"production.realtimeUrl\" must be a wss address"};
        QTest::newRow("no address at all")
            << "file" << QByteArray("{\"crashReportUrl\": \"crash intake\"}")
            << QStringList{"\"crashReportUrl\" must be a https address (http only for a loopback host), not \"crash intake\""};
        // Three faults in one file: the error must carry all three of them, not stop at the first.
        QTest::newRow("every problem is named")
            << "file" << QByteArray("{\"analyticsUrl\": 1, \"production\": {\"mediaUrl\": \"ftp://m.example\"}, \"extra\": true}")
            << QStringList{"\"analyticsUrl\" must be a text (an address), not a number",
                           "unknown key \"extra\"",
                           "\"production.mediaUrl\" must be a https address"};
    }

    void unusableFileIsRefusedWithItsReason()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, problems);

        // Removes whatever an earlier row left at the path, whether a file or a folder, so the
        // missing row really finds nothing there.
        QString path = dir.filePath(QStringLiteral("config.json"));
        QFile::remove(path);
        QDir(path).removeRecursively();
        // Only the file kind gets its path from write, which may return an empty path if the write
        // fails.
        if (kind == QLatin1String("file"))
            path = write(contents);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));

        QString error;
        QVERIFY(!DeploymentConfig::fromFile(path, &error));
        // The error starts with a fixed prefix holding the path, followed by the problems; each
        // expected problem only has to appear somewhere in it.
        QVERIFY2(error.startsWith(QStringLiteral("configuration file %1 cannot be used: ").arg(path)), qPrintable(error));
        for (const QString &problem : problems)
            QVERIFY2(error.contains(problem), qPrintable(error));

        // Never a quiet fall-back: the configuration of the process stays as it
        // was, and the caller learns why.
        const QUrl before = DeploymentConfig::current().production.webUrl;
        qputenv("BRISVEL_CONFIG", path.toLocal8Bit());
        // reload returns the very message fromFile gave, prefixed with the variable's name.
        QCOMPARE(DeploymentConfig::reload(), QStringLiteral("BRISVEL_CONFIG: ") + error);
        QCOMPARE(DeploymentConfig::current().production.webUrl, before);
    }

    void overridesAreApplied()
    {
        const QString path = write(
            "{\"production\": {\"webUrl\": \"https://app.example\", \"oauthClientId\": \"client-1\","
            " \"realtimeUrl\": \"ws://127.0.0.1:9000\"},"
            " \"development\": {\"identityUrl\": \"http://localhost:8080\", \"analyticsWriteKey\": \"key-2\"},"
            " \"analyticsUrl\": \"http://[::1]:7000\", \"scriptToolPath\": \"/opt/tools/run-script\","
            " \"allowLoopbackHttpUploads\": true, \"allowLoopbackHttpImages\": true}");
        QString error;
        const std::optional<DeploymentConfig> config = DeploymentConfig::fromFile(path, &error);
        QVERIFY2(config, qPrintable(error));
        const DeploymentConfig defaults = DeploymentConfig::defaults();
        QCOMPARE(config->production.webUrl, QUrl(QStringLiteral("https://app.example")));
        QCOMPARE(config->production.oauthClientId, QStringLiteral("client-1"));
        QCOMPARE(config->production.realtimeUrl, QUrl(QStringLiteral("ws://127.0.0.1:9000")));
        QCOMPARE(config->production.identityUrl, defaults.production.identityUrl);
        QCOMPARE(config->development.identityUrl, QUrl(QStringLiteral("http://localhost:8080")));
        QCOMPARE(config->development.analyticsWriteKey, QStringLiteral("key-2"));
        QCOMPARE(config->development.webUrl, defaults.development.webUrl);
        QCOMPARE(config->analyticsUrl, QUrl(QStringLiteral("http://[::1]:7000")));
        QCOMPARE(config->crashReportUrl, defaults.crashReportUrl);
        QCOMPARE(config->scriptToolPath, QStringLiteral("/opt/tools/run-script"));
        QVERIFY(config->allowLoopbackHttpUploads);
        QVERIFY(config->allowLoopbackHttpImages);
        // The default is off, so the true value read above can only have come from the file.
        QVERIFY(!defaults.allowLoopbackHttpImages);

        // A good file named by the variable is taken by reload, which then returns an empty string
        // and changes current.
        qputenv("BRISVEL_CONFIG", path.toLocal8Bit());
        QCOMPARE(DeploymentConfig::reload(), QString());
        QCOMPARE(DeploymentConfig::current().production.webUrl, QUrl(QStringLiteral("https://app.example")));
    }

    void noFileNamedMeansTheCompiledInDefaults()
    {
        // With no variable set, reload returns no error and brings current back to the defaults,
        // even after an earlier test loaded a file.
        qunsetenv("BRISVEL_CONFIG");
        QCOMPARE(DeploymentConfig::reload(), QString());
        QCOMPARE(DeploymentConfig::current().production.webUrl, DeploymentConfig::defaults().production.webUrl);
        QVERIFY(DeploymentConfig::current().production.webUrl.scheme() == QLatin1String("https"));
        QVERIFY(!DeploymentConfig::current().allowLoopbackHttpUploads);
    }
};

BRISVEL_TEST_MAIN(TestDeploymentConfig)
#include "tst_deploymentconfig.moc"
