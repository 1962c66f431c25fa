#include "services/api/Json.h"

#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace {

// Dates beyond a hundred million days either side of 1970 (the range other JSON
// clients of the service accept) are refused rather than wrapped or truncated.
constexpr double kMaxDateSeconds = 8.64e12;
// 2^63: the first double that no longer fits a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

bool isUpper(QChar c) { return c.isUpper(); }
bool isLower(QChar c) { return c.isLower(); }

} // namespace

namespace Json {

QString convertToSnakeCase(const QString &key)
{
    QString result;
    result.reserve(key.size() + 4);
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (i > 0 && isUpper(c)) {
            const QChar previous = key.at(i - 1);
            const bool startsWord = !isUpper(previous) && previous != QLatin1Char('_');
            // The last capital of an acronym starts the next word: "URLProperty".
            const bool endsAcronym = isUpper(previous) && i + 1 < key.size() && isLower(key.at(i + 1));
            if (startsWord || endsAcronym)
                result.append(QLatin1Char('_'));
        }
        result.append(c.toLower());
    }
    return result;
}

QString convertFromSnakeCase(const QString &key)
{
    qsizetype first = 0;
    while (first < key.size() && key.at(first) == QLatin1Char('_'))
        ++first;
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (last > first && key.at(last) == QLatin1Char('_'))
        --last;

    const QString core = key.mid(first, last - first + 1);
    const QStringList words = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (words.size() <= 1)
        return key;

    QString joined = words.first().toLower();
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString &word = words.at(i);
        joined += word.left(1).toUpper() + word.mid(1).toLower();
    }
    return key.left(first) + joined + key.mid(last + 1);
}

namespace detail {

QString memberPath(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

QString indexPath(const QString &path, qsizetype index)
{
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

qint64 decodeInteger(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        throw DecodingError::typeMismatch(path, QStringLiteral("an integer"));
    // Qt keeps integral JSON numbers as 64-bit integers, so sizes above 2^53 stay
    // exact; a number with a fraction, or beyond 64 bits, is not an integer.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -kInt64Limit || number >= kInt64Limit)
        throw DecodingError::dataCorrupted(path, QStringLiteral("Number does not fit a 64-bit integer."));
    return static_cast<qint64>(number);
}

double decodeNumber(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        throw DecodingError::typeMismatch(path, QStringLiteral("a number"));
    const double number = value.toDouble();
    if (!std::isfinite(number))
        throw DecodingError::dataCorrupted(path, QStringLiteral("Number is not finite."));
    return number;
}

QDateTime decodeDate(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        throw DecodingError::typeMismatch(path, QStringLiteral("a number of seconds"));
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds)
        throw DecodingError::dataCorrupted(path, QStringLiteral("Date is out of range."));
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

QJsonValue encodeNumber(double value, const QString &path)
{
    if (!std::isfinite(value))
        throw EncodingError(path, QStringLiteral("Number is not finite."));
    return QJsonValue(value);
}

QJsonValue encodeDate(const QDateTime &value, const QString &path)
{
    if (!value.isValid())
        throw EncodingError(path, QStringLiteral("Invalid date."));
    const qint64 msecs = value.toMSecsSinceEpoch();
    if (msecs % 1000 == 0)
        return QJsonValue(msecs / 1000);
    return QJsonValue(double(msecs) / 1000.0);
}

QHash<QString, QJsonValue> membersByConvertedKey(const QJsonObject &object)
{
    QHash<QString, QJsonValue> members;
    members.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = convertFromSnakeCase(it.key());
        if (!members.contains(key))
            members.insert(key, it.value());
    }
    return members;
}

QJsonValue parse(const QByteArray &bytes)
{
    // QJsonDocument only takes an object or an array at the top; wrapping lets a
    // bare value through and keeps the parser's own error reporting.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw DecodingError::dataCorrupted(QString(), QStringLiteral("The given data was not valid JSON."));
    return document.array().first();
}

QByteArray serialize(const QJsonValue &value, QJsonDocument::JsonFormat format)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(format);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(format);
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace detail
} // namespace Json
