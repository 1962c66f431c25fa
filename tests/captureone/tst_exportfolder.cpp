/*
 * Tests ExportFolder's cleaning and removal against real files in temporary folders. Cleaning
 * deletes the visible regular files directly inside the folder and leaves hidden names,
 * subfolders, links and any file the callback reports as still uploading. Each removal prints a
 * "Cleaned old file" line. Names that are not valid UTF-8 are found and removed by their raw
 * bytes. removeExported and holds accept only local regular files directly inside the folder, and
 * each refusal carries a reason.
 */
#include "ConsoleCapture.h"
#include "ExceptionAs.h"
#include "RawNames.h"
#include "TestMain.h"

#include "captureone/ExportFolder.h"
#include "platform/AppError.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

// A failed QVERIFY2 here marks the test failed but returns only from this helper, so the calling
// test goes on.
void writeFile(const QString &path, const QByteArray &bytes = "image")
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

QStringList entries(const QString &folder)
{
    // Hidden and System are included so that leftovers such as dot files and links show up. The
    // list is sorted so it can be compared with a literal list.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

class TestExportFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleaningRemovesOnlyOurRegularFiles()
    {
        QTemporaryDir root;
        const QString folderPath = root.filePath("CaptureOneExports");
        QVERIFY(QDir().mkpath(folderPath));
        const QString outside = root.filePath("original.cr2");
        writeFile(outside, "the original");
        for (const char *name : {"IMG_0001.jpg", "IMG_0002.tif", "notes.txt", ".hidden", "._IMG_0001.jpg", "uploading.jpg"})
            writeFile(folderPath + "/" + name);
        QVERIFY(QDir(folderPath).mkdir("subfolder"));
        writeFile(folderPath + "/subfolder/inner.jpg");
        // A link inside the folder points at a file outside it. Cleaning must leave both the link
        // and its target.
        QVERIFY(QFile::link(outside, folderPath + "/link-to-original.cr2"));

        ConsoleCapture console;
        const ExportFolder folder(folderPath);
        folder.cleanOldExports([&](const QString &path) { return path == folderPath + "/uploading.jpg"; });

        // Only the three visible regular files are gone. The hidden files, the link, the subfolder
        // and the file still uploading remain.
        QCOMPARE(entries(folderPath), (QStringList{"._IMG_0001.jpg", ".hidden", "link-to-original.cr2", "subfolder",
                                                   "uploading.jpg"}));
        QVERIFY(QFile::exists(folderPath + "/subfolder/inner.jpg"));
        QFile original(outside);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), QByteArray("the original"));
        for (const char *name : {"IMG_0001.jpg", "IMG_0002.tif", "notes.txt"})
            QVERIFY(console.contains(QStringLiteral("🗑️ Cleaned old file: %1").arg(name)));
        QVERIFY(console.contains("⏭️ Keeping file still being uploaded: uploading.jpg"));
        // Exactly three cleaned lines, so nothing else was removed and reported.
        QCOMPARE(console.linesStartingWith("🗑️ Cleaned old file: ").size(), 3);
    }

    // An image left under a name that is not valid text (never uploaded) is
    // cleaned by its own bytes, and never taken for the file its name reads
    // back as: a valid "\uFFFD.jpg" still being uploaded beside it stays.
    void cleaningReachesNamesThatAreNotValidText()
    {
        QTemporaryDir root;
        // The scope guard runs RawNames::removeUnreadable on the root whenever the test function
        // leaves, including after a failed check.
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(root.path()); });
        const QString replaced = root.filePath(QStringLiteral("\uFFFD.jpg"));
        writeFile(replaced, "uploading");
        // The byte 0xff is not valid UTF-8, so this file can only be created and checked by its
        // raw path.
        QVERIFY(RawNames::write(RawNames::path(root, "\xff.jpg"), "left over"));
        QVERIFY(RawNames::write(RawNames::path(root, "\xfe-other.jpg"), "left over"));
        ConsoleCapture console;
        ExportFolder(root.path()).cleanOldExports([&](const QString &path) { return path == replaced; });
        // access() with F_OK gives -1 when the file no longer exists.
        QCOMPARE(::access(RawNames::path(root, "\xff.jpg").constData(), F_OK), -1);
        QCOMPARE(::access(RawNames::path(root, "\xfe-other.jpg").constData(), F_OK), -1);
        QCOMPARE(entries(root.path()), QStringList{QStringLiteral("\uFFFD.jpg")});
        QFile kept(replaced);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("uploading"));
        // One cleaned line for each of the two files with raw names.
        QCOMPARE(console.linesStartingWith("🗑️ Cleaned old file: ").size(), 2);
    }

    // A valid name that starts with a byte-order mark is asked about as
    // itself: the one still uploading stays, whichever of the two alike it is.
    void cleaningAsksAboutANameStartingWithAByteOrderMarkAsItself_data()
    {
        QTest::addColumn<bool>("keepMarked");
        QTest::newRow("the marked one uploading") << true;
        QTest::newRow("the plain one uploading") << false;
    }
    void cleaningAsksAboutANameStartingWithAByteOrderMarkAsItself()
    {
        QFETCH(bool, keepMarked);
        QTemporaryDir root;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(root.path()); });
        // EF BB BF is the UTF-8 encoding of U+FEFF. The two files differ only in that prefix.
        const QByteArray marked = RawNames::path(root, "\xef\xbb\xbfIMG_0001.jpg");
        const QByteArray plain = RawNames::path(root, "IMG_0001.jpg");
        QVERIFY(RawNames::write(marked, "marked"));
        QVERIFY(RawNames::write(plain, "plain"));
        const QString kept = root.filePath(keepMarked ? QStringLiteral("\uFEFFIMG_0001.jpg")
                                                      : QStringLiteral("IMG_0001.jpg"));
        QStringList asked;
        ExportFolder(root.path()).cleanOldExports([&](const QString &path) {
            asked.append(path);
            return path == kept;
        });
        // The order in which files are asked about is not fixed, so the list is sorted. Each file
        // is asked about once, and the marked one keeps its U+FEFF.
        asked.sort();
        QCOMPARE(asked, (QStringList{root.filePath(QStringLiteral("IMG_0001.jpg")),
                                     root.filePath(QStringLiteral("\uFEFFIMG_0001.jpg"))}));
        // Exactly one of the two files survives: the one the callback reported.
        QCOMPARE(::access(marked.constData(), F_OK), keepMarked ? 0 : -1);
        QCOMPARE(::access(plain.constData(), F_OK), keepMarked ? -1 : 0);
    }

    void cleaningAFolderThatCannotBeReadFails()
    {
        QTemporaryDir root;
        const ExportFolder folder(root.filePath("missing"));
        try {
            folder.cleanOldExports();
            QFAIL("a missing folder was cleaned");
        } catch (const AppError &error) {
            // The message is a fixed prefix followed by the system's text for the missing folder.
            QCOMPARE(error.description(), QStringLiteral("The export folder cannot be read: No such file or directory"));
        }
    }

    void removesOnlyRegularFilesDirectlyInside_data()
    {
        QTest::addColumn<QString>("relative"); // from the temporary root
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("exported file") << "exports/IMG_0001.jpg" << true << "";
        QTest::newRow("file beside the folder") << "original.cr2" << false << "Not inside the export folder";
        // The ".." resolves to the root, which is outside the export folder.
        QTest::newRow("climbing out") << "exports/../original.cr2" << false << "Not inside the export folder";
        QTest::newRow("inside a subfolder") << "exports/sub/inner.jpg" << false << "Not inside the export folder";
        QTest::newRow("the subfolder itself") << "exports/sub" << false << "Not a regular file";
        QTest::newRow("link to an original") << "exports/link.cr2" << false << "Not a regular file";
        // "gone.jpg" is never created, so it fails the regular-file check.
        QTest::newRow("gone already") << "exports/gone.jpg" << false << "Not a regular file";
    }

    void removesOnlyRegularFilesDirectlyInside()
    {
        QFETCH(QString, relative);
        QFETCH(bool, removed);
        QFETCH(QString, reason);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("exports/sub"));
        writeFile(root.filePath("original.cr2"), "the original");
        writeFile(root.filePath("exports/IMG_0001.jpg"));
        writeFile(root.filePath("exports/sub/inner.jpg"));
        QVERIFY(QFile::link(root.filePath("original.cr2"), root.filePath("exports/link.cr2")));

        const ExportFolder folder(root.filePath("exports"));
        const QString path = root.path() + "/" + relative;
        QString error;
        QCOMPARE(folder.removeExported(QUrl::fromLocalFile(path), &error), removed);
        QCOMPARE(error, reason);
        // QFileInfo::exists follows links, so isSymLink is checked as well to see the link itself.
        // "gone.jpg" is expected absent either way.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), !removed && relative != "exports/gone.jpg");
        QVERIFY(QFile::exists(root.filePath("original.cr2")));
        QVERIFY(QFile::exists(root.filePath("exports/sub/inner.jpg")));
    }

    // The trailing slash is dropped from path(). "." inside is accepted. The folder itself, a ".."
    // that climbs out, a sibling sharing the name's prefix, another scheme and a relative path are
    // all refused.
    void holdsOnlyLocalChildren()
    {
        const ExportFolder folder("/data/exports/");
        QCOMPARE(folder.path(), QStringLiteral("/data/exports"));
        QVERIFY(folder.holds(QUrl::fromLocalFile("/data/exports/a.jpg")));
        QVERIFY(folder.holds(QUrl::fromLocalFile("/data/exports/./a.jpg")));
        QVERIFY(!folder.holds(QUrl::fromLocalFile("/data/exports")));
        QVERIFY(!folder.holds(QUrl::fromLocalFile("/data/exports/x/../../a.jpg")));
        QVERIFY(!folder.holds(QUrl::fromLocalFile("/data/exports-other/a.jpg")));
        QVERIFY(!folder.holds(QUrl("https://example.com/data/exports/a.jpg")));
        QVERIFY(!folder.holds(QUrl::fromLocalFile("a.jpg")));
    }
};

BRISVEL_TEST_MAIN(TestExportFolder)
#include "tst_exportfolder.moc"
