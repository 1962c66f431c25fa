#include "screens/AdaptiveButtonStyle.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLargeControlHeight = 32;
constexpr qreal kTintWashAlpha = 0.15;
// Text against its fill at least this contrast (WCAG's level for body text).
constexpr qreal kReadableContrast = 4.5;
constexpr int kShadeStepPercent = 112;
constexpr int kMaxShadeSteps = 20;
// Pixels of a button's edge (frame and bevel) that carry no text.
constexpr int kFrameInset = 4;

qreal luminance(const QColor &color)
{
    const auto channel = [](qreal value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The shade of `fill` that `button`'s style paints farthest from `text`'s side:
// its lightest shade under light text, its darkest under dark text. Styles
// paint a button's colour with a gradient, lighter and paler than it is.
QColor weakestPaintedShade(QAbstractButton *button, const QColor &fill, bool lightText)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(0, 0, 64, 32);
    option.state |= QStyle::State_Enabled | QStyle::State_Raised;
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Sunken);
    option.palette.setColor(QPalette::Button, fill);
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    button->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, button);
    painter.end();

    QColor weakest = fill;
    qreal weakestLuminance = lightText ? -1 : 2;
    // Inside the frame, where the label sits.
    for (int y = kFrameInset; y < image.height() - kFrameInset; ++y) {
        for (int x = kFrameInset; x < image.width() - kFrameInset; ++x) {
            const QColor shade = image.pixelColor(x, y);
            if (shade.alpha() < 255)
                continue;
            const qreal value = luminance(shade);
            if (lightText ? value > weakestLuminance : value < weakestLuminance) {
                weakestLuminance = value;
                weakest = shade;
            }
        }
    }
    return weakest;
}

// The accent colour, darkened (or, under dark text, lightened) until the text
// reads on every shade the style paints of it: a light accent such as
// Fusion's blue carries white text at barely 2:1 otherwise.
QColor readableFill(QAbstractButton *button, QColor fill, const QColor &text)
{
    const bool lightText = luminance(text) > 0.5;
    for (int step = 0; step < kMaxShadeSteps; ++step) {
        if (AdaptiveButtonStyle::contrast(weakestPaintedShade(button, fill, lightText), text) >= kReadableContrast)
            break;
        fill = lightText ? fill.darker(kShadeStepPercent) : fill.lighter(kShadeStepPercent);
    }
    return fill;
}
// The desktop's style, with a ring round a button that has the keyboard focus:
// the style's own mark is faint or missing on a filled button.
class FocusRingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton || !option->state.testFlag(State_HasFocus)
            || !option->state.testFlag(State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(option->palette.color(QPalette::WindowText), kFocusRingWidth);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const qreal inset = kFocusRingWidth / 2.0 + 1;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 4, 4);
        painter->restore();
    }

    static constexpr int kFocusRingWidth = 2;
};

QStyle *focusRingStyle()
{
    // One for the program, made over the style in use when first asked.
    static QPointer<QStyle> style;
    if (!style) {
        style = new FocusRingStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}
} // namespace

qreal AdaptiveButtonStyle::contrast(const QColor &a, const QColor &b)
{
    const qreal first = luminance(a);
    const qreal second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

void AdaptiveButtonStyle::apply(QAbstractButton *button, bool secondary)
{
    button->setProperty(kProminentProperty, !secondary);
    button->setStyle(focusRingStyle());
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        push->setFlat(false);
        push->setAutoDefault(false);
    }
    QPalette palette = button->palette();
    if (!secondary) {
        // Filled with the accent colour, like the desktop's default button.
        const QColor text = palette.color(QPalette::HighlightedText);
        palette.setColor(QPalette::Button, readableFill(button, palette.color(QPalette::Highlight), text));
        palette.setColor(QPalette::ButtonText, text);
    }
    button->setPalette(palette);
}

bool AdaptiveButtonStyle::isProminent(const QAbstractButton *button)
{
    return button->property(kProminentProperty).toBool();
}

void AdaptiveButtonStyle::makeLarge(QAbstractButton *button)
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
    // A bright tint (orange on a light wash) is darkened along its hue until it reads.
    QColor text = color;
    const bool lightWash = luminance(wash) > 0.5;
    for (int step = 0; step < kMaxShadeSteps && contrast(text, wash) < kReadableContrast; ++step)
        text = lightWash ? text.darker(kShadeStepPercent) : text.lighter(kShadeStepPercent);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Button, wash);
    button->setPalette(palette);
}
