#include "app/SettingsSection.h"

#include "app/SettingsRow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kSpacing = 12;
} // namespace

SettingsSection::SettingsSection(const QString &title, const QList<QWidget *> &rows, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);

    auto *heading = new QLabel(title.toUpper(), this);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setTextFormat(Qt::PlainText);
    // The desktop's text size, semibold (the design's 13 of 13).
    heading->setFont(SettingsRow::scaledFont(heading->font(), 1.0, QFont::DemiBold));
    heading->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(heading);

    auto *rowsLayout = new QVBoxLayout();
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (QWidget *row : rows)
        rowsLayout->addWidget(row);
    layout->addLayout(rowsLayout);
}
