#pragma once

#include <QString>
#include <QStringView>

// Text from outside the program (a child's output, a server's words, a file
// name) made fit to show or log: terminal escape sequences, control and
// direction-changing characters removed, at most a given length, cut with "…".
// Every alert, panel error and log line that carries such text passes it
// through here.
namespace ReadableText {

// Long enough for any real message, short enough for an alert.
constexpr qsizetype kDefaultMaxLength = 1000;

// One line: a run of whitespace with a line break, a tab or the like in it
// becomes one space (plain spaces stay as they are), and the ends are trimmed.
QString line(QStringView text, qsizetype maxLength = kDefaultMaxLength);

// As line(), but a text longer than `maxLength` loses its middle ("…"), not
// its end: for a name in a box of fixed width, whose end (a file's extension,
// the numbers that tell it from its neighbours) says as much as its start.
QString lineCutInMiddle(QStringView text, qsizetype maxLength);

// Keeps line breaks ("\n"; "\r\n" and "\r" become "\n"; never more than one
// empty line in a row), otherwise as line(): for texts of several lines such
// as an alert's message.
QString lines(QStringView text, qsizetype maxLength = kDefaultMaxLength);

// What a line break in outside text shows as on the console, so that the
// text stays on the line it was put in and cannot start lines of its own.
constexpr char16_t kLineBreakMark = u'⏎';

// For the console: spaces and tabs stay as they are, escape sequences and
// control characters go ("\r" counts as a line break: left as it is, it would
// let a text overwrite what the line said before it). A console line is one
// line: a line break inside it (also U+2028, U+2029) shows as
// kLineBreakMark; only the blank lines set before or after it (line breaks at
// its very start or end) stay.
constexpr qsizetype kConsoleMaxLength = 8192;
QString consoleLine(QStringView text, qsizetype maxLength = kConsoleMaxLength);

// Outside text to be set into a console line: as consoleLine(), trimmed, and
// every line break in it shown as kLineBreakMark.
QString consoleField(QStringView text, qsizetype maxLength = kDefaultMaxLength);

}
