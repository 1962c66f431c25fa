#include "platform/ProgramFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace {
QString folderOf(const char *variable, QStandardPaths::StandardLocation fallback)
{
    const QString own = qEnvironmentVariable(variable);
    // Relative paths would move with the working folder.
    if (!own.isEmpty() && QDir::isAbsolutePath(own))
        return QDir::cleanPath(own);
    return QStandardPaths::writableLocation(fallback);
}
} // namespace

QString ProgramFolders::configHome()
{
    return folderOf(kConfigHomeVariable, QStandardPaths::GenericConfigLocation);
}

QString ProgramFolders::dataHome()
{
    return folderOf(kDataHomeVariable, QStandardPaths::GenericDataLocation);
}
