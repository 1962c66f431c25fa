#include "screens/CaptureOnePanelState.h"

CaptureOnePanelState CaptureOnePanelState::from(const Inputs &in)
{
    CaptureOnePanelState state;
    state.visible = in.isRunning;
    if (!in.isRunning)
        return state;

    state.title = in.documentName.value_or(QStringLiteral("Capture One"));
    const bool outputInvalid = in.documentOutputValid == false;
    state.dot = in.needsPermission || outputInvalid ? Dot::orange : Dot::green;

    if (in.needsPermission)
        state.statusText = QStringLiteral("Privacy & Security → Automation");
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

QString CaptureOnePanelState::exportingSubtitle(bool preparing)
{
    return preparing ? QStringLiteral("Preparing export...") : QStringLiteral("Waiting for export...");
}
