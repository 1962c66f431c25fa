#include "platform/AppError.h"

const char *AppError::what() const noexcept
{
    try {
        m_what = description().toStdString();
    } catch (...) {
        return "error";
    }
    return m_what.c_str();
}

ErrorInfo errorInfoOf(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->info();
    return {QStringLiteral("std"), 0, QString::fromUtf8(error.what())};
}

ErrorInfo errorInfoOf(const std::exception_ptr &error)
{
    if (!error)
        return {QStringLiteral("std"), 0, QStringLiteral("Unknown error")};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorInfoOf(e);
    } catch (...) {
        return {QStringLiteral("std"), 0, QStringLiteral("Unknown error")};
    }
}
