/*
 * Reports one upload run to analytics, error reporting, user alerts and the console. runStarted
 * resets the count of alerts shown and records the start. The per-file calls add breadcrumbs and
 * capture errors; only the first alert-raising failure of a run gets an alert. runCompleted prints
 * the console performance report and then tracks the completion event. printPerformanceReport
 * derives its figures once and passes them to three print helpers, called in order.
 */
#include "upload/UploadReporter.h"

#include "platform/AppError.h"
#include "platform/Console.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "upload/UploadError.h"

#include <QFileInfo>
#include <cerrno>
#include <cmath>

namespace {

QString fixed(double value, int decimals)
{
    // Fixed-point text with the given number of decimals: fixed(1.236, 2) gives "1.24".
    return QString::number(value, 'f', decimals);
}

void print(const QString &line)
{
    Console::print(line);
}

QString lastComponent(const QUrl &url)
{
    // Uses the URL's path, so "/a/b/photo.jpg" gives "photo.jpg".
    return QFileInfo(url.path()).fileName();
}

QString galleryName(const GalleryDetails &gallery)
{
    return gallery.displayTitle();
}

QString methodValue(const std::optional<UploadMethod> &method)
{
    // A file with no method is reported as "file-picker"; a missing source is reported as "local"
    // below.
    return method ? rawValue(*method) : QStringLiteral("file-picker");
}

QString sourceValue(const std::optional<UploadSource> &source)
{
    return source ? rawValue(*source) : QStringLiteral("local");
}

QVariantMap countsMap(const QMap<QString, qint64> &counts)
{
    // Converts to QVariantMap so analytics receives a nested map; QMap iteration keeps the keys
    // sorted.
    QVariantMap map;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// The gallery's id and name, and the file, for a crash report.
QVariantMap failureContext(const UploadReporter::FailedFile &file)
{
    QVariantMap context;
    // Gallery fields are added only when the file had a gallery; the file fields are always
    // present.
    if (file.gallery) {
        context.insert("gallery_id", file.gallery->id);
        context.insert("gallery_name", galleryName(*file.gallery));
    }
    context.insert("file_path", file.fileURL.path());
    context.insert("total_files", file.queuedFiles);
    context.insert("file_name", lastComponent(file.fileURL));
    return context;
}

QMap<QString, QString> failureTags(const UploadReporter::FailedFile &file)
{
    // Every capture is tagged with the upload operation; the gallery id is added only when it is
    // known.
    QMap<QString, QString> tags{{"operation", "upload"}};
    if (file.gallery)
        tags.insert("gallery_id", file.gallery->id);
    return tags;
}

struct ReportFigures
{
    qint64 files, totalBytes, durationMs, createMs, uploadMs;
    // The two shares are percentages of the total duration, worked out once in
    // printPerformanceReport.
    double speedMbps, createShare, uploadShare;
};

void printBreakdown(const ReportFigures &f, const UploadStatistics &stats)
{
    const QString rule(80, QLatin1Char('='));
    print(QStringLiteral("\n") + rule);
    print(QStringLiteral("📊 UPLOAD PERFORMANCE ANALYSIS"));
    print(rule);
    print(QStringLiteral("📁 Files: %1 total, %2 successful, %3 failed")
              .arg(f.files)
              .arg(stats.successCount)
              .arg(stats.errorCount));
    print(QStringLiteral("💾 Size: %1 MB total, %2 MB uploaded")
              .arg(fixed(double(f.totalBytes) / 1e6, 2), fixed(double(stats.totalUploadedBytes) / 1e6, 2)));
    print(QStringLiteral("⏱️  Total Duration: %1ms (%2s)").arg(f.durationMs).arg(fixed(double(f.durationMs) / 1000.0, 2)));
    print(QString());
    print(QStringLiteral("🔧 TIME BREAKDOWN:"));
    print(QStringLiteral("   Create Assets: %1ms (%2s)").arg(f.createMs).arg(fixed(double(f.createMs) / 1000.0, 2)));
    print(QStringLiteral("   Upload to S3:  %1ms (%2s)").arg(f.uploadMs).arg(fixed(double(f.uploadMs) / 1000.0, 2)));
    // The time that neither phase accounts for: with 10000 ms total, 3000 ms creating and 5000 ms
    // uploading, this prints 2000ms.
    print(QStringLiteral("   Other/Overhead: %1ms").arg(f.durationMs - f.createMs - f.uploadMs));
    print(QString());
    print(QStringLiteral("📈 EFFICIENCY METRICS:"));
    print(QStringLiteral("   Create Assets: %1% of total time").arg(fixed(f.createShare, 1)));
    print(QStringLiteral("   Upload to S3:  %1% of total time").arg(fixed(f.uploadShare, 1)));
    print(QString());
}

void printConfiguration(const ReportFigures &f, const UploadStatistics &stats)
{
    print(QStringLiteral("🚀 CONCURRENCY CONFIG:"));
    // These concurrency and configuration lines are literal text and are printed as written.
    print(QStringLiteral("   Max Concurrent Small Files: 8"));
    print(QStringLiteral("   Max Concurrent Chunks: 10"));
    print(QStringLiteral("   Max Concurrent Multipart: 2"));
    print(QString());
    print(QStringLiteral("🌐 NETWORK METRICS:"));
    print(QStringLiteral("   Upload Speed: %1 Mbps").arg(fixed(f.speedMbps, 2)));
    // Skipped when there is no upload time or no bytes, which keeps zero out of the divisor:
    // 50,000,000 bytes in 10,000 ms prints 5.00 MB/s.
    if (f.uploadMs > 0 && stats.totalUploadedBytes > 0) {
        print(QStringLiteral("   Effective Throughput: %1 MB/s")
                  .arg(fixed(double(stats.totalUploadedBytes) / (double(f.uploadMs) / 1000.0) / 1e6, 2)));
    }
    print(QString());
    print(QStringLiteral("⚙️  CONFIGURATION:"));
    print(QStringLiteral("   HTTP Max Connections Per Host (API): 100"));
    print(QStringLiteral("   HTTP Max Connections Per Host (Upload): 100"));
    print(QStringLiteral("   Strategy: Just-In-Time Asset Creation"));
    print(QString());
    // Per-file averages need both create time and files; the upload average also needs upload
    // time.
    if (f.createMs > 0 && f.files > 0) {
        print(QStringLiteral("📊 AVERAGE TIMES PER FILE:"));
        print(QStringLiteral("   Create Asset: %1ms").arg(fixed(double(f.createMs) / double(f.files), 0)));
        if (f.uploadMs > 0)
            print(QStringLiteral("   Upload: %1ms").arg(fixed(double(f.uploadMs) / double(f.files), 0)));
        print(QString());
    }
}

void printBottlenecks(const ReportFigures &f)
{
    print(QStringLiteral("🔍 BOTTLENECK ANALYSIS:"));
    if (f.createShare > 50.0) {
        print(QStringLiteral("   ⚠️  WARNING: Create Asset calls taking >50% of time"));
        print(QStringLiteral("      - May indicate backend throttling or network issues"));
        print(QStringLiteral("      - Consider reducing prefetch window or increasing backend capacity"));
    }
    // Runs of 5000 ms or less never get this warning, however small their upload share.
    if (f.uploadShare < 30.0 && f.durationMs >= 5001) {
        print(QStringLiteral("   ⚠️  WARNING: Upload time is low relative to total time"));
        print(QStringLiteral("      - May indicate sequential bottlenecks or waiting time"));
        print(QStringLiteral("      - Check if uploads are truly concurrent"));
    }
    // With no files but some create time the average is infinite, and warned about.
    const double createPerFile = f.files > 0 ? double(f.createMs) / double(f.files) : f.createMs > 0 ? INFINITY : 0.0;
    if (createPerFile > 500.0) {
        print(QStringLiteral("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
        print(QStringLiteral("      - This is high for small files"));
        print(QStringLiteral("      - May indicate backend latency or connection issues"));
    }
    // Needs at least six files, so a short run with a slow first create is not flagged.
    if (f.createMs > f.uploadMs && f.files >= 6) {
        print(QStringLiteral("   ⚠️  WARNING: More time spent creating assets than uploading"));
        print(QStringLiteral("      - This suggests Create Asset API is the bottleneck"));
        print(QStringLiteral("      - Consider backend optimization or request batching"));
    }
    print(QString());
}

} // namespace

double UploadReporter::RunSummary::speedMbit() const
{
    // With no bytes or no upload time the speed is 0, not a division by zero.
    if (stats.totalUploadedBytes <= 0 || uploadMs <= 0)
        return 0.0;
    // Bytes per second times 8, in millions: 25,000,000 bytes over 10,000 ms gives 20 Mbit/s.
    return double(stats.totalUploadedBytes) / (double(uploadMs) / 1000.0) * 8.0 / 1e6;
}

UploadReporter::UploadReporter(AnalyticsManager &analytics, ErrorReportingManager &errorReporting,
                               ErrorAlertManager &alerts)
    : m_analytics(analytics)
    , m_errorReporting(errorReporting)
    , m_alerts(alerts)
{
}

void UploadReporter::runStarted(const RunStart &start)
{
    // Reset so that each run can show at most one file alert of its own.
    m_failuresShown = 0;
    m_analytics.track(QStringLiteral("upload_started"), {{"uploads", start.expectedFiles},
                                                         {"uploadId", start.uploadId},
                                                         {"totalSize", qint64(0)},
                                                         {"method", methodValue(start.method)},
                                                         {"source", sourceValue(start.source)}});
    // The breadcrumb reports "unknown" as the gallery id when the run has none.
    m_errorReporting.addBreadcrumb(QStringLiteral("Upload started"), QStringLiteral("upload"), BreadcrumbLevel::Info,
                                   {{"expected_files", start.expectedFiles},
                                    {"gallery_id", start.gallery ? start.gallery->id : QStringLiteral("unknown")}});
    print(QStringLiteral("\n🚀 Starting just-in-time upload strategy..."));
    print(QStringLiteral("   Expected files: %1").arg(start.expectedFiles));
    print(QStringLiteral("   Known-total mode: %1").arg(start.knownTotalMode ? "true" : "false"));
}

void UploadReporter::runCompleted(const RunSummary &s)
{
    // The console report comes first, then the analytics event; both use the same speedMbit()
    // value.
    printPerformanceReport(s.files, s.stats, s.totalBytes, s.durationMs, s.createMs, s.uploadMs, s.speedMbit());
    QVariantMap properties{
        {"cancelled", s.cancelled},
        {"uploads", s.files},
        {"uploadId", s.uploadId},
        {"duration", s.durationMs},
        {"accelerated", s.accelerated},
        {"errorsAndWarnings", countsMap(s.stats.errorsAndWarnings)},
        {"errorCount", s.stats.errorCount},
        {"warningCount", s.stats.warningCount},
        {"successCount", s.stats.successCount},
        {"formats", countsMap(s.stats.formats)},
        {"errorFormats", countsMap(s.stats.errorFormats)},
        {"warningFormats", countsMap(s.stats.warningFormats)},
        {"totalFileSizeMB", double(s.totalBytes) / 1e6},
        {"totalFileSizeMBUploaded", double(s.stats.totalUploadedBytes) / 1e6},
        {"timeSpentCreating", s.createMs},
        {"timeSpentUploading", s.uploadMs},
        {"uploadSpeedMbit", s.speedMbit()},
        {"method", methodValue(s.method)},
        {"source", sourceValue(s.source)},
    };
    // Each most-frequent format is added only when its map yields one.
    if (const auto format = UploadStatistics::mostFrequentKey(s.stats.formats))
        properties.insert("format", *format);
    if (const auto format = UploadStatistics::mostFrequentKey(s.stats.errorFormats))
        properties.insert("errorFormat", *format);
    if (const auto format = UploadStatistics::mostFrequentKey(s.stats.warningFormats))
        properties.insert("warningFormat", *format);
    m_analytics.track(QStringLiteral("upload_completed"), properties);
}

void UploadReporter::fileUploaded(const QString &fileName, qint64 size, const QString &galleryId, bool multipart)
{
    m_errorReporting.addBreadcrumb(QStringLiteral("File uploaded successfully"), QStringLiteral("upload"),
                                   BreadcrumbLevel::Info,
                                   {{QStringLiteral("file_name"), fileName},
                                    {QStringLiteral("file_size"), size},
                                    {QStringLiteral("gallery_id"), galleryId},
                                    {QStringLiteral("upload_type"),
                                     multipart ? QStringLiteral("multipart") : QStringLiteral("post")}});
}

// Records the error without raising any alert; a cancelled file is skipped entirely.
void UploadReporter::countedFailure(const std::exception &error, const FailedFile &file, qint64 size)
{
    // A cancel is the user's choice, not a fault of the program or the service.
    if (file.cancelled)
        return;
    QVariantMap context = failureContext(file);
    context.insert("file_size", size);
    m_errorReporting.captureError(error, context, failureTags(file));
}

QUuid UploadReporter::fileFailed(const std::exception &error, const FailedFile &file, qsizetype index)
{
    QVariantMap context = failureContext(file);
    context.insert("file_index", qint64(index));
    m_errorReporting.captureError(error, context, failureTags(file));
    // Because of short-circuiting, the counter only advances for methods that raise alerts. A live
    // folder's failures therefore never use up the run's single alert. A null QUuid means no alert
    // was shown.
    if (!raisesFileAlert(file.method) || ++m_failuresShown > 1)
        return {};
    const QString name = lastComponent(file.fileURL);
    // Specific wording when fileAlertMessage has some; otherwise the alert manager's generic
    // upload alert.
    if (const std::optional<QString> words = fileAlertMessage(name, error))
        return m_alerts.showError(QStringLiteral("Upload Failed"), *words, &error, ErrorContext::Upload);
    return m_alerts.showUploadError(name, error);
}

// Checks run in order. A common cause such as a proxy refusal wins for any error type, then the
// UploadError kinds. Empty means the caller falls back to the generic alert.
std::optional<QString> UploadReporter::fileAlertMessage(const QString &fileName, const std::exception &error)
{
    // File names go in as arguments, in one pass: a name may hold "%1".
    if (const QString cause = commonCause(error); !cause.isEmpty())
        return QStringLiteral("Failed to upload %1: %2").arg(fileName, cause);
    const auto *upload = dynamic_cast<const UploadError *>(&error);
    if (!upload)
        return std::nullopt;
    if (upload->kind() == UploadError::Kind::fileNotFound)
        return QStringLiteral("Failed to upload %1: the file is no longer where it was (moved, renamed or deleted). "
                              "Put it back, or drop it from its new place, to upload it.")
            .arg(fileName);
    if (upload->kind() == UploadError::Kind::insufficientPermissions)
        return QStringLiteral("Failed to upload %1: you are not allowed to add files to this gallery. "
                              "Ask its owner for access, or choose another gallery.")
            .arg(fileName);
    if (upload->kind() != UploadError::Kind::fileReadError)
        return std::nullopt;
    const ErrorInfo &why = upload->underlying();
    if (why.domain == fileChangedErrorInfo().domain)
        return QStringLiteral("Failed to upload %1: the file changed while it was being uploaded. "
                              "Upload it again once it is no longer being written.")
            .arg(fileName);
    if (why.domain == notRegularFileErrorInfo().domain)
        return QStringLiteral("Failed to upload %1: it is not a regular file (a folder, a device or a pipe). "
                              "Only files can be uploaded.")
            .arg(fileName);
    // posixErrorInfo(0) is called only to obtain the POSIX domain string; permission codes get
    // advice about access, and every other cause gets the disk-or-share advice.
    if (why.domain == posixErrorInfo(0).domain && (why.code == EACCES || why.code == EPERM))
        return QStringLiteral("Failed to upload %1: the file could not be read (%2). Check that you are allowed to "
                              "read it and the folder it is in, then upload it again.")
            .arg(fileName, why.description);
    return QStringLiteral("Failed to upload %1: the file could not be read (%2). "
                          "Check the disk or network share it is on, then upload it again.")
        .arg(fileName, why.description);
}

QUuid UploadReporter::batchWithoutGallery(const std::exception &error, qint64 files)
{
    // Captured with the batch's file count instead of a per-file context, and the alert shows the
    // error's own description.
    m_errorReporting.captureError(error, {{"total_files", files}}, {{"operation", "upload"}});
    return m_alerts.showError(QStringLiteral("Upload Failed"), errorInfoOf(error).description, &error,
                              ErrorContext::Upload);
}

void UploadReporter::printPerformanceReport(qint64 totalFiles, const UploadStatistics &stats, qint64 totalBytes,
                                            qint64 durationMs, qint64 createMs, qint64 uploadMs, double speedMbps)
{
    // The shares are computed once here: 2000 ms creating out of 8000 ms gives 25.0%; a zero
    // duration gives 0 for both.
    const ReportFigures figures{
        totalFiles,
        totalBytes,
        durationMs,
        createMs,
        uploadMs,
        speedMbps,
        durationMs > 0 ? double(createMs) / double(durationMs) * 100.0 : 0.0,
        durationMs > 0 ? double(uploadMs) / double(durationMs) * 100.0 : 0.0,
    };
    printBreakdown(figures, stats);
    printConfiguration(figures, stats);
    printBottlenecks(figures);
    // Closes the report with the same 80-character rule that opened it in printBreakdown.
    print(QString(80, QLatin1Char('=')));
    print(QString());
}
