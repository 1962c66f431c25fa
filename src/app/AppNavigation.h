#pragma once

#include "services/api/GalleryDetails.h"
#include "services/api/Tenant.h"

#include <QObject>
#include <optional>

// The signed-in screens, in the order a user passes them.
enum class AppNavigationState { workspaceSelection, gallerySelection, gallery };

// Where the signed-in router is, and why. It starts on the workspace choice
// each time the router appears; the screens' callbacks, the selected gallery
// and the switch-workspace announcement move it. Main thread only.
class AppNavigation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppNavigationState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool forceShowWorkspaceSelection READ forceShowWorkspaceSelection NOTIFY forceShowWorkspaceSelectionChanged)
public:
    using QObject::QObject;

    AppNavigationState state() const { return m_state; }
    // The workspace list shows even when a workspace is chosen already.
    bool forceShowWorkspaceSelection() const { return m_forceShowWorkspaceSelection; }

    // The router came on screen: a workspace chosen earlier (restored at
    // launch) goes straight to its galleries.
    void appear(bool hasTenant);
    void tenantSelected();
    void gallerySelected();
    void back();
    // The uploader's selected gallery changed (not its value at appearance).
    void selectedGalleryChanged(bool isSet);
    void switchWorkspace();

    // "Brisvel (Beta)" on the lists, the gallery's title (or name, or
    // "Untitled") on the gallery screen, "Gallery" when none is selected.
    static QString title(AppNavigationState state, const std::optional<GalleryDetails> &selectedGallery);
    // "Workspaces" on the list, else the chosen workspace's name ("Workspace").
    static QString subtitle(AppNavigationState state, const std::optional<Tenant> &tenant);

Q_SIGNALS:
    void stateChanged(AppNavigationState state);
    void forceShowWorkspaceSelectionChanged(bool force);

private:
    void setState(AppNavigationState state);
    void setForceShowWorkspaceSelection(bool force);

    AppNavigationState m_state = AppNavigationState::workspaceSelection;
    bool m_forceShowWorkspaceSelection = false;
};
