#include "captureone/CaptureOneApplication.h"

#include <QRegularExpression>

namespace CaptureOneApplication {

bool matches(const RunningApplication &application)
{
    static const QRegularExpression editorNames(
        QStringLiteral("^com\\.(captureone|phaseone)\\.captureone[0-9]*$"));
    return application.bundleIdentifier && editorNames.match(*application.bundleIdentifier).hasMatch();
}

std::optional<RunningApplication> find(const QList<RunningApplication> &applications)
{
    for (const RunningApplication &application : applications) {
        if (matches(application))
            return application;
    }
    return std::nullopt;
}

} // namespace CaptureOneApplication
