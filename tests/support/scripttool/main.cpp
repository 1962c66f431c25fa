// A stand-in for the system's script tool that answers the program's Capture One
// scripts from a state file, so tests drive the real bridge through a real child
// process.
//
//   brisvel-fake-script-tool -e <script>    answers one script
//   brisvel-fake-script-tool --idle         sleeps until killed (a running application)
//
// The state file is named by $BRISVEL_FAKE_SCRIPT_STATE (JSON, every key optional):
//   "document":  {"kind": "catalog", "name": "Wedding.cocatalog",
//                 "output": "/path" or null (never set), "outputError": code}
//                or null: no document open
//   "variants":  [{"file": "/path/IMG_1.CR3" or null, "selected": true}, ...]
//   "recipes":   [{"name": "...", "folder": "/path/" or null, "format": "JPEG", "quality": 90}]
//   "permission": "granted" (default) or "denied": every script is refused
//   "export":    {"bytes": 4096, "intervalMs": 0, "chunkDelayMs": 0,
//                 "gates": {"<image name>": "/path"}}: an export writes one JPEG
//                per selected variant with a file into the recipe's folder, after
//                the reply (in a process of its own), one every intervalMs, each in
//                two halves chunkDelayMs apart; an image named in "gates" is
//                written only once its path exists (the images after it wait too)
//   "overrides": {"<script>": {"delayMs": n, "hang": true, "stdout": "...",
//                 "stdoutHex": "...", "stderr": "...", "stderrHex": "...",
//                 "exitCode": n, "times": n, "stdoutFillBytes": n,
//                 "stderrFillBytes": n, "grandchild": true}}: answers of the
//                test's choosing; without an output key only the delay applies;
//                "times" uses an override up that many times; the fill keys add
//                that many bytes ("x") after the stream's text; "grandchild"
//                starts a process that keeps the tool's output open and sleeps
//                until killed (its pid in the call's "grandchildPid")
// The tool appends each call to "calls" ({"script", "app", "recipe", "folder", "pid",
// "startedAt" in ms since the epoch}) and
// each started export to "exports" ({"recipe", "folder", "files"}).
// Scripts: document-kind, selection-summary, file-paths, catalog-output,
// recipe-check, recipe-refresh, recipe-delete, recipe-create,
// recipe-remove-if-present, export-selection; anything else is answered with a
// syntax error and recorded as "unrecognised" with its text.

#include "ExportedImage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kScripts{
    QStringLiteral("document-kind"),     QStringLiteral("selection-summary"),
    QStringLiteral("file-paths"),        QStringLiteral("catalog-output"),
    QStringLiteral("recipe-check"),      QStringLiteral("recipe-refresh"),
    QStringLiteral("recipe-delete"),     QStringLiteral("recipe-create"),
    QStringLiteral("recipe-remove-if-present"), QStringLiteral("export-selection"),
};

struct Recognised
{
    QString script;
    QString app;
    QString recipe;
    QString folder;
};

QString unescape(const QString &literal)
{
    QString value;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] == u'\\' && i + 1 < literal.size())
            ++i;
        value += literal[i];
    }
    return value;
}

// A template with <APP>, <RECIPE> and <FOLDER> as a pattern: each value an
// AppleScript string literal's content, a value seen twice the same both times.
QRegularExpression patternOf(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("<(APP|RECIPE|FOLDER)>"));
    QString pattern = QStringLiteral("\\A");
    QStringList seen;
    qsizetype position = 0;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        pattern += QRegularExpression::escape(text.mid(position, match.capturedStart() - position));
        const QString name = match.captured(1);
        if (seen.contains(name)) {
            pattern += QStringLiteral("\\k<%1>").arg(name);
        } else {
            seen.append(name);
            pattern += QStringLiteral("(?<%1>(?:[^\"\\\\\\x00-\\x1f]|\\\\[\"\\\\])*)").arg(name);
        }
        position = match.capturedEnd();
    }
    pattern += QRegularExpression::escape(text.mid(position)) + QStringLiteral("\\z");
    return QRegularExpression(pattern);
}

std::optional<Recognised> recognise(const QString &script)
{
    for (const QString &name : kScripts) {
        QFile file(QStringLiteral(":/scripts/%1.applescript").arg(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch match = patternOf(QString::fromUtf8(file.readAll())).match(script);
        if (match.hasMatch())
            return Recognised{name, unescape(match.captured(QStringLiteral("APP"))),
                              unescape(match.captured(QStringLiteral("RECIPE"))),
                              unescape(match.captured(QStringLiteral("FOLDER")))};
    }
    return std::nullopt;
}

struct Answer
{
    QByteArray standardOutput;
    QByteArray standardError;
    int exitCode = 0;
};

QString errorReply(const QString &message, int code)
{
    return QStringLiteral("ERROR:%1 (code: %2)").arg(message).arg(code);
}

QJsonArray selectedVariants(const QJsonObject &state)
{
    QJsonArray selected;
    for (const QJsonValue &variant : state.value(QStringLiteral("variants")).toArray()) {
        if (variant.toObject().value(QStringLiteral("selected")).toBool(true))
            selected.append(variant);
    }
    return selected;
}

qsizetype recipeIndex(const QJsonArray &recipes, const QString &name)
{
    for (qsizetype i = 0; i < recipes.size(); ++i) {
        if (recipes[i].toObject().value(QStringLiteral("name")).toString() == name)
            return i;
    }
    return -1;
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

QString missingFile(const QString &path)
{
    return QStringLiteral("File %1 wasn’t found.").arg(path);
}

// What Capture One would answer, changing the state as it would.
QString reply(const Recognised &call, QJsonObject &state, QJsonObject *exportPlan)
{
    const QJsonValue documentValue = state.value(QStringLiteral("document"));
    if (!documentValue.isObject())
        return errorReply(QStringLiteral("Can’t get current document."), -1728);
    const QJsonObject document = documentValue.toObject();
    const QString kind = document.value(QStringLiteral("kind")).toString(QStringLiteral("catalog"));
    const QJsonValue output = document.value(QStringLiteral("output"));
    const int outputError = document.value(QStringLiteral("outputError")).toInt(0);
    QJsonArray recipes = state.value(QStringLiteral("recipes")).toArray();
    const qsizetype recipe = recipeIndex(recipes, call.recipe);
    const QString missingRecipe = QStringLiteral("Can’t get recipe \"%1\".").arg(call.recipe);
    const QJsonArray selected = selectedVariants(state);

    if (call.script == u"document-kind")
        return kind;
    if (call.script == u"selection-summary") {
        bool valid = false;
        if (!outputError && output.isString()) {
            const QString path = output.toString();
            if (kind == u"catalog")
                valid = path.startsWith(u'/');
            else if (kind == u"session")
                valid = path.startsWith(u'/') && !path.contains(u'?');
        }
        return QStringLiteral("%1|%2|%3|%4")
            .arg(kind, document.value(QStringLiteral("name")).toString())
            .arg(selected.size())
            .arg(valid ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (call.script == u"file-paths") {
        QStringList paths;
        for (const QJsonValue &variant : selected) {
            const QJsonValue file = variant.toObject().value(QStringLiteral("file"));
            if (file.isString())
                paths.append(file.toString());
        }
        return paths.join(u'\n');
    }
    if (call.script == u"catalog-output") {
        if (outputError == -43 || (!outputError && !output.isString()))
            return QStringLiteral("NOT_SET");
        if (outputError)
            return errorReply(QStringLiteral("Capture One got an error."), outputError);
        return output.toString().startsWith(u'/') ? QStringLiteral("SET") : QStringLiteral("NOT_SET");
    }
    if (call.script == u"recipe-check") {
        if (recipe < 0)
            return QStringLiteral("NOT_EXISTS");
        const QJsonValue folder = recipes[recipe].toObject().value(QStringLiteral("folder"));
        if (!folder.isString())
            return errorReply(QStringLiteral("Can’t make missing value into type alias."), -1700);
        return QStringLiteral("EXISTS:") + folder.toString();
    }
    if (call.script == u"recipe-refresh") {
        if (recipe < 0)
            return errorReply(missingRecipe, -1728);
        if (!isFolder(call.folder))
            return errorReply(missingFile(call.folder), -43);
        QJsonObject updated = recipes[recipe].toObject();
        updated[QStringLiteral("folder")] = call.folder + u'/';
        recipes[recipe] = updated;
        state[QStringLiteral("recipes")] = recipes;
        return QStringLiteral("UPDATED");
    }
    if (call.script == u"recipe-delete" || call.script == u"recipe-remove-if-present") {
        if (recipe < 0)
            return call.script == u"recipe-delete" ? errorReply(missingRecipe, -1728) : QStringLiteral("NOT_EXISTS");
        recipes.removeAt(recipe);
        state[QStringLiteral("recipes")] = recipes;
        return QStringLiteral("DELETED");
    }
    if (call.script == u"recipe-create") {
        QJsonObject created{{QStringLiteral("name"), call.recipe}, {QStringLiteral("folder"), QJsonValue::Null}};
        if (recipe >= 0)
            recipes.removeAt(recipe);
        QString answer = QStringLiteral("SUCCESS");
        if (isFolder(call.folder)) {
            created[QStringLiteral("folder")] = call.folder + u'/';
            created[QStringLiteral("format")] = QStringLiteral("JPEG");
            created[QStringLiteral("quality")] = 90;
        } else {
            answer = QStringLiteral("ERROR:Cannot convert path to alias: %1 (code: -43). Folder may not exist: %2")
                         .arg(missingFile(call.folder), call.folder);
        }
        recipes.append(created);
        state[QStringLiteral("recipes")] = recipes;
        return answer;
    }
    if (call.script == u"export-selection") {
        if (selected.isEmpty())
            return QStringLiteral("ERROR:No variants selected");
        if (recipe < 0)
            return QStringLiteral("ERROR:Recipe '%1' not found. Please check if it was created correctly.")
                .arg(call.recipe);
        const QJsonValue folder = recipes[recipe].toObject().value(QStringLiteral("folder"));
        if (!folder.isString())
            return errorReply(QStringLiteral("Can’t make missing value into type alias."), -1700);
        QJsonArray files;
        QStringList taken;
        for (const QJsonValue &variant : selected) {
            const QJsonValue file = variant.toObject().value(QStringLiteral("file"));
            if (!file.isString())
                continue;
            const QString base = QFileInfo(file.toString()).completeBaseName();
            QString name = base + QStringLiteral(".jpg");
            for (int n = 1; taken.contains(name); ++n)
                name = QStringLiteral("%1_%2.jpg").arg(base).arg(n);
            taken.append(name);
            files.append(QDir(folder.toString()).filePath(name));
        }
        *exportPlan = QJsonObject{{QStringLiteral("recipe"), call.recipe},
                                  {QStringLiteral("folder"), folder.toString()},
                                  {QStringLiteral("files"), files}};
        QJsonArray exports = state.value(QStringLiteral("exports")).toArray();
        exports.append(*exportPlan);
        state[QStringLiteral("exports")] = exports;
        return QStringLiteral("SUCCESS:%1").arg(selected.size());
    }
    return {};
}

// Whether the path came to exist; a test that never makes it has ended, and
// the export with it, within a few minutes.
bool waitForPath(const QString &path)
{
    for (int i = 0; i < 3000; ++i) {
        if (QFileInfo::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Writes the planned files the way an exporting application does: each file
// appears, grows and is closed; nothing is renamed into place.
void writeExport(const QJsonObject &plan, const QJsonObject &settings)
{
    const int bytes = settings.value(QStringLiteral("bytes")).toInt(4096);
    const auto interval = std::chrono::milliseconds(settings.value(QStringLiteral("intervalMs")).toInt(0));
    const auto chunkDelay = std::chrono::milliseconds(settings.value(QStringLiteral("chunkDelayMs")).toInt(0));
    const QJsonObject gates = settings.value(QStringLiteral("gates")).toObject();
    bool first = true;
    for (const QJsonValue &path : plan.value(QStringLiteral("files")).toArray()) {
        if (!first)
            std::this_thread::sleep_for(interval);
        first = false;
        const QString gate = gates.value(QFileInfo(path.toString()).fileName()).toString();
        if (!gate.isEmpty() && !waitForPath(gate))
            return;
        const QByteArray content = fakeExportedImage(path.toString(), bytes);
        QFile file(path.toString());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        const qsizetype half = content.size() / 2;
        file.write(content.left(half));
        file.flush();
        std::this_thread::sleep_for(chunkDelay);
        file.write(content.mid(half));
        file.close();
    }
}

QByteArray bytesOf(const QJsonObject &override, const QString &key)
{
    if (override.contains(key + QStringLiteral("Hex")))
        return QByteArray::fromHex(override.value(key + QStringLiteral("Hex")).toString().toLatin1());
    return override.value(key).toString().toUtf8();
}

class StateFile
{
public:
    explicit StateFile(const QString &path)
        : m_path(path)
    {
        m_lock = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                        0600);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            state = QJsonDocument::fromJson(file.readAll()).object();
    }
    ~StateFile() { unlock(); }

    void save()
    {
        QSaveFile file(m_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(state).toJson());
            file.commit();
        }
    }
    void unlock()
    {
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
    }

    QJsonObject state;

private:
    QString m_path;
    int m_lock = -1;
};

void write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// `count` bytes of filler, a block at a time.
void fill(FILE *stream, qint64 count)
{
    const QByteArray block(64 * 1024, 'x');
    while (count > 0) {
        const qint64 part = std::min<qint64>(count, block.size());
        if (std::fwrite(block.constData(), 1, size_t(part), stream) != size_t(part))
            return;
        count -= part;
    }
    std::fflush(stream);
}

[[noreturn]] void hang()
{
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--idle")})
        hang();
    if (arguments.size() != 2 || arguments[0] != u"-e") {
        write(stderr, "usage: brisvel-fake-script-tool -e <script> | --idle\n");
        return 2;
    }
    const QString statePath = qEnvironmentVariable("BRISVEL_FAKE_SCRIPT_STATE");
    if (statePath.isEmpty()) {
        write(stderr, "BRISVEL_FAKE_SCRIPT_STATE names no state file\n");
        return 2;
    }

    StateFile file(statePath);
    QJsonObject &state = file.state;
    const std::optional<Recognised> call = recognise(arguments[1]);
    QJsonArray calls = state.value(QStringLiteral("calls")).toArray();
    if (call) {
        calls.append(QJsonObject{{QStringLiteral("script"), call->script},
                                 {QStringLiteral("app"), call->app},
                                 {QStringLiteral("recipe"), call->recipe},
                                 {QStringLiteral("folder"), call->folder},
                                 {QStringLiteral("pid"), qint64(::getpid())},
                                 {QStringLiteral("startedAt"), QDateTime::currentMSecsSinceEpoch()}});
    } else {
        calls.append(QJsonObject{{QStringLiteral("script"), QStringLiteral("unrecognised")},
                                 {QStringLiteral("text"), arguments[1]},
                                 {QStringLiteral("pid"), qint64(::getpid())},
                                 {QStringLiteral("startedAt"), QDateTime::currentMSecsSinceEpoch()}});
    }

    QJsonObject override;
    if (call) {
        QJsonObject overrides = state.value(QStringLiteral("overrides")).toObject();
        override = overrides.value(call->script).toObject();
        if (override.contains(QStringLiteral("times"))) {
            const int times = override.value(QStringLiteral("times")).toInt();
            if (times <= 0) {
                override = {};
            } else {
                QJsonObject used = override;
                used[QStringLiteral("times")] = times - 1;
                overrides[call->script] = used;
                state[QStringLiteral("overrides")] = overrides;
            }
        }
    }
    if (override.value(QStringLiteral("grandchild")).toBool()) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Keeps the output, lets go of the state file's lock.
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
            hang();
        }
        QJsonObject call = calls.last().toObject();
        call[QStringLiteral("grandchildPid")] = qint64(grandchild);
        calls[calls.size() - 1] = call;
    }
    state[QStringLiteral("calls")] = calls;
    const bool custom = override.contains(QStringLiteral("stdout")) || override.contains(QStringLiteral("stdoutHex"))
                        || override.contains(QStringLiteral("stderr")) || override.contains(QStringLiteral("stderrHex"))
                        || override.contains(QStringLiteral("exitCode")) || override.contains(QStringLiteral("stdoutFillBytes"))
                        || override.contains(QStringLiteral("stderrFillBytes"));

    Answer answer;
    QJsonObject exportPlan;
    if (!call) {
        answer.standardError = "0:4: syntax error: A identifier can’t go after this identifier. (-2740)\n";
        answer.exitCode = 1;
    } else if (custom) {
        answer.standardOutput = bytesOf(override, QStringLiteral("stdout"));
        answer.standardError = bytesOf(override, QStringLiteral("stderr"));
        answer.exitCode = override.value(QStringLiteral("exitCode")).toInt(0);
    } else if (state.value(QStringLiteral("permission")).toString() == u"denied") {
        answer.standardError = QStringLiteral("0:%1: execution error: Not authorized to send Apple events to %2. (-1743)\n")
                                   .arg(arguments[1].size())
                                   .arg(call->app)
                                   .toUtf8();
        answer.exitCode = 1;
    } else {
        answer.standardOutput = reply(*call, state, &exportPlan).toUtf8() + '\n';
    }
    file.save();
    file.unlock();

    if (override.contains(QStringLiteral("delayMs")))
        std::this_thread::sleep_for(std::chrono::milliseconds(override.value(QStringLiteral("delayMs")).toInt()));
    if (override.value(QStringLiteral("hang")).toBool())
        hang();

    write(stdout, answer.standardOutput);
    fill(stdout, override.value(QStringLiteral("stdoutFillBytes")).toInteger());
    write(stderr, answer.standardError);
    fill(stderr, override.value(QStringLiteral("stderrFillBytes")).toInteger());
    if (!exportPlan.isEmpty()) {
        // The export goes on after the reply, as the application's own work.
        if (::fork() == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            writeExport(exportPlan, state.value(QStringLiteral("export")).toObject());
            ::_exit(0);
        }
    }
    return answer.exitCode;
}
