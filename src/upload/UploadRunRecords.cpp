/*
 * Finds and makes a run's file records in two steps. lookUp() can run on any thread: it searches a
 * read-only index snapshot for each file, puts all the missing records in one new block, and
 * builds a new index that copies the old one and adds the new records. take() swaps that index in
 * and keeps the block, so records keep their addresses.
 */
#include "upload/UploadRunRecords.h"

#include <QThreadPool>

// Each key's hash to the latest record made with it; the others with the
// same hash follow from there.
class UploadRunRecords::Index
{
public:
    // Key is the hash; value is the newest record with that hash, whose m_sameHash leads to older
    // records with the same hash.
    QHash<size_t, Record *> heads;
    // Total records in every chain, so size() needs no walk.
    qsizetype records = 0;
};

UploadRunRecords::UploadRunRecords() = default;

UploadRunRecords::~UploadRunRecords() = default;

size_t UploadRunRecords::hashOf(const File &file)
{
    return qHashMulti(0, file.first, file.second);
}

UploadRunRecords::Lookup UploadRunRecords::lookUp(const std::shared_ptr<const Index> &index,
                                                  const std::vector<File> &files, Hash hash)
{
    Lookup lookup;
    lookup.records.reserve(files.size());
    std::vector<size_t> hashes;
    hashes.reserve(files.size());
    qsizetype unseen = 0;
    for (const File &file : files) {
        const size_t fileHash = hash(file);
        hashes.push_back(fileHash);
        Record *found = nullptr;
        if (index) {
            // Keys are compared in full, since two files can share a hash (tests force this
            // through `hash`).
            for (Record *record = index->heads.value(fileHash); record; record = record->m_sameHash) {
                if (record->m_hash == fileHash && record->fileURL == file.first && record->galleryId == file.second) {
                    found = record;
                    break;
                }
            }
        }
        lookup.records.push_back(found);
        unseen += found ? 0 : 1;
    }
    // The snapshot stays unchanged for other readers, and a null snapshot starts an empty index.
    // Example: three files where only the second is already recorded give unseen = 2; one block of
    // two records is made, the first and third files get its slots in order, and the count grows
    // by 2.
    auto updated = std::make_shared<Index>(index ? *index : Index());
    if (unseen > 0) {
        lookup.added.reset(new Record[size_t(unseen)]);
        updated->heads.reserve(updated->records + unseen);
        Record *next = lookup.added.get();
        for (size_t i = 0; i < files.size(); ++i) {
            if (lookup.records[i])
                continue;
            Record &record = *next++;
            record.fileURL = files[i].first;
            record.galleryId = files[i].second;
            record.m_hash = hashes[i];
            // Each new record becomes the chain's head, in front of the records already there.
            Record *&head = updated->heads[hashes[i]];
            record.m_sameHash = head;
            head = &record;
            lookup.records[i] = &record;
        }
        updated->records += unseen;
    }
    lookup.index = std::move(updated);
    return lookup;
}

void UploadRunRecords::take(Lookup &lookup)
{
    // The index it replaces holds an entry per file: freed on a worker.
    if (m_index.use_count() == 1)
        QThreadPool::globalInstance()->start([old = std::move(m_index)] {});
    m_index = std::move(lookup.index);
    if (lookup.added)
        m_blocks.push_back(std::move(lookup.added));
}

qsizetype UploadRunRecords::size() const
{
    // Before the first take(), no index exists and the table counts as empty.
    return m_index ? m_index->records : 0;
}
