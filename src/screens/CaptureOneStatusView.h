#pragma once

#include "screens/CaptureOnePanelState.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class CaptureOneMonitor;
class CaptureOneRow;
class CaptureOneUploadManager;
class QAction;
class QPushButton;
class QToolButton;
class ScreenDialogs;
class Uploader;

// The Capture One panel of the Upload tab: Capture One's open document, a
// status line with a coloured dot, and one control: the permission button, or
// the Upload menu that exports the selection through the program's recipe
// ("Brisvel Recipe", also the button's own click) or uploads the original
// files. Takes no space while Capture One is not running. Holds no state of
// its own: it shows the monitor's and the job's, and what it starts keeps
// running when the panel goes away.
class CaptureOneStatusView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLogoCornerRadius = 12;
    static inline const QString kNoVariantsError =
        QStringLiteral("No variants selected. Please select variants in Capture One.");

    CaptureOneStatusView(CaptureOneMonitor &monitor, CaptureOneUploadManager &uploadManager, Uploader &uploader,
                         ScreenDialogs &dialogs, QWidget *parent = nullptr);

    const CaptureOnePanelState &state() const { return m_state; }
    // The row itself; hidden while Capture One is not running.
    CaptureOneRow *row() const { return m_row; }
    QPushButton *permissionButton() const { return m_permission; }
    QToolButton *uploadButton() const { return m_upload; }
    QAction *recipeAction() const { return m_recipe; }
    QAction *originalsAction() const { return m_originals; }

    // The panel's actions; each runs on its own and none waits for another.
    void refreshMonitor();
    void allowAccess();
    // Where the system has no settings page to grant the access, says what to do instead.
    void openAutomationSettings();
    // What the script tool needs, when it is missing or cannot be run.
    void explainScriptTool();
    void exportWithRecipe();
    void uploadOriginalFiles();

    static CaptureOnePanelState::Inputs inputsOf(const CaptureOneMonitor &monitor,
                                                 const CaptureOneUploadManager &uploadManager);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class Job { recipe, originals };

    void refresh();
    // The monitor looks again each time the row comes into view.
    void refreshWhenRowAppears();
    // The selection read again, then the job started when anything is selected.
    // Holds none of the panel: it goes on when the panel is gone.
    static QCoro::Task<> startJob(QPointer<CaptureOneMonitor> monitor, QPointer<CaptureOneUploadManager> uploadManager,
                                  QPointer<Uploader> uploader, Job job);

    CaptureOneMonitor &m_monitor;
    CaptureOneUploadManager &m_uploadManager;
    Uploader &m_uploader;
    ScreenDialogs &m_dialogs;
    CaptureOnePanelState m_state;
    bool m_rowInView = false;

    CaptureOneRow *m_row;
    QWidget *m_dot;
    QPushButton *m_permission;
    QToolButton *m_upload;
    QAction *m_recipe;
    QAction *m_originals;
};
