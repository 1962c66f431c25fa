#pragma once

#include "services/api/GalleryDetails.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadRunFiles.h"
#include "upload/UploadState.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>

class ErrorAlertManager;
class Uploader;

// The account of each run for the files the user dropped or picked: when the
// run ends (or is cancelled) with such files not arrived, one question says how
// many of them arrived of how many, names those that did not (the first few,
// then "and N more") and offers "Try Again", which queues exactly those files
// again, each into the gallery it was meant for. A run counts every file queued
// into it while it uploads, whichever gallery is selected then, and each file
// once, by how it last ended (UploadRunFiles): a file that failed and arrived
// later in the run is not missing. A file that could not be read (gone from
// disk, no permission) is named with why, and not offered again (it would fail
// the same way); with nothing to offer, the account is a plain alert. Each file is
// judged by its own method, whatever started the run: a live folder's files
// (the live folder tries again by itself) and a Capture One job's (the job
// speaks for them) are left to them. A run where a single file failed keeps
// that file's own alert instead, when it raised one.
//
// A file that went out whole and was never confirmed (the storage may hold it)
// is named as such and not offered again: sent blindly it could be stored twice.
//
// It also keeps the run's alerts few and true: the account comes as soon as the
// run's end is known and takes the place of every alert raised for the run's
// files as they failed, and an alert whose files have all arrived since (sent
// again by "Try Again", or dropped again) is taken back. The account follows
// its run until the next one begins: a file that ends after it was made (a
// cancel leaves files in flight waiting for their answer) updates it, and the
// box while it is on show or waiting, so it counts what the bar counts. Main
// thread only.
class UploadRunAccount : public QObject
{
    Q_OBJECT
public:
    static constexpr int kNamedFiles = 5;
    static constexpr int kNamedCauses = 3;
    // How long an ended run waits for the word on files still ending (a cancel
    // leaves the uploader idle before its files in flight have ended).
    static constexpr std::chrono::milliseconds kSettleTimeout{3000};

    // What the account of a run says.
    struct Account
    {
        qint64 arrived = 0;
        qint64 total = 0;
        bool cancelled = false;
        // The files not arrived that "Try Again" sends again, in the order they ended.
        QList<QUrl> missing;
        // Where each missing file was meant to go (and how it came), in the same order.
        QList<UploadTarget> missingTargets;
        // The files not arrived that could not be read, and why, in the same order.
        QList<QUrl> unreadable;
        QStringList unreadableReasons;
        // The files not arrived that went out whole and were never confirmed:
        // they may be in the gallery already and are not sent again.
        QList<QUrl> unconfirmed;
        // What stood in the way of missing files rather than the files
        // themselves (the user's proxy refused), each said once, and how many
        // of the missing files each stopped, in the order they first ended.
        QStringList causes;
        QList<qsizetype> causeCounts;
        // The files still under way when the account was made.
        QList<QUrl> underWay;
        // The missing files that have not arrived since (dropped again, say):
        // "Try Again" sends only these. Shared by the copies of one account.
        std::shared_ptr<QSet<UploadRunFiles::Key>> stillMissing;
        // The gallery of every file that ended, when they all went to one.
        std::optional<GalleryDetails> gallery;
    };

    UploadRunAccount(Uploader &uploader, ErrorAlertManager &alerts, QObject *parent = nullptr);

    static QString title(const Account &account);
    static QString message(const Account &account);
    // Whether the run's end deserves an account.
    static bool needed(const Account &account);
    // What the account of a run says, from its files as they stand.
    static Account accountOf(const UploadRunFiles &files, bool cancelled);

    // The last run's account, once it has ended.
    const std::optional<Account> &lastAccount() const { return m_last; }
    // Queues the account's missing files again, each into the gallery and
    // workspace it was queued for, with its own method (a file that had no
    // gallery goes to the one selected now), except those that arrived since;
    // false when there is nothing to queue.
    bool tryAgain(const Account &account);

Q_SIGNALS:
    // A run ended with files missing and its account was raised.
    void accountRaised();
    // The account of the run last ended changed as a file ended after it was
    // made (lastAccount() says what it says now).
    void accountUpdated();

private:
    // An alert on show that speaks for files which have not arrived.
    struct OpenAlert
    {
        QUuid id;
        bool question = false;
        QSet<QUrl> waitingFor;
    };

    void followState();
    void fileEnded(const UploadOutcome &outcome);
    void endRun(bool cancelled);
    // Raises the ended run's account once every file has ended (or the wait is over).
    void settle();
    // Makes the account of the run last ended from its files as they stand,
    // and raises it, or updates the box that says it.
    void present();
    void noteAlert(const QUuid &id, bool question, const QList<QUrl> &files);
    void fileArrived(const QUrl &fileURL);
    void withdraw(const OpenAlert &alert);
    // Forgets the alerts that are neither on show nor waiting any more.
    void forgetAnswered();

    Uploader &m_uploader;
    ErrorAlertManager &m_alerts;
    UploadState m_lastState = UploadState::idle;
    bool m_inRun = false;
    bool m_settling = false;
    QTimer m_settleTimer;
    // The files of the run counted; the uploader keeps them up to date, after
    // a cancel too, until the next run begins.
    std::shared_ptr<const UploadRunFiles> m_files;
    bool m_cancelled = false;
    // The alerts raised for the run's files as they failed, and the files they named.
    QList<QUuid> m_runAlerts;
    QSet<QUrl> m_alertedFiles;
    // The ended run whose account is followed (until the next run begins), and
    // the box raised for it (null: none yet), a question or an error.
    bool m_following = false;
    QUuid m_accountAlert;
    bool m_accountAsks = false;
    std::optional<Account> m_last;
    QList<OpenAlert> m_open;
    // The missing files of the accounts still held (by m_last or an alert).
    QList<std::weak_ptr<QSet<UploadRunFiles::Key>>> m_stillMissing;
};
