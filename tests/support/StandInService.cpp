#include "StandInService.h"

#include "ReportIntake.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUrlQuery>
#include <algorithm>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The storage's part sizes, smallest first, and its limit on parts per object.
constexpr qint64 kPartSizes[] = {10 * kMiB, 100 * kMiB, 250 * kMiB};
constexpr qint64 kMaxParts = 10'000;
// The longest file name the folder's file system takes.
constexpr int kMaxFileNameBytes = 255;

const QString kApi = QStringLiteral("/api/v1");
const QString kGalleriesPath = kApi + QStringLiteral("/galleries");
const QByteArray kTenantHeader = "brisvel-tenant";

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FakeResponse error(int status, const QString &message)
{
    return FakeResponse::json(status, compact(QJsonObject{{QStringLiteral("error"), message}}));
}

// The part count the storage hands out for a file: the smallest part size that
// stays within its limit.
std::optional<qint64> partCountFor(qint64 size)
{
    for (const qint64 partSize : kPartSizes) {
        if (size / partSize + 1 <= kMaxParts)
            return size / partSize + 1;
    }
    return std::nullopt;
}

// Names that stay one file inside the gallery's folder: no separators, no
// parent or current folder, nothing the file system refuses.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'))
           && name.toUtf8().size() <= kMaxFileNameBytes;
}

// A folder name from a title: lower-case letters and digits joined by dashes.
QString slugOf(const QString &title)
{
    QString slug;
    for (const QChar c : title.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('-')))
            slug += QLatin1Char('-');
    }
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug;
}

QString unquoted(QString etag)
{
    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

QString sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return QString::number(double(bytes) / 1000.0, 'f', 0) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

StandInService::StandInService(const QString &uploadFolder, QObject *parent)
    : QObject(parent)
    , m_uploadFolder(QDir(uploadFolder).absolutePath())
{
    QDir().mkpath(m_uploadFolder);
    m_authorize.registerClient(kClientId, kRedirectUri);
    m_authorize.issueCodesFor(m_identity);
    m_flags.setFlag(kFlagKey, QStringLiteral("block-macos"), false);
    seed();
    addRoutes();
    m_storage.acceptForm = [this](const QString &object) { return takeForm(object); };
}

StandInService::~StandInService() = default;

void StandInService::seed()
{
    m_workspaces = {
        {kOwnedWorkspaceId, QStringLiteral("Harbour Light Studio"), QStringLiteral("harbourlight"), false},
        {kSharedWorkspaceId, QStringLiteral("Northwind Agency"), QStringLiteral("northwind"), true},
    };
    const QDateTime start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    const auto gallery = [&](const QString &id, const QString &workspace, const QString &title, bool canEdit,
                             qint64 assets, int ageDays, int changedDaysAgo) {
        const QDateTime created = start.addDays(-ageDays);
        m_galleries.append({id, workspace, title, slugOf(title), canEdit, assets, created,
                            start.addDays(-changedDaysAgo)});
    };
    gallery(kWeddingsGalleryId, kOwnedWorkspaceId, QStringLiteral("Weddings 2024"), true, 0, 10, 1);
    gallery(kPortraitsGalleryId, kOwnedWorkspaceId, QStringLiteral("Portraits"), true, 0, 30, 2);
    gallery(kReadOnlyGalleryId, kOwnedWorkspaceId, QStringLiteral("Client Proofs"), false, 0, 20, 5);
    gallery(QStringLiteral("gal-landscapes"), kOwnedWorkspaceId, QStringLiteral("Landscapes"), true, 0, 60, 40);
    gallery(QStringLiteral("gal-agency-picks"), kSharedWorkspaceId, QStringLiteral("Agency Picks"), true, 0, 15, 3);
}

void StandInService::addRoutes()
{
    const QByteArray profile = compact(QJsonObject{
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), QStringLiteral("user-local")},
                                             {QStringLiteral("first_name"), QStringLiteral("Ada")},
                                             {QStringLiteral("last_name"), QStringLiteral("Lovelace")},
                                             {QStringLiteral("email"), QStringLiteral("ada@example.com")}}}});
    m_api.route("GET", kApi + QStringLiteral("/profile"), [this, profile](const RecordedRequest &request) {
        return isAuthorized(request) ? FakeResponse::json(200, profile) : error(401, QStringLiteral("unauthorized"));
    });
    m_api.route("GET", kApi + QStringLiteral("/tenants"), [this](const RecordedRequest &request) {
        if (!isAuthorized(request))
            return error(401, QStringLiteral("unauthorized"));
        QJsonArray owned, shared;
        for (const Workspace &workspace : std::as_const(m_workspaces)) {
            const QJsonObject json{{QStringLiteral("id"), workspace.id},
                                   {QStringLiteral("name"), workspace.name},
                                   {QStringLiteral("path"), workspace.path}};
            (workspace.shared ? shared : owned).append(json);
        }
        return FakeResponse::json(
            200, compact(QJsonObject{{QStringLiteral("tenants"), owned}, {QStringLiteral("shared_tenants"), shared}}));
    });
    m_api.route("GET", kGalleriesPath, [this](const RecordedRequest &request) { return listGalleries(request); });
    m_api.route("GET", kGalleriesPath + QStringLiteral("/*"),
                [this](const RecordedRequest &request) { return galleryDetails(request); });
    m_api.route("POST", kGalleriesPath, [this](const RecordedRequest &request) { return createGallery(request); });
    m_api.route("DELETE", kGalleriesPath + QStringLiteral("/*"),
                [this](const RecordedRequest &request) { return deleteGallery(request); });
    m_api.route("POST", kApi + QStringLiteral("/assets"),
                [this](const RecordedRequest &request) { return createAsset(request); });
    m_api.route("POST", kApi + QStringLiteral("/multipart_uploads/complete"),
                [this](const RecordedRequest &request) { return completeMultipart(request); });

    const auto accepted = [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); };
    m_api.route("POST", QStringLiteral("/v1/i"), accepted);
    m_api.route("POST", QStringLiteral("/v1/t"), accepted);
    m_api.route("POST", ReportIntake::kPath, [this](const RecordedRequest &request) {
        Q_EMIT activity(QStringLiteral("🐞 Crash or error report received (%1)").arg(sizeText(request.body.size())));
        return FakeResponse::json(200, "{}");
    });
    connect(&m_api, &FakeService::requestReceived, this, [this](const RecordedRequest &request) {
        if (request.path == QLatin1String("/oauth/authorize"))
            Q_EMIT activity(QStringLiteral("🔑 Sign-in page opened: approved at once"));
    });
}

QJsonObject StandInService::deploymentConfig() const
{
    const QString base = baseUrl().toString();
    const QJsonObject hosts{
        {QStringLiteral("webUrl"), base},
        {QStringLiteral("identityUrl"), base},
        {QStringLiteral("oauthClientId"), kClientId},
        {QStringLiteral("realtimeUrl"), realtimeUrl().toString()},
        {QStringLiteral("mediaUrl"), base},
        {QStringLiteral("featuresUrl"), m_flags.featuresUrl(kFlagKey).toString()},
        {QStringLiteral("analyticsWriteKey"), kAnalyticsWriteKey},
    };
    return QJsonObject{
        {QStringLiteral("production"), hosts},
        {QStringLiteral("development"), hosts},
        {QStringLiteral("analyticsUrl"), base},
        {QStringLiteral("crashReportUrl"), base + ReportIntake::kPath},
        {QStringLiteral("allowLoopbackHttpUploads"), true},
        {QStringLiteral("allowLoopbackHttpImages"), true},
    };
}

QString StandInService::writeDeploymentConfig(const QString &path, const QJsonObject &extra) const
{
    QJsonObject config = deploymentConfig();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        config.insert(it.key(), it.value());
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(config).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    return QString();
}

std::optional<StandInService::Gallery> StandInService::gallery(const QString &id) const
{
    for (const Gallery &gallery : m_galleries) {
        if (gallery.id == id)
            return gallery;
    }
    return std::nullopt;
}

QList<StandInService::Gallery> StandInService::galleries(const QString &workspaceId) const
{
    QList<Gallery> result;
    for (const Gallery &gallery : m_galleries) {
        if (gallery.workspaceId == workspaceId)
            result.append(gallery);
    }
    return result;
}

int StandInService::assetsCreated(const QString &galleryId, const QString &assetName) const
{
    return m_created.value(galleryId + QLatin1Char('/') + assetName);
}

void StandInService::setRecording(bool recording)
{
    m_api.setRecording(recording);
    m_storage.service().setRecording(recording);
}

bool StandInService::isAuthorized(const RecordedRequest &request) const
{
    const QByteArray header = request.header("Authorization");
    return header.startsWith("Bearer ") && m_identity.isValidAccessToken(QString::fromUtf8(header.mid(7)));
}

std::optional<StandInService::Workspace> StandInService::workspaceOf(const RecordedRequest &request) const
{
    const QString id = QString::fromUtf8(request.header(kTenantHeader));
    for (const Workspace &workspace : m_workspaces) {
        if (workspace.id == id)
            return workspace;
    }
    return std::nullopt;
}

StandInService::Gallery *StandInService::findGallery(const QString &workspaceId, const QString &id)
{
    for (Gallery &gallery : m_galleries) {
        if (gallery.id == id && gallery.workspaceId == workspaceId)
            return &gallery;
    }
    return nullptr;
}

QJsonObject StandInService::galleryJson(const Gallery &gallery)
{
    return QJsonObject{
        {QStringLiteral("id"), gallery.id},
        {QStringLiteral("title"), gallery.title},
        {QStringLiteral("path"), gallery.path},
        {QStringLiteral("total_assets_count"), gallery.assetCount},
        {QStringLiteral("permissions"), QJsonObject{{QStringLiteral("can_edit"), gallery.canEdit}}},
    };
}

FakeResponse StandInService::listGalleries(const RecordedRequest &request)
{
    if (!isAuthorized(request))
        return error(401, QStringLiteral("unauthorized"));
    const std::optional<Workspace> workspace = workspaceOf(request);
    if (!workspace)
        return error(403, QStringLiteral("no such workspace"));
    QList<Gallery> list = galleries(workspace->id);
    const bool byChange = request.query.queryItemValue(QStringLiteral("sort[]")) == QLatin1String("-last_changed_at");
    std::stable_sort(list.begin(), list.end(), [byChange](const Gallery &a, const Gallery &b) {
        return byChange ? a.changedAt > b.changedAt : a.createdAt > b.createdAt;
    });
    bool limited = false;
    const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&limited);
    if (limited && limit >= 0 && limit < list.size())
        list = list.first(limit);
    QJsonArray data;
    for (const Gallery &gallery : std::as_const(list))
        data.append(galleryJson(gallery));
    return FakeResponse::json(200, compact(QJsonObject{{QStringLiteral("data"), data}}));
}

FakeResponse StandInService::galleryDetails(const RecordedRequest &request)
{
    if (!isAuthorized(request))
        return error(401, QStringLiteral("unauthorized"));
    const std::optional<Workspace> workspace = workspaceOf(request);
    if (!workspace)
        return error(403, QStringLiteral("no such workspace"));
    const Gallery *found = findGallery(workspace->id, request.path.mid(kGalleriesPath.size() + 1));
    if (!found)
        return error(404, QStringLiteral("no such gallery"));
    return FakeResponse::json(200, compact(galleryJson(*found)));
}

FakeResponse StandInService::createGallery(const RecordedRequest &request)
{
    if (!isAuthorized(request))
        return error(401, QStringLiteral("unauthorized"));
    const std::optional<Workspace> workspace = workspaceOf(request);
    if (!workspace)
        return error(403, QStringLiteral("no such workspace"));
    const QString title = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("title")).toString().trimmed();
    if (title.isEmpty())
        return error(422, QStringLiteral("a gallery needs a title"));

    Gallery gallery;
    gallery.id = QStringLiteral("gal-new-%1").arg(++m_serial);
    gallery.workspaceId = workspace->id;
    gallery.title = title;
    // Each gallery its own folder.
    const QString slug = slugOf(title).isEmpty() ? gallery.id : slugOf(title);
    gallery.path = slug;
    for (int n = 2; std::any_of(m_galleries.cbegin(), m_galleries.cend(),
                                [&](const Gallery &other) {
                                    return other.workspaceId == gallery.workspaceId && other.path == gallery.path;
                                });
         ++n)
        gallery.path = slug + QLatin1Char('-') + QString::number(n);
    gallery.createdAt = gallery.changedAt = QDateTime::currentDateTimeUtc();
    m_galleries.append(gallery);
    Q_EMIT activity(QStringLiteral("🖼️ Gallery created: %1").arg(title));
    pushGalleryEvent(QStringLiteral("gallery.created"), gallery);
    return FakeResponse::json(201, compact(galleryJson(gallery)));
}

FakeResponse StandInService::deleteGallery(const RecordedRequest &request)
{
    if (!isAuthorized(request))
        return error(401, QStringLiteral("unauthorized"));
    const std::optional<Workspace> workspace = workspaceOf(request);
    if (!workspace)
        return error(403, QStringLiteral("no such workspace"));
    const Gallery *found = findGallery(workspace->id, request.path.mid(kGalleriesPath.size() + 1));
    if (!found)
        return error(404, QStringLiteral("no such gallery"));
    if (!found->canEdit)
        return error(403, QStringLiteral("this gallery is read-only"));
    const Gallery gone = *found;
    m_galleries.removeIf([&](const Gallery &gallery) { return gallery.id == gone.id; });
    Q_EMIT activity(QStringLiteral("🗑️ Gallery deleted: %1 (its files stay in the upload folder)").arg(gone.title));
    pushGalleryEvent(QStringLiteral("gallery.deleted"), gone);
    return FakeResponse::text(204);
}

FakeResponse StandInService::createAsset(const RecordedRequest &request)
{
    if (!isAuthorized(request))
        return error(401, QStringLiteral("unauthorized"));
    const std::optional<Workspace> workspace = workspaceOf(request);
    if (!workspace)
        return error(403, QStringLiteral("no such workspace"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const Gallery *target = findGallery(workspace->id, body.value(QStringLiteral("gallery")).toString());
    if (!target)
        return error(404, QStringLiteral("no such gallery"));
    if (!target->canEdit)
        return error(403, QStringLiteral("this gallery is read-only"));
    const QString name = body.value(QStringLiteral("asset_name")).toString();
    if (!isPlainFileName(name))
        return error(400, QStringLiteral("asset_name must be a plain file name"));
    const QJsonValue length = body.value(QStringLiteral("content_length"));
    if (!length.isDouble() || length.toInteger(-1) < 0)
        return error(400, QStringLiteral("content_length must be a size"));
    const QString uploadType = body.value(QStringLiteral("upload_type")).toString();
    if (uploadType != QLatin1String("post") && uploadType != QLatin1String("multipart"))
        return error(400, QStringLiteral("upload_type must be post or multipart"));

    PendingAsset asset;
    const int serial = ++m_serial;
    asset.object = QStringLiteral("asset-%1").arg(serial);
    asset.galleryId = target->id;
    asset.assetName = name;
    asset.originalKey = QStringLiteral("originals/%1/%2").arg(workspace->id, asset.object);
    asset.contentLength = length.toInteger();

    QJsonObject version{{QStringLiteral("id"), QStringLiteral("version-%1").arg(serial)},
                        {QStringLiteral("status"), QStringLiteral("pending")},
                        {QStringLiteral("tenant"), workspace->id},
                        {QStringLiteral("original_key"), asset.originalKey}};
    if (uploadType == QLatin1String("multipart")) {
        const std::optional<qint64> count = partCountFor(asset.contentLength);
        if (!count)
            return error(400, QStringLiteral("the file is too large for the storage"));
        asset.uploadId = QStringLiteral("upload-%1").arg(serial);
        QJsonArray urls;
        for (const QString &url : m_storage.partUrls(asset.object, int(*count)))
            urls.append(QJsonObject{{QStringLiteral("upload_url"), url}});
        version.insert(QStringLiteral("upload_urls"), urls);
        version.insert(QStringLiteral("upload_id"), asset.uploadId);
        m_objectByUploadId.insert(asset.uploadId, asset.object);
    } else {
        version.insert(QStringLiteral("upload_url"), m_storage.formUrl(asset.object));
        version.insert(QStringLiteral("amz_fields"),
                       QJsonObject{{QStringLiteral("key"), asset.originalKey},
                                   {QStringLiteral("Policy"), QStringLiteral("eyJjb25kaXRpb25zIjpbXX0=")},
                                   {QStringLiteral("X-Amz-Signature"), QStringLiteral("local-signature")}});
    }
    m_pendingByObject.insert(asset.object, asset);
    ++m_created[asset.galleryId + QLatin1Char('/') + name];
    const QJsonObject answer{{QStringLiteral("id"), QStringLiteral("asset-%1").arg(serial)},
                             {QStringLiteral("version"), QStringLiteral("1")},
                             {QStringLiteral("version_data"), version}};
    return FakeResponse::json(200, compact(answer));
}

FakeResponse StandInService::completeMultipart(const RecordedRequest &request)
{
    if (!isAuthorized(request))
        return error(401, QStringLiteral("unauthorized"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString object = m_objectByUploadId.value(body.value(QStringLiteral("upload_id")).toString());
    const auto pending = m_pendingByObject.constFind(object);
    if (object.isEmpty() || pending == m_pendingByObject.cend())
        return error(404, QStringLiteral("NoSuchUpload"));
    if (body.value(QStringLiteral("key")).toString() != pending->originalKey)
        return error(400, QStringLiteral("the key does not belong to this upload"));

    // The listed parts in ascending order, each one that arrived with its own ETag.
    QByteArray bytes;
    int previous = 0;
    for (const QJsonValue &value : body.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        const int number = part.value(QStringLiteral("PartNumber")).toInt();
        if (number <= previous)
            return error(400, QStringLiteral("InvalidPartOrder"));
        previous = number;
        if (!m_storage.hasPart(object, number)
            || unquoted(part.value(QStringLiteral("ETag")).toString()) != m_storage.etagFor(object, number))
            return error(400, QStringLiteral("InvalidPart"));
        bytes += m_storage.part(object, number);
    }
    if (bytes.size() != pending->contentLength)
        return error(400, QStringLiteral("the parts hold %1 bytes, the asset %2")
                              .arg(bytes.size())
                              .arg(pending->contentLength));
    const PendingAsset asset = *pending;
    m_pendingByObject.remove(object);
    m_objectByUploadId.remove(asset.uploadId);
    m_storage.forget(object);
    if (!store(asset, bytes))
        return error(500, QStringLiteral("the upload could not be kept"));
    return FakeResponse::json(200, "{}");
}

int StandInService::takeForm(const QString &object)
{
    const auto pending = m_pendingByObject.constFind(object);
    if (pending == m_pendingByObject.cend())
        return 403; // no address was handed out for it
    const ParsedForm form = m_storage.form(object);
    m_storage.forget(object);
    QString key;
    for (const auto &[name, value] : form.fields) {
        if (name == "key")
            key = QString::fromUtf8(value);
    }
    if (!form.wellFormed || form.fileFieldName != "file" || key != pending->originalKey
        || form.fileBytes.size() != pending->contentLength) {
        Q_EMIT activity(QStringLiteral("⚠️ A form post for %1 was not a complete upload; nothing kept")
                            .arg(pending->assetName));
        return 400;
    }
    const PendingAsset asset = *pending;
    m_pendingByObject.remove(object);
    return store(asset, form.fileBytes) ? 204 : 500;
}

bool StandInService::store(const PendingAsset &asset, const QByteArray &bytes)
{
    Gallery *target = nullptr;
    for (Gallery &gallery : m_galleries) {
        if (gallery.id == asset.galleryId)
            target = &gallery;
    }
    if (!target) {
        Q_EMIT activity(QStringLiteral("⚠️ %1 arrived for a gallery that was deleted; nothing kept").arg(asset.assetName));
        return false;
    }
    QString workspacePath = target->workspaceId;
    for (const Workspace &workspace : std::as_const(m_workspaces)) {
        if (workspace.id == target->workspaceId)
            workspacePath = workspace.path;
    }
    const QString relative = workspacePath + QLatin1Char('/') + target->path + QLatin1Char('/') + asset.assetName;
    const QString path = m_uploadFolder + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        Q_EMIT activity(QStringLiteral("❌ Could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    ++target->assetCount;
    target->changedAt = QDateTime::currentDateTimeUtc();
    m_stored.append({asset.galleryId, asset.assetName, path, bytes.size()});
    Q_EMIT activity(QStringLiteral("📥 %1 (%2)").arg(relative, sizeText(bytes.size())));
    Q_EMIT fileStored(asset.galleryId, asset.assetName, path);
    pushGalleryEvent(QStringLiteral("gallery.updated"), *target);
    return true;
}

void StandInService::pushGalleryEvent(const QString &name, const Gallery &gallery)
{
    const QJsonObject payload{{QStringLiteral("gallery"),
                               QJsonObject{{QStringLiteral("id"), gallery.id},
                                           {QStringLiteral("title"), gallery.title},
                                           {QStringLiteral("path"), gallery.path},
                                           {QStringLiteral("assets_count"), gallery.assetCount},
                                           {QStringLiteral("total_assets_count"), gallery.assetCount}}}};
    const QString frame = QString::fromUtf8(
        compact(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("payload"), payload}}));
    // Only to sockets opened with a valid token that joined the gallery's workspace.
    const QList<FakeRealtimeServer::Client> clients = m_realtime.clients();
    for (int i = 0; i < clients.size(); ++i) {
        const FakeRealtimeServer::Client &client = clients[i];
        const QString jwt = QUrlQuery(client.requestUrl).queryItemValue(QStringLiteral("jwt"), QUrl::FullyDecoded);
        if (!client.open || !m_identity.isValidAccessToken(jwt))
            continue;
        QString joined;
        for (const QString &text : client.texts) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("method")) == QLatin1String("tenant.join"))
                joined = message.value(QStringLiteral("params")).toObject().value(QStringLiteral("id_tenant")).toString();
        }
        if (joined == gallery.workspaceId)
            m_realtime.sendText(i, frame);
    }
}
