#pragma once

#include "services/api/ApiSession.h"
#include "services/api/AppEnvironment.h"
#include "services/api/EndpointError.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

enum class HTTPMethod { GET, POST, PUT, PATCH, DELETE };
QByteArray rawValue(HTTPMethod method);

struct EndpointResponse
{
    QByteArray data;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// One request to the web API: path, method and optional body and query. It is
// sent with a session, whose access token and workspace id travel with it; a 401
// or 403 asks the session's refresh hook once and repeats the request once.
class Endpoint
{
public:
    Endpoint(QString path, HTTPMethod method);

    QString path;
    HTTPMethod httpMethod;
    // Already in wire form (record keys snake-cased by the record's encoder).
    std::optional<QJsonValue> requestBody;
    std::optional<QList<QPair<QString, QString>>> queryItems;
    std::optional<QUrl> customURL;
    // The workspace this request speaks for; the session's when none (an upload
    // keeps the workspace it was queued in).
    std::optional<QString> workspaceId;
    // The largest answer this request can have; one past it is refused.
    qint64 maxAnswerBytes = kMaxAnswerBytes;

    // The address under `baseURL` ("<web url>/api"), or customURL.
    std::optional<QUrl> url(const QUrl &baseURL) const;
    // The address a request goes to: throws EndpointError when it cannot be
    // formed, NetworkError for a scheme other than http(s).
    QUrl requestURL(const QUrl &baseURL) const;
    // The headers request() sends with the given credentials.
    QList<QPair<QByteArray, QByteArray>> headers(const ApiSession::Snapshot &credentials) const;
    // The body request() sends: requestBody in compact JSON, or nothing.
    QByteArray payload() const;

    // Far above any real answer of one record or one page (a page of 24
    // galleries is a few kilobytes); a larger one is a broken or hostile
    // server and would only fill the memory and hold the window while it is
    // taken in and freed.
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
    // A new asset's answer lists an address for each of up to 10,000 parts,
    // each a presigned address of one to two kilobytes.
    static constexpr qint64 kMaxPartAddressesAnswerBytes = 32LL * 1024 * 1024;
    // A request that takes longer is reported on the console.
    static constexpr double kSlowRequestSeconds = 1.0;

    // Throws EndpointError for an unwanted status or an address that cannot be
    // formed, NetworkError for transport failures and answers that are not HTTP.
    // `body`, when given, is sent as it is and wins over requestBody.
    // The session must outlive the call to request(); the task it returns may
    // outlive the session (it then fails rather than retries).
    QCoro::Task<EndpointResponse> request(ApiSession &session, std::optional<QByteArray> body = std::nullopt,
                                          bool isRetry = false) const;

    // After an answer with `status` that is not a success, however the request
    // went out with `sentToken`: a 401 or 403 to a first try returns true when
    // the request is to be sent again with the session's token. When that token
    // is no longer the one sent (a refresh ended after the request went out),
    // at once; otherwise once the session's refresh hook brought a new one (the
    // session is then alive). Otherwise throws the status's EndpointError, or
    // the hook's failure to reach the identity host (the session then stands).
    static QCoro::Task<bool> renewOrFail(QPointer<ApiSession> session, int status, bool isRetry,
                                         std::optional<QString> sentToken);
    // Names a request slower than kSlowRequestSeconds on the console.
    static void noteSlowRequest(const Endpoint &endpoint, int status, double elapsedSeconds);

    // "<web url>/api" of the given environment.
    static QUrl baseURL(AppEnvironment environment);

    // A path segment built from an outside value (a gallery id from the server):
    // percent-encoded, so it can never turn the request onto another path.
    // Empty, "." and ".." are refused (nullopt).
    static std::optional<QString> pathSegment(const QString &value);

private:
    // Takes the endpoint by value, so a task may outlive the Endpoint it came from.
    static QCoro::Task<EndpointResponse> send(Endpoint endpoint, ApiSession *session, std::optional<QByteArray> body,
                                              bool isRetry);
};
