#pragma once

#include <QList>
#include <QString>
#include <optional>

// Where a user-facing error comes from; its raw value travels as the report's
// "error_context" tag.
enum class ErrorContext { General, Upload, Authentication, CaptureOne, FolderMonitoring, Network };

namespace ErrorContexts {

inline QList<ErrorContext> all()
{
    return {ErrorContext::General,    ErrorContext::Upload,           ErrorContext::Authentication,
            ErrorContext::CaptureOne, ErrorContext::FolderMonitoring, ErrorContext::Network};
}

inline QString rawValue(ErrorContext context)
{
    switch (context) {
    case ErrorContext::General: return QStringLiteral("general");
    case ErrorContext::Upload: return QStringLiteral("upload");
    case ErrorContext::Authentication: return QStringLiteral("authentication");
    case ErrorContext::CaptureOne: return QStringLiteral("capture_one");
    case ErrorContext::FolderMonitoring: return QStringLiteral("folder_monitoring");
    case ErrorContext::Network: return QStringLiteral("network");
    }
    return QStringLiteral("general");
}

// Exactly one of the raw values; anything else gives nothing.
inline std::optional<ErrorContext> fromRawValue(const QString &raw)
{
    for (ErrorContext context : all()) {
        if (rawValue(context) == raw)
            return context;
    }
    return std::nullopt;
}

} // namespace ErrorContexts
