#pragma once

#include "platform/RunningApplications.h"

#include <QList>
#include <optional>

// Which running application is Capture One: one whose identifier contains
// "captureone" or, failing that, "phaseone" (case-sensitive, as the
// identifiers are spelled). Every check of whether Capture One runs uses this
// one rule, so the screens never show it running while scripts cannot find it.
namespace CaptureOneApplication {

bool matches(const RunningApplication &application);
// The first match in the list's order.
std::optional<RunningApplication> find(const QList<RunningApplication> &applications);

} // namespace CaptureOneApplication
