/*
 * Lays out the workspace screen as a top bar over a stack of four pages: loading, error, card list
 * and empty. The stack is kept in step with the model's content(). The model, a child of this
 * view, holds the loading and error state, while the Authenticator's signals rebuild the cards,
 * switch pages and move the selection ring. The first show starts loadTenants through the event
 * loop. Each card's click goes back to the model's selectTenant, whose refusals surface as one
 * alert at a time.
 */
#include "screens/WorkspaceSelectionView.h"

#include "platform/UrlOpener.h"
#include "screens/AdaptiveButtonStyle.h"
#include "screens/Artwork.h"
#include "screens/AvatarView.h"
#include "screens/DialogHost.h"
#include "screens/Monogram.h"
#include "screens/ScreenParts.h"
#include "screens/UserToolbarButton.h"
#include "screens/WorkspaceCardView.h"
#include "screens/WorkspaceSelectionModel.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// All in pixels: the card column's width cap, the gap between cards, the page insets, the header
// spacings and the header avatar's diameter.
constexpr int kColumnWidth = 480;
constexpr int kColumnSpacing = 12;
constexpr int kVerticalInset = 48;
constexpr int kHorizontalInset = 24;
constexpr int kHeaderSpacing = 8;
constexpr int kSpaceBelowHeader = 20;
constexpr int kSpaceAboveButton = 8;
constexpr int kAvatarDiameter = 96;

} // namespace

// Pages are chosen by widget, not by index, in showContent. The model is parented to this view, so
// it is deleted with it.
WorkspaceSelectionView::WorkspaceSelectionView(const BrowseContext &context, bool forceShowSelection,
                                               std::function<void()> onTenantSelected, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new WorkspaceSelectionModel(context.authenticator, forceShowSelection, std::move(onTenantSelected), this))
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("WorkspaceSelectionView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QHBoxLayout *bar = ScreenParts::topBar();
    bar->addWidget(new UserToolbarButton(context.accountMenu, context.images, this));
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);

    m_loadingPage = ScreenParts::loadingPage(QStringLiteral("Loading Workspaces"), m_pages);
    m_pages->addWidget(m_loadingPage);

    m_errorPage = new QWidget(m_pages);
    {
        auto *column = new QVBoxLayout(m_errorPage);
        column->setSpacing(16);
        column->addStretch(1);
        auto *icon = new QLabel(m_errorPage);
        icon->setPixmap(Artwork::symbolPixmap(QStringLiteral("exclamationmark.triangle"), QSize(48, 48),
                                              QColor(0xff, 0x95, 0x00), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        QLabel *title = ScreenParts::plainLabel(QStringLiteral("Failed to Load Workspaces"), m_errorPage);
        ScreenParts::scaleFont(title, 1.15, QFont::DemiBold);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        m_errorText = ScreenParts::plainLabel(QString(), m_errorPage);
        m_errorText->setObjectName(QStringLiteral("errorText"));
        m_errorText->setForegroundRole(QPalette::PlaceholderText);
        m_errorText->setAlignment(Qt::AlignCenter);
        m_errorText->setWordWrap(true);
        column->addWidget(m_errorText);
        auto *retry = new QPushButton(QStringLiteral("Try Again"), m_errorPage);
        AdaptiveButtonStyle::apply(retry, false);
        // Try Again calls loadTenants straight on the model. It fetches only when no workspaces
        // are known, and otherwise re-applies the rules.
        connect(retry, &QPushButton::clicked, m_model, &WorkspaceSelectionModel::loadTenants);
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    m_pages->addWidget(m_errorPage);

    auto *scroll = new QScrollArea(m_pages);
    // Not a stop of its own in the Tab chain: its cards are, and it draws no focus mark.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_listPage = new QWidget(scroll);
    auto *outer = new QHBoxLayout(m_listPage);
    outer->setContentsMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
    auto *column = new QWidget(m_listPage);
    // Cards never grow wider than kColumnWidth, and AlignTop keeps a short list at the top of the
    // page.
    column->setMaximumWidth(kColumnWidth);
    m_cards = new QVBoxLayout(column);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(kColumnSpacing);
    outer->addWidget(column, 1, Qt::AlignTop);
    scroll->setWidget(m_listPage);
    m_pages->addWidget(scroll);
    // From here on m_listPage names the scroll area, the widget the stack actually holds, so
    // showContent switches to it. The inner page stays as the scroll area's widget.
    m_listPage = scroll;

    m_emptyPage = ScreenParts::notice(QStringLiteral("building.2.crop.circle"), QStringLiteral("No Workspaces Found"),
                                      QStringLiteral("Please contact support to get access to a workspace."), m_pages);
    m_pages->addWidget(m_emptyPage);

    // Both model changes re-pick the page. A change to the Authenticator's list both rebuilds the
    // cards and re-picks the page, and a state change rebuilds them for the header.
    connect(m_model, &WorkspaceSelectionModel::isLoadingChanged, this, &WorkspaceSelectionView::showContent);
    connect(m_model, &WorkspaceSelectionModel::errorMessageChanged, this, &WorkspaceSelectionView::showContent);
    connect(m_model, &WorkspaceSelectionModel::sharedTenantRefused, this, &WorkspaceSelectionView::showSharedTenantAlert);
    Authenticator &session = context.authenticator;
    connect(&session, &Authenticator::availableTenantsChanged, this, &WorkspaceSelectionView::rebuildList);
    connect(&session, &Authenticator::stateChanged, this, &WorkspaceSelectionView::rebuildList);
    connect(&session, &Authenticator::availableTenantsChanged, this, &WorkspaceSelectionView::showContent);
    // A new choice only moves the rings, and the cards stay as they are.
    connect(&session, &Authenticator::tenantChanged, this, &WorkspaceSelectionView::updateRings);
    // Built once up front, so the list exists before any signal arrives.
    rebuildList();
    showContent();
}

void WorkspaceSelectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows do nothing: workspaces load once per view, and further loads come from Try
    // Again.
    if (m_loadedOnce)
        return;
    m_loadedOnce = true;
    // After the router has finished putting this screen up: the rules may move it on at once.
    QTimer::singleShot(0, m_model, &WorkspaceSelectionModel::loadTenants);
}

void WorkspaceSelectionView::showContent()
{
    switch (m_model->content()) {
    case WorkspaceSelectionModel::Content::Loading:
        m_pages->setCurrentWidget(m_loadingPage);
        break;
    case WorkspaceSelectionModel::Content::Error:
        // The text is set before the switch, so the error page never shows a stale message.
        m_errorText->setText(m_model->errorMessage());
        m_pages->setCurrentWidget(m_errorPage);
        break;
    case WorkspaceSelectionModel::Content::List:
        m_pages->setCurrentWidget(m_listPage);
        break;
    case WorkspaceSelectionModel::Content::Empty:
        m_pages->setCurrentWidget(m_emptyPage);
        break;
    }
}

void WorkspaceSelectionView::rebuildList()
{
    // Empties the layout of every item, spacers and stretch included. Widgets go through
    // deleteLater, so a card whose click led here is not destroyed while its handler runs.
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    QWidget *column = m_cards->parentWidget();
    const Authenticator &session = m_context.authenticator;
    const Authenticator::State state = session.state();
    // The header with avatar, title and address appears only for an authorized state that carries
    // a profile.
    if (state.isAuthorized() && state.profile) {
        auto *header = new QWidget(column);
        header->setObjectName(QStringLiteral("workspaceHeader"));
        auto *headerLayout = new QVBoxLayout(header);
        headerLayout->setContentsMargins(0, 0, 0, kSpaceBelowHeader);
        headerLayout->setSpacing(kHeaderSpacing);
        auto *avatar = new AvatarView(m_context.images, kAvatarDiameter, header);
        avatar->setObjectName(QStringLiteral("headerAvatar"));
        avatar->setInitials(Monogram::initials(state.profile->firstName, state.profile->lastName));
        avatar->setAddress(state.profile->avatarUrl.value_or(QString()));
        headerLayout->addWidget(avatar, 0, Qt::AlignHCenter);
        QLabel *title = ScreenParts::plainLabel(QStringLiteral("Choose Workspace"), header);
        ScreenParts::scaleFont(title, 2.0, QFont::Bold);
        title->setAlignment(Qt::AlignCenter);
        headerLayout->addWidget(title);
        QLabel *signedIn = ScreenParts::plainLabel(QStringLiteral("Signed in as: ") + state.profile->email, header);
        signedIn->setObjectName(QStringLiteral("signedInAs"));
        signedIn->setForegroundRole(QPalette::PlaceholderText);
        signedIn->setAlignment(Qt::AlignCenter);
        headerLayout->addWidget(signedIn);
        m_cards->addWidget(header);
    }

    const std::optional<Tenant> chosen = session.tenant();
    for (const Tenant &tenant : session.availableTenants()) {
        // Each card holds a guarded pointer to the model and its own copy of the tenant, so a
        // click after the model is gone does nothing.
        QPointer<WorkspaceSelectionModel> model(m_model);
        // The ring starts on the card whose id matches the chosen workspace. Ids are compared, not
        // whole values.
        auto *card = new WorkspaceCardView(tenant, chosen && chosen->id == tenant.id, m_context.images,
                                           [model, tenant] {
                                               if (model)
                                                   model->selectTenant(tenant);
                                           },
                                           column);
        m_cards->addWidget(card);
    }

    // A gap, the create button, then a stretch that keeps everything packed to the top.
    m_cards->addSpacing(kSpaceAboveButton);
    auto *create = new QPushButton(QStringLiteral("Create Workspace"), column);
    create->setObjectName(QStringLiteral("createWorkspace"));
    AdaptiveButtonStyle::apply(create, false);
    AdaptiveButtonStyle::makeLarge(create);
    connect(create, &QPushButton::clicked, this, &WorkspaceSelectionView::openCreateWorkspace);
    m_cards->addWidget(create, 0, Qt::AlignHCenter);
    m_cards->addStretch(1);
}

void WorkspaceSelectionView::updateRings()
{
    const std::optional<Tenant> chosen = m_context.authenticator.tenant();
    // Every card among this view's children gets its ring set by id, without rebuilding the list.
    for (WorkspaceCardView *card : findChildren<WorkspaceCardView *>())
        card->setSelected(chosen && chosen->id == card->tenant().id);
}

void WorkspaceSelectionView::showSharedTenantAlert()
{
    // At most one alert at a time. m_alert is a guarded pointer that falls back to null once the
    // closed box deletes itself, so a later refusal can show a new alert.
    if (m_alert)
        return;
    m_alert = new QMessageBox(QMessageBox::Information, kSharedAlertTitle, kSharedAlertMessage, QMessageBox::Ok, this);
    m_alert->setObjectName(QStringLiteral("sharedTenantAlert"));
    // Plain text, so the message is never read as rich text.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_context.dialogs.open(m_alert, this);
}

void WorkspaceSelectionView::openCreateWorkspace()
{
    // An address that fails createWorkspaceUrl's checks opens nothing, and no error is shown.
    if (const std::optional<QUrl> url = WorkspaceSelectionModel::createWorkspaceUrl(m_context.environment.current()))
        m_context.browser.openUrl(*url);
}
