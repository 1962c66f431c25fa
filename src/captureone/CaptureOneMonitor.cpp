/*
 * Drives the monitor's state along two paths that share one set of fields. A timer tick awaits a
 * status look, which scans the running applications on a pool thread, and then starts a selection
 * read. The manual refresh, the permission probe and the activation recheck each run one read of
 * their own through the bridge. Every read ends in one of the apply functions, which turn the
 * selection or the failure kind into properties whose setters emit only on a real change. Each
 * coroutine holds a QPointer to the monitor and stops after any await that finds it destroyed.
 */
#include "captureone/CaptureOneMonitor.h"

#include "captureone/CaptureOneApplication.h"
#include "platform/Console.h"
#include "platform/RunningApplications.h"
#include "platform/UserDefaults.h"
#include "services/api/DeploymentConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

void print(const QString &line)
{
    Console::print(line);
}

QString nameOrUnknown(const std::optional<QString> &name)
{
    return name.value_or(QStringLiteral("Unknown"));
}

QString variants(qint64 count)
{
    return count == 1 ? QStringLiteral("variant") : QStringLiteral("variants");
}

// Turns a read's failure into the kind the apply functions switch on. Anything that is not a
// CaptureOneError counts as scriptExecutionFailed, and so does a parseError. The result therefore
// always holds a value, which each switch dereferences.
std::optional<CaptureOneError::Kind> kindOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureOneError &e) {
        // Never thrown by the bridge; taken like any other script failure.
        if (e.kind() == CaptureOneError::Kind::parseError)
            return CaptureOneError::Kind::scriptExecutionFailed;
        return e.kind();
    } catch (...) {
    }
    return CaptureOneError::Kind::scriptExecutionFailed;
}

const QString kNoDocumentOpen = QStringLiteral("No document open");

} // namespace

CaptureOneMonitor::CaptureOneMonitor(UserDefaults &defaults, QObject *parent)
    : CaptureOneMonitor(defaults, Options{}, parent)
{
}

// The monitor scans the same applications its bridge is given, or the system's list when none is
// set, so a status look and the bridge's own detection read one list.
CaptureOneMonitor::CaptureOneMonitor(UserDefaults &defaults, Options options, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_pollInterval(options.pollInterval)
    , m_applications(options.bridge.applications ? *options.bridge.applications : ProcRunningApplications::system())
    , m_scriptBridge(new CaptureOneScriptBridge(options.bridge, this))
    , m_scriptToolOverride(options.bridge.scriptToolPath)
{
    // The tool is looked at before the first status look. m_scriptTool starts as usable, so only a
    // missing or non-executable tool logs and emits here.
    refreshScriptTool();
    // applyProbe stores the flag whatever the probe's outcome, so only an account that never ran
    // the probe starts with scripts held back. The flag is assigned directly, without a signal,
    // because nothing can be connected yet.
    m_hasAttemptedPermission = m_defaults.boolean(kPermissionAttemptedKey).value_or(false);
    if (!m_hasAttemptedPermission) {
        m_needsPermission = true;
        print(QStringLiteral("⚠️ First launch - no scripts go to Capture One until access is allowed"));
    }
    // The first look starts here instead of after a whole poll interval (2000 ms by default) for
    // the timer's first timeout. The task is not awaited.
    startMonitoring();
    checkStatus();
}

CaptureOneMonitor::~CaptureOneMonitor()
{
    stopMonitoring();
}

CaptureOneMonitor::ScriptTool CaptureOneMonitor::checkScriptTool(const QString &path)
{
    const QFileInfo tool(path);
    if (path.isEmpty() || !tool.exists())
        return ScriptTool::missing;
    return tool.isFile() && tool.isExecutable() ? ScriptTool::usable : ScriptTool::notExecutable;
}

QString CaptureOneMonitor::scriptToolPath() const
{
    return m_scriptToolOverride.isEmpty() ? DeploymentConfig::current().scriptToolPath : m_scriptToolOverride;
}

bool CaptureOneMonitor::refreshScriptTool()
{
    const ScriptTool tool = checkScriptTool(scriptToolPath());
    if (tool != m_scriptTool) {
        m_scriptTool = tool;
        if (tool == ScriptTool::usable)
            print(QStringLiteral("✅ Script tool found: %1").arg(scriptToolPath()));
        else
            print(QStringLiteral("⚠️ Script tool %1: %2")
                      .arg(tool == ScriptTool::missing ? QStringLiteral("missing") : QStringLiteral("not executable"),
                           scriptToolPath()));
        Q_EMIT scriptToolChanged();
    }
    return tool == ScriptTool::usable;
}

void CaptureOneMonitor::startMonitoring()
{
    // Applications starting and ending show in the next poll. Becoming the
    // active application is a signal of the GUI application, which the core
    // does not link: joined by name, when there is one.
    if (QCoreApplication *app = QCoreApplication::instance();
        app && app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") >= 0) {
        // The signal is looked up with indexOfSignal first, so a plain QCoreApplication gets no
        // connection. UniqueConnection keeps a restart after stopMonitoring from calling the slot
        // twice per change.
        connect(app, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                SLOT(onApplicationStateChanged(Qt::ApplicationState)), Qt::UniqueConnection);
    }
    // stopMonitoring deletes the timer, so a later start builds a new one with the same interval
    // and a single timeout connection.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(m_pollInterval);
        connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    m_timer->start();
}

void CaptureOneMonitor::stopMonitoring()
{
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
}

void CaptureOneMonitor::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        recheckPermissionOnActivate();
}

QCoro::Task<bool> CaptureOneMonitor::captureOneRuns()
{
    RunningApplications &applications = m_applications;
    // The scan captures the applications by reference and runs on m_scans. It reports only whether
    // CaptureOneApplication::find matches, not which entry.
    QFuture<bool> scan = QtConcurrent::run(
        &m_scans, [&applications] { return CaptureOneApplication::find(applications.list()).has_value(); });
    const bool runs = co_await scan;
    co_return runs;
}

// Never throws: a failed getSelection is kept as an exception_ptr. Each caller can then check the
// monitor still exists before handing either outcome to its apply function.
QCoro::Task<CaptureOneMonitor::Read> CaptureOneMonitor::readSelection()
{
    Read read;
    try {
        read.selection = co_await m_scriptBridge->getSelection();
    } catch (...) {
        read.error = std::current_exception();
    }
    co_return read;
}

QCoro::Task<> CaptureOneMonitor::tick()
{
    QPointer<CaptureOneMonitor> self(this);
    co_await checkStatus();
    // updateSelection starts only after the status look is applied, so the read sees this tick's
    // m_isRunning. The read is not awaited, so the next tick can begin while it runs.
    if (self)
        updateSelection();
}

QCoro::Task<> CaptureOneMonitor::checkStatus()
{
    QPointer<CaptureOneMonitor> self(this);
    // A poll's look and a manual refresh's may overlap; an older look that
    // ends last must not undo what a newer one found.
    const quint64 look = ++m_statusLooksStarted;
    // Example: a poll starts look 1 and a manual refresh starts look 2. Look 2 finishes first and
    // sets m_statusLookApplied to 2, so look 1 then sees 1 < 2 and drops its result. A look equal
    // to the applied one still passes.
    const bool running = co_await captureOneRuns();
    if (!self || look < m_statusLookApplied)
        co_return;
    // Every applied look checks the script tool again, so a tool installed or made executable
    // while the program runs is found within one poll.
    refreshScriptTool();
    m_statusLookApplied = look;
    if (running == m_isRunning)
        co_return;
    setIsRunning(running);
    print(QStringLiteral("Capture One status changed: %1")
              .arg(running ? QStringLiteral("Running") : QStringLiteral("Not Running")));
}

void CaptureOneMonitor::updateSelection()
{
    // Holding back covers both a missing permission and an unusable tool; neither case starts a
    // scan or a script.
    if (m_needsPermission || m_scriptTool != ScriptTool::usable)
        return;
    readSelectionOnTimer();
}

QCoro::Task<> CaptureOneMonitor::readSelectionOnTimer()
{
    QPointer<CaptureOneMonitor> self(this);
    // A second scan, taken just before the read, keeps a Capture One that quit after the status
    // look from leading into a script. Both this scan and the applied status have to say it runs.
    const bool found = co_await captureOneRuns();
    if (!self)
        co_return;
    // Clearing both fields leaves the screens with neither a selection nor an error while Capture
    // One is absent.
    if (!found || !m_isRunning) {
        setSelection({});
        setSelectionError({});
        co_return;
    }
    // Timer reads are not awaited, so a script slower than the poll interval would otherwise
    // overlap the next one. The flag set below is cleared at the end of applyTimerRead in every
    // branch.
    if (m_isLoadingSelection) {
        print(QStringLiteral("⏸️ Skipping selection update - already loading"));
        co_return;
    }
    setIsLoadingSelection(true);
    setSelectionError({});
    const Read read = co_await readSelection();
    if (self)
        applyTimerRead(read);
}

QCoro::Task<> CaptureOneMonitor::manualRefresh()
{
    QPointer<CaptureOneMonitor> self(this);
    co_await checkStatus();
    // The read needs the status just applied to say running and control not to be held back;
    // otherwise the refresh ends after the status look. It never sets isLoadingSelection, so it
    // can run beside a timer read.
    if (!self || !m_isRunning || m_needsPermission || m_scriptTool != ScriptTool::usable)
        co_return;
    const Read read = co_await readSelection();
    if (self)
        applyManualRead(read);
}

QCoro::Task<> CaptureOneMonitor::requestPermission()
{
    // Without the tool there is nothing to ask permission of: a failure to
    // start it is no refusal, and the probe is not used up.
    if (!refreshScriptTool())
        co_return;
    // The probe ignores needsPermission and isRunning. When Capture One is not running, the bridge
    // fails with notRunning, which applyProbe handles as a permission error while still recording
    // the attempt.
    QPointer<CaptureOneMonitor> self(this);
    const Read read = co_await readSelection();
    if (self)
        applyProbe(read);
}

void CaptureOneMonitor::recheckPermissionOnActivate()
{
    // Runs only while scripts are held back, Capture One ran at the last applied look and the tool
    // can be run. refreshScriptTool comes last, so the tool is only checked when the other two
    // conditions hold.
    if (!m_needsPermission || !m_isRunning || !refreshScriptTool())
        return;
    print(QStringLiteral("🔄 Re-checking permissions (app became active)..."));
    recheckPermission();
}

QCoro::Task<> CaptureOneMonitor::recheckPermission()
{
    QPointer<CaptureOneMonitor> self(this);
    const Read read = co_await readSelection();
    if (self)
        applyRecheck(read);
}

void CaptureOneMonitor::logSelectionChange(const CaptureOneSelection &next) const
{
    // Compares against the current m_selection, so this has to run before setSelection replaces
    // it. Example: 'A' with 3 to 'B' with 3 logs a document switch, while 'A' with 3 to 'B' with 1
    // logs "Switched to 'B': 1 variant".
    const bool nameChanged = next.documentName != m_selection.documentName;
    const bool countChanged = next.count != m_selection.count;
    if (nameChanged && !countChanged)
        print(QStringLiteral("🔄 Document switched: '%1' → '%2'")
                  .arg(nameOrUnknown(m_selection.documentName), nameOrUnknown(next.documentName)));
    else if (nameChanged)
        print(QStringLiteral("🔄 Switched to '%1': %2 %3 selected")
                  .arg(nameOrUnknown(next.documentName))
                  .arg(next.count)
                  .arg(variants(next.count)));
    else if (countChanged)
        print(QStringLiteral("🔄 Selection changed: %1 → %2 variants").arg(m_selection.count).arg(next.count));
}

void CaptureOneMonitor::applyTimerRead(const Read &read)
{
    if (read.selection) {
        logSelectionChange(*read.selection);
        setSelection(*read.selection);
        setSelectionError({});
        setNeedsPermission(false);
        setIsLoadingSelection(false);
        return;
    }
    switch (*kindOf(read.error)) {
    case CaptureOneError::Kind::noDocument:
        print(QStringLiteral("⚠️ No document open in Capture One"));
        setSelection({});
        setSelectionError(kNoDocumentOpen);
        setNeedsPermission(false);
        break;
    // A refusal holds scripts back again, so the timer stops reading until the probe or an
    // activation recheck reaches Capture One.
    case CaptureOneError::Kind::permissionDenied:
        print(QStringLiteral("⚠️ Permission denied for Capture One"));
        setSelection({});
        setSelectionError({});
        setNeedsPermission(true);
        break;
    case CaptureOneError::Kind::notRunning:
        print(QStringLiteral("⚠️ Capture One is not running"));
        setSelection({});
        setSelectionError({});
        setNeedsPermission(false);
        // isRunning drops at once instead of waiting for the next status look, which also stops
        // manual refreshes from reading.
        setIsRunning(false);
        break;
    case CaptureOneError::Kind::scriptExecutionFailed:
    // A script failure keeps the previous selection and shows the description as the error.
    case CaptureOneError::Kind::parseError: {
        const QString description = errorInfoOf(read.error).description;
        print(QStringLiteral("❌ Selection update error: %1").arg(description));
        setSelectionError(QStringLiteral("Script error: %1").arg(description));
        setNeedsPermission(false);
        break;
    }
    }
    setIsLoadingSelection(false);
}

void CaptureOneMonitor::applyManualRead(const Read &read)
{
    // A failed manual refresh only logs; the selection, the error and the permission state stay as
    // they were.
    if (!read.selection) {
        print(QStringLiteral("⚠️ Refresh failed: %1").arg(printedError(read.error)));
        return;
    }
    setSelection(*read.selection);
    setSelectionError({});
    setNeedsPermission(false);
    print(QStringLiteral("🔄 Manual refresh: '%1' with %2 %3")
              .arg(nameOrUnknown(read.selection->documentName))
              .arg(read.selection->count)
              .arg(variants(read.selection->count)));
}

void CaptureOneMonitor::applyProbe(const Read &read)
{
    QString line;
    if (read.selection) {
        setSelection(*read.selection);
        setSelectionError({});
        setNeedsPermission(false);
        line = QStringLiteral("✅ Permission granted!");
    } else {
        switch (*kindOf(read.error)) {
        case CaptureOneError::Kind::noDocument:
            setSelection({});
            setSelectionError(kNoDocumentOpen);
            setNeedsPermission(false);
            line = QStringLiteral("✅ Permission granted! (no documents open)");
            break;
        case CaptureOneError::Kind::permissionDenied:
            setNeedsPermission(true);
            line = QStringLiteral("❌ Permission denied by user");
            break;
        // Any failure other than a missing document or a refusal also holds scripts back,
        // notRunning included.
        default:
            setNeedsPermission(true);
            line = QStringLiteral("❌ Permission error: %1").arg(printedError(read.error));
            break;
        }
    }
    // The attempt is recorded in both the property and the stored defaults whatever the outcome,
    // so the next launch does not start held back. A refusal then shows again through the timer
    // read's permissionDenied branch.
    setHasAttemptedPermission(true);
    m_defaults.setValue(kPermissionAttemptedKey, true);
    print(line);
}

void CaptureOneMonitor::applyRecheck(const Read &read)
{
    if (read.selection) {
        setSelection(*read.selection);
        setSelectionError({});
        setNeedsPermission(false);
        print(QStringLiteral("✅ Permission detected (granted externally)"));
        return;
    }
    // Only a successful read or noDocument releases scripts, since either shows a script reached
    // Capture One. A refusal or any other failure leaves the state as it was.
    switch (*kindOf(read.error)) {
    case CaptureOneError::Kind::noDocument:
        setSelection({});
        setSelectionError(kNoDocumentOpen);
        setNeedsPermission(false);
        print(QStringLiteral("✅ Permission detected (no documents open)"));
        break;
    case CaptureOneError::Kind::permissionDenied:
        print(QStringLiteral("⚠️ Permission still denied"));
        break;
    default:
        print(QStringLiteral("⚠️ Error checking permission: %1").arg(printedError(read.error)));
        break;
    }
}

// Each setter stores and emits only when the value differs, so applying the same outcome
// repeatedly sends no signals.
void CaptureOneMonitor::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
}

void CaptureOneMonitor::setSelection(const CaptureOneSelection &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged(selection);
}

void CaptureOneMonitor::setIsLoadingSelection(bool loading)
{
    if (m_isLoadingSelection == loading)
        return;
    m_isLoadingSelection = loading;
    Q_EMIT isLoadingSelectionChanged(loading);
}

void CaptureOneMonitor::setSelectionError(const QString &error)
{
    // QString's == treats a null and an empty string as equal, so null-ness is compared as well. A
    // change between null, meaning no error, and an empty message still emits.
    if (m_selectionError == error && m_selectionError.isNull() == error.isNull())
        return;
    m_selectionError = error;
    Q_EMIT selectionErrorChanged(error);
}

void CaptureOneMonitor::setNeedsPermission(bool needs)
{
    if (m_needsPermission == needs)
        return;
    m_needsPermission = needs;
    Q_EMIT needsPermissionChanged(needs);
}

void CaptureOneMonitor::setHasAttemptedPermission(bool attempted)
{
    if (m_hasAttemptedPermission == attempted)
        return;
    m_hasAttemptedPermission = attempted;
    Q_EMIT hasAttemptedPermissionChanged(attempted);
}
