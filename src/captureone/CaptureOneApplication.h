#pragma once

#include "platform/RunningApplications.h"

#include <QList>
#include <optional>

// Which running application is Capture One: one whose identifier (its
// executable's name) is exactly one of the editor's own names,
// "com.captureone.captureone" or "com.phaseone.captureone" with or without a
// version number after it (case-sensitive, as they are spelled). A helper,
// backup or any other program whose name merely contains these words is not
// the editor. Every check of whether Capture One runs uses this
// one rule, so the screens never show it running while scripts cannot find it.
namespace CaptureOneApplication {

bool matches(const RunningApplication &application);
// The first match in the list's order.
std::optional<RunningApplication> find(const QList<RunningApplication> &applications);

} // namespace CaptureOneApplication
