#pragma once

#include "captureone/ExportFolder.h"
#include "upload/UploadOutcome.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

class Uploader;
class UserDefaults;

// The files Capture One jobs handed to the shared Uploader, each followed until
// the Uploader says how its upload ended. An exported file is removed from the
// export folder once it is stored and only then; one that was not stored stays
// there. Outcomes are followed across jobs: a file still uploading when its job
// was cancelled or failed is still removed once stored. Main thread only.
class CaptureOneUploads : public QObject
{
    Q_OBJECT
public:
    // With `keptStore`, the exported files kept after a failed upload are
    // remembered there, so a later start of the program keeps them too.
    static inline const QString kKeptKey = QStringLiteral("captureOneKeptExports");
    static constexpr qsizetype kMaxKept = 10'000;

    explicit CaptureOneUploads(Uploader &uploader, UserDefaults *keptStore = nullptr, QObject *parent = nullptr);

    // Queues files of job `job` with the Capture One method and local source,
    // to the job's target (the gallery it started in). A file the uploader
    // already has queued is left out: it has an outcome of its own coming. With
    // `exportFolder` each file is removed from that folder once stored. Returns
    // the files queued.
    QList<QUrl> queue(const QList<QUrl> &files, quint64 job, const UploadTarget &target,
                      std::optional<qint64> expectedTotal, const std::optional<ExportFolder> &exportFolder);
    // The same, to the uploader's current target.
    QList<QUrl> queue(const QList<QUrl> &files, quint64 job, std::optional<qint64> expectedTotal,
                      const std::optional<ExportFolder> &exportFolder);

    Uploader &uploader() const { return m_uploader; }

    // Files of the job with no outcome yet.
    int pendingCount(quint64 job) const;
    // Files of the job the Uploader did not store.
    int failedCount(quint64 job) const { return m_failed.value(job); }
    // The alerts the Uploader raised for the job's files as they failed.
    QList<QUuid> failureAlerts(quint64 job) const { return m_failureAlerts.value(job); }
    // Whether any job waits for the outcome of this file.
    bool isPending(const QString &filePath) const { return m_pending.contains(filePath); }
    // Whether this exported file stays in the export folder because its upload
    // failed: it stays until a later upload of it (a new export of it) stores it.
    bool isKeptAfterFailure(const QString &filePath) const { return m_keptAfterFailure.contains(filePath); }

Q_SIGNALS:
    // One file of `job` has its outcome; an exported file that was stored has
    // been removed (or could not be) by then.
    void fileSettled(const QUrl &fileURL, bool uploaded, quint64 job);

private:
    struct Pending
    {
        quint64 job = 0;
        std::optional<ExportFolder> exportFolder;
    };

    void onFileFinished(const UploadOutcome &outcome);
    void loadKept();
    void saveKept();

    Uploader &m_uploader;
    // Per path, one entry per queueing, oldest first: the Uploader reports each
    // queueing once, in the order it ends them.
    QHash<QString, QList<Pending>> m_pending;
    QHash<quint64, int> m_pendingByJob;
    QHash<quint64, int> m_failed;
    QHash<quint64, QList<QUuid>> m_failureAlerts;
    QSet<QString> m_keptAfterFailure;
    UserDefaults *m_keptStore = nullptr;
};
