#include "upload/UploadStatistics.h"

#include <QFileInfo>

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

std::optional<QString> UploadStatistics::mostFrequentKey(const QMap<QString, qint64> &counts)
{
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
    const QString extension = QFileInfo(fileName).suffix().toLower();
    return extension.isEmpty() ? QStringLiteral("unknown") : extension;
}
