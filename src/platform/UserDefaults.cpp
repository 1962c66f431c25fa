/*
 * Keeps preferences as a JSON object in memory behind m_mutex and mirrors it to a file. Each
 * mutation bumps m_generation and calls changed(), which arms a deadline for the writer thread;
 * writerLoop sleeps until then and calls save(). save() snapshots the object and its generation
 * under m_mutex, writes it unlocked through writeFile under m_saveMutex, and records the
 * generation written, so flush() and the writer never write at once and an unchanged store writes
 * nothing. load() reads the file at construction and on reload, moving an unreadable file aside.
 */
#include "platform/UserDefaults.h"

#include "platform/FileWrite.h"
#include "platform/ProgramFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUserDefaults, "brisvel.platform.userdefaults")

namespace {

QString systemError()
{
    // Reads errno when called, so it must come right after the failing system call.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The rename into place is only durable once the folder itself is synced.
void syncFolder(const QString &path)
{
    // O_DIRECTORY makes the open fail unless the path is a folder; a failed open just skips the
    // sync.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : UserDefaults(filePath, kSaveDelay, parent)
{
}

UserDefaults::UserDefaults(const QString &filePath, std::chrono::milliseconds saveDelay, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_saveDelay(saveDelay)
{
    // load() runs before the writer thread exists, so no save can race the first read.
    load();
    m_writer = std::thread([this] { writerLoop(); });
}

UserDefaults::~UserDefaults()
{
    {
        std::lock_guard lock(m_writerMutex);
        // Set under the writer's mutex so the wait predicate cannot miss it between its check and
        // its sleep.
        m_stopping = true;
    }
    m_writerWake.notify_one();
    m_writer.join();
    // After the join: a batch whose delay had not run out when the thread stopped is written here,
    // on the destructor's thread.
    flush();
}

QString UserDefaults::standardFilePath()
{
    return ProgramFolders::configHome() + QStringLiteral("/brisvel/defaults.json");
}

QJsonValue UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // An absent key gives Undefined, while a key stored as JSON null gives Null.
    return m_values.contains(key) ? m_values.value(key) : QJsonValue(QJsonValue::Undefined);
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QJsonValue v = value(key);
    // A value of another JSON type yields nullopt rather than a conversion.
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

void UserDefaults::setValue(const QString &key, const QJsonValue &value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, value);
        // The generation goes up even when the same value is stored again, so the change still
        // leads to a save.
        ++m_generation;
    }
    // Runs after m_mutex is released, so a slot of valueChanged may read the store again without
    // deadlocking on the non-recursive mutex.
    changed();
    Q_EMIT valueChanged(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        // Removing an absent key changes nothing: no generation bump, no save, no signal.
        if (!m_values.contains(key))
            return;
        m_values.remove(key);
        ++m_generation;
    }
    changed();
    Q_EMIT valueChanged(key);
}

void UserDefaults::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_values = {};
        ++m_generation;
    }
    changed();
}

bool UserDefaults::flush()
{
    return save();
}

void UserDefaults::reload()
{
    // Flushed first because load() replaces m_values with the file's content and marks it saved.
    flush();
    load();
}

void UserDefaults::changed()
{
    {
        std::lock_guard lock(m_writerMutex);
        // The first change of a batch sets the time; later ones ride along.
        if (m_saveDue)
            return;
        m_saveDue = true;
        // With the 1000 ms delay, changes at 0, 300 and 900 ms are all written by one save at 1000
        // ms.
        m_dueAt = std::chrono::steady_clock::now() + m_saveDelay;
    }
    m_writerWake.notify_one();
}

void UserDefaults::writerLoop()
{
    std::unique_lock lock(m_writerMutex);
    for (;;) {
        // The predicate covers spurious wake-ups and a notify sent before the thread began
        // waiting.
        m_writerWake.wait(lock, [this] { return m_stopping || m_saveDue; });
        if (m_stopping)
            return;
        // Further changes do not move the deadline; true means stopping, and the destructor's
        // flush then writes the batch.
        if (m_writerWake.wait_until(lock, m_dueAt, [this] { return m_stopping; }))
            return;
        // Cleared before the write: a change made while it runs gets a save of its own.
        m_saveDue = false;
        // Unlocked during the disk write so changed() and the destructor never block on it.
        lock.unlock();
        save();
        lock.lock();
    }
}

bool UserDefaults::save()
{
    QMutexLocker saveLock(&m_saveMutex);
    QJsonObject snapshot;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Nothing changed since the last successful save or load: the file already matches, so
        // nothing is written.
        if (m_generation == m_savedGeneration)
            return true;
        // A refused store fails every save that has changes, so flush() returns false for the rest
        // of the run.
        if (m_saveRefused)
            return false;
        // Implicitly shared: the copy is cheap, and serialising happens unlocked.
        snapshot = m_values;
        generation = m_generation;
    }
    QString error;
    if (!writeFile(QJsonDocument(snapshot).toJson(QJsonDocument::Indented), &error)) {
        qCWarning(lcUserDefaults, "Cannot save the preferences to %s (%s); the previous file is kept and the "
                                  "changes stay in memory for this run",
                  qPrintable(m_filePath), qPrintable(error));
        return false;
    }
    m_savedGeneration = generation;
    QMutexLocker lock(&m_mutex);
    // False when a change landed during the write: generation 5 written while a setValue made it 6
    // leaves the file behind, and that change has its own save pending.
    return m_generation == m_savedGeneration;
}

bool UserDefaults::writeFile(const QByteArray &bytes, QString *error) const
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder");
        return false;
    }
    // Every step is checked: QSaveFile::commit() alone has been seen to replace
    // the file with an empty one after a write that failed for want of space.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The system's reason when it fails ("No space left on device"), not Qt's
    // "Unknown error" for a write that stopped part-way.
    if (const QString problem = FileWrite::writeAll(file, bytes); !problem.isEmpty()) {
        *error = problem;
        return false; // the destructor discards the temporary file
    }
    if (const QString problem = FileWrite::sync(file); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    // The save counts as done once commit succeeded; a failing folder sync is not reported.
    syncFolder(folder);
    return true;
}

void UserDefaults::load()
{
    // m_saveMutex before m_mutex, the same order as save(), so the two cannot deadlock.
    QMutexLocker saveLock(&m_saveMutex);
    QMutexLocker lock(&m_mutex);
    m_values = {};
    m_saveRefused = false;
    // The loaded content counts as saved, so it is not written back until something changes.
    m_savedGeneration = m_generation;

    QFile file(m_filePath);
    // A missing file is a fresh start with no values, not something to move aside.
    if (!file.exists())
        return;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            problem = file.errorString();
        } else if (bytes.isEmpty()) {
            // An empty file is treated like a missing one: neither moved aside nor a reason to
            // refuse saves.
            return; // nothing was stored, nothing to keep
        } else {
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
            if (parseError.error != QJsonParseError::NoError)
                problem = QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
            else if (!doc.isObject())
                problem = QStringLiteral("not a JSON object");
            else
                m_values = doc.object();
        }
    }
    // Closed before moveAside renames it.
    file.close();
    if (problem.isEmpty())
        return;
    // When the unreadable file cannot be moved, saves are refused so it is not written over.
    if (!moveAside(problem))
        m_saveRefused = true;
}

bool UserDefaults::moveAside(const QString &reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = m_filePath + QStringLiteral(".damaged-") + stamp;
    QString copy = base;
    // Picks a free name: base, then base-2, base-3 and so on; a dangling symlink counts as taken,
    // since exists() follows links.
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n)
        copy = base + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(copy).constData()) != 0) {
        qCCritical(lcUserDefaults, "The preferences file %s cannot be read (%s) nor moved aside (%s); it is left "
                                   "as it is and nothing is saved in this run",
                   qPrintable(m_filePath), qPrintable(reason), qPrintable(systemError()));
        return false;
    }
    qCWarning(lcUserDefaults, "The preferences file %s cannot be read (%s); it was moved to %s and the "
                              "preferences start empty",
              qPrintable(m_filePath), qPrintable(reason), qPrintable(copy));
    return true;
}
