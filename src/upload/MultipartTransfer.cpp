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
#include <QCoreApplication>
#include <QTimer>
#include <deque>
#include <mutex>
#include <memory>

Q_LOGGING_CATEGORY(lcMultipart, "brisvel.upload.multiparttransfer")

namespace MultipartTransfer {

namespace {

constexpr qint64 kPartSizes[] = {10 * kMiB, 100 * kMiB, 250 * kMiB};
// Parts accepted close together reach the transfer together: a fast link
// finishes hundreds a second, and each report wakes the main thread.
constexpr std::chrono::milliseconds kAcceptedReportInterval{50};

// How a lane of parts ended: an error, or none.
struct PartResult
{
    std::exception_ptr error;
};

class PartPlan;

// Where the lanes leave how they ended, and what wakes the transfer when a lane
// ended or parts were accepted.
class PartGroup : public QObject
{
    Q_OBJECT
public:
    PartGroup();

    std::deque<PartResult> finished;
    int running = 0;
    CancellationToken::Ptr token = CancellationToken::create();
    std::weak_ptr<PartPlan> plan;

    // Parts were accepted: the transfer takes them now, and whatever is accepted
    // within the next kAcceptedReportInterval at its end, in one go.
    void partsAccepted()
    {
        // The quiet time starts first: the transfer woken here may end and
        // let go of this group before the signal returns.
        if (!m_quiet.isActive())
            m_quiet.start();
        Q_EMIT resultReady();
    }

    void partEnded(PartResult result)
    {
        finished.push_back(std::move(result));
        --running;
        // From the event loop: the transfer never resumes inside a lane's stack.
        QMetaObject::invokeMethod(this, &PartGroup::resultReady, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void resultReady();

private:
    void quietEnded();

    QTimer m_quiet;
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

// What a part's answer says.
struct PartAnswer
{
    enum class Verdict { accepted, refused, noETag, longETag };
    Verdict verdict = Verdict::refused;
    QByteArray etag;
    qint64 etagLength = 0;
};

PartAnswer checkAnswer(bool success, const QByteArray *etagHeader)
{
    PartAnswer answer;
    if (!success)
        return answer;
    if (!etagHeader) {
        answer.verdict = PartAnswer::Verdict::noETag;
        return answer;
    }
    QByteArray etag = *etagHeader;
    while (etag.startsWith('"'))
        etag.remove(0, 1);
    while (etag.endsWith('"'))
        etag.chop(1);
    // A tag of absurd length is no tag: it would be sent back to the API.
    answer.etagLength = etag.size();
    if (etag.size() > kMaxETagLength) {
        answer.verdict = PartAnswer::Verdict::longETag;
        return answer;
    }
    answer.verdict = PartAnswer::Verdict::accepted;
    answer.etag = std::move(etag);
    return answer;
}

PartAnswer checkAnswer(const StorageResult &result)
{
    const QByteArray *etag = nullptr;
    for (const auto &[name, value] : result.headers) {
        if (name.compare("ETag", Qt::CaseInsensitive) == 0) {
            etag = &value;
            break;
        }
    }
    return checkAnswer(result.status >= 200 && result.status <= 299, etag);
}

// Throws the error of an answer that was not accepted.
void throwRefusal(const PartAnswer &answer, int partNumber)
{
    switch (answer.verdict) {
    case PartAnswer::Verdict::accepted:
        return;
    case PartAnswer::Verdict::refused:
        throw UploadError::s3UploadFailed();
    case PartAnswer::Verdict::noETag:
        throw UploadError::missingETag();
    case PartAnswer::Verdict::longETag:
        qCWarning(lcMultipart, "Part %d answered with an ETag of %lld bytes", partNumber, answer.etagLength);
        throw UploadError::missingETag();
    }
}

// The parts of one file, shared by the transfer's lanes on the main thread and
// the transport's workers. A worker that sees a part accepted sends the next
// part of the plan in its place at once, so parts follow each other without a
// round trip through the main thread, which only hears of the accepted parts,
// a burst at a time, and of the part a lane stopped at.
class PartPlan
{
public:
    struct Accepted
    {
        int index = 0;
        QString etag;
        qint64 bytes = 0;
    };

    // Where a lane is: the part its request is for, and whether that part was
    // accepted. Written by the worker before the lane's completion is posted.
    struct Lane
    {
        int current = -1;
        bool accepted = false;
        bool unsent = false; // the worker took the part but could not send it
    };

    PartPlan(std::shared_ptr<ChunkedFileReader> reader, QList<QByteArray> urls, int partCount, qint64 chunkSize,
             std::weak_ptr<PartGroup> group)
        : m_reader(std::move(reader))
        , m_urls(std::move(urls))
        , m_partCount(partCount)
        , m_chunkSize(chunkSize)
        , m_group(std::move(group))
    {
    }

    // The next part to send (from 0), or -1 when none is left or the file failed.
    int take()
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || m_next >= m_partCount)
            return -1;
        return m_next++;
    }

    // No further part is handed out.
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }

    qint64 partBytes(int index) const { return qMin(m_chunkSize, m_reader->fileSize() - index * m_chunkSize); }

    // Throws as ChunkedFileReader::readChunk does.
    StorageRequest request(int index) const
    {
        StorageRequest request;
        request.url = m_urls.at(index);
        request.method = "PUT";
        request.headers = {"Content-Type: application/octet-stream"};
        request.body = m_reader->readChunk(index, m_chunkSize);
        request.stallTimeout = UploadSession::stallTimeout();
        request.totalTimeout = UploadSession::requestTimeLimit(request.body.size());
        request.slowestBytesPerSecond = UploadSession::slowestBytesPerSecond();
        return request;
    }

    // The request for the part `lane` is at; the worker goes on from it.
    static StorageRequest chained(const std::shared_ptr<PartPlan> &plan, const std::shared_ptr<Lane> &lane)
    {
        StorageRequest request = plan->request(lane->current);
        request.followUp = [plan, lane](const StorageResult &result, StorageRequest &next) {
            return plan->goOn(*lane, result, next);
        };
        return request;
    }

    // Any thread: an accepted part. The main thread is woken for the first part
    // it has not heard of; those that follow while it is told wait for the group's
    // next report (PartGroup::partsAccepted).
    void accept(int index, QString etag, qint64 bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_accepted.push_back({index, std::move(etag), bytes});
            if (m_notified)
                return;
            m_notified = true;
        }
        // Through the application object, which outlives the transfer; the group may not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [group = m_group] {
                if (const auto alive = group.lock())
                    alive->partsAccepted();
            },
            Qt::QueuedConnection);
    }

    // The main thread's quiet time is over: true when parts came meanwhile (it
    // stays told and takes them now), else the next part wakes it again.
    bool endQuiet()
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepted.empty())
            return true;
        m_notified = false;
        return false;
    }

    std::deque<Accepted> takeAccepted()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_accepted, {});
    }

    bool hasAccepted()
    {
        std::lock_guard lock(m_mutex);
        return !m_accepted.empty();
    }

private:
    // On the worker: records the lane's part when the storage accepted it and
    // hands the transport the lane's next part.
    bool goOn(Lane &lane, const StorageResult &result, StorageRequest &next)
    {
        PartAnswer answer = checkAnswer(result);
        if (answer.verdict != PartAnswer::Verdict::accepted)
            return false;
        accept(lane.current, QString::fromUtf8(answer.etag), partBytes(lane.current));
        lane.accepted = true;
        const int following = take();
        if (following < 0)
            return false;
        lane.current = following;
        lane.accepted = false;
        try {
            next = request(following);
        } catch (...) {
            // The lane sends it itself, and fails the way it fails there.
            lane.unsent = true;
            return false;
        }
        return true;
    }

    const std::shared_ptr<ChunkedFileReader> m_reader;
    const QList<QByteArray> m_urls; // fully encoded
    const int m_partCount;
    const qint64 m_chunkSize;
    const std::weak_ptr<PartGroup> m_group;

    std::mutex m_mutex;
    int m_next = 0;                     // guarded by m_mutex
    bool m_stopped = false;             // guarded by m_mutex
    std::deque<Accepted> m_accepted;    // guarded by m_mutex
    bool m_notified = false;            // guarded by m_mutex
};

PartGroup::PartGroup()
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kAcceptedReportInterval);
    connect(&m_quiet, &QTimer::timeout, this, &PartGroup::quietEnded);
}

void PartGroup::quietEnded()
{
    const std::shared_ptr<PartPlan> parts = plan.lock();
    if (!parts || !parts->endQuiet())
        return;
    m_quiet.start();
    // From the event loop: the transfer woken may end and let go of this group,
    // which must not happen inside its own timer's signal.
    QMetaObject::invokeMethod(this, &PartGroup::resultReady, Qt::QueuedConnection);
}

// A part's attempt `attempt` failed with `failure`: a cancel, a file that no
// longer holds the part (which fails the same way every time) and the last
// attempt end it, the others are said to be tried again.
void noteFailedAttempt(const std::exception_ptr &failure, int partNumber, int attempt)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        throw;
    } catch (const UploadError &error) {
        if (error.kind() == UploadError::Kind::chunkReadFailed)
            throw;
    } catch (const ProxyRefusedError &) {
        // The proxy answers the same request the same way.
        Console::print(QStringLiteral("   ❌ Part %1: the proxy refused the connection").arg(partNumber));
        throw;
    } catch (...) {
    }
    if (attempt > kMaxAttempts - 2) {
        Console::print(QStringLiteral("   ❌ Part %1 failed after %2 attempts").arg(partNumber).arg(kMaxAttempts));
        std::rethrow_exception(failure);
    }
    Console::print(QStringLiteral("   ⚠️ Part %1 failed, retrying in %2s... (attempt %3/%4)")
                       .arg(partNumber)
                       .arg(qint64(1) << attempt)
                       .arg(attempt + 2)
                       .arg(kMaxAttempts));
}

// Sends part `index` and, on the worker, the plan's following parts while the
// storage accepts them. Returns once the part the lane stopped at was accepted.
// A part that fails is retried and ends the lane as uploadPart does.
QCoro::Task<> sendParts(std::shared_ptr<PartPlan> plan, int index, CancellationToken::Ptr token)
{
    auto lane = std::make_shared<PartPlan::Lane>();
    int part = index;
    for (int a = 0;; ++a) {
        std::exception_ptr failure;
        try {
            lane->current = part;
            lane->accepted = false;
            lane->unsent = false;
            auto performing = UploadSession::perform(PartPlan::chained(plan, lane), token);
            const StorageResult result = co_await std::move(performing);
            if (lane->accepted)
                co_return;
            if (lane->current != part) {
                // The lane went on to a later part: its attempts count afresh.
                part = lane->current;
                a = 0;
                if (lane->unsent) {
                    a = -1;
                    continue;
                }
            }
            switch (result.failure) {
            case StorageResult::Failure::None:
                break;
            case StorageResult::Failure::BodyUnreadable:
                throw UploadError::chunkReadFailed();
            default:
                std::rethrow_exception(UploadSession::transportFailure(result));
            }
            const PartAnswer answer = checkAnswer(result);
            throwRefusal(answer, part + 1);
            // Accepted here but not on the worker: cannot happen, counted all the same.
            plan->accept(part, QString::fromUtf8(answer.etag), plan->partBytes(part));
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        noteFailedAttempt(failure, part + 1, a);
        auto waiting = UploadSession::waitBeforeRetry(a, token);
        co_await std::move(waiting);
    }
}

// One of the file's lanes: holds a run-wide slot while it sends parts of the
// plan one after another. Lanes of a file wait for their slots first in, first
// out with every other lane, so the slots pass between files in the order the
// parts asked for them.
QCoro::Task<> runLane(std::shared_ptr<PartGroup> group, std::shared_ptr<PartPlan> plan,
                      ConcurrencyCoordinator *coordinator)
{
    // Waiting for a slot is not cancellable; a cancelled lane gives its slot back
    // without sending.
    auto slot = coordinator->acquireSlot();
    co_await std::move(slot);
    PartResult result;
    try {
        for (;;) {
            group->token->throwIfCancelled();
            const int index = plan->take();
            if (index < 0)
                break;
            auto sending = sendParts(plan, index, group->token);
            co_await std::move(sending);
        }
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
            const QByteArray etagHeader = answer.header("ETag");
            const PartAnswer checked = checkAnswer(answer.isSuccess(), answer.hasHeader("ETag") ? &etagHeader : nullptr);
            throwRefusal(checked, partNumber);
            if (byteCallback)
                byteCallback(body.size());
            co_return QString::fromUtf8(checked.etag);
        } catch (...) {
            failure = std::current_exception();
        }
        noteFailedAttempt(failure, partNumber, a);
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
    QList<QByteArray> urls;
    urls.reserve(addresses.size());
    for (const QString &address : addresses) {
        const std::optional<QUrl> url = UploadSession::checkedAddress(address);
        if (!url)
            throw UploadError::invalidUploadURL();
        urls.append(url->toString(QUrl::FullyEncoded).toUtf8());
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

    ByteReport bytes(byteCallback);
    auto plan = std::make_shared<PartPlan>(reader, urls, int(partCount), chunkSize, group);
    group->plan = plan;
    const int lanes = int(qMin<qint64>(partCount, ConcurrencyCoordinator::kMaxConcurrentParts));
    group->running = lanes;
    for (int i = 0; i < lanes; ++i)
        runLane(group, plan, coordinator);

    UploadTracker tracker;
    std::exception_ptr failure;
    for (;;) {
        for (PartPlan::Accepted &part : plan->takeAccepted()) {
            bytes.add(part.bytes);
            if (failure)
                continue; // a sibling already failed: only wait for the rest to end
            const int completed = tracker.addPart({part.etag, part.index + 1});
            const double progress = completed * 0.85 / double(partCount) + 0.10;
            if (progressCallback)
                progressCallback(progress);
            const qint64 every = qMax<qint64>(1, partCount / 10);
            if (part.index == 0 || completed % every == 0 || part.index == partCount - 1) {
                Console::print(QStringLiteral("   Progress: %1/%2 parts (%3%)")
                                   .arg(completed)
                                   .arg(partCount)
                                   .arg(int(progress * 100)));
            }
        }
        if (!group->finished.empty()) {
            PartResult result = std::move(group->finished.front());
            group->finished.pop_front();
            if (result.error && !failure) {
                failure = result.error;
                plan->stop();
                group->token->cancel();
            }
            continue;
        }
        // A lane's parts are all accepted before it ends, so none is left behind.
        if (group->running == 0 && !plan->hasAccepted())
            break;
        SignalWaiter ready(group.get(), &PartGroup::resultReady);
        co_await ready;
    }
    QObject::disconnect(outer);
    bytes.flush();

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
