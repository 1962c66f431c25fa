#include "platform/ReadableText.h"

namespace {

constexpr char16_t kEscape = 0x1b;
constexpr char16_t kBell = 0x07;

bool isFinalByte(char16_t c)
{
    return c >= 0x40 && c <= 0x7e;
}

// Characters that reorder or hide what follows them on screen.
bool isDirectionControl(char16_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f
           || c == 0x061c;
}

// Where the escape sequence that starts at `i` ends (one past it). A sequence
// cut short by the end of the text runs to the end.
qsizetype skipEscape(QStringView text, qsizetype i)
{
    const qsizetype size = text.size();
    const char16_t first = text[i].unicode();
    char16_t kind = 0;
    qsizetype next = i + 1;
    if (first == kEscape) {
        if (next >= size)
            return size;
        kind = text[next].unicode();
        ++next;
    } else {
        // The 8-bit forms: CSI, OSC, DCS, SOS, PM, APC.
        switch (first) {
        case 0x9b: kind = u'['; break;
        case 0x9d: kind = u']'; break;
        case 0x90: kind = u'P'; break;
        case 0x98: kind = u'X'; break;
        case 0x9e: kind = u'^'; break;
        case 0x9f: kind = u'_'; break;
        default: return i + 1;
        }
    }
    if (kind == u'[') {
        // Parameters and intermediates up to a final byte.
        while (next < size && !isFinalByte(text[next].unicode()))
            ++next;
        return std::min(next + 1, size);
    }
    if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
        // A string up to BEL or the string terminator (ESC \ or 0x9c).
        while (next < size) {
            const char16_t c = text[next].unicode();
            if (c == kBell || c == 0x9c)
                return next + 1;
            if (c == kEscape && next + 1 < size && text[next + 1] == u'\\')
                return next + 2;
            ++next;
        }
        return size;
    }
    // ESC, intermediates (0x20-0x2f), one final character.
    --next;
    while (next < size && text[next].unicode() >= 0x20 && text[next].unicode() <= 0x2f)
        ++next;
    return std::min(next + 1, size);
}

enum class Form { Line, Lines, Console };

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == 0x2028 || c == 0x2029;
}

// Line breaks inside `line` become the mark; with `keepEnds`, "\n" at its very
// start or end stays (the blank lines around a console line).
QString markLineBreaks(QString line, bool keepEnds)
{
    qsizetype first = 0;
    qsizetype end = line.size();
    if (keepEnds) {
        while (first < end && line[first] == u'\n')
            ++first;
        while (end > first && line[end - 1] == u'\n')
            --end;
    }
    for (qsizetype i = first; i < end; ++i) {
        if (isLineBreak(line[i].unicode()))
            line[i] = QChar(ReadableText::kLineBreakMark);
    }
    return line;
}

QString clean(QStringView text, qsizetype maxLength, Form form)
{
    const bool keepLineBreaks = form == Form::Lines;
    QString out;
    out.reserve(std::min(text.size(), maxLength + 1));
    // Whitespace waiting for the next visible character: plain spaces are
    // kept as they are, a run with anything else in it becomes one space.
    qsizetype pendingSpaces = 0;
    bool pendingOther = false;
    qsizetype pendingBreaks = 0;
    // Enough kept to know whether it must be cut.
    for (qsizetype i = 0; i < text.size() && out.size() <= maxLength;) {
        const char16_t c = text[i].unicode();
        if (c == kEscape || (c >= 0x80 && c <= 0x9f)) {
            i = skipEscape(text, i);
            continue;
        }
        ++i;
        if (form == Form::Console) {
            // A carriage return would let the text overwrite the line before
            // it: it counts as the line break it stands for ("\r\n" as one).
            if (c == u'\r') {
                if (i >= text.size() || text[i] != u'\n')
                    out.append(u'\n');
                continue;
            }
            if (c == u'\n' || c == u'\t' || (c >= 0x20 && c != 0x7f && !isDirectionControl(c)))
                out.append(QChar(c));
            continue;
        }
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) {
            if (c == u'\r' && i < text.size() && text[i] == u'\n')
                ++i;
            if (keepLineBreaks)
                ++pendingBreaks;
            else
                pendingOther = true;
            continue;
        }
        if (c == u' ') {
            ++pendingSpaces;
            continue;
        }
        if (QChar::isSpace(c)) {
            pendingOther = true;
            continue;
        }
        if (c < 0x20 || c == 0x7f || isDirectionControl(c))
            continue;
        if (!out.isEmpty()) {
            if (pendingBreaks > 0)
                out.append(QString(std::min<qsizetype>(pendingBreaks, 2), u'\n'));
            else if (pendingOther)
                out.append(u' ');
            else if (pendingSpaces > 0)
                out.append(QString(std::min(pendingSpaces, maxLength + 1 - out.size()), u' '));
        }
        pendingSpaces = 0;
        pendingOther = false;
        pendingBreaks = 0;
        out.append(QChar(c));
    }
    if (out.size() > maxLength) {
        out.truncate(std::max<qsizetype>(maxLength - 1, 0));
        // Never half a surrogate pair.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        while (form != Form::Console && !out.isEmpty() && out.back().isSpace())
            out.chop(1);
        out.append(u'…');
    }
    return out;
}

} // namespace

QString ReadableText::line(QStringView text, qsizetype maxLength)
{
    return clean(text, maxLength, Form::Line);
}

QString ReadableText::lineCutInMiddle(QStringView text, qsizetype maxLength)
{
    // Cleaned whole (never longer than it was), then cut; of a flood only
    // both ends are looked at.
    const qsizetype reach = maxLength + 4096;
    const QString whole = text.size() <= 2 * reach
        ? clean(text, text.size(), Form::Line)
        : clean(text.first(reach), reach, Form::Line) + u' ' + clean(text.last(reach), reach, Form::Line);
    if (whole.size() <= maxLength)
        return whole;
    const qsizetype kept = std::max<qsizetype>(maxLength - 1, 0);
    qsizetype tail = kept / 2;
    qsizetype head = kept - tail;
    // Never half a surrogate pair at either side of the cut.
    if (head > 0 && whole.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && whole.at(whole.size() - tail).isLowSurrogate())
        --tail;
    return whole.left(head).trimmed() + u'…' + whole.right(tail).trimmed();
}

QString ReadableText::lines(QStringView text, qsizetype maxLength)
{
    return clean(text, maxLength, Form::Lines);
}

QString ReadableText::consoleLine(QStringView text, qsizetype maxLength)
{
    return markLineBreaks(clean(text, maxLength, Form::Console), true);
}

QString ReadableText::consoleField(QStringView text, qsizetype maxLength)
{
    return markLineBreaks(clean(text.trimmed(), maxLength, Form::Console).trimmed(), false);
}
