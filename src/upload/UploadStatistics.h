#pragma once

#include <QMap>
#include <QString>
#include <optional>

// The counters of one upload run, by file format and by error code; carried by
// the "upload_completed" event and the run's report.
struct UploadStatistics
{
    QMap<QString, qint64> formats;          // successes and counted failures
    QMap<QString, qint64> errorFormats;     // counted failures
    QMap<QString, qint64> warningFormats;   // never written
    QMap<QString, qint64> errorsAndWarnings; // counted failures by error code
    qint64 successCount = 0;
    qint64 errorCount = 0;
    qint64 warningCount = 0; // never written

    qint64 totalUploadedBytes = 0;

    void recordSuccess(const QString &format, qint64 bytes);
    void recordError(const QString &format, const QString &errorCode);
    // Take back what one of the two recorded: a file sent again in the same
    // run counts by its latest end only. A count that reaches 0 leaves its map.
    void forgetSuccess(const QString &format, qint64 bytes);
    void forgetError(const QString &format, const QString &errorCode);

    // The key with the largest count; the first in the map's order among equals.
    static std::optional<QString> mostFrequentKey(const QMap<QString, qint64> &counts);
    // A file's format: its extension in lower case, "unknown" without one.
    static QString formatOf(const QString &fileName);

    bool operator==(const UploadStatistics &) const = default;
};
