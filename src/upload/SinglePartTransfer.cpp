#include "upload/SinglePartTransfer.h"

#include "platform/ReadOnlyFile.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/UploadError.h"
#include "upload/UploadSession.h"

#include <QLoggingCategory>
#include <QUuid>

Q_LOGGING_CATEGORY(lcSinglePart, "brisvel.upload.singleparttransfer")

namespace SinglePartTransfer {

namespace {

const QByteArray kCrlf = "\r\n";

QByteArray newBoundary()
{
    return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

bool fileChanged(const StorageBody &body)
{
    return body.file && body.file->hasChangedSinceOpened();
}

// A post whose whole body went out and whose answer never came may have been
// stored: the user is told so rather than that it failed.
MayBeStoredError mayBeStored(const NetworkError &failure)
{
    return MayBeStoredError(failure.code(),
                            QStringLiteral("The file was sent, but the storage did not confirm it. It may be in the "
                                           "gallery already: look for it there before uploading it again."));
}

// Posts the form, again from its first byte after a lost connection, a stall or
// a 5xx answer; any other refusal is final.
QCoro::Task<> postForm(QUrl url, QByteArray boundary, StorageBody body, ByteCallback byteCallback,
                       CancellationToken::Ptr token)
{
    bool sentBefore = false;
    for (int attempt = 0;; ++attempt) {
        auto sending = UploadSession::perform(formRequest(url, boundary, body), token);
        const StorageResult result = co_await std::move(sending);
        const Attempt judged = judgeAttempt(result, body, attempt, sentBefore, token && token->isCancelled());
        sentBefore = judged.sentWithoutAnswer;
        if (judged.next == Attempt::Next::done) {
            if (byteCallback)
                byteCallback(body.size());
            co_return;
        }
        if (judged.next == Attempt::Next::fail)
            std::rethrow_exception(judged.failure);
        noteRetry(judged.failure, attempt);
        auto waiting = UploadSession::waitBeforeRetry(attempt, token);
        co_await std::move(waiting);
    }
}

} // namespace

StorageRequest formRequest(const QUrl &url, const QByteArray &boundary, const StorageBody &body)
{
    StorageRequest request;
    request.url = url.toString(QUrl::FullyEncoded).toUtf8();
    request.method = "POST";
    request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
    request.body = body;
    request.stallTimeout = UploadSession::stallTimeout();
    request.totalTimeout = UploadSession::requestTimeLimit(request.body.size());
    request.slowestBytesPerSecond = UploadSession::slowestBytesPerSecond();
    // A cancel once the whole body went out lets the storage's answer be told:
    // the file may be kept, and offering it again would store it twice.
    request.answerAfterCancel = UploadSession::answerWaitAfterCancel();
    return request;
}

Attempt judgeAttempt(const StorageResult &result, const StorageBody &body, int attempt, bool sentBefore,
                     bool cancelled)
{
    const bool sentWithoutAnswer = sentBefore || result.sentWithoutAnswer;
    std::exception_ptr failure;
    bool retryable = false;
    if (cancelled) {
        // What the storage said of a post cancelled once its body had gone out
        // counts; nothing else does, and nothing is sent again.
        const bool stored = result.failure == StorageResult::Failure::None && result.status >= 200 && result.status <= 299;
        if (!stored && !(result.failure != StorageResult::Failure::None && result.sentWithoutAnswer))
            return {Attempt::Next::fail, std::make_exception_ptr(CancellationError())};
    }
    switch (result.failure) {
    case StorageResult::Failure::None:
        if (result.status >= 200 && result.status <= 299) {
            // The storage took the bytes read while they were sent; a file that
            // changed meanwhile may be stored as a mix of two versions.
            if (fileChanged(body))
                return {Attempt::Next::fail, std::make_exception_ptr(UploadError::fileReadError(fileChangedErrorInfo()))};
            return {Attempt::Next::done, {}};
        }
        retryable = result.status >= 500 && result.status <= 599;
        failure = std::make_exception_ptr(UploadError::s3UploadFailed());
        break;
    case StorageResult::Failure::Cancelled:
        return {Attempt::Next::fail, std::make_exception_ptr(CancellationError())};
    case StorageResult::Failure::BodyUnreadable:
        failure = std::make_exception_ptr(UploadError::chunkReadFailed());
        break;
    case StorageResult::Failure::ProxyRefused:
        // The proxy answers the same request the same way: nothing reached the storage.
        failure = UploadSession::transportFailure(result);
        break;
    default:
        failure = UploadSession::transportFailure(result);
        retryable = true;
        break;
    }
    // A body that went out whole and got no answer may be stored: sent again,
    // it could be stored twice, and each resend waits as long for its answer.
    if (result.sentWithoutAnswer && result.failure != StorageResult::Failure::None)
        retryable = false;
    if (retryable && attempt < UploadSession::kMaxAttempts - 1)
        return {Attempt::Next::retry, failure, sentWithoutAnswer};
    if (uploadErrorKindOf(failure) == UploadError::Kind::chunkReadFailed && fileChanged(body))
        failure = std::make_exception_ptr(UploadError::fileReadError(fileChangedErrorInfo()));
    else if (sentWithoutAnswer && result.failure != StorageResult::Failure::None)
        failure = std::make_exception_ptr(mayBeStored(UploadSession::networkError(result)));
    return {Attempt::Next::fail, failure, sentWithoutAnswer};
}

void noteRetry(const std::exception_ptr &failure, int attempt)
{
    qCWarning(lcSinglePart, "Form post failed (%s), sending it again (attempt %d/%d)",
              qUtf8Printable(errorInfoOf(failure).description), attempt + 2, UploadSession::kMaxAttempts);
}

FormBody makeFormBody(const QMap<QString, QString> &fields, const QByteArray &boundary)
{
    FormBody body;
    body.boundary = boundary.isEmpty() ? newBoundary() : boundary;
    // QMap iterates in key order: plain text comparison, upper case first.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const QString &name = it.key();
        if (name.contains(QLatin1Char('"')) || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
            throw UploadError::invalidUploadURL();
        body.head += "--" + body.boundary + kCrlf;
        body.head += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"" + kCrlf + kCrlf;
        body.head += it.value().toUtf8() + kCrlf;
    }
    body.head += "--" + body.boundary + kCrlf;
    body.head += "Content-Disposition: form-data; name=\"file\"; filename=\"file\"" + kCrlf;
    body.head += "Content-Type: application/octet-stream" + kCrlf + kCrlf;
    body.tail = kCrlf + "--" + body.boundary + "--" + kCrlf;
    return body;
}

QCoro::Task<> uploadSinglePart(QByteArray fileBytes, QString address, QMap<QString, QString> fields,
                               ByteCallback byteCallback, CancellationToken::Ptr token)
{
    const std::optional<QUrl> url = UploadSession::checkedAddress(address);
    if (!url)
        throw UploadError::invalidUploadURL();
    const FormBody form = makeFormBody(fields);
    StorageBody body = StorageBody::fromBytes(form.head + fileBytes + form.tail);
    fileBytes = {};
    auto posting = postForm(*url, form.boundary, std::move(body), std::move(byteCallback), std::move(token));
    co_await std::move(posting);
}

QCoro::Task<> uploadSinglePartFromFile(QUrl fileURL, QString address, QMap<QString, QString> fields,
                                       ByteCallback byteCallback, CancellationToken::Ptr token)
{
    // Nothing is opened or read before the address and the form are known good.
    const std::optional<QUrl> url = UploadSession::checkedAddress(address);
    if (!url)
        throw UploadError::invalidUploadURL();
    const FormBody form = makeFormBody(fields);

    ReadOnlyFile::OpenError error;
    std::shared_ptr<const ReadOnlyFile> file = ReadOnlyFile::open(fileURL.toLocalFile(), &error);
    if (!file) {
        if (error.missing)
            throw UploadError::fileNotFound();
        throw UploadError::fileReadError(posixErrorInfo(error.errorNumber));
    }
    StorageBody body;
    body.head = form.head;
    body.file = file;
    body.length = file->openedStamp().size;
    body.tail = form.tail;
    auto posting = postForm(*url, form.boundary, std::move(body), std::move(byteCallback), std::move(token));
    co_await std::move(posting);
}

} // namespace SinglePartTransfer
