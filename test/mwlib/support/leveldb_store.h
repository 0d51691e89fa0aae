// The host's key-value store for tests and benchmarks: LevelDB, with its write batches
// as the host batches. A committed batch is synced to the device.
#ifndef TVR_TEST_MWLIB_SUPPORT_LEVELDB_STORE_H
#define TVR_TEST_MWLIB_SUPPORT_LEVELDB_STORE_H

#include <mw/db/KeyValueStore.h>

#include <memory>
#include <string>
#include <vector>

namespace leveldb {
class DB;
}

class LevelDBStore : public IKeyValueStore
{
public:
    // Opens (creating when missing) the database in dir; throws std::runtime_error.
    static std::shared_ptr<LevelDBStore> Open(const std::string& dir);
    ~LevelDBStore() override;

    bool Read(const std::string& key, std::vector<uint8_t>& value) const override;
    std::unique_ptr<IKeyValueIterator> NewIterator() override;
    std::unique_ptr<IKeyValueBatch> CreateBatch() override;

    // Every key and value, in key order.
    std::vector<std::pair<std::string, std::string>> Dump() const;

private:
    explicit LevelDBStore(leveldb::DB* db) : m_db(db) {}

    leveldb::DB* m_db;
};

#endif // TVR_TEST_MWLIB_SUPPORT_LEVELDB_STORE_H
