#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Launch at login on a freedesktop session: a desktop entry in
// $XDG_CONFIG_HOME/autostart named after the application id, which the session
// starts at login. Present means registered.
class AutostartEntry
{
public:
    AutostartEntry(QString appId, QString programPath);
    // This application: its id and the running program's path.
    static AutostartEntry forThisProgram();

    // Read at each call: $XDG_CONFIG_HOME may change between calls (tests).
    QString filePath() const;
    bool isInstalled() const;

    // Both give the reason on failure, nothing on success. Removing an entry
    // that is not there succeeds.
    std::optional<QString> install() const;
    std::optional<QString> remove() const;

    QByteArray contents() const;

    // One Exec argument, quoted and escaped so that the session starts exactly
    // this program whatever characters its path holds; nullopt for a value no
    // desktop entry can carry (control characters).
    static std::optional<QString> execArgument(const QString &argument);

private:
    QString m_appId;
    QString m_programPath;
};
