#pragma once

#include "platform/AppError.h"

#include <QString>

// A record value that JSON cannot carry (a non-finite number, an invalid date).
class EncodingError : public AppError
{
public:
    EncodingError(QString codingPath, QString reason)
        : m_codingPath(std::move(codingPath)), m_reason(std::move(reason))
    {
    }
    QString codingPath() const { return m_codingPath; }

    ErrorInfo info() const override
    {
        return ErrorInfo{QStringLiteral("EncodingError"), 4866,
                         QStringLiteral("The data couldn’t be written because it isn’t in the correct format.")};
    }

private:
    QString m_codingPath;
    QString m_reason;
};
