#include "FakeScriptTool.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const char kStateVariable[] = "BRISVEL_FAKE_SCRIPT_STATE";
}

FakeScriptTool::FakeScriptTool()
{
    // Both whether the variable was set and its value are kept, so the destructor can tell an
    // unset variable from an empty one.
    m_hadPrevious = qEnvironmentVariableIsSet(kStateVariable);
    m_previous = qgetenv(kStateVariable);
    // m_dir is a member, so the temporary directory already exists here.
    qputenv(kStateVariable, QFile::encodeName(statePath()));
    setState({{QStringLiteral("document"),
               QJsonObject{{QStringLiteral("kind"), QStringLiteral("catalog")},
                           {QStringLiteral("name"), QStringLiteral("Wedding.cocatalog")},
                           {QStringLiteral("output"), QStringLiteral("/Output")}}},
              {QStringLiteral("variants"), QJsonArray{}},
              {QStringLiteral("recipes"), QJsonArray{}}});
}

FakeScriptTool::~FakeScriptTool()
{
    if (m_hadPrevious)
        qputenv(kStateVariable, m_previous);
    else
        qunsetenv(kStateVariable);
}

QString FakeScriptTool::program()
{
    return QStringLiteral(BRISVEL_FAKE_SCRIPT_TOOL);
}

QString FakeScriptTool::scriptTextsDirectory()
{
    return QStringLiteral(BRISVEL_SCRIPT_TEXTS_DIR);
}

QStringList FakeScriptTool::scriptNames()
{
    return {QStringLiteral("document-kind"),  QStringLiteral("selection-summary"), QStringLiteral("file-paths"),
            QStringLiteral("catalog-output"), QStringLiteral("recipe-check"),      QStringLiteral("recipe-refresh"),
            QStringLiteral("recipe-delete"),  QStringLiteral("recipe-create"),     QStringLiteral("recipe-remove-if-present"),
            QStringLiteral("export-selection")};
}

QString FakeScriptTool::statePath() const
{
    return m_dir.filePath(QStringLiteral("state.json"));
}

// A missing or unreadable file, or text that is not a JSON object, gives an empty object.
QJsonObject FakeScriptTool::state() const
{
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void FakeScriptTool::setState(const QJsonObject &state)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old
    // state or the new one whole, never half written; if opening fails nothing is written.
    QSaveFile file(statePath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.commit();
    }
}

void FakeScriptTool::set(const QString &key, const QJsonValue &value)
{
    // Under the tool's own lock: a script answering meanwhile must not write
    // back a state without this change.
    const int lock = ::open(QFile::encodeName(statePath() + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // When the lock file cannot be opened the change still goes through, only without the lock.
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    QJsonObject current = state();
    current[key] = value;
    setState(current);
    // Closing the descriptor releases the flock.
    if (lock >= 0)
        ::close(lock);
}

void FakeScriptTool::setDocument(const QString &kind, const QString &name, const QJsonValue &output)
{
    set(QStringLiteral("document"), QJsonObject{{QStringLiteral("kind"), kind},
                                                {QStringLiteral("name"), name},
                                                {QStringLiteral("output"), output}});
}

void FakeScriptTool::closeDocument()
{
    set(QStringLiteral("document"), QJsonValue::Null);
}

void FakeScriptTool::select(const QStringList &files)
{
    QJsonArray variants;
    for (const QString &file : files)
        variants.append(QJsonObject{{QStringLiteral("file"), file}, {QStringLiteral("selected"), true}});
    set(QStringLiteral("variants"), variants);
}

void FakeScriptTool::setRecipe(const QString &name, const QJsonValue &folder)
{
    QJsonArray recipes;
    // Every other recipe is kept in order; one with the same name is dropped, so the new one,
    // appended last, replaces it.
    for (const QJsonValue &recipe : state().value(QStringLiteral("recipes")).toArray()) {
        if (recipe.toObject().value(QStringLiteral("name")).toString() != name)
            recipes.append(recipe);
    }
    recipes.append(QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("folder"), folder},
                               {QStringLiteral("format"), QStringLiteral("JPEG")},
                               {QStringLiteral("quality"), 90}});
    set(QStringLiteral("recipes"), recipes);
}

QJsonObject FakeScriptTool::recipe(const QString &name) const
{
    // The first recipe with that name, or an empty object when none has it.
    for (const QJsonValue &recipe : state().value(QStringLiteral("recipes")).toArray()) {
        if (recipe.toObject().value(QStringLiteral("name")).toString() == name)
            return recipe.toObject();
    }
    return {};
}

void FakeScriptTool::setPermissionDenied(bool denied)
{
    set(QStringLiteral("permission"), denied ? QStringLiteral("denied") : QStringLiteral("granted"));
}

void FakeScriptTool::overrideScript(const QString &script, QJsonObject answer, int times)
{
    // With times 0 no count is stored; a later call for the same script replaces the whole earlier
    // answer.
    if (times > 0)
        answer[QStringLiteral("times")] = times;
    QJsonObject overrides = state().value(QStringLiteral("overrides")).toObject();
    overrides[script] = answer;
    set(QStringLiteral("overrides"), overrides);
}

void FakeScriptTool::clearOverrides()
{
    set(QStringLiteral("overrides"), QJsonObject{});
}

QList<QJsonObject> FakeScriptTool::calls() const
{
    QList<QJsonObject> result;
    // Entries that are not objects become empty objects.
    for (const QJsonValue &call : state().value(QStringLiteral("calls")).toArray())
        result.append(call.toObject());
    return result;
}

QStringList FakeScriptTool::scripts() const
{
    QStringList result;
    for (const QJsonObject &call : calls())
        result.append(call.value(QStringLiteral("script")).toString());
    return result;
}

void FakeScriptTool::clearCalls()
{
    set(QStringLiteral("calls"), QJsonArray{});
}

QJsonArray FakeScriptTool::exports() const
{
    return state().value(QStringLiteral("exports")).toArray();
}

FakeRunningApplication::FakeRunningApplication(const QString &bundleIdentifier, const QString &name)
{
    // The copy's file name is the identifier; the link it is started through
    // gives argv[0], the name.
    const QString executable = m_dir.filePath(bundleIdentifier);
    // m_dir is new, so the copy does not collide with an existing file; the owner-only permissions
    // include execute so the copy can be started.
    QFile::copy(FakeScriptTool::program(), executable);
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(m_dir.path()).mkdir(QStringLiteral("by-name"));
    const QString link = m_dir.filePath(QStringLiteral("by-name/") + name);
    QFile::link(executable, link);
    m_process.setProgram(link);
    m_process.setArguments({QStringLiteral("--idle")});
    m_process.start();
    // Blocks until the process has started or failed to start.
    m_process.waitForStarted();
}

FakeRunningApplication::~FakeRunningApplication()
{
    quit();
}

void FakeRunningApplication::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // kill() ends it without waiting for the idle tool to exit on its own; waitForFinished() then
    // blocks until it is gone.
    m_process.kill();
    m_process.waitForFinished();
}
