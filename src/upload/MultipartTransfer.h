#pragma once

#include "services/api/CompleteMultipartUploadRequest.h"
#include "services/api/CreateAssetResponse.h"
#include "upload/CancellationToken.h"
#include "upload/StorageTransport.h"
#include "upload/UploadSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class ConcurrencyCoordinator;

// A large file sent in parts: each part streamed from the file when its slot is
// granted and PUT to its own presigned address (up to 4 attempts), then the
// multipart upload completed through the API with the parts' ETags in part order.
// A slot, once granted, sends part after part on the transport's worker while the
// storage accepts them; the main thread hears of accepted parts a burst at a time.
class ApiSession;

namespace MultipartTransfer {

// Fraction of the file done, 0..1; main thread.
using ProgressCallback = std::function<void(double)>;
// Bytes of parts that the storage accepted; main thread. A file's counts are
// gathered and handed on at most every kByteReportInterval, and in full before
// the transfer returns or throws.
using ByteCallback = std::function<void(qint64)>;

inline constexpr qint64 kMiB = 1024 * 1024;
inline constexpr int kMaxAttempts = UploadSession::kMaxAttempts;
// An ETag longer than this is no ETag a storage would send.
inline constexpr int kMaxETagLength = 1024;
// The storage takes at most this many parts per upload.
inline constexpr qint64 kMaxPartCount = 10'000;
inline constexpr std::chrono::milliseconds kByteReportInterval{250};

// The wait before retry a (0, 1, 2) is base × 2^a: 1, 2 and 4 s by default,
// shared with the form posts.
using UploadSession::retryBaseDelay;
using UploadSession::setRetryBaseDelay;

// 10 MiB, 100 MiB or 250 MiB: the first size for which size / partSize + 1 equals
// partCount; 250 MiB when none does.
qint64 partSize(qint64 fileSize, qint64 partCount);

// "10.5 MB": decimal units, as a file manager shows sizes; locale-independent.
QString formatByteCount(qint64 bytes);

// The ETag of an accepted part. Throws UploadError::invalidUploadURL for an
// unusable address (no retry), chunkReadFailed when the file no longer holds the
// part (no retry); after the last attempt, missingETag, s3UploadFailed or the
// session's error (a stall is a NetworkError); CancellationError when `token` is
// cancelled during a request or a back-off wait. The byte callback gets the
// part's size once it is accepted.
QCoro::Task<QString> uploadPart(StorageBody body, QString address, int partNumber, int attempt,
                                ByteCallback byteCallback = {}, CancellationToken::Ptr token = {});

// Throws the API's EndpointError unchanged, multipartCompletionFailed for
// anything else.
QCoro::Task<> completeMultipartUpload(ApiSession &api, QString key, QString uploadId,
                                      QList<CompleteMultipartUploadRequest::Part> parts);

// Sends the file in the response's parts under the run-wide limits of
// `coordinator`. The first failing part ends the file: its siblings are cancelled
// and awaited, nothing is completed, and its error is thrown. A plan whose parts
// cannot cover `fileSize`, or with more addresses than kMaxPartCount, fails
// before anything is read or sent. Addresses past the end of the file are left
// unused. A file whose size or modification time changed since it was opened is
// not completed: it fails with UploadError::fileReadError (fileChangedErrorInfo).
// The completion goes out with `api`, which must outlive the task.
QCoro::Task<> uploadMultipart(ApiSession &api, QUrl fileURL, CreateAssetResponse::VersionData versionData, qint64 fileSize,
                              ConcurrencyCoordinator *coordinator, ProgressCallback progressCallback = {},
                              ByteCallback byteCallback = {}, CancellationToken::Ptr token = {});

} // namespace MultipartTransfer
