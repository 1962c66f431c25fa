#pragma once

#include <QString>

// Where the program keeps its own files (preferences, report outbox, export
// folder, launch-at-login entry): $BRISVEL_CONFIG_HOME and $BRISVEL_DATA_HOME
// when set, else the user's XDG locations. A trial run keeps its files apart
// with these instead of changing XDG_CONFIG_HOME/XDG_DATA_HOME, which the
// browser the program starts inherits and needs unchanged to find the
// program's link handler.
namespace ProgramFolders {
inline constexpr char kConfigHomeVariable[] = "BRISVEL_CONFIG_HOME";
inline constexpr char kDataHomeVariable[] = "BRISVEL_DATA_HOME";

QString configHome();
QString dataHome();
} // namespace ProgramFolders
