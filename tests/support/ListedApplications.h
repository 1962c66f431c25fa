#pragma once

#include "platform/RunningApplications.h"

#include <QMutex>
#include <QSet>

// Running applications of the test's choosing: a fixed list, or a sequence of
// lists handed out one per look (the last one stays). Any thread may look.
class ListedApplications : public RunningApplications
{
public:
    ListedApplications() = default;
    explicit ListedApplications(QList<RunningApplication> list) { set(std::move(list)); }

    void set(QList<RunningApplication> list)
    {
        QMutexLocker lock(&m_mutex);
        m_sequence = {std::move(list)};
    }
    void setSequence(QList<QList<RunningApplication>> sequence)
    {
        QMutexLocker lock(&m_mutex);
        m_sequence = std::move(sequence);
    }
    QList<RunningApplication> list() const override
    {
        QMutexLocker lock(&m_mutex);
        ++m_looks;
        if (m_sequence.isEmpty())
            return {};
        return m_sequence.size() > 1 ? m_sequence.takeFirst() : m_sequence.first();
    }
    int looks() const
    {
        QMutexLocker lock(&m_mutex);
        return m_looks;
    }

    static RunningApplication app(qint64 pid, std::optional<QString> bundleIdentifier,
                                  std::optional<QString> localizedName)
    {
        return {pid, std::move(bundleIdentifier), std::move(localizedName)};
    }

private:
    mutable QMutex m_mutex;
    mutable QList<QList<RunningApplication>> m_sequence;
    mutable int m_looks = 0;
};

// The user's real processes (/proc), narrowed to the ones a test started, so
// processes of tests running beside it never count.
class OwnProcesses : public RunningApplications
{
public:
    void add(qint64 pid)
    {
        QMutexLocker lock(&m_mutex);
        m_pids.insert(pid);
    }
    QList<RunningApplication> list() const override
    {
        QList<RunningApplication> result;
        const QList<RunningApplication> all = ProcRunningApplications::system().list();
        QMutexLocker lock(&m_mutex);
        for (const RunningApplication &application : all) {
            if (m_pids.contains(application.pid))
                result.append(application);
        }
        return result;
    }

private:
    mutable QMutex m_mutex;
    QSet<qint64> m_pids;
};
