#include "captureone/CaptureOneSelection.h"

#include "captureone/CaptureOneError.h"
#include "captureone/CaptureOneScripts.h"

namespace {

// Splits at `separator` from the left, at most `maxSplits` times; empty pieces
// are left out and use up no split, and the last piece keeps any further
// separators.
QList<QStringView> splitLeft(QStringView text, QChar separator, int maxSplits)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size() && pieces.size() < maxSplits; ++i) {
        if (text[i] != separator)
            continue;
        if (i > start)
            pieces.append(text.mid(start, i - start));
        start = i + 1;
    }
    if (start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}

std::optional<QString> nonEmpty(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toString();
}

} // namespace

CaptureOneSelection CaptureOneSelection::fromReply(const QString &reply)
{
    if (reply.startsWith(QLatin1String("ERROR:"))) {
        if (reply.contains(QLatin1String("(code: -1728)")))
            throw CaptureOneError::noDocument();
        throw CaptureOneError::scriptExecutionFailed(reply);
    }

    const QList<QStringView> pieces = splitLeft(reply, u'|', 3);
    if (pieces.size() < 4)
        throw CaptureOneError::scriptExecutionFailed(
            QStringLiteral("Invalid response format: expected at least 4 parts, got %1. Result: %2")
                .arg(pieces.size())
                .arg(reply));

    // The kind, the count and the flag never hold a "|", the document's name
    // may: the name is whatever lies between the kind and the last two fields.
    const QStringView rest = QStringView(reply).mid(pieces[1].data() - reply.constData());
    const qsizetype lastBar = rest.lastIndexOf(u'|');
    const qsizetype countBar = rest.lastIndexOf(u'|', lastBar - 1);
    const QStringView name = rest.left(countBar);
    const QStringView countText = rest.mid(countBar + 1, lastBar - countBar - 1);
    const QStringView flag = rest.mid(lastBar + 1);

    const std::optional<qint64> count = CaptureOneScripts::parseInteger(countText);
    if (!count)
        throw CaptureOneError::scriptExecutionFailed(
            QStringLiteral("Invalid response format: could not parse count from '%1'. Result: %2")
                .arg(countText.toString(), reply));

    CaptureOneSelection selection;
    selection.count = *count;
    if (std::optional<QString> type = nonEmpty(pieces[0]))
        selection.documentType = type->toLower();
    if (std::optional<QString> documentName = nonEmpty(name)) {
        const qsizetype dot = documentName->lastIndexOf(u'.');
        if (dot > 0)
            documentName->truncate(dot);
        selection.documentName = *documentName;
    }
    const QString output = flag.trimmed().toString().toLower();
    if (output == u"true")
        selection.documentOutputValid = true;
    else if (output == u"false")
        selection.documentOutputValid = false;
    return selection;
}
