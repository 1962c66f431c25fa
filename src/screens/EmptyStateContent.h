#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

// The centred invitation of an empty tab (Upload, Stream): a 96-point picture,
// a bold title, a short line in the secondary colour at most 180 points wide,
// and the tab's buttons. It fills its parent's layout with space above and below.
class EmptyStateContent : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kImageSize = 96;
    static constexpr int kTextWidth = 180;
    // The dotted frame's opacity at rest.
    static constexpr qreal kRestingBorderOpacity = 0.2;
    // While a drag hovers: how strongly the zone is tinted with the accent colour.
    static constexpr qreal kDraggingTintOpacity = 0.16;

    // Lays itself out in `parent` (which gets a layout of its own).
    EmptyStateContent(const QString &asset, const QString &title, const QString &message, QWidget *parent);

    // A large button in the secondary look, with a symbol when one is named.
    QPushButton *addButton(const QString &text, const QString &symbol);

    // The drop zones' dotted frame: round dots along a rounded rectangle inside
    // the widget's edge, in the text colour at `opacity`.
    static void paintDottedBorder(QWidget *widget, qreal opacity);
    // A drop zone with a drag over it: tinted with the palette's accent
    // colour and framed by larger, closer dots of it, plain to see in light
    // and dark palettes alike (a brighter grey frame alone is not).
    static void paintDropTarget(QWidget *widget);

private:
    QVBoxLayout *m_buttons;
};
