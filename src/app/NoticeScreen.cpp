#include "app/NoticeScreen.h"

#include "app/SettingsRow.h"
#include "screens/Artwork.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A large title is twice the desktop's text size (the design's 26 of 13).
constexpr qreal kLargeTitleScale = 2.0;
constexpr int kWideStretch = 1000;

// `widget` as wide as `maxWidth` whenever there is room, centred between two
// stretches that take only what it cannot.
QHBoxLayout *centred(QWidget *widget, int maxWidth)
{
    widget->setMaximumWidth(maxWidth);
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget, kWideStretch);
    row->addStretch(1);
    return row;
}
} // namespace

NoticeScreen::NoticeScreen(const QString &title, const QString &message, int textWidth, QWidget *parent)
    : QWidget(parent)
    , m_content(new QWidget(this))
    , m_column(new QVBoxLayout(m_content))
    , m_buttons(nullptr)
    , m_title(new QLabel(title, m_content))
    , m_message(new QLabel(message, m_content))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_content);

    m_column->setSpacing(kSpacing);
    m_column->setContentsMargins(0, 0, 0, kBottomPadding);
    m_column->addStretch(1);

    auto *logo = new QLabel(m_content);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(kLogoSize, kLogoSize);
    logo->setPixmap(Artwork::assetPixmap(QStringLiteral("Brisvel-Logo"), QSize(kLogoSize, kLogoSize),
                                         devicePixelRatioF()));
    m_column->addWidget(logo, 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(kSpacing);
    texts->setContentsMargins(0, 0, 0, kSpacing);
    for (QLabel *label : {m_title, m_message}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        // Wrapped text gets the height of its lines only at a known width;
        // the window is never narrower than this. The large title has room
        // for a short sentence on one line; the message keeps a narrow column.
        const int width = label == m_title ? std::max(textWidth, kTitleWidth) : textWidth;
        label->setFixedWidth(width);
        texts->addLayout(centred(label, width));
    }
    m_title->setObjectName(QStringLiteral("title"));
    m_message->setObjectName(QStringLiteral("message"));
    m_title->setFont(SettingsRow::scaledFont(m_title->font(), kLargeTitleScale, QFont::Bold));
    m_column->addLayout(texts);

    m_buttons = new QVBoxLayout();
    m_buttons->setSpacing(kSpacing);
    m_column->addLayout(m_buttons);
    m_column->addStretch(1);
}

void NoticeScreen::addButton(QPushButton *button, int maxWidth)
{
    addRow(button, maxWidth);
}

void NoticeScreen::addRow(QWidget *widget, int maxWidth)
{
    widget->setParent(m_content);
    m_buttons->addLayout(centred(widget, maxWidth));
}
