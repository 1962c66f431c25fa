#pragma once

#include "platform/AppError.h"

// Failures of the software updater, in its own error domain.
namespace UpdaterError {

inline const QString domain = QStringLiteral("SoftwareUpdaterErrorDomain");

enum Code : int {
    // The user chose not to install the update, or stopped its download.
    cancelledByUser = 1001,
    notConfigured = 2001,
    feedUnavailable = 2002,
    signatureInvalid = 2003,
    feedInvalid = 2004,
    downloadFailed = 3001,
    downloadCorrupt = 3002,
    downloadNotSaved = 3003,
};

inline ErrorInfo make(Code code, const QString &description)
{
    return {domain, int(code), description};
}

inline bool isCancellation(const ErrorInfo &error)
{
    return error.domain == domain && error.code == cancelledByUser;
}

} // namespace UpdaterError
