#include "ScreenArtifacts.h"
#include "ScriptedDialogs.h"
#include "TestMain.h"

#include "screens/DropAreaView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(UploadMethod)

namespace {

// Makes the entries under `root`: names ending in "/" are folders, "name->target"
// a symbolic link, anything else a small file.
void make(const QDir &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(root.mkpath(entry));
        } else if (entry.contains(QStringLiteral("->"))) {
            const QStringList parts = entry.split(QStringLiteral("->"));
            QVERIFY(QFile::link(root.filePath(parts.at(1)), root.filePath(parts.at(0))));
        } else {
            QVERIFY(root.mkpath(QFileInfo(root.filePath(entry)).path()));
            QFile file(root.filePath(entry));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("picture");
        }
    }
}

QList<QUrl> urls(const QDir &root, const QStringList &names)
{
    QList<QUrl> result;
    for (const QString &name : names)
        result.append(QUrl::fromLocalFile(root.filePath(name)));
    return result;
}

// A drop of these addresses on the widget, as a file manager makes it.
void drop(QWidget *target, const QList<QUrl> &dropped)
{
    QMimeData mime;
    mime.setUrls(dropped);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
    QVERIFY(dropEvent.isAccepted());
}

// Makes the file `name` (raw bytes, not necessarily valid text) under `root`
// holding `content`, without going through a QString. Its path goes to `made`:
// QTemporaryDir cannot remove a name that is not valid text.
void makeRaw(QList<QByteArray> &made, const QDir &root, const QByteArray &name, const QByteArray &content)
{
    const QByteArray path = QFile::encodeName(root.path()) + '/' + name;
    made.append(path);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    QCOMPARE(::close(fd), 0);
}

// The address a file manager puts in a drag for the raw path `name` under `root`.
QByteArray rawUrl(const QDir &root, const QByteArray &name)
{
    return "file://" + (QFile::encodeName(root.path()) + '/' + name).toPercentEncoding("/");
}

// A drop carrying these addresses as a file manager writes them.
void dropUriList(QWidget *target, const QList<QByteArray> &addresses)
{
    QMimeData mime;
    QByteArray list;
    for (const QByteArray &address : addresses)
        list += address + "\r\n";
    mime.setData(QStringLiteral("text/uri-list"), list);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
    QVERIFY(dropEvent.isAccepted());
}

// The bytes of a file, read by its raw name.
QByteArray contentOf(const QUrl &url)
{
    QFile file(url.toLocalFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

const QByteArray kInvalidName("\xff\xfe.jpg");
// What kInvalidName reads back as: a real, valid name of its own.
const QByteArray kReplacedName("\xef\xbf\xbd\xef\xbf\xbd.jpg");

struct Fixture
{
    Fixture()
    {
        view.resize(600, 400);
        view.show();
    }
    ~Fixture()
    {
        for (const QByteArray &path : made)
            ::unlink(path.constData());
    }
    QList<QByteArray> made;
    QTemporaryDir dir;
    QDir root{dir.path()};
    ScriptedDialogs dialogs;
    DropAreaView view{dialogs};
    QSignalSpy selected{&view, &DropAreaView::filesSelected};

    QList<QUrl> filesOf(int call) const { return selected.at(call).at(0).value<QList<QUrl>>(); }
    UploadMethod methodOf(int call) const { return selected.at(call).at(1).value<UploadMethod>(); }
};

} // namespace

// Files and folders dropped on the Upload tab, and the file picker.
class TestDropArea : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A folder gives its top-level regular files after a question that names
    // their number; "Cancel" gives nothing, and a folder without such files a
    // notice instead.
    void folderDrop_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");

        QTest::newRow("one file, subfolder left out")
            << QStringList{"shoot/a.jpg", "shoot/sub/", "shoot/sub/b.jpg"} << QStringList{"shoot/a.jpg"}
            << "The folder \"shoot\" contains 1 file. Subfolders are excluded from the upload.\n\nDo you want to proceed?"
            << "Upload 1 File";
        QTest::newRow("hidden and .tmp left out, .TMP kept")
            << QStringList{"shoot/a.jpg", "shoot/b.TMP", "shoot/.c.jpg", "shoot/d.tmp"}
            << QStringList{"shoot/a.jpg", "shoot/b.TMP"}
            << "The folder \"shoot\" contains 2 files. Subfolders are excluded from the upload.\n\nDo you want to proceed?"
            << "Upload 2 Files";
        QStringList twelve;
        for (int i = 1; i <= 12; ++i)
            twelve << QStringLiteral("day one/img-%1.cr3").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("twelve files, a space in the name")
            << twelve << twelve
            << "The folder \"day one\" contains 12 files. Subfolders are excluded from the upload.\n\nDo you want to proceed?"
            << "Upload 12 Files";
        QTest::newRow("links are not regular files")
            << QStringList{"shoot/", "elsewhere.jpg", "shoot/a.jpg", "shoot/link.jpg->elsewhere.jpg"}
            << QStringList{"shoot/a.jpg"}
            << "The folder \"shoot\" contains 1 file. Subfolders are excluded from the upload.\n\nDo you want to proceed?"
            << "Upload 1 File";
        const QString none = QStringLiteral(
            "The folder \"shoot\" doesn't contain any files in its root directory. Subfolders and system files are "
            "excluded.");
        QTest::newRow("only system files and subfolders")
            << QStringList{"shoot/.DS_Store", "shoot/._a.jpg", "shoot/.hidden", "shoot/x.tmp", "shoot/sub/",
                           "shoot/sub/deep.jpg"}
            << QStringList{} << none << "OK";
        QTest::newRow("empty folder") << QStringList{"shoot/"} << QStringList{} << none << "OK";
    }

    void folderDrop()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        QFETCH(QString, text);
        QFETCH(QString, button);

        for (const bool accept : {true, false}) {
            Fixture f;
            make(f.root, entries);
            const QString folder = entries.first().section(QLatin1Char('/'), 0, 0);
            drop(&f.view, urls(f.root, {folder}));
            // Nothing is asked inside the drop itself.
            QVERIFY(f.dialogs.asked.isEmpty());
            QTRY_COMPARE(f.dialogs.open.size(), 1);
            const ScreenDialogs::Question question = f.dialogs.open.first().question;
            QCOMPARE(question.text, text);
            QCOMPARE(question.buttons.first(), button);
            if (expected.isEmpty()) {
                QCOMPARE(question.title, QStringLiteral("No Files Found"));
                QCOMPARE(question.buttons, QStringList{QStringLiteral("OK")});
                QVERIFY(f.dialogs.answer(0));
                QCOMPARE(f.selected.size(), 0);
                break;
            }
            QCOMPARE(question.title, QStringLiteral("Upload Folder"));
            QCOMPARE(question.buttons.at(1), QStringLiteral("Cancel"));
            QCOMPARE(question.defaultButton, 0);
            QVERIFY(f.dialogs.answer(accept ? button : QStringLiteral("Cancel")));
            if (!accept) {
                QCOMPARE(f.selected.size(), 0);
                continue;
            }
            QCOMPARE(f.selected.size(), 1);
            QCOMPARE(f.filesOf(0), urls(f.root, expected));
            QCOMPARE(f.methodOf(0), UploadMethod::dragAndDrop);
        }
    }

    // Loose files are reported as dropped, unfiltered, in one call; addresses
    // that are not local files or do not exist are left out.
    void looseFiles()
    {
        Fixture f;
        make(f.root, {"a.jpg", "b.jpg", "c.png", ".DS_Store", "notes.txt", "half.tmp"});
        QList<QUrl> dropped = urls(f.root, {"a.jpg", "b.jpg", "c.png", ".DS_Store", "notes.txt", "half.tmp"});
        dropped << QUrl(QStringLiteral("https://example.com/a.jpg"))
                << QUrl::fromLocalFile(f.root.filePath(QStringLiteral("gone.jpg")));
        drop(&f.view, dropped);
        QCOMPARE(f.selected.size(), 0);
        QTRY_COMPARE(f.selected.size(), 1);
        QCOMPARE(f.filesOf(0), urls(f.root, {"a.jpg", "b.jpg", "c.png", ".DS_Store", "notes.txt", "half.tmp"}));
        QCOMPARE(f.methodOf(0), UploadMethod::dragAndDrop);
        QVERIFY(f.dialogs.asked.isEmpty());

        // Nothing usable: nothing happens, and nothing is asked.
        drop(&f.view, {QUrl(QStringLiteral("https://example.com/x.jpg")),
                       QUrl::fromLocalFile(f.root.filePath(QStringLiteral("gone.jpg")))});
        QTest::qWait(50);
        QCOMPARE(f.selected.size(), 1);
        QVERIFY(f.dialogs.asked.isEmpty());
    }

    // Twenty thousand files in one drop and two in the next, dropped at once:
    // each drop is reported whole, in the order they came.
    void manyFilesThenAFewInOrder()
    {
        Fixture f;
        QStringList many;
        for (int i = 0; i < 20'000; ++i)
            many << QStringLiteral("many-%1.jpg").arg(i);
        make(f.root, many + QStringList{"few-1.jpg", "few-2.jpg"});
        drop(&f.view, urls(f.root, many));
        drop(&f.view, urls(f.root, {"few-1.jpg", "gone.jpg", "few-2.jpg"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.selected.size(), 2, 60'000);
        QCOMPARE(f.filesOf(0), urls(f.root, many));
        QCOMPARE(f.filesOf(1), urls(f.root, {"few-1.jpg", "few-2.jpg"}));
        QTest::qWait(50);
        QCOMPARE(f.selected.size(), 2);
    }

    // A folder and loose files together: the question first; whatever the
    // answer, the loose files follow in a call of their own after it.
    void mixedDrop()
    {
        for (const bool accept : {true, false}) {
            Fixture f;
            make(f.root, {"shoot/", "shoot/in.jpg", "loose1.jpg", "loose2.jpg", "other/", "other/x.jpg"});
            drop(&f.view, urls(f.root, {"loose1.jpg", "shoot", "loose2.jpg", "other"}));
            QTRY_COMPARE(f.dialogs.open.size(), 1);
            QCOMPARE(f.selected.size(), 0);
            // Only the first folder is asked about.
            QVERIFY(f.dialogs.open.first().question.text.startsWith(QStringLiteral("The folder \"shoot\"")));
            QVERIFY(f.dialogs.answer(accept ? 0 : 1));
            QCOMPARE(f.dialogs.asked.size(), 1);
            if (accept) {
                QCOMPARE(f.selected.size(), 2);
                QCOMPARE(f.filesOf(0), urls(f.root, {"shoot/in.jpg"}));
                QCOMPARE(f.filesOf(1), urls(f.root, {"loose1.jpg", "loose2.jpg"}));
            } else {
                QCOMPARE(f.selected.size(), 1);
                QCOMPARE(f.filesOf(0), urls(f.root, {"loose1.jpg", "loose2.jpg"}));
            }
            for (int call = 0; call < f.selected.size(); ++call)
                QCOMPARE(f.methodOf(call), UploadMethod::dragAndDrop);
        }
    }

    // A dropped file whose name is not valid text is never read under the name
    // it reads back as (another file, or none): the user is told which file
    // and to rename it, and the rest of the drop goes on once that is read. A
    // file really named with U+FFFD beside it is its own file and is taken.
    void invalidNamesDropped_data()
    {
        QTest::addColumn<bool>("replacedBeside");
        QTest::newRow("alone") << false;
        QTest::newRow("file named with U+FFFD beside it") << true;
    }
    void invalidNamesDropped()
    {
        QFETCH(bool, replacedBeside);
        Fixture f;
        makeRaw(f.made, f.root, kInvalidName, "invalid");
        makeRaw(f.made, f.root, "\xfe\xff.jpg", "second invalid");
        if (replacedBeside)
            makeRaw(f.made, f.root, kReplacedName, "replaced");
        make(f.root, {"good.jpg"});
        dropUriList(&f.view, {rawUrl(f.root, kInvalidName), rawUrl(f.root, "\xfe\xff.jpg"),
                              rawUrl(f.root, "good.jpg")});
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.open.size(), 1, 30'000);
        const ScreenDialogs::Question notice = f.dialogs.open.first().question;
        QCOMPARE(notice.title, QStringLiteral("Files Can't Be Read"));
        const QString shown = f.root.filePath(QString::fromUtf8(kReplacedName));
        QVERIFY2(notice.text.contains(QStringLiteral("2 files could not be read")), qPrintable(notice.text));
        QCOMPARE(notice.text.count(QLatin1Char('"') + shown + QLatin1Char('"')), 2);
        QVERIFY(notice.text.contains(QStringLiteral("Rename the files using only valid characters")));
        QCOMPARE(f.selected.size(), 0);
        QVERIFY(f.dialogs.answer(0));
        QCOMPARE(f.selected.size(), 1);
        QCOMPARE(f.filesOf(0), urls(f.root, {"good.jpg"}));

        // Dropped itself, the file really named with U+FFFD is taken, unasked.
        if (replacedBeside) {
            dropUriList(&f.view, {rawUrl(f.root, kReplacedName)});
            QTRY_COMPARE_WITH_TIMEOUT(f.selected.size(), 2, 30'000);
            QCOMPARE(f.filesOf(1).size(), 1);
            QCOMPARE(contentOf(f.filesOf(1).first()), QByteArray("replaced"));
            QCOMPARE(f.dialogs.asked.size(), 1);
        }

        // Only such names: the notice, and nothing is given.
        dropUriList(&f.view, {rawUrl(f.root, kInvalidName)});
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.open.size(), 1, 30'000);
        QCOMPARE(f.dialogs.open.first().question.title, QStringLiteral("File Can't Be Read"));
        QVERIFY(f.dialogs.open.first().question.text.contains(
            QStringLiteral("Rename the file using only valid characters")));
        const qsizetype before = f.selected.size();
        QVERIFY(f.dialogs.answer(0));
        QTest::qWait(50);
        QCOMPARE(f.selected.size(), before);
    }

    // A dropped folder holding files whose names are not valid text: they are
    // named in a notice before the question, left out of its count and of the
    // files given; a file really named with U+FFFD in it is counted and given.
    void invalidNamesInFolder()
    {
        Fixture f;
        make(f.root, {"shoot/", "shoot/good.jpg"});
        const QDir shoot(f.root.filePath(QStringLiteral("shoot")));
        makeRaw(f.made, shoot, kInvalidName, "invalid");
        makeRaw(f.made, shoot, kReplacedName, "replaced");
        makeRaw(f.made, shoot, "\xfe\xff.jpg", "second invalid");
        drop(&f.view, urls(f.root, {"shoot"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.open.size(), 1, 30'000);
        const QString notice = f.dialogs.open.first().question.text;
        QVERIFY2(notice.contains(QStringLiteral("2 files could not be read")), qPrintable(notice));
        QCOMPARE(notice.count(QLatin1Char('"') + shoot.filePath(QString::fromUtf8(kReplacedName)) + QLatin1Char('"')),
                 2);
        QVERIFY(f.dialogs.answer(0));
        QCOMPARE(f.dialogs.open.size(), 1);
        QVERIFY2(f.dialogs.open.first().question.text.contains(QStringLiteral("contains 2 files")),
                 qPrintable(f.dialogs.open.first().question.text));
        QVERIFY(f.dialogs.answer(0));
        QCOMPARE(f.selected.size(), 1);
        QList<QByteArray> contents;
        for (const QUrl &url : f.filesOf(0))
            contents.append(contentOf(url));
        std::sort(contents.begin(), contents.end());
        QCOMPARE(contents, (QList<QByteArray>{"picture", "replaced"}));
    }

    // The file picker hands names as text: one that a file with an invalid name
    // reads back as is told, never read, while a file named so alone is taken.
    void invalidNamesPicked()
    {
        Fixture f;
        const QDir clash(f.root.filePath(QStringLiteral("clash")));
        const QDir lone(f.root.filePath(QStringLiteral("lone")));
        const QDir genuine(f.root.filePath(QStringLiteral("genuine")));
        make(f.root, {"clash/", "lone/", "genuine/", "a.jpg"});
        makeRaw(f.made, clash, kInvalidName, "invalid");
        makeRaw(f.made, clash, kReplacedName, "replaced");
        makeRaw(f.made, lone, kInvalidName, "invalid");
        makeRaw(f.made, genuine, kReplacedName, "replaced");
        const QString replaced = QString::fromUtf8(kReplacedName);
        f.view.openFilePicker();
        QVERIFY(f.dialogs.chooseFiles({QUrl::fromLocalFile(clash.filePath(replaced)),
                                       QUrl::fromLocalFile(lone.filePath(replaced)),
                                       QUrl::fromLocalFile(genuine.filePath(replaced)),
                                       QUrl::fromLocalFile(f.root.filePath(QStringLiteral("a.jpg")))}));
        QCOMPARE(f.selected.size(), 0);
        QCOMPARE(f.dialogs.open.size(), 1);
        const QString notice = f.dialogs.open.first().question.text;
        QVERIFY2(notice.contains(QLatin1Char('"') + clash.filePath(replaced) + QLatin1Char('"'))
                     && notice.contains(QLatin1Char('"') + lone.filePath(replaced) + QLatin1Char('"'))
                     && !notice.contains(genuine.filePath(replaced)),
                 qPrintable(notice));
        QVERIFY(f.dialogs.answer(0));
        QCOMPARE(f.selected.size(), 1);
        QCOMPARE(f.filesOf(0), (QList<QUrl>{QUrl::fromLocalFile(genuine.filePath(replaced)),
                                            QUrl::fromLocalFile(f.root.filePath(QStringLiteral("a.jpg")))}));
        QCOMPARE(contentOf(f.filesOf(0).first()), QByteArray("replaced"));
        QCOMPARE(f.methodOf(0), UploadMethod::filePicker);
    }

    // The answer to a question is dropped when the zone is gone by then.
    void answerAfterTheZoneIsGone()
    {
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        QDir root(dir.path());
        make(root, {"shoot/", "shoot/a.jpg"});
        int reported = 0;
        {
            DropAreaView view(dialogs);
            view.resize(400, 300);
            connect(&view, &DropAreaView::filesSelected, this, [&] { ++reported; });
            drop(&view, urls(root, {"shoot"}));
            QTRY_COMPARE(dialogs.open.size(), 1);
        }
        QVERIFY(dialogs.answer(0));
        QCOMPARE(reported, 0);
    }

    // The border brightens while files hover over the zone.
    void dragHighlight()
    {
        Fixture f;
        make(f.root, {"a.jpg"});
        QMimeData mime;
        mime.setUrls(urls(f.root, {"a.jpg"}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.view, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(f.view.isDragging());
        QDragLeaveEvent leave;
        QApplication::sendEvent(&f.view, &leave);
        QVERIFY(!f.view.isDragging());

        // Text or web addresses are not taken.
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.com/a.jpg"))});
        QDragEnterEvent webEnter(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        webEnter.ignore();
        QApplication::sendEvent(&f.view, &webEnter);
        QVERIFY(!webEnter.isAccepted());
        QVERIFY(!f.view.isDragging());
    }

    // A drag over the zone changes it plainly, in a light and a dark palette:
    // the whole zone is tinted, and its frame stands out from the window.
    void dragHighlightIsPlainToSee_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void dragHighlightIsPlainToSee()
    {
        QFETCH(bool, dark);
        Fixture f;
        if (dark) {
            QPalette palette = f.view.palette();
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
            f.view.setPalette(palette);
        }
        f.view.setAutoFillBackground(true);
        const QColor background = f.view.palette().color(QPalette::Window);
        const QImage resting = f.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        make(f.root, {"a.jpg"});
        QMimeData mime;
        mime.setUrls(urls(f.root, {"a.jpg"}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.view, &enter);
        QVERIFY(f.view.isDragging());
        const QImage dragging = f.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(dragging.save(screenArtifactPath(QStringLiteral("drop-zone-dragging-") + (dark ? "dark" : "light"))));
        QCOMPARE(dragging.size(), resting.size());

        // Mean change per colour channel over the whole zone, out of 255.
        qint64 change = 0;
        for (int y = 0; y < dragging.height(); ++y) {
            for (int x = 0; x < dragging.width(); ++x) {
                const QRgb a = resting.pixel(x, y), b = dragging.pixel(x, y);
                change += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
            }
        }
        const double meanChange = double(change) / (3.0 * dragging.width() * dragging.height());
        QVERIFY2(meanChange >= 8.0, qPrintable(QString::number(meanChange)));

        // The frame: its strongest pixel along the top edge against the window,
        // as contrast ratios are reckoned for controls (at least 3:1).
        const auto luminance = [](QColor c) {
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        double best = 1.0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 40; x < dragging.width() - 40; ++x) {
                const double l1 = luminance(QColor(dragging.pixel(x, y))), l2 = luminance(background);
                best = std::max(best, (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05));
            }
        }
        QVERIFY2(best >= 3.0, qPrintable(QString::number(best)));
    }

    // "Choose Files" offers pictures only; the chosen files arrive with the
    // picker's method, and a cancelled picker gives nothing.
    void filePicker()
    {
        Fixture f;
        make(f.root, {"a.jpg", "b.nef"});
        f.view.findChild<QPushButton *>(QStringLiteral("chooseFilesButton"))->click();
        QCOMPARE(f.dialogs.fileChoosers.size(), 1);
        const QString filter = f.dialogs.fileChoosers.first().nameFilters.join(QLatin1Char(';'));
        for (const char *pattern : {"*.jpg", "*.JPG", "*.png", "*.heic", "*.nef", "*.cr3", "*.dng"})
            QVERIFY2(filter.contains(QLatin1String(pattern)), pattern);
        QVERIFY(!filter.contains(QStringLiteral("*.*")) && !filter.contains(QStringLiteral("*.txt")));
        QVERIFY(f.dialogs.chooseFiles(urls(f.root, {"a.jpg", "b.nef"})));
        QCOMPARE(f.selected.size(), 1);
        QCOMPARE(f.filesOf(0), urls(f.root, {"a.jpg", "b.nef"}));
        QCOMPARE(f.methodOf(0), UploadMethod::filePicker);

        f.view.openFilePicker();
        QVERIFY(f.dialogs.chooseFiles({}));
        QCOMPARE(f.selected.size(), 1);
    }

    void screenshot()
    {
        Fixture f;
        QVERIFY(f.view.grab().save(screenArtifactPath(QStringLiteral("drop-zone"))));
        QMimeData mime;
        make(f.root, {"a.jpg"});
        mime.setUrls(urls(f.root, {"a.jpg"}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.view, &enter);
        QVERIFY(f.view.grab().save(screenArtifactPath(QStringLiteral("drop-zone-dragging"))));
    }
};

BRISVEL_GUI_TEST_MAIN(TestDropArea)
#include "tst_droparea.moc"
