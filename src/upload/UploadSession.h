#pragma once

#include "services/api/EndpointError.h"
#include "upload/CancellationToken.h"
#include "upload/StorageTransport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

// The one transport for presigned storage requests, shared by the multipart and
// the single-part transfers: no API headers, no authorization, no cookies. The
// one the composition root installed; without one (tests of a single part), one
// made on first use on the main thread and stopped when the application object goes.
StorageTransport &uploadSession();

// Makes `transport` the one uploadSession() returns, or none again. The caller
// keeps it, and stops it only once no request of it is awaited any more.
void installUploadTransport(StorageTransport *transport);
// The one installed, or none.
StorageTransport *installedUploadTransport();

namespace UploadSession {

// Longest silence while a storage request runs.
inline constexpr std::chrono::seconds kRequestTimeout{60};
// A request that keeps moving is never cut off for taking long, down to this
// rate: one that carries less over the last two stall times is cut as a
// trickle, and a whole request is bounded as if its body crawled at this
// rate. Once its peer has acknowledged the whole request, the answer is
// awaited as long as the bytes it took at once need at this rate, up to ten
// stall times beyond the stall time: a proxy's tunnel takes a small body at
// once and forwards it slowly. Eight small files sharing an uplink of 1 KiB/s
// get 128 B/s each; this leaves them twice the time that takes.
inline constexpr qint64 kSlowestBytesPerSecond = 64;

// Attempts per storage request (parts, and form posts on a lost connection or a
// 5xx answer); the wait before retry a (0, 1, 2) is base × 2^a.
inline constexpr int kMaxAttempts = 4;
std::chrono::milliseconds retryBaseDelay();
// Tests shorten the waits and the silence that counts as a stall.
void setRetryBaseDelay(std::chrono::milliseconds base);
std::chrono::seconds stallTimeout();
void setStallTimeout(std::chrono::seconds timeout);
qint64 slowestBytesPerSecond();
void setSlowestBytesPerSecond(qint64 rate);
// How long a request that had gone out whole when it was cancelled waits for
// its answer: the stall time. A storage that kept the file answers at once.
std::chrono::milliseconds answerWaitAfterCancel();
// The longest one request of `bodyBytes` may take: connecting and answering
// within the stall time each, the body at the slowest rate.
std::chrono::milliseconds requestTimeLimit(qint64 bodyBytes);

// Waits before retry `attempt` (0, 1, 2). Throws CancellationError when `token`
// is cancelled meanwhile.
QCoro::Task<> waitBeforeRetry(int attempt, CancellationToken::Ptr token);

// A presigned address the server handed out, when it may be used: https, or
// plain http to a loopback host when the deployment configuration allows it
// (local test sinks). file:, data:, ftp: and the like are refused.
std::optional<QUrl> checkedAddress(const QString &address);

struct Answer
{
    std::optional<int> status; // none when the answer was not HTTP
    QList<QPair<QByteArray, QByteArray>> headers;

    bool isSuccess() const { return status && *status >= 200 && *status <= 299; }
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// Sends one storage request on the transport's workers and waits for its answer,
// whose body is not kept. Throws NetworkError for transport failures (a stall or
// a time-out as QNetworkReply::TimeoutError, never as a cancellation; its text
// never holds the address), UploadError::chunkReadFailed when the file could not
// be read in full, CancellationError when `token` is cancelled meanwhile: the
// request has then ended and its connection has been closed or kept for reuse.
// Sends one request on the transport's workers as it is and hands back what
// came of it. Throws CancellationError when `token` is cancelled meanwhile or the
// transport stopped; every other failure is in the result. A request that asks
// for its answer after a cancel (answerAfterCancel) and had gone out whole
// hands back what came of it, the caller telling the cancel by `token`.
QCoro::Task<StorageResult> perform(StorageRequest request, CancellationToken::Ptr token);

// Who a request through the transport was for: a proxy that cannot reach it
// says which.
enum class Peer { Storage, WebService };

// The error a failed request stands for (a stall as a time-out, never as a
// cancellation); its text never holds the address.
// A failure on the way through the user's proxy names the proxy (never its
// credentials), its answer and where it is set.
NetworkError networkError(const StorageResult &result, Peer peer = Peer::Storage);
// The same, thrown: a proxy's refusal of CONNECT as ProxyRefusedError, which
// is never sent again.
std::exception_ptr transportFailure(const StorageResult &result, Peer peer = Peer::Storage);

QCoro::Task<Answer> send(QUrl url, QByteArray method, QList<QByteArray> headers, StorageBody body,
                         CancellationToken::Ptr token);

} // namespace UploadSession
