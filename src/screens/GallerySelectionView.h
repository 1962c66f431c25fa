#pragma once

#include "screens/BrowseContext.h"
#include "screens/CreateGallerySheet.h"
#include "screens/GalleryOptionsSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

class GalleryGridView;
class GallerySelectionModel;
class QLabel;
class QStackedWidget;
class QToolButton;

// The galleries of the chosen workspace as a grid of cards, loaded afresh on
// each showing (most recently changed first) and kept current by the realtime
// socket (GalleryListModel). The top bar sorts ("More Options"), creates a
// gallery and opens the account menu. Choosing a card checks its permissions
// first (GallerySelectionModel) and raises "Check Permissions" when uploads
// are not allowed.
class GallerySelectionView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kPermissionAlertTitle = QStringLiteral("Check Permissions");
    static inline const QString kPermissionAlertMessage =
        QStringLiteral("You don't have permission to upload to this gallery. Please ask an admin to get access.");

    GallerySelectionView(const BrowseContext &context, std::function<void()> onGallerySelected,
                         QWidget *parent = nullptr);

    GallerySelectionModel &selection() const { return *m_selection; }
    GalleryGridView *grid() const { return m_grid; }
    QToolButton *optionsButton() const { return m_options; }
    // The open popover, sheet or alert; none while closed.
    GalleryOptionsSheet *optionsSheet() const { return m_optionsSheet; }
    CreateGallerySheet *createSheet() const { return m_createSheet; }
    QMessageBox *permissionAlert() const { return m_alert; }

    void showCreateGallerySheet();
    void toggleOptions();

    // The chosen workspace's name, above the grid.
    QLabel *workspaceNameLabel() const { return m_workspaceName; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showWorkspaceName();

    void showContent();
    void showPermissionAlert();

    BrowseContext m_context;
    GallerySelectionModel *m_selection;
    QStackedWidget *m_pages;
    QWidget *m_loadingPage;
    QWidget *m_errorPage;
    QLabel *m_errorText;
    QLabel *m_workspaceName;
    QWidget *m_gridPage;
    GalleryGridView *m_grid;
    QWidget *m_emptyPage;
    QToolButton *m_options;
    QPointer<GalleryOptionsSheet> m_optionsSheet;
    QPointer<CreateGallerySheet> m_createSheet;
    QPointer<QMessageBox> m_alert;
    bool m_loadedOnce = false;
};
