#include "upload/Uploader.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/SleepPreventionManager.h"
#include "upload/UploadError.h"

#include <QFileInfo>
#include <QSet>
#include <cmath>

namespace {

// Files of unknown progress are counted by file in known-total mode, at this size.
constexpr double kAssumedBytesPerFile = 5'000'000;

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

Uploader::Uploader(SleepInhibitor *sleepInhibitor, QObject *parent)
    : QObject(parent)
    , m_sleepPreventionManager(new SleepPreventionManager(sleepInhibitor, this))
{
}

Uploader::~Uploader() = default;

#define BRISVEL_PUBLISH(member, value, signal)                                                                     \
    do {                                                                                                           \
        if (member == (value))                                                                                     \
            return;                                                                                                \
        Q_EMIT objectWillChange();                                                                                 \
        member = (value);                                                                                          \
        Q_EMIT signal();                                                                                           \
    } while (false)

void Uploader::setSelectedGallery(const std::optional<GalleryDetails> &gallery)
{
    BRISVEL_PUBLISH(m_selectedGallery, gallery, selectedGalleryChanged);
}
void Uploader::setUploadProgress(double value) { BRISVEL_PUBLISH(m_uploadProgress, value, uploadProgressChanged); }
void Uploader::setIsUploading(bool value) { BRISVEL_PUBLISH(m_isUploading, value, isUploadingChanged); }
void Uploader::setUploadState(UploadState value) { BRISVEL_PUBLISH(m_uploadState, value, uploadStateChanged); }
void Uploader::setUploadQueue(const QList<QUrl> &value) { BRISVEL_PUBLISH(m_uploadQueue, value, uploadQueueChanged); }
void Uploader::setCurrentFileIndex(qint64 value)
{
    BRISVEL_PUBLISH(m_currentFileIndex, value, currentFileIndexChanged);
}
void Uploader::setUploadSpeed(double value) { BRISVEL_PUBLISH(m_uploadSpeed, value, uploadSpeedChanged); }
void Uploader::setEstimatedTimeRemaining(double value)
{
    BRISVEL_PUBLISH(m_estimatedTimeRemaining, value, estimatedTimeRemainingChanged);
}
void Uploader::setIsCancelling(bool value) { BRISVEL_PUBLISH(m_isCancelling, value, isCancellingChanged); }
void Uploader::setTotalFilesInQueue(qint64 value)
{
    BRISVEL_PUBLISH(m_totalFilesInQueue, value, totalFilesInQueueChanged);
}

#undef BRISVEL_PUBLISH

bool Uploader::isCaptureOneUploading() const
{
    return m_uploadMethod == UploadMethod::captureOne && m_uploadState != UploadState::idle;
}

void Uploader::selectGallery(const GalleryDetails &gallery)
{
    setSelectedGallery(gallery);
    const QString name = gallery.title ? *gallery.title : gallery.name ? *gallery.name : QStringLiteral("Untitled");
    Console::print(QStringLiteral("🎨 Gallery selected: ") + name);
}

void Uploader::updateOverallProgress()
{
    if (m_isKnownTotalMode) {
        const qint64 expected = m_expectedTotalFiles.value_or(m_totalFilesInQueue);
        setUploadProgress(expected > 0 ? double(m_completedFilesCount) / double(expected) : 0.0);
        return;
    }
    m_progressTracker.fileProgress = m_fileProgress;
    m_progressTracker.fileSizes = m_fileSizes;
    m_progressTracker.totalBytesInQueue = m_totalBytesInQueue;
    setUploadProgress(m_progressTracker.overallProgress());
}

void Uploader::updateSpeedAndETA()
{
    if (m_isKnownTotalMode) {
        const double elapsed =
            m_uploadStartTime ? double(m_uploadStartTime->msecsTo(Clock::shared().now())) / 1000.0 : 0.0;
        if (!m_uploadStartTime || elapsed <= 0) {
            setUploadSpeed(0);
            setEstimatedTimeRemaining(0);
            return;
        }
        const double filesPerSecond = double(m_completedFilesCount) / elapsed;
        setUploadSpeed(filesPerSecond * kAssumedBytesPerFile);
        const qint64 expected = m_expectedTotalFiles.value_or(m_totalFilesInQueue);
        const qint64 remaining = expected - m_completedFilesCount;
        setEstimatedTimeRemaining(remaining > 0 && filesPerSecond > 0 ? double(remaining) / filesPerSecond : 0.0);
        return;
    }
    m_progressTracker.totalBytesTransferred = m_totalBytesTransferred;
    const double elapsed = m_progressTracker.elapsedSeconds();
    const double speed =
        m_progressTracker.uploadStartTime && elapsed > 0 ? double(m_progressTracker.totalBytesTransferred) / elapsed : 0.0;
    setUploadSpeed(speed);
    setEstimatedTimeRemaining(m_progressTracker.timeRemaining());
}

QString Uploader::errorCode(const std::exception &error, const QUrl &fileURL)
{
    if (dynamic_cast<const CancellationError *>(&error))
        return QStringLiteral("cancelled");
    if (const auto *network = dynamic_cast<const NetworkError *>(&error);
        network && network->code() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("cancelled");
    if (errorInfoOf(error).code == -999)
        return QStringLiteral("cancelled");
    if (const auto *upload = dynamic_cast<const UploadError *>(&error)) {
        switch (upload->kind()) {
        case UploadError::Kind::noGallerySelected:
        case UploadError::Kind::noSectionSelected:
            return QStringLiteral("invalid-state");
        case UploadError::Kind::insufficientPermissions:
            return QStringLiteral("insufficient-permissions");
        case UploadError::Kind::fileNotFound:
        case UploadError::Kind::fileReadError:
            return QStringLiteral("cant-read-file");
        default:
            return QStringLiteral("upload-failed");
        }
    }
    static const QSet<QString> kImageExtensions = {
        "jpg", "jpeg", "png", "gif", "bmp", "tiff", "tif", "heic", "heif",
        "webp", "raw", "cr2", "nef", "orf", "sr2", "arw", "dng",
    };
    const QString extension = QFileInfo(fileURL.path()).suffix().toLower();
    if (!extension.isEmpty() && kImageExtensions.contains(extension))
        return QStringLiteral("upload-failed");
    return QStringLiteral("invalid-file-type");
}

QString Uploader::errorCode(const std::exception_ptr &error, const QUrl &fileURL)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorCode(e, fileURL);
    } catch (...) {
    }
    return errorCode(GenericError(QStringLiteral("unknown"), 0, QStringLiteral("Unknown error")), fileURL);
}

void Uploader::printPerformanceReport(qint64 totalFiles, const UploadStatistics &stats, qint64 totalBytes,
                                      qint64 durationMs, qint64 createMs, qint64 uploadMs, double speedMbps)
{
    const QString rule(80, QLatin1Char('='));
    const double createShare = durationMs > 0 ? double(createMs) / double(durationMs) * 100.0 : 0.0;
    const double uploadShare = durationMs > 0 ? double(uploadMs) / double(durationMs) * 100.0 : 0.0;
    const auto print = [](const QString &line) { Console::print(line); };

    print(QStringLiteral("\n") + rule);
    print(QStringLiteral("📊 UPLOAD PERFORMANCE ANALYSIS"));
    print(rule);
    print(QStringLiteral("📁 Files: %1 total, %2 successful, %3 failed").arg(totalFiles).arg(stats.successCount).arg(stats.errorCount));
    print(QStringLiteral("💾 Size: %1 MB total, %2 MB uploaded")
              .arg(fixed(double(totalBytes) / 1e6, 2), fixed(double(stats.totalUploadedBytes) / 1e6, 2)));
    print(QStringLiteral("⏱️  Total Duration: %1ms (%2s)").arg(durationMs).arg(fixed(double(durationMs) / 1000.0, 2)));
    print(QString());
    print(QStringLiteral("🔧 TIME BREAKDOWN:"));
    print(QStringLiteral("   Create Assets: %1ms (%2s)").arg(createMs).arg(fixed(double(createMs) / 1000.0, 2)));
    print(QStringLiteral("   Upload to S3:  %1ms (%2s)").arg(uploadMs).arg(fixed(double(uploadMs) / 1000.0, 2)));
    print(QStringLiteral("   Other/Overhead: %1ms").arg(durationMs - createMs - uploadMs));
    print(QString());
    print(QStringLiteral("📈 EFFICIENCY METRICS:"));
    print(QStringLiteral("   Create Assets: %1% of total time").arg(fixed(createShare, 1)));
    print(QStringLiteral("   Upload to S3:  %1% of total time").arg(fixed(uploadShare, 1)));
    print(QString());
    print(QStringLiteral("🚀 CONCURRENCY CONFIG:"));
    print(QStringLiteral("   Max Concurrent Small Files: 8"));
    print(QStringLiteral("   Max Concurrent Chunks: 10"));
    print(QStringLiteral("   Max Concurrent Multipart: 2"));
    print(QString());
    print(QStringLiteral("🌐 NETWORK METRICS:"));
    print(QStringLiteral("   Upload Speed: %1 Mbps").arg(fixed(speedMbps, 2)));
    if (uploadMs > 0 && stats.totalUploadedBytes > 0) {
        print(QStringLiteral("   Effective Throughput: %1 MB/s")
                  .arg(fixed(double(stats.totalUploadedBytes) / (double(uploadMs) / 1000.0) / 1e6, 2)));
    }
    print(QString());
    print(QStringLiteral("⚙️  CONFIGURATION:"));
    print(QStringLiteral("   HTTP Max Connections Per Host (API): 100"));
    print(QStringLiteral("   HTTP Max Connections Per Host (Upload): 100"));
    print(QStringLiteral("   Strategy: Just-In-Time Asset Creation"));
    print(QString());
    if (createMs > 0 && totalFiles > 0) {
        print(QStringLiteral("📊 AVERAGE TIMES PER FILE:"));
        print(QStringLiteral("   Create Asset: %1ms").arg(fixed(double(createMs) / double(totalFiles), 0)));
        if (uploadMs > 0)
            print(QStringLiteral("   Upload: %1ms").arg(fixed(double(uploadMs) / double(totalFiles), 0)));
        print(QString());
    }
    print(QStringLiteral("🔍 BOTTLENECK ANALYSIS:"));
    if (createShare > 50.0) {
        print(QStringLiteral("   ⚠️  WARNING: Create Asset calls taking >50% of time"));
        print(QStringLiteral("      - May indicate backend throttling or network issues"));
        print(QStringLiteral("      - Consider reducing prefetch window or increasing backend capacity"));
    }
    if (uploadShare < 30.0 && durationMs >= 5001) {
        print(QStringLiteral("   ⚠️  WARNING: Upload time is low relative to total time"));
        print(QStringLiteral("      - May indicate sequential bottlenecks or waiting time"));
        print(QStringLiteral("      - Check if uploads are truly concurrent"));
    }
    const double createPerFile = totalFiles > 0 ? double(createMs) / double(totalFiles)
                                 : createMs > 0 ? INFINITY
                                                : 0.0;
    if (createPerFile > 500.0) {
        print(QStringLiteral("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
        print(QStringLiteral("      - This is high for small files"));
        print(QStringLiteral("      - May indicate backend latency or connection issues"));
    }
    if (createMs > uploadMs && totalFiles >= 6) {
        print(QStringLiteral("   ⚠️  WARNING: More time spent creating assets than uploading"));
        print(QStringLiteral("      - This suggests Create Asset API is the bottleneck"));
        print(QStringLiteral("      - Consider backend optimization or request batching"));
    }
    print(QString());
    print(rule);
    print(QString());
}
