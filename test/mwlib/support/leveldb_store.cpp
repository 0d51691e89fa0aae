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

class LevelDBBatch : public IKeyValueBatch
{
public:
    explicit LevelDBBatch(leveldb::DB* db) : m_db(db) {}

    void Write(const std::string& key, const std::vector<uint8_t>& value) override
    {
        m_batch.Put(key, leveldb::Slice(reinterpret_cast<const char*>(value.data()), value.size()));
    }
    void Erase(const std::string& key) override { m_batch.Delete(key); }
    void Commit() override
    {
        leveldb::WriteOptions options;
        options.sync = true;
        Check(m_db->Write(options, &m_batch));
        m_batch.Clear();
    }

private:
    leveldb::DB* m_db;
    leveldb::WriteBatch m_batch;
};

} // namespace

std::shared_ptr<LevelDBStore> LevelDBStore::Open(const std::string& dir)
{
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    Check(leveldb::DB::Open(options, dir, &db));
    return std::shared_ptr<LevelDBStore>(new LevelDBStore(db));
}

LevelDBStore::~LevelDBStore() { delete m_db; }

bool LevelDBStore::Read(const std::string& key, std::vector<uint8_t>& value) const
{
    std::string text;
    const leveldb::Status status = m_db->Get(leveldb::ReadOptions(), key, &text);
    if (status.IsNotFound()) return false;
    Check(status);
    value.assign(text.begin(), text.end());
    return true;
}

std::unique_ptr<IKeyValueIterator> LevelDBStore::NewIterator()
{
    return std::make_unique<LevelDBIterator>(m_db->NewIterator(leveldb::ReadOptions()));
}

std::unique_ptr<IKeyValueBatch> LevelDBStore::CreateBatch() { return std::make_unique<LevelDBBatch>(m_db); }

std::vector<std::pair<std::string, std::string>> LevelDBStore::Dump() const
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::unique_ptr<leveldb::Iterator> iter(m_db->NewIterator(leveldb::ReadOptions()));
    for (iter->SeekToFirst(); iter->Valid(); iter->Next()) {
        entries.emplace_back(iter->key().ToString(), iter->value().ToString());
    }
    Check(iter->status());
    return entries;
}
