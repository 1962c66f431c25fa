#include "upload/UploadRunAccount.h"

#include "platform/Console.h"
#include "services/ErrorAlertManager.h"
#include "upload/Uploader.h"

#include <QPointer>
#include <QStringList>
#include <utility>

UploadRunAccount::UploadRunAccount(Uploader &uploader, ErrorAlertManager &alerts, QObject *parent)
    : QObject(parent)
    , m_uploader(uploader)
    , m_alerts(alerts)
    , m_lastState(uploader.uploadState())
{
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kSettleTimeout);
    connect(&m_settleTimer, &QTimer::timeout, this, &UploadRunAccount::settle);
    connect(&uploader, &Uploader::uploadStateChanged, this, &UploadRunAccount::followState);
    connect(&uploader, &Uploader::totalFilesInQueueChanged, this, [this] {
        if (m_inRun)
            m_current.total = std::max(m_current.total, m_uploader.totalFilesInQueue());
    });
    connect(&uploader, &Uploader::fileFinished, this, [this](const QUrl &fileURL, bool uploaded) {
        if (!m_inRun && !m_settling)
            return;
        if (uploaded)
            ++m_current.arrived;
        else
            m_current.missing.append(fileURL);
        if (m_settling && m_current.arrived + m_current.missing.size() >= m_current.total)
            settle();
    });
}

void UploadRunAccount::followState()
{
    const UploadState state = m_uploader.uploadState();
    const UploadState before = std::exchange(m_lastState, state);
    if (state == before)
        return;
    if (before == UploadState::idle && state != UploadState::idle) {
        // A new run: the last one is accounted for with what it has.
        if (m_settling)
            settle();
        // Files of this run go to the gallery selected as it starts.
        m_inRun = true;
        m_current = {};
        m_current.gallery = m_uploader.selectedGallery();
        m_method = m_uploader.uploadMethod();
    }
    if (m_inRun && state != UploadState::idle)
        m_current.total = std::max(m_current.total, m_uploader.totalFilesInQueue());
    if (m_inRun && state == UploadState::idle)
        // Straight from uploading to idle is a cancel; a run that ended passed "completed".
        endRun(before != UploadState::completed);
}

void UploadRunAccount::endRun(bool cancelled)
{
    m_inRun = false;
    m_current.cancelled = cancelled;
    m_current.method = m_method;
    m_settling = true;
    if (m_current.arrived + m_current.missing.size() >= m_current.total)
        settle();
    else
        m_settleTimer.start();
}

void UploadRunAccount::settle()
{
    if (!m_settling)
        return;
    m_settling = false;
    m_settleTimer.stop();
    Account account = std::move(m_current);
    m_current = {};
    account.total = std::max(account.total, account.arrived + qint64(account.missing.size()));
    m_last = account;
    const bool manual = account.method != UploadMethod::folderStreaming && account.method != UploadMethod::captureOne;
    if (!manual || !needed(account))
        return;
    Console::print(QStringLiteral("📋 Run ended with %1 of %2 files uploaded").arg(account.arrived).arg(account.total));
    QPointer<UploadRunAccount> self(this);
    m_alerts.showActionAlert(ActionAlert(title(account), message(account), QStringLiteral("Try Again"),
                                         QStringLiteral("Close"), [self, account]() -> QCoro::Task<> {
                                             if (self)
                                                 self->tryAgain(account);
                                             co_return;
                                         }));
    Q_EMIT accountRaised();
}

bool UploadRunAccount::needed(const Account &account)
{
    if (account.missing.isEmpty())
        return false;
    // A single failed file keeps its own alert; a cancel is always accounted for.
    return account.cancelled || account.missing.size() > 1;
}

QString UploadRunAccount::title(const Account &account)
{
    return account.cancelled ? QStringLiteral("Upload Cancelled") : QStringLiteral("Upload Incomplete");
}

QString UploadRunAccount::message(const Account &account)
{
    QStringList names;
    for (qsizetype i = 0; i < account.missing.size() && i < kNamedFiles; ++i)
        names.append(account.missing.at(i).fileName());
    QString list = names.join(QStringLiteral(", "));
    if (account.missing.size() > kNamedFiles)
        list += QStringLiteral(" and %1 more").arg(account.missing.size() - kNamedFiles);
    const QString where =
        account.gallery ? QStringLiteral(" to \u201C%1\u201D").arg(account.gallery->displayTitle()) : QString();
    return QStringLiteral("%1 of %2 files arrived%3. Not uploaded: %4.\n\n\"Try Again\" sends these %5 again.")
        .arg(account.arrived)
        .arg(account.total)
        .arg(where, list)
        .arg(account.missing.size() == 1 ? QStringLiteral("file") : QStringLiteral("%1 files").arg(account.missing.size()));
}

bool UploadRunAccount::tryAgain(const Account &account)
{
    const std::optional<GalleryDetails> &selected = m_uploader.selectedGallery();
    if (!account.gallery || !selected || selected->id != account.gallery->id) {
        // Files are sent into the selected gallery: with another one selected
        // now, they would land in the wrong place.
        m_alerts.showError(QStringLiteral("Upload Not Repeated"),
                           QStringLiteral("Open the gallery \u201C%1\u201D again to send its files there.")
                               .arg(account.gallery ? account.gallery->displayTitle() : QString()),
                           nullptr, ErrorContext::Upload);
        return false;
    }
    Console::print(QStringLiteral("🔁 Trying %1 files again").arg(account.missing.size()));
    m_uploader.queueFiles(account.missing, account.method.value_or(UploadMethod::dragAndDrop));
    return true;
}
