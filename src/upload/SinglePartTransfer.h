#pragma once

#include "upload/CancellationToken.h"
#include "upload/StorageTransport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>

// A whole file sent to its presigned address as one multipart/form-data POST:
// the service's form fields sorted by name, then the file part named "file" with
// the file name "file". A post that loses its connection or gets a 5xx answer is
// sent again from the start, with the waits and attempts of a part.
namespace SinglePartTransfer {

// Called with a byte count; main thread.
using ByteCallback = std::function<void(qint64)>;

struct FormBody
{
    QByteArray boundary; // "Boundary-<UUID>"
    QByteArray head;     // field parts and the file part's header
    QByteArray tail;     // CRLF after the file, then the end marker
};

// Throws UploadError::invalidUploadURL for a field name that would break the
// part header (a double quote or a line break).
FormBody makeFormBody(const QMap<QString, QString> &fields, const QByteArray &boundary = {});

// One attempt at posting `body` (form head, file, tail) to `url`.
StorageRequest formRequest(const QUrl &url, const QByteArray &boundary, const StorageBody &body);

// What one attempt came to, whoever sent it: the post is done, is sent again
// (a lost connection, a stall, a 5xx answer, while attempts are left, unless
// its whole body had gone out and no answer came), or ends with `failure` (a
// refusal, a file that could not be read or changed while it was sent, a body
// that went out whole and got no answer, a cancel).
struct Attempt
{
    enum class Next { done, retry, fail };
    Next next = Next::done;
    std::exception_ptr failure; // what the attempt failed with
    // This attempt's body, or an earlier one's, went out whole and no answer
    // came: the storage may have kept the file.
    bool sentWithoutAnswer = false;
};
// `sentBefore`: what the previous attempt's judgement said of sentWithoutAnswer.
// A post that fails for good after a body went out unanswered says that the
// file may be stored, not that it failed. `cancelled`: the user cancelled while
// it was sent; it is done when the storage said it kept the file, may be stored
// when its body had gone out whole and no answer came, and cancelled otherwise.
Attempt judgeAttempt(const StorageResult &result, const StorageBody &body, int attempt, bool sentBefore = false,
                     bool cancelled = false);
// Says that attempt `attempt` failed with `failure` and the post goes again.
void noteRetry(const std::exception_ptr &failure, int attempt);

// The file's bytes in memory. Throws invalidUploadURL for an unusable address
// (before anything is sent), s3UploadFailed for a refusal or an answer that is
// not HTTP, the session's error (NetworkError, CancellationError) otherwise.
// On success the byte callback gets the size of the whole body.
QCoro::Task<> uploadSinglePart(QByteArray fileBytes, QString address, QMap<QString, QString> fields,
                               ByteCallback byteCallback = {}, CancellationToken::Ptr token = {});

// The file at `fileURL`, streamed from disk while it is sent, so memory stays
// small whatever its size. Also throws UploadError::fileNotFound or
// fileReadError when the file cannot be opened, and fileReadError with
// fileChangedErrorInfo() when its size or modification time changed while it was
// sent (what the storage holds is then no version of the file).
QCoro::Task<> uploadSinglePartFromFile(QUrl fileURL, QString address, QMap<QString, QString> fields,
                                       ByteCallback byteCallback = {}, CancellationToken::Ptr token = {});

} // namespace SinglePartTransfer
