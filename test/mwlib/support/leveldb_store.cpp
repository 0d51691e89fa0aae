/*
 * Puts LevelDB behind the host's key-value interface. Reads and iterators go straight to the
 * database, while writes gather in a batch until Commit hands them over as one atomic write. The
 * batches of a store share m_failedWrite, so a failure in one also stops the others. Iterators and
 * batches do not keep the store alive, so it must outlive their use.
 */
#include <mwlib/support/leveldb_store.h>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>

#include <stdexcept>

namespace {

void Check(const leveldb::Status& status)
{
    if (!status.ok()) throw std::runtime_error("LevelDB: " + status.ToString());
}

class LevelDBIterator : public IKeyValueIterator
{
public:
    explicit LevelDBIterator(leveldb::Iterator* iter) : m_iter(iter) {}

    void Seek(const std::string& key) override { m_iter->Seek(key); }
    void Next() override { m_iter->Next(); }
    bool GetKey(std::string& key) const override
    {
        if (!m_iter->Valid()) return false;
        key = m_iter->key().ToString();
        return true;
    }
    bool Valid() const override { return m_iter->Valid(); }

private:
    std::unique_ptr<leveldb::Iterator> m_iter;
};

} // namespace

class LevelDBStore::Batch : public IKeyValueBatch
{
public:
    explicit Batch(LevelDBStore& store) : m_store(store) {}

    void Write(const std::string& key, const std::vector<uint8_t>& value) override
    {
        m_batch.Put(key, leveldb::Slice(reinterpret_cast<const char*>(value.data()), value.size()));
    }
    void Erase(const std::string& key) override { m_batch.Delete(key); }
    void Commit() override
    {
        if (!m_store.m_failedWrite.empty()) {
            throw std::runtime_error("LevelDB: Write refused until the database is reopened: an earlier write failed (" +
                                     m_store.m_failedWrite + ")");
        }
        leveldb::WriteOptions options;
        // Without this, Write could return before the log reached the device, and a power loss
        // could take a committed batch.
        options.sync = true;
        const leveldb::Status status = m_store.m_db->Write(options, &m_batch);
        // Recorded before Check throws, or the next commit would not be refused. Clear is reached
        // only after success and lets the same batch be filled again without repeating its
        // entries.
        if (!status.ok()) m_store.m_failedWrite = status.ToString();
        Check(status);
        m_batch.Clear();
    }

private:
    LevelDBStore& m_store;
    leveldb::WriteBatch m_batch;
};

std::shared_ptr<LevelDBStore> LevelDBStore::Open(const std::string& dir, std::shared_ptr<leveldb::Env> env)
{
    leveldb::Options options;
    options.create_if_missing = true;
    if (env) options.env = env.get();
    leveldb::DB* db = nullptr;
    Check(leveldb::DB::Open(options, dir, &db));
    // The constructor is private, so make_shared cannot call it. The options held only a raw
    // pointer to env; the store now keeps it alive.
    return std::shared_ptr<LevelDBStore>(new LevelDBStore(db, std::move(env)));
}

// Members are destroyed after this body, so m_env is released only once the database is closed.
LevelDBStore::~LevelDBStore() { delete m_db; }

bool LevelDBStore::Read(const std::string& key, std::vector<uint8_t>& value) const
{
    std::string text;
    const leveldb::Status status = m_db->Get(leveldb::ReadOptions(), key, &text);
    // Check would throw on a missing key, which is an ordinary result here; value is then left
    // untouched.
    if (status.IsNotFound()) return false;
    Check(status);
    value.assign(text.begin(), text.end());
    return true;
}

std::unique_ptr<IKeyValueIterator> LevelDBStore::NewIterator()
{
    return std::make_unique<LevelDBIterator>(m_db->NewIterator(leveldb::ReadOptions()));
}

std::unique_ptr<IKeyValueBatch> LevelDBStore::CreateBatch() { return std::make_unique<Batch>(*this); }

std::vector<std::pair<std::string, std::string>> LevelDBStore::Dump() const
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::unique_ptr<leveldb::Iterator> iter(m_db->NewIterator(leveldb::ReadOptions()));
    for (iter->SeekToFirst(); iter->Valid(); iter->Next()) {
        entries.emplace_back(iter->key().ToString(), iter->value().ToString());
    }
    // An error also ends the loop, so without this check a partial dump would pass for a whole
    // one.
    Check(iter->status());
    return entries;
}
