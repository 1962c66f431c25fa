#include "upload/WorkerApiClient.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/ReadableText.h"
#include "services/api/ApiSession.h"
#include "upload/UploadSession.h"

#include <QPointer>
#include <chrono>
#include <memory>

namespace WorkerApiClient {

namespace {

// What the decoder made of the answer, written on the worker before the result
// is handed over.
struct Decoded
{
    std::any value;
    std::exception_ptr failure;
};

// The coding an answer came in although asked for as it is; empty for none.
QByteArray codingOf(const StorageResult &result)
{
    for (const auto &[name, value] : result.headers) {
        if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0 && !value.trimmed().isEmpty()
            && value.trimmed().compare("identity", Qt::CaseInsensitive) != 0)
            return value.trimmed();
    }
    return {};
}

QCoro::Task<Answer> throughEndpoint(QPointer<ApiSession> session, Endpoint endpoint, std::optional<QByteArray> body,
                                   bool isRetry, int status)
{
    if (!session)
        throw EndpointError::httpError(status);
    auto sending = endpoint.request(*session, body, isRetry);
    Answer answer;
    answer.response = co_await std::move(sending);
    co_return answer;
}

QCoro::Task<Answer> send(ApiSession *sessionPointer, Endpoint endpoint, CancellationToken::Ptr token, Decoder decoder,
                         std::optional<QByteArray> body, bool isRetry)
{
    // Read once: token, workspace and address belong together.
    const ApiSession::Snapshot credentials = sessionPointer->snapshot();
    Clock &clock = sessionPointer->clock();
    const QPointer<ApiSession> session(sessionPointer);
    std::optional<StorageRequest> made = storageRequest(endpoint, credentials, timeoutOf(*sessionPointer), body);
    if (!made) {
        auto sending = throughEndpoint(session, endpoint, body, isRetry, 0);
        co_return co_await std::move(sending);
    }
    StorageRequest request = std::move(*made);
    const auto decoded = std::make_shared<Decoded>();
    if (decoder) {
        request.onAnswer = [decoder, decoded](const StorageResult &result) {
            if (result.status < 200 || result.status > 299 || !codingOf(result).isEmpty())
                return;
            try {
                decoded->value = decoder(result.body);
            } catch (...) {
                decoded->failure = std::current_exception();
            }
        };
    }

    const double started = clock.monotonicSeconds();
    // Qt's client sends a request once more when its connection ends before an
    // answer began; so does this one.
    const StorageRequest again = request;
    auto performing = UploadSession::perform(std::move(request), token);
    StorageResult result = co_await std::move(performing);
    if (result.failure == StorageResult::Failure::ConnectionLost && result.status == 0) {
        auto resending = UploadSession::perform(again, token);
        result = co_await std::move(resending);
    }
    // The clock lives as long as the session.
    const double elapsed = session ? clock.monotonicSeconds() - started : 0.0;
    throwIfFailed(result, endpoint.maxAnswerBytes);
    const int status = result.status;

    Endpoint::noteSlowRequest(endpoint, status, elapsed);

    if (status >= 200 && status <= 299) {
        if (const QByteArray coding = codingOf(result); !coding.isEmpty())
            throw NetworkError::answerUnreadable(
                QStringLiteral("it came compressed as \"%1\" although it was asked for as it is")
                    .arg(ReadableText::line(QString::fromLatin1(coding), 40)));
        if (decoded->failure)
            std::rethrow_exception(decoded->failure);
        Answer answer;
        answer.response.data = std::move(result.body);
        answer.response.statusCode = status;
        answer.response.headers = std::move(result.headers);
        answer.decoded = std::move(decoded->value);
        co_return answer;
    }

    if (status >= 300 && status <= 399) {
        auto sending = throughEndpoint(session, endpoint, body, isRetry, status);
        co_return co_await std::move(sending);
    }

    auto renewing = Endpoint::renewOrFail(session, status, isRetry, credentials.accessToken);
    const bool renewed = co_await std::move(renewing);
    if (!renewed || !session)
        throw EndpointError::httpError(status);
    auto retrying = send(session.data(), endpoint, token, decoder, body, true);
    co_return co_await std::move(retrying);
}

} // namespace

ApiSession::Timings timeoutOf(const ApiSession &session)
{
    return session.timings();
}

std::optional<StorageRequest> storageRequest(const Endpoint &endpoint, const ApiSession::Snapshot &credentials,
                                             ApiSession::Timings timeout, const std::optional<QByteArray> &body)
{
    const QUrl address = endpoint.requestURL(credentials.baseURL);
    StorageRequest request;
    for (const auto &[name, value] : endpoint.headers(credentials)) {
        // A line break would start a header of its own here; Qt's client is the
        // judge of such a value.
        if (value.contains('\r') || value.contains('\n'))
            return std::nullopt;
        request.headers.append(name + ": " + value);
    }
    // As the API client asks: an answer here is read as it comes, unpacked by nothing.
    request.headers.append("Accept-Encoding: identity");
    request.url = address.toEncoded(QUrl::FullyEncoded);
    request.method = rawValue(endpoint.httpMethod);
    request.body = StorageBody::fromBytes(body ? *body : endpoint.payload());
    // The client's time-out is the longest wait for the next byte, as a stall is.
    request.stallTimeout = timeout.silence.count() > 0
                               ? std::chrono::ceil<std::chrono::seconds>(timeout.silence)
                               : std::chrono::seconds(std::chrono::hours(24 * 365));
    // However its bytes trickle, as the API client bounds it.
    request.totalTimeout = timeout.whole;
    request.maxAnswerBytes = endpoint.maxAnswerBytes;
    return request;
}

void throwIfFailed(const StorageResult &result, qint64 maxAnswerBytes)
{
    switch (result.failure) {
    case StorageResult::Failure::None:
        return;
    case StorageResult::Failure::AnswerTooLarge:
        throw NetworkError::answerTooLarge(maxAnswerBytes);
    default:
        std::rethrow_exception(UploadSession::transportFailure(result, UploadSession::Peer::WebService));
    }
}

QCoro::Task<Answer> request(ApiSession &session, Endpoint endpoint, CancellationToken::Ptr token, Decoder decoder,
                            std::optional<QByteArray> body)
{
    return send(&session, std::move(endpoint), std::move(token), std::move(decoder), std::move(body), false);
}

} // namespace WorkerApiClient
