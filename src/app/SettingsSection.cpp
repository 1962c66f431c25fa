#include "app/SettingsSection.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kSpacing = 12;
constexpr int kTitlePointSize = 13;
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
    QFont font = heading->font();
    font.setPointSize(kTitlePointSize);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(heading);

    auto *rowsLayout = new QVBoxLayout();
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (QWidget *row : rows)
        rowsLayout->addWidget(row);
    layout->addLayout(rowsLayout);
}
