/*
 * Checks ReadableText's cleaning of outside text with table-driven Qt tests. Each _data slot
 * builds rows of raw input and expected results, and the matching slot fetches a row and compares
 * what line, lines, consoleLine, consoleField or lineCutInMiddle returns. The rows cover several
 * things: whitespace folding, terminal escape sequences in their 7-bit and 8-bit forms, stray
 * control and bidirectional characters, cutting at a length without splitting a surrogate pair or
 * leaving a space beside the mark, and the bound on very large input.
 */
#include "TestMain.h"

#include "platform/ReadableText.h"

#include <QTest>

// QtTest runs the private slots in declaration order, and it feeds each X_data slot's rows one at
// a time to the slot named X.
class TestReadableText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row checks all three functions on the same input: the raw text, then what line, lines
    // and consoleLine are each expected to return.
    void cleaning_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("console");

        // Text with digits, punctuation and an emoji, and no controls, comes through all three
        // unchanged.
        QTest::newRow("plain") << QStringLiteral("Capture One 23: IMG_1.CR3 ✅") << QStringLiteral("Capture One 23: IMG_1.CR3 ✅")
                               << QStringLiteral("Capture One 23: IMG_1.CR3 ✅") << QStringLiteral("Capture One 23: IMG_1.CR3 ✅");
        // line folds every whitespace run to one space and trims. lines turns CR LF and a lone CR
        // into LF, folds tabs, and caps four breaks at two, which is one blank line. consoleLine
        // keeps spacing and tabs untrimmed and shows each break as ⏎, with CR LF counting once.
        QTest::newRow("spaces and breaks")
            << QStringLiteral("  a\t\tb\r\nc\rd\n\n\n\ne  ") << QStringLiteral("a b c d e")
            << QStringLiteral("a b\nc\nd\n\ne") << QStringLiteral("  a\t\tb⏎c⏎d⏎⏎⏎⏎e  ");
        // Colour, clear-screen, cursor-move and private-mode CSI sequences vanish whole, with
        // their parameters and final letter; the space between the words stays.
        QTest::newRow("colour and cursor (CSI)")
            << QStringLiteral("\x1b[31mred\x1b[0m \x1b[2J\x1b[1;1H\x1b[?25lgone") << QStringLiteral("red gone")
            << QStringLiteral("red gone") << QStringLiteral("red gone");
        // OSC strings end at BEL or at ESC backslash. The title and the link target go, and the
        // link's visible text stays. The literal is split after \x07 so that b is not read as
        // another hex digit.
        QTest::newRow("window title and link (OSC)")
            << QStringLiteral("a\x1b]0;title\x07" "b\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\")
            << QStringLiteral("ablink") << QStringLiteral("ablink") << QStringLiteral("ablink");
        // DCS (ESC P) and APC (ESC _) strings are dropped with their whole payload, up to the ESC
        // backslash that ends them.
        QTest::newRow("device strings (DCS, APC)")
            << QStringLiteral("a\x1bPq#0;1\x1b\\b\x1b_hidden\x1b\\c") << QStringLiteral("abc") << QStringLiteral("abc")
            << QStringLiteral("abc");
        // These are the single-character C1 forms. U+009B opens a CSI, U+009D opens an OSC that
        // U+009C closes, and U+0085 is removed outright rather than turned into a break or a
        // space.
        QTest::newRow("8-bit forms") << QStringLiteral("a\u009b31mb\u009d0;t\u009cc\u0085d") << QStringLiteral("abcd")
                                     << QStringLiteral("abcd") << QStringLiteral("abcd");
        // ESC c, ESC ( B and ESC 7 each disappear without taking the letter after them. The
        // literals are split where the next character is a hex digit.
        QTest::newRow("two-character escapes") << QStringLiteral("a\x1b" "cb\x1b(Bc\x1b" "7d") << QStringLiteral("abcd")
                                               << QStringLiteral("abcd") << QStringLiteral("abcd");
        // A sequence the text ends inside is dropped from its ESC on, not kept as raw text.
        QTest::newRow("an escape cut short") << QStringLiteral("text\x1b[12;") << QStringLiteral("text")
                                             << QStringLiteral("text") << QStringLiteral("text");
        // BEL, backspace, DEL, NUL and the bidirectional override, isolate and mark characters are
        // all removed.
        QTest::newRow("other controls") << QStringLiteral("a\x07\x08\x7f\x00" "b\u202ec\u2066d\u200f")
                                        << QStringLiteral("abcd") << QStringLiteral("abcd") << QStringLiteral("abcd");
        // When only controls and whitespace remain, line and lines give an empty string.
        // consoleLine keeps the space, and the final break stays a real break rather than a mark.
        QTest::newRow("nothing left") << QStringLiteral("\x1b[0m \n\x07") << QString() << QString() << QStringLiteral(" \n");
    }
    // QTEST compares each call with its own column of the current row, so a failure names the
    // function that differs.
    void cleaning()
    {
        QFETCH(QString, text);
        QTEST(ReadableText::line(text), "line");
        QTEST(ReadableText::lines(text), "lines");
        QTEST(ReadableText::consoleLine(text), "console");
    }

    // Outside text in a console line cannot start lines of its own: its line
    // breaks show as a mark; the blank lines the program sets around a line stay.
    void consoleLinesStayOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("console");
        // A break inside the text would start a second line that looks like the program's own
        // status line, so it shows as ⏎ and everything stays on one line.
        QTest::newRow("a forged line") << QStringLiteral("📋 Result: 'EXISTS:/x\n✅ Recipe exists'")
                                       << QStringLiteral("📋 Result: 'EXISTS:/x⏎✅ Recipe exists'");
        // Breaks at the very start and the very end stay real.
        QTest::newRow("blank lines around") << QStringLiteral("\n🛑 UPLOAD CANCELLED\n")
                                            << QStringLiteral("\n🛑 UPLOAD CANCELLED\n");
        // Only the final break counts as trailing. The break between the two names is marked, even
        // though what follows it looks like a status line.
        QTest::newRow("a name before the blank line after")
            << QStringLiteral("✅ UPLOAD COMPLETE: a.jpg\n❌ UPLOAD FAILED: b.jpg\n")
            << QStringLiteral("✅ UPLOAD COMPLETE: a.jpg⏎❌ UPLOAD FAILED: b.jpg\n");
        // CR LF gives one mark, and the lone CR gives another.
        QTest::newRow("carriage returns") << QStringLiteral("a\r\nb\rc") << QStringLiteral("a⏎b⏎c");
        // A CR at the very end becomes a real LF, like any trailing break.
        QTest::newRow("a carriage return at the end") << QStringLiteral("a\r") << QStringLiteral("a\n");
        // The line and paragraph separators are marked like LF. The separator at the end stays a
        // mark, so only CR and LF count as trailing breaks.
        QTest::newRow("unicode separators") << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a⏎b⏎");
        // The escapes are removed before breaks are judged. The LF between them therefore sits
        // inside the line and is marked.
        QTest::newRow("a break hidden behind an escape")
            << QStringLiteral("a\x1b[2K\n\x1b[1G✅ b") << QStringLiteral("a⏎✅ b");
    }
    void consoleLinesStayOneLine()
    {
        QFETCH(QString, text);
        QTEST(ReadableText::consoleLine(text), "console");
    }

    void consoleFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << QStringLiteral("catalog") << QStringLiteral("catalog");
        // Unlike consoleLine, a field is trimmed at both ends, and trailing breaks go with the
        // trimming.
        QTest::newRow("trimmed") << QStringLiteral(" \tcatalog\n\n") << QStringLiteral("catalog");
        // Every inner break becomes ⏎, with CR LF counting once.
        QTest::newRow("every break marked") << QStringLiteral("line 1\r\nline 2\n✅ forged")
                                            << QStringLiteral("line 1⏎line 2⏎✅ forged");
        QTest::newRow("escapes gone") << QStringLiteral("\x1b[31mred\x1b[0m\n") << QStringLiteral("red");
        // A 2000-character field is cut to 999 characters plus the ellipsis, 1000 in all.
        QTest::newRow("cut") << QString(2000, u'x') << QString(999, u'x') + u'…';
    }
    void consoleFields()
    {
        QFETCH(QString, text);
        QTEST(ReadableText::consoleField(text), "field");
    }

    void cutting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("expected");

        // maxLength counts the mark itself. Five characters fit a limit of 5, and six give four
        // letters plus the mark.
        QTest::newRow("fits exactly") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("one too many") << QStringLiteral("abcdef") << 5 << QStringLiteral("abcd…");
        // Length is counted after the escapes go: the cleaned text abcde is five characters and
        // fits.
        QTest::newRow("controls do not count") << QStringLiteral("a\x1b[1mbc\x1b[0mde") << 5 << QStringLiteral("abcde");
        // Folded to abc def, the cut keeps abc followed by a space. That trailing space is dropped
        // before the mark, so the result is shorter than the limit.
        QTest::newRow("no space before the mark") << QStringLiteral("abc   def") << 5 << QStringLiteral("abc…");
        // 😀 is two UTF-16 units: never half of it.
        QTest::newRow("no half character") << QStringLiteral("abc😀def") << 5 << QStringLiteral("abc…");
    }
    // This calls line with an explicit length instead of the default.
    void cutting()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        QTEST(ReadableText::line(text, maxLength), "expected");
    }

    // A name too long for its place loses its middle: its start and its end
    // (the extension, the numbers that tell it apart) stay.
    void cuttingInTheMiddle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("expected");

        QTest::newRow("fits exactly") << QStringLiteral("abcde.jpg") << 9 << QStringLiteral("abcde.jpg");
        // Ten characters at a limit of 9 keep four at each end with the mark between: 4 + 1 + 4 =
        // 9.
        QTest::newRow("one too many") << QStringLiteral("abcdef.jpg") << 9 << QStringLiteral("abcd….jpg");
        // 248 characters at a limit of 20 keep ten at the start (holiday_ho), the mark, and nine
        // at the end (_0042.jpg).
        QTest::newRow("long name") << QStringLiteral("holiday_").repeated(30) + QStringLiteral("0042.jpg") << 20
                                   << QStringLiteral("holiday_ho…_0042.jpg");
        // Removing the escapes leaves abcdefgh, eight characters. At a limit of 7, three stay on
        // each side of the mark.
        QTest::newRow("controls do not count") << QStringLiteral("a\x1b[1mbc\x1b[0mdefgh") << 7
                                               << QStringLiteral("abc…fgh");
        // A line break folds to one space as in line, and the five characters fit without a cut.
        QTest::newRow("line breaks become one space") << QStringLiteral("ab\ncd") << 10 << QStringLiteral("ab cd");
        // The text folds to abc def ghi, 11 characters. The spaces that would stand beside the
        // mark are dropped, leaving seven characters under the limit of 9.
        QTest::newRow("no spaces beside the mark") << QStringLiteral("abc   def   ghi") << 9 << QStringLiteral("abc…ghi");
        // 😀 is two UTF-16 units: never half of it on either side.
        QTest::newRow("no half character before") << QStringLiteral("abc😀defghi") << 8 << QStringLiteral("abc…ghi");
        // The three units kept at the end would begin with the emoji's low half. That half is
        // dropped, so the end keeps only hi.
        QTest::newRow("no half character after") << QStringLiteral("abcdefg😀hi") << 8 << QStringLiteral("abcd…hi");
    }
    void cuttingInTheMiddle()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        const QString cut = ReadableText::lineCutInMiddle(text, maxLength);
        QTEST(cut, "expected");
        // Beyond matching the expected text, every result must fit its limit, counted in UTF-16
        // units.
        QVERIFY(cut.size() <= maxLength);
    }

    // A flood comes back bounded, whatever it is made of.
    void aFloodIsBounded_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("letters") << QStringLiteral("x");
        QTest::newRow("lines") << QStringLiteral("line\n");
        // Each unit hides one letter behind an escape, so the flood stays long even after
        // cleaning.
        QTest::newRow("escapes with a letter") << QStringLiteral("\x1b[31mx");
    }
    void aFloodIsBounded()
    {
        QFETCH(QString, unit);
        // The repeat count is divided by the unit's length, so every row comes to about 100 Mi
        // UTF-16 units, or 200 MiB.
        const QString flood = unit.repeated(100 * 1024 * 1024 / unit.size());
        const QString line = ReadableText::line(flood);
        // A flood comes back at exactly the default length, and its last character is the mark.
        QCOMPARE(line.size(), ReadableText::kDefaultMaxLength);
        QVERIFY(line.endsWith(u'…'));
        // lines is held to the same default length, even when the flood is made of lines.
        QCOMPARE(ReadableText::lines(flood).size(), ReadableText::kDefaultMaxLength);
        QCOMPARE(ReadableText::consoleLine(flood).size(), ReadableText::kConsoleMaxLength);
        // A middle cut of a flood must fit in 60 and keep more than 50, so it cannot meet the
        // limit by dropping nearly everything.
        const QString cut = ReadableText::lineCutInMiddle(flood, 60);
        QVERIFY2(cut.size() > 50 && cut.size() <= 60, qPrintable(cut));
        QVERIFY(cut.contains(u'…'));
    }
};

BRISVEL_TEST_MAIN(TestReadableText)
#include "tst_readabletext.moc"
