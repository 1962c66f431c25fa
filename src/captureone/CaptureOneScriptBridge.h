#pragma once

#include "captureone/CaptureOneError.h"
#include "captureone/CaptureOneSelection.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

class SerialProcessRunner;

// Drives Capture One with AppleScript through the system's script tool, one
// child process per script: finds the running Capture One and remembers it,
// reads the current document's kind, its selection and the selection's files,
// keeps the program's export recipe pointed at the export folder and starts
// exports. Scripts of one bridge run one after another, never at once; a
// script that does not answer within the time-out is killed and fails.
//
// Raises no alert and publishes nothing: callers decide what the user sees.
// Lives on the thread that made it (the main thread); every operation resumes
// there. Destroying the bridge kills its running script; the operations in
// flight then fail with scriptExecutionFailed.
class CaptureOneScriptBridge : public QObject
{
    Q_OBJECT
public:
    using CaptureOneError = ::CaptureOneError;

    // The application found: its identifier and the name scripts address.
    using Application = std::pair<QString, QString>;

    // Long enough for the user to answer the system's question whether the
    // program may control Capture One, and for large selections.
    static constexpr std::chrono::milliseconds kDefaultScriptTimeout{120'000};

    struct Options
    {
        // Empty: the deployment configuration's script tool, read at each run.
        QString scriptToolPath;
        std::chrono::milliseconds scriptTimeout = kDefaultScriptTimeout;
        // None: the user's processes (/proc).
        RunningApplications *applications = nullptr;
    };

    explicit CaptureOneScriptBridge(QObject *parent = nullptr);
    explicit CaptureOneScriptBridge(Options options, QObject *parent = nullptr);
    ~CaptureOneScriptBridge() override;

    // The running Capture One, from the cache while the remembered one still
    // runs, else from a fresh search. None when none runs.
    virtual QCoro::Task<std::optional<Application>> detectCaptureOne();
    // Lower case ("catalog", "session"); none when Capture One answers with an error.
    virtual QCoro::Task<std::optional<QString>> getDocumentType();
    virtual QCoro::Task<CaptureOneSelection> getSelection();
    // Removes the recipe when present and makes it anew, writing into the folder.
    virtual QCoro::Task<> forceRecreateRecipe(QString name, QUrl outputFolder);
    // Leaves a recipe that already writes into the folder as it is (only its
    // folder set again), else makes it anew; a session's recipe is always made anew.
    virtual QCoro::Task<> ensureRecipe(QString name, QUrl outputFolder, std::optional<QString> documentType);
    // The image files of the selected variants, in Capture One's order.
    virtual QCoro::Task<QList<QUrl>> getSelectedFilePaths();
    // Has Capture One process the selection with the recipe into the folder;
    // returns how many variants it started. Files arrive afterwards.
    virtual QCoro::Task<qint64> exportSelected(QString recipeName, QUrl outputFolder);

    // The private folder exports go to (…/brisvel/CaptureOneExports under the
    // user's data folder), created owner-only when missing. Fails when it is a
    // link, not a folder or not the user's own.
    static QUrl exportFolder();

    // The detection cache.
    std::optional<QString> detectedBundleId() const { return m_detectedBundleId; }
    std::optional<QString> detectedAppName() const { return m_detectedAppName; }

protected:
    // The remembered Capture One, checked once more to still run; notRunning otherwise.
    QCoro::Task<Application> requireRunningCaptureOne();
    // Runs one script; its standard output, trimmed.
    QCoro::Task<QString> executeAppleScript(QString script);
    static QString createRecipeScript(const QString &appName, const QString &recipeName, const QUrl &outputPath);

private:
    QCoro::Task<QList<RunningApplication>> runningApplications();
    void clearCache();

    const Options m_options;
    RunningApplications &m_applications;
    // Scans of the running applications run here; destroying the pool waits
    // for one under way, so none reads the list after this object is gone.
    QThreadPool m_scans;
    SerialProcessRunner *m_runner;
    std::optional<QString> m_detectedBundleId;
    std::optional<QString> m_detectedAppName;
};
