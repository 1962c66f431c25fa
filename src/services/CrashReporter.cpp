/*
 * Keeps error reports as JSON files in a private outbox directory and posts them to a configured
 * endpoint, deleting each one only on a 2xx answer. start() prepares the outbox and turns crash
 * files left by earlier processes into reports. It can also install the process-wide crash
 * handlers, and it schedules a delivery pass. captureError(), the terminate callback and the crash
 * conversion all build events under m_mutex and store them through storeEvent(). addBreadcrumb()
 * and setUser() update the scope and, while this reporter owns the handlers, re-render the
 * snapshot the signal handler would copy. Delivery runs on this object's thread through a queued
 * sendPending(), and m_inFlight keeps a report from being posted twice at once.
 */
#include "services/CrashReporter.h"

#include "BuildInfo.h"
#include "platform/Clock.h"
#include "platform/FileWrite.h"
#include "platform/HttpClient.h"
#include "platform/ProgramFolders.h"
#include "services/CrashHandlers.h"
#include "services/api/ApiSession.h"
#include "services/api/DeploymentConfig.h"
#include "services/ReportScrubber.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCrashReporter, "brisvel.services.crashreporter")

namespace {

// Reports end in .json, while the handler's crash files end in kCrashFileSuffix, so reportsIn()
// lists the two kinds apart.
const QString kReportSuffix = QStringLiteral(".json");
const QString kTemporarySuffix = QStringLiteral(".tmp");
// How long the terminate handler waits for the scope lock before it reads the
// scope without it (the lock may be held by the very thread that is dying).
constexpr int kTerminateLockWaitMs = 500;

// Converted to UTC first, so every stamp carries the Z designator.
QString timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A sensitive key hides the value whatever its type. Numbers and booleans keep their JSON type,
// and everything else becomes its toString() form run through the scrubber with the token.
QJsonValue plainValue(const QString &key, const QVariant &value, const std::optional<QString> &token)
{
    if (ReportScrubber::isSensitiveKey(key))
        return QString(ReportScrubber::kFiltered);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const quint64 number = value.toULongLong();
        // JSON integers beyond the signed range have no exact form here.
        if (number <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(number);
        return double(number);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return ReportScrubber::scrub(value.toString(), token);
    }
}

// Flat: a nested map is not recursed into but reaches plainValue()'s string branch.
QJsonObject plainObject(const QVariantMap &map, const std::optional<QString> &token)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), plainValue(it.key(), it.value(), token));
    return object;
}

// Written under a temporary name with mode 0600 from the first byte, then
// renamed, so a reader (or the delivery) never sees half a report. Empty when
// done, else the system's reason.
QString writePrivateFile(const QString &directory, const QString &name, const QByteArray &bytes)
{
    // The temporary sits in the same directory as the final file, so rename() replaces any older
    // file of that name in one step.
    const QByteArray finalPath = QFile::encodeName(directory + QLatin1Char('/') + name);
    const QByteArray temporaryPath = finalPath + kTemporarySuffix.toUtf8();
    const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return FileWrite::reason(errno);
    ::fchmod(fd, 0600);
    QString problem = FileWrite::writeAll(fd, bytes);
    // A failing close() can carry a deferred write error, so it counts only when nothing failed
    // before it.
    if (::close(fd) != 0 && problem.isEmpty())
        problem = FileWrite::reason(errno);
    if (problem.isEmpty() && ::rename(temporaryPath.constData(), finalPath.constData()) != 0)
        problem = FileWrite::reason(errno);
    // On any failure the temporary is removed and the final name is left untouched.
    if (!problem.isEmpty())
        ::unlink(temporaryPath.constData());
    return problem;
}

// Creates the outbox, private to the user; what stands in the way of keeping
// reports there, or nothing.
QString prepareOutbox(const QString &outbox)
{
    // mkpath() also succeeds for a folder that already exists.
    if (!QDir().mkpath(outbox))
        return QStringLiteral("cannot be created");
    const QByteArray path = QFile::encodeName(outbox);
    ::chmod(path.constData(), 0700);
    // Only writing says so for sure: a folder that permits writing can still
    // sit on a read-only or full file system. The probe's name matches no report.
    QByteArray probe = path + "/.write-check-XXXXXX";
    // mkostemp() replaces the XXXXXX and creates the file exclusively. errno is captured right
    // after each call, before close() and unlink() can change it.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    int error = errno;
    if (fd >= 0) {
        const bool written = ::write(fd, "\n", 1) == 1;
        error = errno;
        ::close(fd);
        ::unlink(probe.constData());
        if (written)
            return {};
    }
    return QStringLiteral("cannot be written (%1)").arg(FileWrite::reason(error));
}

QStringList reportsIn(const QString &directory, const QString &suffix)
{
    if (directory.isEmpty())
        return {};
    QDir dir(directory);
    // Sorted by name, which with storeEvent()'s naming means oldest first. An empty directory
    // string yields nothing rather than a listing of the current directory.
    const QStringList names = dir.entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString &name : names)
        paths.append(dir.filePath(name));
    return paths;
}

void storeEvent(const QString &outbox, const QJsonObject &event)
{
    // Names sort oldest first: time, then order of storing within this process.
    static std::atomic<quint64> sequence{0};
    // A time of 42 ms with sequence 5 gives 000000000000042-00000005-<event id>.json. The
    // fixed-width padding makes name order follow time, then storing order.
    const QString name = QString::number(QDateTime::currentMSecsSinceEpoch()).rightJustified(15, QLatin1Char('0'))
                         + QLatin1Char('-') + QString::number(sequence++).rightJustified(8, QLatin1Char('0'))
                         + QLatin1Char('-') + event.value(QStringLiteral("event_id")).toString() + kReportSuffix;
    if (const QString problem = writePrivateFile(outbox, name, QJsonDocument(event).toJson(QJsonDocument::Compact));
        !problem.isEmpty()) {
        qCWarning(lcCrashReporter, "Cannot write a report into %s: %s", qPrintable(outbox), qPrintable(problem));
        return;
    }
    // Runs after every store: the oldest names are removed until at most kMaxPendingReports
    // remain.
    QStringList pending = reportsIn(outbox, kReportSuffix);
    while (pending.size() > CrashReporter::kMaxPendingReports)
        QFile::remove(pending.takeFirst());
}

} // namespace

// The endpoint comes from the deployment configuration, and the release joins the build's version
// and build number; uncaught-exception reporting is on.
CrashReporter::Options CrashReporter::Options::forThisBuild()
{
    Options options;
    options.endpoint = DeploymentConfig::current().crashReportUrl;
    options.release = QStringLiteral("brisvel-macos@") + QLatin1String(BuildInfo::kVersion) + QLatin1Char('+')
                      + QLatin1String(BuildInfo::kBuildNumber);
    options.environment = QStringLiteral("production");
    options.reportUncaughtExceptions = true;
    return options;
}

CrashReporter::CrashReporter(Clock &clock, const ApiSession *api, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_api(api)
{
}

CrashReporter::~CrashReporter()
{
    // Only the reporter that installed the handlers removes them, so destroying another reporter
    // leaves the owner's handlers in place.
    if (m_ownsCrashHandlers)
        CrashHandlers::uninstall();
}

void CrashReporter::start(const Options &options)
{
    // An empty outboxDirectory selects the per-user data folder.
    const QString outbox = options.outboxDirectory.isEmpty()
                               ? ProgramFolders::dataHome() + QStringLiteral("/brisvel/crash-reports")
                               : options.outboxDirectory;
    // Said once, here: without an outbox no report survives, neither a
    // captured one nor what a crash would leave.
    const QString outboxProblem = prepareOutbox(outbox);
    if (!outboxProblem.isEmpty())
        qCWarning(lcCrashReporter, "Crash and error reports cannot be kept: the outbox %s %s", qPrintable(outbox),
                  qPrintable(outboxProblem));
    {
        // Options and outbox are published under the lock that the other members read them under.
        QMutexLocker lock(&m_mutex);
        m_options = options;
        m_outbox = outbox;
        m_started = true;
    }
    // Runs before this reporter installs the handlers, so no file it finds was written by this
    // process's handler.
    convertCrashFiles();
    // Handlers are installed only with a usable outbox and only once per reporter.
    // refreshSnapshotLocked() then renders the scope gathered before start(), breadcrumbs
    // included.
    if (options.reportUncaughtExceptions && !m_ownsCrashHandlers && outboxProblem.isEmpty()) {
        const bool ownedElsewhere = CrashHandlers::isInstalled();
        // The callback captures this; while the reporter owns the handlers, its destructor
        // uninstalls them before this goes away.
        const bool installed = !ownedElsewhere && CrashHandlers::install(outbox, [this](std::exception_ptr error) {
            reportUncaught(std::move(error));
        });
        if (ownedElsewhere)
            qCWarning(lcCrashReporter, "Crash handlers not installed: another reporter owns them");
        else if (!installed)
            qCWarning(lcCrashReporter, "Crash handlers not installed: the outbox %s cannot be opened", qPrintable(outbox));
        QMutexLocker lock(&m_mutex);
        m_ownsCrashHandlers = installed;
        refreshSnapshotLocked();
    }
    // Also sends reports that earlier runs left unsent.
    deliverPending();
}

void CrashReporter::stop()
{
    // Set first, so a pass already queued returns at once.
    m_stopped.store(true);
    if (!m_http)
        return;
    // Only a 2xx removes a report, so the ones whose delivery is cut off here
    // stay in the outbox.
    const QList<QNetworkReply *> replies = m_http->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        // Disconnected before abort(), so the finished signal the abort emits runs no handler and
        // removes no file.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    // Deleting the client also deletes the replies it parents; later passes return early because
    // of m_stopped.
    delete m_http;
    m_http = nullptr;
    m_inFlight.clear();
}

bool CrashReporter::isStarted() const
{
    QMutexLocker lock(&m_mutex);
    return m_started;
}

QString CrashReporter::outboxDirectory() const
{
    QMutexLocker lock(&m_mutex);
    return m_outbox;
}

QStringList CrashReporter::pendingReports() const
{
    return reportsIn(outboxDirectory(), kReportSuffix);
}

// The caller holds m_mutex. The access token is passed to the scrubber for the domain and
// description. The event id is a fresh UUID written as 32 hex digits without braces.
QJsonObject CrashReporter::makeEventLocked(const QString &level, const QString &mechanism, const ErrorInfo &error) const
{
    const std::optional<QString> token = m_api ? m_api->accessToken() : std::nullopt;
    QJsonObject event{
        {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), timestamp(m_clock.now())},
        {QStringLiteral("level"), level},
        {QStringLiteral("mechanism"), mechanism},
        {QStringLiteral("release"), m_options.release},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("domain"), ReportScrubber::scrub(error.domain, token)},
                     {QStringLiteral("code"), error.code},
                     {QStringLiteral("description"), ReportScrubber::scrub(error.description, token)}}},
    };
    // Breadcrumbs are rendered fresh, each scrubbed with the token that was current when it was
    // added.
    if (!m_breadcrumbs.empty()) {
        QJsonArray breadcrumbs;
        for (const Breadcrumb &breadcrumb : m_breadcrumbs)
            breadcrumbs.append(reportForm(breadcrumb));
        event.insert(QStringLiteral("breadcrumbs"), breadcrumbs);
    }
    if (m_userId)
        event.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), *m_userId}});
    return event;
}

void CrashReporter::captureError(const ErrorInfo &error, const QVariantMap &context,
                                 const QMap<QString, QString> &tags)
{
    // The token is fetched before the lock is taken.
    const std::optional<QString> token = m_api ? m_api->accessToken() : std::nullopt;
    QJsonObject event;
    QString outbox;
    {
        QMutexLocker lock(&m_mutex);
        // Before start() there is no outbox, so the report is dropped, not kept for later.
        if (!m_started) {
            qCDebug(lcCrashReporter, "Report dropped: the reporter has not been started");
            return;
        }
        event = makeEventLocked(QStringLiteral("error"), QStringLiteral("captured"), error);
        outbox = m_outbox;
    }
    // Context and tags belong to this one report.
    if (!context.isEmpty())
        event.insert(QStringLiteral("contexts"),
                     QJsonObject{{QStringLiteral("error_context"), plainObject(context, token)}});
    // Tags are scrubbed like context values, but they always stay strings.
    if (!tags.isEmpty()) {
        QJsonObject tagObject;
        for (auto it = tags.begin(); it != tags.end(); ++it)
            tagObject.insert(it.key(), ReportScrubber::isSensitiveKey(it.key()) ? QString(ReportScrubber::kFiltered)
                                                                               : ReportScrubber::scrub(it.value(), token));
        event.insert(QStringLiteral("tags"), tagObject);
    }
    // The report is on disk before any delivery, so it survives a failed send or an exit;
    // deliverPending() only schedules a pass.
    storeEvent(outbox, event);
    deliverPending();
}

void CrashReporter::addBreadcrumb(BreadcrumbLevel level, const QString &category, const QString &message,
                                  const QVariantMap &data)
{
    // Stamped and given the current token outside the lock. The compact form starts empty and is
    // rendered only when a snapshot needs it.
    Breadcrumb breadcrumb{m_clock.now(), level, category, message, data,
                          m_api ? m_api->accessToken() : std::nullopt, {}};
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.push_back(std::move(breadcrumb));
    // Keeps the newest kMaxBreadcrumbs: an addition that makes one too many drops the oldest.
    while (m_breadcrumbs.size() > size_t(kMaxBreadcrumbs))
        m_breadcrumbs.pop_front();
    refreshSnapshotLocked();
}

// Depends only on the breadcrumb, so a cached compact form stays valid for as long as that
// breadcrumb lives.
QJsonObject CrashReporter::reportForm(const Breadcrumb &breadcrumb)
{
    QJsonObject form{
        {QStringLiteral("timestamp"), timestamp(breadcrumb.time)},
        {QStringLiteral("level"),
         breadcrumb.level == BreadcrumbLevel::Warning ? QStringLiteral("warning") : QStringLiteral("info")},
        {QStringLiteral("category"), breadcrumb.category},
        {QStringLiteral("message"), ReportScrubber::scrub(breadcrumb.message, breadcrumb.token)},
    };
    if (!breadcrumb.data.isEmpty())
        form.insert(QStringLiteral("data"), plainObject(breadcrumb.data, breadcrumb.token));
    return form;
}

void CrashReporter::setUser(const std::optional<QString> &userId)
{
    QMutexLocker lock(&m_mutex);
    m_userId = userId;
    refreshSnapshotLocked();
}

void CrashReporter::refreshSnapshotLocked()
{
    // Called with m_mutex held. Without owned handlers nothing reads the snapshot, so nothing is
    // rendered.
    if (!m_ownsCrashHandlers)
        return;
    QJsonObject scope{
        {QStringLiteral("release"), m_options.release},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("breadcrumbs"), QJsonArray()},
    };
    if (m_userId)
        scope.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), *m_userId}});
    // The scope's compact form with the breadcrumbs' compact forms spliced in:
    // each breadcrumb is written once, not again with every one that follows.
    const QByteArray empty = QJsonDocument(scope).toJson(QJsonDocument::Compact);
    // QJsonObject writes its keys sorted and compact JSON has no spaces. So head is
    // {"breadcrumbs":[ and tail starts with ],"environment":..., and the breadcrumbs are spliced
    // between them.
    const QByteArray listStart = "\"breadcrumbs\":[";
    const qsizetype split = empty.indexOf(listStart) + listStart.size();
    const QByteArray head = empty.left(split);
    const QByteArray tail = empty.mid(split);
    // Oversized scopes lose their oldest breadcrumbs, never the newest.
    qsizetype size = head.size() + tail.size();
    // Walks back from the newest breadcrumb, counting its bytes plus a comma for each one but the
    // newest, and stops at the first that no longer fits. With 200 bytes left and newest-first
    // sizes 120, 70 and 50, the first two take 120 and 71 bytes, and the third (51) is left out.
    auto first = m_breadcrumbs.end();
    while (first != m_breadcrumbs.begin()) {
        Breadcrumb &previous = *std::prev(first);
        // Rendered once and cached in the breadcrumb; reportForm() scrubs with the breadcrumb's
        // own token.
        if (previous.compact.isEmpty())
            previous.compact = QJsonDocument(reportForm(previous)).toJson(QJsonDocument::Compact);
        const qsizetype added = previous.compact.size() + (first == m_breadcrumbs.end() ? 0 : 1);
        if (size + added > CrashHandlers::maxSnapshotSize())
            break;
        size += added;
        --first;
    }
    QByteArray bytes;
    bytes.reserve(size);
    bytes += head;
    // Joins the kept breadcrumbs in stored order, the oldest surviving one first.
    for (auto it = first; it != m_breadcrumbs.end(); ++it) {
        if (it != first)
            bytes += ',';
        bytes += it->compact;
    }
    bytes += tail;
    // The bytes stay within maxSnapshotSize() unless head and tail alone exceed it, in which case
    // updateSnapshot() cuts the end.
    CrashHandlers::updateSnapshot(bytes);
}

void CrashReporter::reportUncaught(std::exception_ptr error)
{
    // A null exception_ptr means terminate was called without an active exception.
    const ErrorInfo info = error ? errorInfoOf(error)
                                 : ErrorInfo{QStringLiteral("std"), 0,
                                             QStringLiteral("std::terminate called without an active exception")};
    // The dying thread may hold the lock itself; then nobody else changes the
    // scope while it waits, and reading it unlocked is safe enough.
    const bool locked = m_mutex.tryLock(kTerminateLockWaitMs);
    // Built whether or not the lock was obtained; the terminate handler calls this at most once
    // per process.
    const QJsonObject event = makeEventLocked(QStringLiteral("fatal"), QStringLiteral("uncaught_exception"), info);
    const QString outbox = m_outbox;
    if (locked)
        m_mutex.unlock();
    if (!outbox.isEmpty())
        storeEvent(outbox, event);
}

void CrashReporter::convertCrashFiles()
{
    const QString outbox = outboxDirectory();
    // Each crash file is removed once read, whether or not it parses, so a broken file is not met
    // again on every start.
    for (const QString &path : reportsIn(outbox, QLatin1String(CrashHandlers::kCrashFileSuffix))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto record = CrashHandlers::parseCrashFile(file.readAll());
        // The file's modification time stands for the crash time and is read before the file is
        // removed.
        const QDateTime crashedAt = QFileInfo(path).lastModified();
        file.close();
        QFile::remove(path);
        if (!record) {
            qCWarning(lcCrashReporter, "Dropped an unreadable crash record");
            continue;
        }
        // The scope is whatever the handler found; a torn or empty one still
        // leaves a report of the signal itself.
        const QJsonObject scope = QJsonDocument::fromJson(record->snapshot).object();
        QJsonObject event;
        {
            QMutexLocker lock(&m_mutex);
            // Release and environment come from the crashed process's scope when present, else
            // from the current options.
            event = QJsonObject{
                {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
                {QStringLiteral("timestamp"), timestamp(crashedAt)},
                {QStringLiteral("level"), QStringLiteral("fatal")},
                {QStringLiteral("mechanism"), QStringLiteral("fatal_signal")},
                {QStringLiteral("release"), scope.value(QStringLiteral("release")).toString(m_options.release)},
                {QStringLiteral("environment"),
                 scope.value(QStringLiteral("environment")).toString(m_options.environment)},
                {QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("domain"), QStringLiteral("signal")},
                             {QStringLiteral("code"), record->signal},
                             {QStringLiteral("description"),
                              QStringLiteral("Fatal signal ") + CrashHandlers::signalName(record->signal)}}},
            };
        }
        const QJsonArray breadcrumbs = scope.value(QStringLiteral("breadcrumbs")).toArray();
        if (!breadcrumbs.isEmpty())
            event.insert(QStringLiteral("breadcrumbs"), breadcrumbs);
        const QJsonObject user = scope.value(QStringLiteral("user")).toObject();
        // Only a string id is copied; anything else in the scope's user object is ignored.
        if (user.value(QStringLiteral("id")).isString())
            event.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), user.value(QStringLiteral("id"))}});
        storeEvent(outbox, event);
    }
}

// The atomic flag lets many calls, from any thread, queue a single sendPending() on this object's
// thread.
void CrashReporter::deliverPending()
{
    // One pass covers every report stored until it runs.
    if (!m_deliveryScheduled.exchange(true))
        QMetaObject::invokeMethod(this, &CrashReporter::sendPending, Qt::QueuedConnection);
}

void CrashReporter::sendPending()
{
    // Cleared first, so a report stored while this pass runs queues another pass instead of being
    // missed.
    m_deliveryScheduled.store(false);
    if (m_stopped.load())
        return;
    QUrl endpoint;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_started)
            return;
        endpoint = m_options.endpoint;
    }
    // An invalid or non-HTTP endpoint sends nothing and leaves every report in the outbox.
    if (!endpoint.isValid() || (endpoint.scheme() != QLatin1String("https") && endpoint.scheme() != QLatin1String("http")))
        return;
    if (!m_http)
        // A report of some kilobytes, however it trickles, within twice the
        // silence allowed.
        m_http = new HttpClient({.transferTimeout = kDeliveryTimeoutMs,
                                 .redirects = QNetworkRequest::SameOriginRedirectPolicy,
                                 .wholeTimeout = 2 * kDeliveryTimeoutMs},
                                this);

    // Every pending report not already in flight is posted in this pass, all at once. Reports in
    // flight are skipped so an overlapping pass does not post them twice.
    for (const QString &path : pendingReports()) {
        if (m_inFlight.contains(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray body = file.readAll();
        file.close();
        // Anything that does not parse as a JSON object, an empty file for instance, is removed.
        if (!QJsonDocument::fromJson(body).isObject()) {
            // Never deliverable; keeping it would only block the outbox.
            qCWarning(lcCrashReporter, "Dropped a damaged report");
            QFile::remove(path);
            continue;
        }
        QNetworkRequest request = m_http->request(endpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // Marked before posting and cleared when the reply finishes, whether it succeeds or fails.
        m_inFlight.insert(path);
        // Deleted by its end below.
        // The answer's body is never read: none of it is held beyond a little.
        QNetworkReply *reply = m_http->post(request, body, kMaxAnswerBytes).release();
        connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
            reply->deleteLater();
            m_inFlight.remove(path);
            // A reply with no HTTP answer gives status 0. For example, 201 removes the file, while
            // 500 or 0 keeps it for the next pass.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool delivered = status >= 200 && status < 300;
            if (delivered)
                QFile::remove(path);
            else
                qCInfo(lcCrashReporter, "Report kept for a later attempt (status %d)", status);
            // The report's path identifies the call, whether it was delivered or kept.
            Q_EMIT deliveryFinished(path, delivered);
        });
    }
}
