#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The AppleScript texts the program sends to Capture One, and the small
// readers their replies share. Every script addresses the application by name
// and catches its own errors: they come back as a reply "ERROR:" + message +
// " (code: " + number + ")".
//
// Names, recipe names and folder paths are put into the texts as AppleScript
// string literals (backslash and double quote escaped), so no value can end a
// literal early and change what a script does; a value with a control
// character cannot be written as one and is refused with
// CaptureOneError::scriptExecutionFailed. Values without such characters
// appear as they are.
namespace CaptureOneScripts {

// The document's kind.
QString documentKind(const QString &appName);
// "kind|name|selected count|output folder usable".
QString selectionSummary(const QString &appName);
// The image files of the selected variants, one path a line.
QString filePaths(const QString &appName);
// "SET" or "NOT_SET": whether the catalog's output folder is a full path.
QString catalogOutput(const QString &appName);
// "EXISTS:" + the recipe's folder, or "NOT_EXISTS".
QString recipeCheck(const QString &appName, const QString &recipeName);
// Points the recipe at the folder again: "UPDATED".
QString recipeRefresh(const QString &appName, const QString &recipeName, const QString &folderPath);
// "DELETED".
QString recipeDelete(const QString &appName, const QString &recipeName);
// Makes the recipe (JPEG, quality 90, writing into the folder): "SUCCESS".
QString recipeCreate(const QString &appName, const QString &recipeName, const QString &folderPath);
// "DELETED" or "NOT_EXISTS".
QString recipeRemoveIfPresent(const QString &appName, const QString &recipeName);
// Processes the selected variants with the recipe: "SUCCESS:" + count.
QString exportSelection(const QString &appName, const QString &recipeName);

// The value as the inside of an AppleScript string literal; none when it
// holds a control character.
std::optional<QString> literalContent(const QString &value);

// A whole decimal integer: an optional sign and digits only, nothing around.
std::optional<qint64> parseInteger(QStringView text);

// A reply of paths, one a line (line feeds or CR LF): the file URLs in order,
// repeats kept, blank lines left out. Every path is a local one, one that
// begins with "//" included.
QList<QUrl> parseFilePaths(const QString &reply);

} // namespace CaptureOneScripts
