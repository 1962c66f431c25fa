#include "screens/CaptureOnePanelState.h"

CaptureOnePanelState CaptureOnePanelState::from(const Inputs &in)
{
    CaptureOnePanelState state;
    state.visible = in.isRunning;
    if (!in.isRunning)
        return state;

    state.title = in.documentName.value_or(QStringLiteral("Capture One"));
    const bool outputInvalid = in.documentOutputValid == false;
    if (in.scriptToolMissing) {
        state.dot = Dot::orange;
        state.statusText = *in.scriptToolMissing ? QStringLiteral("Script tool not found")
                                                 : QStringLiteral("Script tool cannot be run");
        state.action = Action::scriptToolHelp;
        return state;
    }
    const bool jobSays = !in.jobActive && !in.jobMessage.isEmpty();
    state.dot = in.needsPermission || outputInvalid ? Dot::orange : Dot::green;
    // A failure on the status line is not shown as all well.
    if (!in.needsPermission && jobSays && in.jobFailed)
        state.dot = Dot::red;

    if (in.needsPermission)
        state.statusText = QStringLiteral("Not allowed to control Capture One yet");
    else if (jobSays)
        state.statusText = in.jobMessage;
    else if (!in.documentName)
        state.statusText = QStringLiteral("Running");
    else if (outputInvalid)
        state.statusText = QStringLiteral("Set the default output folder in Capture One!");
    else if (in.count <= 0)
        state.statusText = QStringLiteral("No variants selected");
    else
        state.statusText = QString::number(in.count) + QStringLiteral(" variant")
            + (in.count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" selected");

    if (in.needsPermission) {
        state.action = in.hasAttemptedPermission ? Action::openSettings : Action::allowAccess;
    } else if (in.count >= 1 && !outputInvalid) {
        state.action = Action::uploadMenu;
        state.menuLabel = in.jobActive ? QStringLiteral("Exporting...") : QStringLiteral("Upload");
        state.menuEnabled = !in.jobActive;
    }
    return state;
}

QString CaptureOnePanelState::scriptToolHelp(bool missing, const QString &path)
{
    const QString what = missing
        ? QStringLiteral("Brisvel controls Capture One through a script tool, and there is none at \"%1\".").arg(path)
        : QStringLiteral("The script tool at \"%1\" cannot be run: it is not an executable file.").arg(path);
    return what
        + QStringLiteral(" Set \"scriptToolPath\" in the configuration file that BRISVEL_CONFIG names to the tool's "
                         "path (and make it executable). The README's Configuration section explains the file. "
                         "Brisvel looks again every few seconds.");
}

QString CaptureOnePanelState::exportingSubtitle(bool preparing)
{
    return preparing ? QStringLiteral("Preparing export...") : QStringLiteral("Waiting for export...");
}
