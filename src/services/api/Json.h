#pragma once

#include "services/api/DecodingError.h"
#include "services/api/EncodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <concepts>
#include <optional>
#include <tuple>
#include <type_traits>

// The JSON form of the records that cross the API and the realtime socket.
//
// A record is a plain struct that lists its coded fields once:
//
//     static auto jsonFields()
//     {
//         return std::tuple{Json::field("id", &Profile::id), Json::field("avatarUrl", &Profile::avatarUrl)};
//     }
//
// The field's C++ type says everything else: std::optional<T> is optional
// (missing or null reads as absent, absent is not written), anything else is
// required (missing or null fails the decode). Supported value types: QString,
// bool, qint64, double, QDateTime (Unix seconds), enumerations with EnumTraits
// (their text raw value), QList<T>, QMap<QString, T> (a text-keyed map whose keys
// stay exactly as sent) and nested records.
//
// Decoding converts each received record key from snake case before matching
// ("version_data" and "versionData" both fill versionData); encoding writes the
// keys as declared or converted to snake case. Map keys are never converted.
// Decoding is strict: a value of the wrong JSON type anywhere fails the whole
// record, and a DecodingError is thrown.
namespace Json {

enum class KeyEncoding {
    Plain,     // keys exactly as declared
    SnakeCase, // the API client's request encoder: "assetName" -> "asset_name"
};

// "myURLProperty" -> "my_url_property"; a key without capitals is unchanged.
QString convertToSnakeCase(const QString &key);
// "total_assets_count" -> "totalAssetsCount"; keys without inner underscores are
// unchanged, leading and trailing underscores are kept.
QString convertFromSnakeCase(const QString &key);

template<class Record, class Member>
struct Field
{
    const char *key;
    Member Record::*member;
};

template<class Record, class Member>
constexpr Field<Record, Member> field(const char *key, Member Record::*member)
{
    return {key, member};
}

template<class T>
concept RecordType = requires { T::jsonFields(); };

// Specialise for an enumeration that crosses the wire as its text raw value:
//   static QString rawValue(E);
//   static std::optional<E> fromRawValue(const QString &);
template<class E>
struct EnumTraits;

template<class E>
concept RawValueEnum = std::is_enum_v<E> && requires(E value, const QString &raw) {
    { EnumTraits<E>::rawValue(value) } -> std::convertible_to<QString>;
    { EnumTraits<E>::fromRawValue(raw) } -> std::same_as<std::optional<E>>;
};

namespace detail {

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template<class T>
struct IsList : std::false_type {};
template<class T>
struct IsList<QList<T>> : std::true_type {};
template<class T>
struct IsTextMap : std::false_type {};
template<class T>
struct IsTextMap<QMap<QString, T>> : std::true_type {};
template<class>
inline constexpr bool kUnsupported = false;

QString memberPath(const QString &path, const QString &key);
QString indexPath(const QString &path, qsizetype index);

qint64 decodeInteger(const QJsonValue &value, const QString &path);
double decodeNumber(const QJsonValue &value, const QString &path);
QDateTime decodeDate(const QJsonValue &value, const QString &path);
QJsonValue encodeNumber(double value, const QString &path);
QJsonValue encodeDate(const QDateTime &value, const QString &path);
// The record's members by converted key; the first of two keys that convert
// alike wins.
QHash<QString, QJsonValue> membersByConvertedKey(const QJsonObject &object);
QJsonValue parse(const QByteArray &bytes);
QByteArray serialize(const QJsonValue &value, QJsonDocument::JsonFormat format);

template<class T>
T decodeValue(const QJsonValue &value, const QString &path);

template<class Record, class Member>
void decodeField(Record &record, const Field<Record, Member> &field, const QHash<QString, QJsonValue> &members,
                 const QString &path)
{
    const QString key = QString::fromLatin1(field.key);
    const QString fieldPath = memberPath(path, key);
    const auto found = members.constFind(key);
    if constexpr (IsOptional<Member>::value) {
        if (found == members.constEnd() || found->isNull())
            record.*field.member = std::nullopt;
        else
            record.*field.member = decodeValue<typename Member::value_type>(*found, fieldPath);
    } else {
        if (found == members.constEnd())
            throw DecodingError::keyNotFound(fieldPath);
        record.*field.member = decodeValue<Member>(*found, fieldPath);
    }
}

template<class T>
T decodeValue(const QJsonValue &value, const QString &path)
{
    if (value.isNull() || value.isUndefined())
        throw DecodingError::valueNotFound(path);

    if constexpr (std::is_same_v<T, QString>) {
        if (!value.isString())
            throw DecodingError::typeMismatch(path, QStringLiteral("a string"));
        return value.toString();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool())
            throw DecodingError::typeMismatch(path, QStringLiteral("a Boolean"));
        return value.toBool();
    } else if constexpr (std::is_same_v<T, qint64>) {
        return decodeInteger(value, path);
    } else if constexpr (std::is_same_v<T, double>) {
        return decodeNumber(value, path);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        return decodeDate(value, path);
    } else if constexpr (RawValueEnum<T>) {
        if (!value.isString())
            throw DecodingError::typeMismatch(path, QStringLiteral("a string"));
        if (const std::optional<T> decoded = EnumTraits<T>::fromRawValue(value.toString()))
            return *decoded;
        throw DecodingError::dataCorrupted(path, QStringLiteral("Unknown raw value \"%1\".").arg(value.toString()));
    } else if constexpr (IsList<T>::value) {
        if (!value.isArray())
            throw DecodingError::typeMismatch(path, QStringLiteral("an array"));
        const QJsonArray array = value.toArray();
        T list;
        list.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            list.append(decodeValue<typename T::value_type>(array.at(i), indexPath(path, i)));
        return list;
    } else if constexpr (IsTextMap<T>::value) {
        if (!value.isObject())
            throw DecodingError::typeMismatch(path, QStringLiteral("an object"));
        const QJsonObject object = value.toObject();
        T map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), decodeValue<typename T::mapped_type>(it.value(), memberPath(path, it.key())));
        return map;
    } else if constexpr (RecordType<T>) {
        if (!value.isObject())
            throw DecodingError::typeMismatch(path, QStringLiteral("an object"));
        const QHash<QString, QJsonValue> members = membersByConvertedKey(value.toObject());
        T record{};
        std::apply([&](const auto &...fields) { (decodeField(record, fields, members, path), ...); },
                   T::jsonFields());
        return record;
    } else {
        static_assert(kUnsupported<T>, "no JSON coding for this type");
    }
}

template<class T>
QJsonValue encodeValue(const T &value, KeyEncoding keys, const QString &path);

template<class Record, class Member>
void encodeField(QJsonObject &object, const Record &record, const Field<Record, Member> &field, KeyEncoding keys,
                 const QString &path)
{
    const QString declared = QString::fromLatin1(field.key);
    const QString key = keys == KeyEncoding::SnakeCase ? convertToSnakeCase(declared) : declared;
    const Member &member = record.*field.member;
    if constexpr (IsOptional<Member>::value) {
        if (member)
            object.insert(key, encodeValue(*member, keys, memberPath(path, key)));
    } else {
        object.insert(key, encodeValue(member, keys, memberPath(path, key)));
    }
}

template<class T>
QJsonValue encodeValue(const T &value, KeyEncoding keys, const QString &path)
{
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, bool>) {
        return QJsonValue(value);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return QJsonValue(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return encodeNumber(value, path);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        return encodeDate(value, path);
    } else if constexpr (RawValueEnum<T>) {
        return QJsonValue(QString(EnumTraits<T>::rawValue(value)));
    } else if constexpr (IsList<T>::value) {
        QJsonArray array;
        for (qsizetype i = 0; i < value.size(); ++i)
            array.append(encodeValue(value.at(i), keys, indexPath(path, i)));
        return array;
    } else if constexpr (IsTextMap<T>::value) {
        QJsonObject object;
        for (auto it = value.constBegin(); it != value.constEnd(); ++it)
            object.insert(it.key(), encodeValue(it.value(), keys, memberPath(path, it.key())));
        return object;
    } else if constexpr (RecordType<T>) {
        QJsonObject object;
        std::apply([&](const auto &...fields) { (encodeField(object, value, fields, keys, path), ...); },
                   T::jsonFields());
        return object;
    } else {
        static_assert(kUnsupported<T>, "no JSON coding for this type");
    }
}

} // namespace detail

// The record as a JSON value. Throws EncodingError for a value JSON cannot carry.
template<class T>
QJsonValue toJson(const T &record, KeyEncoding keys = KeyEncoding::SnakeCase)
{
    return detail::encodeValue(record, keys, QString());
}

// The record as JSON text (compact unless asked otherwise).
template<class T>
QByteArray encode(const T &record, KeyEncoding keys = KeyEncoding::SnakeCase,
                  QJsonDocument::JsonFormat format = QJsonDocument::Compact)
{
    return detail::serialize(toJson(record, keys), format);
}

// Strict decoding of an already parsed value. Throws DecodingError.
template<class T>
T fromJson(const QJsonValue &value)
{
    return detail::decodeValue<T>(value, QString());
}

// Strict decoding of JSON text. Throws DecodingError, also for text that is not JSON.
template<class T>
T decode(const QByteArray &bytes)
{
    return fromJson<T>(detail::parse(bytes));
}

} // namespace Json
