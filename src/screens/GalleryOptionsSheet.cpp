#include "screens/GalleryOptionsSheet.h"

#include "screens/GalleryMenuItem.h"
#include "screens/ScreenParts.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int kPadding = 16;
constexpr int kHeaderPixelSize = 11;
constexpr int kFooterPixelSize = 10;

QLabel *smallLabel(const QString &text, int pixelSize, QWidget *parent)
{
    QLabel *label = ScreenParts::plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
} // namespace

GalleryOptionsSheet::GalleryOptionsSheet(SortingOption selected, std::function<void(SortingOption)> onChoose,
                                         QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("GalleryOptionsSheet"));
    setFrameShape(QFrame::StyledPanel);
    // The click that closes it by landing on its button does not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);

    QLabel *header = smallLabel(QStringLiteral("Sorting").toUpper(), kHeaderPixelSize, this);
    header->setContentsMargins(kPadding, 8, kPadding, 4);
    column->addWidget(header);

    QPointer<GalleryOptionsSheet> self(this);
    for (const SortingOption option : Sorting::allCases()) {
        const QString icon = option == selected ? QStringLiteral("checkmark") : QString();
        column->addWidget(new GalleryMenuItem(icon, Sorting::rawValue(option), false,
                                              [self, option, onChoose] {
                                                  if (onChoose)
                                                      onChoose(option);
                                                  if (self)
                                                      self->close();
                                              },
                                              this));
    }

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addSpacing(4);
    column->addWidget(line);
    column->addSpacing(4);

    QLabel *footer = smallLabel(kFooter, kFooterPixelSize, this);
    footer->setWordWrap(true);
    footer->setContentsMargins(kPadding, 0, kPadding, 8);
    column->addWidget(footer);
}
