#pragma once

#include "services/api/Tenant.h"

#include <QList>
#include <QString>
#include <optional>

// What the workspace screen does when its workspaces are known: pass on by
// itself when the choice is made or obvious, refuse a shared workspace that was
// chosen before (shared workspaces cannot be used yet), else show the list.
struct WorkspaceDecision
{
    enum class Kind {
        ShowList,
        // The chosen workspace is shared: alert, and clear the choice.
        RefuseChosenShared,
        // The chosen workspace stays; move on to its galleries.
        ProceedWithChosen,
        // `tenant` is the only workspace the user owns: choose it and move on.
        AutoSelect,
    };

    Kind kind = Kind::ShowList;
    std::optional<Tenant> tenant;
    // The console line that explains the decision.
    QString logLine;

    // The first rule that matches: the list forced by a switch request; a
    // workspace chosen already (whether still listed or not); exactly one that
    // is not shared; the list.
    static WorkspaceDecision evaluate(bool forceShowSelection, const std::optional<Tenant> &chosen,
                                      const QList<Tenant> &available);
};
