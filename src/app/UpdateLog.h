#pragma once

#include <QLoggingCategory>

// The log of software-update events. The start-up check, the updater's
// delegate and the "Check for Updates..." command all write to this one
// category, so a single rule shows or hides everything about updates.
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
