/*
 * Builds the About dialog as a fixed-size column: logo, product name, version, licence line, then
 * a grid that pairs each library with its licence, a wrapping note and a Close button. The
 * constructor fills the labels from the static versionText and components. components asks Qt,
 * OpenSSL and libcurl for the versions loaded at run time. Libraries with no such query get an
 * empty version and show their name alone. Every widget is parented to the dialog, so it is
 * deleted with it.
 */
#include "app/AboutDialog.h"

#include "BuildInfo.h"
#include "screens/Artwork.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace {

// Pixel width of the wrapping note, which gives that label a set line length inside the fixed-size
// layout.
constexpr int kTextWidth = 380;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps a name or version containing '<' from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    // Lets the user select and copy a label's text, such as the version.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Brisvel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);

    auto *logo = new QLabel(this);
    logo->setPixmap(Artwork::assetIcon(QStringLiteral("Brisvel-Logo")).pixmap(64, 64));
    logo->setAlignment(Qt::AlignHCenter);
    layout->addWidget(logo);

    QLabel *name = plainLabel(QString::fromLatin1(BuildInfo::kProductName), this);
    name->setObjectName(QStringLiteral("AboutName"));
    QFont nameFont = name->font();
    // The name is 1.4 times the default size, so 10 pt becomes 14 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);

    QLabel *version = plainLabel(QStringLiteral("Version ") + versionText(), this);
    version->setObjectName(QStringLiteral("AboutVersion"));
    version->setAlignment(Qt::AlignHCenter);
    layout->addWidget(version);

    QLabel *licence = plainLabel(QStringLiteral("The photo uploader of the Brisvel service.\n"
                                                "Copyright © Brisvel. All rights reserved."),
                                 this);
    licence->setObjectName(QStringLiteral("AboutLicence"));
    licence->setAlignment(Qt::AlignHCenter);
    layout->addWidget(licence);

    QLabel *heading = plainLabel(QStringLiteral("Built with"), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto *table = new QGridLayout;
    table->setHorizontalSpacing(16);
    table->setVerticalSpacing(4);
    int row = 0;
    for (const Component &component : components()) {
        // A library with version "6.5.3" shows as "Qt 6.5.3"; an empty version shows only "QCoro".
        QLabel *library = plainLabel(component.version.isEmpty() ? component.name
                                                                 : component.name + QLatin1Char(' ') + component.version,
                                     this);
        library->setObjectName(QStringLiteral("AboutComponent"));
        table->addWidget(library, row, 0);
        table->addWidget(plainLabel(component.licence, this), row, 1);
        ++row;
    }
    // The licence column takes any spare width, so the name column stays as narrow as its text.
    table->setColumnStretch(1, 1);
    layout->addLayout(table);
    QLabel *texts = plainLabel(QStringLiteral("The licence texts are installed with each library "
                                              "(on Debian: /usr/share/doc/<package>/copyright)."),
                               this);
    texts->setWordWrap(true);
    texts->setFixedWidth(kTextWidth);
    layout->addWidget(texts);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button emits rejected, which is routed to close().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    // The dialog takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString AboutDialog::versionText()
{
    // Both values go into one multi-argument arg(), so a '%' inside the version is not treated as
    // a placeholder.
    return QStringLiteral("%1 (build %2)")
        .arg(QString::fromLatin1(BuildInfo::kVersion), QString::fromLatin1(BuildInfo::kBuildNumber));
}

QList<AboutDialog::Component> AboutDialog::components()
{
    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    // If curl_version_info returns null, the libcurl row shows its name without a version.
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("LGPL-3.0")},
        {QStringLiteral("QCoro"), QString(), QStringLiteral("MIT")},
        {QStringLiteral("QtKeychain"), QString(), QStringLiteral("BSD-2-Clause")},
        {QStringLiteral("OpenSSL"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)),
         QStringLiteral("Apache-2.0")},
        {QStringLiteral("libcurl"), curl ? QString::fromLatin1(curl->version) : QString(),
         QStringLiteral("curl licence (MIT-style)")},
    };
}
