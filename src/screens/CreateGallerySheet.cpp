/*
 * Lays out a fixed-width modal dialog with a heading, a title field, a red error label and the
 * Cancel and Create buttons, and drives it from a CreateGalleryModel it owns. User edits flow into
 * the model. The model's changed signal comes back through follow, which mirrors the title, the
 * busy state and the error into the widgets.
 */
#include "screens/CreateGallerySheet.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/CreateGalleryModel.h"
#include "screens/PopoverMenuRow.h"
#include "screens/ScreenParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CreateGallerySheet::CreateGallerySheet(AnalyticsManager &analytics, GalleryActions &galleries, QWidget *parent)
    : QDialog(parent)
    , m_model(new CreateGalleryModel(analytics, galleries, this))
    , m_title(new QLineEdit(this))
    , m_error(ScreenParts::plainLabel(QString(), this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_create(new QPushButton(QStringLiteral("Create"), this))
{
    setObjectName(QStringLiteral("CreateGallerySheet"));
    setWindowTitle(QStringLiteral("Create Gallery"));
    setModal(true);
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    QLabel *heading = ScreenParts::plainLabel(QStringLiteral("Create Gallery"), this);
    ScreenParts::scaleFont(heading, 1.6, QFont::Bold);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    m_title->setObjectName(QStringLiteral("galleryTitle"));
    m_title->setPlaceholderText(QStringLiteral("Gallery Title"));
    column->addWidget(m_title);

    m_error->setObjectName(QStringLiteral("createError"));
    m_error->setWordWrap(true);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, PopoverMenuRow::destructiveColor());
    m_error->setPalette(red);
    ScreenParts::scaleFont(m_error, 0.85);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    AdaptiveButtonStyle::apply(m_cancel, true);
    AdaptiveButtonStyle::makeLarge(m_cancel);
    AdaptiveButtonStyle::apply(m_create, false);
    AdaptiveButtonStyle::makeLarge(m_create);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    column->addLayout(buttons);

    // textEdited fires only for user edits, not for setText in follow, so writing the model's
    // title back does not echo into the model.
    connect(m_title, &QLineEdit::textEdited, m_model, &CreateGalleryModel::setGalleryTitle);
    connect(m_title, &QLineEdit::returnPressed, this, &CreateGallerySheet::create);
    connect(m_create, &QPushButton::clicked, this, &CreateGallerySheet::create);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_model, &CreateGalleryModel::changed, this, &CreateGallerySheet::follow);
    follow();
}

void CreateGallerySheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus goes to the field each time the sheet shows, so typing starts there.
    m_title->setFocus();
}

void CreateGallerySheet::follow()
{
    // Compared first, so an unchanged title is not set again, which would move the cursor to the
    // end.
    if (m_title->text() != m_model->galleryTitle())
        m_title->setText(m_model->galleryTitle());
    // The field is locked while the request runs, so the title sent cannot change underneath it.
    m_title->setEnabled(!m_model->isCreating());
    m_create->setEnabled(m_model->canCreate());
    // A busy button keeps its size; its text says it is working.
    m_create->setText(m_model->isCreating() ? QStringLiteral("…") : QStringLiteral("Create"));
    m_error->setText(m_model->errorMessage());
    m_error->setVisible(!m_model->errorMessage().isEmpty());
    // The width is fixed, so showing or hiding a wrapped error changes only the height.
    adjustSize();
}

void CreateGallerySheet::create()
{
    m_model->createGallery();
}
