#pragma once

#include <QApplication>
#include <QList>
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
