#pragma once

#include "upload/SmallFileUpload.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The files of a batch sent whole from the storage transport's workers
// (SmallFileUpload), at most `limit` at a time in the order they were added. A
// file that ends makes room for the next one right there on the worker, so the
// pace never waits for the main thread; what the main thread hears (transfers
// that began, files that ended) comes together, at most once per `interval`.
// With thousands of small files the main thread wakes a few dozen times a
// second rather than several times per file.
class SmallFileQueue : public QObject
{
    Q_OBJECT
public:
    struct Item
    {
        qsizetype index = 0; // the caller's
        QUrl fileURL;
        QString galleryId;
        std::optional<QString> workspaceId;
    };
    // What every upload is sent with; set again whenever it may have changed.
    struct Common
    {
        CreateAssetRequest::ConflictResolution onConflict = CreateAssetRequest::ConflictResolution::rename;
        ApiSession::Snapshot credentials;
        ApiSession::Timings apiTimeout;
    };
    struct Began
    {
        qsizetype index = 0;
        qint64 size = 0;
    };
    struct Ended
    {
        qsizetype index = 0;
        SmallFileUpload::Outcome outcome;
    };
    struct News
    {
        std::vector<Began> began;
        std::vector<Ended> ended;
    };

    // Main thread. `transport` outlives the queue's uploads.
    SmallFileQueue(StorageTransport &transport, int limit, std::chrono::milliseconds interval,
                   QObject *parent = nullptr);
    ~SmallFileQueue() override;

    void setCommon(Common common);
    void add(std::vector<Item> items);
    // Added files that have not begun yet.
    qsizetype waiting() const;
    // Files added and not yet ended, those handed back included.
    qsizetype unfinished() const;
    // A file handed back (SmallFileUpload::Outcome::End::handedBack) keeps its
    // place until its caller says it has ended.
    void handedBackEnded();
    // Files in flight end as cancelled; those waiting end as cancelled without
    // being begun. Nothing is begun afterwards.
    void cancel();

Q_SIGNALS:
    // Main thread; take them with takeNews().
    void newsArrived();

public:
    News takeNews();

private:
    class Shared;
    std::shared_ptr<Shared> m_shared;
    QTimer m_pace;
    bool m_armed = false; // a delivery is on its way or the pace timer runs
    void delivered();
};
