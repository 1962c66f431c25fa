#pragma once

#include <QList>
#include <QString>
#include <optional>

// One application process of the user, as the desktop knows it.
struct RunningApplication
{
    qint64 pid = 0;
    // What identifies the application whatever its process calls itself.
    std::optional<QString> bundleIdentifier;
    // The name the application goes by, which scripts address it with.
    std::optional<QString> localizedName;
};

// The applications the user has running, in the system's order. Any thread may
// ask; each call looks afresh.
class RunningApplications
{
public:
    virtual ~RunningApplications() = default;
    virtual QList<RunningApplication> list() const = 0;
};

// The user's own processes from /proc, in process-id order. A process's
// identifier is the file name of its executable (/proc/<pid>/exe), which it
// cannot change while it runs; its name is the file name of its argv[0], which
// a launcher or link may set to the name the application goes by. Processes of
// other users, kernel threads and processes that ended during the scan are left
// out; a process whose argv[0] is empty has no name.
class ProcRunningApplications : public RunningApplications
{
public:
    explicit ProcRunningApplications(QString procRoot = QStringLiteral("/proc"));
    QList<RunningApplication> list() const override;

    // The one list of this process's user.
    static ProcRunningApplications &system();

private:
    const QString m_procRoot;
};
