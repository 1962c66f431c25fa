#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class EnvironmentManager;
class GalleryCardView;
class GalleryListModel;
class RemoteImageLoader;
struct GalleryDetails;

// The cards of the gallery list in adaptive columns (as many as fit, each 220
// to 380 wide), following the model: a changed gallery updates its card in
// place, new and removed ones add and drop theirs. Tab goes through the cards
// in list order; the arrow keys move between them along the rows and columns.
class GalleryGridView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinColumnWidth = 220;
    static constexpr int kMaxColumnWidth = 380;
    static constexpr int kSpacing = 16;
    static constexpr int kInset = 24;

    // `onSelect` receives the record of the card chosen.
    GalleryGridView(GalleryListModel &model, RemoteImageLoader &images, const EnvironmentManager &environment,
                    std::function<void(const GalleryDetails &)> onSelect, QWidget *parent = nullptr);

    // In list order.
    QList<GalleryCardView *> cards() const { return m_cards; }
    // How many columns fit into `width`, and how wide each is.
    static int columnCount(int width);
    static int columnWidth(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void refreshRows(int first, int last);
    void choose(const QString &galleryId);
    void relayout();
    // The card the arrow key leads to from card `index`, or -1 at an edge.
    int neighbour(int index, int key) const;

    GalleryListModel &m_model;
    RemoteImageLoader &m_images;
    const EnvironmentManager &m_environment;
    std::function<void(const GalleryDetails &)> m_onSelect;
    QList<GalleryCardView *> m_cards;
};
