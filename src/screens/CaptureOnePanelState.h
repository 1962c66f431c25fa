#pragma once

#include <QString>
#include <optional>

// What the Capture One panel shows for the monitor's and the job's state,
// apart from any widget.
struct CaptureOnePanelState
{
    struct Inputs
    {
        bool isRunning = false;
        bool needsPermission = false;
        bool hasAttemptedPermission = false;
        // Of the current selection.
        qint64 count = 0;
        std::optional<QString> documentName;
        std::optional<bool> documentOutputValid;
        // The export job is preparing, exporting, uploading or completing.
        bool jobActive = false;
        // The script tool cannot be used: missing (true) or not executable (false).
        std::optional<bool> scriptToolMissing;
        // The job's last words for the user (its error, or a notice such as
        // "Recipe recreated! Try uploading again."); shown while no job runs.
        QString jobMessage;
        // The job's words are its failure (an export cancelled or cut short,
        // files not uploaded), not a notice.
        bool jobFailed = false;
    };

    // Green: all is well; orange: Capture One needs the user; red: the last job failed.
    enum class Dot { green, orange, red };
    enum class Action { none, allowAccess, openSettings, uploadMenu, scriptToolHelp };

    // False: the panel takes no space at all.
    bool visible = false;
    QString title;
    QString statusText;
    Dot dot = Dot::green;
    Action action = Action::none;
    // The Upload menu's label, and whether it can be used.
    QString menuLabel;
    bool menuEnabled = false;

    static CaptureOnePanelState from(const Inputs &inputs);
    // The exporting bar's line: "Preparing export..." or "Waiting for export...".
    static QString exportingSubtitle(bool preparing);
    // What the "Script Tool" button explains: what is missing, the setting
    // that names it, and where the README says more.
    static QString scriptToolHelp(bool missing, const QString &path);

    bool operator==(const CaptureOnePanelState &) const = default;
};
