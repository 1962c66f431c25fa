/*
 * Builds the screen for one selected gallery. The toolbar holds a back button, the Upload/Stream
 * switch and a gallery menu; the tab content sits in a stack, with a status area beneath it.
 * updateStatusArea gathers uploader, live-folder and Capture One state into
 * GalleryStatusArea::choose and shows the parts chosen. The menu copies the share link, opens the
 * web page or asks to delete. deleteGallery runs the removal as a coroutine that may finish after
 * the screen is gone. The screen owns the folder-monitoring manager and the Capture One monitor,
 * and several child views hold references to them.
 */
#include "screens/GalleryView.h"

#include "captureone/CaptureOneUploadManager.h"
#include "platform/AppError.h"
#include "platform/Console.h"
#include "platform/UrlOpener.h"
#include "screens/Artwork.h"
#include "screens/CaptureOneExportingStatus.h"
#include "screens/CaptureOneStatusView.h"
#include "screens/DropAreaView.h"
#include "screens/GalleryLinks.h"
#include "screens/GalleryMenuContent.h"
#include "screens/LiveFolderUploadStatus.h"
#include "screens/ManualUploadStatus.h"
#include "screens/ScreenParts.h"
#include "screens/StreamingView.h"
#include "services/ErrorAlertManager.h"
#include "services/account/Authenticator.h"
#include "services/GalleryActions.h"
#include "services/api/EnvironmentManager.h"
#include "upload/FolderMonitoringManager.h"
#include "upload/Uploader.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Pixel spacings around the tab content and status area, and the size of the toolbar icons.
constexpr int kSidePadding = 24;
constexpr int kBottomPadding = 12;
constexpr int kBelowTabContent = 12;
constexpr int kToolbarIconSize = 16;
// How long the status area takes to slide in when it appears.
constexpr std::chrono::milliseconds kStatusAreaAnimation{300};

QString galleryLabel(const std::optional<GalleryDetails> &gallery)
{
    // Stands in for the title in the delete question when no gallery is selected.
    if (!gallery)
        return QStringLiteral("this gallery");
    return gallery->displayTitle();
}

// One half of the Upload/Stream switch: the chosen half filled with the
// desktop's selection colour, so it stands out in light and dark alike; the
// keyboard focus as a ring in the text colour.
QString segmentStyle(bool leading)
{
    // The leading half drops its right border, so the two halves share a single 1 px line between
    // them.
    const QString corners = leading
        ? QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px; border-right-width: 0px;")
        : QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;");
    // On focus the border grows by 1 px and the padding shrinks by 1 px. For example, 1 px border
    // plus 4 px padding and 2 px border plus 3 px padding both total 5 px, so the segment keeps
    // its size.
    return QStringLiteral("QPushButton { padding: 4px 18px; border: 1px solid palette(mid); background: palette(button);"
                          " color: palette(button-text); font-weight: 600; %1 }"
                          "QPushButton:hover:!checked { background: palette(midlight); }"
                          "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                          " border-color: palette(highlight); }"
                          "QPushButton:focus { border: 2px solid palette(text); padding: 3px 17px; outline: none; }")
        .arg(corners);
}
} // namespace

GalleryView::GalleryView(Uploader &uploader, Authenticator &authenticator, Context context,
                         std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_uploader(uploader)
    , m_authenticator(authenticator)
    , m_context(context)
    , m_onBack(std::move(onBack))
    , m_folderManager(std::make_unique<FolderMonitoringManager>(uploader, context.alerts, context.defaults))
    , m_captureOneMonitor(std::make_unique<CaptureOneMonitor>(m_context.defaults, m_context.captureOneMonitor))
{
    setObjectName(QStringLiteral("GalleryView"));
    auto *screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    screen->addWidget(makeToolbar());

    auto *body = new QVBoxLayout;
    body->setContentsMargins(kSidePadding, 0, kSidePadding, kBottomPadding);
    body->setSpacing(0);
    screen->addLayout(body, 1);

    // The first widget added becomes the stack's current one, so the drop area shows until
    // setSelectedTab switches to streaming.
    m_tabs = new QStackedWidget(this);
    m_dropArea = new DropAreaView(m_context.dialogs, m_tabs);
    m_streaming = new StreamingView(*m_folderManager, m_context.dialogs, m_tabs);
    m_tabs->addWidget(m_dropArea);
    m_tabs->addWidget(m_streaming);
    body->addWidget(m_tabs, 1);
    body->addSpacing(kBelowTabContent);
    connect(m_dropArea, &DropAreaView::filesSelected, this, &GalleryView::handleFilesSelected);

    m_statusWidget = new QWidget(this);
    m_statusWidget->setObjectName(QStringLiteral("statusArea"));
    auto *status = new QVBoxLayout(m_statusWidget);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(0);
    // Every part is parented to the status widget and placed in one column. At most one bar is
    // shown at a time, plus the Capture One panel when the choice allows it.
    m_liveStatus = new LiveFolderUploadStatus(*m_folderManager, uploader, m_statusWidget);
    m_manualStatus = new ManualUploadStatus(uploader, m_statusWidget);
    connect(m_manualStatus, &ManualUploadStatus::showingOutcomeChanged, this, &GalleryView::updateStatusArea);
    m_exportingStatus = new CaptureOneExportingStatus(m_context.captureOneJob, m_statusWidget);
    m_captureOnePanel = new CaptureOneStatusView(*m_captureOneMonitor, m_context.captureOneJob, uploader,
                                                 m_context.dialogs, m_statusWidget);
    // Every part starts hidden; updateStatusArea shows only the ones chosen.
    for (QWidget *part : {static_cast<QWidget *>(m_liveStatus), static_cast<QWidget *>(m_manualStatus),
                          static_cast<QWidget *>(m_exportingStatus), static_cast<QWidget *>(m_captureOnePanel)}) {
        status->addWidget(part);
        part->hide();
    }
    m_statusWidget->hide();
    body->addWidget(m_statusWidget);

    m_menu = new GalleryMenuContent([this] { copyGalleryLink(); }, [this] { openGalleryInBrowser(); },
                                    [this] { showDeleteAlert(); }, this);

    // Each of these changes can alter the choice, so each one recomputes the whole area.
    for (auto signal : {&Uploader::isUploadingChanged, &Uploader::uploadStateChanged, &Uploader::uploadQueueChanged})
        connect(&uploader, signal, this, &GalleryView::updateStatusArea);
    connect(m_folderManager.get(), &FolderMonitoringManager::selectedFolderChanged, this,
            &GalleryView::updateStatusArea);
    connect(m_captureOneMonitor.get(), &CaptureOneMonitor::isRunningChanged, this, &GalleryView::updateStatusArea);
    connect(&m_context.captureOneJob, &CaptureOneUploadManager::stateChanged, this, &GalleryView::updateStatusArea);
    // Sets the initial state. When nothing is to show, the early return in updateStatusArea keeps
    // everything hidden.
    updateStatusArea();

    // Escape goes back to the gallery grid, as the back button does; dialogs
    // and menus of the screen take their own Escape first.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut fires only while focus is inside this screen, not anywhere in the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // With the menu open, a first Escape only closes it; a second Escape goes back.
        if (isGalleryMenuShown()) {
            closeGalleryMenu();
            return;
        }
        if (m_onBack)
            m_onBack();
    });
}

// The live folder's watcher goes with its manager (files already handed to the
// uploader stay queued), the Capture One monitor with the screen (a job it
// started goes on); the views that observe them go first.
GalleryView::~GalleryView()
{
    // The destructor body runs before the unique_ptr members are destroyed, and QWidget deletes
    // children only after that. These three views hold references to the managers, so they are
    // deleted here first.
    delete m_liveStatus;
    delete m_streaming;
    delete m_captureOnePanel;
}

QWidget *GalleryView::makeToolbar()
{
    auto *toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("galleryToolbar"));
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(8, 6, 8, 6);
    // Icons are tinted once, with the palette as it is at build time.
    const QColor symbolColor = palette().color(QPalette::ButtonText);

    auto *back = new QToolButton(toolbar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(Artwork::symbolIcon(QStringLiteral("chevron.left"), symbolColor));
    back->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    back->setToolTip(QStringLiteral("Back to Gallery Selection"));
    back->setAccessibleName(back->toolTip());
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    row->addWidget(back);
    row->addStretch(1);

    // The tab picker: one segment per tab.
    auto *group = new QButtonGroup(toolbar);
    // Exclusive, so checking one segment unchecks the other.
    group->setExclusive(true);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const GalleryTab tab : GalleryTabs::all()) {
        auto *segment = new QPushButton(GalleryTabs::rawValue(tab), toolbar);
        segment->setObjectName(tab == GalleryTab::upload ? QStringLiteral("uploadTab") : QStringLiteral("streamTab"));
        segment->setCheckable(true);
        // The initial check follows m_selectedTab.
        segment->setChecked(tab == m_selectedTab);
        segment->setAutoDefault(false);
        // Upload is the leading segment because GalleryTabs::all lists it first.
        segment->setStyleSheet(segmentStyle(tab == GalleryTab::upload));
        group->addButton(segment);
        segments->addWidget(segment);
        connect(segment, &QPushButton::clicked, this, [this, tab] { setSelectedTab(tab); });
        (tab == GalleryTab::upload ? m_uploadTab : m_streamTab) = segment;
    }
    row->addLayout(segments);
    // Centred: the back and menu buttons at either side are of one size.
    row->addStretch(1);

    m_menuButton = new QToolButton(toolbar);
    m_menuButton->setObjectName(QStringLiteral("moreOptionsButton"));
    m_menuButton->setIcon(Artwork::symbolIcon(QStringLiteral("ellipsis"), symbolColor));
    m_menuButton->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    m_menuButton->setToolTip(QStringLiteral("More Options"));
    m_menuButton->setAccessibleName(m_menuButton->toolTip());
    m_menuButton->setAutoRaise(true);
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        // The button toggles the menu, matching what Escape does when the menu is open.
        if (isGalleryMenuShown())
            closeGalleryMenu();
        else
            showGalleryMenu();
    });
    row->addWidget(m_menuButton);
    return toolbar;
}

void GalleryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // std::exchange returns the old value, so only the first showing moves the focus.
    if (std::exchange(m_wasShown, true))
        return;
    // Opened: the keyboard starts on the tab's main button.
    if (m_selectedTab == GalleryTab::upload)
        ScreenParts::focusFirstControl(this, m_dropArea->chooseButton());
}

void GalleryView::setSelectedTab(GalleryTab tab)
{
    // The checks are set before the early return, so calls from outside the toolbar also move the
    // check onto the right segment.
    m_uploadTab->setChecked(tab == GalleryTab::upload);
    m_streamTab->setChecked(tab == GalleryTab::stream);
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    m_tabs->setCurrentWidget(tab == GalleryTab::upload ? static_cast<QWidget *>(m_dropArea) : m_streaming);
    // Back on Upload the live folder is given up: the Stream tab starts empty again.
    if (tab == GalleryTab::upload)
        m_folderManager->stopWatching();
    // The tab is one of the inputs to the status choice, so the area is recomputed.
    updateStatusArea();
    Q_EMIT selectedTabChanged(tab);
}

void GalleryView::updateStatusArea()
{
    // Takes a fresh snapshot of every input on each call; nothing is cached between calls.
    GalleryStatusArea::Inputs in;
    in.tab = m_selectedTab;
    in.hasLiveFolder = !m_folderManager->selectedFolder().isEmpty();
    in.isUploading = m_uploader.isUploading();
    in.isCaptureOneUploading = m_uploader.isCaptureOneUploading();
    in.queueIsEmpty = m_uploader.uploadQueue().isEmpty();
    in.uploadState = m_uploader.uploadState();
    in.captureOneRunning = m_captureOneMonitor->isRunning();
    const ExportJobState job = m_context.captureOneJob.state();
    in.captureOneJobActive = job.isActive();
    in.captureOneJobExporting =
        job.kind() == ExportJobState::Kind::preparing || job.kind() == ExportJobState::Kind::exporting;
    in.uploadOutcomeShown = m_manualStatus->isShowingOutcome();
    const GalleryStatusArea area = GalleryStatusArea::choose(in);
    // Returns early when nothing changed. The second test keeps the shown state in line with the
    // choice even when the choice itself repeats, for example on the first call from the
    // constructor.
    if (area == m_statusArea && m_statusWidget->isVisibleTo(this) == area.isVisible())
        return;
    // Computed before m_statusArea is overwritten. The slide runs only from hidden to shown.
    const bool appearing = area.isVisible() && !m_statusArea.isVisible();
    m_statusArea = area;

    m_liveStatus->setVisible(area.isStreamingFolder);
    m_manualStatus->setVisible(area.showsUploadStatus && area.uploadBar == GalleryStatusArea::UploadBar::manual);
    m_exportingStatus->setVisible(area.showsUploadStatus
                                  && area.uploadBar == GalleryStatusArea::UploadBar::captureOneExporting);
    m_captureOnePanel->setVisible(area.showsCaptureOnePanel);
    m_statusWidget->setVisible(area.isVisible());
    if (appearing) {
        // The area slides in; a change from one bar to another does not.
        auto *slide = new QPropertyAnimation(m_statusWidget, "maximumHeight", m_statusWidget);
        slide->setDuration(int(kStatusAreaAnimation.count()));
        slide->setEasingCurve(QEasingCurve::InOutQuad);
        slide->setStartValue(0);
        slide->setEndValue(m_statusWidget->sizeHint().height());
        // When the slide ends the cap is lifted, so later content that needs more height is not
        // clipped at the animated value.
        connect(slide, &QPropertyAnimation::finished, m_statusWidget,
                [widget = m_statusWidget] { widget->setMaximumHeight(QWIDGETSIZE_MAX); });
        // The animation deletes itself when it stops.
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    Q_EMIT statusAreaChanged();
}

void GalleryView::handleFilesSelected(const QList<QUrl> &files, UploadMethod method)
{
    Console::print(QStringLiteral("📁 Files selected: %1 via %2").arg(files.size()).arg(rawValue(method)));
    // Selected files are queued as local files; the uploader takes over from here.
    m_uploader.queueFiles(files, method, UploadSource::local, std::nullopt);
}

bool GalleryView::isGalleryMenuShown() const
{
    return m_menu->isVisible();
}

void GalleryView::showGalleryMenu()
{
    // The menu opens anchored to the toolbar button.
    m_menu->popup(m_menuButton);
}

void GalleryView::closeGalleryMenu()
{
    m_menu->hide();
}

void GalleryView::copyGalleryLink()
{
    const std::optional<GalleryDetails> gallery = m_uploader.selectedGallery();
    const std::optional<Tenant> workspace = m_authenticator.tenant();
    // Nothing is copied without both a selected gallery and a workspace; the link needs both.
    if (!gallery || !workspace)
        return;
    const std::optional<QString> link =
        GalleryLinks::shareLink(*gallery, *workspace, m_context.environment.currentHosts().webUrl);
    if (!link)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared before the link is set.
    clipboard->clear();
    clipboard->setText(*link);
    closeGalleryMenu();
}

void GalleryView::openGalleryInBrowser()
{
    const std::optional<GalleryDetails> gallery = m_uploader.selectedGallery();
    if (!gallery)
        return;
    const std::optional<QUrl> address =
        GalleryLinks::webAddress(*gallery, m_context.environment.currentHosts().webUrl);
    if (address)
        m_context.browser.openUrl(*address);
    // The menu closes even when no address could be built.
    closeGalleryMenu();
}

ScreenDialogs::Question GalleryView::deleteQuestion(const std::optional<GalleryDetails> &gallery, bool isDeleting)
{
    ScreenDialogs::Question question;
    question.title = QStringLiteral("Delete Gallery");
    // While a deletion runs, the question shows its progress text instead of asking.
    question.text = isDeleting ? QStringLiteral("Deleting gallery...")
                               : QStringLiteral("Are you sure you want to delete \"") + galleryLabel(gallery)
            + QStringLiteral("\"? This action cannot be undone.");
    question.buttons = {QStringLiteral("Cancel"), QStringLiteral("Delete")};
    // Index 0 is Cancel and index 1 is Delete. Cancel is both the cancel and the default button,
    // so neither Escape nor Enter deletes anything.
    question.cancelButton = 0;
    question.defaultButton = 0;
    question.destructiveButton = 1;
    question.icon = ScreenDialogs::Question::Icon::warning;
    return question;
}

void GalleryView::showDeleteAlert()
{
    // The menu closes before the question opens.
    closeGalleryMenu();
    m_context.dialogs.ask(this, deleteQuestion(m_uploader.selectedGallery(), m_isDeleting), this, [this](int button) {
        // 1 is the Delete button, by the order set in deleteQuestion.
        if (button == 1)
            deleteGallery();
    });
}

void GalleryView::setDeleting(bool deleting)
{
    // Emits only on a real change.
    if (deleting == m_isDeleting)
        return;
    m_isDeleting = deleting;
    Q_EMIT isDeletingChanged(deleting);
}

QCoro::Task<> GalleryView::deleteGallery()
{
    const std::optional<GalleryDetails> gallery = m_uploader.selectedGallery();
    // One deletion at a time: a second "Delete" while one runs is not sent.
    if (!gallery || m_isDeleting)
        co_return;
    // Everything needed after the await is captured now, because this screen may be destroyed
    // while the removal runs.
    QPointer<GalleryView> self(this);
    // The services outlive the screen: the outcome is applied even when the
    // user left the screen meanwhile, not once the program has ended.
    QPointer<Uploader> uploader(&m_uploader);
    QPointer<ErrorAlertManager> alerts(&m_context.alerts);
    GalleryActions &galleries = m_context.galleries;
    const std::function<void()> onBack = m_onBack;
    // Set before the await, so a second Delete during the removal stops at the check above.
    setDeleting(true);

    std::exception_ptr failure;
    // The exception is stored rather than allowed to escape, so the cleanup below runs after
    // success and failure alike.
    try {
        co_await galleries.remove(gallery->id);
    } catch (...) {
        failure = std::current_exception();
    }

    // The deleting state is reset whether the removal failed or not, as long as the screen still
    // exists.
    if (self)
        self->setDeleting(false);
    // With either service gone, nothing more is applied.
    if (!uploader || !alerts)
        co_return;
    if (failure) {
        alerts->showError(QStringLiteral("Delete Failed"),
                          QStringLiteral("Could not delete gallery: ") + errorInfoOf(failure).description, nullptr,
                          ErrorContext::General);
        co_return;
    }
    // Only the deleted gallery is let go, not one chosen since.
    if (uploader->selectedGallery() && uploader->selectedGallery()->id == gallery->id)
        uploader->setSelectedGallery(std::nullopt);
    // Goes back only while the screen still exists.
    if (self && onBack)
        onBack();
}
