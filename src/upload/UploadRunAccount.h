#pragma once

#include "services/api/GalleryDetails.h"
#include "upload/UploadMethod.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

class ErrorAlertManager;
class Uploader;

// One account per run of files the user dropped or picked: when the run ends
// (or is cancelled) with files that did not arrive, one question says how many
// of how many arrived, names the files that did not (the first few, then "and
// N more") and offers "Try Again", which queues exactly those files again, each
// into the gallery it was meant for. A run counts every file queued into it
// while it uploads, whichever gallery is selected then. A run where a single file failed keeps that
// file's own alert instead. Live-folder runs (the live folder tries again by
// itself) and Capture One runs (the job speaks for its files) have none.
// Main thread only.
class UploadRunAccount : public QObject
{
    Q_OBJECT
public:
    static constexpr int kNamedFiles = 5;
    // How long an ended run waits for the word on files still ending (a cancel
    // leaves the uploader idle before its files in flight have ended).
    static constexpr std::chrono::milliseconds kSettleTimeout{3000};

    // What the account of a run says.
    struct Account
    {
        qint64 arrived = 0;
        qint64 total = 0;
        bool cancelled = false;
        QList<QUrl> missing;
        // Where each missing file was meant to go, in the same order.
        QList<UploadTarget> missingTargets;
        // The gallery of every file that ended, when they all went to one.
        std::optional<GalleryDetails> gallery;
        std::optional<UploadMethod> method;
    };

    UploadRunAccount(Uploader &uploader, ErrorAlertManager &alerts, QObject *parent = nullptr);

    static QString title(const Account &account);
    static QString message(const Account &account);
    // Whether the run's end deserves an account.
    static bool needed(const Account &account);

    // The last run's account, once it has ended.
    const std::optional<Account> &lastAccount() const { return m_last; }
    // Queues the account's missing files again, each into the gallery and
    // workspace it was queued for (a file that had no gallery goes to the one
    // selected now); false when there is nothing to queue.
    bool tryAgain(const Account &account);

Q_SIGNALS:
    // A run ended with files missing and its account was raised.
    void accountRaised();

private:
    void followState();
    void fileEnded(const UploadOutcome &outcome);
    void endRun(bool cancelled);
    // Raises the ended run's account once every file has ended (or the wait is over).
    void settle();

    Uploader &m_uploader;
    ErrorAlertManager &m_alerts;
    UploadState m_lastState = UploadState::idle;
    bool m_inRun = false;
    bool m_settling = false;
    QTimer m_settleTimer;
    std::optional<UploadMethod> m_method;
    Account m_current;
    // Two galleries among the files ended so far: the account names none.
    bool m_mixedGalleries = false;
    std::optional<Account> m_last;
};
