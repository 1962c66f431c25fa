#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QWidget;

// Small pieces the workspace screen and the gallery grid build alike.
namespace ScreenParts {

// A label that shows `text` as it is: markup from a server stays text.
QLabel *plainLabel(const QString &text, QWidget *parent);
// `label`'s font scaled by `factor`, optionally semibold or bold.
void scaleFont(QLabel *label, qreal factor, int weight = -1);
// The screen's top bar: room for its items, pushed to the trailing edge.
QHBoxLayout *topBar();
// A busy indicator over `text`, centred.
QWidget *loadingPage(const QString &text, QWidget *parent);
// A centred column: a symbol, a headline and a line of explanation.
QWidget *notice(const QString &symbol, const QString &headline, const QString &text, QWidget *parent);
// Makes a message box wide enough that the window manager's title bar shows
// its title whole (a box sized to its short text cuts it to "Softw... date").
void fitTitle(QMessageBox *box);
int minimumWidthForTitle(const QString &title);
// Gives `control` the keyboard, with its focus mark, unless something in
// `screen` has it already: a screen that opens with nothing focused leaves the
// keyboard going nowhere.
void focusFirstControl(QWidget *screen, QWidget *control);

} // namespace ScreenParts
