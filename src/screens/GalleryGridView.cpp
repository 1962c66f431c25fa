#include "screens/GalleryGridView.h"

#include "screens/GalleryCardView.h"
#include "services/GalleryListModel.h"

#include <QKeyEvent>
#include <QPointer>

GalleryGridView::GalleryGridView(GalleryListModel &model, RemoteImageLoader &images,
                                 const EnvironmentManager &environment,
                                 std::function<void(const GalleryDetails &)> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_images(images)
    , m_environment(environment)
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("GalleryGridView"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&model, &QAbstractItemModel::modelReset, this, &GalleryGridView::rebuild);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &GalleryGridView::rebuild);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &GalleryGridView::rebuild);
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { refreshRows(from.row(), to.row()); });
    rebuild();
}

int GalleryGridView::columnCount(int width)
{
    const int available = qMax(0, width - 2 * kInset);
    return qMax(1, (available + kSpacing) / (kMinColumnWidth + kSpacing));
}

int GalleryGridView::columnWidth(int width)
{
    const int available = qMax(0, width - 2 * kInset);
    const int columns = columnCount(width);
    return qMin(kMaxColumnWidth, (available - (columns - 1) * kSpacing) / columns);
}

int GalleryGridView::heightForWidth(int width) const
{
    const int columns = columnCount(width);
    const int rows = (int(m_cards.size()) + columns - 1) / columns;
    const int cardHeight = columnWidth(width) * 3 / 4;
    return 2 * kInset + rows * cardHeight + qMax(0, rows - 1) * kSpacing;
}

QSize GalleryGridView::sizeHint() const
{
    const int width = 2 * kInset + 2 * kMinColumnWidth + kSpacing;
    return {width, heightForWidth(width)};
}

void GalleryGridView::rebuild()
{
    // Keep the cards of galleries still listed (their pictures stay), make the
    // rest, and drop the cards of galleries that went.
    // By id, in list order: a list may name one gallery twice.
    QHash<QString, QList<GalleryCardView *>> existing;
    for (GalleryCardView *card : std::as_const(m_cards))
        existing[card->gallery().id].append(card);
    QList<GalleryCardView *> cards;
    for (const GalleryDetails &gallery : m_model.galleries()) {
        QList<GalleryCardView *> &same = existing[gallery.id];
        GalleryCardView *card = same.isEmpty() ? nullptr : same.takeFirst();
        if (card) {
            card->setGallery(gallery);
        } else {
            QPointer<GalleryGridView> self(this);
            const QString id = gallery.id;
            card = new GalleryCardView(
                gallery, m_images, m_environment, [self, id] { if (self) self->choose(id); }, this);
            card->installEventFilter(this);
            card->show();
        }
        cards.append(card);
    }
    for (const QList<GalleryCardView *> &gone : std::as_const(existing)) {
        for (GalleryCardView *card : gone) {
            card->hide();
            card->deleteLater();
        }
    }
    m_cards = cards;
    // Tab follows the list, whatever order the cards were made in.
    for (int i = 1; i < m_cards.size(); ++i)
        QWidget::setTabOrder(m_cards.at(i - 1), m_cards.at(i));
    relayout();
}

bool GalleryGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int index = int(m_cards.indexOf(static_cast<GalleryCardView *>(watched)));
        if (index >= 0 && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
            const int next = neighbour(index, key);
            if (next >= 0)
                m_cards.at(next)->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int GalleryGridView::neighbour(int index, int key) const
{
    const int columns = columnCount(width());
    const int count = int(m_cards.size());
    int next = -1;
    switch (key) {
    case Qt::Key_Left:
        next = index % columns > 0 ? index - 1 : -1;
        break;
    case Qt::Key_Right:
        next = index % columns < columns - 1 && index + 1 < count ? index + 1 : -1;
        break;
    case Qt::Key_Up:
        next = index - columns;
        break;
    case Qt::Key_Down:
        // Into a shorter last row: its last card.
        next = index + columns < count ? index + columns
             : (index / columns < (count - 1) / columns ? count - 1 : -1);
        break;
    default:
        break;
    }
    return next >= 0 && next < count ? next : -1;
}

void GalleryGridView::choose(const QString &galleryId)
{
    // The card's record at the moment of the choice (realtime updates included).
    for (GalleryCardView *card : std::as_const(m_cards)) {
        if (card->gallery().id == galleryId && m_onSelect) {
            m_onSelect(card->gallery());
            return;
        }
    }
}

void GalleryGridView::refreshRows(int first, int last)
{
    const QList<GalleryDetails> &galleries = m_model.galleries();
    for (int row = first; row <= last && row < galleries.size() && row < m_cards.size(); ++row)
        m_cards.at(row)->setGallery(galleries.at(row));
}

void GalleryGridView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void GalleryGridView::relayout()
{
    const int columns = columnCount(width());
    const int cardWidth = columnWidth(width());
    const int cardHeight = cardWidth * 3 / 4;
    const int cell = (qMax(0, width() - 2 * kInset) - (columns - 1) * kSpacing) / columns;
    for (int i = 0; i < m_cards.size(); ++i) {
        const int column = i % columns;
        const int row = i / columns;
        // Each card at the leading edge of its cell.
        m_cards.at(i)->setGeometry(kInset + column * (cell + kSpacing), kInset + row * (cardHeight + kSpacing),
                                   cardWidth, cardHeight);
    }
    setMinimumHeight(heightForWidth(width()));
    updateGeometry();
}
