#include "app/UpdateDialogs.h"

#include "screens/DialogHost.h"
#include "screens/ScreenParts.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

namespace {
// The progress bar counts in thousandths, so sizes above 2 GiB fit an int.
constexpr int kProgressSteps = 1000;
} // namespace

UpdateDialogs::UpdateDialogs(QString currentVersion, DialogHost &host, QWidget *parentWindow, QObject *parent)
    : QObject(parent)
    , m_currentVersion(std::move(currentVersion))
    , m_host(host)
    , m_parentWindow(parentWindow)
{
}

UpdateDialogs::~UpdateDialogs()
{
    closeProgress();
}

QMessageBox *UpdateDialogs::makeBox(const QString &title, const QString &text, const QString &informativeText)
{
    auto *box = new QMessageBox(m_parentWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("UpdateDialog"));
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informativeText);
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    ScreenParts::fitTitle(box);
    return box;
}

void UpdateDialogs::present(QDialog *dialog)
{
    m_host.open(dialog, m_parentWindow);
}

QCoro::Task<bool> UpdateDialogs::confirmDownload(UpdateItem item)
{
    QPointer<QMessageBox> box = makeBox(
        QStringLiteral("Software Update"), QStringLiteral("A new version of Brisvel is available"),
        QStringLiteral("Brisvel %1 is available; you have %2. Download it now?").arg(item.displayVersion, m_currentVersion));
    box->setIcon(QMessageBox::Information);
    // Deleted here once answered: deleting on close would drop the queued
    // resumption of this coroutine together with the box.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    QPushButton *download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    QPushButton *later = box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
    box->setEscapeButton(later);
    QPointer<QPushButton> chosen;
    connect(box, &QMessageBox::buttonClicked, box, [&chosen](QAbstractButton *button) {
        chosen = qobject_cast<QPushButton *>(button);
    });
    present(box);
    co_await qCoro(box.data(), &QMessageBox::finished);
    const bool accepted = chosen && chosen == download;
    if (box)
        box->deleteLater();
    co_return accepted;
}

void UpdateDialogs::showUpToDate()
{
    QMessageBox *box = makeBox(QStringLiteral("Software Update"), QStringLiteral("You're up to date"),
                               QStringLiteral("Brisvel %1 is the newest version.").arg(m_currentVersion));
    box->setIcon(QMessageBox::Information);
    box->addButton(QMessageBox::Ok);
    present(box);
}

void UpdateDialogs::showDownloadProgress(qint64 receivedBytes, qint64 totalBytes)
{
    if (!m_progress) {
        m_progress = new QProgressDialog(QStringLiteral("Downloading the update..."), QStringLiteral("Cancel"), 0,
                                         kProgressSteps, m_parentWindow);
        m_progress->setObjectName(QStringLiteral("UpdateProgress"));
        m_progress->setWindowTitle(QStringLiteral("Software Update"));
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setMinimumDuration(0);
        connect(m_progress, &QProgressDialog::canceled, this, &UpdateDialogs::downloadCancelRequested);
        m_host.open(m_progress, m_parentWindow, DialogHost::Blocking::nothing);
    }
    if (totalBytes > 0)
        m_progress->setValue(int(qBound(qint64(0), receivedBytes * kProgressSteps / totalBytes, qint64(kProgressSteps))));
}

void UpdateDialogs::closeProgress()
{
    if (!m_progress)
        return;
    QObject::disconnect(m_progress, nullptr, this, nullptr);
    m_progress->close();
    m_progress->deleteLater();
    m_progress = nullptr;
}

void UpdateDialogs::showDownloaded(const UpdateItem &item, const QString &path)
{
    closeProgress();
    QMessageBox *box = makeBox(QStringLiteral("Software Update"), QStringLiteral("The update was downloaded"),
                               QStringLiteral("Brisvel %1 was checked and saved as %2. Install it when it suits you.")
                                   .arg(item.displayVersion, path));
    box->setIcon(QMessageBox::Information);
    QPushButton *show = box->addButton(QStringLiteral("Show in Folder"), QMessageBox::ActionRole);
    box->addButton(QMessageBox::Ok);
    const QString folder = QFileInfo(path).absolutePath();
    connect(show, &QPushButton::clicked, box, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    present(box);
}

void UpdateDialogs::showUnavailable(const QString &message)
{
    QMessageBox *box = makeBox(QStringLiteral("Software Update"),
                               QStringLiteral("Updates are not available in this build"), message);
    box->setIcon(QMessageBox::Information);
    box->addButton(QMessageBox::Ok);
    present(box);
}

void UpdateDialogs::showFailure(const QString &message)
{
    closeProgress();
    QMessageBox *box = makeBox(QStringLiteral("Software Update"), QStringLiteral("The update failed"), message);
    box->setIcon(QMessageBox::Warning);
    box->addButton(QMessageBox::Ok);
    present(box);
}
