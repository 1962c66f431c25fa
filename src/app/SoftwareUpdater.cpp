#include "app/SoftwareUpdater.h"

#include "BuildInfo.h"
#include "app/ApplicationInfo.h"
#include "app/UpdateFeed.h"
#include "app/UpdateLog.h"
#include "app/UpdateSignature.h"
#include "app/UpdateUserDriver.h"
#include "app/UpdaterError.h"
#include "platform/FileWrite.h"
#include "platform/HttpClient.h"
#include "platform/ReadableText.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Why a transfer failed, without its address (Qt's error text carries it).
QString transferFailure(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A time-out ends in an abort, however far the answer had come.
    switch (HttpClient::timedOut(*reply)) {
    case HttpClient::TimedOut::Silence:
        return QStringLiteral("the connection stalled");
    case HttpClient::TimedOut::WholeTime:
        return QStringLiteral("the download took too long");
    case HttpClient::TimedOut::None:
        break;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("the transfer was stopped");
    if (status.isValid())
        return QStringLiteral("the server answered HTTP %1").arg(status.toInt());
    return QStringLiteral("network error %1").arg(int(reply->error()));
}


} // namespace

UpdaterConfiguration UpdaterConfiguration::forThisBuild(const ApplicationInfo &info)
{
    UpdaterConfiguration configuration;
    if (const auto feed = info.value(ApplicationInfo::updateFeedUrlKey))
        configuration.feedUrl = QUrl(*feed, QUrl::StrictMode);
    if (const auto key = info.value(ApplicationInfo::updatePublicKeyKey))
        configuration.publicKey = UpdateSignature::decodePublicKey(key->toLatin1());
    configuration.currentBuild = QByteArray(BuildInfo::kBuildNumber).toLongLong();
    configuration.downloadDirectory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (configuration.downloadDirectory.isEmpty())
        configuration.downloadDirectory = QDir::homePath();
    return configuration;
}

SoftwareUpdater::SoftwareUpdater(UpdaterConfiguration configuration, UpdateUserDriver &userDriver, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_userDriver(userDriver)
    // No credentials travel: redirects may move to another host (download
    // mirrors), but never from https to plain http.
    , m_http(new HttpClient({m_configuration.stallTimeout, QNetworkRequest::NoLessSafeRedirectPolicy, 1,
                             HttpClientPool::Cookies::Never, m_configuration.wholeFetchTimeout},
                            this))
{
    m_automaticTimer.setSingleShot(true);
    connect(&m_automaticTimer, &QTimer::timeout, this, [this] {
        // The next one a day later, whether or not this one could run.
        m_automaticTimer.start(m_configuration.automaticCheckInterval);
        checkInBackground();
    });
}

SoftwareUpdater::~SoftwareUpdater()
{
    // Transfers still running end now, so their steps finish instead of waiting forever.
    m_closing = true;
    if (m_fetch)
        m_fetch->abort();
    if (m_download)
        m_download->abort();
}

void SoftwareUpdater::validateConfiguration(const ApplicationInfo &info)
{
    // Developer builds are made without the keys: that is a fact about the
    // build, not an error of this run.
    for (const QString &key : {ApplicationInfo::updateFeedUrlKey, ApplicationInfo::updatePublicKeyKey}) {
        if (!info.value(key))
            qCInfo(lcUpdates, "ℹ️ %s: %s not set in %s: updates are not available in this build",
                   qUtf8Printable(componentName), qUtf8Printable(key), qUtf8Printable(ApplicationInfo::resourceName));
    }
    const auto key = info.value(ApplicationInfo::updatePublicKeyKey);
    if (key && UpdateSignature::decodePublicKey(key->toLatin1()).isEmpty())
        qCCritical(lcUpdates, "❌ %s: %s is not a base64 Ed25519 public key", qUtf8Printable(componentName),
                   qUtf8Printable(ApplicationInfo::updatePublicKeyKey));
}

void SoftwareUpdater::start()
{
    if (m_started)
        return;
    m_started = true;
    setCanCheck(!m_checking);
}

void SoftwareUpdater::setCanCheck(bool canCheck)
{
    if (m_canCheck == canCheck)
        return;
    m_canCheck = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

bool SoftwareUpdater::isConfigured() const
{
    return m_configuration.publicKey.size() == UpdateSignature::kPublicKeyBytes
        && UpdateFeed::isAcceptableAddress(m_configuration.feedUrl);
}

void SoftwareUpdater::checkForUpdates()
{
    startCheck(false);
}

void SoftwareUpdater::checkInBackground()
{
    if (!isConfigured())
        return;
    startCheck(true);
}

void SoftwareUpdater::setAutomaticChecks(bool on)
{
    if (!on) {
        m_automaticTimer.stop();
        return;
    }
    if (!m_automaticTimer.isActive())
        m_automaticTimer.start(m_configuration.firstAutomaticCheckDelay);
}

void SoftwareUpdater::startCheck(bool quiet)
{
    if (!m_canCheck)
        return;
    m_quiet = quiet;
    m_checking = true;
    setCanCheck(false);
    // Parameters, not captures: the lambda object is gone once it has returned its task.
    [](QPointer<SoftwareUpdater> self) -> QCoro::Task<> {
        co_await self->runCheck();
        if (!isAlive(self))
            co_return;
        self->m_checking = false;
        self->setCanCheck(self->m_started);
    }(this);
}

void SoftwareUpdater::cancelDownload()
{
    if (!m_download)
        return;
    m_downloadCancelled = true;
    // Queued: the caller may be inside one of the download's own signals.
    QMetaObject::invokeMethod(m_download, &QNetworkReply::abort, Qt::QueuedConnection);
}

void SoftwareUpdater::abort(const ErrorInfo &error)
{
    Q_EMIT updateAborted(error);
    if (!UpdaterError::isCancellation(error) && !m_quiet)
        m_userDriver.showFailure(error.description);
}

QCoro::Task<> SoftwareUpdater::runCheck()
{
    QPointer<SoftwareUpdater> self(this);
    using namespace UpdaterError;
    // A build made without the means to check has nothing that failed: it says so.
    if (m_configuration.publicKey.size() != UpdateSignature::kPublicKeyBytes) {
        qCInfo(lcUpdates, "ℹ️ %s: this build has no update signing key", qUtf8Printable(componentName));
        if (!m_quiet)
            m_userDriver.showUnavailable(
                QStringLiteral("This build of Brisvel was made without the key that verifies updates, so it cannot "
                               "check for them. Updates come with the builds that are published."));
        co_return;
    }
    if (!UpdateFeed::isAcceptableAddress(m_configuration.feedUrl)) {
        qCInfo(lcUpdates, "ℹ️ %s: this build has no usable update feed address", qUtf8Printable(componentName));
        if (!m_quiet)
            m_userDriver.showUnavailable(
                QStringLiteral("This build of Brisvel has no usable address to check for updates."));
        co_return;
    }

    QUrl signatureUrl = m_configuration.feedUrl;
    signatureUrl.setPath(m_configuration.feedUrl.path() + QStringLiteral(".sig"));
    const Fetched feed = co_await fetch(m_configuration.feedUrl, kMaxFeedBytes);
    if (!isAlive(self))
        co_return;
    if (feed.failure) {
        abort(make(feedUnavailable, QStringLiteral("The update feed could not be loaded: %1.").arg(*feed.failure)));
        co_return;
    }
    const Fetched signature = co_await fetch(signatureUrl, kMaxSignatureBytes);
    if (!isAlive(self))
        co_return;
    if (signature.failure) {
        abort(make(feedUnavailable,
                   QStringLiteral("The update feed's signature could not be loaded: %1.").arg(*signature.failure)));
        co_return;
    }
    // Nothing of the feed is read before its exact bytes are known to be ours.
    if (!UpdateSignature::verify(m_configuration.publicKey, feed.body,
                                 UpdateSignature::decodeSignature(signature.body))) {
        abort(make(signatureInvalid, QStringLiteral("The update feed's signature is not valid.")));
        co_return;
    }
    Q_EMIT feedLoaded();

    QString problem;
    const std::optional<UpdateItem> item = UpdateFeed::parse(feed.body, &problem);
    if (!item) {
        abort(make(feedInvalid, QStringLiteral("The update feed cannot be read: %1.").arg(problem)));
        co_return;
    }
    if (item->build <= m_configuration.currentBuild) {
        Q_EMIT noUpdateFound();
        if (!m_quiet)
            m_userDriver.showUpToDate();
        co_return;
    }
    Q_EMIT validUpdateFound(*item);
    // From here on the user takes part: what follows is shown.
    m_quiet = false;

    const bool accepted = co_await m_userDriver.confirmDownload(*item);
    if (!isAlive(self))
        co_return;
    if (!accepted) {
        abort(make(cancelledByUser, QStringLiteral("The update was cancelled.")));
        co_return;
    }
    const QString path = keptPathFor(*item);
    const std::optional<ErrorInfo> failure = co_await download(*item, path);
    if (!isAlive(self))
        co_return;
    if (failure) {
        Q_EMIT downloadFailed(*item, *failure);
        if (!isCancellation(*failure))
            m_userDriver.showFailure(failure->description);
        co_return;
    }
    Q_EMIT downloadFinished(*item, path);
    m_userDriver.showDownloaded(*item, path);
}

QCoro::Task<SoftwareUpdater::Fetched> SoftwareUpdater::fetch(QUrl url, qint64 maxBytes)
{
    QPointer<SoftwareUpdater> self(this);
    QNetworkRequest request = m_http->request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const HttpClient::Reply reply = m_http->get(request, maxBytes);
    m_fetch = reply.get();
    auto answering = HttpClient::answered(reply.get());
    co_await std::move(answering);
    if (!isAlive(self))
        co_return Fetched{{}, QStringLiteral("the updater was closed")};
    m_fetch = nullptr;
    Fetched fetched;
    const QString tooLarge = QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes);
    if (HttpClient::answerTooLarge(*reply))
        fetched.failure = tooLarge;
    else if (reply->error() != QNetworkReply::NoError)
        fetched.failure = transferFailure(reply.get());
    else if (!UpdateFeed::isAcceptableAddress(reply->url()))
        fetched.failure = QStringLiteral("it was redirected away from https");
    else if (const QString why = HttpClient::answerUnreadable(*reply); !why.isEmpty())
        fetched.failure = QStringLiteral("the answer could not be read: ") + why;
    else
        fetched.body = HttpClient::answer(*reply);
    if (!fetched.failure && fetched.body.size() > maxBytes)
        fetched = Fetched{{}, tooLarge};
    co_return fetched;
}

QCoro::Task<std::optional<ErrorInfo>> SoftwareUpdater::download(UpdateItem item, QString path)
{
    using namespace UpdaterError;
    QPointer<SoftwareUpdater> self(this);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside its final name and renamed only once it checked out.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return make(downloadNotSaved, QStringLiteral("The update could not be saved: %1").arg(file.errorString()));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    bool tooLong = false;
    bool writeFailed = false;
    QString writeProblem;
    m_downloadCancelled = false;
    QNetworkRequest request = m_http->request(item.url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    HttpClient::setWholeTimeout(request, m_configuration.stallTimeout
                                             + std::chrono::seconds(qMax<qint64>(item.size, 0) / kSlowestDownloadBytesPerSecond));
    // An announced or received size past the feed's ends the transfer as the
    // bytes arrive; and no more than one buffer is ever held ahead of the
    // file, however late this thread reads.
    const HttpClient::Reply reply = m_http->getStreamed(request, item.size);
    reply->setReadBufferSize(qMin(reply->readBufferSize(), kDownloadBufferBytes));
    m_download = reply.get();
    const auto consume = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        received += chunk.size();
        if (received > item.size) {
            tooLong = true;
            reply->abort();
            return;
        }
        hash.addData(chunk);
        // Written through at once, so the system's reason for a failure ("No
        // space left on device") is at hand and nothing waits in a buffer.
        if (const QString problem = FileWrite::writeAll(file, chunk); !problem.isEmpty()) {
            writeProblem = problem;
            writeFailed = true;
            reply->abort();
            return;
        }
        m_userDriver.showDownloadProgress(received, item.size);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), consume);
    co_await reply.get();
    if (!isAlive(self))
        co_return make(UpdaterError::downloadFailed, QStringLiteral("The updater was closed."));
    QObject::disconnect(reply.get(), &QNetworkReply::readyRead, nullptr, nullptr);
    m_download = nullptr;
    // What arrived before the end counts, however the transfer ended: an
    // answer past the feed's size is named as such.
    if (!tooLong && !writeFailed && !m_downloadCancelled)
        consume();
    tooLong = tooLong || HttpClient::answerTooLarge(*reply);

    std::optional<ErrorInfo> failure;
    if (m_downloadCancelled)
        failure = make(cancelledByUser, QStringLiteral("The update download was cancelled."));
    else if (writeFailed)
        failure = make(downloadNotSaved, QStringLiteral("The update could not be saved: %1").arg(writeProblem));
    else if (tooLong)
        failure = make(downloadCorrupt, QStringLiteral("The downloaded update is larger than its feed says."));
    else if (reply->error() != QNetworkReply::NoError)
        failure = make(UpdaterError::downloadFailed, QStringLiteral("The update could not be downloaded: %1.").arg(transferFailure(reply.get())));
    else if (!UpdateFeed::isAcceptableAddress(reply->url()))
        failure = make(UpdaterError::downloadFailed, QStringLiteral("The update download was redirected away from https."));
    else if (const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
             !coding.isEmpty() && coding != "identity")
        // Asked for as it is: compressed bytes are not the update the feed names.
        failure = make(downloadCorrupt, QStringLiteral("The update download came compressed (\"%1\") though it was "
                                                       "asked for as it is, and was not kept.")
                                            .arg(ReadableText::line(QString::fromLatin1(coding), 40)));
    else if (received != item.size)
        failure = make(downloadCorrupt, QStringLiteral("The downloaded update has %1 bytes instead of %2.")
                                            .arg(received)
                                            .arg(item.size));
    else if (hash.result() != item.sha256)
        failure = make(downloadCorrupt, QStringLiteral("The downloaded update does not match its SHA-256 checksum."));
    else if (!file.commit())
        failure = make(downloadNotSaved, QStringLiteral("The update could not be saved: %1").arg(file.errorString()));
    // An uncommitted QSaveFile leaves nothing behind.
    co_return failure;
}

QString SoftwareUpdater::keptPathFor(const UpdateItem &item) const
{
    // The name comes from the (signed) feed; still only plain characters reach the file system.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._+-]"));
    QString name = QFileInfo(item.url.path(QUrl::FullyDecoded)).fileName().replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = QStringLiteral("Brisvel-%1").arg(item.displayVersion).replace(unsafe, QStringLiteral("_"));
    return QDir(m_configuration.downloadDirectory).filePath(name);
}
