/*
 * Builds the gallery-choice screen. A top bar holds the workspace name, the sort popover, "Create
 * Gallery" and the account button. Below it, a stack of pages shows loading, error, grid or empty.
 * showContent picks the page from the GalleryListModel state whenever that model signals a change.
 * Card choices go to GallerySelectionModel, whose permissionDenied signal opens the alert. The
 * popover, the create sheet and the alert are each held through a QPointer, so they read as null
 * once they are destroyed.
 */
#include "screens/GallerySelectionView.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/Artwork.h"
#include "screens/CreateGalleryModel.h"
#include "screens/CreateGallerySheet.h"
#include "screens/DialogHost.h"
#include "screens/GalleryGridView.h"
#include "screens/GalleryOptionsSheet.h"
#include "screens/GallerySelectionModel.h"
#include "screens/PopoverMenuRow.h"
#include "screens/ScreenParts.h"
#include "screens/UserToolbarButton.h"
#include "services/GalleryListModel.h"
#include "services/account/Authenticator.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

GallerySelectionView::GallerySelectionView(const BrowseContext &context, std::function<void()> onGallerySelected,
                                           QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_selection(new GallerySelectionModel(context.uploader, context.galleryActions, std::move(onGallerySelected), this))
    , m_pages(new QStackedWidget(this))
    , m_options(new QToolButton(this))
{
    setObjectName(QStringLiteral("GallerySelectionView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout *bar = ScreenParts::topBar();
    // Which workspace these galleries belong to, at the leading edge of the bar.
    m_workspaceName = ScreenParts::plainLabel(QString(), this);
    m_workspaceName->setObjectName(QStringLiteral("workspaceName"));
    ScreenParts::scaleFont(m_workspaceName, 1.3, QFont::DemiBold);
    // With an Ignored horizontal policy, a long name neither widens the window nor pushes the
    // buttons off. The stretch factor of 1 gives the label whatever width the bar has spare.
    m_workspaceName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->insertWidget(0, m_workspaceName, 1);
    bar->insertSpacing(1, 12);
    // The label follows a workspace switch; the direct call below fills it for the workspace
    // current at construction.
    connect(&context.authenticator, &Authenticator::tenantChanged, this, &GallerySelectionView::showWorkspaceName);
    showWorkspaceName();
    m_options->setObjectName(QStringLiteral("moreOptions"));
    m_options->setAutoRaise(true);
    m_options->setToolTip(QStringLiteral("More Options"));
    m_options->setAccessibleName(QStringLiteral("More Options"));
    // The icon is tinted once, with the palette as it is now.
    m_options->setIcon(Artwork::symbolIcon(QStringLiteral("ellipsis"), palette().color(QPalette::WindowText)));
    connect(m_options, &QToolButton::clicked, this, &GallerySelectionView::toggleOptions);
    bar->addWidget(m_options);
    auto *create = new QPushButton(QStringLiteral("Create Gallery"), this);
    create->setObjectName(QStringLiteral("createGallery"));
    AdaptiveButtonStyle::apply(create, false);
    connect(create, &QPushButton::clicked, this, &GallerySelectionView::showCreateGallerySheet);
    bar->addWidget(create);
    bar->addWidget(new UserToolbarButton(context.accountMenu, context.images, this));
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);

    // The order in which pages are added does not matter, because every switch uses
    // setCurrentWidget.
    m_loadingPage = ScreenParts::loadingPage(QStringLiteral("Loading Galleries"), m_pages);
    m_pages->addWidget(m_loadingPage);

    m_errorPage = new QWidget(m_pages);
    {
        auto *column = new QVBoxLayout(m_errorPage);
        column->addStretch(1);
        QLabel *title = ScreenParts::plainLabel(QStringLiteral("Error loading galleries"), m_errorPage);
        QPalette red = title->palette();
        red.setColor(QPalette::WindowText, PopoverMenuRow::destructiveColor());
        title->setPalette(red);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        m_errorText = ScreenParts::plainLabel(QString(), m_errorPage);
        m_errorText->setObjectName(QStringLiteral("errorText"));
        ScreenParts::scaleFont(m_errorText, 0.85);
        m_errorText->setAlignment(Qt::AlignCenter);
        m_errorText->setWordWrap(true);
        column->addWidget(m_errorText);
        auto *retry = new QPushButton(QStringLiteral("Retry"), m_errorPage);
        retry->setFlat(true);
        // Retry only asks the model to load again; any page change comes through the model signals
        // connected further down.
        connect(retry, &QPushButton::clicked, this, [this] { m_context.galleries.loadGalleries(); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    m_pages->addWidget(m_errorPage);

    auto *scroll = new QScrollArea(m_pages);
    // Not a stop of its own in the Tab chain: its cards are, and it draws no focus mark.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The grid holds this callback. Through the guard, a card chosen after the model is destroyed
    // does nothing.
    QPointer<GallerySelectionModel> selection(m_selection);
    m_grid = new GalleryGridView(context.galleries, context.images, context.environment,
                                 [selection](const GalleryDetails &gallery) {
                                     if (selection)
                                         selection->selectGallery(gallery);
                                 },
                                 scroll);
    scroll->setWidget(m_grid);
    m_gridPage = scroll;
    m_pages->addWidget(m_gridPage);

    m_emptyPage = new QWidget(m_pages);
    {
        auto *column = new QVBoxLayout(m_emptyPage);
        column->setSpacing(8);
        column->addStretch(1);
        QLabel *title = ScreenParts::plainLabel(QStringLiteral("No Galleries"), m_emptyPage);
        ScreenParts::scaleFont(title, 1.5, QFont::DemiBold);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel *text = ScreenParts::plainLabel(QStringLiteral("Create a gallery to get started."), m_emptyPage);
        text->setForegroundRole(QPalette::PlaceholderText);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        column->addStretch(1);
    }
    m_pages->addWidget(m_emptyPage);

    GalleryListModel &galleries = context.galleries;
    // These are the changes that can move the screen between pages: loading starting or ending, an
    // error appearing, and the row count crossing zero in either direction.
    connect(&galleries, &GalleryListModel::isLoadingChanged, this, &GallerySelectionView::showContent);
    connect(&galleries, &GalleryListModel::errorChanged, this, &GallerySelectionView::showContent);
    connect(&galleries, &QAbstractItemModel::modelReset, this, &GallerySelectionView::showContent);
    connect(&galleries, &QAbstractItemModel::rowsInserted, this, &GallerySelectionView::showContent);
    connect(&galleries, &QAbstractItemModel::rowsRemoved, this, &GallerySelectionView::showContent);
    connect(m_selection, &GallerySelectionModel::permissionDenied, this, &GallerySelectionView::showPermissionAlert);
    // Until the first load starts the loading view stands in, not an old list.
    m_pages->setCurrentWidget(m_loadingPage);
}

void GallerySelectionView::showWorkspaceName()
{
    // With no tenant, the label and tooltip are empty and the accessible name is empty too, rather
    // than just "Workspace ".
    const std::optional<Tenant> tenant = m_context.authenticator.tenant();
    const QString name = tenant ? tenant->name : QString();
    m_workspaceName->setText(name);
    m_workspaceName->setToolTip(name);
    m_workspaceName->setAccessibleName(name.isEmpty() ? QString() : QStringLiteral("Workspace ") + name);
}

// Only the first showing of this widget asks the list to load. The flag stops later shows from
// loading again.
void GallerySelectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loadedOnce)
        return;
    m_loadedOnce = true;
    m_context.galleries.showAgain();
    // Picks the page at once instead of waiting for the model's next signal.
    showContent();
}

// The checks go in priority order. A reload over an existing list shows the loading page, not the
// old grid. The grid shows only when there is no load and no error and at least one row exists.
void GallerySelectionView::showContent()
{
    const GalleryListModel &galleries = m_context.galleries;
    if (galleries.isLoading()) {
        m_pages->setCurrentWidget(m_loadingPage);
    } else if (galleries.hasError()) {
        m_errorText->setText(galleries.errorMessage());
        m_pages->setCurrentWidget(m_errorPage);
    } else if (galleries.rowCount() > 0) {
        m_pages->setCurrentWidget(m_gridPage);
    } else {
        m_pages->setCurrentWidget(m_emptyPage);
    }
}

void GallerySelectionView::toggleOptions()
{
    // A second click on the button closes the open popover instead of opening another.
    if (m_optionsSheet && m_optionsSheet->isVisible()) {
        m_optionsSheet->close();
        return;
    }
    // A closed popover is thrown away and rebuilt, so its checkmark reflects the current sort
    // order. When the pointer is null this deletes nothing.
    delete m_optionsSheet;
    // The popover's callback may run after the list model is gone; the guard makes that a no-op.
    QPointer<GalleryListModel> galleries(&m_context.galleries);
    m_optionsSheet = new GalleryOptionsSheet(m_context.galleries.sorting(),
                                             [galleries](SortingOption option) {
                                                 if (galleries)
                                                     galleries->setSorting(option);
                                             },
                                             this);
    // Sizes the sheet first, so its width is known for the centring below. For example, a 32 px
    // button and a 200 px sheet give an x offset of 16 − 100 = −84, which puts the sheet's centre
    // under the button's centre.
    m_optionsSheet->adjustSize();
    // Below the button, its arrow at the top.
    const QPoint below = m_options->mapToGlobal(
        QPoint(m_options->width() / 2 - m_optionsSheet->width() / 2, m_options->height()));
    m_optionsSheet->move(below);
    m_optionsSheet->show();
}

void GallerySelectionView::showCreateGallerySheet()
{
    // The existing sheet is reused while it is open or while its model is still creating.
    if (m_createSheet && (m_createSheet->isVisible() || m_createSheet->model().isCreating())) {
        // A creation still under way (its sheet was cancelled) is shown again, not replaced.
        m_context.dialogs.open(m_createSheet, this);
        return;
    }
    // Otherwise a closed, idle sheet is replaced, so each new sheet comes with a new model.
    delete m_createSheet;
    m_createSheet = new CreateGallerySheet(m_context.analytics, m_context.galleryActions, this);
    QPointer<GallerySelectionView> self(this);
    QPointer<CreateGallerySheet> sheet(m_createSheet);
    // Not added to the grid: the new gallery is chosen at once, without a
    // permission check (its creator may upload to it).
    connect(&m_createSheet->model(), &CreateGalleryModel::galleryCreated, this,
            [self, sheet](const GalleryDetails &gallery) {
                // The sheet closes before the selection, so it is already dismissed when the
                // selection callback runs. Either object may be gone by the time the signal
                // arrives, which is why both are guarded.
                if (sheet)
                    sheet->accept();
                if (self)
                    self->m_selection->galleryCreated(gallery);
            });
    m_context.dialogs.open(m_createSheet, this);
}

void GallerySelectionView::showPermissionAlert()
{
    // Only one alert is shown at a time. Repeated denials while it is open do nothing. Once it
    // closes, WA_DeleteOnClose destroys it and the QPointer turns null, so the next denial opens a
    // fresh alert.
    if (m_alert)
        return;
    m_alert = new QMessageBox(QMessageBox::Warning, kPermissionAlertTitle, kPermissionAlertMessage, QMessageBox::Ok,
                              this);
    m_alert->setObjectName(QStringLiteral("permissionAlert"));
    // The message is shown as plain text, so nothing in it is read as rich-text markup.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_context.dialogs.open(m_alert, this);
}
