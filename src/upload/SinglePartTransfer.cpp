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

// Posts the form, again from its first byte after a lost connection, a stall or
// a 5xx answer; any other refusal is final.
QCoro::Task<> postForm(QUrl url, QByteArray boundary, StorageBody body, ByteCallback byteCallback,
                       CancellationToken::Ptr token)
{
    const QList<QByteArray> headers{"Content-Type: multipart/form-data; boundary=" + boundary};
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        bool retryable = false;
        try {
            auto sending = UploadSession::send(url, "POST", headers, body, token);
            const UploadSession::Answer answer = co_await std::move(sending);
            if (answer.isSuccess()) {
                // The storage took the bytes read while they were sent; a file that
                // changed meanwhile may be stored as a mix of two versions.
                if (fileChanged(body))
                    throw UploadError::fileReadError(fileChangedErrorInfo());
                if (byteCallback)
                    byteCallback(body.size());
                co_return;
            }
            retryable = answer.status && *answer.status >= 500 && *answer.status <= 599;
            throw UploadError::s3UploadFailed();
        } catch (const CancellationError &) {
            throw;
        } catch (const NetworkError &) {
            failure = std::current_exception();
            retryable = true;
        } catch (...) {
            failure = std::current_exception();
        }

        if (!retryable || attempt >= UploadSession::kMaxAttempts - 1) {
            if (uploadErrorKindOf(failure) == UploadError::Kind::chunkReadFailed && fileChanged(body))
                throw UploadError::fileReadError(fileChangedErrorInfo());
            std::rethrow_exception(failure);
        }
        qCWarning(lcSinglePart, "Form post failed (%s), sending it again (attempt %d/%d)",
                  qUtf8Printable(errorInfoOf(failure).description), attempt + 2, UploadSession::kMaxAttempts);
        auto waiting = UploadSession::waitBeforeRetry(attempt, token);
        co_await std::move(waiting);
    }
}

} // namespace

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
