#include "captureone/CaptureOneUploads.h"

#include "platform/Console.h"
#include "upload/UploadMethod.h"
#include "upload/UploadSource.h"
#include "upload/Uploader.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCaptureOneUploads, "brisvel.captureone.uploads")

CaptureOneUploads::CaptureOneUploads(Uploader &uploader, QObject *parent)
    : QObject(parent)
    , m_uploader(uploader)
{
    connect(&m_uploader, &Uploader::fileFinished, this, &CaptureOneUploads::onFileFinished);
}

QList<QUrl> CaptureOneUploads::queue(const QList<QUrl> &files, quint64 job, const UploadTarget &target,
                                     std::optional<qint64> expectedTotal,
                                     const std::optional<ExportFolder> &exportFolder)
{
    QList<QUrl> queued;
    for (const QUrl &url : files) {
        if (m_uploader.isQueued(url)) {
            qCDebug(lcCaptureOneUploads) << "Already queued:" << url.toLocalFile();
            continue;
        }
        queued.append(url);
    }
    if (queued.isEmpty())
        return queued;
    // Registered first: a refusal (the uploader cancelling) is reported at once.
    for (const QUrl &url : std::as_const(queued)) {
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
    return m_pendingByJob.value(job);
}

void CaptureOneUploads::onFileFinished(const QUrl &fileURL, bool uploaded)
{
    const QString path = fileURL.toLocalFile();
    const auto it = m_pending.find(path);
    if (it == m_pending.end())
        return;
    const Pending pending = it->takeFirst();
    const bool othersWaiting = !it->isEmpty();
    if (!othersWaiting)
        m_pending.erase(it);
    if (--m_pendingByJob[pending.job] <= 0)
        m_pendingByJob.remove(pending.job);

    const QString name = fileURL.fileName();
    if (!uploaded) {
        ++m_failed[pending.job];
        if (pending.exportFolder) {
            m_keptAfterFailure.insert(path);
            Console::print(QStringLiteral("⚠️ Not uploaded, kept in the export folder: %1").arg(name));
        }
    } else if (pending.exportFolder && !othersWaiting) {
        m_keptAfterFailure.remove(path);
        // The same name queued again (a later export) waits for its own upload.
        QString error;
        if (pending.exportFolder->removeExported(fileURL, &error))
            Console::print(QStringLiteral("🗑️ Deleted: %1").arg(name));
        else
            qCWarning(lcCaptureOneUploads) << "Could not delete" << name << "after its upload:" << error;
    }
    Q_EMIT fileSettled(fileURL, uploaded, pending.job);
}
