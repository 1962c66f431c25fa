#include "captureone/CaptureOneScripts.h"

#include "captureone/CaptureOneError.h"

#include <QRegularExpression>

namespace {

// The texts as Capture One receives them (empty-looking lines hold their
// indentation). <APP>, <RECIPE> and <FOLDER> mark where values go.
const char16_t kDocumentKind[] = uR"as(tell application "<APP>"
    try
        tell current document
            set docKind to kind
            return docKind as text
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kSelectionSummary[] = uR"as(tell application "<APP>"
    try
        tell current document
            set selCount to count of (variants whose selected is true)
            set docName to name
            set docKind to kind
            set docType to docKind as text
            
            -- Check output validity based on document type
            -- For catalogs: valid if output is set (full path starting with /)
            -- For sessions: valid if output is set AND doesn't contain ? (invalid paths like /????)
            set outputValid to false
            if docType is "catalog" then
                try
                    set outputPath to output
                    set outputPathStr to POSIX path of outputPath
                    -- Only consider it valid if it's a full path (starts with /)
                    if outputPathStr starts with "/" then
                        set outputValid to true
                    end if
                on error errMsg number errNum
                    -- Error -43 means output not set, which means invalid
                    if errNum is not -43 then
                        -- Some other error occurred
                    end if
                end try
            else if docType is "session" then
                try
                    set outputPath to output
                    set outputPathStr to POSIX path of outputPath
                    -- Check if it's a valid path: starts with / and doesn't contain ?
                    if outputPathStr starts with "/" and outputPathStr does not contain "?" then
                        set outputValid to true
                    end if
                on error errMsg number errNum
                    -- Error -43 means output not set, which means invalid
                    if errNum is not -43 then
                        -- Some other error occurred
                    end if
                end try
            end if
            
            return docType & "|" & docName & "|" & (selCount as text) & "|" & (outputValid as text)
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kFilePaths[] = uR"as(tell application "<APP>"
    try
        tell current document
            set selectedVariants to (variants whose selected is true)
            set variantCount to count of selectedVariants
            
            if variantCount is 0 then
                return ""
            end if
            
            set filePaths to {}
            
            repeat with v in selectedVariants
                try
                    set parentImg to parent image of v
                    set imgFile to file of parentImg
                    set end of filePaths to POSIX path of imgFile
                on error
                    -- Skip variants without files
                end try
            end repeat
            
            -- Join paths with newline
            set AppleScript's text item delimiters to linefeed
            set pathString to filePaths as string
            set AppleScript's text item delimiters to ""
            
            return pathString
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kCatalogOutput[] = uR"as(tell application "<APP>"
    try
        tell current document
            try
                set outputPath to output
                set pathStr to POSIX path of outputPath
                -- Only consider it set if it's a full path (starts with /)
                if pathStr starts with "/" then
                    return "SET"
                else
                    return "NOT_SET"
                end if
            on error errMsg number errNum
                if errNum is -43 then
                    return "NOT_SET"
                else
                    return "ERROR:" & errMsg & " (code: " & errNum & ")"
                end if
            end try
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kRecipeCheck[] = uR"as(tell application "<APP>"
    try
        tell current document
            if (exists recipe "<RECIPE>") then
                -- Recipe exists, get its output path
                set recipeLoc to root folder location of recipe "<RECIPE>"
                return "EXISTS:" & (POSIX path of recipeLoc)
            else
                return "NOT_EXISTS"
            end if
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kRecipeRefresh[] = uR"as(tell application "<APP>"
    try
        tell current document
            set targetRecipe to recipe "<RECIPE>"
            set newPath to POSIX file "<FOLDER>" as alias
            tell targetRecipe
                set root folder location to newPath
                set root folder type to custom location
            end tell
            return "UPDATED"
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kRecipeDelete[] = uR"as(tell application "<APP>"
    try
        tell current document
            delete recipe "<RECIPE>"
            return "DELETED"
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kRecipeCreate[] = uR"as(tell application "<APP>"
    try
        tell current document
            -- Create new recipe
            set newRecipe to make new recipe with properties {name:"<RECIPE>"}
            
            -- Convert path to alias (required for custom location to work)
            try
                set exportPath to POSIX file "<FOLDER>" as alias
            on error pathErr number pathErrNum
                return "ERROR:Cannot convert path to alias: " & pathErr & " (code: " & pathErrNum & "). Folder may not exist: <FOLDER>"
            end try
            
            -- CRITICAL: Set location BEFORE type, and use alias not string
            tell newRecipe
                set root folder location to exportPath
                set root folder type to custom location
            end tell
            
            -- Set basic format defaults (users can customize later)
            set output format of newRecipe to JPEG
            set JPEG quality of newRecipe to 90
            
            return "SUCCESS"
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kRecipeRemoveIfPresent[] = uR"as(tell application "<APP>"
    try
        tell current document
            if (exists recipe "<RECIPE>") then
                delete recipe "<RECIPE>"
                return "DELETED"
            else
                return "NOT_EXISTS"
            end if
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

const char16_t kExportSelection[] = uR"as(tell application "<APP>"
    try
        tell current document
            set selectedVariants to (variants whose selected is true)
            set variantCount to count of selectedVariants
            
            if variantCount is 0 then
                return "ERROR:No variants selected"
            end if
            
            -- Verify recipe exists before trying to use it
            if not (exists recipe "<RECIPE>") then
                return "ERROR:Recipe '<RECIPE>' not found. Please check if it was created correctly."
            end if
            
            -- Process using recipe (Capture One's standard export command)
            repeat with v in selectedVariants
                process v recipe "<RECIPE>"
            end repeat
            
            return "SUCCESS:" & variantCount
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell)as";

struct Values
{
    QString app;
    QString recipe;
    QString folder;
};

QString literal(const QString &value, const char *what)
{
    std::optional<QString> content = CaptureOneScripts::literalContent(value);
    if (!content)
        throw CaptureOneError::scriptExecutionFailed(
            QStringLiteral("The %1 contains a control character and cannot be sent to Capture One")
                .arg(QLatin1String(what)));
    return *content;
}

// One pass over the text, so a value that itself looks like a marker stays
// as it is.
QString fill(const char16_t *text, const Values &values)
{
    static const QRegularExpression marker(QStringLiteral("<(APP|RECIPE|FOLDER)>"));
    const QString source = QString::fromUtf16(text);
    QString result;
    result.reserve(source.size() + 256);
    qsizetype position = 0;
    for (auto it = marker.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(source).mid(position, match.capturedStart() - position);
        const QStringView name = match.capturedView(1);
        if (name == u"APP")
            result += literal(values.app, "application name");
        else if (name == u"RECIPE")
            result += literal(values.recipe, "recipe name");
        else
            result += literal(values.folder, "folder path");
        position = match.capturedEnd();
    }
    result += QStringView(source).mid(position);
    return result;
}

} // namespace

namespace CaptureOneScripts {

QString documentKind(const QString &appName) { return fill(kDocumentKind, {appName, {}, {}}); }
QString selectionSummary(const QString &appName) { return fill(kSelectionSummary, {appName, {}, {}}); }
QString filePaths(const QString &appName) { return fill(kFilePaths, {appName, {}, {}}); }
QString catalogOutput(const QString &appName) { return fill(kCatalogOutput, {appName, {}, {}}); }

QString recipeCheck(const QString &appName, const QString &recipeName)
{
    return fill(kRecipeCheck, {appName, recipeName, {}});
}

QString recipeRefresh(const QString &appName, const QString &recipeName, const QString &folderPath)
{
    return fill(kRecipeRefresh, {appName, recipeName, folderPath});
}

QString recipeDelete(const QString &appName, const QString &recipeName)
{
    return fill(kRecipeDelete, {appName, recipeName, {}});
}

QString recipeCreate(const QString &appName, const QString &recipeName, const QString &folderPath)
{
    return fill(kRecipeCreate, {appName, recipeName, folderPath});
}

QString recipeRemoveIfPresent(const QString &appName, const QString &recipeName)
{
    return fill(kRecipeRemoveIfPresent, {appName, recipeName, {}});
}

QString exportSelection(const QString &appName, const QString &recipeName)
{
    return fill(kExportSelection, {appName, recipeName, {}});
}

std::optional<QString> literalContent(const QString &value)
{
    QString content;
    content.reserve(value.size());
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
        if (c == u'\\' || c == u'"')
            content += u'\\';
        content += c;
    }
    return content;
}

std::optional<qint64> parseInteger(QStringView text)
{
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QList<QUrl> parseFilePaths(const QString &reply)
{
    QList<QUrl> urls;
    for (const QStringView line : QStringView(reply).split(u'\n', Qt::SkipEmptyParts)) {
        QStringView path = line.trimmed();
        // A path may begin with "//" and still name a local file; made into a
        // file URL as it is, the first name in it would become a network host.
        while (path.startsWith(u"//"))
            path = path.mid(1);
        if (path.isEmpty())
            continue;
        if (path.startsWith(u'/')) {
            urls.append(QUrl::fromLocalFile(path.toString()));
            continue;
        }
        // Not absolute: kept as it came, so that it is named as unusable.
        // QUrl::fromLocalFile would read "c:x.jpg" as a drive on any system
        // and make it the absolute path "/c:x.jpg".
        QUrl relative;
        relative.setScheme(QStringLiteral("file"));
        relative.setPath(path.toString(), QUrl::DecodedMode);
        urls.append(relative);
    }
    return urls;
}

} // namespace CaptureOneScripts
