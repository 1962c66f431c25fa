#pragma once

#include <QString>

// Counts, through inotify, how often a new version of a file landed under its
// name: created there (a link of an unnamed temporary file included) or
// renamed onto it, the two ways a safe save ends.
class FileReplacementCounter
{
public:
    explicit FileReplacementCounter(const QString &filePath);
    ~FileReplacementCounter();

    FileReplacementCounter(const FileReplacementCounter &) = delete;
    FileReplacementCounter &operator=(const FileReplacementCounter &) = delete;

    bool isValid() const { return m_watch >= 0; }
    // Writes seen since construction (reads the pending notifications).
    int count();

private:
    QString m_name;
    int m_fd = -1;
    int m_watch = -1;
    int m_count = 0;
};
