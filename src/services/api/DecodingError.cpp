#include "services/api/DecodingError.h"

namespace {
// Codes and texts of the platform's coder errors, so a decoding failure reads the
// same in alerts and reports as on the other clients of the service.
constexpr int kValueNotFoundCode = 4865;
constexpr int kCorruptDataCode = 4864;
} // namespace

DecodingError DecodingError::keyNotFound(const QString &codingPath)
{
    return DecodingError(Kind::KeyNotFound, codingPath, QStringLiteral("No value associated with key \"%1\".").arg(codingPath));
}

DecodingError DecodingError::valueNotFound(const QString &codingPath)
{
    return DecodingError(Kind::ValueNotFound, codingPath, QStringLiteral("Expected a value at \"%1\" but found null.").arg(codingPath));
}

DecodingError DecodingError::typeMismatch(const QString &codingPath, const QString &expected)
{
    return DecodingError(Kind::TypeMismatch, codingPath,
                         QStringLiteral("Expected %1 at \"%2\".").arg(expected, codingPath));
}

DecodingError DecodingError::dataCorrupted(const QString &codingPath, const QString &reason)
{
    return DecodingError(Kind::DataCorrupted, codingPath, reason);
}

ErrorInfo DecodingError::info() const
{
    const bool missing = m_kind == Kind::KeyNotFound || m_kind == Kind::ValueNotFound;
    return ErrorInfo{QStringLiteral("DecodingError"),
                     missing ? kValueNotFoundCode : kCorruptDataCode,
                     missing ? QStringLiteral("The data couldn’t be read because it is missing.")
                             : QStringLiteral("The data couldn’t be read because it isn’t in the correct format.")};
}
