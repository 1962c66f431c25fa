#include "services/api/DeploymentConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Settings of one back end, nested under "production" and "development".
struct HostSetting
{
    const char *key;
    QUrl EnvironmentHosts::*url;
    QString EnvironmentHosts::*text;
    bool socket; // wss, or ws on loopback
};

const HostSetting kHostSettings[] = {
    {"webUrl", &EnvironmentHosts::webUrl, nullptr, false},
    {"identityUrl", &EnvironmentHosts::identityUrl, nullptr, false},
    {"oauthClientId", nullptr, &EnvironmentHosts::oauthClientId, false},
    {"realtimeUrl", &EnvironmentHosts::realtimeUrl, nullptr, true},
    {"mediaUrl", &EnvironmentHosts::mediaUrl, nullptr, false},
    {"featuresUrl", &EnvironmentHosts::featuresUrl, nullptr, false},
    {"analyticsWriteKey", nullptr, &EnvironmentHosts::analyticsWriteKey, false},
};

// Settings shared by both back ends, at the top level.
struct SharedSetting
{
    const char *key;
    QUrl DeploymentConfig::*url;
    QString DeploymentConfig::*text;
    bool DeploymentConfig::*flag;
};

const SharedSetting kSharedSettings[] = {
    {"analyticsUrl", &DeploymentConfig::analyticsUrl, nullptr, nullptr},
    {"crashReportUrl", &DeploymentConfig::crashReportUrl, nullptr, nullptr},
    {"scriptToolPath", nullptr, &DeploymentConfig::scriptToolPath, nullptr},
    {"allowLoopbackHttpUploads", nullptr, nullptr, &DeploymentConfig::allowLoopbackHttpUploads},
    {"allowLoopbackHttpImages", nullptr, nullptr, &DeploymentConfig::allowLoopbackHttpImages},
};

const char *const kEnvironments[] = {"production", "development"};

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("true or false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

bool isAcceptableUrl(const QUrl &url, const QString &secureScheme, const QString &plainScheme)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == secureScheme)
        return true;
    return scheme == plainScheme && DeploymentConfig::isLoopbackHost(url.host());
}

// Reads one address; false (with the reason in `errors`) when it is no text,
// not an address, or not encrypted off loopback.
bool readUrl(const QJsonValue &value, const QString &name, bool socket, QUrl &target, QStringList &errors)
{
    const QString secure = socket ? QStringLiteral("wss") : QStringLiteral("https");
    const QString plain = socket ? QStringLiteral("ws") : QStringLiteral("http");
    if (!value.isString()) {
        errors.append(QStringLiteral("%1 must be a text (an address), not %2").arg(quoted(name), typeName(value)));
        return false;
    }
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!isAcceptableUrl(url, secure, plain)) {
        errors.append(QStringLiteral("%1 must be a %2 address (%3 only for a loopback host), not %4")
                          .arg(quoted(name), secure, plain, quoted(value.toString())));
        return false;
    }
    target = url;
    return true;
}

void readText(const QJsonValue &value, const QString &name, QString &target, QStringList &errors)
{
    if (!value.isString())
        errors.append(QStringLiteral("%1 must be a text, not %2").arg(quoted(name), typeName(value)));
    else
        target = value.toString();
}

QStringList hostKeys()
{
    QStringList keys;
    for (const HostSetting &setting : kHostSettings)
        keys.append(QLatin1String(setting.key));
    return keys;
}

QStringList topLevelKeys()
{
    QStringList keys;
    for (const char *environment : kEnvironments)
        keys.append(QLatin1String(environment));
    for (const SharedSetting &setting : kSharedSettings)
        keys.append(QLatin1String(setting.key));
    return keys;
}

void readHosts(const QJsonObject &json, const QString &environment, EnvironmentHosts &hosts, QStringList &errors)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString name = environment + QLatin1Char('.') + it.key();
        const auto setting = std::find_if(std::begin(kHostSettings), std::end(kHostSettings),
                                          [&](const HostSetting &s) { return it.key() == QLatin1String(s.key); });
        if (setting == std::end(kHostSettings)) {
            QString error = QStringLiteral("unknown key %1").arg(quoted(name));
            if (topLevelKeys().contains(it.key()))
                error += QStringLiteral(" (it belongs at the top level)");
            errors.append(error + QStringLiteral("; the keys under %1 are: %2")
                                      .arg(quoted(environment), hostKeys().join(QStringLiteral(", "))));
            continue;
        }
        if (setting->url)
            readUrl(it.value(), name, setting->socket, hosts.*(setting->url), errors);
        else
            readText(it.value(), name, hosts.*(setting->text), errors);
    }
}

// Line and column (from 1) of a byte offset, for a parse error a person can find.
QString positionOf(const QByteArray &bytes, int offset)
{
    const QByteArray before = bytes.left(offset);
    const int line = int(before.count('\n')) + 1;
    const int column = int(before.size() - (before.lastIndexOf('\n') + 1)) + 1;
    return QStringLiteral("offset %1 (line %2, column %3)").arg(offset).arg(line).arg(column);
}

QString problemsOf(const QString &path, const QStringList &problems)
{
    return QStringLiteral("configuration file %1 cannot be used: %2").arg(path, problems.join(QStringLiteral("; ")));
}

QMutex g_mutex;
// Every configuration loaded in this run stays alive, as callers may still hold
// a reference to an earlier one, and reachable from here, so that none of them
// is a leak. The program loads one; tests load a few.
auto *const g_loaded = new std::vector<std::unique_ptr<DeploymentConfig>>;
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

std::optional<DeploymentConfig> DeploymentConfig::fromFile(const QString &path, QString *error)
{
    const auto fail = [&](const QStringList &problems) {
        *error = problemsOf(path, problems);
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail({QStringLiteral("no such file")});
    if (info.isDir())
        return fail({QStringLiteral("it is a folder, not a file")});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail({file.errorString()});
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail({file.errorString()});
    if (bytes.trimmed().isEmpty())
        return fail({QStringLiteral("the file is empty; a JSON object is expected")});

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail({QStringLiteral("not valid JSON: %1 at %2")
                         .arg(parseError.errorString(), positionOf(bytes, parseError.offset))});
    if (!doc.isObject())
        return fail({QStringLiteral("a JSON object is expected, not an array")});

    DeploymentConfig config = defaults();
    QStringList problems;
    const QJsonObject json = doc.object();
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("production") || key == QLatin1String("development")) {
            if (!it.value().isObject()) {
                problems.append(QStringLiteral("%1 must be an object, not %2").arg(quoted(key), typeName(it.value())));
                continue;
            }
            EnvironmentHosts &hosts = key == QLatin1String("production") ? config.production : config.development;
            readHosts(it.value().toObject(), key, hosts, problems);
            continue;
        }
        const auto setting = std::find_if(std::begin(kSharedSettings), std::end(kSharedSettings),
                                          [&](const SharedSetting &s) { return key == QLatin1String(s.key); });
        if (setting == std::end(kSharedSettings)) {
            QString problem = QStringLiteral("unknown key %1").arg(quoted(key));
            if (hostKeys().contains(key))
                problem += QStringLiteral(" (it belongs under \"production\" or \"development\")");
            problems.append(problem + QStringLiteral("; the keys at the top level are: %1")
                                          .arg(topLevelKeys().join(QStringLiteral(", "))));
        } else if (setting->url) {
            readUrl(it.value(), key, false, config.*(setting->url), problems);
        } else if (setting->text) {
            readText(it.value(), key, config.*(setting->text), problems);
        } else if (!it.value().isBool()) {
            problems.append(QStringLiteral("%1 must be true or false, not %2").arg(quoted(key), typeName(it.value())));
        } else {
            config.*(setting->flag) = it.value().toBool();
        }
    }
    if (!problems.isEmpty())
        return fail(problems);
    return config;
}

const DeploymentConfig &DeploymentConfig::current()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_current)
            return *g_current;
    }
    const QString error = reload();
    if (!error.isEmpty())
        qFatal("%s", qPrintable(error));
    QMutexLocker lock(&g_mutex);
    return *g_current;
}

QString DeploymentConfig::reload()
{
    const QString path = qEnvironmentVariable("BRISVEL_CONFIG");
    DeploymentConfig config = defaults();
    if (!path.isEmpty()) {
        QString error;
        std::optional<DeploymentConfig> loaded = fromFile(path, &error);
        if (!loaded)
            return QStringLiteral("BRISVEL_CONFIG: ") + error;
        config = std::move(*loaded);
    }
    QMutexLocker lock(&g_mutex);
    g_loaded->push_back(std::make_unique<DeploymentConfig>(std::move(config)));
    g_current = g_loaded->back().get();
    return {};
}

bool DeploymentConfig::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
