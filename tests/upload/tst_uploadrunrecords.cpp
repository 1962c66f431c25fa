#include "TestMain.h"

#include "upload/UploadRunRecords.h"

#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <set>

namespace {

// Every file has one hash: each is told from the others by its path and gallery alone.
size_t sameHash(const UploadRunRecords::File &)
{
    return 7;
}

using Files = std::vector<UploadRunRecords::File>;

Files filesOf(int from, int count, const QString &galleryId)
{
    Files files;
    for (int i = from; i < from + count; ++i)
        files.emplace_back(QUrl::fromLocalFile(QStringLiteral("/photos/%1.jpg").arg(i)), galleryId);
    return files;
}

// Looks `files` up on a worker, as a batch does, and takes the result here.
std::vector<UploadRunRecords::Record *> lookUpOnWorker(UploadRunRecords &records, const Files &files,
                                                       UploadRunRecords::Hash hash)
{
    auto future = QtConcurrent::run(
        [index = records.snapshot(), files, hash] { return UploadRunRecords::lookUp(index, files, hash); });
    UploadRunRecords::Lookup lookup = future.takeResult();
    std::vector<UploadRunRecords::Record *> found = lookup.records;
    records.take(lookup);
    return found;
}

} // namespace

class TestUploadRunRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachFileHasOneRecordThroughTheRun_data()
    {
        QTest::addColumn<bool>("oneHash");
        QTest::newRow("hashes of their own") << false;
        QTest::newRow("every file one hash") << true;
    }

    void eachFileHasOneRecordThroughTheRun()
    {
        QFETCH(bool, oneHash);
        const UploadRunRecords::Hash hash = oneHash ? &sameHash : &UploadRunRecords::hashOf;
        const int count = oneHash ? 300 : 5000;
        UploadRunRecords records;

        // The first batch: a record for each file, in the order given.
        const Files first = filesOf(0, count, QStringLiteral("g1"));
        const auto firstRecords = lookUpOnWorker(records, first, hash);
        QCOMPARE(records.size(), qsizetype(count));
        QCOMPARE(firstRecords.size(), first.size());
        QCOMPARE(std::set<UploadRunRecords::Record *>(firstRecords.begin(), firstRecords.end()).size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            QCOMPARE(firstRecords[i]->fileURL, first[i].first);
            QCOMPARE(firstRecords[i]->galleryId, first[i].second);
            QCOMPARE(firstRecords[i]->runSize, qint64(-1));
            QVERIFY(!firstRecords[i]->counted);
            firstRecords[i]->runSize = i; // what the run writes while the next batch is looked up
        }

        // A later batch: half of them again (the same records, as the run left
        // them), the same paths into another gallery and new paths (new records).
        Files second = filesOf(count / 2, count, QStringLiteral("g1"));
        const Files elsewhere = filesOf(0, 10, QStringLiteral("g2"));
        second.insert(second.end(), elsewhere.begin(), elsewhere.end());
        const auto secondRecords = lookUpOnWorker(records, second, hash);
        QCOMPARE(records.size(), qsizetype(count + count / 2 + 10));
        for (size_t i = 0; i < second.size(); ++i) {
            QCOMPARE(secondRecords[i]->fileURL, second[i].first);
            QCOMPARE(secondRecords[i]->galleryId, second[i].second);
            const int path = int(i) + count / 2;
            if (i < size_t(count - count / 2)) {
                QCOMPARE(secondRecords[i], firstRecords[size_t(path)]);
                QCOMPARE(secondRecords[i]->runSize, qint64(path));
            } else {
                QCOMPARE(secondRecords[i]->runSize, qint64(-1));
            }
        }
        // The records of the first batch have not moved.
        for (size_t i = 0; i < first.size(); ++i) {
            QCOMPARE(firstRecords[i]->fileURL, first[i].first);
            QCOMPARE(firstRecords[i]->runSize, qint64(i));
        }

        // Looked up once more, nothing is new.
        const auto again = lookUpOnWorker(records, first, hash);
        QCOMPARE(records.size(), qsizetype(count + count / 2 + 10));
        QVERIFY(again == firstRecords);
    }

    void filesAreToldApartByPathAndGallery()
    {
        // Paths that differ by a space, and one path into two galleries (or none).
        UploadRunRecords records;
        const QUrl plain = QUrl::fromLocalFile(QStringLiteral("/photos/a b.jpg"));
        const QUrl other = QUrl::fromLocalFile(QStringLiteral("/photos/a  b.jpg"));
        const auto found = lookUpOnWorker(records, {{plain, "g"}, {other, "g"}, {plain, QString()}}, &sameHash);
        QCOMPARE(records.size(), qsizetype(3));
        QVERIFY(found[0] != found[1] && found[0] != found[2] && found[1] != found[2]);
        const auto again = lookUpOnWorker(records, {{plain, QString()}, {plain, "g"}}, &sameHash);
        QCOMPARE(again[0], found[2]);
        QCOMPARE(again[1], found[0]);
    }
};

BRISVEL_TEST_MAIN(TestUploadRunRecords)
#include "tst_uploadrunrecords.moc"
