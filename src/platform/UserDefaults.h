#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <optional>

// The application's persisted preferences: a key/value store that keeps each
// value's JSON type, so a Bool stored under a key reads back as a Bool and a text
// where a Bool belongs is told apart (it reads as absent through boolean()).
// Every write is saved atomically at once; any thread may read or write.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);

    // The store of this user: $XDG_CONFIG_HOME/brisvel/defaults.json.
    static UserDefaults &standard();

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

    // Re-reads the file, as a new process would.
    void reload();

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    void saveLocked() const;

    const QString m_filePath;
    mutable QMutex m_mutex;
    QJsonObject m_values;
};
