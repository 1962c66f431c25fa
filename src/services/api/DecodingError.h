#pragma once

#include "platform/AppError.h"

#include <QString>

// An answer or message that does not have the shape of the record it should fill:
// a required key missing or null, a value of the wrong JSON type, or bytes that
// are not JSON at all. Nothing is partly filled when this is thrown.
class DecodingError : public AppError
{
public:
    enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };

    static DecodingError keyNotFound(const QString &codingPath);
    static DecodingError valueNotFound(const QString &codingPath);
    static DecodingError typeMismatch(const QString &codingPath, const QString &expected);
    static DecodingError dataCorrupted(const QString &codingPath, const QString &reason);

    Kind kind() const { return m_kind; }
    // Dotted path of the member that failed ("version_data.status", "data[2].path").
    QString codingPath() const { return m_codingPath; }
    // What went wrong, for logs; the user-facing description stays generic.
    QString debugDescription() const { return m_debugDescription; }

    ErrorInfo info() const override;

private:
    DecodingError(Kind kind, QString codingPath, QString debugDescription)
        : m_kind(kind), m_codingPath(std::move(codingPath)), m_debugDescription(std::move(debugDescription))
    {
    }
    Kind m_kind;
    QString m_codingPath;
    QString m_debugDescription;
};
