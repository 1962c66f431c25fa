/*
 * Tracks each file a Capture One job hands to the shared Uploader until the Uploader reports its
 * outcome, with counts kept per path and per job. queue() records one Pending entry per file
 * before calling queueFiles. onFileFinished() matches each outcome to the oldest entry for that
 * path and counts failures and alerts per job. It then either deletes a stored export from its
 * folder or remembers a failed one as kept. The kept set is loaded from and written back to the
 * preferences store under kKeptKey whenever it changes, so it survives a restart.
 */
#include "captureone/CaptureOneUploads.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "upload/UploadMethod.h"
#include "upload/UploadSource.h"
#include "upload/Uploader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcCaptureOneUploads, "brisvel.captureone.uploads")

CaptureOneUploads::CaptureOneUploads(Uploader &uploader, UserDefaults *keptStore, QObject *parent)
    : QObject(parent)
    , m_uploader(uploader)
    , m_keptStore(keptStore)
{
    // Every outcome the Uploader reports passes through onFileFinished, which ignores paths this
    // object never queued.
    connect(&m_uploader, &Uploader::fileOutcome, this, &CaptureOneUploads::onFileFinished);
    loadKept();
}

void CaptureOneUploads::loadKept()
{
    if (!m_keptStore)
        return;
    // Only what still is a file: one removed by hand is forgotten. The list is
    // read from the preferences file, so it is bounded like any outside input.
    const QJsonValue stored = m_keptStore->value(kKeptKey);
    const QJsonArray paths = stored.isArray() ? stored.toArray() : QJsonArray();
    // Stops at kMaxKept entries: a stored list of 12,000 paths keeps at most 10,000, and the rest
    // are dropped.
    for (qsizetype i = 0; i < paths.size() && m_keptAfterFailure.size() < kMaxKept; ++i) {
        const QString path = paths.at(i).toString();
        // A non-string entry reads as an empty string and is skipped; paths over 4096 characters
        // or no longer a file are dropped too.
        if (!path.isEmpty() && path.size() <= 4096 && QFileInfo(path).isFile())
            m_keptAfterFailure.insert(path);
    }
    // Rewrites the store only when entries were dropped or duplicated, so a clean load leaves the
    // preferences untouched.
    if (m_keptAfterFailure.size() != paths.size())
        saveKept();
}

void CaptureOneUploads::saveKept()
{
    if (!m_keptStore)
        return;
    // An empty set removes the key instead of storing an empty array.
    if (m_keptAfterFailure.isEmpty()) {
        m_keptStore->remove(kKeptKey);
        return;
    }
    QStringList paths(m_keptAfterFailure.cbegin(), m_keptAfterFailure.cend());
    // Sorted so the same set always writes the same array, since QSet iteration order is
    // unspecified.
    paths.sort();
    m_keptStore->setValue(kKeptKey, QJsonArray::fromStringList(paths));
}

QList<QUrl> CaptureOneUploads::queue(const QList<QUrl> &files, quint64 job, const UploadTarget &target,
                                     std::optional<qint64> expectedTotal,
                                     const std::optional<ExportFolder> &exportFolder)
{
    QList<QUrl> queued;
    for (const QUrl &url : files) {
        // A file already in the Uploader's queue gets no second Pending entry, so its single
        // outcome is not matched twice.
        if (m_uploader.isQueued(url)) {
            qCDebug(lcCaptureOneUploads) << "Already queued:" << url.toLocalFile();
            continue;
        }
        queued.append(url);
    }
    // Nothing new to add: queueFiles is not called at all, and the empty result tells the caller
    // so.
    if (queued.isEmpty())
        return queued;
    // Registered first: a refusal (the uploader cancelling) is reported at once.
    for (const QUrl &url : std::as_const(queued)) {
        // Appended at the back, which matches the oldest-first order onFileFinished takes entries
        // in; m_pendingByJob counts them per job.
        m_pending[url.toLocalFile()].append({job, exportFolder});
        ++m_pendingByJob[job];
    }
    m_uploader.queueFiles(queued, target, UploadMethod::captureOne, UploadSource::local, expectedTotal);
    return queued;
}

QList<QUrl> CaptureOneUploads::queue(const QList<QUrl> &files, quint64 job, std::optional<qint64> expectedTotal,
                                     const std::optional<ExportFolder> &exportFolder)
{
    return queue(files, job, m_uploader.currentTarget(), expectedTotal, exportFolder);
}

int CaptureOneUploads::pendingCount(quint64 job) const
{
    // A job with nothing left reads as 0, because a job's counter is removed once it reaches zero.
    return m_pendingByJob.value(job);
}

void CaptureOneUploads::onFileFinished(const UploadOutcome &outcome)
{
    const QUrl &fileURL = outcome.fileURL;
    const bool uploaded = outcome.uploaded();
    const QString path = fileURL.toLocalFile();
    const auto it = m_pending.find(path);
    // Outcomes for files this object did not queue are ignored.
    if (it == m_pending.end())
        return;
    // Takes the oldest queueing of this path: a path queued by job 3 and then by job 5 settles job
    // 3 first.
    const Pending pending = it->takeFirst();
    const bool othersWaiting = !it->isEmpty();
    if (!othersWaiting)
        m_pending.erase(it);
    // The counter is removed at zero, so m_pendingByJob holds only jobs that still wait.
    if (--m_pendingByJob[pending.job] <= 0)
        m_pendingByJob.remove(pending.job);

    const QString name = fileURL.fileName();
    if (!uploaded) {
        // Failures and alerts accumulate per job and are never cleared here.
        ++m_failed[pending.job];
        if (!outcome.alert.isNull())
            m_failureAlerts[pending.job].append(outcome.alert);
        // Only exported files are kept; a file queued without an export folder, such as an
        // original, is left alone.
        if (pending.exportFolder) {
            // Beyond the bound a kept file is not remembered, and a later
            // export's cleaning removes it like any other leftover.
            if (!m_keptAfterFailure.contains(path) && m_keptAfterFailure.size() < kMaxKept) {
                m_keptAfterFailure.insert(path);
                saveKept();
            }
            Console::print(QStringLiteral("⚠️ Not uploaded, kept in the export folder: %1").arg(name));
        }
    } else if (pending.exportFolder && !othersWaiting) {
        // A stored file stops being kept because it is about to be deleted; the store is rewritten
        // only if it was kept.
        if (m_keptAfterFailure.remove(path))
            saveKept();
        // The same name queued again (a later export) waits for its own upload.
        QString error;
        // removeExported refuses anything that is not a regular file directly in the folder; a
        // refusal is only logged, and the file stays.
        if (pending.exportFolder->removeExported(fileURL, &error))
            Console::print(QStringLiteral("🗑️ Deleted: %1").arg(name));
        else
            qCWarning(lcCaptureOneUploads) << "Could not delete" << name << "after its upload:" << error;
    }
    // Emitted for every matched outcome, stored or not, after any deletion.
    Q_EMIT fileSettled(fileURL, uploaded, pending.job);
}
