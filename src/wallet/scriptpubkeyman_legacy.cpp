// The legacy key manager: key store, HD chain, key pools, seed installation with the
// MWEB keychain, upgrades and imports.
#include <wallet/scriptpubkeyman.h>

#include <chainparams.h>
#include <hash.h>
#include <key_io.h>
#include <psbt.h>
#include <random.h>
#include <script/sign.h>
#include <util/bip32.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// BIP32 keeps child numbers with the top bit set for hardened derivation. Oring this in turns
// index 5 into 5', and masking with its complement gives 5 back, as MarkUnusedAddresses does with
// stored paths.
constexpr uint32_t HARDENED = 0x80000000;
// Address indices 0xFFFFFFFE and 0xFFFFFFFF mean "no index" in an MWEB coin.
constexpr uint32_t MAX_MWEB_INDEX = 0xFFFFFFFD;

// Builds the exception but leaves the throw to the caller. OperationError("TopUp", "x") carries
// the text "TopUp: x", so the name passed in should be that of the method that throws.
std::runtime_error OperationError(const char* operation, const std::string& what)
{
    return std::runtime_error(std::string(operation) + ": " + what);
}

// The copy of a key's secret that encryption works on.
MasterKeyMaterial SecretBytes(const CKey& key) { return MasterKeyMaterial(key.begin(), key.end()); }

// The hardened child number under m/0' from which keys of this purpose are derived. The numbers
// end up in stored key paths, and LoadMWEBKeychain spells out the same 100, so changing one here
// would derive different keys from an existing seed.
uint32_t BranchNumber(KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::EXTERNAL: return 0;
    case KeyPurpose::INTERNAL: return 1;
    case KeyPurpose::MWEB: return 100;
    }
    // Reached only with a value outside the enumeration. The return satisfies the compiler and
    // gives builds without asserts a defined result.
    assert(false);
    return 0;
}

// Text for log lines only. An unknown value reads as "external" instead of asserting as
// BranchNumber does, because a log call should not stop the wallet.
const char* PurposeName(KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::EXTERNAL: return "external";
    case KeyPurpose::INTERNAL: return "internal";
    case KeyPurpose::MWEB: return "mweb";
    }
    return "external";
}

// The pool target that "-keypool" asks for: at least 1, at most 2^32 - 1.
unsigned int ConfiguredKeyPoolSize()
{
    // A negative setting gives 1 and so does 0, while 250 gives 250. The result is at least 1, so
    // TopUp aims for one key or more in each pool it fills, even when the option asks for none.
    const int64_t configured = g_options.GetIntOption("-keypool", 1000);
    if (configured < 0) return 1;
    const auto low = static_cast<uint32_t>(configured & 0xFFFFFFFF);
    return low == 0 ? 1 : low;
}

} // namespace

// Reads the first eight bytes of the id as a little-endian number: bytes 01 02 followed by zeros
// give 0x0201, or 513. A key id is itself the output of a hash, so its bytes are spread evenly and
// need no further mixing.
size_t SeedIdHasher::operator()(const KeyId& id) const
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | id.begin()[i];
    return static_cast<size_t>(value);
}

// Succeeds only for a script that pushes a public key and checks its signature, and only if that
// key is a real curve point. On a template match with a bad point, pubkey has already been
// overwritten although the result is false, so callers must look at the result first.
bool ExtractPayToPubKey(const CScript& script, CPubKey& pubkey)
{
    std::vector<std::vector<unsigned char>> solutions;
    if (ClassifyScript(script, solutions) != ScriptTemplate::PUBKEY) return false;
    pubkey = CPubKey(solutions[0]);
    return pubkey.IsValidPoint();
}

LegacyScriptPubKeyMan::LegacyScriptPubKeyMan(WalletStorage& storage) : ScriptPubKeyMan(storage)
{
    // At most one chain per bucket on average before the table grows.
    m_inactive_seed_chains.max_load_factor(1.0f);
}

LegacyScriptPubKeyMan::~LegacyScriptPubKeyMan() = default;

// ---------------------------------------------------------------------------------
// Key store

void LegacyScriptPubKeyMan::LowerFirstKeyTime(int64_t time)
{
    ManagerLock lock = LockKeyStore();
    // m_first_key_time only moves down, and 0 means that no time has been recorded yet. Starting
    // from 0, a time of 1500 sets 1500, then 1200 lowers it to 1200, then 1300 changes nothing. A
    // time of 1 or less becomes 1, because storing 0 would look like "nothing recorded" and the
    // next key would raise it again.
    if (time <= 1) {
        m_first_key_time = 1;
    } else if (m_first_key_time == 0 || time < m_first_key_time) {
        m_first_key_time = time;
    }
}

// Chooses the form in which a secret is kept. Without master keys it goes into the plain store in
// memory, and the database record is left to the caller. With master keys it is encrypted and
// passed to AddEncryptedKey, which writes the record as well. A locked wallet has no key to
// encrypt with, so the call fails before anything is stored.
bool LegacyScriptPubKeyMan::StoreKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    ManagerLock lock = LockKeyStore();
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::AddKeyPubKey(key, pubkey);
    if (m_storage.IsWalletLocked()) return false;
    std::vector<unsigned char> crypted;
    // The IV is derived from the public key, so it need not be stored: LookupKey hands the public
    // key kept beside the ciphertext to DecryptPrivateKey.
    if (!EncryptKeySecret(m_storage.EncryptionKeyMaterial(), SecretBytes(key), KeySecretIvSource(pubkey), crypted)) {
        return false;
    }
    return AddEncryptedKey(pubkey, crypted);
}

// Changes memory only, which is why loading uses it directly: the record is already in the file. A
// second call for the same public key replaces the earlier ciphertext.
bool LegacyScriptPubKeyMan::StoreEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret)
{
    ManagerLock lock = LockKeyStore();
    // Plain and encrypted keys never live in one manager.
    if (!mapKeys.empty()) return false;
    mapEncryptedKeys[pubkey.ComputeKeyId()] = std::make_pair(pubkey, crypted_secret);
    LearnRelatedScripts(pubkey);
    return true;
}

// Stores in memory first, then writes the record. The metadata is read from m_key_meta at this
// moment and written with the key, so a caller has to fill that entry beforehand. If it is absent,
// a default entry is created and written.
bool LegacyScriptPubKeyMan::AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret)
{
    if (!StoreEncryptedKey(pubkey, crypted_secret)) return false;
    ManagerLock lock = LockKeyStore();
    const KeyMetadata& meta = m_key_meta[pubkey.ComputeKeyId()];
    // While a caller has lent its batch, the record must go through it to belong to the same
    // transaction. A second batch would write outside that transaction. Only without a lent batch
    // is a local one opened.
    if (m_encryption_batch != nullptr) return m_encryption_batch->PutEncryptedKey(pubkey, crypted_secret, meta);
    WalletBatch batch(m_storage.GetWalletDatabase());
    return batch.PutEncryptedKey(pubkey, crypted_secret, meta);
}

// Common path for new and imported private keys: store the secret, drop watch-only scripts the key
// now covers, then write the plain record if the wallet is unencrypted. The entry in m_key_meta
// must be set before the call, since it is written along with the key. The lock is taken again by
// the methods called from here, so it has to be reentrant.
bool LegacyScriptPubKeyMan::AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    ManagerLock lock = LockKeyStore();

    // Encrypted keys go through the caller's batch too.
    const bool borrow_batch = m_encryption_batch == nullptr;
    // Lends the batch to AddEncryptedKey, which is reached through StoreKeyPubKey and has no batch
    // parameter. If a batch is already lent, it stays in place and its owner clears it. The
    // pointer must be reset on every way out, the exception included, because the batch belongs to
    // the caller and may be gone after this call.
    if (borrow_batch) m_encryption_batch = &batch;
    bool stored;
    try {
        stored = StoreKeyPubKey(key, pubkey);
    } catch (...) {
        if (borrow_batch) m_encryption_batch = nullptr;
        throw;
    }
    if (borrow_batch) m_encryption_batch = nullptr;
    if (!stored) return false;

    // The key now covers scripts that were only watched.
    for (const CScript& script : {ScriptForDestination(PKHashFromPubKey(pubkey)), PayToPubKeyScript(pubkey)}) {
        // A failed erase is logged and not treated as an error, because the key itself is already
        // stored by now.
        if (HasWatchOnlyScript(script) && !RemoveWatchOnlyScriptWithDB(batch, script)) {
            WalletLog("%s: erasing watch-only script failed\n", "AddKeyPubKeyWithDB");
        }
    }

    // With master keys, AddEncryptedKey has already written the record. Going on to PutKey here
    // would put the plain secret into the file of an encrypted wallet.
    if (m_storage.HasMasterKeys()) {
        m_storage.ClearBlankWalletFlag(batch);
        return true;
    }
    return batch.PutKey(pubkey, key.ExportDer(), m_key_meta[pubkey.ComputeKeyId()]);
}

bool LegacyScriptPubKeyMan::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    return AddKeyPubKeyWithDB(batch, key, pubkey);
}

bool LegacyScriptPubKeyMan::RemoveWatchOnlyScript(const CScript& script)
{
    WalletBatch batch(m_storage.GetWalletDatabase());
    return RemoveWatchOnlyScriptWithDB(batch, script);
}

// Forgets the script in memory, and for a pay-to-pubkey script the public key learned from it too,
// then deletes the record. The result reflects only the database step, so on false the script is
// already gone from memory.
bool LegacyScriptPubKeyMan::RemoveWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& script)
{
    {
        ManagerLock lock = LockKeyStore();
        setWatchOnlyScripts.erase(script);
        CPubKey pubkey;
        if (ExtractPayToPubKey(script, pubkey)) mapWatchPubKeys.erase(pubkey.ComputeKeyId());
    }
    {
        ManagerLock lock = LockKeyStore();
        // Listeners hear about the change only when the last watched script has gone. Removing one
        // of several leaves the wallet watching, and nothing is announced.
        if (!HasWatchOnlyScripts()) WatchOnlyChanged(false);
    }
    return batch.DeleteWatchedScript(script);
}

// The blank flag is cleared last, once the script is both in memory and in the file. A wallet
// whose write failed therefore keeps the flag.
bool LegacyScriptPubKeyMan::AddCScriptWithDB(WalletBatch& batch, const CScript& script)
{
    ManagerLock lock = LockKeyStore();
    if (!FillableSigningProvider::AddCScript(script)) return false;
    if (!batch.PutCScript(ScriptId(script), script)) return false;
    m_storage.ClearBlankWalletFlag(batch);
    return true;
}

bool LegacyScriptPubKeyMan::AddCScript(const CScript& redeem_script)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    return AddCScriptWithDB(batch, redeem_script);
}

bool LegacyScriptPubKeyMan::LoadCScript(const CScript& script)
{
    // An oversized script is reported through the log and still returns true, so that one unusable
    // record does not make the whole load fail.
    if (script.size() <= MAX_SCRIPT_ELEMENT_SIZE) return FillableSigningProvider::AddCScript(script);
    // Such a script can never be redeemed; loading goes on without it.
    WalletLog("%s: Warning: This wallet contains a redeemScript of size %i which exceeds maximum size %i thus can "
              "never be redeemed. Do not use address %s.\n",
              "LoadCScript", script.size(), MAX_SCRIPT_ELEMENT_SIZE, FormatDestination(ScriptHash160(script)));
    return true;
}

bool LegacyScriptPubKeyMan::StoreWatchOnlyScript(const CScript& script)
{
    ManagerLock lock = LockKeyStore();
    setWatchOnlyScripts.insert(script);
    CPubKey pubkey;
    // A pay-to-pubkey script contains the full public key, so it can be remembered and found later
    // through LookupWatchPubKey. Other scripts give at most a hash, and for them only the script
    // itself is kept.
    if (ExtractPayToPubKey(script, pubkey)) {
        mapWatchPubKeys[pubkey.ComputeKeyId()] = pubkey;
        LearnRelatedScripts(pubkey);
    }
    return true;
}

// Works like StoreWatchOnlyScript but also saves the script and its metadata. The creation time is
// taken from m_script_meta, so it has to be set before the call; the overloads with a
// creation_time do that. A time of 1 or less pulls the manager's first key time down to 1.
bool LegacyScriptPubKeyMan::AddWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& script)
{
    ManagerLock lock = LockKeyStore();
    StoreWatchOnlyScript(script);
    const KeyMetadata& meta = m_script_meta[ScriptId(script)];
    LowerFirstKeyTime(meta.creation_time);
    WatchOnlyChanged(true);
    if (!batch.PutWatchedScript(script, meta)) return false;
    m_storage.ClearBlankWalletFlag(batch);
    return true;
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScriptWithDB(WalletBatch& batch, const CScript& script, int64_t creation_time)
{
    ManagerLock lock = LockKeyStore();
    // Must come before the call below, which both writes this metadata and lowers the first key
    // time from it.
    m_script_meta[ScriptId(script)].creation_time = creation_time;
    return AddWatchOnlyScriptWithDB(batch, script);
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScript(const CScript& script)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    return AddWatchOnlyScriptWithDB(batch, script);
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScript(const CScript& script, int64_t creation_time)
{
    ManagerLock lock = LockKeyStore();
    m_script_meta[ScriptId(script)].creation_time = creation_time;
    return AddWatchOnlyScript(script);
}

// Needs no decryption, so it also answers while the wallet is locked. Which map counts depends on
// whether master keys exist, since plain and encrypted keys are not mixed in one manager.
bool LegacyScriptPubKeyMan::HasKey(const KeyId& id) const
{
    ManagerLock lock = LockKeyStore();
    if (m_storage.HasMasterKeys()) return mapEncryptedKeys.count(id) > 0;
    return FillableSigningProvider::HasKey(id);
}

bool LegacyScriptPubKeyMan::LookupKey(const KeyId& id, CKey& key) const
{
    ManagerLock lock = LockKeyStore();
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::LookupKey(id, key);
    const auto it = mapEncryptedKeys.find(id);
    if (it == mapEncryptedKeys.end()) return false;
    // The stored public key takes part in the decryption.
    return DecryptPrivateKey(m_storage.EncryptionKeyMaterial(), it->second.second, it->second.first, key);
}

// Public keys are kept unencrypted next to the encrypted secrets, so this works on a locked
// wallet. Keys held by the wallet are tried first, then those known only from watched scripts. A
// true result therefore does not mean that the private key is here; HasKey answers that.
bool LegacyScriptPubKeyMan::LookupPubKey(const KeyId& id, CPubKey& pubkey) const
{
    ManagerLock lock = LockKeyStore();
    if (m_storage.HasMasterKeys()) {
        const auto it = mapEncryptedKeys.find(id);
        if (it != mapEncryptedKeys.end()) {
            pubkey = it->second.first;
            return true;
        }
        return LookupWatchPubKey(id, pubkey);
    }
    if (FillableSigningProvider::LookupPubKey(id, pubkey)) return true;
    return LookupWatchPubKey(id, pubkey);
}

std::set<KeyId> LegacyScriptPubKeyMan::ListKeyIds() const
{
    ManagerLock lock = LockKeyStore();
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::ListKeyIds();
    std::set<KeyId> ids;
    for (const auto& [id, entry] : mapEncryptedKeys) ids.insert(id);
    return ids;
}

bool LegacyScriptPubKeyMan::LookupKeyOrigin(const KeyId& id, KeyOrigin& origin) const
{
    // The metadata is copied under the lock and used after its release, so no reference into the
    // map outlives the lock.
    KeyMetadata meta;
    {
        ManagerLock lock = LockKeyStore();
        const auto it = m_key_meta.find(id);
        if (it != m_key_meta.end()) meta = it->second;
    }
    if (meta.has_origin) {
        std::memcpy(origin.fingerprint, meta.origin.fingerprint, 4);
        origin.path = meta.origin.path;
    } else {
        // A key without a recorded origin is treated as its own root: the first four bytes of its
        // id serve as fingerprint, and the path is empty. The method returns true even for an id
        // it has never seen, so the result says nothing about ownership.
        std::memcpy(origin.fingerprint, id.begin(), 4);
        origin.path.clear();
    }
    return true;
}

bool LegacyScriptPubKeyMan::LookupWatchPubKey(const KeyId& id, CPubKey& pubkey) const
{
    ManagerLock lock = LockKeyStore();
    const auto it = mapWatchPubKeys.find(id);
    if (it == mapWatchPubKeys.end()) return false;
    pubkey = it->second;
    return true;
}

bool LegacyScriptPubKeyMan::HasWatchOnlyScript(const CScript& script) const
{
    ManagerLock lock = LockKeyStore();
    return setWatchOnlyScripts.count(script) > 0;
}

bool LegacyScriptPubKeyMan::HasWatchOnlyScripts() const
{
    ManagerLock lock = LockKeyStore();
    return !setWatchOnlyScripts.empty();
}

std::unique_ptr<KeyMetadata> LegacyScriptPubKeyMan::KeyMetadataFor(const DestinationVariant& dest) const
{
    ManagerLock lock = LockKeyStore();
    const KeyId id = KeyIdForDestination(*this, dest);
    // Metadata found through a key wins over metadata stored for the script. The script lookup
    // covers destinations that lead to no key, and keys that have no entry. Null means that
    // neither map knows the destination.
    if (!id.IsNull()) {
        const auto it = m_key_meta.find(id);
        if (it != m_key_meta.end()) return std::make_unique<KeyMetadata>(it->second);
    }
    const auto it = m_script_meta.find(ScriptId(ScriptForDestination(dest)));
    if (it != m_script_meta.end()) return std::make_unique<KeyMetadata>(it->second);
    return nullptr;
}

bool LegacyScriptPubKeyMan::HoldsPrivateKeys() const
{
    ManagerLock lock = LockKeyStore();
    return !mapKeys.empty() || !mapEncryptedKeys.empty();
}

int64_t LegacyScriptPubKeyMan::FirstKeyTime() const
{
    ManagerLock lock = LockKeyStore();
    return m_first_key_time;
}

// Sets the origin in memory and then writes it. The text form hdKeypath is rebuilt from the
// numeric path, so that the two cannot disagree. An unknown key gets a new entry, which lets an
// origin be recorded before the key itself is imported.
bool LegacyScriptPubKeyMan::AddKeyOriginWithDB(WalletBatch& batch, const CPubKey& pubkey, const KeyOrigin& origin)
{
    ManagerLock lock = LockKeyStore();
    KeyMetadata& meta = m_key_meta[pubkey.ComputeKeyId()];
    std::memcpy(meta.origin.fingerprint, origin.fingerprint, 4);
    meta.origin.path = origin.path;
    meta.has_origin = true;
    meta.hdKeypath = KeyPathToString(origin.path);
    return batch.PutKeyMetadata(meta, pubkey, true);
}

void LegacyScriptPubKeyMan::AddOriginToKeyMetadata()
{
    ManagerLock lock = LockKeyStore();
    // Origins are computed from the seeds, which a locked wallet cannot decrypt. The flag marks
    // wallets whose metadata already has them; it is only read here and not set.
    if (m_storage.IsWalletLocked() || m_storage.IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return;

    WalletBatch batch(m_storage.GetWalletDatabase());
    for (auto& [id, meta] : m_key_meta) {
        // Skips keys that came from no seed, entries already complete, and the seeds themselves,
        // which DeriveNewSeed marks with the path "s". That mark is not a derivation path and
        // would not describe a child of the master key.
        if (meta.seed_id.IsNull() || meta.has_origin || meta.hdKeypath == "s") continue;
        CKey seed;
        // Without its seed the entry cannot get an origin; it stays as it is.
        if (!LookupKey(meta.seed_id, seed)) continue;
        CExtendedKey master;
        master.SetFromSeed(seed.begin(), seed.size());
        const KeyId master_id = master.key.DerivePubKey().ComputeKeyId();
        // BIP32 identifies a master key by the first four bytes of the hash of its public key,
        // which is how the key id begins.
        std::memcpy(meta.origin.fingerprint, master_id.begin(), 4);
        std::vector<uint32_t> path;
        if (!KeyPathFromString(meta.hdKeypath, path)) throw std::runtime_error("Invalid stored hdKeypath");
        meta.origin.path = path;
        meta.has_origin = true;
        if (meta.version < KeyMetadata::VERSION_WITH_KEY_ORIGIN) meta.version = KeyMetadata::VERSION_WITH_KEY_ORIGIN;
        CPubKey pubkey;
        if (LookupPubKey(id, pubkey) && !batch.PutKeyMetadata(meta, pubkey, true)) {
            WalletLog("%s: writing key metadata failed\n", "AddOriginToKeyMetadata");
        }
    }
}

// Moves the plain keys into mapEncryptedKeys under the new master key, writing each through the
// given batch. It works for all keys or for none: on failure the plain keys return to memory and
// the result is false. Undoing records already written is the caller's part, since the batch is
// the caller's. Keys that are already encrypted make it fail at once.
bool LegacyScriptPubKeyMan::EncryptKeys(const MasterKeyMaterial& master_key, WalletBatch* batch)
{
    ManagerLock lock = LockKeyStore();
    m_encryption_batch = batch;
    if (!mapEncryptedKeys.empty()) {
        m_encryption_batch = nullptr;
        return false;
    }

    KeyMap plain_keys;
    // The plain map has to be empty before the loop starts, because StoreEncryptedKey refuses to
    // work while mapKeys holds anything. The swapped-out copy is what the failure path restores.
    plain_keys.swap(mapKeys);
    bool ok = true;
    try {
        for (const auto& [id, key] : plain_keys) {
            const CPubKey pubkey = key.DerivePubKey();
            std::vector<unsigned char> crypted;
            if (!EncryptKeySecret(master_key, SecretBytes(key), KeySecretIvSource(pubkey), crypted) ||
                !AddEncryptedKey(pubkey, crypted)) {
                ok = false;
                break;
            }
        }
    } catch (...) {
        // An exception is turned into a plain failure so that the cleanup below still runs;
        // otherwise the keys would be lost from memory together with plain_keys.
        ok = false;
    }
    m_encryption_batch = nullptr;
    if (!ok) {
        // Keep the keys usable in memory: the caller gives up on this encryption, and
        // the half-encrypted copies must not replace them.
        mapEncryptedKeys.clear();
        mapKeys.swap(plain_keys);
        return false;
    }
    return true;
}

// Tests a master key by decrypting stored keys with it. Until one full pass has succeeded, every
// key is tried; after that the first one is enough. With three keys, the first successful unlock
// decrypts three and later ones decrypt one. A wallet that still holds plain keys is refused.
bool LegacyScriptPubKeyMan::VerifyMasterKey(const MasterKeyMaterial& master_key, bool accept_no_keys)
{
    ManagerLock lock = LockKeyStore();
    if (!mapKeys.empty()) return false;

    bool pass = mapEncryptedKeys.empty();
    bool fail = false;
    std::unique_ptr<WalletBatch> batch;
    for (const auto& [id, entry] : mapEncryptedKeys) {
        const auto& [pubkey, crypted] = entry;
        CKey key;
        if (!DecryptPrivateKey(master_key, crypted, pubkey, key)) {
            // A wrong master key fails on the first entry, when pass is still false, and simply
            // gives false. A failure after an earlier success means that the master key is right
            // and this record is damaged, so it throws.
            if (pass) {
                LogMessage("The wallet is probably corrupted: Some keys decrypt but not all.\n");
                throw std::runtime_error(
                    "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
            }
            fail = true;
            break;
        }
        pass = true;
        // Leaves before the rewrite below, so the records are rewritten only during the full pass.
        if (m_all_keys_decrypted) break;
        // Rewritten with its checksum, so the next load can trust it.
        if (!batch) batch = std::make_unique<WalletBatch>(m_storage.GetWalletDatabase());
        if (!batch->PutEncryptedKey(pubkey, crypted, m_key_meta[id])) {
            WalletLog("%s: rewriting encrypted key failed\n", "VerifyMasterKey");
        }
    }
    if (fail || (!pass && !accept_no_keys)) return false;
    m_all_keys_decrypted = true;
    return true;
}

// ---------------------------------------------------------------------------------
// Restore hooks

bool LegacyScriptPubKeyMan::LoadKey(const CKey& key, const CPubKey& pubkey) { return StoreKeyPubKey(key, pubkey); }

bool LegacyScriptPubKeyMan::LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                                           bool checksum_valid)
{
    {
        ManagerLock lock = LockKeyStore();
        // One record without a valid checksum is enough to make VerifyMasterKey try every key at
        // the next unlock. The flag is only ever lowered here; VerifyMasterKey raises it again.
        if (!checksum_valid) m_all_keys_decrypted = false;
    }
    return StoreEncryptedKey(pubkey, crypted_secret);
}

void LegacyScriptPubKeyMan::RestoreKeyMetadata(const KeyId& id, const KeyMetadata& meta)
{
    ManagerLock lock = LockKeyStore();
    LowerFirstKeyTime(meta.creation_time);
    m_key_meta[id] = meta;
}

void LegacyScriptPubKeyMan::RestoreScriptMetadata(const ScriptId& id, const KeyMetadata& meta)
{
    ManagerLock lock = LockKeyStore();
    LowerFirstKeyTime(meta.creation_time);
    m_script_meta[id] = meta;
}

void LegacyScriptPubKeyMan::RestoreWatchOnly(const CScript& script) { StoreWatchOnlyScript(script); }

void LegacyScriptPubKeyMan::RestoreHDChain(const HDChainRecord& chain)
{
    ManagerLock lock = LockKeyStore();
    m_active_hd_chain = chain;
}

KeyId LegacyScriptPubKeyMan::ActiveHDSeedId() const
{
    ManagerLock lock = LockKeyStore();
    return m_active_hd_chain.seed_id;
}

void LegacyScriptPubKeyMan::StoreInactiveHDChain(const HDChainRecord& chain)
{
    ManagerLock lock = LockKeyStore();
    // A null id stands for "no chain" elsewhere in this class, so it must not become a map key. A
    // chain with the same seed id replaces the older record.
    assert(!chain.seed_id.IsNull());
    m_inactive_seed_chains[chain.seed_id] = chain;
}

void LegacyScriptPubKeyMan::RestoreKeyPoolEntry(int64_t index, const KeyPoolEntry& entry)
{
    ManagerLock lock = LockKeyStore();
    // The order of these tests matters. MWEB entries are sorted out first, and the pre-split mark
    // is tested before the internal flag because such a key serves both receiving and change.
    if (entry.mweb) {
        setMwebKeyPool.insert(index);
    } else if (entry.pre_split) {
        set_pre_split_keypool.insert(index);
    } else if (entry.internal) {
        setChangeKeyPool.insert(index);
    } else {
        setExternalKeyPool.insert(index);
    }
    // AddKeypoolPubkeyWithDB hands out the maximum plus one, so each restored index has to raise
    // it. After restoring 4, 9 and 7 the next new index is 10; a lower start would overwrite
    // existing records.
    m_max_keypool_index = std::max(m_max_keypool_index, index);
    const KeyId id = entry.vchPubKey.ComputeKeyId();
    m_pool_index_by_key[id] = index;
    // A "keymeta" record read later replaces this.
    if (m_key_meta.count(id) == 0) m_key_meta[id] = KeyMetadata(entry.creation_time);
}

// ---------------------------------------------------------------------------------
// HD chain

bool LegacyScriptPubKeyMan::UsesHDKeys() const
{
    ManagerLock lock = LockKeyStore();
    return !m_active_hd_chain.seed_id.IsNull();
}

HDChainRecord LegacyScriptPubKeyMan::GetActiveHDChain() const
{
    ManagerLock lock = LockKeyStore();
    return m_active_hd_chain;
}

std::optional<HDChainRecord> LegacyScriptPubKeyMan::GetInactiveHDChain(const KeyId& seed_id) const
{
    ManagerLock lock = LockKeyStore();
    const auto it = m_inactive_seed_chains.find(seed_id);
    if (it == m_inactive_seed_chains.end()) return std::nullopt;
    return it->second;
}

void LegacyScriptPubKeyMan::AddHDChain(const HDChainRecord& chain)
{
    ManagerLock lock = LockKeyStore();
    {
        WalletBatch batch(m_storage.GetWalletDatabase());
        // The file is written before memory changes, so a failed write throws with the former
        // chain still active.
        if (!batch.PutHDChain(chain)) throw OperationError("AddHDChain", batch.FailureText("writing chain failed"));
    }
    // The former chain is kept, not dropped: payments to its keys can still arrive, and
    // TopUpInactiveSeed needs its counters. A null seed id means there was no former chain to
    // keep.
    if (!m_active_hd_chain.seed_id.IsNull()) StoreInactiveHDChain(m_active_hd_chain);
    m_active_hd_chain = chain;
}

// Stores the given key as a seed and returns its public key. The seed is not active yet; passing
// the result to InstallHDSeed does that. Its metadata names the key as its own seed, with path
// "s", and goes into the map before the key is added because the key record is written together
// with it.
CPubKey LegacyScriptPubKeyMan::DeriveNewSeed(const CKey& key)
{
    const CPubKey seed = key.DerivePubKey();
    assert(key.VerifyPubKey(seed));

    KeyMetadata meta(CurrentTimeSeconds());
    meta.hdKeypath = "s";
    meta.has_origin = false;
    meta.seed_id = seed.ComputeKeyId();

    ManagerLock lock = LockKeyStore();
    m_key_meta[meta.seed_id] = meta;
    // As AddKeyPubKey does, with the batch at hand for the reason of a failed write.
    WalletBatch batch(m_storage.GetWalletDatabase());
    if (!AddKeyPubKeyWithDB(batch, key, seed)) {
        throw OperationError("DeriveNewSeed", batch.FailureText("AddKeyPubKey failed"));
    }
    return seed;
}

CPubKey LegacyScriptPubKeyMan::CreateFreshSeed()
{
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    CKey key;
    // The argument asks for a compressed key, so the seed id is the hash of the compressed public
    // key.
    key.GenerateRandom(true);
    return DeriveNewSeed(key);
}

bool LegacyScriptPubKeyMan::CanMakeNewKeys() const
{
    ManagerLock lock = LockKeyStore();
    // True with an HD seed, or on a wallet version from before HD, where GenerateNewKey makes
    // random keys. A wallet of an HD-capable version without a seed gets false and has to obtain
    // one first.
    return UsesHDKeys() || !m_storage.CanSupportFeature(FEATURE_HD_KEYS);
}

// Derives the next unused key of a chain into secret and fills meta with its path, seed and master
// fingerprint. The matching counter in chain is advanced in place. The key itself is not stored
// here; GenerateNewKey does that afterwards. It throws when the seed cannot be read, which
// includes a locked wallet whose seed does not decrypt.
void LegacyScriptPubKeyMan::DeriveNewChildKey(WalletBatch& batch, KeyMetadata& meta, CKey& secret,
                                              HDChainRecord& chain, KeyPurpose purpose)
{
    ManagerLock lock = LockKeyStore();
    CKey seed;
    if (!LookupKey(chain.seed_id, seed)) throw OperationError("DeriveNewChildKey", "seed not found");
    if (purpose == KeyPurpose::MWEB && !m_mweb_keychain) {
        throw OperationError("DeriveNewChildKey", "MWEB keychain not found");
    }
    if (purpose == KeyPurpose::MWEB && m_mweb_keychain->GetSpendSecret().IsNull()) {
        // A keychain made while the wallet was locked; the seed is at hand now.
        LoadMWEBKeychain();
        if (m_mweb_keychain->GetSpendSecret().IsNull()) {
            throw OperationError("DeriveNewChildKey", "MWEB keychain cannot derive spend keys");
        }
    }
    // Change and MWEB branches exist only in wallets with the chain split. GenerateNewKey turns
    // the purpose into EXTERNAL for older ones before calling.
    assert(purpose == KeyPurpose::INTERNAL ? m_storage.CanSupportFeature(FEATURE_HD_SPLIT) : true);
    assert(purpose == KeyPurpose::MWEB ? m_storage.CanSupportFeature(FEATURE_HD_SPLIT) : true);

    CExtendedKey master;
    master.SetFromSeed(seed.begin(), seed.size());
    CExtendedKey account;
    CExtendedKey branch;
    // Follows m/0'/branch': the plain HARDENED constant is child 0', and an internal key then uses
    // child 1'. Both steps are hardened, so the public side alone cannot reproduce them.
    if (!master.DeriveChild(account, HARDENED) || !account.DeriveChild(branch, HARDENED | BranchNumber(purpose))) {
        throw OperationError("DeriveNewChildKey", "key derivation failed");
    }

    const uint32_t branch_number = BranchNumber(purpose);
    // A reference into the chain record, so each increment below is already in the record when
    // PutHDChain writes it.
    uint32_t& counter = purpose == KeyPurpose::EXTERNAL   ? chain.external_counter
                        : purpose == KeyPurpose::INTERNAL ? chain.internal_counter
                                                          : chain.mweb_counter;
    // Repeats until an index gives a valid key that the wallet does not hold. With
    // external_counter at 7 and key 7 already present, the loop tries 7, then 8, takes m/0'/0'/8'
    // and leaves the counter at 9. The counter is raised before each validity check, since a
    // continue without it would try the same index forever.
    for (;;) {
        const uint32_t index = counter;
        secret = CKey();
        if (purpose == KeyPurpose::MWEB) {
            if (index > MAX_MWEB_INDEX) throw OperationError("DeriveNewChildKey", "no MWEB address index left");
            const SecretKey spend_key = m_mweb_keychain->DeriveAddressSpendKey(index);
            ++counter;
            // An index whose spend key is no valid secret is passed over.
            secret.Set(spend_key.data(), spend_key.data() + spend_key.size(), true);
            if (!secret.IsValid()) continue;
            // MWEB keys record their index in mweb_index as well, which is where
            // KeyMetadataForAddress and MarkUnusedAddresses read it. Their path has one element
            // instead of three.
            meta.mweb_index = index;
            meta.hdKeypath = "x/" + std::to_string(index);
            meta.origin.path = {index};
        } else {
            // Hardened child numbers end at 2^31 - 1.
            if (index >= HARDENED) throw OperationError("DeriveNewChildKey", "no child index left");
            CExtendedKey child;
            ++counter;
            // BIP32: an index that yields no valid key is skipped.
            if (!branch.DeriveChild(child, index | HARDENED)) continue;
            secret = child.key;
            meta.hdKeypath = "m/0'/" + std::to_string(branch_number) + "'/" + std::to_string(index) + "'";
            meta.origin.path = {HARDENED, HARDENED | branch_number, HARDENED | index};
        }
        // Keys already held (restored from a backup with an older counter) are skipped.
        if (!HasKey(secret.DerivePubKey().ComputeKeyId())) break;
    }

    meta.seed_id = chain.seed_id;
    const KeyId master_id = master.key.DerivePubKey().ComputeKeyId();
    // The fingerprint is that of the seed's master key and not of the direct parent, to match
    // paths that start at m.
    std::memcpy(meta.origin.fingerprint, master_id.begin(), 4);
    meta.has_origin = true;

    // Only the active chain has its record written here. For an inactive chain the raised counter
    // stays in the caller's record.
    if (chain.seed_id == m_active_hd_chain.seed_id) {
        if (!batch.PutHDChain(chain)) {
            throw OperationError("DeriveNewChildKey", batch.FailureText("writing HD chain model failed"));
        }
    }
}

SecretKey LegacyScriptPubKeyMan::CopyMWEBScanSecret() const
{
    ManagerLock lock = LockKeyStore();
    // The scan secret comes from the keychain if there is one, otherwise from the copy saved with
    // the active chain, which is readable without unlocking. A null secret means that neither
    // exists, so callers such as ClassifyOwnership test for that.
    if (m_mweb_keychain) return m_mweb_keychain->GetScanSecret();
    if (!m_active_hd_chain.seed_id.IsNull() && m_active_hd_chain.mweb_scan_secret) {
        return *m_active_hd_chain.mweb_scan_secret;
    }
    return SecretKey();
}

// ---------------------------------------------------------------------------------
// Key pool

unsigned int LegacyScriptPubKeyMan::KeyPoolTarget(unsigned int size) const
{
    // Zero means "use the configured size", so a caller cannot request an empty pool with it.
    return size != 0 ? size : ConfiguredKeyPoolSize();
}

// Returns the live set, not a copy, so the caller must hold the key store lock while using it. The
// pre-split pool is not reachable here, because new keys are never added to it.
std::set<int64_t>& LegacyScriptPubKeyMan::PoolFor(KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::INTERNAL: return setChangeKeyPool;
    case KeyPurpose::MWEB: return setMwebKeyPool;
    case KeyPurpose::EXTERNAL: break;
    }
    return setExternalKeyPool;
}

void LegacyScriptPubKeyMan::AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch)
{
    ManagerLock lock = LockKeyStore();
    // Checked before the increment, since going past the largest signed value would be undefined
    // behaviour.
    if (m_max_keypool_index == std::numeric_limits<int64_t>::max()) {
        throw OperationError("AddKeypoolPubkeyWithDB", "no key pool index left");
    }
    // The index is used up even if the write below throws. TopUp sets the maximum back in that
    // case. The pool set and the reverse map are changed only after a successful write, so neither
    // names a record that was not written.
    const int64_t index = ++m_max_keypool_index;
    if (!batch.PutPoolEntry(index, KeyPoolEntry(pubkey, purpose == KeyPurpose::INTERNAL, purpose == KeyPurpose::MWEB))) {
        throw OperationError("AddKeypoolPubkeyWithDB", batch.FailureText("writing imported pubkey failed"));
    }
    PoolFor(purpose).insert(index);
    m_pool_index_by_key[pubkey.ComputeKeyId()] = index;
}

// Makes one key, from the HD chain or at random, and stores it with its metadata. The key does not
// enter a pool here; TopUp adds it afterwards, while TakeKeyFromPool and LoadMWEBKeychain use the
// key directly. It throws on failure, so a returned public key has its private key in the store.
CPubKey LegacyScriptPubKeyMan::GenerateNewKey(WalletBatch& batch, HDChainRecord& chain, KeyPurpose purpose)
{
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    ManagerLock lock = LockKeyStore();

    const bool compressed = m_storage.CanSupportFeature(FEATURE_COMPRESSED_KEYS);
    KeyMetadata meta(CurrentTimeSeconds());
    CKey secret;
    if (UsesHDKeys()) {
        // Before the chain split there is a single branch, so every key is derived as external,
        // whatever purpose was asked for.
        DeriveNewChildKey(batch, meta, secret, chain,
                          m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? purpose : KeyPurpose::EXTERNAL);
    } else {
        secret.GenerateRandom(compressed);
    }
    // Through the caller's batch: a batch of its own would wait for the caller's transaction.
    if (compressed) m_storage.RaiseMinVersion(FEATURE_COMPRESSED_KEYS, &batch);

    const CPubKey pubkey = secret.DerivePubKey();
    assert(secret.VerifyPubKey(pubkey));

    // The metadata has to be in place before AddKeyPubKeyWithDB, which reads this entry to write
    // it along with the key.
    m_key_meta[pubkey.ComputeKeyId()] = meta;
    LowerFirstKeyTime(meta.creation_time);
    if (!AddKeyPubKeyWithDB(batch, secret, pubkey)) {
        throw OperationError("GenerateNewKey", batch.FailureText("AddKey failed"));
    }
    return pubkey;
}

// Fills each pool up to the target, where size 0 means the configured one. It returns false
// without touching the pools if the wallet cannot make keys or is locked, and throws if deriving
// or writing fails. Pre-split keys are not counted, so the external pool is filled to the target
// beside them.
bool LegacyScriptPubKeyMan::TopUp(unsigned int size)
{
    if (!CanMakeNewKeys()) return false;
    {
        ManagerLock lock = LockKeyStore();
        if (m_storage.IsWalletLocked()) return false;

        // Signed 64-bit on purpose: with a target of 10 and 12 keys present, the difference is -2
        // and becomes 0, where unsigned arithmetic would wrap to a huge number.
        const int64_t target = KeyPoolTarget(size);
        const bool split = UsesHDKeys() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT);
        const int64_t missing_external = std::max<int64_t>(target - int64_t(setExternalKeyPool.size()), 0);
        // Without the split, change is taken from the external pool, so the separate change pool
        // is not filled.
        const int64_t missing_internal = split ? std::max<int64_t>(target - int64_t(setChangeKeyPool.size()), 0) : 0;
        const int64_t missing_mweb =
            m_mweb_keychain ? std::max<int64_t>(target - int64_t(setMwebKeyPool.size()), 0) : 0;
        const int64_t total = missing_external + missing_internal + missing_mweb;

        // A full pool needs no batch, no transaction and no copy of the pools.
        if (total > 0) {
            WalletBatch batch(m_storage.GetWalletDatabase());
            // One transaction for the whole top-up: with a sync per record, thousands of keys
            // would take seconds. Should it fail, none of its keys is in the file, and none
            // may be handed out from the pools either.
            ScopedDbTransaction transaction(batch);
            // These copies cover what the loop changes in the pools, the index and the chain
            // counters. They are taken before the first key is generated and restored if an
            // exception arrives.
            const std::set<int64_t> external_before = setExternalKeyPool, internal_before = setChangeKeyPool,
                                    mweb_before = setMwebKeyPool;
            const int64_t max_index_before = m_max_keypool_index;
            const HDChainRecord chain_before = m_active_hd_chain;
            try {
                // Counting down makes external keys first, then MWEB, then internal. With 2
                // internal, 3 MWEB and 5 external keys missing, i runs from 9: values 9 to 5 give
                // external keys, 4 to 2 MWEB and 1 to 0 internal.
                for (int64_t i = total - 1; i >= 0; --i) {
                    const KeyPurpose purpose = i < missing_internal                ? KeyPurpose::INTERNAL
                                               : i < missing_internal + missing_mweb ? KeyPurpose::MWEB
                                                                                     : KeyPurpose::EXTERNAL;
                    const CPubKey pubkey = GenerateNewKey(batch, m_active_hd_chain, purpose);
                    AddKeypoolPubkeyWithDB(pubkey, purpose, batch);
                }
                if (!transaction.Commit()) {
                    throw OperationError("TopUp", batch.FailureText("writing the new keys failed"));
                }
            } catch (...) {
                setExternalKeyPool = external_before;
                setChangeKeyPool = internal_before;
                setMwebKeyPool = mweb_before;
                for (auto it = m_pool_index_by_key.begin(); it != m_pool_index_by_key.end();) {
                    // Indices above the former maximum were handed out by this top-up, so exactly
                    // these entries have to go. The others belong to keys that were pooled before.
                    it = it->second > max_index_before ? m_pool_index_by_key.erase(it) : std::next(it);
                }
                m_max_keypool_index = max_index_before;
                m_active_hd_chain = chain_before;
                throw;
            }
            WalletLog("keypool added %d keys (%d internal, %d MWEB), size=%u (%u internal, %u MWEB)\n", total,
                      missing_internal, missing_mweb,
                      setExternalKeyPool.size() + setChangeKeyPool.size() + set_pre_split_keypool.size() +
                          setMwebKeyPool.size(),
                      setChangeKeyPool.size(), setMwebKeyPool.size());
        }
    }
    // Runs after the lock scope above has closed, and also when the pools were already full and no
    // key was added.
    AddressAvailabilityChanged();
    return true;
}

bool LegacyScriptPubKeyMan::NewKeyPool()
{
    // The keys of such a wallet were imported as public keys and could not be generated again
    // after the pools are emptied.
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    ManagerLock lock = LockKeyStore();
    {
        WalletBatch batch(m_storage.GetWalletDatabase());
        // Deletes the records of all four pools and then empties the sets. A failed deletion is
        // logged and the loop goes on. The private keys stay in the key store, so funds sent to
        // former pool keys remain spendable.
        for (std::set<int64_t>* pool : {&setChangeKeyPool, &setExternalKeyPool, &set_pre_split_keypool, &setMwebKeyPool}) {
            for (const int64_t index : *pool) {
                if (!batch.DeletePoolEntry(index)) WalletLog("%s: erasing keypool entry %d failed\n", "NewKeyPool", index);
            }
            pool->clear();
        }
        m_pool_index_by_key.clear();
    }
    // The pools are already empty at this point, so if TopUp refuses, for instance on a locked
    // wallet, they stay empty until a later call succeeds.
    if (!TopUp()) return false;
    WalletLog("LegacyScriptPubKeyMan::NewKeyPool rewrote keypool\n");
    return true;
}

void LegacyScriptPubKeyMan::RewriteRecords()
{
    ManagerLock lock = LockKeyStore();
    setChangeKeyPool.clear();
    setExternalKeyPool.clear();
    setMwebKeyPool.clear();
    m_pool_index_by_key.clear();
}

// Takes the lowest index out of the fitting pool and notes it as reserved. The database record
// stays, so after a restart an unfinished reservation is back in its pool. The caller has to end
// it with KeepReservedKey or ReturnReservedKey. It returns false with index -1 when the pool is
// empty, and throws when the record contradicts the pool it was found in.
bool LegacyScriptPubKeyMan::ReserveKeyFromKeyPool(int64_t& index, KeyPoolEntry& entry, KeyPurpose purpose)
{
    index = -1;
    entry.vchPubKey = CPubKey();
    {
        ManagerLock lock = LockKeyStore();
        const bool split = UsesHDKeys() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT);
        // A wallet without private keys has no HD chain and so no split, yet AddImportedPublicKeys
        // may have filled its change pool. The flag lets change requests reach those keys.
        const bool internal_wanted =
            purpose == KeyPurpose::INTERNAL && (split || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

        std::set<int64_t>* pool;
        bool mweb_wanted = false;
        bool from_pre_split = false;
        if (purpose == KeyPurpose::MWEB && split) {
            pool = &setMwebKeyPool;
            mweb_wanted = true;
        } else if (!set_pre_split_keypool.empty()) {
            pool = &set_pre_split_keypool;
            from_pre_split = true;
        } else {
            pool = internal_wanted ? &setChangeKeyPool : &setExternalKeyPool;
        }
        if (pool->empty()) return false;

        WalletBatch batch(m_storage.GetWalletDatabase());
        const int64_t taken = *pool->begin();
        pool->erase(pool->begin());
        if (!batch.GetPoolEntry(taken, entry)) {
            throw OperationError("ReserveKeyFromKeyPool", batch.FailureText("read failed"));
        }
        CPubKey known;
        // A pooled key must be known to the store, as a private key or at least as a watched
        // public key. Otherwise an address would be handed out that the wallet does not recognize.
        if (!LookupPubKey(entry.vchPubKey.ComputeKeyId(), known)) {
            throw OperationError("ReserveKeyFromKeyPool", "unknown key in key pool");
        }
        if (entry.mweb != mweb_wanted) throw OperationError("ReserveKeyFromKeyPool", "keypool entry misclassified");
        // Pre-split entries are exempt because they serve both purposes, whatever their internal
        // flag says.
        if (!from_pre_split && entry.internal != internal_wanted) {
            throw OperationError("ReserveKeyFromKeyPool", "keypool entry misclassified");
        }
        if (!entry.vchPubKey.IsValid()) throw OperationError("ReserveKeyFromKeyPool", "keypool entry invalid");

        assert(m_index_to_reserved_key.count(taken) == 0);
        const KeyId id = entry.vchPubKey.ComputeKeyId();
        m_index_to_reserved_key[taken] = id;
        // A reserved key no longer counts as pooled, so a payment to it does not make
        // MarkUnusedAddresses mark pool keys. ReturnReservedKey puts the entry back.
        m_pool_index_by_key.erase(id);
        index = taken;
        WalletLog("keypool reserve %d\n", taken);
    }
    AddressAvailabilityChanged();
    return true;
}

bool LegacyScriptPubKeyMan::TakeDestinationFromPool(OutputType type, bool internal, DestinationVariant& dest,
                                                    int64_t& index, KeyPoolEntry& entry)
{
    ManagerLock lock = LockKeyStore();
    const KeyPurpose purpose = KeyPurposeFor(type, internal);
    // Checked before reserving, so that a request that cannot be met, such as MWEB without a
    // keychain, leaves the pools untouched.
    if (!CanProduceAddresses(purpose)) return false;
    if (!ReserveKeyFromKeyPool(index, entry, purpose)) return false;
    dest = DestinationForKey(entry.vchPubKey, type, CopyMWEBScanSecret());
    return true;
}

// Ends a reservation for good: the pool record is deleted, the scripts for the output type are
// learned, and the index is forgotten. The key itself stays in the store. An index that is not
// reserved makes at() throw before anything is changed.
void LegacyScriptPubKeyMan::KeepReservedKey(int64_t index, OutputType type)
{
    ManagerLock lock = LockKeyStore();
    // Only a reserved index is kept; the record of a pooled one must not go.
    const KeyId id = m_index_to_reserved_key.at(index);
    {
        // A record left behind would put the key back into the pool at the next start.
        WalletBatch batch(m_storage.GetWalletDatabase());
        if (!batch.DeletePoolEntry(index)) WalletLog("%s: erasing keypool entry %d failed\n", "KeepReservedKey", index);
    }
    CPubKey pubkey;
    const bool have_pk = LookupPubKey(id, pubkey);
    assert(have_pk);
    LearnOutputTypeScripts(pubkey, type);
    m_index_to_reserved_key.erase(index);
    WalletLog("keypool keep %d\n", index);
}

// Undoes ReserveKeyFromKeyPool. The database record was never deleted, so only the sets in memory
// have to be corrected. The purpose must be the one used for reserving, because it selects the
// set.
void LegacyScriptPubKeyMan::ReturnReservedKey(int64_t index, KeyPurpose purpose, const DestinationVariant&)
{
    {
        ManagerLock lock = LockKeyStore();
        if (purpose == KeyPurpose::INTERNAL) {
            setChangeKeyPool.insert(index);
        } else if (purpose == KeyPurpose::MWEB) {
            setMwebKeyPool.insert(index);
        } else if (!set_pre_split_keypool.empty()) {
            set_pre_split_keypool.insert(index);
        } else {
            setExternalKeyPool.insert(index);
        }
        const KeyId id = m_index_to_reserved_key.at(index);
        m_pool_index_by_key[id] = index;
        m_index_to_reserved_key.erase(index);
        AddressAvailabilityChanged();
    }
    WalletLog("keypool return %d\n", index);
}

// Gives a public key for immediate use, with no reservation left open: the key is reserved and
// kept in one step under one lock. If the pool is empty, an unlocked wallet with private keys
// makes a key on the spot, which never gets a pool index. Otherwise the result is false.
bool LegacyScriptPubKeyMan::TakeKeyFromPool(CPubKey& pubkey, OutputType type, bool internal)
{
    const KeyPurpose purpose = KeyPurposeFor(type, internal);
    if (!CanProduceAddresses(purpose)) return false;

    ManagerLock lock = LockKeyStore();
    int64_t index;
    KeyPoolEntry entry;
    if (ReserveKeyFromKeyPool(index, entry, purpose)) {
        KeepReservedKey(index, type);
        pubkey = entry.vchPubKey;
        return true;
    }
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) || m_storage.IsWalletLocked()) return false;
    WalletBatch batch(m_storage.GetWalletDatabase());
    pubkey = GenerateNewKey(batch, m_active_hd_chain, purpose);
    return true;
}

bool LegacyScriptPubKeyMan::GetNewDestination(OutputType type, DestinationVariant& dest, BilingualText& error)
{
    ManagerLock lock = LockKeyStore();
    error.clear();
    CPubKey pubkey;
    // The last argument asks for a receiving key, not a change key.
    if (!TakeKeyFromPool(pubkey, type, false)) {
        error = TranslateLiteral("Error: Keypool ran out, please call keypoolrefill first");
        return false;
    }
    LearnOutputTypeScripts(pubkey, type);
    dest = DestinationForKey(pubkey, type, CopyMWEBScanSecret());
    return true;
}

void LegacyScriptPubKeyMan::LearnOutputTypeScripts(const CPubKey& pubkey, OutputType type)
{
    // Version 0 witness programs may only be spent with compressed keys, so an uncompressed key
    // must not get one. The other output types need no stored script.
    if (!pubkey.IsCompressed() || (type != OutputType::P2SH_SEGWIT && type != OutputType::BECH32)) return;
    const CScript witprog = ScriptForDestination(WitnessV0KeyHash(pubkey.ComputeKeyId()));
    // The key is in the store, so its witness program is solvable.
    assert(IsSolvable(*this, witprog));
    // ClassifyScriptOwnership accepts a witness output at top level only if its program is stored
    // as a script. Without this step the wallet would not see payments to its own segwit addresses
    // as its own.
    AddCScript(witprog);
}

void LegacyScriptPubKeyMan::LearnAllOutputTypeScripts(const CPubKey& pubkey)
{
    // One script serves both segwit output types.
    LearnOutputTypeScripts(pubkey, OutputType::P2SH_SEGWIT);
}

// Removes every key of one pool up to and including the index, on the ground that keys are handed
// out in ascending order. From a pool of 3, 5, 8 and 9, index 8 removes the first three and leaves
// 9. The index must be in a pool, and the caller tops up afterwards.
void LegacyScriptPubKeyMan::MarkPoolKeysUsedUpTo(int64_t index)
{
    ManagerLock lock = LockKeyStore();
    std::set<int64_t>* pool;
    if (setMwebKeyPool.count(index)) {
        pool = &setMwebKeyPool;
    } else if (setChangeKeyPool.count(index)) {
        pool = &setChangeKeyPool;
    } else {
        assert(setExternalKeyPool.count(index) || set_pre_split_keypool.count(index));
        pool = set_pre_split_keypool.empty() ? &setExternalKeyPool : &set_pre_split_keypool;
    }

    WalletBatch batch(m_storage.GetWalletDatabase());
    for (auto it = pool->begin(); it != pool->end() && *it <= index;) {
        const int64_t used = *it;
        KeyPoolEntry entry;
        // The record is read before it is deleted, because the reverse map is keyed by key id and
        // the set holds only the index. The scripts are learned since it is unknown under which
        // address type the key was given out.
        if (batch.GetPoolEntry(used, entry)) {
            m_pool_index_by_key.erase(entry.vchPubKey.ComputeKeyId());
            if (pool != &setMwebKeyPool) LearnAllOutputTypeScripts(entry.vchPubKey);
        }
        if (!batch.DeletePoolEntry(used)) WalletLog("%s: erasing keypool entry %d failed\n", "MarkPoolKeysUsedUpTo", used);
        WalletLog("keypool index %d removed\n", used);
        it = pool->erase(it);
    }
}

void LegacyScriptPubKeyMan::MarkPreSplitKeys()
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    for (auto it = setExternalKeyPool.begin(); it != setExternalKeyPool.end();) {
        const int64_t index = *it;
        KeyPoolEntry entry;
        if (!batch.GetPoolEntry(index, entry)) {
            throw OperationError("MarkPreSplitKeys", batch.FailureText("read keypool entry failed"));
        }
        // The mark goes into the file as well, so that RestoreKeyPoolEntry sorts the key into the
        // pre-split pool at the next load. The set in memory changes only after the write has
        // succeeded.
        entry.pre_split = true;
        if (!batch.PutPoolEntry(index, entry)) {
            throw OperationError("MarkPreSplitKeys", batch.FailureText("writing modified keypool entry failed"));
        }
        set_pre_split_keypool.insert(index);
        it = setExternalKeyPool.erase(it);
    }
}

int64_t LegacyScriptPubKeyMan::GetOldestKeyTimeInPool(const std::set<int64_t>& pool, WalletBatch& batch) const
{
    // An empty pool reports the current time. Otherwise the lowest index stands for the oldest
    // key, since indices are handed out in ascending order.
    if (pool.empty()) return CurrentTimeSeconds();
    KeyPoolEntry entry;
    if (!batch.GetPoolEntry(*pool.begin(), entry)) {
        throw OperationError("GetOldestKeyTimeInPool", batch.FailureText("read oldest key in keypool failed"));
    }
    return entry.creation_time;
}

// Takes the oldest key time of each pool in use and returns the latest of these. If the external
// pool starts at 100 and the change pool at 300, the result is 300. An empty external or change
// pool brings in the current time; empty pre-split and MWEB pools are left out.
int64_t LegacyScriptPubKeyMan::OldestPoolKeyTime() const
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    int64_t oldest = GetOldestKeyTimeInPool(setExternalKeyPool, batch);
    if (UsesHDKeys() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        oldest = std::max(oldest, GetOldestKeyTimeInPool(setChangeKeyPool, batch));
        if (!set_pre_split_keypool.empty()) {
            oldest = std::max(oldest, GetOldestKeyTimeInPool(set_pre_split_keypool, batch));
        }
        if (!setMwebKeyPool.empty()) oldest = std::max(oldest, GetOldestKeyTimeInPool(setMwebKeyPool, batch));
    }
    return oldest;
}

unsigned int LegacyScriptPubKeyMan::PoolSize() const
{
    ManagerLock lock = LockKeyStore();
    // MWEB keys are not included in this number.
    return static_cast<unsigned int>(setExternalKeyPool.size() + setChangeKeyPool.size() + set_pre_split_keypool.size());
}

size_t LegacyScriptPubKeyMan::CountExternalPoolKeys() const
{
    ManagerLock lock = LockKeyStore();
    // Pre-split keys count as external because ReserveKeyFromKeyPool hands them out for receiving
    // requests too.
    return setExternalKeyPool.size() + set_pre_split_keypool.size();
}

bool LegacyScriptPubKeyMan::CanProduceAddresses(KeyPurpose purpose) const
{
    ManagerLock lock = LockKeyStore();
    // Without the split an internal request falls through to the external count, just as
    // ReserveKeyFromKeyPool then takes it from that pool. A pool with keys left is enough even if
    // no new ones can be made.
    if (purpose == KeyPurpose::INTERNAL && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        return !setChangeKeyPool.empty() || CanMakeNewKeys();
    }
    if (purpose == KeyPurpose::MWEB) {
        if (!m_mweb_keychain) return false;
        return !setMwebKeyPool.empty() || CanMakeNewKeys();
    }
    return CountExternalPoolKeys() > 0 || CanMakeNewKeys();
}

// ---------------------------------------------------------------------------------
// Seed installation, MWEB keychain, used keys, upgrades

void LegacyScriptPubKeyMan::InstallHDSeed(const CPubKey& seed)
{
    ManagerLock lock = LockKeyStore();
    HDChainRecord chain;
    chain.seed_id = seed.ComputeKeyId();
    chain.version = m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? HDChainRecord::VERSION_HD_MWEB
                                                                   : HDChainRecord::VERSION_HD_BASE;
    // The chain has to be active first, since LoadMWEBKeychain takes the seed id from it. The
    // seed's private key must already be in the store for the full keychain, so callers run
    // CreateFreshSeed or DeriveNewSeed beforehand.
    AddHDChain(chain);
    LoadMWEBKeychain();
    AddressAvailabilityChanged();
    WalletBatch batch(m_storage.GetWalletDatabase());
    m_storage.ClearBlankWalletFlag(batch);
}

void LegacyScriptPubKeyMan::LoadMWEBKeychain()
{
    ManagerLock lock = LockKeyStore();
    // Returning here leaves m_mweb_keychain as it was. While it is null, CanProduceAddresses
    // refuses MWEB and TopUp fills no MWEB pool.
    if (!m_storage.CanSupportFeature(FEATURE_HD_SPLIT) || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) ||
        m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) {
        return;
    }
    m_storage.RaiseMinVersion(FEATURE_MWEB_KEYCHAIN);

    CKey seed;
    // The seed decides which keychain is built. If it can be read, the scan and spend secrets are
    // both derived. If not, the saved scan secret gives a keychain with a null spend secret, which
    // DeriveNewChildKey recognizes and replaces by calling this method again once the seed is
    // readable.
    if (LookupKey(m_active_hd_chain.seed_id, seed)) {
        CExtendedKey master;
        master.SetFromSeed(seed.begin(), seed.size());
        CExtendedKey account, mweb_branch, scan_key, spend_key;
        // The scan key is m/0'/100'/0' and the spend key m/0'/100'/1'. Changing a step would give
        // different addresses for the same seed.
        if (!master.DeriveChild(account, HARDENED) || !account.DeriveChild(mweb_branch, HARDENED | 100) ||
            !mweb_branch.DeriveChild(scan_key, HARDENED) || !mweb_branch.DeriveChild(spend_key, HARDENED | 1)) {
            throw OperationError("LoadMWEBKeychain", "key derivation failed");
        }
        if (m_active_hd_chain.version < HDChainRecord::VERSION_HD_MWEB_WATCH) {
            m_active_hd_chain.version = HDChainRecord::VERSION_HD_MWEB_WATCH;
        }
        SecretKey scan_secret(scan_key.key.begin());
        m_mweb_keychain =
            std::make_shared<mw::Keychain>(m_keychain_access, scan_secret, SecretKey(spend_key.key.begin()));
        // Saved once with the chain, in readable form, so that the branch for a locked wallet
        // below can find it without the seed.
        if (!m_active_hd_chain.mweb_scan_secret) {
            m_active_hd_chain.mweb_scan_secret = scan_secret;
            WalletBatch batch(m_storage.GetWalletDatabase());
            if (!batch.PutHDChain(m_active_hd_chain)) {
                throw OperationError("LoadMWEBKeychain", batch.FailureText("writing chain failed"));
            }
        }
        // The keychain must be assigned before this point, because deriving these two keys goes
        // through it. Each call raises mweb_counter, so the block does not run again for this
        // chain.
        if (m_active_hd_chain.mweb_counter == 0) {
            // Indices 0 (the change address) and 1 exist from the start, outside every pool.
            WalletBatch batch(m_storage.GetWalletDatabase());
            GenerateNewKey(batch, m_active_hd_chain, KeyPurpose::MWEB);
            GenerateNewKey(batch, m_active_hd_chain, KeyPurpose::MWEB);
        }
    } else if (m_active_hd_chain.mweb_scan_secret) {
        // Locked: outputs can be recognized, spend keys not derived.
        m_mweb_keychain =
            std::make_shared<mw::Keychain>(m_keychain_access, *m_active_hd_chain.mweb_scan_secret, SecretKey());
    }
}

bool LegacyScriptPubKeyMan::InitKeyGeneration(bool force)
{
    ManagerLock lock = LockKeyStore();
    // Does nothing when keys can already be made, unless forced. A locked wallet is refused even
    // with force, since a new seed could not be encrypted.
    if ((CanMakeNewKeys() && !force) || m_storage.IsWalletLocked()) return false;
    InstallHDSeed(CreateFreshSeed());
    return NewKeyPool();
}

// Reacts to an output seen by the wallet, whatever the name suggests. A pool key found in it is
// marked used together with the earlier ones, and the pool is refilled. If the key came from an
// inactive seed, that chain is extended as well, so that further payments to it are still
// recognized.
void LegacyScriptPubKeyMan::MarkUnusedAddresses(const ScriptOrStealthAddress& receiver)
{
    ManagerLock lock = LockKeyStore();
    for (const KeyId& id : ListKeyIdsOfOutput(receiver, *this)) {
        const auto pooled = m_pool_index_by_key.find(id);
        if (pooled != m_pool_index_by_key.end()) {
            WalletLog("%s: Detected a used keypool key, mark all keypool keys up to this key as used\n",
                      "MarkUnusedAddresses");
            MarkPoolKeysUsedUpTo(pooled->second);
            if (!TopUp()) WalletLog("%s: Topping up keypool failed (locked wallet)\n", "MarkUnusedAddresses");
        }

        const auto meta_it = m_key_meta.find(id);
        if (meta_it == m_key_meta.end()) continue;
        const KeyMetadata meta = meta_it->second;
        // Keys without a seed have no chain to extend, and those of the active seed were dealt
        // with by the pool above.
        if (meta.seed_id.IsNull() || meta.seed_id == m_active_hd_chain.seed_id) continue;
        int64_t used_index;
        KeyPurpose purpose;
        if (meta.mweb_index) {
            used_index = *meta.mweb_index;
            purpose = KeyPurpose::MWEB;
        } else {
            if (meta.origin.path.size() < 3) continue;
            // A path of m/0'/1'/5' gives index 5 and INTERNAL, because the second element is not
            // zero once its hardened bit is removed. Paths shorter than three elements carry no
            // such index and are skipped.
            used_index = meta.origin.path[2] & ~HARDENED;
            purpose = (meta.origin.path[1] & ~HARDENED) != 0 ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
        }
        if (!TopUpInactiveSeed(meta.seed_id, used_index, purpose)) {
            WalletLog("%s: Adding inactive seed keys failed\n", "MarkUnusedAddresses");
        }
    }
}

// Keeps as many keys beyond the last used index as the pool would hold. New keys go to the store
// and not into a pool, because addresses of an inactive seed are recognized but no longer handed
// out. It returns false for a locked wallet or an unknown seed.
bool LegacyScriptPubKeyMan::TopUpInactiveSeed(const KeyId& seed_id, int64_t used_index, KeyPurpose purpose)
{
    ManagerLock lock = LockKeyStore();
    if (m_storage.IsWalletLocked()) return false;
    const auto it = m_inactive_seed_chains.find(seed_id);
    if (it == m_inactive_seed_chains.end()) return false;
    HDChainRecord& chain = it->second;

    const int64_t configured = g_options.GetIntOption("-keypool", 1000);
    const int64_t target = configured <= 0 ? 1 : std::min<int64_t>(configured, std::numeric_limits<uint32_t>::max());
    const uint32_t counter = purpose == KeyPurpose::EXTERNAL   ? chain.external_counter
                             : purpose == KeyPurpose::INTERNAL ? chain.internal_counter
                                                               : chain.mweb_counter;
    // Indices 0 to used_index are spent, and target more are wanted after them. With a target of
    // 1000, index 5 used and the counter at 1000, this is 1000 + 5 + 1 - 1000 = 6 new keys. Zero
    // or less means that enough exist already.
    const int64_t missing = target + used_index + 1 - int64_t{counter};
    if (missing > 0) {
        WalletBatch batch(m_storage.GetWalletDatabase());
        for (int64_t i = 0; i < missing; ++i) GenerateNewKey(batch, chain, purpose);
        WalletLog("inactive seed with id %s added %d %s keys\n", EncodeHex(seed_id.begin(), seed_id.size()), missing,
                  PurposeName(purpose));
    }
    return true;
}

// Brings an older wallet up to the features of new_version: a seed if it has none, then the split
// into receiving and change chains. Failed writes throw; only a failed top-up returns false with a
// message.
bool LegacyScriptPubKeyMan::Upgrade(int previous_version, int new_version, BilingualText& error)
{
    ManagerLock lock = LockKeyStore();
    bool installed_seed = false;
    // A wallet without private keys has no seed to make.
    if (WalletVersionSupports(new_version, FEATURE_HD_KEYS) && !UsesHDKeys() &&
        !m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        WalletLog("Upgrading wallet to HD\n");
        m_storage.RaiseMinVersion(FEATURE_HD_KEYS);
        InstallHDSeed(CreateFreshSeed());
        installed_seed = true;
    }
    // True only when this upgrade crosses the split version, so a wallet that had it before does
    // not get its external keys marked again.
    if (!WalletVersionSupports(previous_version, FEATURE_HD_SPLIT) &&
        WalletVersionSupports(new_version, FEATURE_HD_SPLIT)) {
        WalletLog("Upgrading wallet to use HD chain split\n");
        m_storage.RaiseMinVersion(FEATURE_PRE_SPLIT_POOL);
        if (m_active_hd_chain.version <= HDChainRecord::VERSION_HD_CHAIN_SPLIT) {
            m_active_hd_chain.version = HDChainRecord::VERSION_HD_MWEB;
            WalletBatch batch(m_storage.GetWalletDatabase());
            if (!batch.PutHDChain(m_active_hd_chain)) {
                throw OperationError("Upgrade", batch.FailureText("writing chain failed"));
            }
        }
        // Has to run before the TopUp below. It moves every key now in the external pool to the
        // pre-split pool, and keys made by the top-up must not be among them.
        MarkPreSplitKeys();
    }
    if (installed_seed && !TopUp()) {
        error = TranslateLiteral("Unable to generate keys");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// What the MWEB keychain asks

std::optional<mw::KeychainKeyManager::Metadata>
LegacyScriptPubKeyMan::KeychainAccess::KeyMetadataForAddress(const StealthAddress& address) const
{
    const std::unique_ptr<KeyMetadata> meta = m_manager.KeyMetadataFor(DestinationVariant(address));
    if (!meta) return std::nullopt;
    // The index can be absent even when metadata exists, for a key that was not derived as an MWEB
    // key. Null metadata and a missing index are thus two different answers.
    return Metadata{meta->mweb_index};
}

std::optional<SecretKey> LegacyScriptPubKeyMan::KeychainAccess::LookupPrivateKey(const KeyId& id) const
{
    CKey key;
    // Fails when the key is not held or cannot be decrypted, and the keychain then receives no
    // value.
    if (!m_manager.LookupKey(id, key)) return std::nullopt;
    return SecretKey(key.begin());
}

// ---------------------------------------------------------------------------------
// Imports

bool LegacyScriptPubKeyMan::AddImportedScripts(const std::set<CScript>& scripts, int64_t timestamp)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    for (const CScript& script : scripts) {
        const ScriptId id(script);
        // A known script is skipped and not treated as an error, so an import can be repeated. The
        // loop stops at the first failed write, and scripts added before it stay.
        if (HasScript(id)) {
            WalletLog("Already have script %s, skipping\n", EncodeHex(script.data(), script.size()));
            continue;
        }
        if (!AddCScriptWithDB(batch, script)) return false;
        // A timestamp of 0 or less leaves the creation time alone, and below it does not touch the
        // first key time.
        if (timestamp > 0) m_script_meta[id].creation_time = timestamp;
    }
    if (timestamp > 0) LowerFirstKeyTime(timestamp);
    return true;
}

// The map key has to be the id of the matching public key: the time is set under id, while
// AddKeyPubKeyWithDB reads the metadata under the id it computes from the public key. Keys already
// held are skipped and keep their former time.
bool LegacyScriptPubKeyMan::AddImportedPrivateKeys(const std::map<KeyId, CKey>& privkeys, int64_t timestamp)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    for (const auto& [id, key] : privkeys) {
        const CPubKey pubkey = key.DerivePubKey();
        assert(key.VerifyPubKey(pubkey));
        if (HasKey(id)) {
            WalletLog("Already have key with pubkey %s, skipping\n", EncodeHex(pubkey.data(), pubkey.size()));
            continue;
        }
        m_key_meta[id].creation_time = timestamp;
        if (!AddKeyPubKeyWithDB(batch, key, pubkey)) return false;
        LowerFirstKeyTime(timestamp);
    }
    return true;
}

// Imports keys without their secrets, as watched pay-to-pubkey scripts and optionally as pool
// entries. The order of ordered_ids becomes the order of the pool indices and so the order in
// which the keys are handed out. Ids without a public key in the map are passed over.
bool LegacyScriptPubKeyMan::AddImportedPublicKeys(const std::vector<KeyId>& ordered_ids,
                                                  const std::map<KeyId, CPubKey>& pubkeys,
                                                  const std::map<KeyId, std::pair<CPubKey, KeyOrigin>>& origins,
                                                  bool add_to_pool, bool internal, int64_t timestamp)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    // Origins are stored for every entry, including keys that the loop below skips as already
    // known.
    for (const auto& [id, entry] : origins) AddKeyOriginWithDB(batch, entry.first, entry.second);
    for (const KeyId& id : ordered_ids) {
        const auto it = pubkeys.find(id);
        if (it == pubkeys.end()) continue;
        CPubKey known;
        // Also true for keys that are merely watched, so a repeated import does not put a key into
        // the pool twice.
        if (LookupPubKey(id, known)) {
            WalletLog("Already have pubkey %s, skipping\n", EncodeHex(known.data(), known.size()));
            continue;
        }
        const CPubKey& pubkey = it->second;
        if (!AddWatchOnlyScriptWithDB(batch, PayToPubKeyScript(pubkey), timestamp)) return false;
        m_key_meta[id].creation_time = timestamp;
        if (add_to_pool) {
            AddKeypoolPubkeyWithDB(pubkey, internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL, batch);
            AddressAvailabilityChanged();
        }
    }
    return true;
}

bool LegacyScriptPubKeyMan::AddWatchedOutputScripts(const std::set<ScriptOrStealthAddress>& outputs,
                                                    bool have_solving_data, int64_t timestamp)
{
    ManagerLock lock = LockKeyStore();
    WalletBatch batch(m_storage.GetWalletDatabase());
    for (const ScriptOrStealthAddress& output : outputs) {
        // A stealth address has no script that could be watched, so it is passed over without an
        // error.
        if (output.HoldsStealthAddress()) continue;
        const CScript& script = output.AsScript();
        // With solving data given, an output may already be owned through keys or scripts imported
        // before it. Watching it as well would add nothing, so only outputs still unowned are
        // added.
        if (have_solving_data && ClassifyOwnership(output) != OwnershipType::NONE) continue;
        if (!AddWatchOnlyScriptWithDB(batch, script, timestamp)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Views

std::map<KeyId, KeyMetadata> LegacyScriptPubKeyMan::GetKeyMetadata() const
{
    // Copied while the lock is held, so the caller can walk through the result without the lock
    // and does not see later changes.
    ManagerLock lock = LockKeyStore();
    return m_key_meta;
}

std::map<ScriptId, KeyMetadata> LegacyScriptPubKeyMan::GetScriptMetadata() const
{
    ManagerLock lock = LockKeyStore();
    return m_script_meta;
}

std::set<CScript> LegacyScriptPubKeyMan::GetWatchOnlyScripts() const
{
    ManagerLock lock = LockKeyStore();
    return setWatchOnlyScripts;
}

std::set<int64_t> LegacyScriptPubKeyMan::GetExternalPool() const
{
    ManagerLock lock = LockKeyStore();
    return setExternalKeyPool;
}

std::set<int64_t> LegacyScriptPubKeyMan::GetInternalPool() const
{
    ManagerLock lock = LockKeyStore();
    return setChangeKeyPool;
}

std::set<int64_t> LegacyScriptPubKeyMan::GetPreSplitPool() const
{
    ManagerLock lock = LockKeyStore();
    return set_pre_split_keypool;
}

std::set<int64_t> LegacyScriptPubKeyMan::GetMWEBPool() const
{
    ManagerLock lock = LockKeyStore();
    return setMwebKeyPool;
}

std::map<int64_t, KeyId> LegacyScriptPubKeyMan::GetReservedKeys() const
{
    ManagerLock lock = LockKeyStore();
    return m_index_to_reserved_key;
}

std::map<KeyId, int64_t> LegacyScriptPubKeyMan::GetPoolIndexByKey() const
{
    ManagerLock lock = LockKeyStore();
    return m_pool_index_by_key;
}

int64_t LegacyScriptPubKeyMan::GetMaxKeypoolIndex() const
{
    ManagerLock lock = LockKeyStore();
    return m_max_keypool_index;
}

// ---------------------------------------------------------------------------------
// Script ownership

namespace legacy {

namespace {
// OP_0 followed by a push of the program: how the store knows a witness output.
CScript WitnessV0Script(const std::vector<unsigned char>& program)
{
    CScript script;
    script << OP_0;
    script.AppendPush(program);
    return script;
}
} // namespace

// Decides whether the wallet can spend a script, only watches it, or must not regard it as its
// own. The context says how the script was reached: directly, inside P2SH or inside a witness.
// With recurse false, a P2SH or witness script whose inner script is known counts as spendable
// without a look inside.
ScriptOwnership ClassifyScriptOwnership(const LegacyScriptPubKeyMan& manager, const CScript& script,
                                        ScriptContext context, bool recurse)
{
    std::vector<std::vector<unsigned char>> solutions;
    const ScriptTemplate type = ClassifyScript(script, solutions);
    ScriptOwnership result = ScriptOwnership::NO;

    switch (type) {
    case ScriptTemplate::PUBKEY: {
        // Inside a witness only compressed keys are allowed, so an uncompressed one makes the
        // output unspendable. INVALID returns at once and thereby skips the watch-only fallback at
        // the end.
        if (context == ScriptContext::WITNESS_V0 && solutions[0].size() != CPubKey::COMPRESSED_SIZE) {
            return ScriptOwnership::INVALID;
        }
        const CPubKey pubkey(solutions[0]);
        if (pubkey.IsValid() && manager.HasKey(pubkey.ComputeKeyId())) result = ScriptOwnership::SPENDABLE;
        break;
    }
    case ScriptTemplate::PUBKEYHASH: {
        const KeyId id{uint160(solutions[0])};
        if (context == ScriptContext::WITNESS_V0) {
            CPubKey pubkey;
            // The script holds only a hash, so the key has to be looked up to learn its form from
            // the header byte. An unknown key passes this test and then fails HasKey below.
            if (manager.LookupPubKey(id, pubkey) && CPubKey::LengthForHeader(pubkey[0]) != CPubKey::COMPRESSED_SIZE) {
                return ScriptOwnership::INVALID;
            }
        }
        if (manager.HasKey(id)) result = ScriptOwnership::SPENDABLE;
        break;
    }
    case ScriptTemplate::SCRIPTHASH: {
        // P2SH may not be nested in P2SH or in a witness.
        if (context != ScriptContext::TOP) return ScriptOwnership::INVALID;
        CScript redeem;
        if (manager.LookupScript(ScriptId(uint160(solutions[0])), redeem)) {
            result = recurse ? ClassifyScriptOwnership(manager, redeem, ScriptContext::P2SH, true)
                             : ScriptOwnership::SPENDABLE;
        }
        break;
    }
    case ScriptTemplate::MULTISIG: {
        // Bare multisig is never the wallet's to spend.
        if (context == ScriptContext::TOP) break;
        // The first and last solutions are not keys, so only those between them are tested.
        const std::vector<std::vector<unsigned char>> keys(solutions.begin() + 1, solutions.end() - 1);
        if (context == ScriptContext::WITNESS_V0) {
            for (const auto& key : keys) {
                if (key.size() != CPubKey::COMPRESSED_SIZE) return ScriptOwnership::INVALID;
            }
        }
        // Every key of the multisig must be held, even if fewer signatures would do. With two of
        // three keys in a 2-of-3 the result is not spendable, because others could spend the
        // output as well.
        bool have_all = true;
        for (const auto& key : keys) {
            const CPubKey pubkey(key);
            if (!pubkey.IsValid() || !manager.HasKey(pubkey.ComputeKeyId())) {
                have_all = false;
                break;
            }
        }
        if (have_all) result = ScriptOwnership::SPENDABLE;
        break;
    }
    case ScriptTemplate::WITNESS_V0_SCRIPTHASH: {
        if (context == ScriptContext::WITNESS_V0) return ScriptOwnership::INVALID;
        // At top level the witness program itself must be stored as a script, which
        // LearnOutputTypeScripts does for key programs. Knowing the inner script alone does not
        // make a bare witness output the wallet's. Inside P2SH the test is not needed, since the
        // program was just found as the redeem script.
        if (context == ScriptContext::TOP && !manager.HasScript(ScriptId(WitnessV0Script(solutions[0])))) break;
        CScript witness_script;
        // Scripts are stored under a 160-bit id while the program carries a 256-bit hash, so the
        // hash is converted to the id form first.
        if (manager.LookupScript(ScriptIdFromWitnessScriptHash(WitnessV0ScriptHash(uint256(solutions[0]))),
                                 witness_script)) {
            result = recurse ? ClassifyScriptOwnership(manager, witness_script, ScriptContext::WITNESS_V0, true)
                             : ScriptOwnership::SPENDABLE;
        }
        break;
    }
    case ScriptTemplate::WITNESS_V0_KEYHASH: {
        if (context == ScriptContext::WITNESS_V0) return ScriptOwnership::INVALID;
        if (context == ScriptContext::TOP && !manager.HasScript(ScriptId(WitnessV0Script(solutions[0])))) break;
        // A key hash program is judged like a pay-to-pubkey-hash script in witness context, which
        // adds the test for a compressed key. This inner step involves no script lookup, so it is
        // done whatever recurse says.
        result = ClassifyScriptOwnership(manager, ScriptForDestination(PKHash(uint160(solutions[0]))),
                                         ScriptContext::WITNESS_V0, true);
        break;
    }
    default:
        break;
    }

    // Applies only when no other rule matched: a spendable script stays spendable even if it is
    // also watched, and an INVALID one found deeper inside stays invalid.
    if (result == ScriptOwnership::NO && manager.HasWatchOnlyScript(script)) result = ScriptOwnership::WATCH_ONLY;
    return result;
}

} // namespace legacy

// ---------------------------------------------------------------------------------
// Signing and ownership

OwnershipType LegacyScriptPubKeyMan::ClassifyOwnership(const ScriptOrStealthAddress& receiver) const
{
    if (receiver.HoldsStealthAddress()) {
        const StealthAddress& address = receiver.AsStealthAddress();
        // An address (A, B) belongs to the wallet when A equals B multiplied by the scan secret
        // and the private key for B is held. The first test alone shows only that the address fits
        // the scan key. Without a scan secret no address can be recognized.
        const SecretKey scan_secret = CopyMWEBScanSecret();
        if (scan_secret.IsNull()) return OwnershipType::NONE;
        try {
            if (address.B().Multiply(scan_secret) != address.A()) return OwnershipType::NONE;
        } catch (const std::exception&) {
            // A spend key that is no curve point belongs to nobody.
            return OwnershipType::NONE;
        }
        const CPubKey spend(address.B().data(), address.B().data() + PublicKey::SIZE);
        // HasKey does not decrypt anything, so a locked wallet reports its own address as
        // spendable too.
        return HasKey(spend.ComputeKeyId()) ? OwnershipType::SPENDABLE : OwnershipType::NONE;
    }

    switch (legacy::ClassifyScriptOwnership(*this, receiver.AsScript(), legacy::ScriptContext::TOP, true)) {
    case legacy::ScriptOwnership::NO:
    case legacy::ScriptOwnership::INVALID: return OwnershipType::NONE;
    case legacy::ScriptOwnership::WATCH_ONLY: return OwnershipType::WATCH_ONLY;
    case legacy::ScriptOwnership::SPENDABLE: return OwnershipType::SPENDABLE;
    }
    assert(false);
    return OwnershipType::NONE;
}

// Asks whether the wallet knows enough to handle the output, which is a wider question than
// ownership. If the script is neither spendable nor watched, a trial signing with dummy signatures
// follows, and one signature from a held key is enough. A multisig with a single own key passes
// here although ClassifyOwnership gives NONE. Only the trial path fills sigdata.
bool LegacyScriptPubKeyMan::CanSolve(const ScriptOrStealthAddress& receiver, ScriptSigningData& sigdata) const
{
    if (receiver.HoldsStealthAddress()) {
        return HasOwnershipBits(ClassifyOwnership(receiver), OwnershipType::SPENDABLE);
    }
    const CScript& script = receiver.AsScript();
    const legacy::ScriptOwnership ownership =
        legacy::ClassifyScriptOwnership(*this, script, legacy::ScriptContext::TOP, false);
    if (ownership == legacy::ScriptOwnership::WATCH_ONLY || ownership == legacy::ScriptOwnership::SPENDABLE) {
        return true;
    }
    SignScriptPubKey(*this, DUMMY_SIG_CREATOR, script, sigdata);
    if (sigdata.signatures.empty()) return false;
    for (const auto& [id, sig] : sigdata.signatures) {
        if (HasKey(id)) return true;
    }
    return false;
}

std::unique_ptr<SigningProvider> LegacyScriptPubKeyMan::MakeSolvingProvider(const ScriptOrStealthAddress&) const
{
    return std::make_unique<LegacySigningProvider>(*this);
}

bool LegacyScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins,
                                       int sighash, std::map<int, std::string>& input_errors) const
{
    return SignAllInputs(tx, *this, coins, sighash, input_errors);
}

SigningResult LegacyScriptPubKeyMan::SignTextMessage(const std::string& message, const PKHash& pkhash,
                                                     std::string& signature) const
{
    CKey key;
    // Covers both a key that is not in the wallet and one that cannot be decrypted.
    if (!LookupKey(KeyIdFromKeyHash(pkhash), key)) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    if (::SignTextMessage(key, message, signature)) return SigningResult::OK;
    return SigningResult::SIGNING_FAILED;
}

// Goes through the inputs and adds signatures, or only the known data when sign is false, then
// does the same for the outputs without signing. Inputs already final are left as they are. An
// early error return leaves the changes made to earlier inputs in place.
TransactionError LegacyScriptPubKeyMan::FillPartialTransaction(Psbt& psbt, int sighash, bool sign,
                                                               bool include_key_paths, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    assert(psbt.m_tx);
    const CMutableTransaction& tx = *psbt.m_tx;
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const PsbtInputMap& input = psbt.m_inputs.at(i);
        if (input.HasFinalScripts()) continue;
        // An input may demand its own signature hash type. Signing it with another is refused; 0
        // or less means that there is no demand, and without signing the difference does not
        // matter.
        if (sign && input.m_sighash > 0 && input.m_sighash != sighash) return TransactionError::SIGHASH_MISMATCH;
        // The previous transaction, when present, is the one to trust.
        if (input.m_prev_tx) {
            // The output number is checked against the previous transaction first, since using it
            // unchecked would read past the end of vout.
            if (tx.vin[i].prevout.n >= input.m_prev_tx->vout.size()) return TransactionError::MISSING_INPUTS;
        } else if (input.m_prev_out.IsNull()) {
            // Without the output being spent there is nothing to sign for. The input is skipped
            // without an error, so that another party can still fill it in.
            continue;
        }
        // Private keys are hidden unless signing was requested, and key paths unless the caller
        // wants them included. The flags are negated because the provider takes what to hide.
        const HidingSigningProvider provider(this, !sign, !include_key_paths);
        SignPsbtInput(provider, psbt, static_cast<int>(i), sighash);
        // When signing, only inputs that became final are counted; without signing, each input
        // that got this far counts. Inputs that were final beforehand were skipped above and are
        // not in the number.
        if (n_signed && (!sign || psbt.m_inputs.at(i).HasFinalScripts())) ++*n_signed;
    }
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        // Outputs are only described and never signed, so the private keys are hidden here
        // whatever sign says.
        const HidingSigningProvider provider(this, true, !include_key_paths);
        UpdatePsbtOutputMap(provider, psbt, static_cast<int>(i));
    }
    return TransactionError::OK;
}

// A fixed id with first byte 1, independent of the keys. Two legacy managers would have the same
// id, so it can tell this manager only from managers of other kinds.
uint256 LegacyScriptPubKeyMan::ManagerId() const
{
    uint256 id;
    id.begin()[0] = 1;
    return id;
}

// Nothing to record: one legacy manager serves both receiving and change, and the distinction is
// kept per pool entry.
void LegacyScriptPubKeyMan::MarkInternal(bool) {}
