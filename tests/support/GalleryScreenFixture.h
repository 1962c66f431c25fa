#pragma once

#include "FakeScriptTool.h"
#include "ListedApplications.h"
#include "ScreenArtifacts.h"
#include "ScriptedDialogs.h"
#include "SignedInFixture.h"
#include "StorageFake.h"

#include "captureone/CaptureOneMonitor.h"
#include "captureone/CaptureOneUploadManager.h"
#include "screens/GalleryView.h"
#include "services/account/Authenticator.h"
#include "services/api/GalleryDetails.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

// A signed-in session with the workspace "Alpha" (path "alpha") chosen and the
// gallery "g1" selected, for the screens of a gallery. Asset creation can be
// held open, so a run stays in its uploading state for as long as a test needs.
// Capture One runs when the test lists it in `captureOneApplications`; its
// scripts go to the stand-in script tool.
struct GalleryScreenFixture
{
    GalleryScreenFixture()
    {
        Uploader::setRunTimings(std::chrono::milliseconds(50), std::chrono::milliseconds(20));
    }

    bool signIn()
    {
        if (!session.signIn())
            return false;
        Authenticator &authenticator = session.services->authenticator();
        for (const Tenant &tenant : authenticator.availableTenants()) {
            if (tenant.id == QLatin1String("a"))
                authenticator.selectTenant(tenant);
        }
        GalleryDetails gallery;
        gallery.id = QStringLiteral("g1");
        gallery.title = QStringLiteral("Summer Wedding");
        gallery.path = QStringLiteral("summer-wedding");
        uploader().selectGallery(gallery);
        return authenticator.tenant().has_value();
    }

    // Every asset creation waits until the test lets it go (or forever).
    void holdAssetCreation()
    {
        session.service.routeDeferred("POST", QStringLiteral("/api/v1/assets"),
                                      [this](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                          heldAssets.append(std::move(reply));
                                      });
    }

    // Every asset is created and its bytes go to a storage form named after it.
    void storeAssets()
    {
        session.service.route("POST", QStringLiteral("/api/v1/assets"), [this](const RecordedRequest &request) {
            const QString name =
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("asset_name")).toString();
            const QJsonObject version{{QStringLiteral("id"), QStringLiteral("version-") + name},
                                      {QStringLiteral("status"), QStringLiteral("pending")},
                                      {QStringLiteral("tenant"), QStringLiteral("a")},
                                      {QStringLiteral("amz_fields"), QJsonObject{{QStringLiteral("key"), name}}},
                                      {QStringLiteral("upload_url"), storage.formUrl(name)}};
            const QJsonObject answer{{QStringLiteral("id"), QStringLiteral("asset-") + name},
                                     {QStringLiteral("version"), QStringLiteral("1")},
                                     {QStringLiteral("version_data"), version}};
            return FakeResponse::json(201, QJsonDocument(answer).toJson());
        });
    }

    // Files of the given sizes in a temporary folder.
    QList<QUrl> files(const QList<qsizetype> &sizes)
    {
        QList<QUrl> urls;
        for (qsizetype size : sizes) {
            const QString path = QDir(dir.path()).filePath(QStringLiteral("photo-%1.jpg").arg(++fileCounter));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(size, 'p'));
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

    CaptureOneScriptBridge::Options captureOneBridge()
    {
        CaptureOneScriptBridge::Options options;
        options.scriptToolPath = captureOneScriptTool.isEmpty() ? FakeScriptTool::program() : captureOneScriptTool;
        options.scriptTimeout = std::chrono::seconds(60);
        options.applications = &captureOneApplications;
        return options;
    }

    // The application's Capture One job, made on first use.
    CaptureOneUploadManager &captureOneJob()
    {
        if (!job) {
            CaptureOneUploadManager::Options options;
            options.timings = captureOneTimings;
            options.bridge = captureOneBridge();
            job = std::make_unique<CaptureOneUploadManager>(services().alerts(), services().clock(),
                                                            services().defaults(), options);
        }
        return *job;
    }

    // What the router hands the gallery screen.
    GalleryView::Context screenContext(UrlOpener &browser)
    {
        CaptureOneMonitor::Options monitor;
        monitor.bridge = captureOneBridge();
        monitor.pollInterval = captureOnePollInterval;
        return {services().galleryActions(), services().environment(), services().alerts(), browser, dialogs,
                captureOneJob(),             services().defaults(),    monitor};
    }

    Uploader &uploader() const { return session.services->uploader(); }
    AppServices &services() const { return *session.services; }

    // Before the session: while the session winds its runs down, the asset
    // routes may still take a request, and must find these alive.
    QList<std::shared_ptr<PendingReply>> heldAssets;
    StorageFake storage;
    SignedInFixture session;
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    int fileCounter = 0;
    ListedApplications captureOneApplications;
    // Empty: the stand-in script tool.
    QString captureOneScriptTool;
    std::chrono::milliseconds captureOnePollInterval{100};
    CaptureOneUploadManager::Timings captureOneTimings;
    // Before the services it works for.
    std::unique_ptr<CaptureOneUploadManager> job;
};
