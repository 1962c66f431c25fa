#include "captureone/CaptureOneError.h"

QString CaptureOneError::errorDescription() const
{
    switch (m_kind) {
    case Kind::scriptExecutionFailed:
        return m_message;
    case Kind::notRunning:
        return QStringLiteral("Capture One is not running");
    case Kind::noDocument:
        return QStringLiteral("No document is open in Capture One");
    case Kind::parseError:
        return QStringLiteral("Failed to parse response from Capture One");
    case Kind::permissionDenied:
        return QStringLiteral("Permission required: allow Brisvel to control Capture One in the tool that passes "
                              "Brisvel's scripts to Capture One, then try again");
    }
    return m_message;
}

ErrorInfo CaptureOneError::info() const
{
    return {QStringLiteral("CaptureOneScriptBridge.CaptureOneError"), int(m_kind), errorDescription()};
}

QString CaptureOneError::printed() const
{
    switch (m_kind) {
    case Kind::scriptExecutionFailed:
        return QStringLiteral("scriptExecutionFailed(\"%1\")").arg(m_message);
    case Kind::notRunning:
        return QStringLiteral("notRunning");
    case Kind::noDocument:
        return QStringLiteral("noDocument");
    case Kind::parseError:
        return QStringLiteral("parseError");
    case Kind::permissionDenied:
        return QStringLiteral("permissionDenied");
    }
    return {};
}

QString printedError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureOneError &e) {
        return e.printed();
    } catch (...) {
    }
    return errorInfoOf(error).description;
}
