#include "services/ReportScrubber.h"


#include <QRegularExpression>
#include <QSet>

namespace ReportScrubber {

namespace {

// Shortest access token worth searching for literally; anything shorter would
// blank out ordinary words.
constexpr int kMinimumLiteralTokenLength = 8;

const QString kSensitiveNames = QStringLiteral(
    "access_token|refresh_token|id_token|token|code|code_verifier|jwt|client_secret|password|authorization");

// Regular expressions are compiled per thread: reports are built on any thread.
struct Patterns
{
    QRegularExpression urlQuery{QStringLiteral(R"(\b((?:https?|wss?|ftp)://[^\s?#"'<>]*)[?#][^\s"'<>]*)"),
                                QRegularExpression::CaseInsensitiveOption};
    QRegularExpression bearer{QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)"),
                              QRegularExpression::CaseInsensitiveOption};
    QRegularExpression jwt{QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]*)?)")};
    QRegularExpression formParameter{QStringLiteral(R"(\b(%1)=[^&\s"',;]+)").arg(kSensitiveNames),
                                     QRegularExpression::CaseInsensitiveOption};
    QRegularExpression jsonMember{QStringLiteral(R"re("(%1)"\s*:\s*"[^"]*")re").arg(kSensitiveNames),
                                  QRegularExpression::CaseInsensitiveOption};
};

const Patterns &patterns()
{
    thread_local const Patterns instance;
    return instance;
}

// Whether any of the patterns could match: each needs a piece of text that
// ordinary words and file names seldom hold. Most texts (a breadcrumb for every
// uploaded file) are then checked without a regular expression.
bool mayHoldPattern(const QString &text)
{
    return text.contains(QLatin1String("://")) || text.contains(QLatin1Char('=')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1String("eyJ")) || text.contains(QLatin1String("bearer"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("basic"), Qt::CaseInsensitive);
}

} // namespace

QString scrub(const QString &text, const std::optional<QString> &accessToken)
{
    if (text.isEmpty())
        return text;
    // Cut with room to spare before the search (a secret across the first cut
    // is still found whole), and to the bound after it.
    constexpr qsizetype kSearchMargin = 4096;
    QString result = text.left(kMaxTextLength + kSearchMargin);
    if (accessToken && accessToken->size() >= kMinimumLiteralTokenLength)
        result.replace(*accessToken, kFiltered);
    if (mayHoldPattern(result)) {
        const Patterns &p = patterns();
        result.replace(p.urlQuery, QStringLiteral("\\1?") + kFiltered);
        result.replace(p.bearer, QStringLiteral("\\1 ") + kFiltered);
        result.replace(p.jwt, kFiltered);
        result.replace(p.formParameter, QStringLiteral("\\1=") + kFiltered);
        result.replace(p.jsonMember, QStringLiteral("\"\\1\": \"") + kFiltered + QStringLiteral("\""));
    }
    if (result.size() > kMaxTextLength) {
        result.truncate(kMaxTextLength - 1);
        if (result.back().isHighSurrogate())
            result.chop(1);
        result.append(u'…');
    }
    return result;
}

bool isSensitiveKey(const QString &key)
{
    static const QSet<QString> names = [] {
        const QStringList list = kSensitiveNames.split(QLatin1Char('|'));
        return QSet<QString>(list.begin(), list.end());
    }();
    return names.contains(key.toLower());
}

} // namespace ReportScrubber
