// The descriptor key manager.
#include <wallet/scriptpubkeyman.h>

#include <chainparams.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <key_io.h>
#include <psbt.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>

namespace {

// Joins the failing step and the reason into one message: OperationError("TopUp", "writing cache
// item failed") reads "TopUp: writing cache item failed".
std::runtime_error OperationError(const char* operation, const std::string& what)
{
    return std::runtime_error(std::string(operation) + ": " + what);
}

const char* const KEYPOOL_RAN_OUT = "Error: Keypool ran out, please call keypoolrefill first";

// A solving provider over the public keys of one index, shared with the manager that
// derived them, so that handing it out copies nothing.
class SharedSolvingProvider final : public HidingSigningProvider
{
    // The base class works through the raw pointer it was given, so this member must hold the
    // shared ownership for as long as the provider lives. The manager may drop its own entry in
    // the meantime without leaving the pointer dangling.
    std::shared_ptr<const FlatSigningProvider> m_keys;

public:
    // The base is built before the member, so keys.get() is read before the pointer is moved from.
    // The two false arguments hide nothing, since the set comes from PublicKeysAt and holds no
    // private keys.
    explicit SharedSolvingProvider(std::shared_ptr<const FlatSigningProvider> keys)
        : HidingSigningProvider(keys.get(), false, false), m_keys(std::move(keys))
    {
    }
};

// Returns the keys in ascending order whatever order the map iterates in, so TopUp writes its
// cache records in a fixed sequence.
template <typename Map>
std::vector<typename Map::key_type> SortedKeys(const Map& map)
{
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// Indexes are int32_t, so the option is held between 1 and the largest of them: -keypool=0 or a
// negative value gives 1, and no option gives 1000.
int64_t ConfiguredTopUpSize()
{
    const int64_t configured = g_options.GetIntOption("-keypool", 1000);
    return std::clamp<int64_t>(configured, 1, std::numeric_limits<int32_t>::max());
}

// Takes a finished descriptor. Keys and cache are not part of this step: they come in through
// RestoreKey, RestoreEncryptedKey and ApplyDescriptorCache, or through AddDescriptorKey and TopUp.
DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor)
    : ScriptPubKeyMan(storage), m_wallet_descriptor(descriptor)
{
    PrepareDescriptor();
}

// Leaves the descriptor null until SetupDescriptorGeneration builds one. Until then TopUp and
// CanProduceAddresses return false, while ManagerId must not be called because it dereferences the
// descriptor.
DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan(WalletStorage& storage, bool internal)
    : ScriptPubKeyMan(storage), m_internal(internal)
{
}

DescriptorScriptPubKeyMan::~DescriptorScriptPubKeyMan() = default;

// The secret depends on nothing but the rendered descriptor text, so the same descriptor gives the
// same scan secret at each load. Changing the tag or the rendering would change the secret.
SecretKey DescriptorScriptPubKeyMan::MWEBDescriptorScanSecret(const Descriptor& descriptor)
{
    const std::string text = descriptor.Render();
    // Round 0 hashes the text alone. From round 1 on the round number is appended as one byte, so
    // a rejected digest is followed by a different one instead of the same one again.
    for (uint8_t round = 0;; ++round) {
        DoubleSha256Writer writer = MakeTaggedHashWriter("Tolvamere/MWEBDescriptorScanSecret");
        writer.write(text.data(), text.size());
        // A digest that is no valid scalar (chance about 2^-128) is hashed again.
        if (round > 0) writer.write(&round, 1);
        const uint256 digest = writer.Sha256Digest();
        if (CKey::IsValidSecret(digest.begin())) return SecretKey(digest.begin());
    }
}

// Must run whenever a descriptor is put in place, as the constructor and SetupDescriptorGeneration
// do, and before outputs are expanded. Other output types and a null descriptor are left alone.
void DescriptorScriptPubKeyMan::PrepareDescriptor()
{
    const std::shared_ptr<Descriptor>& descriptor = m_wallet_descriptor.descriptor;
    if (descriptor && descriptor->OutputTypeOf() == OutputType::MWEB) {
        descriptor->SetMWEBScanSecret(MWEBDescriptorScanSecret(*descriptor));
    }
}

// ---------------------------------------------------------------------------------
// State and set-up

bool DescriptorScriptPubKeyMan::RestoreKey(const KeyId& id, const CKey& key)
{
    // Fills the map in memory and writes nothing to the database, unlike AddDescriptorKey.
    ManagerLock lock = LockManager();
    m_keys[id] = key;
    return true;
}

bool DescriptorScriptPubKeyMan::RestoreEncryptedKey(const KeyId& id, const CPubKey& pubkey,
                                                    const std::vector<unsigned char>& crypted_secret)
{
    ManagerLock lock = LockManager();
    // Plain and encrypted keys must not be mixed in one manager, so an encrypted key is refused
    // once a plain one is held.
    if (!m_keys.empty()) return false;
    m_encrypted_keys[id] = std::make_pair(pubkey, crypted_secret);
    return true;
}

// Rebuilds the script and public key lookups for the stored range without any private key, so it
// works on a locked wallet. It suits a manager whose lookups are still empty: a second call over
// the same range would meet its own scripts and throw.
void DescriptorScriptPubKeyMan::ApplyDescriptorCache(const DescriptorKeyCache& cache)
{
    ManagerLock lock = LockManager();
    m_wallet_descriptor.cache = cache;
    // These sets were expanded from the cache just replaced, so they are dropped and PublicKeysAt
    // builds them anew on demand.
    m_index_keys.clear();
    for (int32_t i = m_wallet_descriptor.range_start; i < m_wallet_descriptor.range_end; ++i) {
        std::vector<ScriptOrStealthAddress> outputs;
        FlatSigningProvider out_keys;
        if (!m_wallet_descriptor.descriptor->ExpandFromKeyCache(i, m_wallet_descriptor.cache, outputs, out_keys)) {
            throw std::runtime_error("Error: Unable to expand wallet descriptor from cache");
        }
        for (const ScriptOrStealthAddress& output : outputs) {
            // emplace keeps the earlier entry, which is how a script that appears at two indexes
            // is noticed. Overwriting would silently lose the first index.
            const auto [it, inserted] = m_script_index.emplace(output, i);
            if (!inserted) {
                throw std::runtime_error(tinyformat::composeText(
                    "Error: Already loaded script at index %d as being at index %d", i, it->second));
            }
        }
        // A public key that is the same at several indexes keeps the first one, because emplace
        // does not replace. Keys listed just with their origin are indexed too, so a lookup by
        // public key finds them as well.
        for (const auto& [id, pubkey] : out_keys.m_pubkeys) m_pubkey_index.emplace(pubkey, i);
        for (const auto& [id, entry] : out_keys.m_origins) m_pubkey_index.emplace(entry.first, i);
        // Advances once per index loaded, so that TopUp carries on right after the last one.
        ++m_max_cached_index;
    }
}

// Stores the descriptor with its current range and next_index. The result is handed back because
// callers react differently: WriteDescriptor throws, GetNewDestination takes its step back and
// ReturnReservedKey merely logs. The callers hold the manager lock.
bool DescriptorScriptPubKeyMan::WriteDescriptorRecord()
{
    WalletBatch batch(m_storage.GetWalletDatabase());
    return batch.PutWalletDescriptor(ManagerId(), m_wallet_descriptor);
}

void DescriptorScriptPubKeyMan::WriteDescriptor()
{
    ManagerLock lock = LockManager();
    if (!WriteDescriptorRecord()) throw OperationError("WriteDescriptor", "writing descriptor failed");
}

WalletDescriptor DescriptorScriptPubKeyMan::CopyWalletDescriptor() const { return m_wallet_descriptor; }

// Compares the rendered text alone, so two descriptors that differ in range, next index or
// creation time still count as the same. A null descriptor on either side matches nothing, not
// even another null.
bool DescriptorScriptPubKeyMan::HoldsSameDescriptor(const WalletDescriptor& descriptor) const
{
    ManagerLock lock = LockManager();
    if (!m_wallet_descriptor.descriptor || !descriptor.descriptor) return false;
    return m_wallet_descriptor.descriptor->Render() == descriptor.descriptor->Render();
}

// The SHA-256 of the rendered text. Key, cache and descriptor records are all stored under this
// id, so a change in how a descriptor renders would cut the manager off from its records.
uint256 DescriptorScriptPubKeyMan::ManagerId() const
{
    ManagerLock lock = LockManager();
    const std::string text = m_wallet_descriptor.descriptor->Render();
    uint256 id;
    Sha256Hasher().Update(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finish(id.begin());
    return id;
}

// Keeps the key in the form the wallet is in: encrypted if it has master keys, plain otherwise.
// The caller holds the manager lock and must have set the descriptor, because the records are
// filed under ManagerId.
bool DescriptorScriptPubKeyMan::AddDescriptorKeyWithBatch(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    const KeyId id = pubkey.ComputeKeyId();
    if (m_storage.HasMasterKeys()) {
        // Encrypting needs the master key material, which a locked wallet cannot supply, so the
        // key is refused instead of being stored plain.
        if (m_storage.IsWalletLocked()) return false;
        const MasterKeyMaterial secret(key.begin(), key.end());
        std::vector<unsigned char> crypted;
        // The IV comes from the public key, which is why the public key is kept beside the
        // ciphertext: DecryptPrivateKey needs it again.
        if (!EncryptKeySecret(m_storage.EncryptionKeyMaterial(), secret, KeySecretIvSource(pubkey), crypted)) {
            return false;
        }
        m_encrypted_keys[id] = std::make_pair(pubkey, crypted);
        return batch.PutEncryptedDescriptorKey(ManagerId(), pubkey, crypted);
    }
    m_keys[id] = key;
    return batch.PutDescriptorKey(ManagerId(), pubkey, key.ExportDer());
}

void DescriptorScriptPubKeyMan::AddDescriptorKey(const CKey& key, const CPubKey& pubkey)
{
    ManagerLock lock = LockManager();
    WalletBatch batch(m_storage.GetWalletDatabase());
    // False stands for a locked wallet or a failed encryption as well as a failed write, and all
    // of these end in the same exception.
    if (!AddDescriptorKeyWithBatch(batch, key, pubkey)) {
        throw OperationError("AddDescriptorKey", "writing descriptor private key failed");
    }
}

// Copies plain and encrypted keys in memory and writes no records. Where both managers hold the
// same key id, insert keeps the entry already here.
void DescriptorScriptPubKeyMan::TakeOverKeys(const DescriptorScriptPubKeyMan& replaced)
{
    m_keys.insert(replaced.m_keys.begin(), replaced.m_keys.end());
    m_encrypted_keys.insert(replaced.m_encrypted_keys.begin(), replaced.m_encrypted_keys.end());
}

// Encrypted keys count as well, so the answer does not depend on whether the wallet is locked.
bool DescriptorScriptPubKeyMan::HoldsKeyId(const KeyId& id) const
{
    return m_keys.count(id) > 0 || m_encrypted_keys.count(id) > 0;
}

// Gives the private keys that are usable right now. Once EncryptKeys has emptied the plain map, a
// locked wallet yields an empty map and not an error, so callers must cope with missing keys.
std::map<KeyId, CKey> DescriptorScriptPubKeyMan::CollectPrivateKeys() const
{
    if (!m_storage.HasMasterKeys() || m_storage.IsWalletLocked()) return m_keys;
    std::map<KeyId, CKey> keys;
    for (const auto& [id, entry] : m_encrypted_keys) {
        const auto& [pubkey, crypted] = entry;
        CKey key;
        // A key that does not decrypt cannot sign; VerifyMasterKey reports damaged keys.
        if (!DecryptPrivateKey(m_storage.EncryptionKeyMaterial(), crypted, pubkey, key)) continue;
        keys[pubkey.ComputeKeyId()] = key;
    }
    return keys;
}

// Builds a ranged descriptor from the master key's public part, stores the key and the descriptor,
// then derives the first pool. The order matters: records need the id that comes from the
// descriptor, and TopUp needs the private key for the hardened steps of the path. Returns false,
// changing nothing, if a descriptor is already set.
bool DescriptorScriptPubKeyMan::SetupDescriptorGeneration(const CExtendedKey& master_key, OutputType type)
{
    ManagerLock lock = LockManager();
    assert(m_storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    if (m_wallet_descriptor.descriptor) return false;

    const int64_t creation_time = CurrentTimeSeconds();
    const std::string xpub = ExtendedPubKeyToText(master_key.PublicPart());
    std::string desc_prefix;
    std::string desc_suffix = "/*)";
    switch (type) {
    case OutputType::LEGACY:
        desc_prefix = "pkh(" + xpub + "/44'";
        break;
    case OutputType::P2SH_SEGWIT:
        desc_prefix = "sh(wpkh(" + xpub + "/49'";
        desc_suffix += ")";
        break;
    case OutputType::BECH32:
        desc_prefix = "wpkh(" + xpub + "/84'";
        break;
    case OutputType::MWEB:
        desc_prefix = "mweb(" + xpub + "/100'";
        break;
    }
    // An output type without a case above leaves the prefix empty and stops here instead of
    // producing a descriptor with no script function.
    assert(!desc_prefix.empty());

    desc_prefix += GetChainParams().IsTestChain() ? "/1'" : "/2'";
    const std::string text = desc_prefix + "/0'" + (m_internal ? "/1" : "/0") + desc_suffix;

    FlatSigningProvider parsed_keys;
    std::string error;
    std::unique_ptr<Descriptor> descriptor = ParseDescriptor(text, parsed_keys, error, false);
    if (!descriptor) throw OperationError("SetupDescriptorGeneration", "descriptor does not parse: " + error);
    // The range starts empty at index 0, and TopUp below extends it.
    m_wallet_descriptor = WalletDescriptor(std::move(descriptor), creation_time, 0, 0, 0);
    PrepareDescriptor();

    WalletBatch batch(m_storage.GetWalletDatabase());
    // The master key itself is stored, not a child, because the path in the descriptor starts from
    // it.
    if (!AddDescriptorKeyWithBatch(batch, master_key.key, master_key.key.DerivePubKey())) {
        throw OperationError("SetupDescriptorGeneration", "writing descriptor master private key failed");
    }
    if (!batch.PutWalletDescriptor(ManagerId(), m_wallet_descriptor)) {
        throw OperationError("SetupDescriptorGeneration", "writing descriptor failed");
    }
    if (type == OutputType::MWEB) LoadMWEBKeychain();

    TopUp();
    m_storage.ClearBlankWalletFlag(batch);
    return true;
}

// Moves the plain keys to encrypted form under the given master key. Returns false if encrypted
// keys are already held; with no keys at all it succeeds and changes nothing.
bool DescriptorScriptPubKeyMan::EncryptKeys(const MasterKeyMaterial& master_key, WalletBatch* batch)
{
    ManagerLock lock = LockManager();
    if (!m_encrypted_keys.empty()) return false;
    // Without the caller's batch the records go through one of our own.
    std::unique_ptr<WalletBatch> own_batch;
    if (batch == nullptr) {
        own_batch = std::make_unique<WalletBatch>(m_storage.GetWalletDatabase());
        batch = own_batch.get();
    }
    const uint256 id = ManagerId();
    // Results are gathered aside and swapped in after the loop, so an early return leaves the maps
    // in memory as they were.
    std::map<KeyId, std::pair<CPubKey, std::vector<unsigned char>>> encrypted;
    for (const auto& [key_id, key] : m_keys) {
        const CPubKey pubkey = key.DerivePubKey();
        const MasterKeyMaterial secret(key.begin(), key.end());
        std::vector<unsigned char> crypted;
        if (!EncryptKeySecret(master_key, secret, KeySecretIvSource(pubkey), crypted)) return false;
        // The plain record is erased only once the encrypted one is written; a failed
        // write leaves this manager plain and the caller told, never half encrypted.
        if (!batch->PutEncryptedDescriptorKey(id, pubkey, crypted)) return false;
        encrypted[pubkey.ComputeKeyId()] = std::make_pair(pubkey, std::move(crypted));
    }
    m_encrypted_keys = std::move(encrypted);
    m_keys.clear();
    return true;
}

// Checks a master key by trying to decrypt with it. If the first key fails, the answer is a plain
// false, as with a wrong passphrase; if a key fails after another has decrypted, the records
// contradict each other and it throws.
bool DescriptorScriptPubKeyMan::VerifyMasterKey(const MasterKeyMaterial& master_key, bool accept_no_keys)
{
    ManagerLock lock = LockManager();
    if (!m_keys.empty()) return false;

    // With no encrypted keys there is nothing to contradict the master key, so it passes.
    bool passed = m_encrypted_keys.empty();
    bool failed = false;
    for (const auto& [id, entry] : m_encrypted_keys) {
        const auto& [pubkey, crypted] = entry;
        CKey key;
        if (!DecryptPrivateKey(master_key, crypted, pubkey, key)) {
            failed = true;
            break;
        }
        passed = true;
        // After one complete check has succeeded, decrypting a single key is enough on later
        // unlocks, which spares large wallets the full pass.
        if (m_decryption_verified) break;
    }
    if (passed && failed) {
        LogMessage("The wallet is probably corrupted: Some keys decrypt but not all.\n");
        throw std::runtime_error(
            "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (failed || (!passed && !accept_no_keys)) return false;
    m_decryption_verified = true;
    return true;
}

// ---------------------------------------------------------------------------------
// Addresses

int32_t DescriptorScriptPubKeyMan::TopUpTarget(int32_t next_index, int32_t range_end, int64_t size)
{
    // A huge size asks for every index there is, never for one past the last.
    const int64_t wanted =
        std::min<int64_t>(int64_t{next_index} + std::max<int64_t>(size, 0), std::numeric_limits<int32_t>::max());
    return std::max(static_cast<int32_t>(wanted), range_end);
}

// Extends the range by deriving scripts for the missing indexes, recording new xpubs in the cache
// on the way. A size of 0 means the configured pool size. Returns false without a descriptor, when
// an index cannot be derived, or when the record or the commit fails; it throws when a cache entry
// cannot be written or conflicts with a stored one.
bool DescriptorScriptPubKeyMan::TopUp(unsigned int size)
{
    ManagerLock lock = LockManager();
    if (!m_wallet_descriptor.descriptor) return false;
    const int64_t top_up_size = size == 0 ? ConfiguredTopUpSize() : int64_t{size};

    int32_t target;
    if (m_wallet_descriptor.descriptor->IsRanged()) {
        target = TopUpTarget(m_wallet_descriptor.next_index, m_wallet_descriptor.range_end, top_up_size);
    } else {
        // A descriptor without a wildcard has one position, so its range is fixed at index 0 and
        // the requested size plays no part.
        target = 1;
        m_wallet_descriptor.range_start = 0;
        m_wallet_descriptor.range_end = 1;
    }

    FlatSigningProvider provider;
    // Empty when the wallet is locked. That is no obstacle as long as the cache can supply each
    // index.
    provider.m_keys = CollectPrivateKeys();
    WalletBatch batch(m_storage.GetWalletDatabase());
    // One transaction for the whole top-up, not a sync per cache entry. What it caches can
    // be derived again, so a failed one loses nothing.
    ScopedDbTransaction transaction(batch);
    const uint256 id = ManagerId();

    // The counter is 64 bits wide so that adding 1 to the highest index cannot overflow.
    for (int64_t i = int64_t{m_max_cached_index} + 1; i < target; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        std::vector<ScriptOrStealthAddress> outputs;
        FlatSigningProvider out_keys;
        DescriptorKeyCache temp_cache;
        if (!m_wallet_descriptor.descriptor->ExpandFromKeyCache(index, m_wallet_descriptor.cache, outputs, out_keys) &&
            !m_wallet_descriptor.descriptor->ExpandAt(index, provider, outputs, out_keys, &temp_cache)) {
            return false;
        }
        for (const ScriptOrStealthAddress& output : outputs) m_script_index[output] = index;
        for (const auto& [key_id, pubkey] : out_keys.m_pubkeys) m_pubkey_index.emplace(pubkey, index);
        for (const auto& [key_id, entry] : out_keys.m_origins) m_pubkey_index.emplace(entry.first, index);

        const DescriptorKeyCache::ParentMap parents = temp_cache.ParentXpubMap();
        for (const uint32_t pos : SortedKeys(parents)) {
            const CExtendedPubKey& xpub = parents.at(pos);
            CExtendedPubKey cached;
            if (m_wallet_descriptor.cache.FindParentXpub(pos, cached)) {
                // The same position must give the same parent xpub every time. A difference means
                // that the keys and the stored cache disagree, and going on would mix scripts from
                // two sources.
                if (cached != xpub) {
                    throw OperationError("TopUp", "New cached parent xpub does not match already cached parent xpub");
                }
                continue;
            }
            if (!batch.PutDescriptorParentCacheEntry(xpub, id, pos)) {
                throw OperationError("TopUp", "writing cache item failed");
            }
            m_wallet_descriptor.cache.StoreParentXpub(pos, xpub);
        }
        const DescriptorKeyCache::DerivedMap derived = temp_cache.DerivedXpubMap();
        for (const uint32_t pos : SortedKeys(derived)) {
            const auto& by_index = derived.at(pos);
            // Derived xpubs are filed by position and child index, because one position can have a
            // different key at each index.
            for (const uint32_t der_index : SortedKeys(by_index)) {
                const CExtendedPubKey& xpub = by_index.at(der_index);
                CExtendedPubKey cached;
                if (m_wallet_descriptor.cache.FindDerivedXpub(pos, der_index, cached)) {
                    if (cached != xpub) {
                        throw OperationError("TopUp",
                                             "New cached derived xpub does not match already cached derived xpub");
                    }
                    continue;
                }
                if (!batch.PutDescriptorDerivedCacheEntry(xpub, id, pos, der_index)) {
                    throw OperationError("TopUp", "writing cache item failed");
                }
                m_wallet_descriptor.cache.StoreDerivedXpub(pos, der_index, xpub);
            }
        }
        ++m_max_cached_index;
    }

    // Moved once the whole loop has succeeded, so the range does not promise indexes that could
    // not be derived.
    m_wallet_descriptor.range_end = target;
    // Record and cache entries are committed together. If writing the record fails, Commit is not
    // reached.
    const bool written = batch.PutWalletDescriptor(id, m_wallet_descriptor) && transaction.Commit();
    assert(m_wallet_descriptor.range_end - 1 == m_max_cached_index);
    AddressAvailabilityChanged();
    // The scripts are derived and cached; without the record they would be derived again.
    return written;
}

// Hands out the address at next_index and records the step before returning it. On failure dest is
// left untouched; error is filled in when false is returned, while a type that differs from the
// descriptor's throws.
bool DescriptorScriptPubKeyMan::GetNewDestination(OutputType type, DestinationVariant& dest, BilingualText& error)
{
    const KeyPurpose purpose =
        type == OutputType::MWEB ? KeyPurpose::MWEB : (m_internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL);
    if (!CanProduceAddresses(purpose)) {
        error = UntranslatedText("No addresses available");
        return false;
    }

    ManagerLock lock = LockManager();
    assert(m_wallet_descriptor.descriptor->IsSingleType());
    const std::optional<OutputType> desc_addr_type = m_wallet_descriptor.descriptor->OutputTypeOf();
    assert(desc_addr_type);
    if (type != *desc_addr_type) throw OperationError("GetNewDestination", "Types are inconsistent");

    // The result is not checked, because a top-up can fail while addresses derived earlier are
    // still left to hand out.
    TopUp();
    if (m_wallet_descriptor.range_end <= m_max_cached_index && !TopUp(1)) {
        error = UntranslatedText(KEYPOOL_RAN_OUT);
        return false;
    }
    std::vector<ScriptOrStealthAddress> outputs;
    FlatSigningProvider out_keys;
    // Expansion uses the cache alone, so handing out an address needs no unlocked wallet.
    if (!m_wallet_descriptor.descriptor->ExpandFromKeyCache(m_wallet_descriptor.next_index, m_wallet_descriptor.cache,
                                                            outputs, out_keys) ||
        outputs.empty()) {
        error = UntranslatedText(KEYPOOL_RAN_OUT);
        return false;
    }
    DestinationVariant new_dest;
    outputs.front().ToDestination(new_dest);

    // The record contains next_index, so it has to be advanced before the write and not after it.
    ++m_wallet_descriptor.next_index;
    if (!WriteDescriptorRecord()) {
        // Handing out an address that a restart would hand out again is worse than none.
        --m_wallet_descriptor.next_index;
        error = UntranslatedText("Error: writing descriptor failed");
        return false;
    }
    dest = new_dest;
    return true;
}

// The lock spans both steps, so no other thread can move next_index before it is read back. If
// next_index was 7, address 7 is handed out, next_index becomes 8 and index is set to 7. On a
// false result index names no reserved address.
bool DescriptorScriptPubKeyMan::TakeDestinationFromPool(OutputType type, bool, DestinationVariant& dest,
                                                        int64_t& index, KeyPoolEntry&)
{
    ManagerLock lock = LockManager();
    BilingualText error;
    const bool result = GetNewDestination(type, dest, error);
    index = int64_t{m_wallet_descriptor.next_index} - 1;
    return result;
}

void DescriptorScriptPubKeyMan::ReturnReservedKey(int64_t index, KeyPurpose, const DestinationVariant&)
{
    ManagerLock lock = LockManager();
    // Just the latest address can go back. With next_index at 8, returning 7 makes it available
    // again, while returning 5 changes nothing, since 6 and 7 have been handed out after it.
    if (index == int64_t{m_wallet_descriptor.next_index} - 1) --m_wallet_descriptor.next_index;
    // A stale record only skips an address on the next start.
    if (!WriteDescriptorRecord()) WalletLog("%s: writing descriptor failed\n", "ReturnReservedKey");
    AddressAvailabilityChanged();
}

// Called when a receiver has turned up in use. Receivers that are not ours are ignored, which also
// guarantees that the at() below finds its entry.
void DescriptorScriptPubKeyMan::MarkUnusedAddresses(const ScriptOrStealthAddress& receiver)
{
    ManagerLock lock = LockManager();
    if (ClassifyOwnership(receiver) == OwnershipType::NONE) return;
    const int32_t index = m_script_index.at(receiver);
    if (index >= m_wallet_descriptor.next_index) {
        WalletLog("%s: Detected a used keypool item at index %d, mark all keypool items up to this item as used\n",
                  "MarkUnusedAddresses", index);
        // Everything up to the used index is skipped: with next_index 4 and a hit at 9, the next
        // address is 10 and 4 to 8 are not handed out. The new value reaches the database with the
        // record that TopUp writes.
        m_wallet_descriptor.next_index = index + 1;
    }
    if (!TopUp()) WalletLog("%s: Topping up keypool failed (locked wallet)\n", "MarkUnusedAddresses");
}

// A matter of being in the script lookup, so it covers derived indexes and no others. It says
// SPENDABLE even if the manager holds no private keys.
OwnershipType DescriptorScriptPubKeyMan::ClassifyOwnership(const ScriptOrStealthAddress& receiver) const
{
    ManagerLock lock = LockManager();
    return m_script_index.count(receiver) ? OwnershipType::SPENDABLE : OwnershipType::NONE;
}

bool DescriptorScriptPubKeyMan::CanSolve(const ScriptOrStealthAddress& receiver, ScriptSigningData&) const
{
    return ClassifyOwnership(receiver) != OwnershipType::NONE;
}

// A fixed descriptor has no next address and a combined one no single address type, so both are
// refused. Encrypted keys count even while locked, hence true does not guarantee that
// GetNewDestination succeeds.
bool DescriptorScriptPubKeyMan::CanProduceAddresses(KeyPurpose) const
{
    ManagerLock lock = LockManager();
    const std::shared_ptr<Descriptor>& descriptor = m_wallet_descriptor.descriptor;
    if (!descriptor || !descriptor->IsSingleType() || !descriptor->IsRanged()) return false;
    return HoldsPrivateKeys() || m_wallet_descriptor.next_index < m_wallet_descriptor.range_end;
}

bool DescriptorScriptPubKeyMan::UsesHDKeys() const
{
    ManagerLock lock = LockManager();
    return m_wallet_descriptor.descriptor && m_wallet_descriptor.descriptor->IsRanged();
}

bool DescriptorScriptPubKeyMan::HoldsPrivateKeys() const
{
    ManagerLock lock = LockManager();
    return !m_keys.empty() || !m_encrypted_keys.empty();
}

int64_t DescriptorScriptPubKeyMan::OldestPoolKeyTime() const { return 0; }

size_t DescriptorScriptPubKeyMan::CountExternalPoolKeys() const { return m_internal ? 0 : PoolSize(); }

// The number of indexes derived but not handed out: range_end 1000 and next_index 3 give 997. A
// next_index beyond the range counts as 0 instead of wrapping around to a huge unsigned value.
unsigned int DescriptorScriptPubKeyMan::PoolSize() const
{
    ManagerLock lock = LockManager();
    const int64_t size = int64_t{m_wallet_descriptor.range_end} - m_wallet_descriptor.next_index;
    return size > 0 ? static_cast<unsigned int>(size) : 0;
}

int64_t DescriptorScriptPubKeyMan::FirstKeyTime() const
{
    ManagerLock lock = LockManager();
    return m_wallet_descriptor.creation_time;
}

void DescriptorScriptPubKeyMan::MarkInternal(bool internal) { m_internal = internal; }

std::vector<ScriptOrStealthAddress> DescriptorScriptPubKeyMan::ListScriptPubKeys() const
{
    ManagerLock lock = LockManager();
    std::vector<ScriptOrStealthAddress> receivers;
    receivers.reserve(m_script_index.size());
    for (const auto& [receiver, index] : m_script_index) receivers.push_back(receiver);
    return receivers;
}

// ---------------------------------------------------------------------------------
// Signing

std::shared_ptr<const FlatSigningProvider> DescriptorScriptPubKeyMan::PublicKeysAt(int32_t index) const
{
    const auto it = m_index_keys.find(index);
    if (it != m_index_keys.end()) return it->second;
    auto keys = std::make_shared<FlatSigningProvider>();
    std::vector<ScriptOrStealthAddress> outputs;
    if (!m_wallet_descriptor.descriptor->ExpandFromKeyCache(index, m_wallet_descriptor.cache, outputs, *keys)) {
        return nullptr;
    }
    m_index_keys.emplace(index, keys);
    return keys;
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::SigningProviderAt(int32_t index,
                                                                                  bool include_private) const
{
    const std::shared_ptr<const FlatSigningProvider> public_keys = PublicKeysAt(index);
    if (!public_keys) return nullptr;
    // A copy, because private keys may be added next and must not end up in the shared public set.
    auto provider = std::make_unique<FlatSigningProvider>(*public_keys);
    if (include_private && HoldsPrivateKeys()) {
        FlatSigningProvider keys;
        keys.m_keys = CollectPrivateKeys();
        // Adds whatever private keys can be derived. On a locked wallet there are none, and the
        // caller gets a provider that can solve but not sign.
        m_wallet_descriptor.descriptor->ExpandPrivateKeys(index, keys, *provider);
    }
    return provider;
}

// The provider covers the one index the script belongs to, not the whole wallet. Null means the
// script is not ours or its index does not expand.
std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::SigningProviderForScript(const CScript& script,
                                                                                         bool include_private) const
{
    ManagerLock lock = LockManager();
    const auto it = m_script_index.find(ScriptOrStealthAddress(script));
    if (it == m_script_index.end()) return nullptr;
    return SigningProviderAt(it->second, include_private);
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::SigningProviderForPubKey(const CPubKey& pubkey) const
{
    ManagerLock lock = LockManager();
    const auto it = m_pubkey_index.find(pubkey);
    if (it == m_pubkey_index.end()) return nullptr;
    // Private keys are included whenever they are available, so a caller that must not sign has to
    // hide them, as FillPartialTransaction does.
    return SigningProviderAt(it->second, true);
}

std::unique_ptr<SigningProvider> DescriptorScriptPubKeyMan::MakeSolvingProvider(
    const ScriptOrStealthAddress& receiver) const
{
    // Stealth addresses have no script to solve, so they get no provider here although they may be
    // in the lookup.
    if (receiver.HoldsStealthAddress()) return nullptr;
    ManagerLock lock = LockManager();
    const auto it = m_script_index.find(receiver);
    if (it == m_script_index.end()) return nullptr;
    std::shared_ptr<const FlatSigningProvider> keys = PublicKeysAt(it->second);
    if (!keys) return nullptr;
    return std::make_unique<SharedSolvingProvider>(std::move(keys));
}

// Merges the keys for all coins that are ours into one provider and signs in a single pass. Coins
// of others add nothing, and SignAllInputs gets input_errors to report on the individual inputs.
bool DescriptorScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins,
                                           int sighash, std::map<int, std::string>& input_errors) const
{
    FlatSigningProvider keys;
    for (const auto& [outpoint, coin] : coins) {
        const std::unique_ptr<FlatSigningProvider> provider =
            SigningProviderForScript(coin.output.scriptPubKey, true);
        if (provider) keys = MergeSigningProviders(keys, *provider);
    }
    return SignAllInputs(tx, keys, coins, sighash, input_errors);
}

SigningResult DescriptorScriptPubKeyMan::SignTextMessage(const std::string& message, const PKHash& pkhash,
                                                         std::string& signature) const
{
    // The lookup goes by the pay-to-pubkey-hash script. A key used by a different kind of
    // descriptor, such as wpkh, is therefore not found here even if the manager holds it.
    const std::unique_ptr<FlatSigningProvider> provider =
        SigningProviderForScript(ScriptForDestination(pkhash), true);
    CKey key;
    // Covers a script that is not ours as well as a locked wallet, where a provider exists but
    // carries no private key.
    if (!provider || !provider->LookupKey(KeyIdFromKeyHash(pkhash), key)) {
        return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    }
    // The leading :: picks the free function; without it the name would resolve to this member.
    return ::SignTextMessage(key, message, signature) ? SigningResult::OK : SigningResult::SIGNING_FAILED;
}

// Built on demand from the descriptor, with no private keys involved. The creation time is that of
// the descriptor as a whole, not of the single key. Null if the destination is not ours or its key
// has no known origin.
std::unique_ptr<KeyMetadata> DescriptorScriptPubKeyMan::KeyMetadataFor(const DestinationVariant& dest) const
{
    const std::unique_ptr<FlatSigningProvider> provider = SigningProviderForScript(ScriptForDestination(dest), false);
    if (!provider) return nullptr;
    KeyOrigin origin;
    if (!provider->LookupKeyOrigin(KeyIdForDestination(*provider, dest), origin)) return nullptr;
    ManagerLock lock = LockManager();
    auto meta = std::make_unique<KeyMetadata>();
    meta->version = KeyMetadata::VERSION_WITH_MWEB_INDEX;
    meta->creation_time = m_wallet_descriptor.creation_time;
    meta->origin = origin;
    meta->has_origin = true;
    return meta;
}

// Signs the inputs, or with sign false just fills in what the manager knows about them, then
// describes the outputs that are ours. It can return an error midway, with earlier inputs already
// updated.
TransactionError DescriptorScriptPubKeyMan::FillPartialTransaction(Psbt& psbt, int sighash, bool sign,
                                                                   bool include_key_paths, int* n_signed) const
{
    // Zeroed before any return, so the count is valid after an error too.
    if (n_signed) *n_signed = 0;
    assert(psbt.m_tx);
    const CMutableTransaction& tx = *psbt.m_tx;
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const PsbtInputMap& input = psbt.m_inputs.at(i);
        // Finished inputs are left alone and do not add to n_signed.
        if (input.HasFinalScripts()) continue;
        // An input that asks for its own sighash type is not signed with a different one. Zero
        // means it asks for none.
        if (sign && input.m_sighash > 0 && input.m_sighash != sighash) return TransactionError::SIGHASH_MISMATCH;

        CScript script;
        // The output being spent may be given directly or inside the whole previous transaction;
        // the direct form is preferred.
        if (!input.m_prev_out.IsNull()) {
            script = input.m_prev_out.scriptPubKey;
        } else if (input.m_prev_tx) {
            const uint32_t n = tx.vin[i].prevout.n;
            // The index comes from the transaction and the outputs from the supplied previous one,
            // so they may not fit: index 2 with two outputs would read past the end.
            if (n >= input.m_prev_tx->vout.size()) return TransactionError::MISSING_INPUTS;
            script = input.m_prev_tx->vout[n].scriptPubKey;
        } else {
            continue;
        }

        FlatSigningProvider keys;
        if (const std::unique_ptr<FlatSigningProvider> provider = SigningProviderForScript(script, sign)) {
            keys = *provider;
        } else {
            // The script is not one of ours, yet one of our keys may take part in it, as in a
            // multisig shared with other signers. The public keys named in the input are then
            // looked up one by one.
            for (const auto& [pubkey, origin] : input.m_key_paths) {
                if (const std::unique_ptr<FlatSigningProvider> provider = SigningProviderForPubKey(pubkey)) {
                    keys = MergeSigningProviders(keys, *provider);
                }
            }
        }
        // The key set may contain private keys even when sign is false, so they are withheld here,
        // and key origins are withheld unless requested.
        const HidingSigningProvider hiding(&keys, !sign, !include_key_paths);
        SignPsbtInput(hiding, psbt, static_cast<int>(i), sighash);
        // When signing, an input counts once its final scripts exist, so one that still waits for
        // other signatures does not. Otherwise each input that reaches this point counts.
        if (n_signed && (!sign || psbt.m_inputs.at(i).HasFinalScripts())) ++*n_signed;
    }
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const std::unique_ptr<SigningProvider> provider = MakeSolvingProvider(tx.vout[i].scriptPubKey);
        if (!provider) continue;
        // Outputs never need a signature, so private keys are hidden whatever sign says.
        const HidingSigningProvider hiding(provider.get(), true, !include_key_paths);
        UpdatePsbtOutputMap(hiding, psbt, static_cast<int>(i));
    }
    return TransactionError::OK;
}
