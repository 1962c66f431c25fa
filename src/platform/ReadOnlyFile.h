#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

// A file opened for reading, shared by every transfer that sends a piece of it.
// Reads are positional (pread), so any number of threads may read at once; the
// descriptor closes when the last owner lets go.
class ReadOnlyFile
{
public:
    // What tells one version of a file from the next: a rewrite in place changes
    // the modification time, a truncation or an append the size.
    struct Stamp
    {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    struct OpenError
    {
        int errorNumber = 0;
        bool missing = false; // no file at the path
    };

    // The open file, or the reason it could not be opened.
    static std::shared_ptr<const ReadOnlyFile> open(const QString &path, OpenError *error = nullptr);
    ~ReadOnlyFile();

    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // The file as it was when it was opened.
    const Stamp &openedStamp() const { return m_opened; }
    // The file as it is now; none when it can no longer be examined.
    std::optional<Stamp> currentStamp() const;
    bool hasChangedSinceOpened() const { return currentStamp() != m_opened; }

    // Reads up to `length` bytes at `offset` into `into`, retrying interrupted and
    // short reads. Returns the number read: fewer than asked when the file ended
    // or a read failed, so callers never send a truncated piece as whole.
    qint64 readAt(qint64 offset, char *into, qint64 length) const;

private:
    ReadOnlyFile(int fd, Stamp opened) : m_fd(fd), m_opened(opened) {}

    int m_fd;
    Stamp m_opened;
};
