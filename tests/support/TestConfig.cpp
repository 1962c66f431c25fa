#include "TestConfig.h"

#include "services/api/DeploymentConfig.h"

#include <QFile>
#include <QJsonDocument>

TestConfig::TestConfig(const QUrl &serviceUrl)
{
    const QString base = serviceUrl.toString();
    const auto hosts = [&](const QString &clientId) {
        return QJsonObject{
            {QStringLiteral("webUrl"), base},
            {QStringLiteral("identityUrl"), base},
            {QStringLiteral("oauthClientId"), clientId},
            {QStringLiteral("realtimeUrl"), QStringLiteral("ws://127.0.0.1:%1").arg(serviceUrl.port())},
            {QStringLiteral("mediaUrl"), base},
            {QStringLiteral("featuresUrl"), base + QStringLiteral("/api/features/sdk-test")},
        };
    };
    json = QJsonObject{
        {QStringLiteral("production"), hosts(QStringLiteral("prodClientId0001"))},
        {QStringLiteral("development"), hosts(QStringLiteral("devClientId00001"))},
        {QStringLiteral("analyticsUrl"), base},
        {QStringLiteral("crashReportUrl"), base + QStringLiteral("/crash/events")},
        {QStringLiteral("allowLoopbackHttpUploads"), true},
    };
    apply();
}

void TestConfig::set(const QString &key, const QJsonValue &value)
{
    const int dot = key.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString group = key.left(dot);
        QJsonObject inner = json.value(group).toObject();
        inner.insert(key.mid(dot + 1), value);
        json.insert(group, inner);
    } else {
        json.insert(key, value);
    }
    apply();
}

void TestConfig::apply()
{
    const QString path = m_dir.filePath(QStringLiteral("config.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(json).toJson());
    file.close();
    qputenv("BRISVEL_CONFIG", path.toLocal8Bit());
    // A test that writes a configuration the program refuses is itself wrong.
    const QString error = DeploymentConfig::reload();
    if (!error.isEmpty())
        qFatal("%s", qPrintable(error));
}
