#include "captureone/CaptureOneApplication.h"

namespace CaptureOneApplication {

bool matches(const RunningApplication &application)
{
    if (!application.bundleIdentifier)
        return false;
    return application.bundleIdentifier->contains(QLatin1String("captureone"))
           || application.bundleIdentifier->contains(QLatin1String("phaseone"));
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
