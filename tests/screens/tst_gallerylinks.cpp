/*
 * Data-driven checks of the two link builders in GalleryLinks. shareLink puts the workspace label
 * in front of the web host, after every "/t/" is removed from the workspace path, and appends the
 * gallery path. webAddress puts the gallery id under /a/gallery/ on the web host. Each _data slot
 * lists the rows, and its paired slot fetches the columns, builds the inputs with the helpers and
 * compares the result. An empty expected string stands for no result.
 */
#include "TestMain.h"

#include "screens/GalleryLinks.h"

namespace {

// Only the id and path are set; every other field keeps its default.
GalleryDetails galleryAt(const QString &id, const QString &path)
{
    GalleryDetails gallery;
    gallery.id = id;
    gallery.path = path;
    return gallery;
}

// The id and name are fixed, so only the path changes between rows, and it alone changes the
// expected link.
Tenant workspaceAt(const QString &path)
{
    Tenant tenant;
    tenant.id = QStringLiteral("t1");
    tenant.name = QStringLiteral("Studio");
    tenant.path = path;
    return tenant;
}

// In the development row the label goes in front of the whole host: "studio" plus
// "dev.brisvel.example".
const QUrl kProduction(QStringLiteral("https://brisvel.example"));
const QUrl kDevelopment(QStringLiteral("https://dev.brisvel.example"));

} // namespace

// The share link and the gallery's web page, for each back end.
class TestGalleryLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The link column holds the expected string, and QString() means shareLink must give nothing.
    void shareLink_data()
    {
        QTest::addColumn<QString>("workspacePath");
        QTest::addColumn<QString>("galleryPath");
        QTest::addColumn<QUrl>("web");
        QTest::addColumn<QString>("link");

        QTest::newRow("workspace path with /t/") << "/t/studio" << "summer-2024" << kProduction
                                                 << "https://studio.brisvel.example/summer-2024";
        QTest::newRow("gallery path with a leading slash")
            << "/t/studio" << "/summer-2024" << kProduction << "https://studio.brisvel.example/summer-2024";
        QTest::newRow("workspace path without /t/ used unchanged")
            << "studio" << "summer-2024" << kProduction << "https://studio.brisvel.example/summer-2024";
        // "/t/stu/t/dio" loses both "/t/" and becomes "studio", so the removal is not only of a
        // leading prefix.
        QTest::newRow("every /t/ removed") << "/t/stu/t/dio" << "x" << kProduction << "https://studio.brisvel.example/x";
        QTest::newRow("development host") << "/t/studio" << "summer-2024" << kDevelopment
                                          << "https://studio.dev.brisvel.example/summer-2024";
        // The link is https even though the web address is http, and the port 8123 stays after the
        // host.
        QTest::newRow("web address with a port keeps it")
            << "/t/studio" << "g" << QUrl(QStringLiteral("http://localhost:8123/")) << "https://studio.localhost:8123/g";
        QTest::newRow("spaces in the gallery path are encoded")
            << "/t/studio" << "summer 2024" << kProduction << "https://studio.brisvel.example/summer%202024";
        // The "?" is encoded as %3F, so it stays in the path instead of starting a query.
        QTest::newRow("a question mark stays in the path")
            << "/t/studio" << "a?b" << kProduction << "https://studio.brisvel.example/a%3Fb";

        // Workspace paths that would send the link to another host give none.
        QTest::newRow("label with a dot") << "/t/evil.example" << "g" << kProduction << QString();
        QTest::newRow("label with an at sign") << "/t/evil.example@x" << "g" << kProduction << QString();
        QTest::newRow("label with a slash") << "/t/a/b" << "g" << kProduction << QString();
        QTest::newRow("empty label") << "/t/" << "g" << kProduction << QString();
        // QUrl() has no host, so no link can be built.
        QTest::newRow("web address without a host") << "/t/studio" << "g" << QUrl() << QString();
    }

    void shareLink()
    {
        QFETCH(QString, workspacePath);
        QFETCH(QString, galleryPath);
        QFETCH(QUrl, web);
        QFETCH(QString, link);
        const std::optional<QString> made =
            GalleryLinks::shareLink(galleryAt(QStringLiteral("g1"), galleryPath), workspaceAt(workspacePath), web);
        // value_or(QString()) lets a missing result match an empty expected link.
        QCOMPARE(made.value_or(QString()), link);
    }

    // The expected address is https, with the id as a single segment under /a/gallery/ and a
    // trailing slash.
    void webAddress_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QUrl>("web");
        QTest::addColumn<QString>("address");

        QTest::newRow("production") << "abc-123" << kProduction << "https://brisvel.example/a/gallery/abc-123/";
        QTest::newRow("development") << "abc-123" << kDevelopment << "https://dev.brisvel.example/a/gallery/abc-123/";
        QTest::newRow("loopback web address is opened over https with its port")
            << "g1" << QUrl(QStringLiteral("http://127.0.0.1:4000")) << "https://127.0.0.1:4000/a/gallery/g1/";
        // An id from the server stays one path segment.
        QTest::newRow("slashes in the id are encoded")
            << "../../admin" << kProduction << "https://brisvel.example/a/gallery/..%2F..%2Fadmin/";
        // "=" is encoded as %3D along with the "?".
        QTest::newRow("query in the id is encoded") << "a?x=1" << kProduction
                                                    << "https://brisvel.example/a/gallery/a%3Fx%3D1/";
        QTest::newRow("empty id") << "" << kProduction << QString();
        // An id that is exactly ".." gives no address. A "..", followed by other text as in the
        // slashes row, is kept and encoded.
        QTest::newRow("dot-dot id") << ".." << kProduction << QString();
        QTest::newRow("no host") << "g1" << QUrl() << QString();
    }

    void webAddress()
    {
        QFETCH(QString, id);
        QFETCH(QUrl, web);
        QFETCH(QString, address);
        // The gallery path is fixed, so the rows vary only the id and the web address.
        const std::optional<QUrl> made = GalleryLinks::webAddress(galleryAt(id, QStringLiteral("/p")), web);
        // FullyEncoded keeps the percent escapes such as %2F that the expected strings hold. A
        // missing result compares as an empty string.
        QCOMPARE(made ? made->toString(QUrl::FullyEncoded) : QString(), address);
    }
};

BRISVEL_TEST_MAIN(TestGalleryLinks)
#include "tst_gallerylinks.moc"
