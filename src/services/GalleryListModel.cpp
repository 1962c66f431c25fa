/*
 * Holds the gallery rows for QML views: loadGalleries replaces them all with a model reset, while
 * the realtime socket's update and deletion signals edit single rows in between. showAgain and
 * setSorting pick the order and start loads; each load takes a new generation number, and only the
 * one still holding the newest number may touch the rows, the error text or the loading flag. The
 * loading and error signals fire only on real changes.
 */
#include "services/GalleryListModel.h"

#include "platform/AppError.h"
#include "services/WebSocketManager.h"
#include "services/GalleryActions.h"

#include <QPointer>

GalleryListModel::GalleryListModel(WebSocketManager &realtime, GalleryActions &actions, QObject *parent)
    : QAbstractListModel(parent)
    , m_loader([&actions](SortingOption sorting) { return actions.list(sorting); })
{
    // For the whole run: edits made while no grid is shown are harmless (the
    // next showing loads afresh), and the list is current whenever one is.
    connect(&realtime, &WebSocketManager::galleryUpdated, this, &GalleryListModel::handleGalleryUpdated);
    connect(&realtime, &WebSocketManager::galleryDeleted, this, &GalleryListModel::handleGalleryDeleted);
}

GalleryListModel::~GalleryListModel() = default;

int GalleryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_galleries.size());
}

QVariant GalleryListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and any index with a parent, so the row read below is always inside
    // m_galleries.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GalleryDetails &gallery = m_galleries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return gallery.displayTitle();
    case GalleryRole:
        return QVariant::fromValue(gallery);
    case IdRole:
        return gallery.id;
    case CountTextRole:
        return assetCountText(gallery.totalAssetsCount);
    default:
        return {};
    }
}

QHash<int, QByteArray> GalleryListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(GalleryRole, "gallery");
    names.insert(IdRole, "galleryId");
    names.insert(CountTextRole, "countText");
    return names;
}

void GalleryListModel::showAgain()
{
    // Unlike setSorting, this reloads even when the order is already lastModified.
    if (m_sorting != SortingOption::lastModified) {
        m_sorting = SortingOption::lastModified;
        Q_EMIT sortingChanged(m_sorting);
    }
    loadGalleries();
}

void GalleryListModel::setSorting(SortingOption sorting)
{
    if (sorting == m_sorting)
        return;
    m_sorting = sorting;
    Q_EMIT sortingChanged(sorting);
    loadGalleries();
}

QCoro::Task<> GalleryListModel::loadGalleries()
{
    QPointer<GalleryListModel> self(this);
    // With loads 1 and 2 both under way, load 1 answering finds 1 ≠ 2 and returns without touching
    // the rows, the error or the loading flag.
    const quint64 generation = ++m_loadGeneration;
    setLoading(true);
    setErrorMessage(QString());
    // A local copy, so a setLoader call while this load waits cannot destroy the callable whose
    // task is being awaited.
    const Loader loader = m_loader;
    try {
        QList<GalleryDetails> galleries = co_await loader(m_sorting);
        // self is null when the model was destroyed during the wait; no member may be touched
        // then.
        if (!self || generation != m_loadGeneration)
            co_return;
        beginResetModel();
        m_galleries = std::move(galleries);
        endResetModel();
    } catch (...) {
        if (!self || generation != m_loadGeneration)
            co_return;
        const QString description = errorInfoOf(std::current_exception()).description;
        // An error view always has something to say.
        setErrorMessage(description.isEmpty() ? QStringLiteral("Unknown error") : description);
    }
    setLoading(false);
}

void GalleryListModel::handleGalleryUpdated(const GalleryDetails &gallery)
{
    for (qsizetype row = 0; row < m_galleries.size(); ++row) {
        if (m_galleries.at(row).id != gallery.id)
            continue;
        m_galleries[row] = gallery;
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed);
        return;
    }
    // No row has this id, so the gallery is new to the list and goes in as row 0.
    beginInsertRows({}, 0, 0);
    m_galleries.prepend(gallery);
    endInsertRows();
}

void GalleryListModel::handleGalleryDeleted(const QString &galleryId)
{
    // From the back, so each removal leaves the rows still to check in place.
    for (qsizetype row = m_galleries.size() - 1; row >= 0; --row) {
        if (m_galleries.at(row).id != galleryId)
            continue;
        // Every row with the id goes: rows [a, b, a] and id a remove row 2, then row 0, leaving
        // [b].
        beginRemoveRows({}, int(row), int(row));
        m_galleries.removeAt(row);
        endRemoveRows();
    }
}

QString GalleryListModel::assetCountText(const std::optional<qint64> &count)
{
    const qint64 n = count.value_or(0);
    // An absent or negative count reads as none: nullopt gives "No assets", 1 gives "1 asset", 5
    // gives "5 assets".
    if (n < 1)
        return QStringLiteral("No assets");
    return QString::number(n) + (n == 1 ? QStringLiteral(" asset") : QStringLiteral(" assets"));
}

void GalleryListModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

void GalleryListModel::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorChanged();
}
