#pragma once

#include <QApplication>
#include <QImage>
#include <QList>
#include <QStyleOption>
#include <QTest>
#include <QWidget>

// The widgets Tab visits in `window`, starting from `from` (or from whatever
// has the keyboard), until it comes round again or `maxStops` are counted.
inline QList<QWidget *> tabChain(QWidget *window, QWidget *from = nullptr, int maxStops = 60)
{
    if (from)
        from->setFocus(Qt::TabFocusReason);
    QList<QWidget *> stops;
    for (int i = 0; i < maxStops; ++i) {
        QWidget *current = QApplication::focusWidget();
        QTest::keyClick(current ? current : window, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        if (!next || stops.contains(next))
            break;
        stops.append(next);
    }
    return stops;
}

// A Tab stop the user can see: a control that draws its focus, or one of
// the screens' cards, which draw their own ring. Containers (scroll areas,
// stacks, plain widgets) draw none.
inline bool isVisibleTabStop(const QWidget *widget)
{
    for (const char *kind : {"QAbstractButton", "QLineEdit", "QComboBox", "QAbstractSpinBox", "GalleryCardView"}) {
        if (widget->inherits(kind))
            return true;
    }
    return false;
}

// The stops of `chain` that show nothing, by class and name, for a failure message.
inline QString unmarkedStops(const QList<QWidget *> &chain)
{
    QStringList found;
    for (const QWidget *widget : chain) {
        if (!isVisibleTabStop(widget))
            found.append(QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('#') + widget->objectName());
    }
    return found.join(QStringLiteral(", "));
}

// The style is told to draw `control`'s focus mark: it has the keyboard in a
// window where focus is shown.
inline bool styleDrawsFocusMark(const QWidget *control)
{
    QStyleOption option;
    option.initFrom(control);
    return option.state.testFlag(QStyle::State_HasFocus) && option.state.testFlag(QStyle::State_KeyboardFocusChange);
}

// How many pixels of `control`, which has the keyboard, change clearly when it
// is drawn without it: a focus mark is at least a quarter of a line round it.
inline int pixelsOfFocusMark(QWidget *control)
{
    const QImage focused = control->grab().toImage();
    control->clearFocus();
    const QImage plain = control->grab().toImage();
    control->setFocus(Qt::OtherFocusReason);
    if (focused.size() != plain.size())
        return -1;
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor a(plain.pixel(x, y)), b(focused.pixel(x, y));
            if (qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) > 90)
                ++changed;
        }
    }
    return changed;
}
