#include "platform/AutostartEntry.h"

#include "platform/FileWrite.h"
#include "platform/ProgramFolders.h"

#include "BuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

AutostartEntry::AutostartEntry(QString appId, QString programPath)
    : m_appId(std::move(appId))
    , m_programPath(std::move(programPath))
{
}

AutostartEntry AutostartEntry::forThisProgram()
{
    return AutostartEntry(QString::fromLatin1(BuildInfo::kAppId), QCoreApplication::applicationFilePath());
}

QString AutostartEntry::filePath() const
{
    return ProgramFolders::configHome() + QStringLiteral("/autostart/")
           + m_appId + QStringLiteral(".desktop");
}

bool AutostartEntry::isInstalled() const
{
    return QFileInfo(filePath()).isFile();
}

std::optional<QString> AutostartEntry::execArgument(const QString &argument)
{
    QString quoted;
    quoted.reserve(argument.size() + 8);
    for (const QChar c : argument) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        // Inside double quotes the Exec rules want ", `, $ and \ escaped with a
        // backslash; the value as a whole is then a string whose own escaping
        // doubles every backslash again.
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
            quoted += QStringLiteral("\\\\");
            quoted += c;
            break;
        case '\\':
            quoted += QStringLiteral("\\\\\\\\");
            break;
        case '%':
            // A lone "%" would start a field code.
            quoted += QStringLiteral("%%");
            break;
        default:
            quoted += c;
        }
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray AutostartEntry::contents() const
{
    const QString exec = execArgument(m_programPath).value_or(QString());
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QString::fromLatin1(BuildInfo::kProductName), exec)
        .toUtf8();
}

std::optional<QString> AutostartEntry::install() const
{
    if (!execArgument(m_programPath))
        return QStringLiteral("The program path cannot be written into a desktop entry.");
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot create the folder %1.").arg(folder);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Checked before commit(), which can put a cut-off entry in place after
    // a write that failed for want of room.
    if (const QString problem = FileWrite::writeAll(file, contents()); !problem.isEmpty())
        return problem;
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> AutostartEntry::remove() const
{
    const QString path = filePath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.remove())
        return file.errorString();
    return std::nullopt;
}
