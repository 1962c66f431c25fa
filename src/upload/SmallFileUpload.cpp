#include "upload/SmallFileUpload.h"

#include "platform/Console.h"
#include "platform/ReadOnlyFile.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/Json.h"
#include "upload/CancellationError.h"
#include "upload/SinglePartTransfer.h"
#include "upload/UploadError.h"
#include "upload/UploadSession.h"
#include "upload/UploadStatistics.h"
#include "upload/WorkerApiClient.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace {

const QString kAssetsPath = QStringLiteral("/v1/assets");

} // namespace

SmallFileUpload::SmallFileUpload(StorageTransport &transport, Plan plan, Finished finished)
    : m_transport(transport)
    , m_plan(std::move(plan))
    , m_finished(std::move(finished))
{
}

std::shared_ptr<SmallFileUpload> SmallFileUpload::start(StorageTransport &transport, Plan plan, Finished finished)
{
    auto upload = std::make_shared<SmallFileUpload>(transport, std::move(plan), std::move(finished));
    upload->begin();
    return upload;
}

void SmallFileUpload::begin()
{
    m_transport.runOnWorker([self = shared_from_this()] { self->examine(); });
}

void SmallFileUpload::cancel()
{
    m_cancelled.store(true);
    StorageTransport::TransferPtr current;
    {
        std::lock_guard lock(m_mutex);
        current = m_current.lock();
    }
    if (current)
        m_transport.cancel(current);
}

qint64 SmallFileUpload::sizeToUpload(const QUrl &fileURL)
{
    const QByteArray path = QFile::encodeName(fileURL.toLocalFile());
    struct stat info;
    // One look at the file: a path that does not lead to anything is a file not
    // found; a file that may be there but cannot be looked at (a folder on its
    // way that may not be searched), a read error that says why.
    if (::stat(path.constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            throw UploadError::fileReadError(posixErrorInfo(errno));
        throw UploadError::fileNotFound();
    }
    // A folder, a pipe or a device has no size to announce and no bytes to send.
    if (!S_ISREG(info.st_mode))
        throw UploadError::fileReadError(notRegularFileErrorInfo());
    return qint64(info.st_size);
}

double SmallFileUpload::secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SmallFileUpload::examine()
{
    m_began = std::chrono::steady_clock::now();
    if (endedByCancel(false))
        return;
    m_outcome.fileName = QFileInfo(m_plan.fileURL.path()).fileName();
    m_outcome.format = UploadStatistics::formatOf(m_outcome.fileName);
    try {
        m_outcome.size = sizeToUpload(m_plan.fileURL);
    } catch (...) {
        fail(std::current_exception(), false);
        return;
    }
    create();
}

void SmallFileUpload::create()
{
    std::optional<StorageRequest> request;
    try {
        Endpoint endpoint(kAssetsPath, HTTPMethod::POST);
        endpoint.workspaceId = m_plan.workspaceId;
        endpoint.requestBody = Json::toJson(
            CreateAssetRequest::forFile(m_plan.galleryId, m_outcome.fileName, m_outcome.size, m_plan.onConflict));
        request = WorkerApiClient::storageRequest(endpoint, m_plan.credentials, m_plan.apiTimeout, std::nullopt);
    } catch (...) {
        fail(std::current_exception(), false);
        return;
    }
    if (!request) {
        m_outcome.end = Outcome::End::handedBack;
        finish();
        return;
    }
    m_started = std::chrono::steady_clock::now();
    send(std::move(*request), [self = shared_from_this()](const StorageResult &result) { self->created(result); });
}

void SmallFileUpload::created(const StorageResult &result)
{
    if (endedByCancel(false))
        return;
    // As the API client does: a connection that ends before any answer began
    // is tried once more.
    if (result.failure == StorageResult::Failure::ConnectionLost && result.status == 0 && !m_resent) {
        m_resent = true;
        create();
        return;
    }
    const double elapsed = secondsSince(m_started);
    CreateAssetResponse response;
    try {
        WorkerApiClient::throwIfFailed(result);
        Endpoint::noteSlowRequest(Endpoint(kAssetsPath, HTTPMethod::POST), result.status, elapsed);
        if ((result.status >= 300 && result.status <= 399) || result.status == 401 || result.status == 403) {
            // A redirect, or a token to renew: the main thread's to answer.
            m_outcome.end = Outcome::End::handedBack;
            finish();
            return;
        }
        if (result.status < 200 || result.status > 299)
            throw EndpointError::httpError(result.status);
        response = Json::decode<CreateAssetResponse>(result.body);
    } catch (...) {
        fail(std::current_exception(), false);
        return;
    }
    m_outcome.createSeconds = elapsed;
    const auto &versionData = response.versionData;
    if (versionData.uploadUrls && versionData.uploadUrls->size() >= 2) {
        m_outcome.end = Outcome::End::handedBack;
        m_outcome.created = std::move(response);
        finish();
        return;
    }

    // From here on the file counts in the run's progress, and a failure is the transfer's.
    if (m_plan.transferBegins)
        m_plan.transferBegins(m_outcome.size);
    Console::print(QStringLiteral("   📦 Starting single-part upload..."));
    m_started = std::chrono::steady_clock::now();
    try {
        // Nothing is opened or read before the address and the form are known good.
        const std::optional<QUrl> address = UploadSession::checkedAddress(versionData.uploadUrl.value_or(QString()));
        if (!address)
            throw UploadError::invalidUploadURL();
        const SinglePartTransfer::FormBody form =
            SinglePartTransfer::makeFormBody(versionData.amzFields.value_or(QMap<QString, QString>()));
        ReadOnlyFile::OpenError error;
        std::shared_ptr<const ReadOnlyFile> file = ReadOnlyFile::open(m_plan.fileURL.toLocalFile(), &error);
        if (!file) {
            if (error.missing)
                throw UploadError::fileNotFound();
            throw UploadError::fileReadError(posixErrorInfo(error.errorNumber));
        }
        m_address = *address;
        m_boundary = form.boundary;
        m_body.head = form.head;
        m_body.length = file->openedStamp().size;
        m_body.file = std::move(file);
        m_body.tail = form.tail;
    } catch (...) {
        fail(std::current_exception(), true);
        return;
    }
    post(0);
}

void SmallFileUpload::post(int attempt)
{
    StorageRequest request = SinglePartTransfer::formRequest(m_address, m_boundary, m_body);
    if (attempt > 0)
        request.startAfter = UploadSession::retryBaseDelay() * (qint64(1) << (attempt - 1));
    send(std::move(request),
         [self = shared_from_this(), attempt](const StorageResult &result) { self->posted(result, attempt); });
}

void SmallFileUpload::posted(const StorageResult &result, int attempt)
{
    // A post cancelled once its body had gone out ends as the storage says.
    const SinglePartTransfer::Attempt judged =
        SinglePartTransfer::judgeAttempt(result, m_body, attempt, m_sentWithoutAnswer, m_cancelled.load());
    m_sentWithoutAnswer = judged.sentWithoutAnswer;
    switch (judged.next) {
    case SinglePartTransfer::Attempt::Next::done:
        Console::print(QStringLiteral("✅ UPLOAD COMPLETE: ") + m_outcome.fileName + QLatin1Char('\n'));
        m_outcome.end = Outcome::End::uploaded;
        m_outcome.sentBytes = m_body.size();
        m_outcome.uploadSeconds = secondsSince(m_started);
        m_body = {};
        finish();
        return;
    case SinglePartTransfer::Attempt::Next::fail:
        fail(judged.failure, true);
        return;
    case SinglePartTransfer::Attempt::Next::retry:
        SinglePartTransfer::noteRetry(judged.failure, attempt);
        post(attempt + 1);
        return;
    }
}

void SmallFileUpload::send(StorageRequest request, std::function<void(const StorageResult &)> then)
{
    StorageTransport::TransferPtr transfer;
    {
        // Held while the request starts: its completion, on another worker,
        // names the next request only once this one is known here.
        std::lock_guard lock(m_mutex);
        transfer = m_transport.start(
            std::move(request), [then = std::move(then)](StorageResult result) { then(result); },
            StorageTransport::Delivery::Worker);
        m_current = transfer;
    }
    // A cancel that came before the transfer was known here.
    if (m_cancelled.load())
        m_transport.cancel(transfer);
}

bool SmallFileUpload::endedByCancel(bool inTransfer)
{
    if (!m_cancelled.load())
        return false;
    fail(std::make_exception_ptr(CancellationError()), inTransfer);
    return true;
}

void SmallFileUpload::fail(std::exception_ptr failure, bool inTransfer)
{
    m_outcome.end = Outcome::End::failed;
    m_outcome.failure = std::move(failure);
    m_outcome.failedInTransfer = inTransfer;
    m_body = {};
    finish();
}

void SmallFileUpload::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_current.reset();
    }
    m_outcome.totalSeconds = secondsSince(m_began);
    Finished finished = std::move(m_finished);
    m_finished = nullptr;
    if (finished)
        finished(std::move(m_outcome));
}
