#pragma once

#include "services/api/AppEnvironment.h"
#include "services/api/EndpointError.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

class HttpClient;
class TokenRefresher;

enum class HTTPMethod { GET, POST, PUT, PATCH, DELETE };
QByteArray rawValue(HTTPMethod method);

struct EndpointResponse
{
    QByteArray data;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// One request to the web API: path, method and optional body and query. The
// process-wide access token and workspace id travel with every request; a 401 or
// 403 asks the refresh hook once and repeats the request once.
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

    std::optional<QUrl> url() const;

    // Throws EndpointError for an unwanted status or an address that cannot be
    // formed, NetworkError for transport failures and answers that are not HTTP.
    // `body`, when given, is sent as it is and wins over requestBody.
    QCoro::Task<EndpointResponse> request(std::optional<QByteArray> body = std::nullopt,
                                          bool isRetry = false) const;

    // "<web url>/api" of the given (or current) environment.
    static QUrl baseURL();
    static QUrl baseURL(AppEnvironment environment);

    // Written on the main thread by the session only; read from any thread.
    static std::optional<QString> accessToken();
    static void setAccessToken(const std::optional<QString> &token);
    static std::optional<QString> tenantId();
    static void setTenantId(const std::optional<QString> &tenantId);

    // Weak: a destroyed hook reads as absent.
    static TokenRefresher *authenticator();
    static void setAuthenticator(TokenRefresher *hook);

    // The API's client: same-origin redirects, 60 s time-out, four connection
    // pools to the host.
    static HttpClient &session();

    // A path segment built from an outside value (a gallery id from the server):
    // percent-encoded, so it can never turn the request onto another path.
    // Empty, "." and ".." are refused (nullopt).
    static std::optional<QString> pathSegment(const QString &value);

private:
    // Takes the endpoint by value, so a task may outlive the Endpoint it came from.
    static QCoro::Task<EndpointResponse> send(Endpoint endpoint, std::optional<QByteArray> body, bool isRetry);
};
