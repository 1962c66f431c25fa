#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The application's persisted preferences: a key/value store that keeps each
// value's JSON type, so a Bool stored under a key reads back as a Bool and a text
// where a Bool belongs is told apart (it reads as absent through boolean()).
//
// Values live in memory; readers never wait on the disk. Changes are written out
// together a short while after the first of them (kSaveDelay) by a writer thread
// of the store's own, and at once by flush(), which the owner calls before the
// program ends (the destructor flushes too). A save writes a new file, syncs it
// and only then replaces the old one: a failed save (a full disk) leaves the
// previous file as it was, is logged, and keeps the changes in memory, so the
// next save tries again. A file that cannot be read as preferences is moved
// aside to a dated copy next to it before anything is written over it.
// Any thread may read or write.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    // How long changes gather before they are written together.
    static constexpr std::chrono::milliseconds kSaveDelay{1000};

    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    UserDefaults(const QString &filePath, std::chrono::milliseconds saveDelay, QObject *parent = nullptr);
    // Writes what is still pending.
    ~UserDefaults() override;

    // Where this user's store lives: $XDG_CONFIG_HOME/brisvel/defaults.json.
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    // Undefined when the key is absent.
    QJsonValue value(const QString &key) const;
    bool contains(const QString &key) const;

    // Typed reads: the stored value only when it has that JSON type.
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;

    void setValue(const QString &key, const QJsonValue &value);
    void remove(const QString &key);
    void clear();

    // Writes pending changes now, on the calling thread. True when the file
    // holds every change made so far.
    bool flush();

    // Writes what is pending, then re-reads the file, as a new process would.
    void reload();

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    void load();
    void changed();
    void writerLoop();
    bool save();
    bool writeFile(const QByteArray &bytes, QString *error) const;
    bool moveAside(const QString &reason);

    const QString m_filePath;
    const std::chrono::milliseconds m_saveDelay;

    mutable QMutex m_mutex;
    QJsonObject m_values;
    quint64 m_generation = 0;      // bumped by every change
    // A file that could not be read and could not be moved aside either: it is
    // never written over in this run.
    bool m_saveRefused = false;

    // Serialises saves; held across the disk write, never by readers.
    QMutex m_saveMutex;
    quint64 m_savedGeneration = 0;

    // The writer thread sleeps until a save is due or the store goes away.
    std::mutex m_writerMutex;
    std::condition_variable m_writerWake;
    bool m_saveDue = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_dueAt;
    std::thread m_writer;
};
