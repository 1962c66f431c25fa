#include "app/SettingsRow.h"

#include "screens/Artwork.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kSpacing = 12;
constexpr int kPadding = 12;
constexpr int kIconFrame = 24;
constexpr int kIconSize = 18;
// The design sets titles at the desktop's ordinary text size (13 of 13) and
// subtitles a little smaller (11 of 13); sizes follow the user's font, not
// fixed points, so the rows fit with whatever font the desktop uses.
constexpr qreal kSubtitleScale = 11.0 / 13.0;

} // namespace

QFont SettingsRow::scaledFont(const QFont &base, qreal scale, QFont::Weight weight)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * scale);
    else if (base.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(base.pixelSize() * scale)));
    font.setWeight(weight);
    return font;
}

SettingsRow::SettingsRow(const QString &icon, const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setSpacing(kSpacing);
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

    // Our own symbol in the accent colour: a desktop may have no icon theme at all.
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    iconLabel->setFixedSize(kIconFrame, kIconFrame);
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setPixmap(Artwork::symbolPixmap(icon, QSize(kIconSize, kIconSize), palette().color(QPalette::Highlight),
                                               devicePixelRatioF()));
    m_layout->addWidget(iconLabel, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(scaledFont(titleLabel->font(), 1.0, QFont::Medium));
    auto *subtitleLabel = new QLabel(subtitle, this);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setFont(scaledFont(subtitleLabel->font(), kSubtitleScale, QFont::Normal));
    subtitleLabel->setWordWrap(true);
    titleLabel->setWordWrap(true);
    subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    // The texts take the free width (the spacer's part), so they wrap only when they must.
    m_layout->addLayout(texts, 1);
}

void SettingsRow::setControl(QWidget *control)
{
    m_layout->addWidget(control, 0, Qt::AlignVCenter);
}
