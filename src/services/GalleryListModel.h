#pragma once

#include "services/api/GalleryDetails.h"
#include "services/api/SortingOption.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

class GalleryActions;
class WebSocketManager;

// The galleries of the chosen workspace as the grid shows them: the first page
// of the list call in the chosen order, kept current by the realtime socket (an
// update replaces its gallery in place or, when the list does not hold it,
// comes in at the top; a deletion removes every entry with that id). One model,
// made by the composition root for the whole run; any number of views may
// listen. Main thread only.
//
// Loads are not serialised: each sort change starts one at once. Only the
// newest load may change the list or end the loading state, so a slow answer
// for an order the user has left never replaces the list of the order shown.
class GalleryListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
    Q_PROPERTY(SortingOption sorting READ sorting NOTIFY sortingChanged)
public:
    enum Role {
        GalleryRole = Qt::UserRole + 1, // the GalleryDetails
        IdRole,
        CountTextRole,
    };

    // The call that answers a load; by default the list call of `actions`.
    using Loader = std::function<QCoro::Task<QList<GalleryDetails>>(SortingOption)>;

    GalleryListModel(WebSocketManager &realtime, GalleryActions &actions, QObject *parent = nullptr);
    ~GalleryListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    // Qt::DisplayRole is the card's title (title, else name, else "Untitled").
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<GalleryDetails> &galleries() const { return m_galleries; }
    bool isLoading() const { return m_isLoading; }
    // The failure of the last load, shown instead of the list; empty otherwise.
    bool hasError() const { return !m_errorMessage.isEmpty(); }
    QString errorMessage() const { return m_errorMessage; }
    SortingOption sorting() const { return m_sorting; }

    // A new showing of the grid: the first order again and a fresh list.
    void showAgain();
    // A different order reloads; choosing the current one changes nothing.
    void setSorting(SortingOption sorting);
    // Loads the list in the current order. The list stays as it was on failure.
    QCoro::Task<> loadGalleries();

    void handleGalleryUpdated(const GalleryDetails &gallery);
    void handleGalleryDeleted(const QString &galleryId);

    void setLoader(Loader loader) { m_loader = std::move(loader); }

    // "No assets", "1 asset", "<n> assets"; an absent count is none.
    static QString assetCountText(const std::optional<qint64> &count);

Q_SIGNALS:
    void isLoadingChanged(bool isLoading);
    void errorChanged();
    void sortingChanged(SortingOption sorting);

private:
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);

    QList<GalleryDetails> m_galleries;
    bool m_isLoading = false;
    QString m_errorMessage;
    SortingOption m_sorting = SortingOption::lastModified;
    // Counts loads; a load whose number is no longer the newest keeps quiet.
    quint64 m_loadGeneration = 0;
    Loader m_loader;
};
