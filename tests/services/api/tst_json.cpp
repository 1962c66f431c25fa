/*
 * Tests the Json codec. It checks key conversion between snake and camel case, decoding into
 * records that list their fields as Json::field name and member-pointer tuples, and encoding back
 * out. Sample covers one example of each member kind: a required integer, optional number, date,
 * enum, string map and nested list. The Shade enum gets its string mapping from a Json::EnumTraits
 * specialization. Decoding tests catch DecodingError and check its kind, coding path and
 * description, and encoding tests expect EncodingError. Field names are written in camel case,
 * input uses snake-case keys, and encoding writes snake case unless told otherwise.
 */
#include "TestMain.h"

#include "services/api/Json.h"

#include <QJsonObject>

namespace {

// Shade has no mapping of its own; the EnumTraits specialization below supplies its raw strings.
enum class Shade { light, dark };

struct Sample
{
    // Inner is the element type of items and has one required string, so an element whose label is
    // not text fails at "items[i].label".
    struct Inner
    {
        QString label;
        static auto jsonFields() { return std::tuple{Json::field("label", &Inner::label)}; }
    };

    // size is the only non-optional member, so a missing or null size fails the decode, while
    // every other member may be absent.
    qint64 size = 0;
    std::optional<double> ratio;
    std::optional<QDateTime> createdAt;
    std::optional<Shade> shade;
    // The keys of this map are data, not field names, so they are never case-converted in either
    // direction.
    std::optional<QMap<QString, QString>> formFields;
    std::optional<QList<Inner>> items;

    // Decoding finds these camel-case names under snake-case keys as well, as in "created_at" for
    // createdAt.
    static auto jsonFields()
    {
        return std::tuple{Json::field("size", &Sample::size),
                          Json::field("ratio", &Sample::ratio),
                          Json::field("createdAt", &Sample::createdAt),
                          Json::field("shade", &Sample::shade),
                          Json::field("formFields", &Sample::formFields),
                          Json::field("items", &Sample::items)};
    }
};

} // namespace

// rawValue and fromRawValue must be inverses. Any other string yields nullopt, which decoding
// reports as a format error at the field's path.
template<>
struct Json::EnumTraits<Shade>
{
    static QString rawValue(Shade shade) { return shade == Shade::light ? QStringLiteral("light") : QStringLiteral("dark"); }
    static std::optional<Shade> fromRawValue(const QString &raw)
    {
        // The comparison is case-sensitive, so "Dark" is rejected.
        if (raw == QLatin1String("light"))
            return Shade::light;
        if (raw == QLatin1String("dark"))
            return Shade::dark;
        return std::nullopt;
    }
};

class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // fromSnake lowercases words and capitalises the letter after each inner underscore run:
    // "VERSION_DATA" gives "versionData", and "a__b" gives "aB". toSnake splits before capitals
    // and treats a capital run as one word, so "myURLProperty" gives "my_url_property" and "ETag"
    // gives "e_tag". Leading and trailing underscores are kept.
    void keyConversion_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fromSnake");
        QTest::addColumn<QString>("toSnake");
        QTest::newRow("snake") << "total_assets_count" << "totalAssetsCount" << "total_assets_count";
        QTest::newRow("camel") << "totalAssetsCount" << "totalAssetsCount" << "total_assets_count";
        QTest::newRow("one word") << "id" << "id" << "id";
        QTest::newRow("upper words lowered") << "VERSION_DATA" << "versionData" << "version_data";
        QTest::newRow("leading and trailing underscores kept") << "_can_edit_" << "_canEdit_" << "_can_edit_";
        QTest::newRow("double underscore") << "a__b" << "aB" << "a__b";
        QTest::newRow("only underscores") << "__" << "__" << "__";
        QTest::newRow("acronym") << "myURLProperty" << "myURLProperty" << "my_url_property";
        QTest::newRow("storage letter case") << "ETag" << "ETag" << "e_tag";
        QTest::newRow("empty") << "" << "" << "";
    }

    void keyConversion()
    {
        QFETCH(QString, key);
        QFETCH(QString, fromSnake);
        QFETCH(QString, toSnake);
        QCOMPARE(Json::convertFromSnakeCase(key), fromSnake);
        QCOMPARE(Json::convertToSnakeCase(key), toSnake);
    }

    // Integers must be exact in 64 bits. 9007199254740993 is 2^53 + 1, which no double holds, so
    // it proves the value is not read through a double. 7.0 counts as integral, but 1.5, 2^64,
    // text, Booleans, null and a missing key all fail.
    void integers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("zero") << QByteArray(R"({"size":0})") << true << qint64(0);
        QTest::newRow("above 2^53 stays exact") << QByteArray(R"({"size":9007199254740993})") << true
                                                << qint64(9007199254740993LL);
        QTest::newRow("largest") << QByteArray(R"({"size":9223372036854775807})") << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("negative") << QByteArray(R"({"size":-5})") << true << qint64(-5);
        QTest::newRow("integral written with a fraction") << QByteArray(R"({"size":7.0})") << true << qint64(7);
        QTest::newRow("fraction") << QByteArray(R"({"size":1.5})") << false << qint64(0);
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"size":18446744073709551616})") << false << qint64(0);
        QTest::newRow("text") << QByteArray(R"({"size":"12"})") << false << qint64(0);
        QTest::newRow("Boolean") << QByteArray(R"({"size":true})") << false << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"size":null})") << false << qint64(0);
        QTest::newRow("missing") << QByteArray(R"({})") << false << qint64(0);
    }

    void integers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(qint64, expected);
        // A row that should fail but decodes fails at QVERIFY(decodes). A row that should decode
        // but throws fails in the handler, with the error's description.
        try {
            const Sample sample = Json::decode<Sample>(json);
            QVERIFY(decodes);
            QCOMPARE(sample.size, expected);
            // And back out unchanged.
            QCOMPARE(Json::toJson(sample).toObject().value(QStringLiteral("size")).toInteger(), expected);
        } catch (const DecodingError &error) {
            QVERIFY2(!decodes, qPrintable(error.debugDescription()));
        }
    }

    // Dates are read as seconds since the epoch, with fractions allowed. For example, 1.5 becomes
    // 1500 ms and -86400 becomes one day before 1970. Strings, values out of range and non-JSON
    // tokens are rejected.
    void dates_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("msecs");
        QTest::newRow("epoch") << QByteArray("0") << true << qint64(0);
        QTest::newRow("fraction counts") << QByteArray("1.5") << true << qint64(1500);
        QTest::newRow("recent") << QByteArray("1700000000") << true << qint64(1'700'000'000'000);
        QTest::newRow("before 1970") << QByteArray("-86400") << true << qint64(-86'400'000);
        QTest::newRow("far beyond any calendar") << QByteArray("1e300") << false << qint64(0);
        QTest::newRow("just out of range") << QByteArray("8640000000001") << false << qint64(0);
        QTest::newRow("text") << QByteArray(R"("2024-01-01T00:00:00Z")") << false << qint64(0);
        QTest::newRow("not JSON at all") << QByteArray("NaN") << false << qint64(0);
    }

    void dates()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        QFETCH(qint64, msecs);
        try {
            // The key is written in snake case although the field is createdAt.
            const Sample sample = Json::decode<Sample>(R"({"size":1,"created_at":)" + value + "}");
            QVERIFY(decodes);
            QVERIFY(sample.createdAt);
            QCOMPARE(sample.createdAt->toMSecsSinceEpoch(), msecs);
            // Decoded dates are UTC, not local time.
            QCOMPARE(sample.createdAt->timeSpec(), Qt::UTC);
        } catch (const DecodingError &error) {
            QVERIFY2(!decodes, qPrintable(error.debugDescription()));
        }
    }

    // null on an optional reads as absent; encoding then leaves absent optionals out, so only size
    // remains.
    void nullOptionalIsAbsent()
    {
        const Sample sample = Json::decode<Sample>(
            R"({"size":1,"ratio":null,"created_at":null,"shade":null,"form_fields":null,"items":null})");
        QVERIFY(!sample.ratio && !sample.createdAt && !sample.shade && !sample.formFields && !sample.items);
        // Absent optionals are left out, never written as null.
        QCOMPARE(Json::toJson(sample).toObject(), QJsonObject({{QStringLiteral("size"), 1}}));
    }

    // Coding paths use field names rather than wire keys, with dots between levels and [i] for
    // list indices. So "form_fields" on the wire appears as "formFields.Key". A failure at the top
    // level has an empty path. Only a null list element counts as missing.
    void wrongTypesFailTheWholeRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("codingPath");
        QTest::addColumn<bool>("missing"); // null where a value is required reads as missing
        QTest::newRow("object where a list belongs") << QByteArray(R"({"size":1,"items":{}})") << "items" << false;
        QTest::newRow("element of the wrong type") << QByteArray(R"({"size":1,"items":[{"label":"a"},{"label":2}]})")
                                                   << "items[1].label" << false;
        QTest::newRow("null element") << QByteArray(R"({"size":1,"items":[null]})") << "items[0]" << true;
        QTest::newRow("map value not text") << QByteArray(R"({"size":1,"form_fields":{"Key":1}})")
                                            << "formFields.Key" << false;
        QTest::newRow("unknown raw value") << QByteArray(R"({"size":1,"shade":"Dark"})") << "shade" << false;
        QTest::newRow("Boolean for a number") << QByteArray(R"({"size":1,"ratio":false})") << "ratio" << false;
        QTest::newRow("top level not an object") << QByteArray(R"([1])") << "" << false;
        QTest::newRow("not JSON") << QByteArray(R"({"size":)") << "" << false;
    }

    // QFAIL catches any row that decodes without throwing.
    void wrongTypesFailTheWholeRecord()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, codingPath);
        QFETCH(bool, missing);
        try {
            Json::decode<Sample>(json);
            QFAIL("decoded");
        } catch (const DecodingError &error) {
            QCOMPARE(error.codingPath(), codingPath);
            QCOMPARE(error.info().description,
                     missing ? QStringLiteral("The data couldn’t be read because it is missing.")
                             : QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
        }
    }

    // Without a size, decoding reports KeyNotFound at "size", with the "missing" description.
    void missingRequiredReadsAsMissing()
    {
        try {
            Json::decode<Sample>(R"({"ratio":2})");
            QFAIL("decoded");
        } catch (const DecodingError &error) {
            QCOMPARE(error.kind(), DecodingError::Kind::KeyNotFound);
            QCOMPARE(error.codingPath(), QStringLiteral("size"));
            QCOMPARE(error.info().description, QStringLiteral("The data couldn’t be read because it is missing."));
            // Any handler that knows only the base class still gets the description.
            QCOMPARE(errorInfoOf(error).code, 4865);
        }
    }

    // Both decoding and encoding keep map keys as given. keys() comes back sorted, with capitals
    // before lowercase, so the order is Content-Type, X-Amz-Signature, policy_key. Plain encoding
    // writes field names unchanged, so formFields stays camel case.
    void mapKeysAreNeverConverted()
    {
        const QByteArray json = R"({"size":1,"form_fields":{"X-Amz-Signature":"s","policy_key":"p","Content-Type":"c"},)"
                                R"("items":[{"label":"a"}],"shade":"dark","ratio":0.25})";
        const Sample sample = Json::decode<Sample>(json);
        QCOMPARE(sample.formFields->keys(),
                 QStringList({QStringLiteral("Content-Type"), QStringLiteral("X-Amz-Signature"), QStringLiteral("policy_key")}));
        QCOMPARE(sample.shade, Shade::dark);

        const QJsonObject snake = Json::toJson(sample, Json::KeyEncoding::SnakeCase).toObject();
        QVERIFY(snake.contains(QStringLiteral("form_fields")));
        QCOMPARE(snake.value(QStringLiteral("form_fields")).toObject().keys(),
                 QStringList({QStringLiteral("Content-Type"), QStringLiteral("X-Amz-Signature"), QStringLiteral("policy_key")}));
        QCOMPARE(snake.value(QStringLiteral("shade")).toString(), QStringLiteral("dark"));

        const QJsonObject plain = Json::toJson(sample, Json::KeyEncoding::Plain).toObject();
        QVERIFY(plain.contains(QStringLiteral("formFields")));
        QVERIFY(!plain.contains(QStringLiteral("form_fields")));
    }

    // An infinite ratio throws EncodingError, and so does a default-constructed date, which is
    // invalid.
    void nonFiniteNumbersAreNotEncoded()
    {
        Sample sample;
        sample.ratio = std::numeric_limits<double>::infinity();
        QVERIFY_THROWS_EXCEPTION(EncodingError, Json::toJson(sample));
        sample.ratio.reset();
        sample.createdAt = QDateTime();
        QVERIFY_THROWS_EXCEPTION(EncodingError, Json::toJson(sample));
    }

    // Dates are written as seconds: 1500 ms becomes 1.5 and 2000 ms becomes 2, with no fraction.
    // Members come out sorted by key, and size is written even at its default of 0.
    void datesEncodeAsSeconds()
    {
        Sample sample;
        sample.createdAt = QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC);
        QCOMPARE(Json::encode(sample), QByteArray(R"({"created_at":1.5,"size":0})"));
        sample.createdAt = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
        QCOMPARE(Json::encode(sample), QByteArray(R"({"created_at":2,"size":0})"));
    }
};

BRISVEL_TEST_MAIN(TestJson)
#include "tst_json.moc"
