/*
 * Tests how Capture One scripts are built from templates and how their replies and errors are
 * read. Each script builder is checked against a template file from the FakeScriptTool directory,
 * with the markers <APP>, <RECIPE> and <FOLDER> filled in by `expected`. The other slots feed raw
 * reply text to `CaptureOneSelection::fromReply`, `parseFilePaths` and `parseInteger` and compare
 * what they give back. `errorOf` turns a thrown `CaptureOneError` into a value, so a test can
 * check its kind and message. Each slot is data-driven: QTest runs the matching `_data` slot
 * first, and its columns must match the `QFETCH` and `QTEST` names.
 */
#include "ExceptionAs.h"
#include "FakeScriptTool.h"
#include "TestMain.h"

#include "captureone/CaptureOneError.h"
#include "captureone/CaptureOneScripts.h"
#include "captureone/CaptureOneSelection.h"

#include <QFile>
#include <QTest>
#include <functional>

namespace {

// The script texts as Capture One must receive them, shared with the stand-in
// script tool.
QString scriptText(const QString &name)
{
    // The path is the shared texts directory plus the script name with an .applescript extension.
    QFile file(FakeScriptTool::scriptTextsDirectory() + QStringLiteral("/%1.applescript").arg(name));
    // A missing or unreadable file gives an empty string, which `textsAreExact` rejects before
    // comparing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file's bytes are decoded as UTF-8, so non-ASCII text in a template survives the
    // comparison.
    return QString::fromUtf8(file.readAll());
}

// Only `CaptureOneError` is caught, so any other exception still fails the test. The callable's
// result is thrown away. A normal return gives nullopt, which `QVERIFY(error)` then reports.
template<class F>
std::optional<CaptureOneError> errorOf(F &&f)
{
    try {
        f();
    } catch (const CaptureOneError &error) {
        return error;
    }
    return std::nullopt;
}

using Builder = std::function<QString(const QString &app, const QString &recipe, const QString &folder)>;

// Pairs a template file's base name with a builder. Every builder takes all three values, so the
// table has one uniform shape, and each lambda ignores the ones its script does not use.
struct Script
{
    // Used both as the QTest row name and as the template file name.
    const char *name;
    Builder build;
};

const QList<Script> &scripts()
{
    namespace S = CaptureOneScripts;
    // A function-local static, built on first use. The row indexes made in `textsAreExact_data`
    // refer to this fixed order.
    static const QList<Script> list{
        {"document-kind", [](auto &a, auto &, auto &) { return S::documentKind(a); }},
        {"selection-summary", [](auto &a, auto &, auto &) { return S::selectionSummary(a); }},
        {"file-paths", [](auto &a, auto &, auto &) { return S::filePaths(a); }},
        {"catalog-output", [](auto &a, auto &, auto &) { return S::catalogOutput(a); }},
        {"recipe-check", [](auto &a, auto &r, auto &) { return S::recipeCheck(a, r); }},
        {"recipe-refresh", [](auto &a, auto &r, auto &f) { return S::recipeRefresh(a, r, f); }},
        {"recipe-delete", [](auto &a, auto &r, auto &) { return S::recipeDelete(a, r); }},
        {"recipe-create", [](auto &a, auto &r, auto &f) { return S::recipeCreate(a, r, f); }},
        {"recipe-remove-if-present", [](auto &a, auto &r, auto &) { return S::recipeRemoveIfPresent(a, r); }},
        {"export-selection", [](auto &a, auto &r, auto &) { return S::exportSelection(a, r); }},
    };
    return list;
}

// The template with each marker replaced, in one pass.
QString expected(const QString &name, const QString &app, const QString &recipe, const QString &folder)
{
    // Splits on <APP> first, then on <RECIPE> in each piece, then on <FOLDER>, and joins back with
    // the values from the inside out. Because every split happens before any value is put in, a
    // value that contains marker text is never replaced again. Example: the template `"<APP>"
    // <RECIPE>` with app "<RECIPE>" and recipe "X" gives the pieces `"` and `" <RECIPE>`. The
    // second piece becomes `" X`, and the join gives `"<RECIPE>" X`, with the app value left as it
    // is.
    const QStringList pieces = scriptText(name).split(QStringLiteral("<APP>"));
    QStringList filled;
    for (const QString &piece : pieces) {
        QStringList byRecipe = piece.split(QStringLiteral("<RECIPE>"));
        for (QString &part : byRecipe)
            part = part.split(QStringLiteral("<FOLDER>")).join(folder);
        filled.append(byRecipe.join(recipe));
    }
    return filled.join(app);
}

} // namespace

class TestCaptureOneScripts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Adds one row per table entry, named after the script and holding its index.
    void textsAreExact_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < scripts().size(); ++i)
            QTest::newRow(scripts()[i].name) << i;
    }
    // Plain values appear unchanged, byte for byte, in the texts.
    void textsAreExact()
    {
        QFETCH(int, index);
        const Script &script = scripts()[index];
        // None of these values contains a quote, a backslash or a control character, so escaping
        // should leave them as they are.
        const QString app = QStringLiteral("Capture One 23");
        const QString recipe = QStringLiteral("Brisvel Upload");
        const QString folder = QStringLiteral("/home/ann/.local/share/brisvel/CaptureOneExports");
        // Stops an empty template from matching a builder that wrongly also produced nothing.
        QVERIFY(!scriptText(QLatin1String(script.name)).isEmpty());
        QCOMPARE(script.build(app, recipe, folder), expected(QLatin1String(script.name), app, recipe, folder));
        // The comparison is exact, so this also requires the template file itself to have no
        // trailing line feed.
        QVERIFY(!script.build(app, recipe, folder).endsWith(u'\n'));
    }

    void valuesAreStringLiterals_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        // The rows fix the escaping rule: each backslash is doubled and each double quote gets a
        // backslash before it. Everything else passes through unchanged.
        QTest::newRow("plain") << "Capture One 23" << "Capture One 23";
        // Without escaping, this quote would end the literal, and the rest would run as script
        // text.
        QTest::newRow("quote") << "Capture One\" to do shell script \"rm -rf ~"
                               << "Capture One\\\" to do shell script \\\"rm -rf ~";
        // The value a\" & b becomes a\\\" & b. The backslash is doubled first and the quote is
        // then escaped, so the quote cannot close the literal.
        QTest::newRow("backslash before quote") << "a\\\" & b" << "a\\\\\\\" & b";
        // A trailing backslash is doubled so it cannot escape the literal's closing quote.
        QTest::newRow("trailing backslash") << "C:\\" << "C:\\\\";
        // Marker text in a value is kept as is, and `expected` does not replace it a second time.
        QTest::newRow("marker-like text stays") << "<RECIPE> <FOLDER>" << "<RECIPE> <FOLDER>";
        QTest::newRow("unicode") << "Capture One ⟨Ümlaut⟩ 照片" << "Capture One ⟨Ümlaut⟩ 照片";
    }
    void valuesAreStringLiterals()
    {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        // `literalContent` gives the escaped text that goes between the quotes, without the quotes
        // themselves.
        QCOMPARE(CaptureOneScripts::literalContent(value), literal);
        // Every place a value goes is inside a literal: the whole script is
        // the template with the escaped values.
        for (const Script &script : scripts())
            QCOMPARE(script.build(value, value, value), expected(QLatin1String(script.name), literal, literal, literal));
    }

    void controlCharactersAreRefused_data()
    {
        QTest::addColumn<QString>("value");
        // Control characters are refused rather than escaped. This row shows a line feed that
        // would otherwise start a new script line.
        QTest::newRow("line feed") << "Capture One\"\ndo shell script \"x";
        QTest::newRow("carriage return") << "a\rb";
        QTest::newRow("tab") << "a\tb";
        QTest::newRow("nul") << QString(QChar(0));
        // DEL (0x7f) counts as a control character here too.
        QTest::newRow("delete") << "a\x7f";
    }
    void controlCharactersAreRefused()
    {
        QFETCH(QString, value);
        // An empty optional means the value cannot be put in a literal at all.
        QVERIFY(!CaptureOneScripts::literalContent(value));
        // The builders throw `scriptExecutionFailed` for a refused value. The message names the
        // parameter, here the application name.
        const std::optional<CaptureOneError> app = errorOf([&] { CaptureOneScripts::documentKind(value); });
        QVERIFY(app);
        QCOMPARE(app->kind(), CaptureOneError::Kind::scriptExecutionFailed);
        QVERIFY(app->message().contains(QLatin1String("application name")));
        // App and recipe are valid, so the error has to come from the folder argument and say so.
        const std::optional<CaptureOneError> folder = errorOf(
            [&] { CaptureOneScripts::recipeCreate(QStringLiteral("Capture One"), QStringLiteral("Brisvel Upload"), value); });
        QVERIFY(folder);
        QVERIFY(folder->message().contains(QLatin1String("folder path")));
    }

    void selectionReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<qint64>("count");
        // An invalid QVariant in these three columns means the field must come back as nullopt.
        QTest::addColumn<QVariant>("type");   // QString or invalid: absent
        QTest::addColumn<QVariant>("name");   // QString or invalid: absent
        QTest::addColumn<QVariant>("output"); // bool or invalid: absent

        const QVariant none;
        // A reply has the form kind|file name|count|flag. The document name is the file name minus
        // its last extension, so Wedding.cocatalog gives Wedding.
        QTest::newRow("catalog") << "catalog|Wedding.cocatalog|12|true" << qint64(12) << QVariant("catalog")
                                 << QVariant("Wedding") << QVariant(true);
        QTest::newRow("session, several dots") << "session|Shoot.2024.05.cosessiondb|0|false" << qint64(0)
                                               << QVariant("session") << QVariant("Shoot.2024.05") << QVariant(false);
        // A dot at the very start is not treated as an extension, so the whole name is kept.
        QTest::newRow("name is only a leading dot") << "session|.hidden|1|true" << qint64(1) << QVariant("session")
                                                    << QVariant(".hidden") << QVariant(true);
        // A name ending in a dot loses only that dot.
        QTest::newRow("name ending in a dot") << "catalog|Archive.|3|false" << qint64(3) << QVariant("catalog")
                                              << QVariant("Archive") << QVariant(false);
        // The kind, name and flag are trimmed. The kind comes back in lower case, and the flag is
        // read without regard to case.
        QTest::newRow("kind and flag case and blanks") << " Catalog |  Name.cocatalog |7| TRUE " << qint64(7)
                                                       << QVariant("catalog") << QVariant("Name") << QVariant(true);
        QTest::newRow("flag True") << "catalog|A|1|True" << qint64(1) << QVariant("catalog") << QVariant("A")
                                   << QVariant(true);
        // Any flag other than true or false, including a blank one, gives an absent flag rather
        // than an error.
        QTest::newRow("flag yes") << "catalog|A|1|yes" << qint64(1) << QVariant("catalog") << QVariant("A") << none;
        QTest::newRow("flag blanks") << "catalog|A|1|   " << qint64(1) << QVariant("catalog") << QVariant("A") << none;
        // A leading plus sign is accepted in the count.
        QTest::newRow("signed count") << "catalog|A|+5|false" << qint64(5) << QVariant("catalog") << QVariant("A")
                                      << QVariant(false);
        // A blank kind is absent rather than an empty string.
        QTest::newRow("blank kind") << "  |A|2|false" << qint64(2) << none << QVariant("A") << QVariant(false);
        // A "|" in the document's name does not shift the count.
        QTest::newRow("bar in the name") << "catalog|Smith | Jones.cocatalog|4|true" << qint64(4) << QVariant("catalog")
                                         << QVariant("Smith | Jones") << QVariant(true);
        // The count and flag come from the last two fields and the kind from the first. Everything
        // between them is joined back with "|" to form the name, so this reply gives Day|2|Final
        // and the count 9.
        QTest::newRow("bar and number in the name") << "session|Day|2|Final.cosessiondb|9|false" << qint64(9)
                                                    << QVariant("session") << QVariant("Day|2|Final")
                                                    << QVariant(false);
    }
    void selectionReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QVariant, type);
        QFETCH(QVariant, name);
        QFETCH(QVariant, output);
        const CaptureOneSelection selection = CaptureOneSelection::fromReply(reply);
        QTEST(selection.count, "count");
        // `fromReply` never fills in variants for these replies.
        QVERIFY(selection.variants.isEmpty());
        QCOMPARE(selection.documentType, type.isValid() ? std::optional(type.toString()) : std::nullopt);
        QCOMPARE(selection.documentName, name.isValid() ? std::optional(name.toString()) : std::nullopt);
        QCOMPARE(selection.documentOutputValid, output.isValid() ? std::optional(output.toBool()) : std::nullopt);
    }

    void selectionRepliesThatFail_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");

        const int failed = int(CaptureOneError::Kind::scriptExecutionFailed);
        // This error reply maps to `noDocument` with an empty message. Any other reply starting
        // with "ERROR:" becomes `scriptExecutionFailed` and carries the whole reply.
        QTest::newRow("no document") << "ERROR:Can’t get current document. (code: -1728)"
                                     << int(CaptureOneError::Kind::noDocument) << "";
        QTest::newRow("other error") << "ERROR:Capture One got an error. (code: -10000)" << failed
                                     << "ERROR:Capture One got an error. (code: -10000)";
        // An empty field between bars is not counted, so catalog||12|true has only 3 parts and
        // fails the minimum of 4.
        QTest::newRow("empty name loses a field")
            << "catalog||12|true" << failed
            << "Invalid response format: expected at least 4 parts, got 3. Result: catalog||12|true";
        // Shown in readable form: the blank left after "Result:" goes.
        QTest::newRow("empty reply") << "" << failed << "Invalid response format: expected at least 4 parts, got 0. Result:";
        // A count that is not a strict integer is an error, not a default. The message quotes the
        // raw field and then the full reply.
        QTest::newRow("count not a number") << "catalog|A|twelve|true" << failed
                                            << "Invalid response format: could not parse count from 'twelve'. Result: "
                                               "catalog|A|twelve|true";
        // Blanks are trimmed from the other fields but not from the count, which `parseInteger`
        // rejects.
        QTest::newRow("count with blanks") << "catalog|A| 12|true" << failed
                                           << "Invalid response format: could not parse count from ' 12'. Result: "
                                              "catalog|A| 12|true";
        // A count too large for qint64 is reported like any other bad count.
        QTest::newRow("count out of range")
            << "catalog|A|99999999999999999999|true" << failed
            << "Invalid response format: could not parse count from '99999999999999999999'. Result: "
               "catalog|A|99999999999999999999|true";
    }
    void selectionRepliesThatFail()
    {
        QFETCH(QString, reply);
        const std::optional<CaptureOneError> error = errorOf([&] { CaptureOneSelection::fromReply(reply); });
        QVERIFY(error);
        QTEST(int(error->kind()), "kind");
        QTEST(error->message(), "message");
    }

    void filePathReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("paths");
        // Duplicates and their order are kept.
        const QStringList three{"/Photos/A.CR3", "/Photos/B c.NEF", "/Photos/A.CR3"};
        QTest::newRow("line feeds") << "/Photos/A.CR3\n/Photos/B c.NEF\n/Photos/A.CR3" << three;
        // Both CRLF and LF line endings are split on, blank lines are dropped, and blanks around
        // each path are trimmed.
        QTest::newRow("windows line ends and blank lines") << "/Photos/A.CR3\r\n\r\n /Photos/B c.NEF \r\n/Photos/A.CR3\r\n"
                                                            << three;
        QTest::newRow("nothing selected") << "" << QStringList();
        QTest::newRow("paths beginning with several slashes")
            << "//Photos/A.CR3\n///Photos/B c.NEF\n//Photos/A.CR3" << three;
        QTest::newRow("relative path") << "Photos/A.CR3" << QStringList{"Photos/A.CR3"};
        // Stay relative, not taken for a drive and made absolute.
        QTest::newRow("relative, a letter and a colon first") << "c:x.jpg" << QStringList{"c:x.jpg"};
        QTest::newRow("relative, a digit and a colon first") << "1:Pictures/a.jpg" << QStringList{"1:Pictures/a.jpg"};
        QTest::newRow("relative, written as a drive") << "C:\\Photos\\a b.jpg" << QStringList{"C:\\Photos\\a b.jpg"};
        // The characters #, ? and % stay literal in the path and are not read as a fragment, a
        // query or a percent escape.
        QTest::newRow("relative, characters a link reads") << "a#b?c%41.jpg" << QStringList{"a#b?c%41.jpg"};
        QTest::newRow("absolute with a colon")
            << "/c:x.jpg\n//1:Pictures/a.jpg" << QStringList{"/c:x.jpg", "/1:Pictures/a.jpg"};
    }
    void filePathReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, paths);
        QStringList parsed;
        for (const QUrl &url : CaptureOneScripts::parseFilePaths(reply)) {
            // Each result must be a local-file URL with an empty host. `toLocalFile` then gives
            // back the path that is compared.
            QVERIFY(url.isLocalFile());
            QVERIFY2(url.host().isEmpty(), qPrintable(url.toString()));
            parsed.append(url.toLocalFile());
        }
        QCOMPARE(parsed, paths);
    }

    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("value");
        // `parseInteger` takes an optional sign followed only by digits, across the whole qint64
        // range. Anything else gives nullopt.
        QTest::newRow("digits") << "42" << QVariant(qint64(42));
        QTest::newRow("plus") << "+3" << QVariant(qint64(3));
        QTest::newRow("minus") << "-7" << QVariant(qint64(-7));
        // The largest qint64 still parses, and one more (next row) overflows and is refused.
        QTest::newRow("largest") << "9223372036854775807" << QVariant(qint64(9223372036854775807));
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("sign only") << "-" << QVariant();
        // Blanks are not trimmed, unlike the fields of a selection reply.
        QTest::newRow("blank around") << " 4" << QVariant();
        QTest::newRow("letters") << "4x" << QVariant();
        QTest::newRow("too large") << "9223372036854775808" << QVariant();
    }
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, value);
        const std::optional<qint64> parsed = CaptureOneScripts::parseInteger(text);
        QCOMPARE(parsed, value.isValid() ? std::optional(value.toLongLong()) : std::nullopt);
    }

    // Every kind has a fixed description. Its printed form is just the kind's name, except for
    // `scriptExecutionFailed`, which adds its message in quotes.
    void errorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("printed");
        QTest::newRow("script") << int(CaptureOneError::Kind::scriptExecutionFailed) << "It broke"
                                << "scriptExecutionFailed(\"It broke\")";
        QTest::newRow("not running") << int(CaptureOneError::Kind::notRunning) << "Capture One is not running"
                                     << "notRunning";
        QTest::newRow("no document") << int(CaptureOneError::Kind::noDocument) << "No document is open in Capture One"
                                     << "noDocument";
        QTest::newRow("parse") << int(CaptureOneError::Kind::parseError) << "Failed to parse response from Capture One"
                               << "parseError";
        QTest::newRow("permission") << int(CaptureOneError::Kind::permissionDenied)
                                    << "Permission required: allow Brisvel to control Capture One in the tool that "
                                       "passes Brisvel's scripts to Capture One, then try again"
                                    << "permissionDenied";
    }
    void errorTexts()
    {
        QFETCH(int, kind);
        // Builds the error for each kind through its factory. `permissionDenied` breaks out to the
        // return after the switch, so every path, even an int outside the enum, returns an error.
        const CaptureOneError error = [&] {
            switch (CaptureOneError::Kind(kind)) {
            case CaptureOneError::Kind::scriptExecutionFailed:
                return CaptureOneError::scriptExecutionFailed(QStringLiteral("It broke"));
            case CaptureOneError::Kind::notRunning:
                return CaptureOneError::notRunning();
            case CaptureOneError::Kind::noDocument:
                return CaptureOneError::noDocument();
            case CaptureOneError::Kind::parseError:
                return CaptureOneError::parseError();
            case CaptureOneError::Kind::permissionDenied:
                break;
            }
            return CaptureOneError::permissionDenied();
        }();
        QTEST(error.errorDescription(), "description");
        // `description` and `errorDescription` must give the same text.
        QTEST(error.description(), "description");
        QTEST(error.printed(), "printed");
        // Printing the error through an exception_ptr must give the same text as `printed()`, so
        // the thrown error keeps its kind and message.
        QTEST(printedError(std::make_exception_ptr(error)), "printed");
        // `what()` holds the description as UTF-8, so decoding it gives the same text back.
        QCOMPARE(QString::fromUtf8(error.what()), error.errorDescription());
    }
};

// The Q_OBJECT class is declared in this .cpp file, so its moc output is included just below.
BRISVEL_TEST_MAIN(TestCaptureOneScripts)
#include "tst_captureonescripts.moc"
