#include "screens/AdaptiveButtonStyle.h"

#include <QColor>
#include <QPalette>
#include <QPushButton>

namespace {
constexpr int kLargeControlHeight = 32;
constexpr qreal kTintWashAlpha = 0.15;
} // namespace

void AdaptiveButtonStyle::apply(QPushButton *button, bool secondary)
{
    button->setProperty(kProminentProperty, !secondary);
    button->setFlat(false);
    button->setAutoDefault(false);
    QPalette palette = button->palette();
    if (!secondary) {
        // Filled with the accent colour, like the desktop's default button.
        palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    }
    button->setPalette(palette);
}

bool AdaptiveButtonStyle::isProminent(const QPushButton *button)
{
    return button->property(kProminentProperty).toBool();
}

void AdaptiveButtonStyle::makeLarge(QPushButton *button)
{
    button->setMinimumHeight(kLargeControlHeight);
}

void AdaptiveButtonStyle::tint(QPushButton *button, const QColor &color)
{
    QPalette palette = button->palette();
    const QColor base = palette.color(QPalette::Button);
    const auto mix = [&](float from, float to) { return from * (1.0 - kTintWashAlpha) + to * kTintWashAlpha; };
    const QColor wash = QColor::fromRgbF(mix(base.redF(), color.redF()), mix(base.greenF(), color.greenF()),
                                         mix(base.blueF(), color.blueF()));
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Button, wash);
    button->setPalette(palette);
}
