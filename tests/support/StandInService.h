#pragma once

#include "FakeAuthorizePage.h"
#include "FakeFlagService.h"
#include "FakeIdentityHost.h"
#include "FakeRealtimeServer.h"
#include "FakeService.h"
#include "StorageFake.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// The whole web service on 127.0.0.1, seeded and keeping its state, for trying
// the program on one machine and for tests that drive the real application:
// the web API (profile, workspaces, galleries, assets, multipart completion),
// the identity host with a sign-in page that approves at once, presigned
// storage, the realtime socket, the flag service, the analytics pipeline and
// the crash-report intake.
//
// One user, an owned workspace with a few galleries (one of them read-only)
// and a workspace shared with the user. Every upload that completes is written
// byte for byte into the upload folder as <workspace>/<gallery>/<file name>,
// and the gallery's count goes up on the realtime socket.
class StandInService : public QObject
{
    Q_OBJECT
public:
    static inline const QString kClientId = QStringLiteral("brisvel-local");
    static inline const QString kFlagKey = QStringLiteral("local-flags");
    static inline const QString kAnalyticsWriteKey = QStringLiteral("local-write-key");
    static inline const QString kRedirectUri = QStringLiteral("brisvel-macos://auth/callback");

    static inline const QString kOwnedWorkspaceId = QStringLiteral("ws-studio");
    static inline const QString kSharedWorkspaceId = QStringLiteral("ws-partner");
    // Seeded galleries of the owned workspace.
    static inline const QString kWeddingsGalleryId = QStringLiteral("gal-weddings");
    static inline const QString kPortraitsGalleryId = QStringLiteral("gal-portraits");
    static inline const QString kReadOnlyGalleryId = QStringLiteral("gal-proofs");

    struct Workspace
    {
        QString id;
        QString name;
        QString path;
        bool shared = false;
    };

    struct Gallery
    {
        QString id;
        QString workspaceId;
        QString title;
        QString path;
        bool canEdit = true;
        qint64 assetCount = 0;
        QDateTime createdAt;
        QDateTime changedAt;
    };

    // One upload written to the upload folder.
    struct StoredFile
    {
        QString galleryId;
        QString assetName;
        QString path;
        qint64 size = 0;
    };

    // `uploadFolder` is made when missing.
    explicit StandInService(const QString &uploadFolder, QObject *parent = nullptr);
    ~StandInService() override;

    // The API, identity host, flags, analytics and report intake share one address.
    QUrl baseUrl() const { return m_api.baseUrl(); }
    QUrl storageUrl() const { return m_storage.baseUrl(); }
    QUrl realtimeUrl() const { return m_realtime.url(); }
    QString uploadFolder() const { return m_uploadFolder; }

    // The program's deployment configuration pointing at this service (both back ends).
    QJsonObject deploymentConfig() const;
    // Writes it, with `extra` settings on top, to `path` in one step; the
    // reason on failure, else empty.
    QString writeDeploymentConfig(const QString &path, const QJsonObject &extra = {}) const;

    QList<Workspace> workspaces() const { return m_workspaces; }
    std::optional<Gallery> gallery(const QString &id) const;
    QList<Gallery> galleries(const QString &workspaceId) const;
    QList<StoredFile> storedFiles() const { return m_stored; }
    // Assets created under this name in the gallery (each creation is one upload started).
    int assetsCreated(const QString &galleryId, const QString &assetName) const;

    // Off: requests are answered but not kept (a long run would hold every body).
    void setRecording(bool recording);

    FakeService &api() { return m_api; }
    StorageFake &storage() { return m_storage; }
    FakeIdentityHost &identity() { return m_identity; }
    FakeRealtimeServer &realtime() { return m_realtime; }
    FakeFlagService &flags() { return m_flags; }

Q_SIGNALS:
    void fileStored(const QString &galleryId, const QString &assetName, const QString &path);
    // A line worth showing on the stand-in program's console.
    void activity(const QString &line);

private:
    struct PendingAsset
    {
        QString object;
        QString galleryId;
        QString assetName;
        QString originalKey;
        QString uploadId;
        qint64 contentLength = 0;
    };

    void seed();
    void addRoutes();
    bool isAuthorized(const RecordedRequest &request) const;
    // The workspace the request names in its header, when the user may use it.
    std::optional<Workspace> workspaceOf(const RecordedRequest &request) const;
    Gallery *findGallery(const QString &workspaceId, const QString &id);

    FakeResponse listGalleries(const RecordedRequest &request);
    FakeResponse galleryDetails(const RecordedRequest &request);
    FakeResponse createGallery(const RecordedRequest &request);
    FakeResponse deleteGallery(const RecordedRequest &request);
    FakeResponse createAsset(const RecordedRequest &request);
    FakeResponse completeMultipart(const RecordedRequest &request);
    // The storage's answer to a form post: 204 once the file is kept.
    int takeForm(const QString &object);
    // Writes the finished upload into the folder; false when it could not.
    bool store(const PendingAsset &asset, const QByteArray &bytes);
    void pushGalleryEvent(const QString &name, const Gallery &gallery);

    static QJsonObject galleryJson(const Gallery &gallery);

    QString m_uploadFolder;
    FakeService m_api;
    FakeIdentityHost m_identity{m_api};
    FakeAuthorizePage m_authorize{m_api};
    FakeFlagService m_flags{m_api};
    StorageFake m_storage;
    FakeRealtimeServer m_realtime;

    QList<Workspace> m_workspaces;
    QList<Gallery> m_galleries;
    QHash<QString, PendingAsset> m_pendingByObject;
    QHash<QString, QString> m_objectByUploadId;
    QHash<QString, int> m_created; // "<gallery>/<name>" → count
    QList<StoredFile> m_stored;
    int m_serial = 0;
};
