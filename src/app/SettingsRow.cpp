#include "app/SettingsRow.h"

#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kSpacing = 12;
constexpr int kPadding = 12;
constexpr int kIconSize = 24;
constexpr int kTitlePointSize = 13;
constexpr int kSubtitlePointSize = 11;

// The rows name their symbols as the design does; these are the nearest icons
// of the freedesktop theme.
QIcon themeIcon(const QString &symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("arrow.down.circle"), QStringLiteral("software-update-available")},
        {QStringLiteral("menubar.rectangle"), QStringLiteral("preferences-desktop")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("window-new")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown")},
        {QStringLiteral("arrow.triangle.merge"), QStringLiteral("document-save-as")},
        {QStringLiteral("moon.zzz"), QStringLiteral("weather-clear-night")},
    };
    return QIcon::fromTheme(names.value(symbol, symbol));
}

} // namespace

SettingsRow::SettingsRow(const QString &icon, const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setSpacing(kSpacing);
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    iconLabel->setFixedSize(kIconSize, kIconSize);
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setPixmap(themeIcon(icon).pixmap(16, 16));
    iconLabel->setForegroundRole(QPalette::Highlight);
    m_layout->addWidget(iconLabel, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);
    auto *subtitleLabel = new QLabel(subtitle, this);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    subtitleLabel->setTextFormat(Qt::PlainText);
    QFont subtitleFont = subtitleLabel->font();
    subtitleFont.setPointSize(kSubtitlePointSize);
    subtitleLabel->setFont(subtitleFont);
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
