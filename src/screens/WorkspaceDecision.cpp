/*
 * Picks one of four outcomes from a switch request, the workspace already chosen and the listed
 * workspaces. It returns the kind, the workspace it concerns and a console line. The rules are
 * tried in order, and the first one that matches returns.
 */
#include "screens/WorkspaceDecision.h"

#include <algorithm>

WorkspaceDecision WorkspaceDecision::evaluate(bool forceShowSelection, const std::optional<Tenant> &chosen,
                                              const QList<Tenant> &available)
{
    // Every listed workspace is counted, shared ones included.
    const QString count = QString::number(available.size());
    if (forceShowSelection)
        return {Kind::ShowList, std::nullopt, QStringLiteral("📋 Showing tenant selection (") + count + QStringLiteral(" available)")};

    if (chosen) {
        if (chosen->isShared)
            return {Kind::RefuseChosenShared, chosen,
                    QStringLiteral("⚠️ Selected tenant is shared, blocking access during beta")};
        return {Kind::ProceedWithChosen, chosen,
                QStringLiteral("♻️ Tenant already selected: ") + chosen->name + QStringLiteral(", proceeding to gallery")};
    }

    // Example with nothing chosen: three listed, one of them not shared, gives owned one entry and
    // AutoSelect with it. Three listed with two not shared shows the list, logged as "3 available,
    // 2 non-shared". None owned also shows the list.
    QList<Tenant> owned;
    std::copy_if(available.cbegin(), available.cend(), std::back_inserter(owned),
                 [](const Tenant &tenant) { return !tenant.isShared; });
    if (owned.size() == 1)
        return {Kind::AutoSelect, owned.first(),
                QStringLiteral("🏢 Only 1 non-shared tenant available, auto-selecting: ") + owned.first().name};

    return {Kind::ShowList, std::nullopt,
            QStringLiteral("📋 Showing tenant selection (") + count + QStringLiteral(" available, ")
                + QString::number(owned.size()) + QStringLiteral(" non-shared)")};
}
