#pragma once

#include "screens/BrowseContext.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class WorkspaceSelectionModel;

// The first screen after sign-in: the user's workspaces as cards under the
// user's avatar and address, with "Create Workspace" (the web app), a loading
// view, an error view with "Try Again" and an empty view. It passes on by
// itself when the choice is made or obvious (WorkspaceSelectionModel) and
// refuses shared workspaces with the "Beta Limitation" alert.
class WorkspaceSelectionView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kSharedAlertTitle = QStringLiteral("Beta Limitation");
    static inline const QString kSharedAlertMessage = QStringLiteral(
        "Accessing shared workspaces is not yet available during the beta. Please stay tuned for updates!");

    WorkspaceSelectionView(const BrowseContext &context, bool forceShowSelection, std::function<void()> onTenantSelected,
                           QWidget *parent = nullptr);

    WorkspaceSelectionModel &model() const { return *m_model; }
    // The alert while it shows, none otherwise.
    QMessageBox *sharedTenantAlert() const { return m_alert; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showContent();
    void rebuildList();
    void updateRings();
    void showSharedTenantAlert();
    void openCreateWorkspace();

    BrowseContext m_context;
    WorkspaceSelectionModel *m_model;
    QStackedWidget *m_pages;
    QWidget *m_loadingPage;
    QWidget *m_errorPage;
    QLabel *m_errorText;
    QWidget *m_listPage;
    QVBoxLayout *m_cards = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_emptyPage;
    QPointer<QMessageBox> m_alert;
    bool m_loadedOnce = false;
};
