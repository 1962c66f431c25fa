#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The stand-in script tool (tests/support/scripttool) with a state of the
// test's own: names its state file in $BRISVEL_FAKE_SCRIPT_STATE while it
// lives, so every script the bridge runs is answered from it. Starts with a
// catalog open, nothing selected and no recipes.
class FakeScriptTool
{
public:
    FakeScriptTool();
    ~FakeScriptTool();
    FakeScriptTool(const FakeScriptTool &) = delete;
    FakeScriptTool &operator=(const FakeScriptTool &) = delete;

    // The built tool.
    static QString program();
    // The names of the scripts it knows, as "calls" records them.
    static QStringList scriptNames();
    // The texts it recognises, <name>.applescript with <APP>, <RECIPE> and
    // <FOLDER> where values go.
    static QString scriptTextsDirectory();

    QJsonObject state() const;
    void setState(const QJsonObject &state);
    void set(const QString &key, const QJsonValue &value);

    // A document of the kind ("catalog", "session") and name; `output` null
    // for a document whose output folder was never set.
    void setDocument(const QString &kind, const QString &name, const QJsonValue &output = QStringLiteral("/Output"));
    void closeDocument();
    // Variants with these image files, all selected.
    void select(const QStringList &files);
    void setRecipe(const QString &name, const QJsonValue &folder);
    QJsonObject recipe(const QString &name) const;
    void setPermissionDenied(bool denied);
    // The next `times` calls of the script (every call when 0) are answered so.
    void overrideScript(const QString &script, QJsonObject answer, int times = 0);
    void clearOverrides();

    // The calls so far, oldest first; scripts() their names only.
    QList<QJsonObject> calls() const;
    QStringList scripts() const;
    void clearCalls();
    QJsonArray exports() const;

    QString directory() const { return m_dir.path(); }
    QString statePath() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// A running application of the user with the given identifier (its
// executable's name) and name (its argv[0]): an idle copy of the stand-in tool.
class FakeRunningApplication
{
public:
    FakeRunningApplication(const QString &bundleIdentifier, const QString &name);
    ~FakeRunningApplication();
    FakeRunningApplication(const FakeRunningApplication &) = delete;
    FakeRunningApplication &operator=(const FakeRunningApplication &) = delete;

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    // Ends it and waits until it is gone.
    void quit();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
