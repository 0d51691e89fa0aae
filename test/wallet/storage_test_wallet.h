// A wallet that records what the record reader and the loader hand it, standing in for
// the wallet core and its key managers in the storage tests.
#ifndef TVR_TEST_WALLET_STORAGE_TEST_WALLET_H
#define TVR_TEST_WALLET_STORAGE_TEST_WALLET_H

#include <wallet/walletdb.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace storage_test {

// A stored transaction in a small form of its own: hash, MWEB flag, canonical flag, the
// time flag and the order position.
class FakeTx : public WalletTxLoadView
{
public:
    uint256 hash;
    bool mweb_info = false;
    bool canonical = true;
    unsigned int time_flag = 0;
    int64_t order_pos = 0;

    FakeTx() = default;
    // Takes two null pointers and ignores them, so the result equals a default-constructed FakeTx.
    FakeTx(std::nullptr_t, std::nullptr_t) {}

    void ReadFromStream(CDataStream& value) override
    {
        // The flags travel as whole bytes, and any nonzero byte reads as true: a stored 2 loads as
        // true and would be written back as 1.
        uint8_t mweb, canon;
        uint32_t flag;
        // The field order and widths must mirror WriteToStream exactly, because the stream carries
        // no field names to catch a mismatch.
        value >> hash >> mweb >> canon >> flag >> order_pos;
        mweb_info = mweb != 0;
        canonical = canon != 0;
        time_flag = flag;
    }
    template <typename Stream>
    void WriteToStream(Stream& s) const
    {
        // The casts pin the stored widths, one byte for each flag and four for the time flag, to
        // what ReadFromStream extracts.
        s << hash << uint8_t(mweb_info) << uint8_t(canonical) << uint32_t(time_flag) << order_pos;
    }
    uint256 GetHash() const override { return hash; }
    bool HasMWEBInfo() const override { return mweb_info; }
    bool HasCanonicalInputsOrOutputs() const override { return canonical; }
    unsigned int GetTimeReceivedIsTxTime() const override { return time_flag; }
    void SetTimeReceivedIsTxTime(unsigned int value) override { time_flag = value; }
    int64_t GetOrderPos() const override { return order_pos; }
};

// Declared ahead because RecordingLegacy keeps a reference to the wallet, while the wallet's own
// definition needs RecordingLegacy.
class RecordingWallet;

class RecordingLegacy : public LegacyKeyLoader
{
public:
    // The wallet must outlive this object; that holds when the wallet creates it, since it then
    // owns it through its legacy pointer.
    explicit RecordingLegacy(RecordingWallet& wallet) : m_wallet(wallet) {}

    // LoadKey and LoadCryptedKey each refuse once the other's map has an entry, so through them at
    // most one of these two maps is ever filled.
    std::map<KeyId, CKey> keys;
    std::map<KeyId, std::pair<CPubKey, std::vector<unsigned char>>> crypted_keys;
    std::map<KeyId, KeyMetadata> key_meta;
    std::map<ScriptId, KeyMetadata> script_meta;
    std::map<int64_t, KeyPoolEntry> pool;
    std::vector<CScript> cscripts;
    std::vector<CScript> watch_only;
    std::vector<HDChainRecord> hd_chains;
    std::vector<HDChainRecord> inactive_chains;
    int64_t first_key_time = 0;

    // Like the real manager: an encrypted wallet refuses plain keys, and plain and
    // encrypted keys never live together.
    bool LoadKey(const CKey& key, const CPubKey& pubkey) override;
    bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& secret, bool) override
    {
        // Only plain keys block an encrypted one; master keys are not consulted here. A second
        // record for the same public key replaces the first.
        if (!keys.empty()) return false;
        crypted_keys[pubkey.ComputeKeyId()] = {pubkey, secret};
        return true;
    }
    void RestoreKeyMetadata(const KeyId& id, const KeyMetadata& meta) override { key_meta[id] = meta; }
    void RestoreScriptMetadata(const ScriptId& id, const KeyMetadata& meta) override { script_meta[id] = meta; }
    void RestoreKeyPoolEntry(int64_t index, const KeyPoolEntry& entry) override { pool[index] = entry; }
    bool LoadCScript(const CScript& script) override
    {
        // The limit is inclusive: a script of 520 bytes is kept, one of 521 is refused and not
        // recorded.
        if (script.size() > 520) return false;
        cscripts.push_back(script);
        return true;
    }
    void RestoreWatchOnly(const CScript& script) override { watch_only.push_back(script); }
    void RestoreHDChain(const HDChainRecord& chain) override { hd_chains.push_back(chain); }
    // Records the argument as given, without comparing it with the earlier one, so a test sees the
    // last value passed.
    void LowerFirstKeyTime(int64_t time) override { first_key_time = time; }
    // The chain restored last counts as the active one; with none restored the result is a default
    // KeyId.
    KeyId ActiveHDSeedId() const override { return hd_chains.empty() ? KeyId() : hd_chains.back().seed_id; }
    void StoreInactiveHDChain(const HDChainRecord& chain) override { inactive_chains.push_back(chain); }

private:
    RecordingWallet& m_wallet;
};

// Load calls end up in public members that a test can inspect afterwards. A few members work the
// other way: known_flags, renumber_result and the throw_in_ switches are set by a test beforehand
// to steer what the calls return or throw.
class RecordingWallet : public WalletLoadTarget
{
public:
    // Bits a wallet knows (0, 1, 32, 33, 34).
    uint64_t known_flags = 0x700000003ULL;

    // Recursive, so a thread that already holds the wallet lock may take it again; lock_depth is
    // back at 0 once each lock has been matched by an unlock.
    std::recursive_mutex mutex;
    int lock_depth = 0;
    std::vector<std::string> log;
    int version = 10500;
    std::map<DestinationVariant, std::string> labels;
    std::map<DestinationVariant, std::string> purposes;
    std::map<std::tuple<DestinationVariant, std::string>, std::string> dest_data;
    std::map<uint256, FakeTx> txs;
    std::vector<mw::Coin> coins;
    std::map<unsigned int, CMasterKey> master_keys;
    int64_t order_pos_next = 0;
    uint64_t flags = 0;
    std::map<uint256, WalletDescriptor> descriptors;
    // Null until ObtainLegacyKeyLoader is first called, and UsesLegacyKeyManager answers from
    // exactly that.
    std::unique_ptr<RecordingLegacy> legacy;

    // A vector, so the order of activations and any repeats stay visible.
    std::vector<std::tuple<uint256, OutputType, bool>> activated;
    std::map<uint256, DescriptorKeyCache> applied_caches;
    std::map<std::pair<uint256, KeyId>, CKey> descriptor_keys;
    std::map<std::pair<uint256, KeyId>, std::vector<unsigned char>> descriptor_crypt_keys;
    int keychain_loads = 0;
    std::vector<uint256> rewritten;
    int renumbered = 0;
    WalletLoadResult renumber_result = WalletLoadResult::OK;
    int origin_upgrades = 0;
    bool throw_in_cache = false;
    bool throw_in_upgrade = false;

    void LockWallet() override
    {
        mutex.lock();
        // Counted after locking here and before unlocking in UnlockWallet, so the counter changes
        // only while the mutex is held.
        ++lock_depth;
    }
    void UnlockWallet() override
    {
        --lock_depth;
        mutex.unlock();
    }
    void WalletLogLine(const std::string& text) override { log.push_back(text); }
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    void SetWalletVersion(int v) override { version = v; }
    void LoadAddressLabel(const DestinationVariant& dest, const std::string& label) override { labels[dest] = label; }
    void LoadAddressPurpose(const DestinationVariant& dest, const std::string& purpose) override
    {
        purposes[dest] = purpose;
    }
    void RestoreDestinationData(const DestinationVariant& dest, const std::string& key,
                                const std::string& value) override
    {
        dest_data[{dest, key}] = value;
    }
    bool LoadTxRecord(const uint256& id, const std::function<bool(WalletTxLoadView&)>& fill) override
    {
        FakeTx tx;
        // The callback fills a local object, so a record it rejects leaves txs untouched.
        if (!fill(tx)) return false;
        // Filed under the hash the record itself carried, not under id. A repeated hash keeps the
        // first entry: a canonical repeat throws, a non-canonical one is dropped and still
        // reported as loaded.
        auto [it, inserted] = txs.emplace(tx.GetHash(), tx);
        if (!inserted && tx.canonical) throw std::logic_error("two records of one transaction");
        return true;
    }
    void RestoreMWEBCoin(const mw::Coin& coin) override { coins.push_back(coin); }
    bool LoadMasterKey(unsigned int id, const CMasterKey& key) override
    {
        // A second record with the same id returns false, and the first key stays.
        return master_keys.emplace(id, key).second;
    }
    void LoadOrderPosNext(int64_t position) override { order_pos_next = position; }
    bool ApplyLoadedWalletFlags(uint64_t f) override
    {
        // One unknown bit rejects the whole value and leaves flags unchanged. With the default
        // mask, 0x400000001 (bits 0 and 34) passes, while 0x4 (bit 2) is refused.
        if (f & ~known_flags) return false;
        flags = f;
        return true;
    }
    // Must come before the activation, cache and key calls for the same id, which return false
    // while the id is absent from descriptors.
    void AddLoadedDescriptor(const uint256& id, const WalletDescriptor& desc) override { descriptors[id] = desc; }
    LegacyKeyLoader& ObtainLegacyKeyLoader() override
    {
        // Created once and reused, so later calls add to the same records.
        if (!legacy) legacy = std::make_unique<RecordingLegacy>(*this);
        return *legacy;
    }
    LegacyKeyLoader* GetLegacyKeyLoaderIfAny() override { return legacy.get(); }

    bool ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal) override
    {
        if (!descriptors.count(id)) return false;
        activated.emplace_back(id, type, internal);
        return true;
    }
    bool ApplyDescriptorCache(const uint256& id, const DescriptorKeyCache& cache) override
    {
        if (!descriptors.count(id)) return false;
        // Checked after the id, so an unknown descriptor still returns false instead of throwing,
        // and a throw leaves no cache recorded.
        if (throw_in_cache) throw std::runtime_error("Error: Unable to expand wallet descriptor from cache");
        applied_caches[id] = cache;
        return true;
    }
    bool RestoreDescriptorKey(const uint256& id, const KeyId& key_id, const CKey& key) override
    {
        if (!descriptors.count(id)) return false;
        // Keyed by descriptor and key id together, so one key may be stored under two descriptors.
        descriptor_keys[{id, key_id}] = key;
        return true;
    }
    bool RestoreEncryptedDescriptorKey(const uint256& id, const KeyId& key_id, const CPubKey&,
                                       const std::vector<unsigned char>& secret) override
    {
        if (!descriptors.count(id)) return false;
        descriptor_crypt_keys[{id, key_id}] = secret;
        return true;
    }
    bool UsesLegacyKeyManager() override { return legacy != nullptr; }
    void LoadMWEBKeychainOfActiveManager() override { ++keychain_loads; }
    bool RewriteTransaction(const uint256& id, WalletBatch& batch) override
    {
        auto it = txs.find(id);
        if (it == txs.end()) return false;
        // Noted before the write, so rewritten also lists a transaction whose PutTransaction then
        // fails; an unknown id is not listed.
        rewritten.push_back(id);
        return batch.PutTransaction(it->second);
    }
    WalletLoadResult RenumberTransactionOrder() override
    {
        // Counted whatever the result, so a test can see the call even when renumber_result is a
        // failure.
        ++renumbered;
        return renumber_result;
    }
    void UpgradeKeyOriginMetadata() override
    {
        // Incremented before the possible throw, so a failed upgrade still counts as attempted.
        ++origin_upgrades;
        if (throw_in_upgrade) throw std::runtime_error("upgrade failed");
    }
};

// Defined down here because it reads master_keys, which needs the complete RecordingWallet.
inline bool RecordingLegacy::LoadKey(const CKey& key, const CPubKey& pubkey)
{
    // Judges by what has loaded so far, so record order matters: a master key loaded first makes
    // every later plain key fail, even with no encrypted key present yet.
    if (!crypted_keys.empty() || !m_wallet.master_keys.empty()) return false;
    keys[pubkey.ComputeKeyId()] = key;
    return true;
}

} // namespace storage_test

#endif // TVR_TEST_WALLET_STORAGE_TEST_WALLET_H
