// A wallet database in memory for tests and fuzz targets: records in one map shared by
// every batch, writes that fail on request, transactions (whose writes the batch that
// made them reads back before they are committed), a rewrite that drops a key
// prefix, and counters of writes, rewrites and batch flushes. Kept free of the wallet
// object and of GoogleTest so that fuzz targets can use it too.
#ifndef TVR_TEST_WALLET_MEMORY_DATABASE_H
#define TVR_TEST_WALLET_MEMORY_DATABASE_H

#include <streams.h>
#include <util/strencodings.h>
#include <wallet/db.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet_test {

using Bytes = std::vector<unsigned char>;

class MemoryDatabase;

class MemoryBatch : public DatabaseBatch
{
public:
    explicit MemoryBatch(MemoryDatabase& db) : m_db(db) {}
    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool KeyExists(CDataStream&& key) override;
    void FlushBatch() override;
    void CloseBatch() override {}
    bool OpenCursor() override;
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override;
    void ReleaseCursor() override;
    bool BeginTransaction() override;
    bool CommitTransaction() override;
    bool AbortTransaction() override;

private:
    MemoryDatabase& m_db;
    // The keys present when the cursor was opened; a record erased during the walk is
    // skipped, like the real backends do.
    std::vector<Bytes> m_cursor;
    size_t m_cursor_pos = 0;
    bool m_cursor_open = false;
    std::map<Bytes, std::optional<Bytes>> m_pending;
    bool m_in_txn = false;

    // The value this batch sees: its own transaction's writes first.
    const Bytes* Find(const Bytes& key) const;
    // A write refused on request; false.
    bool RefuseWrite();
};

// Records in a map shared by every batch; writes fail on request.
class MemoryDatabase : public WalletDatabase
{
public:
    std::map<Bytes, Bytes> records;
    int writes = 0;
    bool fail_writes = false;
    // The reason a refused write notes, as a real backend does; none when empty.
    std::string fail_reason;
    bool fail_begin = false;
    int rewrites = 0;
    std::string last_rewrite_prefix;
    int batch_flushes = 0;

    void OpenFile() override {}
    void AcquireRef() override {}
    void ReleaseRef() override {}
    bool Rewrite(const char* skip_prefix = nullptr) override
    {
        ++rewrites;
        last_rewrite_prefix = skip_prefix ? skip_prefix : "";
        if (skip_prefix) {
            const std::string prefix(skip_prefix);
            for (auto it = records.begin(); it != records.end();) {
                const bool skip = it->first.size() >= prefix.size() &&
                                  std::equal(prefix.begin(), prefix.end(), it->first.begin());
                it = skip ? records.erase(it) : std::next(it);
            }
        }
        return true;
    }
    bool Backup(const std::string&, std::string&) const override { return true; }
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool FlushIfIdle() override { return true; }
    void ReloadEnvironment() override {}
    std::string DatabaseFileName() const override { return "memory"; }
    std::string FormatName() const override { return "memory"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool = true) override { return std::make_unique<MemoryBatch>(*this); }

    static std::string TypeOf(const Bytes& key);
    // Keys (without their type string) and values of the records of one type.
    std::map<Bytes, Bytes> RecordsOfType(const std::string& type) const;
    size_t CountOfType(const std::string& type) const { return RecordsOfType(type).size(); }
    // The value stored under a key built from its parts.
    template <typename K>
    std::optional<Bytes> ValueOf(const K& key) const
    {
        CDataStream s = MakeRecordStream();
        s << key;
        const auto it = records.find(Bytes(s.begin(), s.end()));
        if (it == records.end()) return std::nullopt;
        return it->second;
    }

    // Records addressed by the hex of their whole key; Get is empty for a missing record.
    void Put(const std::string& key_hex, const std::string& value_hex)
    {
        records[HexToBytes(key_hex)] = HexToBytes(value_hex);
    }
    bool Has(const std::string& key_hex) const { return records.count(HexToBytes(key_hex)) > 0; }
    std::string Get(const std::string& key_hex) const
    {
        const auto it = records.find(HexToBytes(key_hex));
        return it == records.end() ? "" : EncodeHex(it->second.data(), it->second.size());
    }
};

inline const Bytes* MemoryBatch::Find(const Bytes& key) const
{
    if (m_in_txn) {
        const auto pending = m_pending.find(key);
        if (pending != m_pending.end()) return pending->second ? &*pending->second : nullptr;
    }
    const auto it = m_db.records.find(key);
    return it == m_db.records.end() ? nullptr : &it->second;
}

inline bool MemoryBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    const Bytes* found = Find(Bytes(key.begin(), key.end()));
    if (found == nullptr) return false;
    value = CDataStream(*found, STREAM_DISK, WALLET_STREAM_VERSION);
    return true;
}

inline bool MemoryBatch::RefuseWrite()
{
    if (!m_db.fail_reason.empty()) m_db.NoteWriteFailure(m_db.fail_reason);
    return false;
}

inline bool MemoryBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (m_db.fail_writes) return RefuseWrite();
    ++m_db.writes;
    const Bytes k(key.begin(), key.end());
    if (!overwrite && Find(k) != nullptr) return false;
    if (m_in_txn) {
        m_pending[k] = Bytes(value.begin(), value.end());
    } else {
        m_db.records[k] = Bytes(value.begin(), value.end());
    }
    return true;
}

inline bool MemoryBatch::EraseKey(CDataStream&& key)
{
    if (m_db.fail_writes) return RefuseWrite();
    const Bytes k(key.begin(), key.end());
    if (m_in_txn) {
        m_pending[k] = std::nullopt;
    } else {
        m_db.records.erase(k);
    }
    return true;
}

inline bool MemoryBatch::KeyExists(CDataStream&& key)
{
    return Find(Bytes(key.begin(), key.end())) != nullptr;
}

inline void MemoryBatch::FlushBatch()
{
    ++m_db.batch_flushes;
}

inline bool MemoryBatch::OpenCursor()
{
    m_cursor.clear();
    std::set<Bytes> keys;
    for (const auto& record : m_db.records) keys.insert(record.first);
    if (m_in_txn) {
        for (const auto& [k, v] : m_pending) keys.insert(k);
    }
    m_cursor.assign(keys.begin(), keys.end());
    m_cursor_pos = 0;
    m_cursor_open = true;
    return true;
}

inline bool MemoryBatch::ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete)
{
    complete = false;
    if (!m_cursor_open) return false;
    while (m_cursor_pos < m_cursor.size() && Find(m_cursor[m_cursor_pos]) == nullptr) ++m_cursor_pos;
    if (m_cursor_pos == m_cursor.size()) {
        complete = true;
        return true;
    }
    const Bytes& k = m_cursor[m_cursor_pos++];
    key = CDataStream(k, STREAM_DISK, WALLET_STREAM_VERSION);
    value = CDataStream(*Find(k), STREAM_DISK, WALLET_STREAM_VERSION);
    return true;
}

inline void MemoryBatch::ReleaseCursor()
{
    m_cursor.clear();
    m_cursor_pos = 0;
    m_cursor_open = false;
}

inline bool MemoryBatch::BeginTransaction()
{
    if (m_db.fail_begin || m_in_txn) return false;
    m_in_txn = true;
    m_pending.clear();
    return true;
}

inline bool MemoryBatch::CommitTransaction()
{
    if (!m_in_txn) return false;
    for (auto& [k, v] : m_pending) {
        if (v) {
            m_db.records[k] = *v;
        } else {
            m_db.records.erase(k);
        }
    }
    m_pending.clear();
    m_in_txn = false;
    return true;
}

inline bool MemoryBatch::AbortTransaction()
{
    if (!m_in_txn) return false;
    m_pending.clear();
    m_in_txn = false;
    return true;
}

inline std::string MemoryDatabase::TypeOf(const Bytes& key)
{
    CDataStream s(key, STREAM_DISK, WALLET_STREAM_VERSION);
    std::string type;
    s >> type;
    return type;
}

inline std::map<Bytes, Bytes> MemoryDatabase::RecordsOfType(const std::string& type) const
{
    std::map<Bytes, Bytes> out;
    for (const auto& [key, value] : records) {
        if (TypeOf(key) != type) continue;
        CDataStream s(key, STREAM_DISK, WALLET_STREAM_VERSION);
        std::string ignored;
        s >> ignored;
        out[Bytes(s.begin(), s.end())] = value;
    }
    return out;
}

} // namespace wallet_test

#endif // TVR_TEST_WALLET_MEMORY_DATABASE_H
