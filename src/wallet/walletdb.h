// Wallet records: the thirty record types with their stored values, the typed batch
// that writes them, and the reader and loader that hand them to the wallet.
#ifndef TVR_WALLET_WALLETDB_H
#define TVR_WALLET_WALLETDB_H

#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/salvage.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The record-type strings; their text is part of the file format.
namespace DBKeys {
extern const std::string ACENTRY;
extern const std::string ACTIVEEXTERNALSPK;
extern const std::string ACTIVEINTERNALSPK;
extern const std::string BESTBLOCK_NOMERKLE;
extern const std::string BESTBLOCK;
extern const std::string MWEB_COIN;
extern const std::string CRYPTED_KEY;
extern const std::string CSCRIPT;
extern const std::string DEFAULTKEY;
extern const std::string DESTDATA;
extern const std::string FLAGS;
extern const std::string HDCHAIN;
extern const std::string KEYMETA;
extern const std::string KEY;
extern const std::string MASTER_KEY;
extern const std::string MINVERSION;
extern const std::string NAME;
extern const std::string OLD_KEY;
extern const std::string ORDERPOSNEXT;
extern const std::string POOL;
extern const std::string PURPOSE;
extern const std::string SETTINGS;
extern const std::string TX;
extern const std::string VERSION;
extern const std::string WALLETDESCRIPTOR;
extern const std::string WALLETDESCRIPTORCACHE;
extern const std::string WALLETDESCRIPTORCKEY;
extern const std::string WALLETDESCRIPTORKEY;
extern const std::string WATCHMETA;
extern const std::string WATCHS;

// All thirty, in the order they are built.
const std::vector<std::string>& AllRecordTypes();
} // namespace DBKeys

// Metadata of a key or a watched script ("keymeta", "watchmeta").
class KeyMetadata
{
public:
    static constexpr int VERSION_BASIC = 1;
    static constexpr int VERSION_WITH_HDDATA = 10;
    static constexpr int VERSION_WITH_KEY_ORIGIN = 12;
    static constexpr int VERSION_WITH_MWEB_INDEX = 14;
    static constexpr int CURRENT_VERSION = VERSION_WITH_MWEB_INDEX;

    int32_t version = CURRENT_VERSION;
    int64_t creation_time = 0; // 0: unknown
    std::string hdKeypath;
    KeyId seed_id;
    KeyOrigin origin;
    bool has_origin = false;
    std::optional<uint32_t> mweb_index;

    KeyMetadata() = default;
    explicit KeyMetadata(int64_t create_time) : creation_time(create_time) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, version);
        ::Serialize(s, creation_time);
        if (version >= VERSION_WITH_HDDATA) {
            ::Serialize(s, hdKeypath);
            ::Serialize(s, seed_id);
        }
        if (version >= VERSION_WITH_KEY_ORIGIN) {
            ::Serialize(s, origin);
            ::Serialize(s, has_origin);
        }
        if (version >= VERSION_WITH_MWEB_INDEX) ::Serialize(s, mweb_index);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, version);
        ::Unserialize(s, creation_time);
        if (version >= VERSION_WITH_HDDATA) {
            ::Unserialize(s, hdKeypath);
            ::Unserialize(s, seed_id);
        }
        if (version >= VERSION_WITH_KEY_ORIGIN) {
            ::Unserialize(s, origin);
            ::Unserialize(s, has_origin);
        }
        if (version >= VERSION_WITH_MWEB_INDEX) ::Unserialize(s, mweb_index);
    }
};

// The legacy HD chain ("hdchain"): counters of each branch and the seed they come from.
class HDChainRecord
{
public:
    static constexpr int VERSION_HD_BASE = 1;
    static constexpr int VERSION_HD_CHAIN_SPLIT = 2;
    static constexpr int VERSION_HD_MWEB = 3;
    static constexpr int VERSION_HD_MWEB_WATCH = 4;
    static constexpr int CURRENT_VERSION = VERSION_HD_MWEB_WATCH;

    uint32_t external_counter = 0;
    uint32_t internal_counter = 0;
    uint32_t mweb_counter = 0;
    KeyId seed_id;
    std::optional<SecretKey> mweb_scan_secret;
    int32_t version = CURRENT_VERSION;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, version);
        ::Serialize(s, external_counter);
        ::Serialize(s, seed_id);
        if (version >= VERSION_HD_CHAIN_SPLIT) ::Serialize(s, internal_counter);
        if (version >= VERSION_HD_MWEB) ::Serialize(s, mweb_counter);
        if (version >= VERSION_HD_MWEB_WATCH) ::Serialize(s, mweb_scan_secret);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, version);
        ::Unserialize(s, external_counter);
        ::Unserialize(s, seed_id);
        if (version >= VERSION_HD_CHAIN_SPLIT) ::Unserialize(s, internal_counter);
        if (version >= VERSION_HD_MWEB) ::Unserialize(s, mweb_counter);
        if (version >= VERSION_HD_MWEB_WATCH) ReadOptionalSecretKey(s, mweb_scan_secret);
    }
};

// A key-pool entry ("pool").
class KeyPoolEntry
{
public:
    int64_t creation_time;
    CPubKey vchPubKey;
    bool internal = false;
    bool pre_split = false;
    bool mweb = false;

    KeyPoolEntry();
    KeyPoolEntry(const CPubKey& pubkey, bool internal_in, bool mweb_in);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, int32_t{WALLET_STREAM_VERSION});
        ::Serialize(s, creation_time);
        ::Serialize(s, vchPubKey);
        ::Serialize(s, internal);
        ::Serialize(s, pre_split);
        ::Serialize(s, mweb);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int32_t stream_version;
        ::Unserialize(s, stream_version);
        ::Unserialize(s, creation_time);
        ::Unserialize(s, vchPubKey);
        // Older entries end after the key or after the internal flag.
        internal = !s.empty() && ReadFlag(s);
        pre_split = !s.empty() && ReadFlag(s);
        mweb = !s.empty() && ReadFlag(s);
    }

private:
    template <typename Stream>
    static bool ReadFlag(Stream& s)
    {
        bool b;
        ::Unserialize(s, b);
        return b;
    }
};

// A descriptor and its progress ("walletdescriptor"); its key cache is stored apart.
class WalletDescriptor
{
public:
    std::shared_ptr<Descriptor> descriptor;
    int64_t creation_time = 0;
    int32_t range_start = 0;
    int32_t range_end = 0;
    int32_t next_index = 0;
    DescriptorKeyCache cache;

    WalletDescriptor() = default;
    WalletDescriptor(std::shared_ptr<Descriptor> desc, int64_t time, int32_t start, int32_t end, int32_t next)
        : descriptor(std::move(desc)), creation_time(time), range_start(start), range_end(end), next_index(next)
    {
    }

    // Parses the stored text (checksum required); throws an I/O-stream failure when it
    // does not parse.
    void ParseStoredDescriptor(const std::string& text);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, descriptor->Render());
        ::Serialize(s, static_cast<uint64_t>(creation_time));
        ::Serialize(s, next_index);
        ::Serialize(s, range_start);
        ::Serialize(s, range_end);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::string text;
        uint64_t time;
        ::Unserialize(s, text);
        ::Unserialize(s, time);
        ::Unserialize(s, next_index);
        ::Unserialize(s, range_start);
        ::Unserialize(s, range_end);
        creation_time = static_cast<int64_t>(time);
        ParseStoredDescriptor(text);
    }
};

// The value of an "mweb_coin" record (also used inside wallet transaction records).
template <typename Stream>
void SerializeMWEBCoin(Stream& s, const mw::Coin& coin)
{
    coin.Serialize(s);
}

template <typename Stream>
void UnserializeMWEBCoin(Stream& s, mw::Coin& coin)
{
    coin.Unserialize(s);
}

// ---- What loading hands over

enum class WalletLoadResult {
    OK = 0,
    CORRUPT = 1,
    DAMAGED_RECORDS = 2,
    TOO_NEW = 3,
    LOAD_FAILED = 4,
    NEEDS_REWRITE = 5,
};

class WalletBatch;

// One stored wallet transaction while its record is read.
class WalletTxLoadView
{
public:
    virtual ~WalletTxLoadView() = default;
    virtual void ReadFromStream(CDataStream& value) = 0;
    virtual uint256 GetHash() const = 0;
    virtual bool HasMWEBInfo() const = 0;
    virtual bool HasCanonicalInputsOrOutputs() const = 0;
    virtual unsigned int GetTimeReceivedIsTxTime() const = 0;
    virtual void SetTimeReceivedIsTxTime(unsigned int value) = 0;
    virtual int64_t GetOrderPos() const = 0;
};

// What the record reader hands to the legacy key manager.
class LegacyKeyLoader
{
public:
    virtual ~LegacyKeyLoader() = default;
    virtual bool LoadKey(const CKey& key, const CPubKey& pubkey) = 0;
    virtual bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                                bool checksum_valid) = 0;
    virtual void RestoreKeyMetadata(const KeyId& id, const KeyMetadata& meta) = 0;
    virtual void RestoreScriptMetadata(const ScriptId& id, const KeyMetadata& meta) = 0;
    virtual void RestoreKeyPoolEntry(int64_t index, const KeyPoolEntry& entry) = 0;
    virtual bool LoadCScript(const CScript& script) = 0;
    virtual void RestoreWatchOnly(const CScript& script) = 0;
    virtual void RestoreHDChain(const HDChainRecord& chain) = 0;

    // After the pass.
    virtual void LowerFirstKeyTime(int64_t time) = 0;
    virtual KeyId ActiveHDSeedId() const = 0;
    virtual void StoreInactiveHDChain(const HDChainRecord& chain) = 0;
};

// What the record reader and the loader hand to the wallet.
class WalletLoadTarget
{
public:
    virtual ~WalletLoadTarget() = default;

    // The wallet lock (re-entrant); locking failure throws std::system_error.
    virtual void LockWallet() = 0;
    virtual void UnlockWallet() = 0;
    // Writes one log line with the wallet's display name in front.
    virtual void WalletLogLine(const std::string& text) = 0;

    virtual void SetWalletVersion(int version) = 0;
    virtual void LoadAddressLabel(const DestinationVariant& dest, const std::string& label) = 0;
    virtual void LoadAddressPurpose(const DestinationVariant& dest, const std::string& purpose) = 0;
    virtual void RestoreDestinationData(const DestinationVariant& dest, const std::string& key,
                                        const std::string& value) = 0;
    // Makes a fresh transaction record, fills it with fill (which may refuse) and keeps it.
    virtual bool LoadTxRecord(const uint256& id, const std::function<bool(WalletTxLoadView&)>& fill) = 0;
    virtual void RestoreMWEBCoin(const mw::Coin& coin) = 0;
    // False when a master key with that id is held already.
    virtual bool LoadMasterKey(unsigned int id, const CMasterKey& master_key) = 0;
    virtual void LoadOrderPosNext(int64_t position) = 0;
    // False for unknown flags that cannot be tolerated.
    virtual bool ApplyLoadedWalletFlags(uint64_t flags) = 0;
    virtual void AddLoadedDescriptor(const uint256& id, const WalletDescriptor& descriptor) = 0;
    // The legacy key manager, made when there is none yet.
    virtual LegacyKeyLoader& ObtainLegacyKeyLoader() = 0;
    virtual LegacyKeyLoader* GetLegacyKeyLoaderIfAny() = 0;

    // After the pass. The operations on a manager id are false when no manager of that id
    // was loaded.
    virtual bool ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal) = 0;
    virtual bool ApplyDescriptorCache(const uint256& id, const DescriptorKeyCache& cache) = 0;
    virtual bool RestoreDescriptorKey(const uint256& id, const KeyId& key_id, const CKey& key) = 0;
    virtual bool RestoreEncryptedDescriptorKey(const uint256& id, const KeyId& key_id, const CPubKey& pubkey,
                                               const std::vector<unsigned char>& crypted_secret) = 0;
    virtual bool UsesLegacyKeyManager() = 0;
    // Loads the MWEB keychain of the active external MWEB manager, when there is one.
    virtual void LoadMWEBKeychainOfActiveManager() = 0;
    // Stores the loaded transaction again; false when no transaction of that id is held.
    virtual bool RewriteTransaction(const uint256& id, WalletBatch& batch) = 0;
    virtual WalletLoadResult RenumberTransactionOrder() = 0;
    virtual void UpgradeKeyOriginMetadata() = 0;
};

// What one pass over the records collects for the steps after it.
struct CWalletScanState {
    unsigned int m_plain_keys = 0;
    unsigned int m_encrypted_keys = 0;
    unsigned int m_watch_keys = 0;
    unsigned int m_key_meta = 0;
    unsigned int m_unknown_records = 0;
    bool m_encrypted = false;
    bool m_unordered = false;
    std::vector<uint256> m_tx_to_rewrite;
    std::vector<uint256> m_tx_to_erase;
    std::set<uint256> m_tx_loaded;
    std::map<OutputType, uint256> m_active_external_spks;
    std::map<OutputType, uint256> m_active_internal_spks;
    std::map<uint256, DescriptorKeyCache> m_descriptor_caches;
    std::map<std::pair<uint256, KeyId>, CKey> m_descriptor_keys;
    std::map<std::pair<uint256, KeyId>, std::pair<CPubKey, std::vector<unsigned char>>> m_descriptor_crypt_keys;
    std::map<KeyId, HDChainRecord> m_hd_chains;
};

using RecordFilter = std::function<bool(const std::string& type)>;

// Decodes one record by its type and hands its content to the wallet, or to the scan
// state. Never throws: a record that cannot be read gives false with a reason.
bool ReadKeyValue(WalletLoadTarget& wallet, CDataStream& key, CDataStream& value, CWalletScanState& state,
                  std::string& type, std::string& error, const RecordFilter& filter = {});
// The same with a scan state of its own, taking the wallet lock itself.
bool ReadKeyValueLocked(WalletLoadTarget& wallet, CDataStream& key, CDataStream& value, std::string& type,
                        std::string& error, const RecordFilter& filter = {});

// The stored form the batch's writers give a "key", "ckey", "mkey" or "hdchain" record,
// rebuilt from the values read out of the stored bytes: whatever the reader passes over
// (bytes after a public key, an old record without its hash) never reaches a new file.
// False when the bytes do not read as one of those records.
bool CanonicalKeyRecord(const SerializeData& key, const SerializeData& value, SerializeData& key_out,
                        SerializeData& value_out);

// ---- The typed batch

class WalletBatch
{
public:
    explicit WalletBatch(WalletDatabase& database, bool flush_on_close = true)
        : m_batch(database.NewBatch(flush_on_close)), m_database(database)
    {
    }
    WalletBatch(const WalletBatch&) = delete;
    WalletBatch& operator=(const WalletBatch&) = delete;

    bool PutName(const std::string& address, const std::string& label);
    bool DeleteName(const std::string& address);
    bool PutPurpose(const std::string& address, const std::string& purpose);
    bool DeletePurpose(const std::string& address);

    // The value is written by the wallet transaction's own writer.
    template <typename WalletTx>
    bool PutTransaction(const WalletTx& wtx)
    {
        return WriteIC(std::make_pair(DBKeys::TX, wtx.GetHash()), TxWriter<WalletTx>{wtx});
    }
    bool DeleteTransaction(const uint256& id);
    bool PutMWEBCoin(const mw::Coin& coin);

    bool PutKeyMetadata(const KeyMetadata& meta, const CPubKey& pubkey, bool overwrite);
    bool PutKey(const CPubKey& pubkey, const CPrivKey& privkey, const KeyMetadata& meta);
    bool PutEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                         const KeyMetadata& meta);
    bool PutMasterKey(unsigned int id, const CMasterKey& master_key);
    bool PutCScript(const ScriptId& id, const CScript& script);
    bool PutWatchedScript(const CScript& script, const KeyMetadata& meta);
    bool DeleteWatchedScript(const CScript& script);

    // A block locator is the list of its block hashes.
    bool PutBestBlockLocator(const std::vector<uint256>& locator);
    bool GetBestBlockLocator(std::vector<uint256>& locator);

    bool PutOrderPosNext(int64_t position);
    bool PutPoolEntry(int64_t index, const KeyPoolEntry& entry);
    bool GetPoolEntry(int64_t index, KeyPoolEntry& entry);
    bool DeletePoolEntry(int64_t index);
    bool PutMinVersion(int version);
    bool PutHDChain(const HDChainRecord& chain);
    bool PutWalletFlags(uint64_t flags);
    bool PutDestData(const std::string& address, const std::string& key, const std::string& value);
    bool DeleteDestData(const std::string& address, const std::string& key);
    bool PutActiveSpkMan(OutputType type, const uint256& id, bool internal);

    bool PutWalletDescriptor(const uint256& id, const WalletDescriptor& descriptor);
    bool PutDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey);
    bool PutEncryptedDescriptorKey(const uint256& desc_id, const CPubKey& pubkey,
                                   const std::vector<unsigned char>& crypted_secret);
    bool PutDescriptorParentCacheEntry(const CExtendedPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index);
    bool PutDescriptorDerivedCacheEntry(const CExtendedPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                        uint32_t der_index);

    // Erases every plain private-key record ("key", "walletdescriptorkey") under the key
    // it is stored with, and reads the records back: true only when none is left.
    bool EraseAllPlainKeys();

    bool BeginDbTransaction();
    bool CommitDbTransaction();
    bool AbortDbTransaction();

    // Reads every record into the wallet, then applies what the pass collected.
    WalletLoadResult LoadWallet(WalletLoadTarget& wallet);
    // The stored wallet transactions, each read by read_tx into a new transaction.
    WalletLoadResult ScanTransactions(std::vector<uint256>& ids,
                                      const std::function<void(CDataStream& value)>& read_tx);
    template <typename WalletTx>
    WalletLoadResult GetAllTransactions(std::vector<uint256>& ids, std::vector<WalletTx>& txs)
    {
        return ScanTransactions(ids, [&txs](CDataStream& value) {
            txs.emplace_back(nullptr, nullptr);
            txs.back().ReadFromStream(value);
        });
    }
    // Erases the stored transactions whose ids are listed (the list is sorted in place);
    // deleted receives the ids really erased.
    template <typename WalletTx>
    WalletLoadResult DeleteSelectedTransactions(std::vector<uint256>& ids_to_delete, std::vector<uint256>& deleted)
    {
        return DeleteSelected(ids_to_delete, deleted, [](CDataStream& value) {
            WalletTx wtx(nullptr, nullptr);
            wtx.ReadFromStream(value);
        });
    }
    WalletLoadResult DeleteSelected(std::vector<uint256>& ids_to_delete, std::vector<uint256>& deleted,
                                    const std::function<void(CDataStream& value)>& read_tx);

    // Moves the data file of the Berkeley DB wallet at path aside, salvages its key
    // records into a new file under its name, and returns whether that was complete and
    // clean. Every record is tested on a scratch wallet first. Each pass of the library's
    // verifier over the damaged file runs within bounds; SIGINT and SIGTERM interrupt the
    // salvage and, until the new file is begun, put the damaged file back.
    static bool Recover(const fs::path& path, BilingualText& error, std::vector<BilingualText>& warnings,
                        const ScratchWalletFactory& make_scratch_wallet, const VerifierBounds& bounds = {});

    DatabaseBatch& GetDatabaseBatch() { return *m_batch; }
    WalletDatabase& GetDatabase() { return m_database; }

    // Counts one update of the database and flushes the batch at every 1000th.
    bool NoteUpdate();

    // What failed, followed by ": " and the reason that the database named for this
    // batch's latest write, erase, commit or key-pool read when that failed: the text of
    // an error about it.
    std::string FailureText(const std::string& what) const;

private:
    template <typename WalletTx>
    struct TxWriter {
        const WalletTx& wtx;
        template <typename Stream>
        void Serialize(Stream& s) const
        {
            wtx.WriteToStream(s);
        }
    };

    template <typename K, typename T>
    bool WriteIC(const K& key, const T& value, bool overwrite = true)
    {
        return KeepingFailureReason([&] { return m_batch->WriteRecord(key, value, overwrite); }) && NoteUpdate();
    }

    template <typename K>
    bool EraseIC(const K& key)
    {
        return KeepingFailureReason([&] { return m_batch->EraseRecord(key); }) && NoteUpdate();
    }

    // Runs one access of the file and keeps the reason that the database noted for it
    // when it failed; its result.
    template <typename Access>
    bool KeepingFailureReason(Access&& access)
    {
        const WriteFailureWatch watch(m_database);
        const bool done = access();
        m_failure_reason = done ? "" : watch.ReasonSince();
        return done;
    }

    WalletLoadResult FinishLoad(WalletLoadTarget& wallet, CWalletScanState& state, int min_version);

    std::unique_ptr<DatabaseBatch> m_batch;
    WalletDatabase& m_database;
    // Why the latest write, erase, commit or key-pool read failed; empty when it succeeded.
    std::string m_failure_reason;
};

// The writes of one operation in one database transaction (one sync, not one per
// record): committed by Commit, rolled back when it ends without (an exception on the
// way). When the transaction cannot begin (one is open on the connection already) the
// writes go as they would without it, and Commit has nothing to do.
class ScopedDbTransaction
{
public:
    explicit ScopedDbTransaction(WalletBatch& batch) : m_batch(batch), m_active(batch.BeginDbTransaction()) {}
    ~ScopedDbTransaction()
    {
        if (m_active) m_batch.AbortDbTransaction();
    }
    ScopedDbTransaction(const ScopedDbTransaction&) = delete;
    ScopedDbTransaction& operator=(const ScopedDbTransaction&) = delete;

    bool Commit()
    {
        if (!m_active) return true;
        m_active = false;
        return m_batch.CommitDbTransaction();
    }

private:
    WalletBatch& m_batch;
    bool m_active;
};

#endif // TVR_WALLET_WALLETDB_H
