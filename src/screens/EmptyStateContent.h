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
    // The dotted frame's opacity while a drag hovers, and at rest.
    static constexpr qreal kDraggingBorderOpacity = 0.6;
    static constexpr qreal kRestingBorderOpacity = 0.2;

    // Lays itself out in `parent` (which gets a layout of its own).
    EmptyStateContent(const QString &asset, const QString &title, const QString &message, QWidget *parent);

    // A large button in the secondary look, with a symbol when one is named.
    QPushButton *addButton(const QString &text, const QString &symbol);

    // The drop zones' dotted frame: round dots along a rounded rectangle inside
    // the widget's edge, in the text colour at `opacity`.
    static void paintDottedBorder(QWidget *widget, qreal opacity);

private:
    QVBoxLayout *m_buttons;
};
