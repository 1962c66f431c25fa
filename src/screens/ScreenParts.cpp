#include "screens/ScreenParts.h"

#include "screens/Artwork.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
constexpr int kBarMargin = 8;
constexpr int kNoticeSpacing = 16;
constexpr int kNoticeSymbolSize = 48;
constexpr int kBusyWidth = 160;
// Room in a title bar besides the title: the window buttons at one side, an
// icon or a menu at the other, and some margin; title fonts run larger and
// bolder than the text's.
constexpr int kTitleBarChrome = 200;
constexpr qreal kTitleFontAllowance = 1.3;
constexpr int kMinimumBoxWidth = 360;
} // namespace

QLabel *ScreenParts::plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void ScreenParts::scaleFont(QLabel *label, qreal factor, int weight)
{
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    if (weight >= 0)
        font.setWeight(QFont::Weight(weight));
    label->setFont(font);
}

QHBoxLayout *ScreenParts::topBar()
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(kBarMargin, kBarMargin, kBarMargin, kBarMargin);
    bar->addStretch(1);
    return bar;
}

QWidget *ScreenParts::notice(const QString &symbol, const QString &headline, const QString &text, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setSpacing(kNoticeSpacing);
    column->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("noticeSymbol"));
    icon->setPixmap(Artwork::symbolPixmap(symbol, QSize(kNoticeSymbolSize, kNoticeSymbolSize),
                                          page->palette().color(QPalette::PlaceholderText), page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel *title = plainLabel(headline, page);
    title->setObjectName(QStringLiteral("noticeHeadline"));
    scaleFont(title, 1.15, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel *body = plainLabel(text, page);
    body->setObjectName(QStringLiteral("noticeText"));
    body->setForegroundRole(QPalette::PlaceholderText);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addStretch(1);
    return page;
}

QWidget *ScreenParts::loadingPage(const QString &text, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setSpacing(kNoticeSpacing);
    column->addStretch(1);
    auto *progress = new QProgressBar(page);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(kBusyWidth);
    column->addWidget(progress, 0, Qt::AlignHCenter);
    QLabel *label = plainLabel(text, page);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    return page;
}

int ScreenParts::minimumWidthForTitle(const QString &title)
{
    const int text = QFontMetrics(QApplication::font()).horizontalAdvance(title);
    return std::max(kMinimumBoxWidth, int(text * kTitleFontAllowance) + kTitleBarChrome);
}

void ScreenParts::fitTitle(QMessageBox *box)
{
    // A message box sizes itself from its layout, which it rebuilds whenever
    // its icon or texts change; a minimum width given to its text label by a
    // style sheet outlives every rebuild.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }")
                           .arg(minimumWidthForTitle(box->windowTitle())));
}

void ScreenParts::focusFirstControl(QWidget *screen, QWidget *control)
{
    const QWidget *focused = screen->window()->focusWidget();
    if (focused && focused->isVisible() && focused->isEnabled() && screen->isAncestorOf(focused))
        return;
    // Styles draw the focus frame only in a window where the keyboard has
    // moved focus (Qt marks that on Tab): without it the control has the
    // keyboard and nothing shows where Enter or Space would go.
    control->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    control->setFocus(Qt::OtherFocusReason);
}
