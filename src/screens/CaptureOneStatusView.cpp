/*
 * Shows one row: the document title, a status line led by a coloured dot, and either a permission
 * button or a split upload button. Whole-value signals from CaptureOneMonitor and
 * CaptureOneUploadManager lead to refresh. It builds a CaptureOnePanelState from both through
 * inputsOf and applies it only when something differs. Button clicks act on the stored state's
 * action, and uploads run through the static coroutine startJob, which holds QPointers rather than
 * the panel. Showing and hiding tell the upload manager whether the row is on screen, and each
 * time the row comes into view the monitor is asked to look again.
 */
#include "screens/CaptureOneStatusView.h"

#include "captureone/CaptureOneMonitor.h"
#include "captureone/CaptureOneUploadManager.h"
#include "platform/Console.h"
#include "screens/AdaptiveButtonStyle.h"
#include "screens/CaptureOneRow.h"
#include "screens/ScreenDialogs.h"
#include "upload/Uploader.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kDotSize = 8;

QColor dotColor(CaptureOnePanelState::Dot dot)
{
    // Green, and any value the switch does not name, reach the green return after the switch.
    switch (dot) {
    case CaptureOnePanelState::Dot::orange: return QColor(255, 149, 0);
    case CaptureOnePanelState::Dot::red: return QColor(255, 59, 48);
    case CaptureOnePanelState::Dot::green: break;
    }
    return QColor(52, 199, 89);
}

// The status line's filled circle.
class StatusDot : public QWidget
{
public:
    explicit StatusDot(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("captureOneStatusDot"));
        setFixedSize(kDotSize, kDotSize);
    }
    void setColor(const QColor &color)
    {
        // Repaints only on a real change, since refresh sets the colour on every state it applies.
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // With no pen, the filled circle covers exactly the 8 by 8 widget rect and has no outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// Linux has no Automation page in its settings: the access is granted (or
// refused) by whatever runs the program's scripts against Capture One.
ScreenDialogs::Question accessQuestion()
{
    ScreenDialogs::Question question;
    question.title = QStringLiteral("Allow Access to Capture One");
    question.text = QStringLiteral(
        "Brisvel is not allowed to control Capture One. There is no settings page for it here: allow the access "
        "in the tool that passes Brisvel's scripts to Capture One, then come back to Brisvel's window, which checks "
        "again.");
    // A single OK button: openAutomationSettings ignores the answer.
    question.buttons = {QStringLiteral("OK")};
    return question;
}
} // namespace

CaptureOneStatusView::CaptureOneStatusView(CaptureOneMonitor &monitor, CaptureOneUploadManager &uploadManager,
                                           Uploader &uploader, ScreenDialogs &dialogs, QWidget *parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_uploadManager(uploadManager)
    , m_uploader(uploader)
    , m_dialogs(dialogs)
    , m_row(new CaptureOneRow(kLogoCornerRadius, this))
    , m_dot(new StatusDot(m_row))
    , m_permission(new QPushButton(m_row))
    , m_upload(new QToolButton(m_row))
    , m_recipe(new QAction(QStringLiteral("Brisvel Recipe"), this))
    , m_originals(new QAction(QStringLiteral("Original Files"), this))
{
    setObjectName(QStringLiteral("CaptureOneStatusView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    // m_dot was created as a child of m_row; setStatusLead now places it in the status line ahead
    // of the text.
    m_row->setStatusLead(m_dot);

    m_permission->setObjectName(QStringLiteral("captureOnePermissionButton"));
    AdaptiveButtonStyle::apply(m_permission, false);
    AdaptiveButtonStyle::makeLarge(m_permission);
    m_row->addTrailing(m_permission);
    // The action is read from m_state at click time, so the button does what the last applied
    // state offered. Any action other than the two named falls to allowAccess.
    connect(m_permission, &QPushButton::clicked, this, [this] {
        if (m_state.action == CaptureOnePanelState::Action::scriptToolHelp)
            explainScriptTool();
        else if (m_state.action == CaptureOnePanelState::Action::openSettings)
            openAutomationSettings();
        else
            allowAccess();
    });

    // A split button: its own click exports through the recipe, its arrow
    // offers both ways.
    m_upload->setObjectName(QStringLiteral("captureOneUploadButton"));
    // In this mode clicked fires only for the button's main part and the arrow opens the menu. The
    // main part and the recipe entry both call exportWithRecipe.
    m_upload->setPopupMode(QToolButton::MenuButtonPopup);
    m_upload->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_upload->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    AdaptiveButtonStyle::apply(m_upload, false);
    AdaptiveButtonStyle::makeLarge(m_upload);
    m_recipe->setObjectName(QStringLiteral("brisvelRecipeAction"));
    m_originals->setObjectName(QStringLiteral("originalFilesAction"));
    auto *menu = new QMenu(m_upload);
    menu->setObjectName(QStringLiteral("captureOneUploadMenu"));
    menu->addAction(m_recipe);
    menu->addAction(m_originals);
    m_upload->setMenu(menu);
    // Added after the permission button. refresh shows the permission button only for its three
    // actions and the upload button only for uploadMenu, so at most one of them is visible at a
    // time.
    m_row->addTrailing(m_upload);
    connect(m_upload, &QToolButton::clicked, this, &CaptureOneStatusView::exportWithRecipe);
    connect(m_recipe, &QAction::triggered, this, &CaptureOneStatusView::exportWithRecipe);
    connect(m_originals, &QAction::triggered, this, &CaptureOneStatusView::uploadOriginalFiles);

    // Whole changes only: the panel never follows transfer progress.
    connect(&monitor, &CaptureOneMonitor::isRunningChanged, this, &CaptureOneStatusView::refresh);
    connect(&monitor, &CaptureOneMonitor::selectionChanged, this, &CaptureOneStatusView::refresh);
    connect(&monitor, &CaptureOneMonitor::needsPermissionChanged, this, &CaptureOneStatusView::refresh);
    connect(&monitor, &CaptureOneMonitor::hasAttemptedPermissionChanged, this, &CaptureOneStatusView::refresh);
    connect(&uploadManager, &CaptureOneUploadManager::stateChanged, this, &CaptureOneStatusView::refresh);
    connect(&monitor, &CaptureOneMonitor::scriptToolChanged, this, &CaptureOneStatusView::refresh);
    // The job's own words (an error, "Recipe recreated! ...") show on the status line.
    connect(&uploadManager, &CaptureOneUploadManager::errorChanged, this, &CaptureOneStatusView::refresh);
    connect(&uploadManager, &CaptureOneUploadManager::exportProgressChanged, this, &CaptureOneStatusView::refresh);
    m_row->statusLabel()->setTextFormat(Qt::PlainText);
    // Applies the first state now instead of waiting for a signal.
    refresh();
}

CaptureOnePanelState::Inputs CaptureOneStatusView::inputsOf(const CaptureOneMonitor &monitor,
                                                            const CaptureOneUploadManager &uploadManager)
{
    // Copied once, so count, document name and output validity all come from the same reading.
    const CaptureOneSelection selection = monitor.selection();
    CaptureOnePanelState::Inputs in;
    in.isRunning = monitor.isRunning();
    in.needsPermission = monitor.needsPermission();
    in.hasAttemptedPermission = monitor.hasAttemptedPermission();
    in.count = selection.count;
    in.documentName = selection.documentName;
    in.documentOutputValid = selection.documentOutputValid;
    in.jobActive = uploadManager.state().isActive();
    // When the tool is usable, the field keeps its default from Inputs. Otherwise it is true only
    // for the missing state.
    if (monitor.scriptTool() != CaptureOneMonitor::ScriptTool::usable)
        in.scriptToolMissing = monitor.scriptTool() == CaptureOneMonitor::ScriptTool::missing;
    in.jobFailed = !uploadManager.error().isEmpty();
    // An error wins over progress: with both set, the status line carries the error.
    in.jobMessage = in.jobFailed ? uploadManager.error() : uploadManager.exportProgress();
    return in;
}

void CaptureOneStatusView::refresh()
{
    using Action = CaptureOnePanelState::Action;
    const CaptureOnePanelState state = CaptureOnePanelState::from(inputsOf(m_monitor, m_uploadManager));
    // The visibility test makes the first call apply even when the computed state equals the
    // default m_state. It also reapplies when the row's visibility no longer matches.
    if (state == m_state && m_row->isVisibleTo(this) == state.visible)
        return;
    m_state = state;
    m_row->setVisible(state.visible);
    m_row->titleLabel()->setText(state.title);
    m_row->statusLabel()->setText(state.statusText);
    static_cast<StatusDot *>(m_dot)->setColor(dotColor(state.dot));

    const bool permission = state.action == Action::allowAccess || state.action == Action::openSettings
                            || state.action == Action::scriptToolHelp;
    m_permission->setVisible(permission);
    m_permission->setText(state.action == Action::openSettings    ? QStringLiteral("Open Settings")
                          : state.action == Action::scriptToolHelp ? QStringLiteral("Details")
                                                                   : QStringLiteral("Allow Access"));
    // Set to an empty string for every other action, so an earlier explanation does not linger on
    // the status line.
    m_row->statusLabel()->setToolTip(
        state.action == Action::scriptToolHelp
            ? CaptureOnePanelState::scriptToolHelp(m_monitor.scriptTool() == CaptureOneMonitor::ScriptTool::missing,
                                                   m_monitor.scriptToolPath())
            : QString());
    m_upload->setVisible(state.action == Action::uploadMenu);
    m_upload->setText(state.menuLabel);
    m_upload->setEnabled(state.menuEnabled);
    // menuEnabled goes to the button and to both menu entries, so neither way can start a job
    // while disabled.
    m_recipe->setEnabled(state.menuEnabled);
    m_originals->setEnabled(state.menuEnabled);
    // Called on each applied change, so the upload manager also learns when the row appears or
    // disappears while the panel itself stays shown.
    refreshWhenRowAppears();
}

void CaptureOneStatusView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshWhenRowAppears();
}

void CaptureOneStatusView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Cleared so the next show counts as the row appearing and makes the monitor look again.
    m_rowInView = false;
    m_uploadManager.setPanelShowing(this, false);
}

void CaptureOneStatusView::refreshWhenRowAppears()
{
    // Example: with the panel shown, the state visible and m_rowInView false, appeared is true and
    // the monitor refreshes once. Later calls in the same condition give appeared false.
    const bool inView = isVisible() && m_state.visible;
    const bool appeared = inView && !m_rowInView;
    m_rowInView = inView;
    // While the row is on screen it shows the job's words; otherwise they come as an alert.
    m_uploadManager.setPanelShowing(this, inView);
    if (appeared)
        refreshMonitor();
}

void CaptureOneStatusView::refreshMonitor()
{
    m_monitor.manualRefresh();
}

void CaptureOneStatusView::allowAccess()
{
    m_monitor.requestPermission();
}

void CaptureOneStatusView::openAutomationSettings()
{
    // The empty callback ignores which button closed the dialog.
    m_dialogs.ask(window(), accessQuestion(), this, [](int) {});
}

void CaptureOneStatusView::explainScriptTool()
{
    ScreenDialogs::Question question;
    question.title = QStringLiteral("Capture One's Script Tool");
    question.text = CaptureOnePanelState::scriptToolHelp(
        m_monitor.scriptTool() == CaptureOneMonitor::ScriptTool::missing, m_monitor.scriptToolPath());
    question.buttons = {QStringLiteral("OK")};
    m_dialogs.ask(window(), question, this, [](int) {});
}

void CaptureOneStatusView::exportWithRecipe()
{
    startJob(&m_monitor, &m_uploadManager, &m_uploader, Job::recipe);
}

void CaptureOneStatusView::uploadOriginalFiles()
{
    startJob(&m_monitor, &m_uploadManager, &m_uploader, Job::originals);
}

QCoro::Task<> CaptureOneStatusView::startJob(QPointer<CaptureOneMonitor> monitor,
                                             QPointer<CaptureOneUploadManager> uploadManager,
                                             QPointer<Uploader> uploader, Job job)
{
    // The selection is read afresh before counting, since the one on screen may be out of date.
    co_await monitor->manualRefresh();
    // The screen that owned the monitor is gone: nothing tells what is selected now.
    if (!monitor || !uploadManager || !uploader)
        co_return;
    const qint64 count = monitor->selection().count;
    if (count <= 0) {
        // Reported through the upload manager. Its errorChanged signal makes the panel show the
        // message on the status line.
        uploadManager->setError(kNoVariantsError);
        co_return;
    }
    // The awaits keep the coroutine running until the upload manager finishes, and nothing of the
    // panel is touched meanwhile.
    if (job == Job::recipe) {
        Console::print(QStringLiteral("📸 Exporting %1 selected variants").arg(count));
        co_await uploadManager->exportAndUpload(*uploader);
    } else {
        Console::print(QStringLiteral("📸 Uploading %1 original files").arg(count));
        co_await uploadManager->uploadOriginals(*uploader);
    }
}
