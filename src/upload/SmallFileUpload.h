#pragma once

#include "services/api/ApiSession.h"
#include "services/api/CreateAssetRequest.h"
#include "services/api/CreateAssetResponse.h"
#include "upload/StorageTransport.h"

#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// One file's whole upload run on the storage transport's workers: the first
// look at the file, its asset's creation, the form post with its retries and
// the check that the file did not change while it was sent. With thousands of
// small files, each costs the main thread no more than its outcome.
//
// What needs the main thread is handed back before anything of it is done: a
// refused token (renewing it is the session's), an address the API client would
// redirect, a header only Qt's client may judge, and a plan in parts (the
// service made the asset; the parts are sent as every large file's are).
class SmallFileUpload : public std::enable_shared_from_this<SmallFileUpload>
{
public:
    struct Plan
    {
        QUrl fileURL;
        QString galleryId;
        std::optional<QString> workspaceId;
        CreateAssetRequest::ConflictResolution onConflict = CreateAssetRequest::ConflictResolution::rename;
        ApiSession::Snapshot credentials;
        ApiSession::Timings apiTimeout;
        // Runs on the worker once the file's bytes are about to go, with its
        // size; before the outcome. Must be quick.
        std::function<void(qint64 size)> transferBegins;
    };

    struct Outcome
    {
        enum class End { uploaded, failed, handedBack };
        End end = End::failed;
        std::exception_ptr failure;
        // The failure came once the transfer had begun (what the transfer counts).
        bool failedInTransfer = false;
        QString fileName;
        QString format; // as the run's statistics name it
        qint64 size = 0;      // as the first look found it
        qint64 sentBytes = 0; // the whole form post, when uploaded
        // Handed back after the asset was made: the service's plan for it.
        std::optional<CreateAssetResponse> created;
        double createSeconds = 0;
        double uploadSeconds = 0;
        double totalSeconds = 0; // from the first look to the end
    };
    // Runs on the worker, once; must be quick.
    using Finished = std::function<void(Outcome)>;

    // Begins on a worker at once. `transport` outlives the upload's requests
    // (its workers stop before it goes).
    static std::shared_ptr<SmallFileUpload> start(StorageTransport &transport, Plan plan, Finished finished);
    // For one made by hand: begins it on a worker. Once only.
    void begin();

    // Any thread. The upload ends as a cancel (CancellationError) at its next
    // step; a request in flight is let go.
    void cancel();

    // The size of the file at `fileURL` when it can be uploaded; the first look
    // every upload takes. Throws UploadError::fileNotFound for a path that leads
    // nowhere, fileReadError for a file that cannot be described or is no
    // regular file (a folder, a pipe, a device).
    static qint64 sizeToUpload(const QUrl &fileURL);

    SmallFileUpload(StorageTransport &transport, Plan plan, Finished finished);

private:
    void examine();
    void create();
    void created(const StorageResult &result);
    void post(int attempt);
    void posted(const StorageResult &result, int attempt);
    // Starts `request` with its completion on the worker, unless cancelled.
    void send(StorageRequest request, std::function<void(const StorageResult &)> then);
    void finish();
    void fail(std::exception_ptr failure, bool inTransfer);
    bool endedByCancel(bool inTransfer);
    static double secondsSince(std::chrono::steady_clock::time_point start);

    StorageTransport &m_transport;
    Plan m_plan;
    Finished m_finished;
    Outcome m_outcome; // the worker's, until handed over
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    // Weak: the transfer's completion holds this upload.
    std::weak_ptr<StorageTransport::Transfer> m_current; // guarded by m_mutex

    // Worker only.
    std::chrono::steady_clock::time_point m_began;
    std::chrono::steady_clock::time_point m_started;
    bool m_resent = false;
    QUrl m_address;
    QByteArray m_boundary;
    StorageBody m_body;
    bool m_sentWithoutAnswer = false; // an attempt's body went out and no answer came
};
