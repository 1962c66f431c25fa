#pragma once

#include "app/UpdateItem.h"
#include "platform/AppError.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

class ApplicationInfo;
class HttpClient;
class QNetworkReply;
class UpdateUserDriver;

// What the updater needs to know; built from the application's information
// resource in the program, directly in tests.
struct UpdaterConfiguration
{
    QUrl feedUrl;           // the signed feed; its signature is at the same address + ".sig"
    QByteArray publicKey;   // raw Ed25519 key (32 bytes); empty when the build has none
    qint64 currentBuild = 0;
    QString downloadDirectory;
    // Automatic checks: the first this long after they are switched on (at
    // start-up, a moment after the window appeared), then one a day.
    std::chrono::milliseconds firstAutomaticCheckDelay = std::chrono::seconds(30);
    std::chrono::milliseconds automaticCheckInterval = std::chrono::hours(24);
    // A transfer that moves no byte for this long is given up. However its
    // bytes trickle, a feed or signature is given up after the whole-fetch
    // bound; the download after a stall time plus its size at the slowest
    // rate the updater allows.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds wholeFetchTimeout = std::chrono::seconds(120);

    // This build: the information resource's feed address and key, this
    // build's number, the user's download folder.
    static UpdaterConfiguration forThisBuild(const ApplicationInfo &info);
};

// Our own software updater. A check fetches the feed and its detached Ed25519
// signature, verifies the signature over the feed's exact bytes and only then
// reads the feed; a build newer than this one is offered, and its download is
// kept only when its length and SHA-256 are the ones the signed feed pins.
// Verification cannot be switched off: without a usable key every check fails.
// The downloaded file is never run. Main thread only.
class SoftwareUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static inline const QString componentName = QStringLiteral("SoftwareUpdater");
    static constexpr qint64 kMaxFeedBytes = 64 * 1024;
    static constexpr qint64 kMaxSignatureBytes = 1024;
    // Held in memory ahead of the file at most.
    static constexpr qint64 kDownloadBufferBytes = 256 * 1024;
    // The slowest download the updater waits for (16 kbit/s).
    static constexpr qint64 kSlowestDownloadBytesPerSecond = 2 * 1024;

    SoftwareUpdater(UpdaterConfiguration configuration, UpdateUserDriver &userDriver, QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    // Logs each update key the information resource lacks; stops nothing.
    static void validateConfiguration(const ApplicationInfo &info);

    // Makes the updater ready to check; before it, no check can start.
    void start();
    bool canCheckForUpdates() const { return m_canCheck; }
    // Whether this build can check at all: it has a signing key and a usable feed address.
    bool isConfigured() const;
    // A check the user asked for; ignored while one runs. Every outcome is shown.
    void checkForUpdates();
    // A check nobody asked for: it shows nothing unless a newer build is found
    // (then the user is asked as usual); ignored while one runs and in a build
    // that cannot check.
    void checkInBackground();
    // On: a background check after the first delay, then one every interval
    // while the updater lives. Off: none by itself.
    void setAutomaticChecks(bool on);
    bool automaticChecks() const { return m_automaticTimer.isActive(); }
    // Stops the download in progress, as the user's choice.
    void cancelDownload();

    const UpdaterConfiguration &configuration() const { return m_configuration; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    // The feed arrived and its signature is valid.
    void feedLoaded();
    void validUpdateFound(const UpdateItem &item);
    void noUpdateFound();
    void updateAborted(const ErrorInfo &error);
    void downloadFailed(const UpdateItem &item, const ErrorInfo &error);
    void downloadFinished(const UpdateItem &item, const QString &path);

private:
    struct Fetched
    {
        QByteArray body;
        std::optional<QString> failure;
    };

    void startCheck(bool quiet);
    QCoro::Task<> runCheck();
    QCoro::Task<Fetched> fetch(QUrl url, qint64 maxBytes);
    // The failure, or none when the file was kept at `path`.
    QCoro::Task<std::optional<ErrorInfo>> download(UpdateItem item, QString path);
    void setCanCheck(bool canCheck);
    // Announces the failure; shown to the user unless the check is a quiet one.
    void abort(const ErrorInfo &error);
    QString keptPathFor(const UpdateItem &item) const;

    const UpdaterConfiguration m_configuration;
    UpdateUserDriver &m_userDriver;
    HttpClient *m_http;
    bool m_started = false;
    bool m_canCheck = false;
    bool m_checking = false;
    // The running check shows nothing until it offers an update.
    bool m_quiet = false;
    QTimer m_automaticTimer;
    // Whether a resumed step may still act: not once the updater is being destroyed.
    static bool isAlive(const QPointer<SoftwareUpdater> &updater) { return updater && !updater->m_closing; }

    QPointer<QNetworkReply> m_fetch;
    QPointer<QNetworkReply> m_download;
    bool m_downloadCancelled = false;
    bool m_closing = false;
};
