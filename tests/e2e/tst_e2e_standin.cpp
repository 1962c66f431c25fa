#include "TestMain.h"

#include "services/api/DeploymentConfig.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <csignal>

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray location;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

} // namespace

// The stand-in service as the program of its own that `scripts/run --local`
// starts: it writes a configuration the program accepts, signs a client in at
// once, keeps uploads byte for byte under the gallery's folder, refuses what a
// real service refuses, and ends on SIGTERM, taking its configuration along.
class TestStandInProgram : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QProcess standIn;
    QNetworkAccessManager network;
    DeploymentConfig config;
    QString token;

    QString configPath() const { return dir.filePath(QStringLiteral("config.json")); }
    QString uploads() const { return dir.filePath(QStringLiteral("uploads")); }
    QString api() const { return config.production.webUrl.toString() + QStringLiteral("/api/v1"); }

    Answer send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                const QByteArray &contentType = "application/json", QHttpMultiPart *form = nullptr)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("brisvel-tenant", "ws-studio");
        if (!form)
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        QNetworkReply *reply = form ? network.post(request, form)
                                    : network.sendCustomRequest(request, method, body);
        [[maybe_unused]] const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, kLongWaitMs);
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->rawHeader("Location")};
        reply->deleteLater();
        return answer;
    }

    Answer createAsset(const QString &gallery, const QString &name, qint64 length, const QString &type)
    {
        const QJsonObject body{{"gallery", gallery},   {"asset_name", name},  {"content_length", length},
                               {"upload_type", type},  {"visibility", "public"}, {"position", 0},
                               {"accelerated", true},  {"on_conflict", "new_version"}};
        return send("POST", QUrl(api() + "/assets"), QJsonDocument(body).toJson());
    }

private Q_SLOTS:
    void initTestCase()
    {
        standIn.setProgram(qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + "/tools/standin/brisvel-standin");
        standIn.setArguments({"--config", configPath(), "--uploads", uploads()});
        standIn.start();
        QVERIFY(standIn.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configPath()), 30'000);
        // The program accepts it as it is.
        QString error;
        const std::optional<DeploymentConfig> loaded = DeploymentConfig::fromFile(configPath(), &error);
        QVERIFY2(loaded, qPrintable(error));
        config = *loaded;
        QVERIFY(DeploymentConfig::isLoopbackHost(config.production.webUrl.host()));
        QCOMPARE(config.development.webUrl, config.production.webUrl);
        QVERIFY(config.allowLoopbackHttpUploads);
    }

    void cleanupTestCase()
    {
        if (standIn.state() != QProcess::NotRunning) {
            standIn.kill();
            standIn.waitForFinished();
        }
    }

    void signsInAtOnce()
    {
        // Nothing without a token.
        QCOMPARE(send("GET", QUrl(api() + "/profile")).status, 401);

        QUrl authorize(config.production.identityUrl.toString() + "/oauth/authorize");
        QUrlQuery query;
        query.addQueryItem("client_id", config.production.oauthClientId);
        query.addQueryItem("response_type", "code");
        query.addQueryItem("redirect_uri", "brisvel-macos://auth/callback");
        query.addQueryItem("code_challenge", "challenge");
        query.addQueryItem("code_challenge_method", "S256");
        authorize.setQuery(query);
        const Answer approved = send("GET", authorize);
        QCOMPARE(approved.status, 302);
        const QUrl callback(QString::fromUtf8(approved.location));
        QCOMPARE(callback.adjusted(QUrl::RemoveQuery), QUrl("brisvel-macos://auth/callback"));
        const QString code = QUrlQuery(callback).queryItemValue("code");
        QVERIFY(!code.isEmpty());

        // Another redirect address gets no code.
        QUrl elsewhere = authorize;
        QUrlQuery other = query;
        other.removeQueryItem("redirect_uri");
        other.addQueryItem("redirect_uri", "http://127.0.0.1:1/steal");
        elsewhere.setQuery(other);
        const Answer refused = send("GET", elsewhere);
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.location.isEmpty());

        const QByteArray form = "grant_type=authorization_code&code=" + QUrl::toPercentEncoding(code)
                                + "&code_verifier=verifier&redirect_uri=brisvel-macos%3A%2F%2Fauth%2Fcallback";
        const Answer tokens = send("POST", QUrl(config.production.identityUrl.toString() + "/oauth/token"), form,
                                   "application/x-www-form-urlencoded");
        QCOMPARE(tokens.status, 200);
        token = tokens.json().value("access_token").toString();
        QVERIFY(!token.isEmpty());
        // A code is exchanged once.
        QCOMPARE(send("POST", QUrl(config.production.identityUrl.toString() + "/oauth/token"), form,
                      "application/x-www-form-urlencoded")
                     .status,
                 400);

        const Answer profile = send("GET", QUrl(api() + "/profile"));
        QCOMPARE(profile.status, 200);
        QCOMPARE(profile.json().value("user").toObject().value("email").toString(), QStringLiteral("ada@example.com"));
        const Answer tenants = send("GET", QUrl(api() + "/tenants"));
        QCOMPARE(tenants.json().value("tenants").toArray().size(), 1);
        QCOMPARE(tenants.json().value("shared_tenants").toArray().size(), 1);
        const Answer galleries = send("GET", QUrl(api() + "/galleries?limit=24&sort[]=-created_at"));
        QCOMPARE(galleries.status, 200);
        QCOMPARE(galleries.json().value("data").toArray().size(), 4);
    }

    void keepsUploadsUnderTheGallery()
    {
        QVERIFY(!token.isEmpty());
        QByteArray bytes;
        for (int i = 0; i < 70'000; ++i)
            bytes += char(i * 7 % 251);
        const Answer created = createAsset("gal-weddings", "IMG 0001.jpg", bytes.size(), "post");
        QCOMPARE(created.status, 200);
        const QJsonObject version = created.json().value("version_data").toObject();
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const QJsonObject fields = version.value("amz_fields").toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QHttpPart field;
            field.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + it.key().toUtf8() + "\"");
            field.setBody(it.value().toString().toUtf8());
            form->append(field);
        }
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"IMG 0001.jpg\"");
        file.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        file.setBody(bytes);
        form->append(file);
        const Answer posted = send("POST", QUrl(version.value("upload_url").toString()), {}, {}, form);
        delete form;
        QCOMPARE(posted.status, 204);

        QFile stored(uploads() + "/harbourlight/weddings-2024/IMG 0001.jpg");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
    }

    void refusesWhatTheServiceRefuses_data()
    {
        QTest::addColumn<QString>("gallery");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("read-only gallery") << "gal-proofs" << "a.jpg" << 403;
        QTest::newRow("gallery of another workspace") << "gal-agency-picks" << "a.jpg" << 404;
        QTest::newRow("name with a folder") << "gal-weddings" << "../../escape.jpg" << 400;
        QTest::newRow("parent folder") << "gal-weddings" << ".." << 400;
        QTest::newRow("no name") << "gal-weddings" << "" << 400;
    }

    void refusesWhatTheServiceRefuses()
    {
        QFETCH(QString, gallery);
        QFETCH(QString, name);
        QFETCH(int, status);
        QVERIFY(!token.isEmpty());
        QCOMPARE(createAsset(gallery, name, 10, "post").status, status);
    }

    void multipartNeedsEveryPartWithItsETag()
    {
        QVERIFY(!token.isEmpty());
        const qint64 size = 26 * 1024 * 1024;
        const Answer created = createAsset("gal-portraits", "large.tif", size, "multipart");
        QCOMPARE(created.status, 200);
        const QJsonObject version = created.json().value("version_data").toObject();
        const QJsonArray urls = version.value("upload_urls").toArray();
        QCOMPARE(urls.size(), 3); // 10 MiB parts
        QByteArray whole;
        QJsonArray parts;
        for (int i = 0; i < urls.size(); ++i) {
            const QByteArray part(i < 2 ? 10 * 1024 * 1024 : int(size - 20 * 1024 * 1024), char('a' + i));
            whole += part;
            QNetworkRequest request(QUrl(urls[i].toObject().value("upload_url").toString()));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            QNetworkReply *reply = network.put(request, part);
            QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, kLongWaitMs));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            parts.append(QJsonObject{{"ETag", QString::fromUtf8(reply->rawHeader("ETag"))}, {"PartNumber", i + 1}});
            reply->deleteLater();
        }
        const auto complete = [&](const QJsonArray &listed) {
            const QJsonObject body{{"key", version.value("original_key")},
                                   {"upload_id", version.value("upload_id")},
                                   {"parts", listed}};
            return send("POST", QUrl(api() + "/multipart_uploads/complete"), QJsonDocument(body).toJson()).status;
        };
        QJsonArray wrongTag = parts;
        wrongTag[1] = QJsonObject{{"ETag", "\"forged\""}, {"PartNumber", 2}};
        QCOMPARE(complete(wrongTag), 400);
        QJsonArray missing = parts;
        missing.removeAt(2);
        QCOMPARE(complete(missing), 400);
        QVERIFY(!QFile::exists(uploads() + "/harbourlight/portraits/large.tif"));

        QCOMPARE(complete(parts), 200);
        QFile stored(uploads() + "/harbourlight/portraits/large.tif");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.size(), size);
        QVERIFY(stored.readAll() == whole);
    }

    void endsOnTermination()
    {
        ::kill(pid_t(standIn.processId()), SIGTERM);
        QVERIFY(standIn.waitForFinished(30'000));
        QCOMPARE(standIn.exitStatus(), QProcess::NormalExit);
        QCOMPARE(standIn.exitCode(), 0);
        // The configuration goes with it; what arrived stays.
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(QFile::exists(uploads() + "/harbourlight/weddings-2024/IMG 0001.jpg"));
    }
};

BRISVEL_TEST_MAIN(TestStandInProgram)
#include "tst_e2e_standin.moc"
