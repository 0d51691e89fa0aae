// Fixtures of the key-manager tests: a database in memory that can be told to fail
// writes, and a stand-in for the wallet behind WalletStorage that checks the lock order.
#ifndef TVR_TEST_WALLET_SPKM_TEST_UTIL_H
#define TVR_TEST_WALLET_SPKM_TEST_UTIL_H

#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace spkm_test {

using Bytes = std::vector<unsigned char>;

// Records in a map, shared by every batch of the database.
class MemoryDatabase;

// A batch owns nothing but its cursor: the records, the mutex and the open transaction belong to
// the database, so a write through one batch is at once visible to the others. It keeps a
// reference, so the database must outlive it.
class MemoryBatch : public DatabaseBatch
{
public:
    explicit MemoryBatch(MemoryDatabase& db) : m_db(db) {}
    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool KeyExists(CDataStream&& key) override;
    void FlushBatch() override {}
    void CloseBatch() override {}
    bool OpenCursor() override;
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override;
    void ReleaseCursor() override {}
    bool BeginTransaction() override;
    bool CommitTransaction() override;
    bool AbortTransaction() override;

private:
    MemoryDatabase& m_db;
    // Copy of all records made by OpenCursor, so writes and erases during a walk neither disturb
    // it nor show up in it.
    std::vector<std::pair<Bytes, Bytes>> m_cursor;
    size_t m_cursor_pos = 0;
};

class MemoryDatabase : public WalletDatabase
{
public:
    void OpenFile() override {}
    void AcquireRef() override {}
    void ReleaseRef() override {}
    bool Rewrite(const char* = nullptr) override { return true; }
    bool Backup(const std::string&, std::string&) const override { return true; }
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool FlushIfIdle() override { return true; }
    void ReloadEnvironment() override {}
    std::string DatabaseFileName() const override { return "memory"; }
    std::string FormatName() const override { return "memory"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool = true) override { return std::make_unique<MemoryBatch>(*this); }

    // The record type of a key (its leading string).
    static std::string TypeOf(const Bytes& key)
    {
        // A key begins with its type serialized as a string, a length followed by the characters:
        // 04 'p' 'o' 'o' 'l' gives "pool". A key that does not start this way makes the extraction
        // throw.
        CDataStream s(key, STREAM_DISK, WALLET_STREAM_VERSION);
        std::string type;
        s >> type;
        return type;
    }

    // Records of one type, keys without the type string.
    std::map<Bytes, Bytes> RecordsOfType(const std::string& type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<Bytes, Bytes> out;
        for (const auto& [key, value] : m_records) {
            // Cuts off one length byte plus the type, 5 bytes for "pool". One byte is enough only
            // for types shorter than 253 characters, beyond which the length prefix grows.
            if (TypeOf(key) == type) out.emplace(Bytes(key.begin() + 1 + type.size(), key.end()), value);
        }
        return out;
    }
    // Takes m_mutex inside RecordsOfType. The mutex is not recursive, so the caller must not hold
    // it already.
    size_t CountOfType(const std::string& type) const { return RecordsOfType(type).size(); }

    // Writes of records of this type fail while set.
    std::string fail_writes_of_type;
    // Counts successful WriteKey calls only. Refused writes and erases do not raise it, and an
    // aborted transaction does not lower it.
    std::atomic<unsigned int> writes{0};

    mutable std::mutex m_mutex;
    // Ordered by the raw key bytes, which is also the order in which a cursor walks.
    std::map<Bytes, Bytes> m_records;
    // Transaction: the records as they were when it began.
    std::optional<std::map<Bytes, Bytes>> m_before_txn;
};

inline bool MemoryBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    const auto it = m_db.m_records.find(Bytes(key.begin(), key.end()));
    if (it == m_db.m_records.end()) return false;
    // Cleared only on a hit: the found record replaces what the stream held, while a missing key
    // leaves the caller's stream as it was.
    value.clear();
    value.write(it->second.data(), it->second.size());
    return true;
}

inline bool MemoryBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    const Bytes k(key.begin(), key.end());
    // Tested before anything changes, so a refused write leaves both the records and the counter
    // alone. The type is decoded only when a failure is requested; otherwise a key need not begin
    // with a string.
    if (!m_db.fail_writes_of_type.empty() && MemoryDatabase::TypeOf(k) == m_db.fail_writes_of_type) return false;
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    // Without overwrite an existing key keeps its old value and the call fails.
    if (!overwrite && m_db.m_records.count(k)) return false;
    m_db.m_records[k] = Bytes(value.begin(), value.end());
    ++m_db.writes;
    return true;
}

inline bool MemoryBatch::EraseKey(CDataStream&& key)
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    // Erasing an absent key succeeds too; the number of removed records is ignored.
    m_db.m_records.erase(Bytes(key.begin(), key.end()));
    return true;
}

inline bool MemoryBatch::KeyExists(CDataStream&& key)
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    return m_db.m_records.count(Bytes(key.begin(), key.end())) > 0;
}

inline bool MemoryBatch::OpenCursor()
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    m_cursor.assign(m_db.m_records.begin(), m_db.m_records.end());
    m_cursor_pos = 0;
    return true;
}

// The end of the walk is a success with complete set, not a failure, and leaves key and value
// untouched, so callers must look at complete before using them. Without a prior OpenCursor the
// copy is empty and the walk ends at once.
inline bool MemoryBatch::ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete)
{
    complete = false;
    if (m_cursor_pos >= m_cursor.size()) {
        complete = true;
        return true;
    }
    key.clear();
    value.clear();
    const auto& [k, v] = m_cursor[m_cursor_pos++];
    key.write(k.data(), k.size());
    value.write(v.data(), v.size());
    return true;
}

inline bool MemoryBatch::BeginTransaction()
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    // There is one snapshot for the whole database, so a second begin fails whichever batch asks.
    if (m_db.m_before_txn) return false;
    m_db.m_before_txn = m_db.m_records;
    return true;
}

inline bool MemoryBatch::CommitTransaction()
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    if (!m_db.m_before_txn) return false;
    // Writes went straight into m_records, so committing only has to drop the snapshot.
    m_db.m_before_txn.reset();
    return true;
}

inline bool MemoryBatch::AbortTransaction()
{
    std::lock_guard<std::mutex> lock(m_db.m_mutex);
    if (!m_db.m_before_txn) return false;
    // Puts back the whole map, which also undoes what other batches wrote since the transaction
    // began.
    m_db.m_records = *m_db.m_before_txn;
    m_db.m_before_txn.reset();
    return true;
}

// The wallet as a key manager sees it.
class FakeWalletStorage : public WalletStorage
{
public:
    explicit FakeWalletStorage(WalletDatabase& db) : m_db(db) {}

    std::string DisplayName() const override { return "[test]"; }
    WalletDatabase& GetWalletDatabase() override { return m_db; }
    // Reads the atomic without the wallet mutex. With several bits in the argument, one that is
    // set is enough.
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags.load() & flag) != 0; }
    void ClearBlankWalletFlag(WalletBatch& batch) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Inverted at 64 bits, so every other flag is kept, the upper half included.
        m_flags &= ~uint64_t{WALLET_FLAG_BLANK_WALLET};
        batch.PutWalletFlags(m_flags);
    }
    bool CanSupportFeature(WalletFeature feature) const override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_version >= feature;
    }
    void RaiseMinVersion(WalletFeature feature, WalletBatch* batch = nullptr) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The version never goes down. It starts at FEATURE_LATEST, so a test must lower m_version
        // before a raise to a feature up to that one has an effect.
        if (m_version >= feature) return;
        m_version = feature;
        // Up to FEATURE_ENCRYPTION the new version stays in memory and no record is written.
        if (feature <= FEATURE_ENCRYPTION) return;
        // With the caller's batch the record joins the work already under way there; a batch of
        // its own is opened only when none is given.
        if (batch) {
            batch->PutMinVersion(m_version);
        } else {
            WalletBatch own(m_db);
            own.PutMinVersion(m_version);
        }
    }
    const MasterKeyMaterial& EncryptionKeyMaterial() const override { return m_material; }
    bool HasMasterKeys() const override { return m_has_master_keys; }
    bool IsWalletLocked() const override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Empty material alone does not mean locked: a wallet without master keys has none and
        // counts as unlocked.
        return m_has_master_keys && m_material.empty();
    }

    // A wrong order is counted, not refused, so a test must look at lock_order_violations
    // afterwards. Taking the lock again at depth 1 or more is fine even with a manager's lock
    // held, since this thread already owns the wallet lock.
    void AcquireWalletLock() const override
    {
        // Taking the wallet lock while holding only a manager's lock inverts the order.
        if (ManagerLocksHeldByThisThread() > 0 && t_depth == 0) ++lock_order_violations;
        m_mutex.lock();
        ++t_depth;
    }
    void ReleaseWalletLock() const override
    {
        --t_depth;
        m_mutex.unlock();
    }

    // Encrypted with this master key, unlocked.
    void SetEncrypted(const MasterKeyMaterial& material)
    {
        m_has_master_keys = true;
        m_material = material;
    }
    // Forgets the material but keeps m_has_master_keys, which is what makes IsWalletLocked true.
    // Unlock does not set that flag, so SetEncrypted must come first.
    void Lock() { m_material.clear(); }
    void Unlock(const MasterKeyMaterial& material) { m_material = material; }

    std::atomic<uint64_t> m_flags{0};
    int m_version = FEATURE_LATEST;
    // Shared by all instances and not reset between tests of one process.
    static inline std::atomic<unsigned int> lock_order_violations{0};

private:
    WalletDatabase& m_db;
    // Recursive because a thread that holds it through AcquireWalletLock may call methods here
    // that lock it again.
    mutable std::recursive_mutex m_mutex;
    bool m_has_master_keys = false;
    MasterKeyMaterial m_material;
    static inline thread_local unsigned int t_depth = 0;
};

inline CKey KeyFromHex(const std::string& hex, bool compressed = true)
{
    const Bytes bytes = HexToBytes(hex);
    CKey key;
    key.Set(bytes.begin(), bytes.end(), compressed);
    return key;
}

inline std::string Hex(const unsigned char* data, size_t size) { return EncodeHex(data, size); }
inline std::string Hex(const CPubKey& key) { return EncodeHex(key.data(), key.size()); }

} // namespace spkm_test

#endif // TVR_TEST_WALLET_SPKM_TEST_UTIL_H
