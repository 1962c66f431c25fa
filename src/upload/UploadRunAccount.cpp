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
    connect(&uploader, &Uploader::runTallyChanged, this, &UploadRunAccount::followTally);
    connect(&uploader, &Uploader::fileOutcome, this, &UploadRunAccount::fileEnded);
    connect(&alerts, &ErrorAlertManager::currentErrorChanged, this, [this] { forgetReplaced(false); });
    connect(&alerts, &ErrorAlertManager::currentActionAlertChanged, this, [this] { forgetReplaced(true); });
}

void UploadRunAccount::followTally()
{
    const UploadRunTally &tally = m_uploader.runTally();
    if (tally.run == m_tally.run)
        m_tally = tally;
}

void UploadRunAccount::fileEnded(const UploadOutcome &outcome)
{
    if (!outcome.alert.isNull()) {
        noteAlert(outcome.alert, false, {outcome.fileURL});
        if (outcome.run == m_tally.run && !m_runAlerts.contains(outcome.alert))
            m_runAlerts.append(outcome.alert);
    }
    if (outcome.uploaded())
        fileArrived(outcome.fileURL);
    // A cancelled run's files may end after the next run began: each counts
    // for its own run.
    if ((!m_inRun && !m_settling) || outcome.run == 0 || outcome.run != m_tally.run)
        return;
    if (isAccountedByRun(outcome.target.method)) {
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
    }
    if (m_settling && m_tally.allEnded())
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
        m_runAlerts.clear();
        m_tally = m_uploader.runTally();
    }
    if (m_inRun && state == UploadState::idle)
        // Straight from uploading to idle is a cancel; a run that ended passed "completed".
        endRun(before != UploadState::completed);
}

void UploadRunAccount::endRun(bool cancelled)
{
    m_inRun = false;
    m_current.cancelled = cancelled;
    m_settling = true;
    if (m_tally.allEnded())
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
    // Files still under way when the wait ran out have not arrived either.
    const qint64 unended = std::max<qint64>(0, m_tally.given - m_tally.arrived - m_tally.notArrived);
    account.total = account.arrived + account.missing.size() + unended;
    if (m_mixedGalleries)
        account.gallery.reset();
    m_last = account;
    if (!needed(account))
        return;
    Console::print(QStringLiteral("📋 Run ended with %1 of %2 files uploaded").arg(account.arrived).arg(account.total));
    // One alert for the run: the account takes the place of those raised for
    // its files as they failed, when it names all their files.
    const QSet<QUrl> missing(account.missing.cbegin(), account.missing.cend());
    for (const QUuid &id : std::as_const(m_runAlerts)) {
        const auto open = std::find_if(m_open.cbegin(), m_open.cend(),
                                       [&id](const OpenAlert &alert) { return !alert.question && alert.id == id; });
        if (open != m_open.cend() && missing.contains(open->waitingFor))
            m_alerts.withdrawError(id);
    }
    m_runAlerts.clear();
    QPointer<UploadRunAccount> self(this);
    ActionAlert alert(title(account), message(account), QStringLiteral("Try Again"), QStringLiteral("Close"),
                      [self, account]() -> QCoro::Task<> {
                          if (self)
                              self->tryAgain(account);
                          co_return;
                      });
    const QUuid id = alert.id;
    m_alerts.showActionAlert(std::move(alert));
    noteAlert(id, true, account.missing);
    Q_EMIT accountRaised();
}

void UploadRunAccount::noteAlert(const QUuid &id, bool question, const QList<QUrl> &files)
{
    // Only what is on show: an alert already replaced has nothing to take back.
    const bool shown = question ? m_alerts.currentActionAlert() && m_alerts.currentActionAlert()->id == id
                                : m_alerts.currentError() && m_alerts.currentError()->id == id;
    if (!shown || files.isEmpty())
        return;
    auto open = std::find_if(m_open.begin(), m_open.end(),
                             [&id, question](const OpenAlert &alert) { return alert.question == question && alert.id == id; });
    if (open == m_open.end())
        open = m_open.insert(m_open.end(), OpenAlert{id, question, {}});
    for (const QUrl &file : files)
        open->waitingFor.insert(file);
}

void UploadRunAccount::fileArrived(const QUrl &fileURL)
{
    QList<OpenAlert> answered;
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (it->waitingFor.remove(fileURL) && it->waitingFor.isEmpty()) {
            answered.append(*it);
            it = m_open.erase(it);
        } else {
            ++it;
        }
    }
    // Every file it spoke of is stored now: what it says is no longer true.
    for (const OpenAlert &alert : std::as_const(answered))
        withdraw(alert);
}

void UploadRunAccount::withdraw(const OpenAlert &alert)
{
    if (alert.question)
        m_alerts.withdrawActionAlert(alert.id);
    else
        m_alerts.withdrawError(alert.id);
}

void UploadRunAccount::forgetReplaced(bool question)
{
    const QUuid shown = question ? (m_alerts.currentActionAlert() ? m_alerts.currentActionAlert()->id : QUuid())
                                 : (m_alerts.currentError() ? m_alerts.currentError()->id : QUuid());
    m_open.removeIf([question, &shown](const OpenAlert &alert) { return alert.question == question && alert.id != shown; });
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
        account.gallery ? QStringLiteral(" in \u201C%1\u201D").arg(account.gallery->displayTitle()) : QString();
    return QStringLiteral("%1 of %2 files arrived%3. Not uploaded: %4.\n\n\"Try Again\" sends these %5 again.")
        .arg(account.arrived)
        .arg(account.total)
        .arg(where, list)
        .arg(account.missing.size() == 1 ? QStringLiteral("file") : QStringLiteral("%1 files").arg(account.missing.size()));
}

bool UploadRunAccount::tryAgain(const Account &account)
{
    // Each file goes back where it was meant to go, whatever is selected now,
    // as it came; files of one target are queued together, in the account's order.
    QList<std::pair<UploadTarget, QList<QUrl>>> byTarget;
    const UploadTarget now = m_uploader.currentTarget();
    for (qsizetype i = 0; i < account.missing.size(); ++i) {
        UploadTarget target = account.missingTargets.value(i);
        if (!target.gallery) {
            const std::optional<UploadMethod> method = target.method;
            target = now;
            target.method = method;
        }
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
        m_uploader.queueFiles(files, target, target.method);
    return true;
}
