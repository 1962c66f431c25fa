/*
 * Keeps the per-run upload counters. Each record call raises the totals and the per-key counts.
 * The matching forget call undoes one record: it clamps the totals at zero and drops any map key
 * whose count falls to zero.
 */
#include "upload/UploadStatistics.h"

#include <QFileInfo>
#include <algorithm>

void UploadStatistics::recordSuccess(const QString &format, qint64 bytes)
{
    ++successCount;
    ++formats[format];
    totalUploadedBytes += bytes;
}

void UploadStatistics::recordError(const QString &format, const QString &errorCode)
{
    ++errorCount;
    ++errorFormats[format];
    ++errorsAndWarnings[errorCode];
    ++formats[format];
}

namespace {
void lower(QMap<QString, qint64> &counts, const QString &key)
{
    const auto it = counts.find(key);
    if (it == counts.end())
        return;
    // A missing key is left alone, so forgetting more than was recorded never adds a negative
    // entry.
    if (--it.value() <= 0)
        counts.erase(it);
}
} // namespace

void UploadStatistics::forgetSuccess(const QString &format, qint64 bytes)
{
    successCount = std::max<qint64>(0, successCount - 1);
    lower(formats, format);
    totalUploadedBytes = std::max<qint64>(0, totalUploadedBytes - bytes);
}

void UploadStatistics::forgetError(const QString &format, const QString &errorCode)
{
    errorCount = std::max<qint64>(0, errorCount - 1);
    lower(errorFormats, format);
    lower(errorsAndWarnings, errorCode);
    lower(formats, format);
}

std::optional<QString> UploadStatistics::mostFrequentKey(const QMap<QString, qint64> &counts)
{
    // An empty map leaves best unset, so the result is nullopt.
    std::optional<QString> best;
    qint64 bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (!best || it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

QString UploadStatistics::formatOf(const QString &fileName)
{
    // suffix() takes the text after the last dot, so "a.tar.GZ" gives "gz".
    const QString extension = QFileInfo(fileName).suffix().toLower();
    return extension.isEmpty() ? QStringLiteral("unknown") : extension;
}
