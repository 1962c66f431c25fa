#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSize>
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
    // transfer failure, data that is no picture, a picture of more pixels
    // than may be decoded) or when `receiver` has gone. The picture is
    // decoded no larger than needed to cover `shownAt` (device pixels; an
    // invalid size: as it is). The receiver compares `url` with what it shows
    // now, so a late answer for a picture it has moved on from is dropped.
    void load(const QUrl &url, const QSize &shownAt, QObject *receiver, Callback callback);

    // The picture in `bytes` at no more than the size that covers `shownAt`;
    // a null image when it is none or has more pixels than may be decoded
    // (checked before decoding). Any thread.
    static QImage decode(const QByteArray &bytes, const QSize &shownAt);

    static bool isFetchable(const QUrl &url, bool allowLoopbackHttp);
    // With the deployment's own setting.
    static bool isFetchable(const QUrl &url);

private:
    struct Waiter
    {
        QPointer<QObject> receiver;
        Callback callback;
    };
    // One picture at one size.
    using Key = QPair<QUrl, QSize>;
    void finish(const Key &key, const QImage &image);

    std::shared_ptr<HttpClient> m_client;
    QHash<Key, QList<Waiter>> m_waiting;
    QCache<Key, QImage> m_cache;
};
