#include "upload/SinglePartTransfer.h"

#include "upload/CancellationError.h"
#include "upload/StreamedFormBody.h"
#include "upload/UploadError.h"
#include "upload/UploadSession.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSinglePart, "brisvel.upload.singleparttransfer")

namespace SinglePartTransfer {

namespace {

const QByteArray kCrlf = "\r\n";

QByteArray newBoundary()
{
    return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

void checkStatus(const UploadSession::Answer &answer)
{
    if (!answer.status || *answer.status < 200 || *answer.status > 299)
        throw UploadError::s3UploadFailed();
}

QNetworkRequest formRequest(const QUrl &url, const FormBody &body)
{
    QNetworkRequest request = UploadSession::request(url);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + body.boundary);
    return request;
}

struct WholeFile
{
    QByteArray bytes;
    int error = 0; // errno, 0 when read in full
};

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
    const FormBody body = makeFormBody(fields);
    const QByteArray payload = body.head + fileBytes + body.tail;
    fileBytes = {};

    auto sending = UploadSession::send(formRequest(*url, body), "POST", payload, nullptr, token);
    const UploadSession::Answer answer = co_await std::move(sending);
    checkStatus(answer);
    if (byteCallback)
        byteCallback(payload.size());
}

QCoro::Task<> uploadSinglePartFromFile(QUrl fileURL, QString address, QMap<QString, QString> fields,
                                       ByteCallback byteCallback, CancellationToken::Ptr token)
{
    // Nothing is opened or read before the address and the form are known good.
    const std::optional<QUrl> url = UploadSession::checkedAddress(address);
    if (!url)
        throw UploadError::invalidUploadURL();
    const FormBody body = makeFormBody(fields);

    const QByteArray path = QFile::encodeName(fileURL.toLocalFile());
    if (path.isEmpty() || ::access(path.constData(), F_OK) != 0)
        throw UploadError::fileNotFound();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw UploadError::fileReadError(posixErrorInfo(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw UploadError::fileReadError(posixErrorInfo(error));
    }
    const qint64 fileSize = info.st_size;

    if (fileSize <= kInMemoryLimit) {
        QFuture<WholeFile> reading = QtConcurrent::run([fd, fileSize]() -> WholeFile {
            WholeFile result;
            result.bytes.resize(fileSize);
            qint64 done = 0;
            while (done < fileSize) {
                const ssize_t n = ::pread(fd, result.bytes.data() + done, size_t(fileSize - done), off_t(done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    result.error = n < 0 ? errno : EIO;
                    break;
                }
                done += n;
            }
            ::close(fd);
            return result;
        });
        const WholeFile whole = co_await reading;
        if (whole.error != 0)
            throw UploadError::fileReadError(posixErrorInfo(whole.error));
        auto sending = uploadSinglePart(whole.bytes, address, fields, byteCallback, token);
        co_await std::move(sending);
        co_return;
    }

    auto *device = new StreamedFormBody(body.head, fd, fileSize, body.tail);
    std::unique_ptr<StreamedFormBody, void (*)(StreamedFormBody *)> owner(
        device, [](StreamedFormBody *d) { d->deleteLater(); });
    // A body that cannot be read in full is never sent short: the request is
    // cancelled and the file fails.
    auto bodyToken = CancellationToken::create();
    QObject::connect(device, &StreamedFormBody::readFailed, bodyToken.get(), [bodyToken] { bodyToken->cancel(); });
    QMetaObject::Connection outer;
    if (token) {
        outer = QObject::connect(token.get(), &CancellationToken::cancelled, bodyToken.get(),
                                 [bodyToken] { bodyToken->cancel(); });
        if (token->isCancelled())
            throw CancellationError();
    }

    QNetworkRequest request = formRequest(*url, body);
    request.setHeader(QNetworkRequest::ContentLengthHeader, device->totalSize());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    UploadSession::Answer answer;
    auto sending = UploadSession::send(request, "POST", {}, device, bodyToken);
    try {
        answer = co_await std::move(sending);
    } catch (const CancellationError &) {
        QObject::disconnect(outer);
        if (device->hasFailed()) {
            qCWarning(lcSinglePart, "File shrank or became unreadable while it was sent");
            throw UploadError::chunkReadFailed();
        }
        throw;
    }
    QObject::disconnect(outer);
    checkStatus(answer);
    if (byteCallback)
        byteCallback(device->totalSize());
}

} // namespace SinglePartTransfer
