#include "RawNames.h"
#include "TestMain.h"

#include "platform/DirectoryWatcher.h"
#include "platform/FileNameText.h"
#include "platform/InotifyDirectoryWatcher.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;


class TestInotifyDirectoryWatcher : public QObject
{
    Q_OBJECT

private:
    // Everything the watcher delivers, until a file named `marker` (valid
    // text, made after the case's own steps) has come: what the case did has
    // been delivered by then, in order.
    struct Delivered
    {
        QList<QByteArray> unreadable;
        QStringList changedNames;
    };

    static Delivered deliveredUntil(InotifyDirectoryWatcher &watcher, const QTemporaryDir &dir,
                                    const std::function<void()> &steps)
    {
        Delivered delivered;
        bool markerSeen = false;
        QObject context;
        connect(&watcher, &DirectoryWatcher::unreadableNamesSeen, &context,
                [&](const QList<QByteArray> &names) { delivered.unreadable += names; });
        connect(&watcher, &DirectoryWatcher::changed, &context, [&](const QList<DirectoryChange> &changes, qint64) {
            for (const DirectoryChange &change : changes) {
                if (change.name == QLatin1String("marker"))
                    markerSeen = true;
                else
                    delivered.changedNames.append(change.name);
            }
        });
        steps();
        if (!RawNames::write(RawNames::path(dir, "marker"), "m"))
            qFatal("cannot write the marker");
        if (!QTest::qWaitFor([&] { return markerSeen; }, kLongWaitMs))
            qFatal("the marker never came");
        return delivered;
    }

private Q_SLOTS:
    // A file arriving under a name that is not valid text is named to whoever
    // listens (as the bytes it has), once per delivery, and never as a change
    // under the name it reads back as. Leaving, or being a folder, is no arrival.
    void unreadableArrivalsAreToldApart_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("told");
        QTest::newRow("written") << QByteArray("\xff\xfe.jpg") << "write" << true;
        QTest::newRow("moved in") << QByteArray("caf\xe9.jpg") << "move in" << true;
        QTest::newRow("folder") << QByteArray("\xff-folder") << "mkdir" << false;
        QTest::newRow("removed") << QByteArray("\xfe-gone.jpg") << "remove" << false;
        QTest::newRow("moved out") << QByteArray("\xfd-out.jpg") << "move out" << false;
    }

    void unreadableArrivalsAreToldApart()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, how);
        QFETCH(bool, told);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const auto removeLeft = qScopeGuard([&] {
            RawNames::removeUnreadable(dir.path());
            RawNames::removeUnreadable(elsewhere.path());
        });
        const QByteArray path = RawNames::path(dir, name);
        // What leaves must have been there before the watch.
        if (how == QLatin1String("remove") || how == QLatin1String("move out"))
            QVERIFY(RawNames::write(path, "before"));

        InotifyDirectoryWatcher watcher(10ms);
        QVERIFY(watcher.watch(dir.path()));
        const Delivered delivered = deliveredUntil(watcher, dir, [&] {
            if (how == QLatin1String("write")) {
                QVERIFY(RawNames::write(path, "abc"));
            } else if (how == QLatin1String("move in")) {
                const QByteArray outside = RawNames::path(elsewhere, name);
                QVERIFY(RawNames::write(outside, "abc"));
                QCOMPARE(::rename(outside.constData(), path.constData()), 0);
            } else if (how == QLatin1String("mkdir")) {
                QCOMPARE(::mkdir(path.constData(), 0755), 0);
            } else if (how == QLatin1String("remove")) {
                QCOMPARE(::unlink(path.constData()), 0);
            } else {
                QCOMPARE(::rename(path.constData(), RawNames::path(elsewhere, name).constData()), 0);
            }
        });
        QVERIFY2(delivered.changedNames.isEmpty(), qPrintable(delivered.changedNames.join(u',')));
        if (told) {
            QVERIFY(!delivered.unreadable.isEmpty());
            for (const QByteArray &seen : delivered.unreadable)
                QCOMPARE(seen, name);
        } else {
            QCOMPARE(delivered.unreadable, QList<QByteArray>());
        }
    }

    // A look at the folder (after lost notifications, or at a resumed start)
    // names what it leaves out in the same way; a valid name beside it that
    // reads the same is found as itself.
    void scanNamesWhatItLeavesOut()
    {
        QTemporaryDir dir;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(dir.path()); });
        const qint64 since = DirectoryWatcher::fileClockNowMs() - 1000;
        QVERIFY(RawNames::write(RawNames::path(dir, "\xff.jpg"), "a"));
        QVERIFY(RawNames::write(RawNames::path(dir, "\xfe.jpg"), "b"));
        QVERIFY(RawNames::write(RawNames::path(dir, "\xef\xbf\xbd.jpg"), "c")); // U+FFFD itself, valid
        QCOMPARE(::mkdir(RawNames::path(dir, "\xfc-folder").constData(), 0755), 0);
        QList<QByteArray> unreadable;
        const QList<DirectoryChange> found = DirectoryWatcher::scanChangedSince(dir.path(), since, &unreadable);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().name, QString::fromUtf8("\xef\xbf\xbd.jpg"));
        std::sort(unreadable.begin(), unreadable.end());
        QCOMPARE(unreadable, (QList<QByteArray>{"\xfe.jpg", "\xff.jpg"}));
        // Without a list to fill it leaves them out all the same.
        QCOMPARE(DirectoryWatcher::scanChangedSince(dir.path(), since).size(), 1);
    }

    // A valid name that starts with a byte-order mark (U+FEFF) is a name like
    // any other: delivered and found as itself, never as the name without the
    // mark beside it, and its text leads back to its own file.
    void aNameStartingWithAByteOrderMarkIsItself()
    {
        const QByteArray marked("\xef\xbb\xbfIMG_0001.jpg");
        const QString markedText = QStringLiteral("\uFEFFIMG_0001.jpg");
        QString text;
        QVERIFY(FileNameText::isText(marked, &text));
        QCOMPARE(text, markedText);
        QCOMPARE(FileNameText::decode(marked), markedText);
        QCOMPARE(QFile::encodeName(markedText), marked);
        QVERIFY(FileNameText::isText("IMG_0001.jpg"));
        // Only a name of the mark alone, and marks further in, decode as they are too.
        QVERIFY(FileNameText::isText("\xef\xbb\xbf"));
        QVERIFY(FileNameText::isText("a\xef\xbb\xbf.jpg"));
        QVERIFY(!FileNameText::isText("\xef\xbb\xbf\xff.jpg", &text));
        QCOMPARE(text, QStringLiteral("\uFEFF\uFFFD.jpg"));

        QTemporaryDir dir;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(dir.path()); });
        const qint64 since = DirectoryWatcher::fileClockNowMs() - 1000;
        InotifyDirectoryWatcher watcher(10ms);
        QVERIFY(watcher.watch(dir.path()));
        const Delivered delivered = deliveredUntil(watcher, dir, [&] {
            QVERIFY(RawNames::write(RawNames::path(dir, marked), "marked"));
            QVERIFY(RawNames::write(RawNames::path(dir, "IMG_0001.jpg"), "plain"));
        });
        QCOMPARE(delivered.unreadable, QList<QByteArray>());
        QVERIFY(delivered.changedNames.contains(markedText));
        QVERIFY(delivered.changedNames.contains(QStringLiteral("IMG_0001.jpg")));

        QList<QByteArray> unreadable;
        QStringList found;
        for (const DirectoryChange &change : DirectoryWatcher::scanChangedSince(dir.path(), since, &unreadable))
            found.append(change.name);
        found.sort();
        QCOMPARE(found, (QStringList{QStringLiteral("IMG_0001.jpg"), QStringLiteral("marker"), markedText}));
        QCOMPARE(unreadable, QList<QByteArray>());
        // The text reaches the file it came from.
        QFile file(dir.filePath(markedText));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("marked"));
    }
};

BRISVEL_TEST_MAIN(TestInotifyDirectoryWatcher)
#include "tst_inotifydirectorywatcher.moc"
