// The wallet's legacy and descriptor key managers: set-up, lookups, imported descriptors,
// key birth times and signing.
#include <wallet/wallet.h>

#include <key.h>
#include <policy/policy.h>
#include <psbt.h>
#include <script/sign.h>
#include <util/check.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <optional>

namespace {

// The set-up loops and the clearing of active slots walk this list, so a type left out here would
// get no manager from them and keep a stale slot.
constexpr OutputType OUTPUT_TYPES[] = {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                       OutputType::MWEB};

} // namespace

// ---- Lookups

ScriptPubKeyMan* CWallet::FindScriptPubKeyManForReceiver(const ScriptOrStealthAddress& receiver) const
{
    // Each manager gets fresh signing data, so nothing from one that cannot solve the receiver
    // reaches the next. The first match wins.
    for (const auto& [id, manager] : m_spk_managers_by_id) {
        ScriptSigningData sigdata;
        if (manager->CanSolve(receiver, sigdata)) return manager.get();
    }
    return nullptr;
}

// Unlike the single lookup, this asks every manager and passes them all the same signing data, so
// the caller's object can gather what several of them know.
std::set<ScriptPubKeyMan*> CWallet::ListScriptPubKeyMansForReceiver(const ScriptOrStealthAddress& receiver,
                                                                    ScriptSigningData& sigdata) const
{
    std::set<ScriptPubKeyMan*> managers;
    for (const auto& [id, manager] : m_spk_managers_by_id) {
        if (manager->CanSolve(receiver, sigdata)) managers.insert(manager.get());
    }
    return managers;
}

// The first manager that can solve the receiver supplies the provider, and the caller keeps the
// signing data filled on the way. Null means that no manager can solve it.
std::unique_ptr<SigningProvider> CWallet::MakeSolvingProviderWithSigData(const ScriptOrStealthAddress& receiver,
                                                                         ScriptSigningData& sigdata) const
{
    for (const auto& [id, manager] : m_spk_managers_by_id) {
        if (manager->CanSolve(receiver, sigdata)) return manager->MakeSolvingProvider(receiver);
    }
    return nullptr;
}

std::unique_ptr<SigningProvider> CWallet::MakeSolvingProvider(const ScriptOrStealthAddress& receiver) const
{
    ScriptSigningData sigdata;
    return MakeSolvingProviderWithSigData(receiver, sigdata);
}

// The internal legacy slot is enough to look at, because set-up puts the same manager into every
// slot. The flag is tested first, so a descriptor wallet gets null whatever its legacy slot holds.
LegacyScriptPubKeyMan* CWallet::GetLegacyScriptPubKeyManIfAny() const
{
    if (IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return nullptr;
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    if (it == m_internal_spk_managers.end()) return nullptr;
    return dynamic_cast<LegacyScriptPubKeyMan*>(it->second);
}

// Looks only at the kind of manager in the slot and, unlike GetLegacyScriptPubKeyManIfAny, does
// not consult the descriptor flag.
bool CWallet::UsesLegacyKeyManager() const
{
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    return it != m_internal_spk_managers.end() && dynamic_cast<LegacyScriptPubKeyMan*>(it->second) != nullptr;
}

// Compares descriptors instead of ids; managers of another kind fail the cast and are passed over.
DescriptorScriptPubKeyMan* CWallet::FindDescriptorScriptPubKeyManFor(const WalletDescriptor& desc) const
{
    for (const auto& [id, manager] : m_spk_managers_by_id) {
        auto* descriptor_manager = dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get());
        if (descriptor_manager != nullptr && descriptor_manager->HoldsSameDescriptor(desc)) return descriptor_manager;
    }
    return nullptr;
}

// ---- Set-up

void CWallet::SetupLegacyScriptPubKeyManIfNone()
{
    // Any manager already present ends the set-up, so repeated calls change nothing and loaded
    // managers are not displaced.
    if (!m_internal_spk_managers.empty() || !m_external_spk_managers.empty() || !m_spk_managers_by_id.empty() ||
        IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return;
    }
    auto manager = std::make_unique<LegacyScriptPubKeyMan>(*this);
    // One manager serves all eight slots, four types on two sides. The slots hold plain pointers;
    // ownership goes to m_spk_managers_by_id below, so an entry there must outlive the slots that
    // point to it.
    for (const OutputType type : OUTPUT_TYPES) {
        m_internal_spk_managers[type] = manager.get();
        m_external_spk_managers[type] = manager.get();
    }
    const uint256 id = manager->ManagerId();
    m_spk_managers_by_id[id] = std::move(manager);
}

// Still returns null for a descriptor wallet, since both calls honour the flag.
LegacyScriptPubKeyMan* CWallet::ObtainLegacyScriptPubKeyMan()
{
    SetupLegacyScriptPubKeyManIfNone();
    return GetLegacyScriptPubKeyManIfAny();
}

// Registers the manager by id only, replacing one under the same id. It fills no active slot, so
// the caller has to activate it separately.
void CWallet::AddLoadedDescriptorScriptPubKeyMan(const uint256& id, const WalletDescriptor& desc)
{
    m_spk_managers_by_id[id] = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc);
}

// Derives everything from one random seed: a single master key feeds eight managers, one for each
// of the four types on the external and internal sides. In a wallet with master keys it throws
// unless the wallet is unlocked.
void CWallet::SetupDescriptorScriptPubKeyMans()
{
    CKey seed_key;
    seed_key.GenerateRandom(true);
    const CPubKey seed_pubkey = seed_key.DerivePubKey();
    assert(seed_key.VerifyPubKey(seed_pubkey));

    CExtendedKey master_key;
    master_key.SetFromSeed(seed_key.begin(), seed_key.size());

    for (const bool internal : {false, true}) {
        for (const OutputType type : OUTPUT_TYPES) {
            auto manager = std::make_unique<DescriptorScriptPubKeyMan>(*this, internal);
            if (HasMasterKeys()) {
                if (IsWalletLocked()) {
                    throw std::runtime_error(std::string("SetupDescriptorScriptPubKeyMans") +
                                             ": Wallet is locked, cannot setup new descriptors");
                }
                // Encryption is settled before SetupDescriptorGeneration hands the manager its
                // master key. EncryptKeys runs only when the key material does not verify, and the
                // set-up stops only if both fail.
                if (!manager->VerifyMasterKey(m_key_material, false) &&
                    !manager->EncryptKeys(m_key_material, nullptr)) {
                    throw std::runtime_error(std::string("SetupDescriptorScriptPubKeyMans") +
                                             ": Could not encrypt new descriptors");
                }
            }
            manager->SetupDescriptorGeneration(master_key, type);
            // The id is read once the descriptor exists, and the manager is stored under it before
            // activation, which is given nothing but the id.
            const uint256 id = manager->ManagerId();
            m_spk_managers_by_id[id] = std::move(manager);
            AddActiveScriptPubKeyMan(id, type, internal);
        }
    }
    // Both keys live in locked memory and are wiped when they go.
}

// Builds a new manager next to an existing one for the same descriptor, takes over its cache and
// keys, and swaps the two only after a successful top-up. Null means refusal, and the old manager
// is then still registered. The result is not made active here, and an update clears the slots of
// the old manager, so a caller that wants it active must activate it afterwards.
ScriptPubKeyMan* CWallet::AddOrUpdateWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& keys,
                                                      const std::string& label, bool internal)
{
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        LogWithWalletName("Cannot add WalletDescriptor to a non-descriptor wallet\n");
        return nullptr;
    }

    WalletLock lock(m_wallet_mutex);
    DescriptorScriptPubKeyMan* old_manager = FindDescriptorScriptPubKeyManFor(desc);
    // Optional so that it can be released early: the old manager is destroyed further down, and
    // its lock must not be held by then.
    std::optional<ManagerLock> old_lock;
    if (old_manager != nullptr) {
        LogWithWalletName("Update existing descriptor: %s\n", desc.descriptor->Render());
        old_lock.emplace(old_manager->LockManager());
        // The cached keys carry over; what a grown range adds, the top-up below derives.
        desc.cache = old_manager->CopyWalletDescriptor().cache;
    }
    auto new_manager = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc);
    {
        const ManagerLock new_lock = new_manager->LockManager();
        if (old_manager != nullptr) {
            new_manager->TakeOverKeys(*old_manager);
            old_lock.reset();
        }

        // Keys stored already (under the same records) are not written again.
        for (const auto& [key_id, key] : keys.m_keys) {
            if (!new_manager->HoldsKeyId(key_id)) new_manager->AddDescriptorKey(key, key.DerivePubKey());
        }
    }

    // The old manager stays until the new one has shown it works.
    if (!new_manager->TopUp(0)) {
        LogWithWalletName("Could not top up scriptPubKeys\n");
        return nullptr;
    }
    // A ranged descriptor stands for many addresses, so only an unranged one is labelled, and only
    // its first script. Internal descriptors get no label, which keeps change out of the address
    // book.
    if (!desc.descriptor->IsRanged()) {
        const std::vector<ScriptOrStealthAddress> scripts = new_manager->ListScriptPubKeys();
        if (scripts.empty()) {
            LogWithWalletName("Could not generate scriptPubKeys (cache is empty)\n");
            return nullptr;
        }
        DestinationVariant dest;
        if (!internal && scripts.front().ToDestination(dest)) {
            SetAddressBookEntry(dest, label, "receive");
        }
    }

    // The active slots hold plain pointers, so they are cleared before the erase destroys the old
    // manager. The break ends the search on one side after its first match. The erase also has to
    // come before the insertion below: if both managers have the same id, the other order would
    // delete the new one.
    if (old_manager != nullptr) {
        const uint256 old_id = old_manager->ManagerId();
        for (const bool use_internal : {false, true}) {
            auto& active = use_internal ? m_internal_spk_managers : m_external_spk_managers;
            for (const OutputType type : OUTPUT_TYPES) {
                ScriptPubKeyMan* manager = FindActiveScriptPubKeyMan(type, use_internal);
                if (manager != nullptr && manager->ManagerId() == old_id) {
                    active.erase(type);
                    break;
                }
            }
        }
        m_spk_managers_by_id.erase(old_id);
    }

    // The plain pointer is taken first because new_manager is empty after the move. The descriptor
    // is written last, so an update that failed above does not get this far.
    DescriptorScriptPubKeyMan* result = new_manager.get();
    const uint256 id = new_manager->ManagerId();
    m_spk_managers_by_id[id] = std::move(new_manager);
    result->WriteDescriptor();
    return result;
}

// Does nothing while the wallet is locked, so a later call can still do the work. The flag is set
// only after the metadata has been filled in; the other order could mark unfinished work as done.
void CWallet::UpgradeKeyOriginMetadata()
{
    if (IsWalletLocked() || IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return;
    LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyManIfAny();
    if (legacy == nullptr) return;
    legacy->AddOriginToKeyMetadata();
    SetWalletFlag(WALLET_FLAG_KEY_ORIGIN_METADATA);
}

// One key can be paid through three addresses: the witness key hash, that script wrapped in P2SH,
// and the plain key hash. A "used" record on one of them counts for the key, so reuse is noticed
// even when the receiver shows another form. Wallets without a legacy manager answer false.
bool CWallet::LegacyKeyUsedElsewhere(const ScriptOrStealthAddress& receiver) const
{
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    const auto* legacy = it == m_internal_spk_managers.end() ? nullptr
                                                               : dynamic_cast<LegacyScriptPubKeyMan*>(it->second);
    if (legacy == nullptr) return false;
    for (const KeyId& key_id : ListKeyIdsOfOutput(receiver, *legacy)) {
        const WitnessV0KeyHash witness_dest(key_id);
        if (ReadDestinationData(witness_dest, "used", nullptr)) return true;
        if (ReadDestinationData(ScriptHash160(ScriptForDestination(witness_dest)), "used", nullptr)) return true;
        if (ReadDestinationData(PKHash(key_id), "used", nullptr)) return true;
    }
    return false;
}

// ---- Imports

bool CWallet::AddImportedScripts(std::set<CScript> scripts, int64_t timestamp)
{
    // Like the other imports below, this works only with a legacy manager and returns false
    // without one. The key-store lock covers the whole call, so the set goes in as one step for
    // other threads.
    LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyManIfAny();
    if (!legacy) return false;
    const ManagerLock keystore_lock = legacy->LockKeyStore();
    return legacy->AddImportedScripts(scripts, timestamp);
}

bool CWallet::AddImportedPrivateKeys(const std::map<KeyId, CKey>& privkeys, int64_t timestamp)
{
    LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyManIfAny();
    if (!legacy) return false;
    const ManagerLock keystore_lock = legacy->LockKeyStore();
    return legacy->AddImportedPrivateKeys(privkeys, timestamp);
}

// The separate id list carries an order of its own, which the maps, sorted by key id, cannot
// express.
bool CWallet::AddImportedPublicKeys(const std::vector<KeyId>& ordered_ids, const std::map<KeyId, CPubKey>& pubkeys,
                                    const std::map<KeyId, std::pair<CPubKey, KeyOrigin>>& origins, bool add_to_pool,
                                    bool internal, int64_t timestamp)
{
    LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyManIfAny();
    if (!legacy) return false;
    const ManagerLock keystore_lock = legacy->LockKeyStore();
    return legacy->AddImportedPublicKeys(ordered_ids, pubkeys, origins, add_to_pool, internal, timestamp);
}

bool CWallet::AddWatchedOutputScripts(const std::string& label, const std::set<ScriptOrStealthAddress>& outputs,
                                      bool have_solving_data, bool apply_label, int64_t timestamp)
{
    LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyManIfAny();
    if (!legacy) return false;
    // The key-store lock takes the wallet lock first, so the address-book writes below
    // (which take the wallet lock again) keep the declared order.
    const ManagerLock keystore_lock = legacy->LockKeyStore();
    if (!legacy->AddWatchedOutputScripts(outputs, have_solving_data, timestamp)) return false;
    // The scripts are already added at this point and stay so if a label fails. The loop goes on
    // after a failure, and an output without a valid destination is skipped without counting as
    // one.
    bool labelled = true;
    if (apply_label) {
        WalletBatch batch(*m_wallet_database);
        for (const ScriptOrStealthAddress& output : outputs) {
            DestinationVariant dest;
            if (output.ToDestination(dest) && IsValidDestination(dest) &&
                !SetAddressBookEntryWithBatch(batch, dest, label, "receive")) {
                labelled = false;
            }
        }
    }
    // A label that was not stored is a failed import too.
    return labelled;
}

// ---- Key birth times

void CWallet::GetKeyBirthTimes(std::map<KeyId, int64_t>& birth_times) const
{
    using interfaces::FoundBlock;
    // For legacy wallets only, with a chain attached; otherwise an assertion stops the program. A
    // key takes its recorded creation time if there is one. Otherwise it is dated by the earliest
    // confirmed wallet transaction that pays it, or by a default block near the tip.
    LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyManIfAny();
    assert(legacy != nullptr);
    assert(m_chain != nullptr);
    birth_times.clear();
    const ManagerLock keystore_lock = legacy->LockKeyStore();

    for (const auto& [key_id, meta] : legacy->GetKeyMetadata()) {
        // Zero means that the time is unknown; such a key is left out here and dated from blocks
        // below.
        if (meta.creation_time != 0) birth_times[key_id] = meta.creation_time;
    }

    const int tip_height = GetLastBlockHeight();
    Confirmation max_confirm;
    // With the tip at 1000 the default height is 856; with the tip at 100 it is 0, since a height
    // cannot go negative. The hash is fetched as well because the last loop finds blocks by hash.
    max_confirm.block_height = tip_height >= 144 ? tip_height - 144 : 0;
    INTERNAL_CHECK(chain().findAncestorByHeight(GetLastBlockHash(), max_confirm.block_height, FoundBlock().hash(max_confirm.hashBlock)));

    std::map<KeyId, const Confirmation*> first_block;
    // Keys without a time start at the default. The map stores pointers to confirmations, so
    // max_confirm and the wallet records have to stay in place until the last loop is done.
    for (const KeyId& key_id : legacy->ListKeyIds()) {
        if (birth_times.count(key_id) == 0) first_block[key_id] = &max_confirm;
    }

    if (!first_block.empty()) {
        for (const auto& [id, wtx] : mapWallet) {
            if (!wtx.IsConfirmed()) continue;
            for (const CTxOutRef& output : wtx.ListOutputRefs()) {
                ScriptOrStealthAddress receiver;
                if (!GetOutputReceiver(output, receiver)) continue;
                for (const KeyId& key_id : ListKeyIdsOfOutput(receiver, *legacy)) {
                    const auto entry = first_block.find(key_id);
                    // An entry only ever moves to a lower block. From a default of 856, a payment
                    // at 900 is ignored, one at 700 is taken, and a later find at 650 replaces it.
                    if (entry != first_block.end() && wtx.m_confirm.block_height < entry->second->block_height) {
                        entry->second = &wtx.m_confirm;
                    }
                }
            }
        }
    }

    for (const auto& entry : first_block) {
        int64_t block_time = 0;
        INTERNAL_CHECK(chain().findBlock(entry.second->hashBlock, FoundBlock().time(block_time)));
        // The time is moved 900 earlier than the block's own: a block time of 10000 gives 9100.
        birth_times[entry.first] = block_time - 900;
    }
}

// ---- Signing

bool CWallet::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins, int sighash,
                         std::map<int, std::string>& input_errors) const
{
    // The managers work in turn on the same transaction, and the first to report success ends the
    // walk. On false the transaction may still carry signatures that some of them added.
    for (ScriptPubKeyMan* manager : ListAllScriptPubKeyMans()) {
        if (manager->SignInputs(tx, coins, sighash, input_errors)) return true;
    }
    return false;
}

// Collects the spent outputs from the wallet's own records before signing. One unknown transaction
// or an output index out of range returns false with the transaction unchanged.
bool CWallet::SignWithWalletCoins(CMutableTransaction& tx) const
{
    std::map<COutPoint, ChainCoin> coins;
    for (const CTxIn& input : tx.vin) {
        const CWalletTx* prev = FindWalletTransaction(input.prevout.hash);
        if (prev == nullptr || input.prevout.n >= prev->tx->vout.size()) return false;
        coins[input.prevout] = ChainCoin(prev->tx->vout[input.prevout.n], prev->m_confirm.block_height,
                                         prev->tx->IsCoinBase(), prev->tx->IsHogEx());
    }
    std::map<int, std::string> input_errors;
    return SignInputs(tx, coins, 1, input_errors);
}

TransactionError CWallet::FillPartialTransaction(Psbt& psbt, bool& complete, int sighash, bool sign,
                                                 bool include_key_paths, int* n_signed) const
{
    // Reset before anything can fail, so an early error does not leave an old count behind.
    if (n_signed != nullptr) *n_signed = 0;
    WalletLock lock(m_wallet_mutex);
    assert(psbt.m_tx);
    const CMutableTransaction& tx = *psbt.m_tx;
    for (size_t i = 0; i < tx.vin.size() && i < psbt.m_inputs.size(); ++i) {
        PsbtInputMap& input = psbt.m_inputs[i];
        // Final inputs need nothing more, and a previous transaction that is already there is
        // kept. One the wallet does not know stays empty, and the managers still get their turn.
        if (input.HasFinalScripts() || input.m_prev_tx) continue;
        if (const CWalletTx* prev = FindWalletTransaction(tx.vin[i].prevout.hash)) input.m_prev_tx = prev->tx;
    }
    // Every manager gets a turn, as the keys may be spread over several. The first error returns
    // at once, with complete untouched and n_signed holding the sum so far.
    for (ScriptPubKeyMan* manager : ListAllScriptPubKeyMans()) {
        int manager_signed = 0;
        const TransactionError result =
            manager->FillPartialTransaction(psbt, sighash, sign, include_key_paths, &manager_signed);
        if (result != TransactionError::OK) return result;
        if (n_signed != nullptr) *n_signed += manager_signed;
    }
    // Complete only if every input has its final scripts: two out of three give false. A
    // transaction with no inputs counts as complete.
    complete = true;
    for (const PsbtInputMap& input : psbt.m_inputs) complete &= input.HasFinalScripts();
    return TransactionError::OK;
}

// Only the first manager that can solve the key hash tries to sign, and its result is returned
// even when it is a failure.
SigningResult CWallet::SignTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) const
{
    const ScriptOrStealthAddress receiver(ScriptForDestination(pkhash));
    ScriptSigningData sigdata;
    for (const auto& [id, manager] : m_spk_managers_by_id) {
        if (manager->CanSolve(receiver, sigdata)) return manager->SignTextMessage(message, pkhash, signature);
    }
    return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
}

// Finds a provider among the wallet's managers and passes the work to the overload below; without
// a provider the answer is false.
bool FillInputWithDummySignature(const CWallet& wallet, CTxIn& input, const CTxOut& spent, bool use_max_sig)
{
    const std::unique_ptr<SigningProvider> provider = wallet.MakeSolvingProvider(ScriptOrStealthAddress(spent.scriptPubKey));
    return provider && FillInputWithDummySignature(*provider, input, spent, use_max_sig);
}

bool FillInputWithDummySignature(const SigningProvider& provider, CTxIn& input, const CTxOut& spent, bool use_max_sig)
{
    ScriptSigningData sigdata;
    const BaseSignatureCreator& creator = use_max_sig ? DUMMY_MAX_SIG_CREATOR : DUMMY_SIG_CREATOR;
    if (!SignScriptPubKey(provider, creator, spent.scriptPubKey, sigdata)) return false;
    ApplySigningDataToInput(input, sigdata);
    return true;
}

// Output i of spent must belong to input i, and spent must not be longer than the inputs. The
// first failure stops the loop with the earlier inputs already filled.
bool FillAllInputsWithDummySignatures(const CWallet& wallet, CMutableTransaction& tx, const std::vector<CTxOut>& spent,
                                      bool use_max_sig)
{
    for (size_t i = 0; i < spent.size(); ++i) {
        if (!FillInputWithDummySignature(wallet, tx.vin[i], spent[i], use_max_sig)) return false;
    }
    return true;
}

// Fills a copy, so the given transaction keeps its inputs. Returns -1 when an input cannot be
// filled, which callers have to test before using the result as a size.
int64_t EstimateSignedTransactionSize(const CTransaction& tx, const CWallet& wallet, const std::vector<CTxOut>& spent,
                                      bool use_max_sig)
{
    CMutableTransaction filled(tx);
    if (!FillAllInputsWithDummySignatures(wallet, filled, spent, use_max_sig)) return -1;
    return TransactionVirtualSize(CTransaction(filled), 0, 0);
}
