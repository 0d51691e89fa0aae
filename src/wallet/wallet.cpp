/*
 * Holds a wallet's central state (version, flags, key managers, master keys, address book) and
 * stores changes through a WalletBatch. Managers are owned by id, while two maps by output type
 * point at the active ones, so a manager is stored before it is activated. A pass phrase is
 * stretched into a key that opens a master key record, and the material inside must satisfy each
 * manager before the wallet keeps it. Methods holding m_wallet_mutex call others that take it
 * again, so it has to be re-entrant. ReserveDestination borrows a pool key, which is then
 * confirmed or given back.
 */
#include <wallet/wallet.h>

#include <mweb/mweb_wallet.h>
#include <mw/wallet/Keychain.h>
#include <random.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <limits>
#include <stdexcept>

const std::map<std::string, uint64_t> WalletFlagNames{
    {"avoid_reuse", WALLET_FLAG_AVOID_REUSE},
    {"blank", WALLET_FLAG_BLANK_WALLET},
    {"key_origin_metadata", WALLET_FLAG_KEY_ORIGIN_METADATA},
    {"disable_private_keys", WALLET_FLAG_DISABLE_PRIVATE_KEYS},
    {"descriptor_wallet", WALLET_FLAG_DESCRIPTORS},
};

// Keyed by flag bit, with entries just for flags that need a warning, so a lookup has to allow for
// a miss.
const std::map<uint64_t, std::string> WalletFlagCaveats{
    {WALLET_FLAG_AVOID_REUSE,
     "You need to rescan the blockchain in order to correctly mark used destinations in the past. Until this is "
     "done, some destinations may be considered unused, even if the opposite is the case."},
};

namespace {

// The loops over output types in ListActiveScriptPubKeyMans and HasAddressesAvailable run over
// this list. A new type has to be added here too, or its managers are passed over by upgrades,
// refills and counts.
constexpr OutputType ALL_OUTPUT_TYPES[] = {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                           OutputType::MWEB};

// The operation's name and what failed, with the reason the batch's failed write met.
std::runtime_error WriteFailure(const char* operation, const WalletBatch& batch, const char* what)
{
    return std::runtime_error(std::string(operation) + ": " + batch.FailureText(what));
}

} // namespace

// ---- The object

CWallet::CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database)
    : m_chain(chain), m_wallet_name(name), m_wallet_database(std::move(database))
{
    // Built in the body, so the members set in the initializer list already exist when the MWEB
    // wallet receives this object.
    m_mweb_wallet = std::make_shared<MWEB::Wallet>(*this);
}

CWallet::~CWallet()
{
    // Whoever still listens for the unload would hold a dangling wallet.
    assert(NotifyUnload.empty());
}

std::string CWallet::DisplayName() const
{
    // The brackets are part of the result: a wallet named savings gives "[savings]", one with an
    // empty name "[default wallet]".
    return tinyformat::composeText("[%s]", m_wallet_name.empty() ? std::string("default wallet") : m_wallet_name);
}

interfaces::Chain& CWallet::chain() const
{
    // The constructor accepts a null chain, so code that may run on a wallet without one must not
    // come through here: the assertion stops the process.
    assert(m_chain);
    return *m_chain;
}

int CWallet::GetVersion() const
{
    WalletLock lock(m_wallet_mutex);
    return m_wallet_version;
}

void CWallet::SetWalletVersion(int version)
{
    WalletLock lock(m_wallet_mutex);
    m_wallet_version = version;
}

// A wallet on a chain without blocks has processed none: zero and -1, which callers
// treat as "no status yet" rather than a reason to stop the process.
uint256 CWallet::GetLastBlockHash() const
{
    WalletLock lock(m_wallet_mutex);
    return m_last_block_processed_hash;
}

int CWallet::GetLastBlockHeight() const
{
    WalletLock lock(m_wallet_mutex);
    return m_last_block_processed_height;
}

// Height and hash change under one lock. Their getters lock separately, so a caller that needs a
// matching pair holds the wallet lock across both calls.
void CWallet::SetLastBlockProcessed(int height, const uint256& hash)
{
    WalletLock lock(m_wallet_mutex);
    m_last_block_processed_height = height;
    m_last_block_processed_hash = hash;
}

void CWallet::FlushWalletDatabase()
{
    m_wallet_database->FlushToDisk();
}

void CWallet::CloseWalletDatabase()
{
    m_wallet_database->CloseFile();
}

bool CWallet::BackupToPath(const std::string& destination) const
{
    return m_wallet_database->Backup(destination);
}

// ---- Flags, versions and upgrade

void CWallet::ClearBlankWalletFlag(WalletBatch& batch)
{
    // Going through the caller's batch makes the write part of whatever transaction that batch has
    // open.
    UnsetWalletFlagWithDB(batch, WALLET_FLAG_BLANK_WALLET);
}

bool CWallet::CanSupportFeature(WalletFeature feature) const
{
    WalletLock lock(m_wallet_mutex);
    return WalletVersionSupports(m_wallet_version, feature);
}

// Raises the version and leaves it alone when it is already as high. The change is made in memory
// first and then stored through the caller's batch, or through one of its own when none is given.
void CWallet::RaiseMinVersion(WalletFeature feature, WalletBatch* batch)
{
    WalletLock lock(m_wallet_mutex);
    if (m_wallet_version >= feature) return;
    m_wallet_version = feature;
    // Versions up to FEATURE_ENCRYPTION stay in memory and are not written, so the call from
    // EncryptWithPassphrase adds no version record to its transaction.
    if (feature <= FEATURE_ENCRYPTION) return;
    if (batch != nullptr) {
        batch->PutMinVersion(m_wallet_version);
    } else {
        WalletBatch own_batch(*m_wallet_database);
        own_batch.PutMinVersion(m_wallet_version);
    }
}

void CWallet::SetWalletFlag(uint64_t flag)
{
    WalletLock lock(m_wallet_mutex);
    m_wallet_flags |= flag;
    // Cached available credit for plain filters depends on this flag.
    if (flag & WALLET_FLAG_AVOID_REUSE) ClearAllTransactionCaches();
    WalletBatch batch(*m_wallet_database);
    // The record holds the whole flag word, not the changed bit, so the write has to come after
    // the bit is merged in.
    if (!batch.PutWalletFlags(m_wallet_flags.load())) {
        throw WriteFailure("SetWalletFlag", batch, "writing wallet flags failed");
    }
}

void CWallet::UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    WalletLock lock(m_wallet_mutex);
    // Clears just the given bits: a word of 5 with flag 4 becomes 1.
    m_wallet_flags &= ~flag;
    if (flag & WALLET_FLAG_AVOID_REUSE) ClearAllTransactionCaches();
    if (!batch.PutWalletFlags(m_wallet_flags.load())) {
        throw WriteFailure("UnsetWalletFlagWithDB", batch, "writing wallet flags failed");
    }
}

void CWallet::ClearWalletFlag(uint64_t flag)
{
    WalletBatch batch(*m_wallet_database);
    UnsetWalletFlagWithDB(batch, flag);
}

// The given word replaces the whole flag set instead of being merged into it, so the caller passes
// every flag the wallet is to have. Flags that are not tolerable fail the assertion here, while
// ApplyLoadedWalletFlags answers them with false.
bool CWallet::AddWalletFlags(uint64_t flags)
{
    WalletLock lock(m_wallet_mutex);
    assert(AreWalletFlagsTolerable(flags));
    WalletBatch batch(*m_wallet_database);
    if (!batch.PutWalletFlags(flags)) throw WriteFailure("AddWalletFlags", batch, "writing wallet flags failed");
    // Stored after the write, so a failed write throws with the flags in memory unchanged.
    m_wallet_flags.store(flags);
    return true;
}

// Takes over flags in memory without writing them. False leaves the current flags in place, and
// the caller has to deal with a wallet it cannot support.
bool CWallet::ApplyLoadedWalletFlags(uint64_t flags)
{
    WalletLock lock(m_wallet_mutex);
    if (!AreWalletFlagsTolerable(flags)) return false;
    m_wallet_flags.store(flags);
    return true;
}

// Version 0 asks for FEATURE_MWEB_KEYCHAIN. A target below the present version is refused, while
// one equal to it still goes on to the managers, which may have work of their own left.
bool CWallet::PerformVersionUpgrade(int version, BilingualText& error)
{
    const int previous_version = GetVersion();
    if (version == 0) {
        LogWithWalletName("Performing wallet upgrade to %i\n", static_cast<int>(FEATURE_MWEB_KEYCHAIN));
        version = FEATURE_MWEB_KEYCHAIN;
    } else {
        LogWithWalletName("Allowing wallet upgrade up to %i\n", version);
    }
    if (version < previous_version) {
        error = TranslateLiteral("Cannot downgrade wallet");
        return false;
    }

    WalletLock lock(m_wallet_mutex);
    // A wallet without the HD split may not stop between the two features: a target of
    // FEATURE_HD_SPLIT is refused, one of FEATURE_PRE_SPLIT_POOL passes.
    if (!CanSupportFeature(FEATURE_HD_SPLIT) && version >= FEATURE_HD_SPLIT && version < FEATURE_PRE_SPLIT_POOL) {
        error = TranslateLiteral(
            "Cannot upgrade a non HD split wallet without upgrading to support pre split keypool. Please use version "
            "169900 or no version specified.");
        return false;
    }
    // The requested number need not be a feature constant, so it is mapped to one before it
    // becomes the wallet's version. The managers get the number itself, together with the version
    // from before the raise, which could no longer be read from the wallet at that point.
    RaiseMinVersion(NearestWalletFeatureAtOrBelow(version));
    for (ScriptPubKeyMan* manager : ListActiveScriptPubKeyMans()) {
        if (!manager->Upgrade(previous_version, version, error)) return false;
    }
    return true;
}

// ---- Key managers

ScriptPubKeyMan* CWallet::FindActiveScriptPubKeyMan(OutputType type, bool internal) const
{
    // The maps hold plain pointers to managers that m_spk_managers_by_id owns. A missing slot is
    // an ordinary case: it gives null and a log line, so callers have to check the result.
    const auto& managers = internal ? m_internal_spk_managers : m_external_spk_managers;
    const auto it = managers.find(type);
    if (it == managers.end()) {
        LogWithWalletName("%s scriptPubKey Manager for output type %d does not exist\n",
                          internal ? "Internal" : "External", static_cast<int>(type));
        return nullptr;
    }
    return it->second;
}

// Asks for each of the four types in both directions. The set folds repeats: a manager that fills
// six of the eight slots appears once, so it is topped up, upgraded and counted once.
std::set<ScriptPubKeyMan*> CWallet::ListActiveScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> managers;
    for (const bool internal : {false, true}) {
        for (const OutputType type : ALL_OUTPUT_TYPES) {
            if (ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(type, internal)) managers.insert(manager);
        }
    }
    return managers;
}

// Unlike the active list, this includes managers that fill no slot. The pointers stay valid while
// the wallet owns the managers.
std::set<ScriptPubKeyMan*> CWallet::ListAllScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> managers;
    for (const auto& [id, manager] : m_spk_managers_by_id) managers.insert(manager.get());
    return managers;
}

ScriptPubKeyMan* CWallet::FindScriptPubKeyManById(const uint256& id) const
{
    const auto it = m_spk_managers_by_id.find(id);
    return it == m_spk_managers_by_id.end() ? nullptr : it->second.get();
}

void CWallet::StoreScriptPubKeyMan(std::unique_ptr<ScriptPubKeyMan> manager)
{
    // The id is read before the move, which leaves the pointer null.
    const uint256 id = manager->ManagerId();
    m_spk_managers_by_id[id] = std::move(manager);
}

bool CWallet::RefillKeyPools(unsigned int size)
{
    WalletLock lock(m_wallet_mutex);
    bool ok = true;
    for (ScriptPubKeyMan* manager : ListActiveScriptPubKeyMans()) {
        // A failed top-up does not end the loop, so the other managers still get their keys; the
        // result is false if one of them failed.
        if (!manager->TopUp(size)) ok = false;
    }
    return ok;
}

// One active manager without HD keys makes this false. With no active manager the loop finds no
// objection and the answer is true.
bool CWallet::HasHDKeyDerivation() const
{
    for (ScriptPubKeyMan* manager : ListActiveScriptPubKeyMans()) {
        if (!manager->UsesHDKeys()) return false;
    }
    return true;
}

unsigned int CWallet::CountExternalKeyPoolKeys() const
{
    unsigned int count = 0;
    for (ScriptPubKeyMan* manager : ListActiveScriptPubKeyMans()) {
        count += static_cast<unsigned int>(manager->CountExternalPoolKeys());
    }
    return count;
}

unsigned int CWallet::CountKeyPoolKeys() const
{
    unsigned int count = 0;
    for (ScriptPubKeyMan* manager : ListActiveScriptPubKeyMans()) count += manager->PoolSize();
    return count;
}

// One manager able to produce an address of some type is enough, so true does not mean that a
// particular type is available.
bool CWallet::HasAddressesAvailable(bool internal) const
{
    WalletLock lock(m_wallet_mutex);
    if (m_spk_managers_by_id.empty()) return false;
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(type, internal);
        if (manager && manager->CanProduceAddresses(KeyPurposeFor(type, internal))) return true;
    }
    return false;
}

int64_t CWallet::OldestPoolKeyTime() const
{
    WalletLock lock(m_wallet_mutex);
    // The starting value is also the result for a wallet without managers, so callers have to read
    // the largest int64_t as "no key" and not as a time.
    int64_t oldest = std::numeric_limits<int64_t>::max();
    for (const auto& [id, manager] : m_spk_managers_by_id) oldest = std::min(oldest, manager->OldestPoolKeyTime());
    return oldest;
}

void CWallet::ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    LogWithWalletName("Setting spkMan to active: id = %s, type = %d, internal = %d\n", id.ToDisplayHex(),
                      static_cast<int>(type), internal ? 1 : 0);
    // The id must have been stored through StoreScriptPubKeyMan before; at() throws
    // std::out_of_range for one that was not.
    ScriptPubKeyMan* manager = m_spk_managers_by_id.at(id).get();
    manager->MarkInternal(internal);
    (internal ? m_internal_spk_managers : m_external_spk_managers)[type] = manager;
    NotifyAddressAvailabilityChanged();
}

// Writes the choice first and activates after, so a failed write throws with the active maps
// untouched. ActivateScriptPubKeyMan alone changes memory and leaves the file as it is.
void CWallet::AddActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    WalletBatch batch(*m_wallet_database);
    if (!batch.PutActiveSpkMan(type, id, internal)) {
        throw WriteFailure("AddActiveScriptPubKeyMan", batch, "writing active ScriptPubKeyMan id failed");
    }
    ActivateScriptPubKeyMan(id, type, internal);
}

// Passes the managers' signals on as the wallet's own. It covers the managers active at the time
// of the call, so it belongs after activation. The handlers capture this wallet, which owns the
// managers they are attached to.
void CWallet::ConnectScriptPubKeyManSignals()
{
    for (ScriptPubKeyMan* manager : ListActiveScriptPubKeyMans()) {
        manager->WatchOnlyChanged.connect([this](bool have_watch_only) { NotifyWatchOnlyStateChanged(have_watch_only); });
        manager->AddressAvailabilityChanged.connect([this] { NotifyAddressAvailabilityChanged(); });
    }
}

// ---- Encryption and locking

bool CWallet::IsWalletLocked() const
{
    // A wallet without master keys is not encrypted and counts as unlocked, though its key
    // material is empty as well.
    if (!HasMasterKeys()) return false;
    WalletLock lock(m_wallet_mutex);
    return m_key_material.empty();
}

// False means there was no encryption and nothing was wiped; it does not report a failed lock.
bool CWallet::LockWallet()
{
    if (!HasMasterKeys()) return false;
    ForgetMasterKeyMaterial();
    return true;
}

// Wipes three things under one lock: the master key material, the MWEB keychain's spend secret and
// the coins' spend keys. Emptying the material is what makes IsWalletLocked answer true.
bool CWallet::ForgetMasterKeyMaterial()
{
    {
        WalletLock lock(m_wallet_mutex);
        m_key_material.clear();
        if (ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(OutputType::MWEB, false)) {
            if (std::shared_ptr<mw::Keychain> keychain = manager->GetMWEBKeychain()) keychain->ForgetSpendSecret();
        }
        // The coins' own spend keys go too, so that a locked wallet cannot spend them.
        m_mweb_wallet->ForgetSpendKeys();
    }
    // Sent after this method's own lock has ended, so that listeners can call back into the
    // wallet. When the caller holds the lock, as ChangePassphrase does, they still run under it.
    NotifyLockStateChanged(this);
    return true;
}

// Each manager, active or not, has to accept the material before it is kept. A single refusal
// returns false with the wallet's key material as it was.
bool CWallet::UnlockWithKeyMaterial(const MasterKeyMaterial& material, bool accept_no_keys)
{
    {
        WalletLock lock(m_wallet_mutex);
        for (const auto& [id, manager] : m_spk_managers_by_id) {
            if (!manager->VerifyMasterKey(material, accept_no_keys)) return false;
        }
        m_key_material = material;
    }
    NotifyLockStateChanged(this);
    return true;
}

// Tries the master key records in turn until one opens. A record that does not decrypt, or whose
// content the managers refuse, is passed over, while a failed derivation ends the attempt. Without
// any record the result is false.
bool CWallet::UnlockWithPassphrase(const LockedString& passphrase, bool accept_no_keys)
{
    WalletLock lock(m_wallet_mutex);
    for (const auto& [id, master_key] : m_master_keys) {
        WalletCrypter crypter;
        if (!crypter.DeriveKeyFromPassphrase(passphrase, master_key.vchSalt, master_key.nDeriveIterations,
                                             master_key.nDerivationMethod)) {
            return false;
        }
        MasterKeyMaterial material;
        if (!crypter.DecryptBytes(master_key.vchCryptedKey, material)) continue;
        if (!UnlockWithKeyMaterial(material, accept_no_keys)) continue;
        UpgradeKeyOriginMetadata();
        if (ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(OutputType::MWEB, false)) {
            // Brings back what ForgetMasterKeyMaterial wiped: first the keychain, then the coins.
            // It stands after UnlockWithKeyMaterial because the master key material has to be in
            // place by then.
            manager->LoadMWEBKeychain();
            m_mweb_wallet->RefreshCoinsAfterUnlock();
        }
        return true;
    }
    return false;
}

namespace {

// A count from a timing; a value beyond the count's range is held at its top.
unsigned int CountFromDouble(double value)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up as zero.
    if (!(value > 0)) return 0;
    // Converting a double that does not fit the integer type is undefined behaviour, so large
    // values are caught before the cast.
    if (value >= static_cast<double>(std::numeric_limits<unsigned int>::max())) {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(value);
}

} // namespace

// Aims at about 100 ms per derivation by averaging two estimates. If 25000 rounds take 10 ms, the
// first estimate is 250000; if those take 125 ms, the second is 200000, and the count becomes
// 225000. The derived keys are not used, just their timing. Salt and method have to be set in the
// record beforehand.
void CWallet::ChooseIterationCount(CMasterKey& master_key, const LockedString& passphrase, unsigned int start_rounds)
{
    WalletCrypter crypter;
    int64_t start = CurrentTimeMillis();
    crypter.DeriveKeyFromPassphrase(passphrase, master_key.vchSalt, start_rounds, master_key.nDerivationMethod);
    const int64_t first_time = CurrentTimeMillis() - start;
    // A derivation too fast to measure contributes nothing.
    const unsigned int first_estimate =
        first_time > 0 ? CountFromDouble(start_rounds * (100.0 / static_cast<double>(first_time))) : 0;

    start = CurrentTimeMillis();
    crypter.DeriveKeyFromPassphrase(passphrase, master_key.vchSalt, first_estimate, master_key.nDerivationMethod);
    const int64_t second_time = CurrentTimeMillis() - start;
    const unsigned int second_part =
        second_time > 0 ? CountFromDouble((first_estimate * 100.0) / static_cast<double>(second_time)) : 0;
    // Two estimates at the top of their range would overflow 32 bits, so the sum is taken in 64;
    // half of it fits again.
    const uint64_t sum = uint64_t{first_estimate} + second_part;
    // An average below 25000 is raised to 25000. Runs too fast to measure end here as well, since
    // their estimates are zero.
    master_key.nDeriveIterations = sum < 50000 ? 25000 : static_cast<unsigned int>(sum / 2);
}

// A random master key encrypts the wallet's keys, and the key derived from the pass phrase
// encrypts just that master key. This is why ChangePassphrase can rewrite one record and leave the
// keys alone. False means that nothing was changed. From the first EncryptKeys call on there is no
// way back, and a failure ends the process.
bool CWallet::EncryptWithPassphrase(const LockedString& passphrase)
{
    if (HasMasterKeys()) return false;

    MasterKeyMaterial master_key(WALLET_CRYPTO_KEY_SIZE);
    StrongRandomBytes(master_key.data(), WALLET_CRYPTO_KEY_SIZE);

    CMasterKey record;
    record.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    StrongRandomBytes(record.vchSalt.data(), WALLET_CRYPTO_SALT_SIZE);
    record.nDerivationMethod = 0;
    // Needs the salt and the method set above, and has to come before the derivation below, which
    // uses the count it leaves in the record.
    ChooseIterationCount(record, passphrase, 25000);
    LogWithWalletName("Encrypting Wallet with an nDeriveIterations of %i\n", record.nDeriveIterations);

    WalletCrypter crypter;
    if (!crypter.DeriveKeyFromPassphrase(passphrase, record.vchSalt, record.nDeriveIterations,
                                         record.nDerivationMethod)) {
        return false;
    }
    if (!crypter.EncryptBytes(master_key, record.vchCryptedKey)) return false;

    {
        WalletLock lock(m_wallet_mutex);
        const unsigned int id = m_master_key_max_id + 1;
        auto batch = std::make_unique<WalletBatch>(*m_wallet_database);
        // The record joins the wallet only once the transaction that stores it runs, so a
        // wallet whose file was not changed does not count as encrypted.
        if (!batch->BeginDbTransaction()) return false;
        if (!batch->PutMasterKey(id, record)) {
            batch->AbortDbTransaction();
            return false;
        }
        m_master_key_max_id = id;
        m_master_keys[id] = record;

        for (const auto& [manager_id, manager] : m_spk_managers_by_id) {
            if (!manager->EncryptKeys(master_key, batch.get())) {
                batch->AbortDbTransaction();
                // Keys in memory are partly encrypted while the file still is not.
                std::abort();
            }
        }
        // MWEB coins lose their stored spend keys; the records are written again below.
        if (!m_mweb_wallet->RewriteStoredCoins(*batch)) {
            batch->AbortDbTransaction();
            std::abort();
        }
        for (const auto& [tx_id, wtx] : mapWallet) {
            if (wtx.m_mweb_info && wtx.m_mweb_info->received_coin && !batch->PutTransaction(wtx)) {
                batch->AbortDbTransaction();
                std::abort();
            }
        }
        // No private key may stay in the clear, also one whose record the managers' erase
        // by public key did not find.
        if (!batch->EraseAllPlainKeys()) {
            batch->AbortDbTransaction();
            std::abort();
        }
        RaiseMinVersion(FEATURE_ENCRYPTION, batch.get());
        // After a failed commit the file would hold plain keys against encrypted ones in memory,
        // so this ends the process like the failures above.
        if (!batch->CommitDbTransaction()) std::abort();
        // The batch is held by pointer so that it can end here, before Rewrite and
        // ReloadEnvironment work on the database as a whole.
        batch.reset();

        // Drops the secrets, then unlocks once with the new pass phrase, which runs the key origin
        // upgrade and the MWEB refresh in UnlockWithPassphrase. The last call leaves the wallet
        // locked, so the user has to unlock it after encrypting.
        LockWallet();
        UnlockWithPassphrase(passphrase);
        LockWallet();

        // Old plain records may survive in free pages of the file until it is rewritten.
        m_wallet_database->Rewrite();
        m_wallet_database->ReloadEnvironment();
    }
    NotifyLockStateChanged(this);
    return true;
}

bool CWallet::ChangePassphrase(const LockedString& old_passphrase, const LockedString& new_passphrase)
{
    // Read before anything else, because the wipe below makes an encrypted wallet look locked in
    // any case.
    const bool was_locked = IsWalletLocked();

    WalletLock lock(m_wallet_mutex);
    if (HasMasterKeys()) ForgetMasterKeyMaterial();
    for (auto& [id, master_key] : m_master_keys) {
        WalletCrypter crypter;
        MasterKeyMaterial material;
        // Another record may be the one this pass phrase opens.
        if (!crypter.DeriveKeyFromPassphrase(old_passphrase, master_key.vchSalt, master_key.nDeriveIterations,
                                             master_key.nDerivationMethod) ||
            !crypter.DecryptBytes(master_key.vchCryptedKey, material)) {
            continue;
        }
        if (!UnlockWithKeyMaterial(material)) continue;

        // master_key refers to the record in the map, and the steps below overwrite its count and
        // ciphertext in place. The copy is what a failure puts back.
        const CMasterKey previous = master_key;
        // The present count serves as the starting point for the timing. Salt and master key
        // material stay the same, so the keys encrypted with that material need no rewriting.
        ChooseIterationCount(master_key, new_passphrase, master_key.nDeriveIterations);
        LogWithWalletName("Wallet passphrase changed to an nDeriveIterations of %i\n", master_key.nDeriveIterations);
        if (!crypter.DeriveKeyFromPassphrase(new_passphrase, master_key.vchSalt, master_key.nDeriveIterations,
                                             master_key.nDerivationMethod) ||
            !crypter.EncryptBytes(material, master_key.vchCryptedKey)) {
            master_key = previous;
            return false;
        }
        WalletBatch batch(*m_wallet_database);
        // Written under the same id, so the new record takes the old one's place and the old pass
        // phrase stops opening it.
        if (!batch.PutMasterKey(id, master_key)) {
            // The file keeps the old pass phrase; so does the wallet.
            master_key = previous;
            if (was_locked) LockWallet();
            return false;
        }
        if (was_locked) {
            LockWallet();
        } else if (ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(OutputType::MWEB, false)) {
            // Locking for the change wiped the MWEB spend secret; an unlocked wallet needs it.
            manager->LoadMWEBKeychain();
            m_mweb_wallet->RefreshCoinsAfterUnlock();
        }
        return true;
    }
    // Reached when the old pass phrase opens no record, and also for a wallet that has none.
    return false;
}

bool CWallet::LoadMasterKey(unsigned int id, const CMasterKey& master_key)
{
    WalletLock lock(m_wallet_mutex);
    // A second record with the same id is refused and the first one stays.
    if (m_master_keys.count(id) != 0) return false;
    m_master_keys[id] = master_key;
    // Keeps the highest id seen, so that the next new record gets a free one: after loading 1 and
    // 3, EncryptWithPassphrase would use 4.
    if (id > m_master_key_max_id) m_master_key_max_id = id;
    return true;
}

// ---- Address book, destination data and locked outputs

const AddressBookEntry* CWallet::LookupAddressBookEntry(const DestinationVariant& dest, bool allow_change) const
{
    // The result points into the address book, so it must not be used after the entry is erased.
    // Change entries come back as null unless the caller allows them.
    const auto it = m_address_book.find(dest);
    if (it == m_address_book.end()) return nullptr;
    if (!allow_change && it->second.IsChange()) return nullptr;
    return &it->second;
}

bool CWallet::SetAddressBookEntryWithBatch(WalletBatch& batch, const DestinationVariant& dest, const std::string& label,
                                           const std::string& purpose)
{
    bool updated;
    bool is_mine;
    {
        WalletLock lock(m_wallet_mutex);
        const auto it = m_address_book.find(dest);
        // Has to be worked out before the entry is created or labelled below. A change entry that
        // gets its first label counts as new to listeners, although it was in the map already.
        updated = it != m_address_book.end() && !it->second.IsChange();
        AddressBookEntry& entry = m_address_book[dest];
        entry.SetLabel(label);
        // An empty purpose means "leave it as it is", both here and in the file.
        if (!purpose.empty()) entry.m_purpose = purpose;
        is_mine = ClassifyOwnership(ScriptOrStealthAddress(dest)) != OwnershipType::NONE;
    }
    // Listeners hear of the change before the records are written; the return value speaks for the
    // file.
    NotifyAddressBookEdited(this, dest, label, is_mine, purpose, updated ? ChangeType::UPDATED : ChangeType::NEW);
    const std::string address = FormatDestination(dest);
    if (!purpose.empty() && !batch.PutPurpose(address, purpose)) return false;
    return batch.PutName(address, label);
}

bool CWallet::SetAddressBookEntry(const DestinationVariant& dest, const std::string& label, const std::string& purpose)
{
    WalletBatch batch(*m_wallet_database);
    return SetAddressBookEntryWithBatch(batch, dest, label, purpose);
}

bool CWallet::DelAddressBook(const DestinationVariant& dest)
{
    WalletBatch batch(*m_wallet_database);
    const std::string address = FormatDestination(dest);
    bool is_mine;
    {
        WalletLock lock(m_wallet_mutex);
        // An address of the wallet's own may be relabelled but not removed, so it is turned away
        // before anything is touched.
        if (ClassifyOwnership(ScriptOrStealthAddress(dest)) != OwnershipType::NONE) {
            LogWithWalletName("%s called with IsMine address, NOT SUPPORTED. Please report this bug! %s\n",
                              "DelAddressBook", ISSUE_REPORT_ADDRESS);
            return false;
        }
        // The keys of the data records are known from the entry alone, so this loop has to run
        // before the erase. For an unknown destination the lookup makes an empty entry, which the
        // erase removes again.
        for (const auto& [key, value] : m_address_book[dest].m_destdata) batch.DeleteDestData(address, key);
        m_address_book.erase(dest);
        is_mine = ClassifyDestinationOwnership(dest) != OwnershipType::NONE;
    }
    NotifyAddressBookEdited(this, dest, "", is_mine, "", ChangeType::DELETED);
    batch.DeletePurpose(address);
    return batch.DeleteName(address);
}

std::set<DestinationVariant> CWallet::ListDestinationsWithLabel(const std::string& label) const
{
    WalletLock lock(m_wallet_mutex);
    std::set<DestinationVariant> result;
    for (const auto& [dest, entry] : m_address_book) {
        if (!entry.IsChange() && entry.m_label == label) result.insert(dest);
    }
    return result;
}

bool CWallet::GetNewReceivingDestination(OutputType type, const std::string& label, DestinationVariant& dest,
                                         BilingualText& error)
{
    WalletLock lock(m_wallet_mutex);
    error.clear();
    ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(type, false);
    if (manager == nullptr) {
        error = tinyformat::composeText(TranslateLiteral("Error: No %s addresses available."), OutputTypeName(type));
        return false;
    }
    // Fills the pool before a key is taken from it. Whether an address can be given is decided by
    // GetNewDestination, which also supplies the error text.
    manager->TopUp(0);
    const bool ok = manager->GetNewDestination(type, dest, error);
    // Just receiving addresses are entered in the address book; TakeNewChangeDestination leaves
    // its destinations out.
    if (ok) SetAddressBookEntry(dest, label, "receive");
    return ok;
}

// Reserves an internal key and confirms it at once, so the key is used up even if the caller drops
// the destination.
bool CWallet::TakeNewChangeDestination(OutputType type, DestinationVariant& dest, BilingualText& error)
{
    WalletLock lock(m_wallet_mutex);
    error.clear();
    ReserveDestination reserve(this, type);
    if (!reserve.Obtain(dest, true)) {
        error = TranslateLiteral("Error: Keypool ran out, please call keypoolrefill first");
        return false;
    }
    reserve.ConfirmUse();
    return true;
}

// A null value pointer turns this into a test for the key's presence, which is how SetUsedMark
// calls it. It takes no lock itself, so the caller has to keep the address book steady.
bool CWallet::ReadDestinationData(const DestinationVariant& dest, const std::string& key, std::string* value) const
{
    const auto it = m_address_book.find(dest);
    if (it == m_address_book.end()) return false;
    const auto data = it->second.m_destdata.find(key);
    if (data == it->second.m_destdata.end()) return false;
    if (value != nullptr) *value = data->second;
    return true;
}

bool CWallet::PutDestinationData(WalletBatch& batch, const DestinationVariant& dest, const std::string& key,
                                 const std::string& value)
{
    // The record is filed under the formatted address, and an empty destination has none.
    if (std::holds_alternative<CNoDestination>(dest)) return false;
    m_address_book[dest].m_destdata.emplace(key, value);
    return batch.PutDestData(FormatDestination(dest), key, value);
}

void CWallet::RestoreDestinationData(const DestinationVariant& dest, const std::string& key, const std::string& value)
{
    // Changes memory alone, for data whose record is in the file already.
    m_address_book[dest].m_destdata.emplace(key, value);
}

bool CWallet::DropDestinationData(WalletBatch& batch, const DestinationVariant& dest, const std::string& key)
{
    // A key that was not there gives false without touching the file.
    if (m_address_book[dest].m_destdata.erase(key) == 0) return false;
    return batch.DeleteDestData(FormatDestination(dest), key);
}

std::vector<std::string> CWallet::CollectAddressDataByPrefix(const std::string& prefix) const
{
    std::vector<std::string> values;
    for (const auto& [dest, entry] : m_address_book) {
        for (const auto& [key, value] : entry.m_destdata) {
            // Compares just the first prefix.size() characters: "rr" matches "rr" and "rr1" but
            // not "r1". An empty prefix matches every key.
            if (key.compare(0, prefix.size(), prefix) == 0) values.push_back(value);
        }
    }
    return values;
}

// Marks or unmarks the address an output pays, not the output itself. Unknown transactions,
// positions out of range, scripts without an address and addresses of others are skipped without a
// report.
void CWallet::SetUsedMark(WalletBatch& batch, const uint256& txid, unsigned int n, bool used,
                          std::set<DestinationVariant>& tx_destinations)
{
    const CWalletTx* wtx = FindWalletTransaction(txid);
    if (wtx == nullptr || n >= wtx->tx->vout.size()) return;
    DestinationVariant dest;
    if (!DestinationFromScript(wtx->tx->vout[n].scriptPubKey, dest)) return;
    if (ClassifyOwnership(ScriptOrStealthAddress(dest)) == OwnershipType::NONE) return;
    // The key's presence is the mark. An address already marked is left alone and not added to
    // tx_destinations, so of two outputs paying the same address just the first one reports it.
    if (used && !ReadDestinationData(dest, "used", nullptr)) {
        if (PutDestinationData(batch, dest, "used", "p")) tx_destinations.insert(dest);
    } else if (!used && ReadDestinationData(dest, "used", nullptr)) {
        DropDestinationData(batch, dest, "used");
    }
}

void CWallet::LoadAddressLabel(const DestinationVariant& dest, const std::string& label)
{
    m_address_book[dest].SetLabel(label);
}

void CWallet::LoadAddressPurpose(const DestinationVariant& dest, const std::string& purpose)
{
    m_address_book[dest].m_purpose = purpose;
}

bool CWallet::HasSpendOfTransaction(const uint256& txid) const
{
    // Outpoints sort by hash and then position, so the search from position 0 lands on the first
    // recorded spend of this transaction, if there is one. With position 2 alone spent it lands
    // there and the hash matches; otherwise it lands on another transaction's entry, an index of
    // another kind or the end.
    const auto it = m_tx_spends.lower_bound(OutputIndex(COutPoint(txid, 0)));
    if (it == m_tx_spends.end()) return false;
    const COutPoint* outpoint = std::get_if<COutPoint>(&it->first);
    return outpoint != nullptr && outpoint->hash == txid;
}

// ---- Reserve destinations

bool ReserveDestination::Obtain(DestinationVariant& dest, bool internal)
{
    m_key_manager = m_wallet->FindActiveScriptPubKeyMan(m_output_type, internal);
    if (m_key_manager == nullptr) return false;
    // An index of -1 means that no key is held. While one is held, a further call hands out the
    // same destination and takes nothing more from the pool.
    if (m_pool_index == -1) {
        m_key_manager->TopUp(0);
        KeyPoolEntry entry;
        if (!m_key_manager->TakeDestinationFromPool(m_output_type, internal, m_destination, m_pool_index, entry)) {
            return false;
        }
        // Taken from the pool entry and not from the request, because GiveBack needs it to name
        // the pool the key came from.
        m_internal = entry.internal;
    }
    dest = m_destination;
    return true;
}

void ReserveDestination::ConfirmUse()
{
    if (m_pool_index != -1) m_key_manager->KeepReservedKey(m_pool_index, m_output_type);
    // With the index back at -1, a later GiveBack finds nothing to return, so a confirmed key
    // cannot go back into the pool.
    m_pool_index = -1;
    m_destination = CNoDestination();
}

void ReserveDestination::GiveBack()
{
    if (m_pool_index != -1) {
        // MWEB is tested first because it has a purpose of its own in both directions: an internal
        // MWEB key goes back as MWEB, an internal key of another type as INTERNAL.
        const KeyPurpose purpose = m_output_type == OutputType::MWEB ? KeyPurpose::MWEB
                                   : m_internal                     ? KeyPurpose::INTERNAL
                                                                    : KeyPurpose::EXTERNAL;
        // The manager needs the index and the destination, so both are reset after this call.
        m_key_manager->ReturnReservedKey(m_pool_index, purpose, m_destination);
    }
    m_pool_index = -1;
    m_destination = CNoDestination();
}
