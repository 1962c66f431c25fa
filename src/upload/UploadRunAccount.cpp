#include "upload/UploadRunAccount.h"

#include "platform/Console.h"
#include "services/ErrorAlertManager.h"
#include "upload/Uploader.h"

#include <QPointer>
#include <QStringList>
#include <algorithm>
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
    // Files queued into a run under way are its files too. Those queued in the
    // pause after it completed start the next run, which counts them as it starts.
    connect(&uploader, &Uploader::filesQueued, this, [this](qsizetype count) {
        if (m_inRun && m_lastState == UploadState::uploading)
            m_current.total += count;
    });
    connect(&uploader, &Uploader::fileOutcome, this, &UploadRunAccount::fileEnded);
}

void UploadRunAccount::fileEnded(const UploadOutcome &outcome)
{
    if (!m_inRun && !m_settling)
        return;
    if (outcome.uploaded()) {
        ++m_current.arrived;
    } else {
        m_current.missing.append(outcome.fileURL);
        m_current.missingTargets.append(outcome.target);
    }
    if (!m_mixedGalleries && outcome.target.gallery) {
        if (!m_current.gallery)
            m_current.gallery = outcome.target.gallery;
        else if (m_current.gallery->id != outcome.target.gallery->id)
            m_mixedGalleries = true;
    }
    if (m_settling && m_current.arrived + m_current.missing.size() >= m_current.total)
        settle();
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
        m_inRun = true;
        m_current = {};
        m_mixedGalleries = false;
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
    if (m_mixedGalleries)
        account.gallery.reset();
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
    // Each file goes back where it was meant to go, whatever is selected now;
    // files of one target are queued together, in the account's order.
    QList<std::pair<UploadTarget, QList<QUrl>>> byTarget;
    const UploadTarget now = m_uploader.currentTarget();
    for (qsizetype i = 0; i < account.missing.size(); ++i) {
        UploadTarget target = account.missingTargets.value(i);
        if (!target.gallery)
            target = now;
        auto group = std::find_if(byTarget.begin(), byTarget.end(),
                                  [&target](const auto &entry) { return entry.first == target; });
        if (group == byTarget.end())
            byTarget.append({target, {account.missing.at(i)}});
        else
            group->second.append(account.missing.at(i));
    }
    if (byTarget.isEmpty())
        return false;
    Console::print(QStringLiteral("🔁 Trying %1 files again").arg(account.missing.size()));
    for (const auto &[target, files] : std::as_const(byTarget))
        m_uploader.queueFiles(files, target, account.method.value_or(UploadMethod::dragAndDrop));
    return true;
}
