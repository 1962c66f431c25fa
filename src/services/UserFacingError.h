#pragma once

#include "platform/AppError.h"
#include "services/ErrorContext.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

// One error shown to the user. Only ErrorAlertManager::showError() makes one.
struct UserFacingError
{
    QUuid id;
    QString title;
    QString message;
    // The failure behind it, as its domain, code and description.
    std::optional<ErrorInfo> underlyingError;
    ErrorContext context = ErrorContext::General;
    QDateTime timestamp;
};
