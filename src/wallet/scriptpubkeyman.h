// Key managers (script-pubkey managers): where a wallet's keys, key pools, HD chains,
// MWEB keychain and descriptors live, and which scripts and stealth addresses are its own.
#ifndef TVR_WALLET_SCRIPTPUBKEYMAN_H
#define TVR_WALLET_SCRIPTPUBKEYMAN_H

#include <coins.h>
#include <key_io.h>
#include <logging.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/error.h>
#include <util/message.h>
#include <util/translation.h>
#include <wallet/crypter.h>
#include <wallet/walletdb.h>
#include <wallet/walletstorage.h>

#include <mw/wallet/Keychain.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct Psbt;
struct ScriptSigningData;

// How a manager holds a receiver; as a filter the bits combine (3: both kinds; the
// USED bit admits outputs to destinations marked used).
enum class OwnershipType : uint8_t {
    NONE = 0,
    WATCH_ONLY = 1,
    SPENDABLE = 2,
    USED = 4,
};

constexpr OwnershipType operator|(OwnershipType a, OwnershipType b)
{
    return static_cast<OwnershipType>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr OwnershipType operator&(OwnershipType a, OwnershipType b)
{
    return static_cast<OwnershipType>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
// Whether any bit of filter is set in value.
constexpr bool HasOwnershipBits(OwnershipType value, OwnershipType filter)
{
    return (value & filter) != OwnershipType::NONE;
}

enum class KeyPurpose : uint32_t {
    EXTERNAL = 0,
    INTERNAL = 1,
    MWEB = 100,
};

// The one rule every caller uses: MWEB outputs whatever the flag says, else by the flag.
constexpr KeyPurpose KeyPurposeFor(OutputType type, bool internal)
{
    if (type == OutputType::MWEB) return KeyPurpose::MWEB;
    return internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
}

// Holds the wallet lock and then a manager's own lock, the one order in which they nest.
// Both locks are re-entrant, so operations that hold this may call others that take it.
class ManagerLock
{
public:
    ManagerLock(const WalletStorage& storage, std::recursive_mutex& manager_mutex);
    ~ManagerLock();
    ManagerLock(ManagerLock&& other) noexcept;
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;
    ManagerLock& operator=(ManagerLock&&) = delete;

private:
    const WalletStorage* m_storage;
    std::recursive_mutex* m_mutex;
};

// How many manager locks the calling thread holds through ManagerLock; lets a wallet
// (or a test) check that it never takes its lock while a manager lock is held alone.
unsigned int ManagerLocksHeldByThisThread();

// The abstract key manager. Every operation has a default, so that a manager overrides
// only what it supports.
class ScriptPubKeyMan
{
public:
    explicit ScriptPubKeyMan(WalletStorage& storage) : m_storage(storage) {}
    virtual ~ScriptPubKeyMan();
    ScriptPubKeyMan(const ScriptPubKeyMan&) = delete;
    ScriptPubKeyMan& operator=(const ScriptPubKeyMan&) = delete;

    virtual bool GetNewDestination(OutputType type, DestinationVariant& dest, BilingualText& error);
    virtual OwnershipType ClassifyOwnership(const ScriptOrStealthAddress& receiver) const;
    virtual bool VerifyMasterKey(const MasterKeyMaterial& master_key, bool accept_no_keys);
    // The encrypted records are written through batch.
    virtual bool EncryptKeys(const MasterKeyMaterial& master_key, WalletBatch* batch);
    virtual bool TakeDestinationFromPool(OutputType type, bool internal, DestinationVariant& dest, int64_t& index,
                                         KeyPoolEntry& entry);
    virtual void KeepReservedKey(int64_t index, OutputType type);
    virtual void ReturnReservedKey(int64_t index, KeyPurpose purpose, const DestinationVariant& dest);
    // size 0 takes "-keypool".
    virtual bool TopUp(unsigned int size = 0);
    virtual void MarkUnusedAddresses(const ScriptOrStealthAddress& receiver);
    virtual bool InitKeyGeneration(bool force);
    virtual bool UsesHDKeys() const;
    virtual bool CanProduceAddresses(KeyPurpose purpose) const;
    virtual bool Upgrade(int previous_version, int new_version, BilingualText& error);
    virtual bool HoldsPrivateKeys() const;
    virtual void RewriteRecords();
    virtual int64_t OldestPoolKeyTime() const;
    virtual size_t CountExternalPoolKeys() const;
    virtual unsigned int PoolSize() const;
    virtual int64_t FirstKeyTime() const;
    virtual std::unique_ptr<KeyMetadata> KeyMetadataFor(const DestinationVariant& dest) const;
    virtual std::unique_ptr<SigningProvider> MakeSolvingProvider(const ScriptOrStealthAddress& receiver) const;
    // May add solving data to sigdata.
    virtual bool CanSolve(const ScriptOrStealthAddress& receiver, ScriptSigningData& sigdata) const;
    virtual bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins, int sighash,
                            std::map<int, std::string>& input_errors) const;
    virtual SigningResult SignTextMessage(const std::string& message, const PKHash& pkhash,
                                          std::string& signature) const;
    // When n_signed is given it is set to 0 first and counts the inputs signed (or, when
    // not signing, processed).
    virtual TransactionError FillPartialTransaction(Psbt& psbt, int sighash, bool sign, bool include_key_paths,
                                                    int* n_signed) const;
    virtual uint256 ManagerId() const;
    virtual void MarkInternal(bool internal);
    virtual void LoadMWEBKeychain();

    // The MWEB keychain, or null; replaced under the wallet lock, so read it under that lock.
    std::shared_ptr<mw::Keychain> GetMWEBKeychain() const { return m_mweb_keychain; }

    // Raised by the legacy manager when watch-only scripts come or go.
    boost::signals2::signal<void(bool have_watch_only)> WatchOnlyChanged;
    // Raised whenever the ability to hand out new addresses may have changed.
    boost::signals2::signal<void()> AddressAvailabilityChanged;

protected:
    WalletStorage& m_storage;
    std::shared_ptr<mw::Keychain> m_mweb_keychain;

    // Writes a wallet log line: the display name, a blank and the message.
    template <typename... Args>
    void WalletLog(const char* fmt, const Args&... args) const
    {
        LogMessage(("%s " + std::string(fmt)).c_str(), m_storage.DisplayName(), args...);
    }
};


// The key ids behind an output: the spend key of a stealth address, or every public key
// of the descriptor the provider can deduce for a script.
std::vector<KeyId> ListKeyIdsOfOutput(const ScriptOrStealthAddress& output, const SigningProvider& provider);

class LegacyScriptPubKeyMan;

namespace legacy {

// How a legacy manager holds a script, strongest claim last.
enum class ScriptOwnership {
    NO = 0,
    WATCH_ONLY = 1,
    SPENDABLE = 2,
    INVALID = 3,
};

// Where the script being classified stands.
enum class ScriptContext {
    TOP = 0,
    P2SH = 1,
    WITNESS_V0 = 2,
};

// Solves the script against the standard templates and recurses into the redeem and
// witness scripts the manager holds. With recurse false, a P2SH or P2WSH output whose
// inner script is held counts as spendable without looking inside.
ScriptOwnership ClassifyScriptOwnership(const LegacyScriptPubKeyMan& manager, const CScript& script,
                                        ScriptContext context, bool recurse);

} // namespace legacy

// The public key of a pay-to-pubkey script; true only for a valid curve point.
bool ExtractPayToPubKey(const CScript& script, CPubKey& pubkey);

// Hashes a seed id by its first 8 bytes.
struct SeedIdHasher {
    size_t operator()(const KeyId& id) const;
};

// The legacy key manager: plain and encrypted keys, watch-only scripts, redeem scripts,
// one active HD chain (with earlier ones kept inactive), the MWEB keychain and four key
// pools. Its key-store lock is the mutex of the FillableSigningProvider base; every
// operation takes the wallet lock before it (ManagerLock).
class LegacyScriptPubKeyMan : public ScriptPubKeyMan, public FillableSigningProvider, public LegacyKeyLoader
{
public:
    explicit LegacyScriptPubKeyMan(WalletStorage& storage);
    ~LegacyScriptPubKeyMan() override;

    // Holds the wallet lock and the key-store lock, in that order. Callers that need the
    // store to stay still across several calls (the wallet's import forwarders) hold this.
    ManagerLock LockKeyStore() const { return ManagerLock(m_storage, m_keystore_lock); }

    // ---- Key-manager interface
    bool GetNewDestination(OutputType type, DestinationVariant& dest, BilingualText& error) override;
    OwnershipType ClassifyOwnership(const ScriptOrStealthAddress& receiver) const override;
    bool VerifyMasterKey(const MasterKeyMaterial& master_key, bool accept_no_keys) override;
    bool EncryptKeys(const MasterKeyMaterial& master_key, WalletBatch* batch) override;
    bool TakeDestinationFromPool(OutputType type, bool internal, DestinationVariant& dest, int64_t& index,
                                 KeyPoolEntry& entry) override;
    void KeepReservedKey(int64_t index, OutputType type) override;
    void ReturnReservedKey(int64_t index, KeyPurpose purpose, const DestinationVariant& dest) override;
    bool TopUp(unsigned int size = 0) override;
    void MarkUnusedAddresses(const ScriptOrStealthAddress& receiver) override;
    bool InitKeyGeneration(bool force) override;
    bool UsesHDKeys() const override;
    bool CanProduceAddresses(KeyPurpose purpose) const override;
    bool Upgrade(int previous_version, int new_version, BilingualText& error) override;
    bool HoldsPrivateKeys() const override;
    void RewriteRecords() override;
    int64_t OldestPoolKeyTime() const override;
    size_t CountExternalPoolKeys() const override;
    unsigned int PoolSize() const override;
    int64_t FirstKeyTime() const override;
    std::unique_ptr<KeyMetadata> KeyMetadataFor(const DestinationVariant& dest) const override;
    std::unique_ptr<SigningProvider> MakeSolvingProvider(const ScriptOrStealthAddress& receiver) const override;
    bool CanSolve(const ScriptOrStealthAddress& receiver, ScriptSigningData& sigdata) const override;
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins, int sighash,
                    std::map<int, std::string>& input_errors) const override;
    SigningResult SignTextMessage(const std::string& message, const PKHash& pkhash,
                                  std::string& signature) const override;
    TransactionError FillPartialTransaction(Psbt& psbt, int sighash, bool sign, bool include_key_paths,
                                            int* n_signed) const override;
    uint256 ManagerId() const override;
    void MarkInternal(bool internal) override;
    void LoadMWEBKeychain() override;

    // ---- Signing-provider overrides (plain keys, or encrypted ones decrypted while unlocked)
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HasKey(const KeyId& id) const override;
    bool LookupKey(const KeyId& id, CKey& key) const override;
    bool LookupPubKey(const KeyId& id, CPubKey& pubkey) const override;
    bool AddCScript(const CScript& redeem_script) override;
    bool LookupKeyOrigin(const KeyId& id, KeyOrigin& origin) const override;
    std::set<KeyId> ListKeyIds() const override;

    // ---- Restore hooks of the record reader
    bool LoadKey(const CKey& key, const CPubKey& pubkey) override;
    bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                        bool checksum_valid) override;
    void RestoreKeyMetadata(const KeyId& id, const KeyMetadata& meta) override;
    void RestoreScriptMetadata(const ScriptId& id, const KeyMetadata& meta) override;
    void RestoreKeyPoolEntry(int64_t index, const KeyPoolEntry& entry) override;
    bool LoadCScript(const CScript& script) override;
    void RestoreWatchOnly(const CScript& script) override;
    void RestoreHDChain(const HDChainRecord& chain) override;
    void LowerFirstKeyTime(int64_t time) override;
    KeyId ActiveHDSeedId() const override;
    void StoreInactiveHDChain(const HDChainRecord& chain) override;

    // ---- Key store
    bool AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey);
    bool RemoveWatchOnlyScript(const CScript& script);
    bool RemoveWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& script);
    bool StoreKeyPubKey(const CKey& key, const CPubKey& pubkey);
    bool StoreEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret);
    bool AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret);
    bool AddCScriptWithDB(WalletBatch& batch, const CScript& script);
    bool StoreWatchOnlyScript(const CScript& script);
    bool AddWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& script);
    bool AddWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& script, int64_t creation_time);
    bool AddWatchOnlyScript(const CScript& script);
    bool AddWatchOnlyScript(const CScript& script, int64_t creation_time);
    bool AddKeyOriginWithDB(WalletBatch& batch, const CPubKey& pubkey, const KeyOrigin& origin);
    bool LookupWatchPubKey(const KeyId& id, CPubKey& pubkey) const;
    bool HasWatchOnlyScript(const CScript& script) const;
    bool HasWatchOnlyScripts() const;
    // Adds key origins to metadata of HD keys written before origins were kept.
    void AddOriginToKeyMetadata();

    // ---- HD chain
    void AddHDChain(const HDChainRecord& chain);
    CPubKey DeriveNewSeed(const CKey& key);
    CPubKey CreateFreshSeed();
    bool CanMakeNewKeys() const;
    // Derives the next key of the purpose's branch of chain (updated in place) into secret.
    void DeriveNewChildKey(WalletBatch& batch, KeyMetadata& meta, CKey& secret, HDChainRecord& chain,
                           KeyPurpose purpose);
    // The keychain's scan secret, else the one kept with the HD chain, else zeros.
    SecretKey CopyMWEBScanSecret() const;
    HDChainRecord GetActiveHDChain() const;

    // ---- Key pool
    void AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch);
    CPubKey GenerateNewKey(WalletBatch& batch, HDChainRecord& chain, KeyPurpose purpose);
    bool NewKeyPool();
    bool ReserveKeyFromKeyPool(int64_t& index, KeyPoolEntry& entry, KeyPurpose purpose);
    bool TakeKeyFromPool(CPubKey& pubkey, OutputType type, bool internal);
    void LearnOutputTypeScripts(const CPubKey& pubkey, OutputType type);
    void LearnAllOutputTypeScripts(const CPubKey& pubkey);
    void MarkPoolKeysUsedUpTo(int64_t index);
    void MarkPreSplitKeys();
    int64_t GetOldestKeyTimeInPool(const std::set<int64_t>& pool, WalletBatch& batch) const;

    // ---- Seed installation and inactive seeds
    void InstallHDSeed(const CPubKey& seed);
    bool TopUpInactiveSeed(const KeyId& seed_id, int64_t used_index, KeyPurpose purpose);

    // ---- Imports (the wallet's forwarders hold LockKeyStore)
    bool AddImportedScripts(const std::set<CScript>& scripts, int64_t timestamp);
    bool AddImportedPrivateKeys(const std::map<KeyId, CKey>& privkeys, int64_t timestamp);
    bool AddImportedPublicKeys(const std::vector<KeyId>& ordered_ids, const std::map<KeyId, CPubKey>& pubkeys,
                               const std::map<KeyId, std::pair<CPubKey, KeyOrigin>>& origins, bool add_to_pool,
                               bool internal, int64_t timestamp);
    bool AddWatchedOutputScripts(const std::set<ScriptOrStealthAddress>& outputs, bool have_solving_data,
                                 int64_t timestamp);

    // ---- Read-only views for the wallet and tests
    std::map<KeyId, KeyMetadata> GetKeyMetadata() const;
    std::map<ScriptId, KeyMetadata> GetScriptMetadata() const;
    std::set<CScript> GetWatchOnlyScripts() const;
    std::set<int64_t> GetExternalPool() const;
    std::set<int64_t> GetInternalPool() const;
    std::set<int64_t> GetPreSplitPool() const;
    std::set<int64_t> GetMWEBPool() const;
    std::map<int64_t, KeyId> GetReservedKeys() const;
    std::map<KeyId, int64_t> GetPoolIndexByKey() const;
    int64_t GetMaxKeypoolIndex() const;
    std::optional<HDChainRecord> GetInactiveHDChain(const KeyId& seed_id) const;

private:
    // What the MWEB keychain asks of this manager.
    class KeychainAccess final : public mw::KeychainKeyManager
    {
    public:
        explicit KeychainAccess(const LegacyScriptPubKeyMan& manager) : m_manager(manager) {}
        std::optional<Metadata> KeyMetadataForAddress(const StealthAddress& address) const override;
        std::optional<SecretKey> LookupPrivateKey(const KeyId& id) const override;

    private:
        const LegacyScriptPubKeyMan& m_manager;
    };

    unsigned int KeyPoolTarget(unsigned int size) const;
    std::set<int64_t>& PoolFor(KeyPurpose purpose);

    KeychainAccess m_keychain_access{*this};

    bool m_all_keys_decrypted = true;
    WalletBatch* m_encryption_batch = nullptr;
    std::map<KeyId, std::pair<CPubKey, std::vector<unsigned char>>> mapEncryptedKeys;
    std::set<CScript> setWatchOnlyScripts;
    std::map<KeyId, CPubKey> mapWatchPubKeys;
    int64_t m_first_key_time = 0;
    std::map<KeyId, KeyMetadata> m_key_meta;
    std::map<ScriptId, KeyMetadata> m_script_meta;

    HDChainRecord m_active_hd_chain;
    std::unordered_map<KeyId, HDChainRecord, SeedIdHasher> m_inactive_seed_chains;

    std::set<int64_t> setExternalKeyPool;
    std::set<int64_t> setChangeKeyPool;
    std::set<int64_t> set_pre_split_keypool;
    std::set<int64_t> setMwebKeyPool;
    int64_t m_max_keypool_index = 0;
    std::map<KeyId, int64_t> m_pool_index_by_key;
    std::map<int64_t, KeyId> m_index_to_reserved_key;
};

// The read-only view of a legacy manager handed out for solving: scripts, public keys
// and origins, never a private key. The manager outlives it.
class LegacySigningProvider : public SigningProvider
{
public:
    explicit LegacySigningProvider(const LegacyScriptPubKeyMan& manager) : m_manager(manager) {}
    bool LookupScript(const ScriptId& id, CScript& script) const override { return m_manager.LookupScript(id, script); }
    bool HasScript(const ScriptId& id) const override { return m_manager.HasScript(id); }
    bool LookupPubKey(const KeyId& id, CPubKey& pubkey) const override { return m_manager.LookupPubKey(id, pubkey); }
    bool LookupKey(const KeyId&, CKey&) const override { return false; }
    bool HasKey(const KeyId&) const override { return false; }
    bool LookupKeyOrigin(const KeyId& id, KeyOrigin& origin) const override
    {
        return m_manager.LookupKeyOrigin(id, origin);
    }

private:
    const LegacyScriptPubKeyMan& m_manager;
};

// "-keypool" as a top-up size: at least 1, and small enough that an index plus it still
// fits a signed 32-bit index.
int64_t ConfiguredTopUpSize();

// A key manager that serves one output type for one use (receiving or change) from a
// single output descriptor, whose scripts it derives ahead and caches.
class DescriptorScriptPubKeyMan : public ScriptPubKeyMan
{
public:
    // From a stored or imported descriptor; the scripts come from ApplyDescriptorCache
    // or a top-up.
    DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor);
    // Empty, to be set up by SetupDescriptorGeneration.
    DescriptorScriptPubKeyMan(WalletStorage& storage, bool internal);
    ~DescriptorScriptPubKeyMan() override;

    ManagerLock LockManager() const { return ManagerLock(m_storage, m_lock); }

    // ---- Key-manager interface
    bool GetNewDestination(OutputType type, DestinationVariant& dest, BilingualText& error) override;
    OwnershipType ClassifyOwnership(const ScriptOrStealthAddress& receiver) const override;
    bool VerifyMasterKey(const MasterKeyMaterial& master_key, bool accept_no_keys) override;
    bool EncryptKeys(const MasterKeyMaterial& master_key, WalletBatch* batch) override;
    bool TakeDestinationFromPool(OutputType type, bool internal, DestinationVariant& dest, int64_t& index,
                                 KeyPoolEntry& entry) override;
    void ReturnReservedKey(int64_t index, KeyPurpose purpose, const DestinationVariant& dest) override;
    bool TopUp(unsigned int size = 0) override;
    void MarkUnusedAddresses(const ScriptOrStealthAddress& receiver) override;
    bool UsesHDKeys() const override;
    bool CanProduceAddresses(KeyPurpose purpose) const override;
    bool HoldsPrivateKeys() const override;
    int64_t OldestPoolKeyTime() const override;
    size_t CountExternalPoolKeys() const override;
    unsigned int PoolSize() const override;
    int64_t FirstKeyTime() const override;
    std::unique_ptr<KeyMetadata> KeyMetadataFor(const DestinationVariant& dest) const override;
    std::unique_ptr<SigningProvider> MakeSolvingProvider(const ScriptOrStealthAddress& receiver) const override;
    bool CanSolve(const ScriptOrStealthAddress& receiver, ScriptSigningData& sigdata) const override;
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins, int sighash,
                    std::map<int, std::string>& input_errors) const override;
    SigningResult SignTextMessage(const std::string& message, const PKHash& pkhash,
                                  std::string& signature) const override;
    TransactionError FillPartialTransaction(Psbt& psbt, int sighash, bool sign, bool include_key_paths,
                                            int* n_signed) const override;
    uint256 ManagerId() const override;
    void MarkInternal(bool internal) override;

    // ---- State and set-up
    bool RestoreKey(const KeyId& id, const CKey& key);
    bool RestoreEncryptedKey(const KeyId& id, const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret);
    // Throws when the cache cannot explain the descriptor's range.
    void ApplyDescriptorCache(const DescriptorKeyCache& cache);
    // Throws when the record cannot be written.
    void WriteDescriptor();
    // The caller holds LockManager.
    WalletDescriptor CopyWalletDescriptor() const;
    bool HoldsSameDescriptor(const WalletDescriptor& descriptor) const;
    // Throws when the key cannot be written.
    void AddDescriptorKey(const CKey& key, const CPubKey& pubkey);
    // The caller holds LockManager.
    bool AddDescriptorKeyWithBatch(WalletBatch& batch, const CKey& key, const CPubKey& pubkey);
    // Plain keys, or the encrypted ones decrypted while the wallet is unlocked. The
    // caller holds LockManager.
    std::map<KeyId, CKey> CollectPrivateKeys() const;
    // Takes over the keys of the manager this one replaces: the same descriptor, so the
    // same stored records. The caller holds both managers' locks.
    void TakeOverKeys(const DescriptorScriptPubKeyMan& replaced);
    // Whether the key is held, plain or encrypted. The caller holds LockManager.
    bool HoldsKeyId(const KeyId& id) const;
    bool SetupDescriptorGeneration(const CExtendedKey& master_key, OutputType type);

    // ---- Signing providers for one derivation index
    // The caller holds LockManager.
    std::unique_ptr<FlatSigningProvider> SigningProviderAt(int32_t index, bool include_private) const;
    std::unique_ptr<FlatSigningProvider> SigningProviderForScript(const CScript& script, bool include_private) const;
    std::unique_ptr<FlatSigningProvider> SigningProviderForPubKey(const CPubKey& pubkey) const;
    std::vector<ScriptOrStealthAddress> ListScriptPubKeys() const;

    // The scan secret an "mweb(...)" descriptor expands with: a tagged hash of its public
    // text. Whoever holds the descriptor can recognize its outputs, as an extended public
    // key lets its holder see every payment to its scripts; spending needs the private keys.
    static SecretKey MWEBDescriptorScanSecret(const Descriptor& descriptor);

    // How far a ranged descriptor is derived for a top-up of size: next_index + size,
    // at least range_end, at most the largest index.
    static int32_t TopUpTarget(int32_t next_index, int32_t range_end, int64_t size);

private:
    // Gives an "mweb(...)" descriptor its scan secret; other descriptors are left alone.
    void PrepareDescriptor();
    bool WriteDescriptorRecord();
    // The public keys, origins and scripts of an index, expanded from the cache on first
    // use and kept; null when the cache cannot expand it. The caller holds LockManager.
    std::shared_ptr<const FlatSigningProvider> PublicKeysAt(int32_t index) const;

    WalletDescriptor m_wallet_descriptor;
    std::map<ScriptOrStealthAddress, int32_t> m_script_index;
    std::map<CPubKey, int32_t> m_pubkey_index;
    // What PublicKeysAt expanded: each index costs a curve operation per key only once,
    // however many coins and calls ask for it. Public data only; private keys are added
    // per call and never kept.
    mutable std::map<int32_t, std::shared_ptr<const FlatSigningProvider>> m_index_keys;
    int32_t m_max_cached_index = -1;
    std::atomic<bool> m_internal{false};
    std::map<KeyId, CKey> m_keys;
    std::map<KeyId, std::pair<CPubKey, std::vector<unsigned char>>> m_encrypted_keys;
    bool m_decryption_verified = false;
    mutable std::recursive_mutex m_lock;
};

#endif // TVR_WALLET_SCRIPTPUBKEYMAN_H
