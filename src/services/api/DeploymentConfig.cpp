#include "services/api/DeploymentConfig.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcessEnvironment>

Q_LOGGING_CATEGORY(lcDeployment, "brisvel.services.deployment")

namespace {

bool isAcceptableUrl(const QUrl &url, const QString &secureScheme, const QString &plainScheme)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == secureScheme)
        return true;
    return scheme == plainScheme && DeploymentConfig::isLoopbackHost(url.host());
}

void overrideUrl(const QJsonObject &json, const char *key, QUrl &target,
                 const QString &secureScheme = QStringLiteral("https"),
                 const QString &plainScheme = QStringLiteral("http"))
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isString())
        return;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!isAcceptableUrl(url, secureScheme, plainScheme)) {
        qCWarning(lcDeployment, "Ignoring configuration value %s: not a %s address, nor %s on loopback",
                  key, qPrintable(secureScheme), qPrintable(plainScheme));
        return;
    }
    target = url;
}

void overrideText(const QJsonObject &json, const char *key, QString &target)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isString())
        target = value.toString();
}

void overrideHosts(const QJsonObject &json, EnvironmentHosts &hosts)
{
    overrideUrl(json, "webUrl", hosts.webUrl);
    overrideUrl(json, "identityUrl", hosts.identityUrl);
    overrideText(json, "oauthClientId", hosts.oauthClientId);
    overrideUrl(json, "realtimeUrl", hosts.realtimeUrl, QStringLiteral("wss"), QStringLiteral("ws"));
    overrideUrl(json, "mediaUrl", hosts.mediaUrl);
    overrideUrl(json, "featuresUrl", hosts.featuresUrl);
    overrideText(json, "analyticsWriteKey", hosts.analyticsWriteKey);
}

QMutex g_mutex;
DeploymentConfig *g_current = nullptr;

} // namespace

DeploymentConfig DeploymentConfig::defaults()
{
    DeploymentConfig config;
    config.production = {
        QUrl(QStringLiteral("https://app.brisvel.com")),
        QUrl(QStringLiteral("https://id.brisvel.com")),
        QStringLiteral("k7Qm2Xw9Rb4Tn8Lc"),
        QUrl(QStringLiteral("wss://realtime.brisvel.com")),
        QUrl(QStringLiteral("https://media.brisvel.com")),
        QUrl(QStringLiteral("https://flags.brisvel.com/api/features/sdk-Pq7Rw2Xk9Mb4Tn8")),
        QStringLiteral("3f9a1c7e5b2d8a4f6c0e"),
    };
    config.development = {
        QUrl(QStringLiteral("https://app.dev.brisvel.com")),
        QUrl(QStringLiteral("https://id.dev.brisvel.com")),
        QStringLiteral("d3Vn8Kp2Hs6Wq1Zy"),
        QUrl(QStringLiteral("wss://realtime.dev.brisvel.com")),
        QUrl(QStringLiteral("https://media.dev.brisvel.com")),
        QUrl(QStringLiteral("https://flags.brisvel.com/api/features/sdk-Dv3Hs6Wq1Zy8Kp")),
        QStringLiteral("8b2e6f0a4c9d1e7b3a5f"),
    };
    config.analyticsUrl = QUrl(QStringLiteral("https://analytics.brisvel.com"));
    config.crashReportUrl = QUrl(QStringLiteral("https://crash.brisvel.com/api/events"));
    config.scriptToolPath = QStringLiteral("/usr/bin/osascript");
    return config;
}

DeploymentConfig DeploymentConfig::fromFile(const QString &path)
{
    DeploymentConfig config = defaults();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDeployment, "Cannot read configuration file %s", qPrintable(path));
        return config;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        qCWarning(lcDeployment, "Configuration file %s is not a JSON object", qPrintable(path));
        return config;
    }
    const QJsonObject json = doc.object();
    overrideHosts(json.value(QLatin1String("production")).toObject(), config.production);
    overrideHosts(json.value(QLatin1String("development")).toObject(), config.development);
    overrideUrl(json, "analyticsUrl", config.analyticsUrl);
    overrideUrl(json, "crashReportUrl", config.crashReportUrl);
    overrideText(json, "scriptToolPath", config.scriptToolPath);
    if (json.value(QLatin1String("allowLoopbackHttpUploads")).isBool())
        config.allowLoopbackHttpUploads = json.value(QLatin1String("allowLoopbackHttpUploads")).toBool();
    return config;
}

const DeploymentConfig &DeploymentConfig::current()
{
    QMutexLocker lock(&g_mutex);
    if (!g_current) {
        const QString path = qEnvironmentVariable("BRISVEL_CONFIG");
        g_current = new DeploymentConfig(path.isEmpty() ? defaults() : fromFile(path));
    }
    return *g_current;
}

void DeploymentConfig::reload()
{
    QMutexLocker lock(&g_mutex);
    // The old object is kept alive: callers may still hold a reference to it.
    const QString path = qEnvironmentVariable("BRISVEL_CONFIG");
    g_current = new DeploymentConfig(path.isEmpty() ? defaults() : fromFile(path));
}

bool DeploymentConfig::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
