#include "screens/Monogram.h"

#include <QTextBoundaryFinder>

QString Monogram::firstLetter(const QString &text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    return text.left(end > 0 ? end : text.size()).toUpper();
}

QString Monogram::initials(const QString &firstName, const QString &lastName)
{
    return firstLetter(firstName) + firstLetter(lastName);
}
