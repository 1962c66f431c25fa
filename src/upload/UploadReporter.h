#pragma once

#include "services/api/GalleryDetails.h"
#include "upload/UploadMethod.h"
#include "upload/UploadSource.h"
#include "upload/UploadStatistics.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <exception>
#include <optional>

class AnalyticsManager;
class ErrorAlertManager;
class ErrorReportingManager;

// What a run tells the outside world besides its published state: the two
// analytics events, the breadcrumbs, the crash reports of failed files, the
// "Upload Failed" alert and the console report at its end. Main thread only.
class UploadReporter
{
public:
    // How a run started, for its event and breadcrumb.
    struct RunStart
    {
        qint64 expectedFiles = 0;
        QString uploadId;
        std::optional<UploadMethod> method;
        std::optional<UploadSource> source;
        std::optional<GalleryDetails> gallery;
        bool knownTotalMode = false;
    };

    // Everything the end of a run reports.
    struct RunSummary
    {
        bool cancelled = false;
        qint64 files = 0;
        QString uploadId;
        qint64 durationMs = 0;
        bool accelerated = false;
        UploadStatistics stats;
        qint64 totalBytes = 0;
        qint64 createMs = 0;
        qint64 uploadMs = 0;
        std::optional<UploadMethod> method;
        std::optional<UploadSource> source;

        // Megabits per second over the upload time; 0 without bytes or time.
        double speedMbit() const;
    };

    // Where a failed file stood; the gallery is the one selected when it failed.
    struct FailedFile
    {
        QUrl fileURL;
        std::optional<GalleryDetails> gallery;
        qint64 queuedFiles = 0;
        // How this file came: a live folder's file is tried again by the live
        // folder, which speaks once its tries are spent.
        std::optional<UploadMethod> method;
        // Stopped by a cancel: counted, but no error to report.
        bool cancelled = false;
    };

    UploadReporter(AnalyticsManager &analytics, ErrorReportingManager &errorReporting, ErrorAlertManager &alerts);

    // "upload_started", the start breadcrumb and the start lines.
    void runStarted(const RunStart &start);
    // The performance report and "upload_completed".
    void runCompleted(const RunSummary &summary);
    // The success breadcrumb of one file.
    void fileUploaded(const QString &fileName, qint64 size, const QString &galleryId, bool multipart);
    // A failure counted in the run's statistics, once its size was known;
    // reported unless a cancel stopped it.
    void countedFailure(const std::exception &error, const FailedFile &file, qint64 size);
    // A failure the user must see: reported, then alerted (the first of a run
    // only, and never for a live folder's file). Answers the alert's id, null
    // when none was raised.
    QUuid fileFailed(const std::exception &error, const FailedFile &file, qsizetype index);
    // A batch that found no gallery selected: one report and one alert for all
    // of it. Answers the alert's id.
    QUuid batchWithoutGallery(const std::exception &error, qint64 files);

    // The alert's words for a file whose failure sending it again as it is
    // cannot mend (gone, not readable, not a file, a gallery that refuses
    // uploads): its name, the reason and what to do instead. None for any
    // other failure, which keeps the plain "Please try again".
    static std::optional<QString> fileAlertMessage(const QString &fileName, const std::exception &error);

    // The console report at the end of a run; numbers independent of the locale.
    static void printPerformanceReport(qint64 totalFiles, const UploadStatistics &stats, qint64 totalBytes,
                                       qint64 durationMs, qint64 createMs, qint64 uploadMs, double speedMbps);

private:
    AnalyticsManager &m_analytics;
    ErrorReportingManager &m_errorReporting;
    ErrorAlertManager &m_alerts;
    // Files of the current run whose failure was shown: after the first, the
    // run's account at its end names them all instead of each replacing the last.
    int m_failuresShown = 0;
};
