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
    , m_files(uploader.runFiles())
{
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kSettleTimeout);
    connect(&m_settleTimer, &QTimer::timeout, this, &UploadRunAccount::settle);
    connect(&uploader, &Uploader::uploadStateChanged, this, &UploadRunAccount::followState);
    connect(&uploader, &Uploader::fileOutcome, this, &UploadRunAccount::fileEnded);
    connect(&alerts, &ErrorAlertManager::currentErrorChanged, this, &UploadRunAccount::forgetAnswered);
    connect(&alerts, &ErrorAlertManager::currentActionAlertChanged, this, &UploadRunAccount::forgetAnswered);
}

void UploadRunAccount::fileEnded(const UploadOutcome &outcome)
{
    if (!outcome.alert.isNull()) {
        noteAlert(outcome.alert, false, {outcome.fileURL});
        if (outcome.run == m_files->run()) {
            if (!m_runAlerts.contains(outcome.alert))
                m_runAlerts.append(outcome.alert);
            m_alertedFiles.insert(outcome.fileURL);
        }
    }
    if (outcome.uploaded()) {
        fileArrived(outcome.fileURL);
        const UploadRunFiles::Key key = UploadRunFiles::keyOf(outcome.fileURL, outcome.target);
        m_stillMissing.removeIf([&key](const std::weak_ptr<QSet<UploadRunFiles::Key>> &held) {
            const auto files = held.lock();
            if (files)
                files->remove(key);
            return !files;
        });
    }
    // A cancelled run's files may end after the next run began: each counts
    // for its own run (the uploader counted it already).
    if (outcome.run == 0 || outcome.run != m_files->run() || m_inRun)
        return;
    if (m_settling) {
        if (m_files->tally().allEnded())
            settle();
    } else if (m_following) {
        // Ended after its run's account was made: the account says so too.
        present();
    }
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
        m_cancelled = false;
        m_following = false;
        m_accountAlert = {};
        m_runAlerts.clear();
        m_alertedFiles.clear();
        m_files = m_uploader.runFiles();
    }
    // A run's end is known as it shows "completed": every file it took has
    // ended, and files queued during that pause go to the next run. Straight
    // from uploading to idle is a cancel.
    if (m_inRun && state == UploadState::completed)
        endRun(false);
    else if (m_inRun && state == UploadState::idle)
        endRun(before != UploadState::completed);
}

void UploadRunAccount::endRun(bool cancelled)
{
    m_inRun = false;
    m_cancelled = cancelled;
    m_settling = true;
    if (m_files->tally().allEnded())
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
    m_following = true;
    m_accountAlert = {};
    present();
}

void UploadRunAccount::present()
{
    const Account account = accountOf(*m_files, m_cancelled);
    m_last = account;
    m_stillMissing.append(account.stillMissing);
    const bool update = !m_accountAlert.isNull();
    // Answered (or taken back) already: lastAccount() keeps what it says now.
    if (update && !m_alerts.isPending(m_accountAlert)) {
        Q_EMIT accountUpdated();
        return;
    }
    const QList<QUrl> notArrived = account.missing + account.unreadable + account.unconfirmed;
    if (update) {
        const QUuid before = std::exchange(m_accountAlert, {});
        m_open.removeIf([&before](const OpenAlert &alert) { return alert.id == before; });
        if (notArrived.isEmpty() && account.underWay.isEmpty()) {
            // Every file it named has arrived since.
            m_alerts.withdrawActionAlert(before);
            m_alerts.withdrawError(before);
            Q_EMIT accountUpdated();
            return;
        }
        Console::print(
            QStringLiteral("📋 Run's account now %1 of %2 files uploaded").arg(account.arrived).arg(account.total));
        // Still nothing to send again: the box on show takes the new words.
        if (account.missing.isEmpty() && !m_accountAsks
            && m_alerts.updateError(before, title(account), message(account), nullptr, ErrorContext::Upload)) {
            m_accountAlert = before;
            noteAlert(m_accountAlert, false, account.unreadable + account.unconfirmed);
            Q_EMIT accountUpdated();
            return;
        }
        // In the box's place.
        m_runAlerts.prepend(before);
    } else {
        // A single file not arrived is left to its own alert, when one named it.
        const bool toldAlready = !account.cancelled && account.underWay.isEmpty() && notArrived.size() == 1
                                 && m_alertedFiles.contains(notArrived.first());
        if (!needed(account) && (notArrived.isEmpty() || toldAlready))
            return;
        Console::print(QStringLiteral("📋 Run ended with %1 of %2 files uploaded").arg(account.arrived).arg(account.total));
    }
    // One box for the run: the account takes the place of every alert raised
    // for its files as they failed, however they came (a Capture One job tells
    // of its own files in its own words).
    const QList<QUuid> replaced = std::exchange(m_runAlerts, {});
    m_alertedFiles.clear();
    if (account.missing.isEmpty()) {
        // Nothing that sending again would mend: said without "Try Again".
        m_accountAlert = m_alerts.showErrorInPlaceOf(replaced, title(account), message(account), nullptr,
                                                     ErrorContext::Upload);
        m_accountAsks = false;
        noteAlert(m_accountAlert, false, account.unreadable + account.unconfirmed);
    } else {
        QPointer<UploadRunAccount> self(this);
        ActionAlert alert(title(account), message(account), QStringLiteral("Try Again"), QStringLiteral("Close"),
                          [self, account]() -> QCoro::Task<> {
                              if (self)
                                  self->tryAgain(account);
                              co_return;
                          });
        m_accountAlert = alert.id;
        m_accountAsks = true;
        m_alerts.showActionAlertInPlaceOf(replaced, std::move(alert));
        noteAlert(m_accountAlert, true, account.missing + account.unconfirmed);
    }
    if (update)
        Q_EMIT accountUpdated();
    else
        Q_EMIT accountRaised();
}

void UploadRunAccount::noteAlert(const QUuid &id, bool question, const QList<QUrl> &files)
{
    // Only what is on show or waiting: an alert already answered or replaced
    // has nothing to take back.
    if (!m_alerts.isPending(id) || files.isEmpty())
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

void UploadRunAccount::forgetAnswered()
{
    m_open.removeIf([this](const OpenAlert &alert) { return !m_alerts.isPending(alert.id); });
}

bool UploadRunAccount::needed(const Account &account)
{
    const qsizetype notArrived =
        account.missing.size() + account.unreadable.size() + account.unconfirmed.size() + account.underWay.size();
    if (notArrived == 0)
        return false;
    // A single failed file keeps its own alert; a cancel is always accounted for.
    return account.cancelled || notArrived > 1;
}

UploadRunAccount::Account UploadRunAccount::accountOf(const UploadRunFiles &files, bool cancelled)
{
    Account account;
    account.cancelled = cancelled;
    // Files still under way (the wait for them ran out) have not arrived yet.
    bool mixedGalleries = false;
    files.forEach([&](const UploadRunFiles::File &file) {
        if (!isAccountedByRun(file.target->method))
            return;
        if (file.standing == UploadRunFiles::Standing::arrived)
            ++account.arrived;
        else if (file.standing == UploadRunFiles::Standing::underWay)
            account.underWay.append(file.fileURL);
        if (!mixedGalleries && file.target->gallery) {
            if (!account.gallery)
                account.gallery = file.target->gallery;
            else if (account.gallery->id != file.target->gallery->id)
                mixedGalleries = true;
        }
    });
    if (mixedGalleries)
        account.gallery.reset();
    for (const UploadRunFiles::File &file : files.notArrived()) {
        if (!isAccountedByRun(file.target->method))
            continue;
        if (file.mayBeStored) {
            account.unconfirmed.append(file.fileURL);
        } else if (file.unreadable.isEmpty()) {
            account.missing.append(file.fileURL);
            account.missingTargets.append(*file.target);
            if (!file.commonCause.isEmpty()) {
                const qsizetype known = account.causes.indexOf(file.commonCause);
                if (known < 0) {
                    account.causes.append(file.commonCause);
                    account.causeCounts.append(1);
                } else {
                    ++account.causeCounts[known];
                }
            }
        } else {
            account.unreadable.append(file.fileURL);
            account.unreadableReasons.append(file.unreadable);
        }
    }
    // In no particular order: named the same way at every update.
    std::sort(account.underWay.begin(), account.underWay.end());
    account.total = account.arrived + account.missing.size() + account.unreadable.size() + account.unconfirmed.size()
                    + account.underWay.size();
    account.stillMissing = std::make_shared<QSet<UploadRunFiles::Key>>();
    account.stillMissing->reserve(account.missing.size());
    for (qsizetype i = 0; i < account.missing.size(); ++i)
        account.stillMissing->insert(UploadRunFiles::keyOf(account.missing.at(i), account.missingTargets.at(i)));
    return account;
}

QString UploadRunAccount::title(const Account &account)
{
    return account.cancelled ? QStringLiteral("Upload Cancelled") : QStringLiteral("Upload Incomplete");
}

QString UploadRunAccount::message(const Account &account)
{
    // The first few names (each with why, when given), then how many more.
    const auto listOf = [](const QList<QUrl> &files, const QStringList &reasons) {
        QStringList names;
        for (qsizetype i = 0; i < files.size() && i < kNamedFiles; ++i) {
            const QString name = files.at(i).fileName();
            names.append(i < reasons.size() ? QStringLiteral("%1 (%2)").arg(name, reasons.at(i)) : name);
        }
        QString list = names.join(QStringLiteral(", "));
        if (files.size() > kNamedFiles)
            list += QStringLiteral(" and %1 more").arg(files.size() - kNamedFiles);
        return list;
    };
    const QString where =
        account.gallery ? QStringLiteral(" in \u201C%1\u201D").arg(account.gallery->displayTitle()) : QString();
    QString text = QStringLiteral("%1 of %2 files arrived%3.").arg(account.arrived).arg(account.total).arg(where);
    if (!account.missing.isEmpty())
        text += QStringLiteral(" Not uploaded: %1.").arg(listOf(account.missing, {}));
    // Said once however many files it stopped. A cause is what happened, then
    // what to do; advice that causes share (the same proxy refusing in two
    // ways) is said once, after the last of them.
    const qsizetype named = std::min<qsizetype>(account.causes.size(), kNamedCauses);
    const auto adviceOf = [](const QString &cause) {
        const qsizetype end = cause.indexOf(QLatin1String(". "));
        return end < 0 ? QString() : cause.mid(end + 2);
    };
    for (qsizetype i = 0; i < named; ++i) {
        const QString &cause = account.causes.at(i);
        const QString advice = adviceOf(cause);
        bool saidLater = false;
        for (qsizetype j = i + 1; j < named && !advice.isEmpty() && !saidLater; ++j)
            saidLater = adviceOf(account.causes.at(j)) == advice;
        const QString said = saidLater ? cause.left(cause.size() - advice.size() - 1) : cause;
        const qsizetype count = account.causeCounts.value(i);
        text += count == account.missing.size() ? QStringLiteral(" %1").arg(said)
                                                : QStringLiteral(" For %1 of them: %2").arg(count).arg(said);
    }
    if (!account.unreadable.isEmpty())
        text += QStringLiteral(" Could not be read: %1.").arg(listOf(account.unreadable, account.unreadableReasons));
    if (!account.unconfirmed.isEmpty())
        text += QStringLiteral(" Sent, but not confirmed by the storage: %1.").arg(listOf(account.unconfirmed, {}));
    if (!account.underWay.isEmpty())
        text += QStringLiteral(" Still waiting for the storage: %1.").arg(listOf(account.underWay, {}));
    QStringList next;
    if (!account.missing.isEmpty()) {
        next.append(QStringLiteral("\"Try Again\" sends these %1 again.")
                        .arg(account.missing.size() == 1 ? QStringLiteral("file")
                                                         : QStringLiteral("%1 files").arg(account.missing.size())));
    }
    if (!account.unreadable.isEmpty()) {
        next.append(account.unreadable.size() == 1
                        ? QStringLiteral("Put the file that could not be read back in place, readable, and add it again.")
                        : QStringLiteral("Put the files that could not be read back in place, readable, and add them again."));
    }
    if (!account.unconfirmed.isEmpty()) {
        next.append(account.unconfirmed.size() == 1
                        ? QStringLiteral("The file that was not confirmed may be in the gallery already: look for it "
                                         "there before adding it again.")
                        : QStringLiteral("The files that were not confirmed may be in the gallery already: look for "
                                         "them there before adding them again."));
    }
    if (next.isEmpty())
        return text;
    return text + QStringLiteral("\n\n") + next.join(QLatin1Char(' '));
}

bool UploadRunAccount::tryAgain(const Account &account)
{
    // Each file goes back where it was meant to go, whatever is selected now,
    // as it came; files of one target are queued together, in the account's order.
    QList<std::pair<UploadTarget, QList<QUrl>>> byTarget;
    const UploadTarget now = m_uploader.currentTarget();
    qsizetype count = 0;
    for (qsizetype i = 0; i < account.missing.size(); ++i) {
        UploadTarget target = account.missingTargets.value(i);
        if (account.stillMissing && !account.stillMissing->contains(UploadRunFiles::keyOf(account.missing.at(i), target)))
            continue;
        ++count;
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
    Console::print(QStringLiteral("🔁 Trying %1 files again").arg(count));
    for (const auto &[target, files] : std::as_const(byTarget))
        m_uploader.queueFiles(files, target, target.method);
    return true;
}
