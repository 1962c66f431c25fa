/*
 * Runs scripts against Capture One through an external script tool and builds higher-level
 * operations on them: reading the selection, the document type and file paths, keeping an export
 * recipe pointed at a folder, and exporting. Each operation first finds Capture One among the
 * running applications, which are scanned on a pool thread, and caches its bundle ID and name. It
 * then passes scripts built by CaptureOneScripts to executeAppleScript, which turns the tool's
 * ending, exit code and error text into either a reply or a CaptureOneError. Replies are text
 * markers such as "ERROR:", "SUCCESS" or "EXISTS:" that each caller parses. POSIX helpers create
 * and check the export folders.
 */
#include "captureone/CaptureOneScriptBridge.h"

#include "captureone/CaptureOneApplication.h"
#include "captureone/CaptureOneScripts.h"
#include "platform/Console.h"
#include "platform/ProgramFolders.h"
#include "platform/ReadableText.h"
#include "platform/SerialProcessRunner.h"
#include "services/api/DeploymentConfig.h"
#include "upload/UploadError.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marker a script puts before a failure it reports itself; callers strip its 6 characters with
// mid(6).
const QString kError = QStringLiteral("ERROR:");

void print(const QString &line)
{
    Console::print(line);
}

// The bridge went away while an operation of it was waiting.
CaptureOneError stopped()
{
    return CaptureOneError::scriptExecutionFailed(QStringLiteral("The request to Capture One was stopped"));
}

// The text when the bytes are valid UTF-8 throughout.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless decoding keeps nothing between calls, and hasError reports any invalid sequence.
    // One bad byte, such as a lone 0xFF, therefore yields nullopt rather than text with
    // replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A folder URL's path as scripts get it: without a trailing "/".
QString folderPath(const QUrl &folder)
{
    QString path = folder.toLocalFile();
    // Example: "/tmp/out//" becomes "/tmp/out", while "/" stays "/" because the loop keeps at
    // least one character.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

[[noreturn]] void throwPosix(int errorNumber)
{
    // The error number becomes a GenericError carrying the domain and description that
    // posixErrorInfo gives for it.
    throw GenericError(posixErrorInfo(errorNumber).domain, errorNumber, posixErrorInfo(errorNumber).description);
}

// mkdir -p: the folder and any missing parents with `mode` (less the umask);
// an existing folder is no error. The system's error otherwise.
void createFolder(const QString &path, mode_t mode = 0777)
{
    const QByteArray encoded = QFile::encodeName(path);
    // The search starts at index 1, so the leading "/" of an absolute path gives no empty part.
    // Example: "/a/b/c" makes "/a", then "/a/b", then "/a/b/c", and EEXIST at any step is passed
    // over.
    for (qsizetype slash = encoded.indexOf('/', 1); ; slash = encoded.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? encoded : encoded.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), mode) != 0 && errno != EEXIST)
            throwPosix(errno);
        if (slash < 0)
            break;
    }
    // mkdir also reports EEXIST when the path names a file, so the final stat confirms a directory
    // and throws ENOTDIR otherwise.
    struct stat st{};
    if (::stat(encoded.constData(), &st) != 0)
        throwPosix(errno);
    if (!S_ISDIR(st.st_mode))
        throwPosix(ENOTDIR);
}

bool pathExists(const QString &path)
{
    struct stat st{};
    // lstat does not follow links, so a link counts as existing even when its target does not.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The marks of the system refusing the program control of the application
// (the user's Automation consent), as the script tool reports them.
bool isPermissionRefusal(const QString &errorText)
{
    // A match of any one mark, as a substring anywhere in the error text, counts as a refusal.
    for (const char *mark : {"(-600)", "(-1743)", "(-1728)", "not allowed", "permission"}) {
        if (errorText.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

} // namespace

CaptureOneScriptBridge::CaptureOneScriptBridge(QObject *parent)
    : CaptureOneScriptBridge(Options{}, parent)
{
}

// When the options name no applications, the system's list is scanned. The runner is a child of
// the bridge and is bounded by the script timeout.
CaptureOneScriptBridge::CaptureOneScriptBridge(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_applications(m_options.applications ? *m_options.applications : ProcRunningApplications::system())
    , m_runner(new SerialProcessRunner(m_options.scriptTimeout, this))
{
}

CaptureOneScriptBridge::~CaptureOneScriptBridge() = default;

void CaptureOneScriptBridge::clearCache()
{
    // Both parts are reset together because detectCaptureOne trusts the cache only while both are
    // set.
    m_detectedBundleId.reset();
    m_detectedAppName.reset();
}

QCoro::Task<QList<RunningApplication>> CaptureOneScriptBridge::runningApplications()
{
    QPointer<CaptureOneScriptBridge> self(this);
    RunningApplications &applications = m_applications;
    // Reading /proc is file work: off the calling thread.
    QFuture<QList<RunningApplication>> scan =
        QtConcurrent::run(&m_scans, [&applications] { return applications.list(); });
    QList<RunningApplication> list = co_await scan;
    // The bridge may be destroyed while the scan runs; throwing stopped keeps the caller from
    // touching its members after the await.
    if (!self)
        throw stopped();
    co_return list;
}

QCoro::Task<std::optional<CaptureOneScriptBridge::Application>> CaptureOneScriptBridge::detectCaptureOne()
{
    // With a cached bundle ID, a fresh scan only has to confirm it is still running. The cached
    // name is returned without running find again.
    if (m_detectedBundleId && m_detectedAppName) {
        const QList<RunningApplication> applications = co_await runningApplications();
        // Another operation of this bridge may have changed the cache meanwhile.
        if (m_detectedBundleId && m_detectedAppName) {
            for (const RunningApplication &application : applications) {
                if (application.bundleIdentifier == m_detectedBundleId) {
                    print(QStringLiteral("🔍 Using cached: '%1' (bundle ID: %2)")
                              .arg(*m_detectedAppName, *m_detectedBundleId));
                    co_return Application{*m_detectedBundleId, *m_detectedAppName};
                }
            }
            // The cached application is gone, so the full search below runs on a new scan.
            clearCache();
            print(QStringLiteral("🔍 Cache cleared - app is no longer running"));
        }
    }

    const QList<RunningApplication> applications = co_await runningApplications();
    print(QStringLiteral("🔍 Searching for Capture One in %1 running apps...").arg(applications.size()));
    const std::optional<RunningApplication> match = CaptureOneApplication::find(applications);
    // A match without a bundle ID or a name can be neither cached nor addressed, so it counts as
    // not found.
    if (!match || !match->bundleIdentifier || !match->localizedName) {
        print(QStringLiteral("❌ Capture One not found in running apps"));
        co_return std::nullopt;
    }
    m_detectedBundleId = match->bundleIdentifier;
    m_detectedAppName = match->localizedName;
    print(QStringLiteral("✅ Detected Capture One:"));
    print(QStringLiteral("   App Name: '%1'").arg(*m_detectedAppName));
    print(QStringLiteral("   Bundle ID: %1").arg(*m_detectedBundleId));
    co_return Application{*m_detectedBundleId, *m_detectedAppName};
}

QCoro::Task<CaptureOneScriptBridge::Application> CaptureOneScriptBridge::requireRunningCaptureOne()
{
    const std::optional<Application> application = co_await detectCaptureOne();
    if (!application)
        throw CaptureOneError::notRunning();
    // A second scan runs even after a fresh detection. If Capture One has gone since, the cache is
    // cleared and notRunning thrown, so the next call searches from scratch.
    const QList<RunningApplication> applications = co_await runningApplications();
    for (const RunningApplication &running : applications) {
        if (running.bundleIdentifier == application->first)
            co_return *application;
    }
    clearCache();
    throw CaptureOneError::notRunning();
}

QCoro::Task<QString> CaptureOneScriptBridge::executeAppleScript(QString script)
{
    // An empty scriptToolPath option means the deployment's configured tool. The script reaches
    // the tool as the argument after "-e".
    const QString program =
        m_options.scriptToolPath.isEmpty() ? DeploymentConfig::current().scriptToolPath : m_options.scriptToolPath;
    // The timeout and the output limit are read before the await so the messages below can quote
    // them.
    const std::chrono::milliseconds timeout = m_runner->timeout();
    const qsizetype outputLimit = m_runner->outputLimit();
    QStringList arguments{QString::fromLatin1("-e"), script};
    const ChildProcessResult result = co_await m_runner->run(program, std::move(arguments));

    switch (result.ending) {
    case ChildProcessResult::Ending::Abandoned:
        throw stopped();
    case ChildProcessResult::Ending::FailedToStart:
        throw CaptureOneError::scriptExecutionFailed(result.errorString);
    case ChildProcessResult::Ending::TimedOut: {
        // Example: a 2500 ms timeout is reported as "2.5" seconds, and a 30000 ms one as "30".
        const QString seconds = QString::number(double(timeout.count()) / 1000.0);
        print(QStringLiteral("⏱️ The script tool gave no answer within %1 seconds and was stopped").arg(seconds));
        throw CaptureOneError::scriptExecutionFailed(
            QStringLiteral("Capture One did not answer within %1 seconds").arg(seconds));
    }
    case ChildProcessResult::Ending::OutputTooLong:
        print(QStringLiteral("❌ The script tool wrote more than %1 bytes on one stream and was stopped")
                  .arg(outputLimit));
        throw CaptureOneError::scriptExecutionFailed(QStringLiteral("The script tool's answer was too long"));
    case ChildProcessResult::Ending::Exited:
        // Only exit code 0 counts as success. Standard output that is not valid UTF-8 becomes an
        // empty reply, and every reply is trimmed.
        if (result.exitCode == 0)
            co_return strictUtf8(result.standardOutput).value_or(QString()).trimmed();
        // A non-zero exit and a crash both fall through to the error text below.
        break;
    case ChildProcessResult::Ending::Crashed:
        break;
    }

    // Undecodable error output is reported as "Unknown error", which matches no refusal mark and
    // so ends as a script failure.
    const QString errorText = strictUtf8(result.standardError).value_or(QStringLiteral("Unknown error"));
    print(QStringLiteral("🔍 Script tool error output: %1").arg(ReadableText::consoleField(errorText)));
    print(QStringLiteral("🔍 Termination status: %1").arg(result.exitCode));
    // A refusal becomes permissionDenied, which the monitor uses to hold scripts back; every other
    // failure carries the tool's error text.
    if (isPermissionRefusal(errorText)) {
        print(QStringLiteral("🚫 Detected as permission error"));
        throw CaptureOneError::permissionDenied();
    }
    print(QStringLiteral("❌ Detected as script execution error"));
    throw CaptureOneError::scriptExecutionFailed(errorText);
}

QCoro::Task<std::optional<QString>> CaptureOneScriptBridge::getDocumentType()
{
    const Application application = co_await requireRunningCaptureOne();
    const QString reply = co_await executeAppleScript(CaptureOneScripts::documentKind(application.second));
    // A failure the script reports itself gives nullopt instead of throwing, so exportSelected
    // carries on without a type.
    if (reply.startsWith(kError)) {
        print(QStringLiteral("⚠️ Could not detect document type: %1").arg(ReadableText::consoleField(reply)));
        co_return std::nullopt;
    }
    // Lowercased so callers can compare with "session" and "catalog"; for example, "Session"
    // becomes "session".
    const QString kind = reply.trimmed().toLower();
    print(QStringLiteral("📄 Document type detected: %1").arg(ReadableText::consoleField(kind)));
    co_return kind;
}

QCoro::Task<CaptureOneSelection> CaptureOneScriptBridge::getSelection()
{
    const Application application = co_await requireRunningCaptureOne();
    const QString reply = co_await executeAppleScript(CaptureOneScripts::selectionSummary(application.second));
    // Failures from detection or the script propagate to the caller; only a successful reply is
    // parsed by fromReply.
    co_return CaptureOneSelection::fromReply(reply);
}

QCoro::Task<QList<QUrl>> CaptureOneScriptBridge::getSelectedFilePaths()
{
    const Application application = co_await requireRunningCaptureOne();
    const QString script = CaptureOneScripts::filePaths(application.second);
    print(QStringLiteral("📂 Getting file paths of selected variants..."));
    const QString reply = co_await executeAppleScript(script);
    if (reply.startsWith(kError))
        throw CaptureOneError::scriptExecutionFailed(QString(reply).remove(kError));
    const QList<QUrl> urls = CaptureOneScripts::parseFilePaths(reply);
    print(QStringLiteral("✅ Found %1 file paths").arg(urls.size()));
    co_return urls;
}

QString CaptureOneScriptBridge::createRecipeScript(const QString &appName, const QString &recipeName,
                                                   const QUrl &outputPath)
{
    // The output folder goes to the script as a local path without a trailing slash, the same form
    // ensureRecipe compares against.
    return CaptureOneScripts::recipeCreate(appName, recipeName, folderPath(outputPath));
}

QCoro::Task<> CaptureOneScriptBridge::ensureRecipe(QString name, QUrl outputFolder, std::optional<QString> documentType)
{
    // Uses detectCaptureOne directly, without the second scan that requireRunningCaptureOne adds.
    const std::optional<Application> application = co_await detectCaptureOne();
    if (!application)
        throw CaptureOneError::notRunning();
    const QString appName = application->second;
    const QString path = folderPath(outputFolder);

    const QString checkScript = CaptureOneScripts::recipeCheck(appName, name);
    print(QStringLiteral("📋 Checking if recipe '%1' exists...").arg(name));
    const QString check = co_await executeAppleScript(checkScript);
    print(QStringLiteral("📋 Result: '%1'").arg(check));

    bool deleteFirst = false;
    // "EXISTS:" is 7 characters, and the rest is the recipe's output path. Both sides get a
    // trailing slash, so "/x/out" and "/x/out/" compare equal.
    if (check.startsWith(QLatin1String("EXISTS:"))) {
        const QString existing = check.mid(7).trimmed();
        const QString normalized = withTrailingSlash(existing);
        const QString expected = withTrailingSlash(path);
        const bool match = normalized == expected;
        print(QStringLiteral("📊 Path comparison:"));
        print(QStringLiteral("   Raw existing path from recipe: '%1'").arg(existing));
        print(QStringLiteral("   Normalized existing path:      '%1'").arg(normalized));
        print(QStringLiteral("   Expected path:                 '%1'").arg(expected));
        print(QStringLiteral("   Paths match: %1").arg(match ? QStringLiteral("true") : QStringLiteral("false")));
        // A different output path leads to deleting and recreating the recipe.
        if (!match) {
            deleteFirst = true;
        } else {
            print(QStringLiteral("✅ Recipe '%1' exists with correct output path (as string)").arg(name));
            print(QStringLiteral("🔄 Refreshing alias by resetting location AND type (preserves quality settings)..."));
            // When nothing exists at the path, the folder is created before the refresh script
            // runs.
            if (!pathExists(path)) {
                createFolder(path);
                print(QStringLiteral("📁 Created output folder: %1").arg(path));
            }
            const QString refresh = co_await executeAppleScript(CaptureOneScripts::recipeRefresh(appName, name, path));
            print(QStringLiteral("📋 Update result: '%1'").arg(refresh));
            // Only "UPDATED" counts as a refresh. Any other reply, and a refreshed recipe in a
            // session, fall through to deleting and recreating. A missing document type is not
            // "session", so the refresh stands.
            if (refresh == u"UPDATED") {
                print(QStringLiteral("✅ Recipe alias refreshed (location + type set)"));
                if (documentType != QStringLiteral("session"))
                    co_return;
                print(QStringLiteral("⚠️  Session detected - forcing recipe recreate to ensure valid alias"));
            } else {
                print(QStringLiteral("⚠️  Update failed: %1").arg(refresh));
                print(QStringLiteral("🔄 Will delete and recreate instead..."));
            }
            deleteFirst = true;
        }
    } else if (check == u"NOT_EXISTS") {
        print(QStringLiteral("ℹ️  Recipe '%1' doesn't exist, creating new recipe...").arg(name));
    } else if (check.startsWith(kError)) {
        print(QStringLiteral("⚠️  Could not check recipe: %1").arg(check));
        print(QStringLiteral("⚠️  Will attempt to create recipe anyway..."));
    }

    if (deleteFirst) {
        print(QStringLiteral("🔄 Deleting existing recipe to recreate with fresh settings..."));
        // The delete's reply is only logged; creation follows whatever it says.
        const QString deleted = co_await executeAppleScript(CaptureOneScripts::recipeDelete(appName, name));
        print(QStringLiteral("📋 Delete result: '%1'").arg(deleted));
    }

    const QString createScript = createRecipeScript(appName, name, outputFolder);
    print(QStringLiteral("🔨 Creating recipe '%1' with output: %2").arg(name, path));
    const QString created = co_await executeAppleScript(createScript);
    print(QStringLiteral("📋 Result: '%1'").arg(created));
    // A reported failure throws. Any reply other than "SUCCESS" is only logged as unexpected, and
    // ensureRecipe still returns normally.
    if (created.startsWith(kError)) {
        const QString message = created.mid(6);
        print(QStringLiteral("❌ Recipe creation failed: %1").arg(message));
        throw CaptureOneError::scriptExecutionFailed(QStringLiteral("Failed to create recipe: %1").arg(message));
    }
    if (created == u"SUCCESS") {
        print(QStringLiteral("✅ Created recipe '%1' with output: %2").arg(name, path));
        print(QStringLiteral("ℹ️  You can customize quality, watermarks, and metadata in Capture One"));
    } else {
        print(QStringLiteral("⚠️  Unexpected create result: '%1'").arg(created));
    }
}

QCoro::Task<> CaptureOneScriptBridge::forceRecreateRecipe(QString name, QUrl outputFolder)
{
    const std::optional<Application> application = co_await detectCaptureOne();
    if (!application)
        throw CaptureOneError::notRunning();
    const QString appName = application->second;
    const QString path = folderPath(outputFolder);

    print(QStringLiteral("🔄 Force recreating recipe '%1'...").arg(name));
    // The removal's reply is only logged, and creation runs whether or not anything was removed.
    const QString removed = co_await executeAppleScript(CaptureOneScripts::recipeRemoveIfPresent(appName, name));
    if (removed == u"DELETED")
        print(QStringLiteral("🗑️  Deleted existing recipe '%1'").arg(name));
    else if (removed == u"NOT_EXISTS")
        print(QStringLiteral("ℹ️  Recipe '%1' didn't exist").arg(name));
    else if (removed.startsWith(kError))
        print(QStringLiteral("⚠️  Could not delete recipe: %1").arg(removed));

    print(QStringLiteral("📋 Force creating recipe with app: '%1'").arg(appName));
    print(QStringLiteral("📁 Recipe output folder: %1").arg(path));
    const QString created = co_await executeAppleScript(createRecipeScript(appName, name, outputFolder));
    // As in ensureRecipe, a reported failure throws; here, though, a reply other than SUCCESS
    // passes without a log line.
    if (created.startsWith(kError))
        throw CaptureOneError::scriptExecutionFailed(QStringLiteral("Failed to create recipe: %1").arg(created.mid(6)));
    if (created == u"SUCCESS") {
        print(QStringLiteral("✅ Created recipe '%1' with output: %2").arg(name, path));
        print(QStringLiteral("ℹ️  You can customize quality, watermarks, and metadata in Capture One"));
    }
}

QCoro::Task<qint64> CaptureOneScriptBridge::exportSelected(QString recipeName, QUrl outputFolder)
{
    const Application application = co_await requireRunningCaptureOne();
    const auto &[bundleId, appName] = application;
    const QString path = folderPath(outputFolder);
    // The output folder is created before the document type is asked for, so a folder error throws
    // before any script runs.
    createFolder(path);

    const std::optional<QString> kind = co_await getDocumentType();
    // An unknown type (nullopt) matches neither branch and goes straight to the recipe setup.
    if (kind == QStringLiteral("session")) {
        print(QStringLiteral("📄 Session detected - output is implicitly set, no action needed"));
    } else if (kind == QStringLiteral("catalog")) {
        const QString output = co_await executeAppleScript(CaptureOneScripts::catalogOutput(appName));
        // A catalog without an output location stops the export before the recipe is touched. An
        // ERROR: reply to this check is only logged, and the export continues.
        if (output == u"NOT_SET")
            throw CaptureOneError::scriptExecutionFailed(QStringLiteral(
                "This catalog does not have a default output location set. Please set it in Capture One (File → "
                "Catalog Settings → Output) before exporting."));
        if (output.startsWith(kError))
            print(QStringLiteral("⚠️ Could not check catalog output status: %1").arg(output));
    }

    print(QStringLiteral("📋 Setting up recipe '%1'...").arg(recipeName));
    std::exception_ptr setupError;
    // The setup error is caught only to log guidance with the folder path. It is kept in an
    // exception_ptr and rethrown unchanged after the try.
    try {
        co_await ensureRecipe(recipeName, outputFolder, kind);
    } catch (...) {
        setupError = std::current_exception();
    }
    if (setupError) {
        print(QStringLiteral("⚠️ Could not setup recipe automatically: %1").arg(printedError(setupError)));
        print(QStringLiteral("⚠️ Please manually check the '%1' recipe in Capture One").arg(recipeName));
        print(QStringLiteral("⚠️ Make sure its output location is set to: %1").arg(path));
        std::rethrow_exception(setupError);
    }

    print(QStringLiteral("✅ Recipe is ready with output: %1").arg(path));
    try {
        const QString script = CaptureOneScripts::exportSelection(appName, recipeName);
        print(QStringLiteral("🎬 Exporting with '%1' using recipe '%2'").arg(appName, recipeName));
        print(QStringLiteral("📁 Export destination: %1").arg(path));
        const QString reply = co_await executeAppleScript(script);
        print(QStringLiteral("📋 Export script result: '%1'").arg(ReadableText::consoleField(reply)));
        print(QStringLiteral("📋 Export initiated for output: %1").arg(path));
        if (reply.startsWith(kError)) {
            const QString message = reply.mid(6);
            print(QStringLiteral("❌ Export script returned error: %1").arg(message));
            throw CaptureOneError::scriptExecutionFailed(message);
        }
        if (reply.startsWith(QLatin1String("SUCCESS:"))) {
            // "SUCCESS:" is 8 characters, and the count after it is parsed; an unparsable count
            // gives 0. Example: "SUCCESS:12" returns 12.
            const qint64 count = CaptureOneScripts::parseInteger(QStringView(reply).mid(8)).value_or(0);
            print(QStringLiteral("✅ Export command completed successfully"));
            print(QStringLiteral("   - Variants exported: %1").arg(count));
            print(QStringLiteral("   - Expected output folder: %1").arg(path));
            print(QStringLiteral("   - App used: '%1'").arg(appName));
            co_return count;
        }
        if (reply == u"SUCCESS") {
            print(QStringLiteral("✅ Export command completed successfully (no count)"));
            print(QStringLiteral("   - Expected output folder: %1").arg(path));
            print(QStringLiteral("   - App used: '%1'").arg(appName));
            // A bare "SUCCESS" carries no count and is reported as 1.
            co_return 1;
        }
        print(QStringLiteral("⚠️ Unexpected export response: '%1'").arg(ReadableText::consoleField(reply)));
        print(QStringLiteral("⚠️ This might mean Capture One does not understand this version of the script"));
        throw CaptureOneError::scriptExecutionFailed(QStringLiteral("Unexpected response: %1").arg(reply));
    } catch (const CaptureOneError &error) {
        print(QStringLiteral("❌ CaptureOne error during export: %1").arg(error.printed()));
        print(QStringLiteral("   - App: '%1'").arg(appName));
        print(QStringLiteral("   - Bundle ID: %1").arg(bundleId));
        print(QStringLiteral("   - Output folder: %1").arg(path));
        throw;
    }
}

QUrl CaptureOneScriptBridge::exportFolder()
{
    const QString dataHome = ProgramFolders::dataHome();
    // Without a data folder nothing can be created, so this throws before touching the filesystem.
    if (dataHome.isEmpty())
        throw CaptureOneError::scriptExecutionFailed(QStringLiteral("Could not access Brisvel's data folder"));
    // The data folder itself gets the default mode less the umask, while the two folders below ask
    // for 0700.
    createFolder(dataHome);
    // The program's one data folder, beside its crash reports.
    const QString brisvel = dataHome + QStringLiteral("/brisvel");
    createFolder(brisvel, 0700);
    const QString exports = brisvel + QStringLiteral("/CaptureOneExports");
    createFolder(exports, 0700);

    // Whatever lands here is uploaded: it has to be the user's own folder, not
    // a link to somewhere else, and nobody else may write into it.
    const QByteArray encoded = QFile::encodeName(exports);
    struct stat st{};
    // lstat looks at the path itself, so a symlink there is seen as a link and rejected rather
    // than followed.
    if (::lstat(encoded.constData(), &st) != 0)
        throwPosix(errno);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        throwPosix(ENOTDIR);
    // The folder has to belong to the effective user; otherwise the call fails with EACCES.
    if (st.st_uid != ::geteuid())
        throwPosix(EACCES);
    // mkdir's mode is reduced by the umask, and an existing folder keeps its old mode. So the bits
    // are set to exactly 0700 whenever they differ: 0755 is changed, while 0700 is left alone.
    if ((st.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        throwPosix(errno);
    return QUrl::fromLocalFile(exports);
}
