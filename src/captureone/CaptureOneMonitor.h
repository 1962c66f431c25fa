#pragma once

#include "captureone/CaptureOneScriptBridge.h"
#include "captureone/CaptureOneSelection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <chrono>
#include <exception>
#include <optional>

class QTimer;
class RunningApplications;
class UserDefaults;

// Tells the screens whether Capture One runs, whether the program may control
// it (the user's consent to automation) and what is selected in it. Polls on a
// timer: each tick looks for Capture One among the running applications and,
// while control is not held back, reads the selection through its own bridge.
// When the program becomes the active application while control is held back,
// it looks once whether the user has allowed it meanwhile.
//
// Scripts stay held back (needsPermission) on the first start of an account
// until the permission probe (requestPermission) or the look on activation
// reaches Capture One. The probe is remembered under
// "CaptureOnePermissionAttempted".
//
// Main thread only; the application scans run on the thread pool. Nothing
// throws or raises an alert: every outcome ends in state and a log line.
class CaptureOneMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(CaptureOneSelection selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(bool isLoadingSelection READ isLoadingSelection NOTIFY isLoadingSelectionChanged)
    // Null when there is none.
    Q_PROPERTY(QString selectionError READ selectionError NOTIFY selectionErrorChanged)
    Q_PROPERTY(bool needsPermission READ needsPermission NOTIFY needsPermissionChanged)
    Q_PROPERTY(bool hasAttemptedPermission READ hasAttemptedPermission NOTIFY hasAttemptedPermissionChanged)
public:
    // Whether the script tool the program drives Capture One through can be
    // run. Without it nothing is asked of Capture One, and no permission is
    // requested: the user has to set the tool first.
    enum class ScriptTool { usable, missing, notExecutable };
    static ScriptTool checkScriptTool(const QString &path);
    static constexpr std::chrono::milliseconds kPollInterval{2000};
    static inline const QString kPermissionAttemptedKey = QStringLiteral("CaptureOnePermissionAttempted");

    struct Options
    {
        // The monitor's own bridge; its applications are the ones the monitor scans.
        CaptureOneScriptBridge::Options bridge;
        std::chrono::milliseconds pollInterval = kPollInterval;
    };

    // Starts polling at once and checks the status once.
    explicit CaptureOneMonitor(UserDefaults &defaults, QObject *parent = nullptr);
    CaptureOneMonitor(UserDefaults &defaults, Options options, QObject *parent = nullptr);
    ~CaptureOneMonitor() override;

    bool isRunning() const { return m_isRunning; }
    CaptureOneSelection selection() const { return m_selection; }
    bool isLoadingSelection() const { return m_isLoadingSelection; }
    QString selectionError() const { return m_selectionError; }
    bool needsPermission() const { return m_needsPermission; }
    bool hasAttemptedPermission() const { return m_hasAttemptedPermission; }
    ScriptTool scriptTool() const { return m_scriptTool; }
    // The path the tool is looked for at (the "scriptToolPath" setting).
    QString scriptToolPath() const;

    // Checks the status, then reads the selection unless control is held back.
    virtual QCoro::Task<> manualRefresh();
    // The permission probe: reads the selection whatever the state says; the
    // system asks the user on the first attempt.
    QCoro::Task<> requestPermission();

    virtual void startMonitoring();
    virtual void stopMonitoring();
    // Whether Capture One runs, from a scan of the running applications.
    virtual QCoro::Task<> checkStatus();
    // Called when the program becomes the active application.
    virtual void recheckPermissionOnActivate();
    // The timer's selection read (in a task of its own); nothing while control is held back.
    virtual void updateSelection();

    CaptureOneScriptBridge &scriptBridge() const { return *m_scriptBridge; }

Q_SIGNALS:
    void isRunningChanged(bool isRunning);
    void selectionChanged(const CaptureOneSelection &selection);
    void isLoadingSelectionChanged(bool isLoadingSelection);
    void selectionErrorChanged(const QString &selectionError);
    void needsPermissionChanged(bool needsPermission);
    void hasAttemptedPermissionChanged(bool hasAttemptedPermission);
    void scriptToolChanged();

private Q_SLOTS:
    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    // A selection read's result: the selection, or the failure.
    struct Read
    {
        std::optional<CaptureOneSelection> selection;
        std::exception_ptr error;
    };

    QCoro::Task<bool> captureOneRuns();
    QCoro::Task<Read> readSelection();
    QCoro::Task<> tick();
    QCoro::Task<> readSelectionOnTimer();
    QCoro::Task<> recheckPermission();

    void applyTimerRead(const Read &read);
    void applyManualRead(const Read &read);
    void applyProbe(const Read &read);
    void applyRecheck(const Read &read);
    void logSelectionChange(const CaptureOneSelection &next) const;

    void setIsRunning(bool running);
    void setSelection(const CaptureOneSelection &selection);
    void setIsLoadingSelection(bool loading);
    void setSelectionError(const QString &error);
    void setNeedsPermission(bool needs);
    void setHasAttemptedPermission(bool attempted);
    // Looks at the tool again; true when it can be run.
    bool refreshScriptTool();

    UserDefaults &m_defaults;
    const std::chrono::milliseconds m_pollInterval;
    RunningApplications &m_applications;
    // Scans of the running applications run here; destroying the pool waits
    // for one under way, so none reads the list after this object is gone.
    QThreadPool m_scans;
    CaptureOneScriptBridge *m_scriptBridge; // a child
    QTimer *m_timer = nullptr;

    bool m_isRunning = false;
    quint64 m_statusLooksStarted = 0;
    quint64 m_statusLookApplied = 0;
    CaptureOneSelection m_selection;
    bool m_isLoadingSelection = false;
    QString m_selectionError;
    bool m_needsPermission = false;
    bool m_hasAttemptedPermission = false;
    ScriptTool m_scriptTool = ScriptTool::usable;
    QString m_scriptToolOverride;
};
