#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class HttpClientPool;
class QNetworkRequest;

// The one network session for presigned storage requests, shared by the
// multipart and the single-part transfers: no API headers, no authorization, no
// cookies. Main thread only.
HttpClientPool &uploadSession();

namespace UploadSession {

// Longest silence while a storage request runs, and longest time for one request.
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};
inline constexpr std::chrono::milliseconds kResourceTimeout{600'000};

// A presigned address the server handed out, when it may be used: https, or
// plain http to a loopback host when the deployment configuration allows it
// (local test sinks). file:, data:, qrc: and the like never reach the network
// stack, which would serve them.
std::optional<QUrl> checkedAddress(const QString &address);

// A storage request with the session's settings.
QNetworkRequest request(const QUrl &url);

} // namespace UploadSession

#include "upload/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QPair>

class QIODevice;

namespace UploadSession {

struct Answer
{
    std::optional<int> status; // none when the answer was not HTTP
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// Sends one storage request and waits for its answer, whose body is not read.
// Throws NetworkError for transport failures and time-outs (its text never holds
// the presigned query), CancellationError when `token` is cancelled meanwhile.
// `body` wins over `bodyDevice` when the device is null.
QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body, QIODevice *bodyDevice,
                         CancellationToken::Ptr token);

} // namespace UploadSession
