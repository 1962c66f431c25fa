#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class HttpClient;

// Pictures the service points to (gallery teasers, avatars, workspace
// favicons), downloaded and decoded off the GUI thread and kept in a small
// cache. Only https addresses are fetched, and plain http from loopback when
// the deployment allows it; nothing is sent with them but the address.
// Main thread only.
class RemoteImageLoader : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QUrl &url, const QImage &image)>;

    explicit RemoteImageLoader(QObject *parent = nullptr);
    ~RemoteImageLoader() override;

    // Calls back on the main thread with the picture once it is there (at once
    // from the cache), and never when it cannot be had (refused address,
    // transfer failure, data that is no picture) or when `receiver` has gone.
    // The receiver compares `url` with what it shows now, so a late answer for
    // a picture it has moved on from is dropped.
    void load(const QUrl &url, QObject *receiver, Callback callback);

    static bool isFetchable(const QUrl &url, bool allowLoopbackHttp);
    // With the deployment's own setting.
    static bool isFetchable(const QUrl &url);

private:
    struct Waiter
    {
        QPointer<QObject> receiver;
        Callback callback;
    };
    void finish(const QUrl &url, const QImage &image);

    std::shared_ptr<HttpClient> m_client;
    QHash<QUrl, QList<Waiter>> m_waiting;
    QCache<QUrl, QImage> m_cache;
};
