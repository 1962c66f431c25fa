#include "upload/FolderMonitor.h"

#include "platform/Console.h"
#include "platform/FileNameText.h"
#include "platform/InotifyDirectoryWatcher.h"
#include "platform/UserDefaults.h"
#include "services/ErrorReportingManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


Q_LOGGING_CATEGORY(lcFolderMonitor, "brisvel.upload.foldermonitor")

namespace {

const QString kFileSizeKeyPrefix = QStringLiteral("FolderMonitor.FileSize.");

void addBreadcrumb(ErrorReportingManager &reports, const QString &message, bool warning, const QVariantMap &data)
{
    reports.addBreadcrumb(message, QStringLiteral("folder_monitor"),
                                                  warning ? BreadcrumbLevel::Warning : BreadcrumbLevel::Info,
                                                  data);
}

// A stored whole number that fits an unsigned 64-bit value; anything else reads
// as absent.
std::optional<quint64> storedUnsigned(const UserDefaults &defaults, const QString &key)
{
    const std::optional<double> number = defaults.number(key);
    if (!number || !std::isfinite(*number) || *number < 0 || *number >= 18446744073709551616.0
        || std::floor(*number) != *number)
        return std::nullopt;
    return quint64(*number);
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isHiddenOrTemporary(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("._"))
           || name.endsWith(QLatin1String(".tmp")) || name == QLatin1String(".DS_Store");
}

quint32 eventFlagsOf(const DirectoryChange &change)
{
    quint32 flags = change.isDirectory ? FolderMonitor::ItemIsDir : FolderMonitor::ItemIsFile;
    // The end of a write and a move into the folder count as creations: a file
    // copied slowly is first seen while it still grows, and its close gives it a
    // fresh readiness check.
    if (change.kinds & (DirectoryChange::Created | DirectoryChange::ClosedAfterWrite | DirectoryChange::MovedIn))
        flags |= FolderMonitor::ItemCreated;
    if (change.kinds & (DirectoryChange::MovedIn | DirectoryChange::MovedOut))
        flags |= FolderMonitor::ItemRenamed;
    if (change.kinds & DirectoryChange::Removed)
        flags |= FolderMonitor::ItemRemoved;
    if (change.kinds & DirectoryChange::Modified)
        flags |= FolderMonitor::ItemModified;
    if (change.kinds & DirectoryChange::AttributesChanged)
        flags |= FolderMonitor::ItemInodeMetaMod;
    return flags;
}

} // namespace

FolderMonitor::FolderMonitor(UserDefaults &defaults, ErrorReportingManager &reports, const QUrl &url,
                             Callback callback, bool startFromNow, QObject *parent)
    : FolderMonitor(defaults, reports, url, std::move(callback), startFromNow, Timings{}, {}, parent)
{
}

FolderMonitor::FolderMonitor(UserDefaults &defaults, ErrorReportingManager &reports, const QUrl &url,
                             Callback callback, bool startFromNow, Timings timings, WatcherFactory watcherFactory,
                             QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_reports(reports)
    , m_url(url)
    , m_path(QDir::cleanPath(url.toLocalFile()))
    , m_callback(std::move(callback))
    , m_timings(timings)
    , m_watcherFactory(watcherFactory ? std::move(watcherFactory) : [](std::chrono::milliseconds latency) {
        return static_cast<DirectoryWatcher *>(new InotifyDirectoryWatcher(latency));
    })
{
    // Event ids go on from where the last monitor of this folder left them.
    m_eventCounter = storedUnsigned(m_defaults, lastEventIdKey()).value_or(0);

    if (!startFromNow) {
        const std::optional<quint64> id = storedUnsigned(m_defaults, lastEventIdKey());
        const std::optional<quint64> time = storedUnsigned(m_defaults, lastEventTimeKey(m_path));
        if (id && time) {
            m_lastEventId = *id;
            m_coveredUntilMs = qint64(*time);
            m_resumeScan = true;
            Console::print(QStringLiteral("📌 Restored FSEventStreamEventId: %1").arg(*id));
            return;
        }
    }
    Console::print(QStringLiteral("📌 Starting from now (eventId: SinceNow)"));
}

FolderMonitor::~FolderMonitor()
{
    stop();
    if (m_readinessThread) {
        m_readinessThread->quit();
        m_readinessThread->wait();
        // Chains cut short here never report: their sizes must not stay behind.
        for (auto it = m_currentChain.cbegin(); it != m_currentChain.cend(); ++it)
            m_defaults.remove(sizeKey(it.key()));
    }
}

QString FolderMonitor::lastEventIdKey() const
{
    return lastEventIdKey(m_path);
}

QString FolderMonitor::lastEventIdKey(const QString &folderPath)
{
    // Everything but ASCII letters and digits is encoded, "/" and "." included.
    const QByteArray encoded = QUrl::toPercentEncoding(folderPath, {}, "-._~");
    return QStringLiteral("FolderMonitor.LastEventId.") + QString::fromLatin1(encoded);
}

QString FolderMonitor::lastEventTimeKey(const QString &folderPath)
{
    const QByteArray encoded = QUrl::toPercentEncoding(folderPath, {}, "-._~");
    return QStringLiteral("FolderMonitor.LastEventTime.") + QString::fromLatin1(encoded);
}

QString FolderMonitor::eventFlagNames(quint32 flags)
{
    static const std::pair<quint32, const char *> names[] = {
        {ItemIsFile, "File"},     {ItemIsDir, "Dir"},          {ItemCreated, "Created"},
        {ItemRemoved, "Removed"}, {ItemRenamed, "Renamed"},    {ItemModified, "Modified"},
        {ItemInodeMetaMod, "MetaMod"},
    };
    QStringList present;
    for (const auto &[flag, name] : names) {
        if (flags & flag)
            present.append(QLatin1String(name));
    }
    if (present.isEmpty())
        return QStringLiteral("Unknown(%1)").arg(flags);
    return present.join(QStringLiteral(", "));
}

void FolderMonitor::start()
{
    if (m_started)
        return;
    m_started = true;

    addBreadcrumb(m_reports, QStringLiteral("Folder monitoring started"), false,
                  {{QStringLiteral("folder_path"), m_path}});

    m_readinessThread = new QThread(this);
    m_readinessThread->setObjectName(QStringLiteral("FolderMonitor.Readiness"));
    m_readinessContext = new QObject;
    m_readinessContext->moveToThread(m_readinessThread);
    connect(m_readinessThread, &QThread::finished, m_readinessContext, &QObject::deleteLater);
    m_readinessThread->start(QThread::LowPriority);

    m_eventThread = new QThread(this);
    m_eventThread->setObjectName(QStringLiteral("FolderMonitor"));
    m_watcher = m_watcherFactory(m_timings.latency);
    m_watcher->moveToThread(m_eventThread);
    connect(m_eventThread, &QThread::finished, m_watcher, &QObject::deleteLater);
    // The watcher as context: these run on the notification thread.
    connect(m_watcher, &DirectoryWatcher::changed, m_watcher,
            [this](const QList<DirectoryChange> &changes, qint64 coveredUntilMs) {
                onChanges(changes, coveredUntilMs);
            });
    connect(m_watcher, &DirectoryWatcher::unreadableNamesSeen, m_watcher,
            [this](const QList<QByteArray> &names) { onUnreadableNames(names); });
    connect(m_watcher, &DirectoryWatcher::overflowed, m_watcher, [this] { rescan(true); });
    connect(m_watcher, &DirectoryWatcher::folderLost, m_watcher, [this] { onFolderLost(); });
    m_eventThread->start(QThread::LowPriority);

    if (!m_resumeScan)
        m_coveredUntilMs = DirectoryWatcher::fileClockNowMs();
    bool watching = false;
    QString error;
    QMetaObject::invokeMethod(
        m_watcher,
        [&] {
            watching = m_watcher->watch(m_path);
            error = m_watcher->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!watching) {
        qCWarning(lcFolderMonitor) << "Cannot watch" << m_path << ":" << error;
        QMetaObject::invokeMethod(this, &FolderMonitor::folderUnavailable, Qt::QueuedConnection);
        return;
    }
    Console::print(QStringLiteral("✅ FSEventStream started: %1 (from eventId: %2)").arg(m_path).arg(m_lastEventId.load()));

    // Whatever arrived while no monitor ran comes first, like a stream replaying
    // from its stored id.
    if (m_resumeScan)
        QMetaObject::invokeMethod(m_watcher, [this] { rescan(false); }, Qt::QueuedConnection);
}

void FolderMonitor::stop()
{
    if (!m_eventThread || !m_eventThread->isRunning())
        return;
    m_eventThread->quit();
    m_eventThread->wait();
    m_watcher = nullptr; // deleted with its thread's end
}

void FolderMonitor::onChanges(const QList<DirectoryChange> &changes, qint64 coveredUntilMs)
{
    // Several notifications of one name within a batch become one event, as the
    // kernel's own coalescing would have it; the last write state is what counts.
    QList<Event> events;
    QHash<QString, qsizetype> indexOf;
    QHash<QString, bool> writing;
    for (const DirectoryChange &change : changes) {
        const QString path = m_path + QLatin1Char('/') + change.name;
        const auto found = indexOf.constFind(path);
        if (found == indexOf.constEnd()) {
            indexOf.insert(path, events.size());
            events.append({path, eventFlagsOf(change)});
        } else {
            events[*found].flags |= eventFlagsOf(change);
        }
        if (change.kinds & (DirectoryChange::ClosedAfterWrite | DirectoryChange::Removed | DirectoryChange::MovedOut))
            writing.insert(path, false);
        else if (change.kinds & DirectoryChange::Modified)
            writing.insert(path, true);
    }
    if (!writing.isEmpty()) {
        QMetaObject::invokeMethod(
            m_readinessContext,
            [this, writing] {
                for (auto it = writing.cbegin(); it != writing.cend(); ++it) {
                    if (it.value())
                        m_beingWritten.insert(it.key());
                    else
                        m_beingWritten.remove(it.key());
                }
            },
            Qt::QueuedConnection);
    }
    handleEvents(events, coveredUntilMs);
}

void FolderMonitor::rescan(bool afterOverflow)
{
    const qint64 scanStartedMs = DirectoryWatcher::fileClockNowMs();
    QList<QByteArray> unreadable;
    const QList<DirectoryChange> found = DirectoryWatcher::scanChangedSince(m_path, m_coveredUntilMs, &unreadable);
    onUnreadableNames(unreadable);
    qCInfo(lcFolderMonitor) << (afterOverflow ? "Notifications were lost; rescanned" : "Resuming; scanned")
                            << m_path << "and found" << found.size() << "changed entries";
    if (afterOverflow) {
        // Closes may have been lost with the rest: no write is known to be open.
        QMetaObject::invokeMethod(m_readinessContext, [this] { m_beingWritten.clear(); }, Qt::QueuedConnection);
    }
    if (found.isEmpty()) {
        m_coveredUntilMs = std::max(m_coveredUntilMs, scanStartedMs);
        return;
    }
    QList<Event> events;
    for (const DirectoryChange &change : found)
        events.append({m_path + QLatin1Char('/') + change.name, eventFlagsOf(change)});
    handleEvents(events, scanStartedMs);
}

void FolderMonitor::handleEvents(const QList<Event> &events, qint64 coveredUntilMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    Console::print(QStringLiteral("📊 FSEvent callback: %1 events").arg(events.size()));

    m_coveredUntilMs = std::max(m_coveredUntilMs, coveredUntilMs);
    // Stored before any event is looked at: a monitor resuming later starts after
    // this batch even if some of its files were never reported.
    if (!events.isEmpty()) {
        m_eventCounter += quint64(events.size());
        m_lastEventId = m_eventCounter;
        m_defaults.setValue(lastEventIdKey(), double(m_eventCounter));
        m_defaults.setValue(lastEventTimeKey(m_path), double(m_coveredUntilMs));
    }

    for (qsizetype i = 0; i < events.size(); ++i) {
        const Event &event = events.at(i);
        const QString name = lastComponent(event.path);
        Console::print(QStringLiteral("  Event %1: %2 - %3").arg(i).arg(name, eventFlagNames(event.flags)));

        if (event.path.left(event.path.size() - name.size() - 1) != m_path) {
            Console::print(QStringLiteral("  ↳ Skipped: not in monitored folder"));
            continue;
        }
        if (isHiddenOrTemporary(name)) {
            Console::print(QStringLiteral("  ↳ Skipped: hidden/temp file"));
            continue;
        }
        if (!(event.flags & ItemIsFile)) {
            Console::print(QStringLiteral("  ↳ Skipped: not a file (directory or other)"));
            continue;
        }
        // lstat, never stat: a symbolic link planted in the folder must not lead
        // to a file elsewhere.
        struct stat st{};
        if (::lstat(QFile::encodeName(event.path).constData(), &st) != 0 || S_ISDIR(st.st_mode)) {
            Console::print(QStringLiteral("  ↳ Skipped: doesn't exist or is directory"));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            Console::print(QStringLiteral("  ↳ Skipped: not a file (directory or other)"));
            continue;
        }
        if (event.flags & (ItemCreated | ItemRenamed)) {
            Console::print(QStringLiteral("  ↳ 🔍 File detected, checking readiness..."));
            QMetaObject::invokeMethod(
                m_readinessContext, [this, path = event.path, name] { startChain(path, name); },
                Qt::QueuedConnection);
        } else {
            Console::print(QStringLiteral("  ↳ Skipped: not a creation/rename event"));
        }
    }

    Console::print(QStringLiteral("📊 FSEvent processing took: %1ms")
                       .arg(QString::number(double(elapsed.nsecsElapsed()) / 1e6, 'f', 2)));
}

void FolderMonitor::onUnreadableNames(const QList<QByteArray> &names)
{
    QStringList found;
    for (const QByteArray &raw : names) {
        if (m_toldUnreadable.contains(raw))
            continue;
        const QString name = FileNameText::decode(raw);
        // What would be skipped under a readable name is no news either.
        if (isHiddenOrTemporary(name))
            continue;
        struct stat st{};
        if (::lstat((QFile::encodeName(m_path) + '/' + raw).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        m_toldUnreadable.insert(raw);
        // Once per name and watch, however many notifications it brings.
        qCWarning(lcFolderMonitor) << "Left out a file whose name is not valid text:" << name;
        Console::print(QStringLiteral("  ↳ Skipped: name is not valid text: %1").arg(name));
        found.append(name);
    }
    if (!found.isEmpty())
        Q_EMIT unreadableFilesFound(found);
}

void FolderMonitor::onFolderLost()
{
    Console::print(QStringLiteral("⚠️ Watched folder is gone: %1").arg(m_path));
    addBreadcrumb(m_reports, QStringLiteral("Folder monitoring lost its folder"), true,
                  {{QStringLiteral("folder_path"), m_path}});
    QMetaObject::invokeMethod(this, &FolderMonitor::folderUnavailable, Qt::QueuedConnection);
}

void FolderMonitor::startChain(const QString &path, const QString &name)
{
    // A newer creation of the same path replaces a chain still running for it,
    // so a file is checked afresh after its last write and reported once.
    const quint64 chain = ++m_nextChain;
    m_currentChain.insert(path, chain);
    scheduleReadinessCheck(path, name, 0, chain);
}

void FolderMonitor::scheduleReadinessCheck(const QString &path, const QString &name, int attempt, quint64 chain)
{
    QTimer::singleShot(m_timings.readinessCheckInterval, m_readinessContext,
                       [this, path, name, attempt, chain] { checkReadiness(path, name, attempt, chain); });
}

void FolderMonitor::endChain(const QString &path, quint64 chain)
{
    // Whichever way a chain ends, its stored size has served: a key left behind
    // would stay in the preferences for good.
    m_defaults.remove(sizeKey(path));
    if (m_currentChain.value(path) == chain)
        m_currentChain.remove(path);
}

QString FolderMonitor::sizeKey(const QString &path)
{
    return kFileSizeKeyPrefix + path;
}

void FolderMonitor::checkReadiness(const QString &path, const QString &name, int attempt, quint64 chain)
{
    if (m_currentChain.value(path) != chain) {
        qCDebug(lcFolderMonitor) << "A newer check took over for" << name;
        return;
    }
    if (m_beingWritten.contains(path)) {
        // The kernel reports the writer's close, which starts a fresh check:
        // reporting now could hand over half a file.
        qCInfo(lcFolderMonitor) << name << "is still open for writing; waiting for its close";
        endChain(path, chain);
        return;
    }

    const int maxAttempts = m_timings.readinessCheckMaxAttempts;
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat st{};
    if (::lstat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Console::print(QStringLiteral("  ↳ ❌ File disappeared or unreadable: %1").arg(name));
        endChain(path, chain);
        return;
    }

    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (attempt >= maxAttempts) {
            Console::print(QStringLiteral("  ↳ ❌ File never became readable: %1").arg(name));
            endChain(path, chain);
        } else {
            Console::print(QStringLiteral("  ↳ ⏳ File not readable yet (attempt %1/%2): %3")
                               .arg(attempt + 1)
                               .arg(maxAttempts)
                               .arg(name));
            scheduleReadinessCheck(path, name, attempt + 1, chain);
        }
        return;
    }
    // The name may have been swapped between lstat and open: trust what was opened.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        Console::print(QStringLiteral("  ↳ ❌ File disappeared or unreadable: %1").arg(name));
        endChain(path, chain);
        return;
    }
    const quint64 size = quint64(st.st_size);

    if (attempt == 0) {
        Console::print(QStringLiteral("  ↳ ⏳ Initial size: %1 bytes, checking stability...").arg(size));
        scheduleReadinessCheck(path, name, 1, chain);
        return;
    }

    const quint64 storedSize = storedUnsigned(m_defaults, sizeKey(path)).value_or(0);
    m_defaults.setValue(sizeKey(path), double(size));

    if (size > 0 && size == storedSize) {
        Console::print(QStringLiteral("  ↳ ✅ File stable and ready: %1 (%2 bytes)").arg(name).arg(size));
        endChain(path, chain);
        deliver(path);
        addBreadcrumb(m_reports, QStringLiteral("File added (ready after %1 checks)").arg(attempt), false,
                      {{QStringLiteral("file_name"), name}, {QStringLiteral("size"), QVariant::fromValue(size)}});
        return;
    }
    if (attempt < maxAttempts) {
        Console::print(QStringLiteral("  ↳ ⏳ Size changed (%1 → %2 bytes), checking again (attempt %3/%4)...")
                           .arg(storedSize)
                           .arg(size)
                           .arg(attempt + 1)
                           .arg(maxAttempts));
        scheduleReadinessCheck(path, name, attempt + 1, chain);
        return;
    }
    Console::print(QStringLiteral("  ↳ ⚠️ File still changing after max attempts, processing anyway: %1").arg(name));
    endChain(path, chain);
    deliver(path);
    addBreadcrumb(m_reports, QStringLiteral("File added (forced after max checks)"), true,
                  {{QStringLiteral("file_name"), name}, {QStringLiteral("size"), QVariant::fromValue(size)}});
}

void FolderMonitor::deliver(const QString &path)
{
    // Handed to the owner's thread; dropped if the monitor is gone by then.
    QMetaObject::invokeMethod(
        this, [this, url = QUrl::fromLocalFile(path)] { m_callback(url, FileEvent::added); },
        Qt::QueuedConnection);
}
