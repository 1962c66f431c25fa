#pragma once

#include <QByteArray>
#include <QString>

// A small file system of its own on an existing folder, so a test can fill it
// or have it refuse writes. Needs the right to mount (CI runs as root): a test
// skips where isMounted() is false. Unmounted lazily even if the test fails
// half-way.
class TmpfsMount
{
public:
    enum class Access { ReadWrite, ReadOnly };

    TmpfsMount(const QString &mountPoint, qint64 sizeBytes, Access access = Access::ReadWrite);
    ~TmpfsMount();

    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return m_mounted; }
    // Writes zeros into `filePath` (on this file system) until it is full;
    // false if the file cannot be made.
    bool fill(const QString &filePath) const;

private:
    QByteArray m_path;
    bool m_mounted = false;
};
