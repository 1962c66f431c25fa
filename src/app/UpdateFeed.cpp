#include "app/UpdateFeed.h"

#include "services/api/DeploymentConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace {

// JSON numbers are doubles: integers beyond 2^53 are not exact.
constexpr double kLargestExactInteger = 9007199254740992.0;

std::optional<qint64> positiveInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number <= 0 || number > kLargestExactInteger || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

std::optional<UpdateItem> fail(QString *problem, const QString &reason)
{
    if (problem)
        *problem = reason;
    return std::nullopt;
}

} // namespace

std::optional<UpdateItem> UpdateFeed::parse(const QByteArray &document, QString *problem)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return fail(problem, QStringLiteral("the feed is not a JSON object"));
    const QJsonObject feed = json.object();

    UpdateItem item;
    item.displayVersion = feed.value(QLatin1String("version")).toString().trimmed();
    if (item.displayVersion.isEmpty())
        return fail(problem, QStringLiteral("no version"));

    const std::optional<qint64> build = positiveInteger(feed.value(QLatin1String("build")));
    if (!build)
        return fail(problem, QStringLiteral("no build number"));
    item.build = *build;

    item.url = QUrl(feed.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    if (!isAcceptableAddress(item.url))
        return fail(problem, QStringLiteral("the download address is not https"));

    const std::optional<qint64> size = positiveInteger(feed.value(QLatin1String("size")));
    if (!size)
        return fail(problem, QStringLiteral("no download size"));
    item.size = *size;

    static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString digest = feed.value(QLatin1String("sha256")).toString();
    if (!hexDigest.match(digest).hasMatch())
        return fail(problem, QStringLiteral("no SHA-256 digest"));
    item.sha256 = QByteArray::fromHex(digest.toLatin1());
    return item;
}

bool UpdateFeed::isAcceptableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && DeploymentConfig::isLoopbackHost(url.host());
}
