#pragma once

#include "platform/AppError.h"

#include <QNetworkReply>

// An API answer the caller did not want, or an address that cannot be formed.
class EndpointError : public AppError
{
public:
    enum class Kind { HttpError, Unauthorized, UrlConstructionFailed, InvalidResponse, Forbidden };

    static EndpointError httpError(int statusCode) { return EndpointError(Kind::HttpError, statusCode); }
    static EndpointError unauthorized() { return EndpointError(Kind::Unauthorized); }
    static EndpointError urlConstructionFailed() { return EndpointError(Kind::UrlConstructionFailed); }
    static EndpointError invalidResponse() { return EndpointError(Kind::InvalidResponse); }
    // The identity host refused the grant itself ("invalid_grant"): the stored
    // credentials can never be used again. Reads as invalidResponse otherwise.
    static EndpointError refusedGrant()
    {
        EndpointError error(Kind::InvalidResponse);
        error.m_grantRefused = true;
        return error;
    }
    static EndpointError forbidden() { return EndpointError(Kind::Forbidden); }

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }

    // 401/403 in any of their forms: the session treats these as a refused token.
    bool isAuthorizationError() const;
    bool isGrantRefusal() const { return m_grantRefused; }

    ErrorInfo info() const override;
    bool operator==(const EndpointError &other) const
    {
        return m_kind == other.m_kind && m_statusCode == other.m_statusCode;
    }

private:
    explicit EndpointError(Kind kind, int statusCode = 0) : m_kind(kind), m_statusCode(statusCode) {}
    Kind m_kind;
    int m_statusCode;
    bool m_grantRefused = false;
};

// A transport failure (no connection, time-out, cancellation) or an answer that
// is not HTTP. Its description never contains the request address: presigned
// addresses carry signatures in their query.
class NetworkError : public AppError
{
public:
    NetworkError(QNetworkReply::NetworkError code, QString description)
        : m_code(code), m_description(std::move(description))
    {
    }
    static NetworkError badServerResponse();
    // A reply one of its time-outs ended is told as timed out.
    static NetworkError fromReply(const QNetworkReply &reply);
    // A request that fell silent or ran past its whole-time bound.
    static NetworkError timedOut();
    // An answer beyond the size any real one has; it was not read.
    static NetworkError answerTooLarge(qint64 limitBytes);
    // An answer that came in a form this program cannot read; `why` says
    // which ("it came compressed as ...").
    static NetworkError answerUnreadable(const QString &why);

    QNetworkReply::NetworkError code() const { return m_code; }
    ErrorInfo info() const override;

private:
    QNetworkReply::NetworkError m_code;
    QString m_description;
};

// The address without query and fragment, for log lines and reports.
QString redactedUrl(const QUrl &url);
