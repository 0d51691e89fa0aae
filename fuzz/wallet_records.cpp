// Random record streams through the wallet record reader and the loader.
#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include "../test/wallet/storage_test_wallet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace {

// Records in memory, walked in key order like the real backends.
class MemoryDatabase : public WalletDatabase
{
public:
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> records;

    class Batch : public DatabaseBatch
    {
    public:
        explicit Batch(MemoryDatabase& db) : m_db(db) {}
        bool ReadKey(CDataStream&& key, CDataStream& value) override
        {
            auto it = m_db.records.find(key.ToBytes());
            if (it == m_db.records.end()) return false;
            value.write(it->second.data(), it->second.size());
            return true;
        }
        bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite) override
        {
            if (!overwrite && m_db.records.count(key.ToBytes())) return false;
            m_db.records[key.ToBytes()] = value.ToBytes();
            return true;
        }
        bool EraseKey(CDataStream&& key) override
        {
            m_db.records.erase(key.ToBytes());
            return true;
        }
        bool KeyExists(CDataStream&& key) override { return m_db.records.count(key.ToBytes()) > 0; }
        void FlushBatch() override {}
        void CloseBatch() override {}
        bool OpenCursor() override
        {
            m_keys.clear();
            for (const auto& [k, v] : m_db.records) m_keys.push_back(k);
            m_next = 0;
            m_open = true;
            return true;
        }
        bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override
        {
            complete = false;
            if (!m_open) return false;
            while (m_next < m_keys.size() && !m_db.records.count(m_keys[m_next])) ++m_next;
            if (m_next == m_keys.size()) {
                complete = true;
                return true;
            }
            const auto& k = m_keys[m_next++];
            const auto& v = m_db.records.at(k);
            key.write(k.data(), k.size());
            value.write(v.data(), v.size());
            return true;
        }
        void ReleaseCursor() override { m_open = false; }
        bool BeginTransaction() override { return true; }
        bool CommitTransaction() override { return true; }
        bool AbortTransaction() override { return true; }

    private:
        MemoryDatabase& m_db;
        std::vector<std::vector<uint8_t>> m_keys;
        size_t m_next = 0;
        bool m_open = false;
    };

    void OpenFile() override {}
    void AcquireRef() override {}
    void ReleaseRef() override {}
    bool Rewrite(const char*) override { return true; }
    bool Backup(const std::string&) const override { return true; }
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool FlushIfIdle() override { return false; }
    void ReloadEnvironment() override {}
    std::string DatabaseFileName() const override { return "memory"; }
    std::string FormatName() const override { return "memory"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool) override { return std::make_unique<Batch>(*this); }
};

// Input: records of a one-byte key length, the key, a two-byte value length and the value.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> Split(const uint8_t* data, size_t size)
{
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> records;
    size_t pos = 0;
    while (pos < size) {
        const size_t klen = data[pos++];
        if (pos + klen > size) break;
        std::vector<uint8_t> key(data + pos, data + pos + klen);
        pos += klen;
        if (pos + 2 > size) break;
        const size_t vlen = data[pos] | (size_t{data[pos + 1]} << 8);
        pos += 2;
        if (pos + vlen > size) break;
        std::vector<uint8_t> value(data + pos, data + pos + vlen);
        pos += vlen;
        records.emplace_back(std::move(key), std::move(value));
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams("main");
    StartSigningContext();
    static VerifyContextHandle verify_handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto records = Split(data, size);

    // Each record alone through the reader.
    {
        storage_test::RecordingWallet wallet;
        CWalletScanState state;
        for (const auto& [k, v] : records) {
            CDataStream key(k, STREAM_DISK, WALLET_STREAM_VERSION);
            CDataStream value(v, STREAM_DISK, WALLET_STREAM_VERSION);
            std::string type, error;
            wallet.LockWallet();
            ReadKeyValue(wallet, key, value, state, type, error);
            wallet.UnlockWallet();
        }
    }

    // The whole set as a wallet file through the loader.
    MemoryDatabase db;
    for (const auto& [k, v] : records) db.records[k] = v;
    storage_test::RecordingWallet wallet;
    WalletBatch batch(db);
    batch.LoadWallet(wallet);
    return 0;
}
