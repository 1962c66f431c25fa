#include "upload/MultipartTransfer.h"

#include "platform/Console.h"
#include "services/api/Endpoint.h"
#include "upload/CancellationError.h"
#include "upload/ChunkedFileReader.h"
#include "upload/ConcurrencyCoordinator.h"
#include "upload/UploadError.h"
#include "upload/UploadSession.h"
#include "upload/WorkerApiClient.h"
#include "upload/UploadTracker.h"

#include "platform/SignalWaiter.h"
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <deque>
#include <memory>

Q_LOGGING_CATEGORY(lcMultipart, "brisvel.upload.multiparttransfer")

namespace MultipartTransfer {

namespace {

constexpr qint64 kPartSizes[] = {10 * kMiB, 100 * kMiB, 250 * kMiB};

struct PartResult
{
    int index = 0;
    QString etag;
    std::exception_ptr error;
};

// Where the part tasks leave their results for the transfer, which takes them
// in the order they finish.
class PartGroup : public QObject
{
    Q_OBJECT
public:
    std::deque<PartResult> finished;
    int running = 0;
    CancellationToken::Ptr token = CancellationToken::create();

    void partEnded(PartResult result)
    {
        finished.push_back(std::move(result));
        --running;
        // From the event loop: the transfer never resumes inside a part's stack.
        QMetaObject::invokeMethod(this, &PartGroup::resultReady, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void resultReady();
};

// Gathers the byte counts of accepted parts and hands them on at most every
// kByteReportInterval: fast parts of one file make a few updates a second, not
// one per part.
class ByteReport
{
public:
    explicit ByteReport(ByteCallback callback) : m_callback(std::move(callback))
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { flush(); });
    }

    void add(qint64 bytes)
    {
        m_pending += bytes;
        if (m_timer.isActive())
            return;
        const qint64 interval = kByteReportInterval.count();
        if (!m_sinceReport.isValid() || m_sinceReport.elapsed() >= interval)
            flush();
        else
            m_timer.start(int(interval - m_sinceReport.elapsed()));
    }

    void flush()
    {
        m_timer.stop();
        if (m_pending == 0 || !m_callback)
            return;
        const qint64 bytes = m_pending;
        m_pending = 0;
        m_sinceReport.start();
        m_callback(bytes);
    }

private:
    ByteCallback m_callback;
    qint64 m_pending = 0;
    QTimer m_timer;
    QElapsedTimer m_sinceReport;
};

QCoro::Task<> runPart(std::shared_ptr<PartGroup> group, std::shared_ptr<ChunkedFileReader> reader,
                      ConcurrencyCoordinator *coordinator, int index, qint64 chunkSize, QString address,
                      ByteCallback byteCallback)
{
    // Waiting for a slot is not cancellable; a cancelled part gives its slot back
    // without sending.
    auto slot = coordinator->acquireSlot();
    co_await std::move(slot);
    PartResult result;
    result.index = index;
    try {
        group->token->throwIfCancelled();
        StorageBody body = reader->readChunk(index, chunkSize);
        auto sending = uploadPart(std::move(body), address, index + 1, 0, byteCallback, group->token);
        result.etag = co_await std::move(sending);
    } catch (...) {
        result.error = std::current_exception();
    }
    coordinator->releaseSlot();
    group->partEnded(std::move(result));
}

} // namespace

qint64 partSize(qint64 fileSize, qint64 partCount)
{
    for (const qint64 size : kPartSizes) {
        if (fileSize / size + 1 == partCount)
            return size;
    }
    return kPartSizes[2];
}

QString formatByteCount(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    const char *units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (value >= 999.95 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes with one decimal, larger units with two.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QCoro::Task<QString> uploadPart(StorageBody body, QString address, int partNumber, int attempt,
                                ByteCallback byteCallback, CancellationToken::Ptr token)
{
    const std::optional<QUrl> url = UploadSession::checkedAddress(address);
    if (!url)
        throw UploadError::invalidUploadURL();

    for (int a = attempt;; ++a) {
        std::exception_ptr failure;
        try {
            auto sending = UploadSession::send(*url, "PUT", {"Content-Type: application/octet-stream"}, body, token);
            const UploadSession::Answer answer = co_await std::move(sending);
            if (!answer.isSuccess())
                throw UploadError::s3UploadFailed();
            if (!answer.hasHeader("ETag"))
                throw UploadError::missingETag();
            QByteArray etag = answer.header("ETag");
            while (etag.startsWith('"'))
                etag.remove(0, 1);
            while (etag.endsWith('"'))
                etag.chop(1);
            // A tag of absurd length is no tag: it would be sent back to the API.
            if (etag.size() > kMaxETagLength) {
                qCWarning(lcMultipart, "Part %d answered with an ETag of %lld bytes", partNumber,
                          qint64(etag.size()));
                throw UploadError::missingETag();
            }
            if (byteCallback)
                byteCallback(body.size());
            co_return QString::fromUtf8(etag);
        } catch (const CancellationError &) {
            throw;
        } catch (const UploadError &error) {
            // A file that no longer holds the part fails the same way every time.
            if (error.kind() == UploadError::Kind::chunkReadFailed)
                throw;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }

        if (a > kMaxAttempts - 2) {
            Console::print(QStringLiteral("   ❌ Part %1 failed after %2 attempts").arg(partNumber).arg(kMaxAttempts));
            std::rethrow_exception(failure);
        }
        const qint64 seconds = qint64(1) << a;
        Console::print(QStringLiteral("   ⚠️ Part %1 failed, retrying in %2s... (attempt %3/%4)")
                           .arg(partNumber)
                           .arg(seconds)
                           .arg(a + 2)
                           .arg(kMaxAttempts));
        auto waiting = UploadSession::waitBeforeRetry(a, token);
        co_await std::move(waiting);
    }
}

QCoro::Task<> completeMultipartUpload(ApiSession &api, QString key, QString uploadId,
                                      QList<CompleteMultipartUploadRequest::Part> parts)
{
    CompleteMultipartUploadRequest request;
    request.key = key;
    request.uploadId = uploadId;
    request.parts = parts;
    const QByteArray body = request.encoded();

    std::exception_ptr failure;
    try {
        const Endpoint endpoint(QStringLiteral("/v1/multipart_uploads/complete"), HTTPMethod::POST);
        // On the transport's workers, like the asset's creation.
        auto request = WorkerApiClient::request(api, endpoint, {}, {}, body);
        co_await std::move(request);
        co_return;
    } catch (const EndpointError &) {
        throw;
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("   ❌ Completion failed: ") + errorInfoOf(error).description);
    } catch (...) {
        Console::print(QStringLiteral("   ❌ Completion failed: Unknown error"));
    }
    throw UploadError::multipartCompletionFailed();
}

QCoro::Task<> uploadMultipart(ApiSession &api, QUrl fileURL, CreateAssetResponse::VersionData versionData, qint64 fileSize,
                              ConcurrencyCoordinator *coordinator, ProgressCallback progressCallback,
                              ByteCallback byteCallback, CancellationToken::Ptr token)
{
    // A plan the storage would refuse is refused before its addresses are even
    // listed: a broken service once handed out more than a million.
    if (versionData.uploadUrls && versionData.uploadUrls->size() > kMaxPartCount) {
        qCWarning(lcMultipart, "A plan of %lld part addresses is more than the storage takes",
                  qint64(versionData.uploadUrls->size()));
        throw UploadError::invalidUploadURL();
    }
    const QStringList addresses = versionData.presignedUploadUrls();
    if (addresses.isEmpty())
        throw UploadError::invalidUploadURL();
    if (!versionData.uploadId)
        throw UploadError::missingUploadId();
    if (!versionData.originalKey)
        throw UploadError::missingOriginalKey();
    // Every address is checked before anything is read or sent, so a plan with a
    // file: or data: address never reaches the network.
    for (const QString &address : addresses) {
        if (!UploadSession::checkedAddress(address))
            throw UploadError::invalidUploadURL();
    }
    const qint64 chunkSize = partSize(fileSize, addresses.size());
    // The service hands out one address more than a file of an exact multiple of
    // the part size needs: parts that would start at the end of the file are not
    // sent, and the completion lists only the parts sent.
    const qint64 partCount = qBound<qint64>(1, (fileSize + chunkSize - 1) / chunkSize, addresses.size());
    // Too few parts for the file would complete a truncated asset.
    if (partCount * chunkSize < fileSize) {
        qCWarning(lcMultipart, "%lld parts of %lld bytes cannot hold a file of %lld bytes", partCount, chunkSize,
                  fileSize);
        throw UploadError::invalidUploadURL();
    }

    auto lock = coordinator->acquireMultipartLock();
    co_await std::move(lock);

    Console::print(QStringLiteral("   📦 Uploading in %1 parts (%2 each)").arg(partCount).arg(formatByteCount(chunkSize)));
    Console::print(QStringLiteral("   📦 Config: max %1 concurrent chunks").arg(ConcurrencyCoordinator::kMaxConcurrentParts));

    std::shared_ptr<ChunkedFileReader> reader;
    try {
        reader = std::make_shared<ChunkedFileReader>(fileURL);
        // The plan was made for the size the caller measured; a file that changed
        // since would be sent short or with bytes past the last part.
        if (reader->fileSize() != fileSize)
            throw UploadError::fileReadError(fileChangedErrorInfo());
    } catch (...) {
        coordinator->releaseMultipartLock();
        throw;
    }

    auto group = std::make_shared<PartGroup>();
    QMetaObject::Connection outer;
    if (token) {
        outer = QObject::connect(token.get(), &CancellationToken::cancelled, group->token.get(),
                                 [inner = group->token] { inner->cancel(); });
        if (token->isCancelled())
            group->token->cancel();
    }

    ByteCallback partBytes;
    auto bytes = std::make_shared<ByteReport>(byteCallback);
    if (byteCallback)
        partBytes = [bytes](qint64 n) { bytes->add(n); };

    group->running = int(partCount);
    for (int i = 0; i < partCount; ++i)
        runPart(group, reader, coordinator, i, chunkSize, addresses[i], partBytes);

    UploadTracker tracker;
    std::exception_ptr failure;
    while (group->running > 0 || !group->finished.empty()) {
        if (group->finished.empty()) {
            SignalWaiter ready(group.get(), &PartGroup::resultReady);
            co_await ready;
            continue;
        }
        PartResult result = std::move(group->finished.front());
        group->finished.pop_front();
        if (failure)
            continue; // a sibling already failed: only wait for the rest to end
        if (result.error) {
            failure = result.error;
            group->token->cancel();
            continue;
        }
        const int completed = tracker.addPart({result.etag, result.index + 1});
        const double progress = completed * 0.85 / double(partCount) + 0.10;
        if (progressCallback)
            progressCallback(progress);
        const qint64 every = qMax<qint64>(1, partCount / 10);
        if (result.index == 0 || completed % every == 0 || result.index == partCount - 1) {
            Console::print(QStringLiteral("   Progress: %1/%2 parts (%3%)")
                               .arg(completed)
                               .arg(partCount)
                               .arg(int(progress * 100)));
        }
    }
    QObject::disconnect(outer);
    bytes->flush();

    // A part cut short by a truncated file is the file's change, not a read fault.
    if (failure && uploadErrorKindOf(failure) == UploadError::Kind::chunkReadFailed && reader->hasChanged())
        failure = std::make_exception_ptr(UploadError::fileReadError(fileChangedErrorInfo()));
    if (!failure && reader->hasChanged()) {
        // The parts hold a mix of the old and the new file: never complete them.
        qCWarning(lcMultipart, "File changed while its parts were sent; not completing the upload");
        failure = std::make_exception_ptr(UploadError::fileReadError(fileChangedErrorInfo()));
    }
    if (!failure) {
        try {
            if (progressCallback)
                progressCallback(0.95);
            Console::print(QStringLiteral("   Finalizing upload..."));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        // co_await may not sit in a handler: the outcome is kept and acted on below.
        QCoro::Task<> completion = completeMultipartUpload(api, *versionData.originalKey, *versionData.uploadId,
                                                          tracker.sortedParts());
        try {
            co_await std::move(completion);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    reader->close();
    coordinator->releaseMultipartLock();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace MultipartTransfer

#include "MultipartTransfer.moc"
