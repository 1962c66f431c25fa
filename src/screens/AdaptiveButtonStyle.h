#pragma once

#include <QtGlobal>

class QAbstractButton;
class QPushButton;
class QColor;

// The shared look of the screens' framed buttons: prominent for a screen's
// main action (sign in, open, retry, create, grant), secondary for cancel,
// stop, choose and the alternatives. The choice depends on `secondary` alone;
// size, width and tint are the screen's own (applied after this).
namespace AdaptiveButtonStyle {

// Property name that carries the choice, for style sheets and tests.
inline constexpr const char *kProminentProperty = "prominent";

// Push buttons and split buttons (a tool button with a menu) alike.
void apply(QAbstractButton *button, bool secondary);
bool isProminent(const QAbstractButton *button);

// A taller control for a screen's few large buttons.
void makeLarge(QAbstractButton *button);
// Text in `color` (darkened or lightened along its hue until it reads) on a
// faint wash of it: a secondary button's tint.
void tint(QPushButton *button, const QColor &color);

// The contrast ratio of two colours (1 to 21), as accessibility guidelines count it.
qreal contrast(const QColor &a, const QColor &b);

} // namespace AdaptiveButtonStyle
