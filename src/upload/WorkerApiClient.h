#pragma once

#include "services/api/Endpoint.h"
#include "services/api/ApiSession.h"
#include "upload/CancellationToken.h"
#include "upload/StorageTransport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>


// API requests of an upload run, sent on the storage transport's workers rather
// than on the thread that asks: the same address, headers, body, proxy and
// answer limit as Endpoint::request, and the same outcome for each answer (a 401
// or 403 renews the token through the session's hook and repeats the request
// once; other statuses fail with the same EndpointError). A redirect, which the
// API client follows on the same origin only, is left to Endpoint::request.
// The answer can be decoded on the worker, so the asking thread gets a value.
namespace WorkerApiClient {

// Runs on a worker with a successful answer's body; may throw (the request then
// fails with that exception).
using Decoder = std::function<std::any(const QByteArray &body)>;

struct Answer
{
    EndpointResponse response;
    // What the decoder made of the body; empty without a decoder, or when the
    // answer came through Endpoint::request (decode it there and then).
    std::any decoded;
};

// Throws as Endpoint::request does: EndpointError for an unwanted status or an
// address that cannot be formed, NetworkError for a transport failure, an answer
// that is not HTTP or one larger than the endpoint's maxAnswerBytes. Also throws
// CancellationError when `token` is cancelled meanwhile (the request has then
// been let go), and whatever the decoder threw. `body`, when given, is sent as it
// is and wins over the endpoint's requestBody.
QCoro::Task<Answer> request(ApiSession &session, Endpoint endpoint, CancellationToken::Ptr token = {},
                            Decoder decoder = {}, std::optional<QByteArray> body = std::nullopt);

// The pieces of a request, for a caller that sends it on a worker itself.
// The API client's time-outs for one request.
ApiSession::Timings timeoutOf(const ApiSession &session);
// The request `endpoint` makes with `credentials`, as request() sends it; none
// when a header value holds a line break (Endpoint::request is then the judge).
// Throws EndpointError or NetworkError for an address that cannot be formed.
std::optional<StorageRequest> storageRequest(const Endpoint &endpoint, const ApiSession::Snapshot &credentials,
                                             ApiSession::Timings timeout, const std::optional<QByteArray> &body);
// Throws what a request that ended without an answer stands for: NetworkError
// for a transport failure or an answer past the request's `maxAnswerBytes`.
void throwIfFailed(const StorageResult &result, qint64 maxAnswerBytes = Endpoint::kMaxAnswerBytes);

// The same, decoded to T on the worker with Json::decode-like `decode`.
template<typename T>
QCoro::Task<T> requestDecoded(ApiSession &session, Endpoint endpoint, std::function<T(const QByteArray &)> decode,
                              CancellationToken::Ptr token = {})
{
    auto sending = request(session, std::move(endpoint), std::move(token),
                           [decode](const QByteArray &body) { return std::any(decode(body)); });
    Answer answer = co_await std::move(sending);
    if (answer.decoded.has_value())
        co_return std::any_cast<T>(std::move(answer.decoded));
    co_return decode(answer.response.data);
}

} // namespace WorkerApiClient
