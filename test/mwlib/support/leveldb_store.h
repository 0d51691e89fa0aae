// The host's key-value store for tests and benchmarks: LevelDB, with its write batches
// as the host batches. A committed batch is synced to the device. After a write that
// failed, what the store holds is unknown until it is opened again (LevelDB's log
// writer may go on at a wrong offset, and its recovery then drops every batch written
// after the failure): every later write is refused until then.
#ifndef TVR_TEST_MWLIB_SUPPORT_LEVELDB_STORE_H
#define TVR_TEST_MWLIB_SUPPORT_LEVELDB_STORE_H

#include <mw/db/KeyValueStore.h>

#include <memory>
#include <string>
#include <vector>

namespace leveldb {
class DB;
class Env;
} // namespace leveldb

class LevelDBStore : public IKeyValueStore
{
public:
    // Opens (creating when missing) the database in dir, through env when one is given;
    // throws std::runtime_error.
    static std::shared_ptr<LevelDBStore> Open(const std::string& dir, std::shared_ptr<leveldb::Env> env = nullptr);
    ~LevelDBStore() override;

    bool Read(const std::string& key, std::vector<uint8_t>& value) const override;
    std::unique_ptr<IKeyValueIterator> NewIterator() override;
    std::unique_ptr<IKeyValueBatch> CreateBatch() override;

    // Every key and value, in key order.
    std::vector<std::pair<std::string, std::string>> Dump() const;

private:
    class Batch;

    LevelDBStore(leveldb::DB* db, std::shared_ptr<leveldb::Env> env) : m_db(db), m_env(std::move(env)) {}

    leveldb::DB* m_db;
    // Outlives the database, which uses it until it is closed.
    std::shared_ptr<leveldb::Env> m_env;
    // The failure of the first write that failed; empty while none has.
    std::string m_failedWrite;
};

#endif // TVR_TEST_MWLIB_SUPPORT_LEVELDB_STORE_H
