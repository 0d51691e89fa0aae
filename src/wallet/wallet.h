// The wallet: its key managers, flags and version, encryption, address book, transaction
// records with their indexes, ownership and amount answers, and its chain events.
#ifndef TVR_WALLET_WALLET_H
#define TVR_WALLET_WALLET_H

#include <amount.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <logging.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/translation.h>
#include <wallet/coinselection.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/walletstorage.h>
#include <wallet/walletutil.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

class CWallet;
class CoinControlSettings;
class DescriptorScriptPubKeyMan;
struct FeeCalculationDetails;
struct PaymentRecipient;
class FastRandomGenerator;
class RescanReservation;
struct BlockScanResult;
class LegacyScriptPubKeyMan;
class WalletBatch;
class WalletDescriptor;
enum class WalletLoadResult;

namespace interfaces {
class Wallet;
}
namespace MWEB {
class Wallet;
}

// The five flags by name, and the warning shown when one is switched on.
extern const std::map<std::string, uint64_t> WalletFlagNames;
extern const std::map<uint64_t, std::string> WalletFlagCaveats;
constexpr uint64_t KNOWN_WALLET_FLAGS = WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_KEY_ORIGIN_METADATA |
                                        WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET |
                                        WALLET_FLAG_DESCRIPTORS;
// Bits 0 to 31 may be unknown; a high bit must be one of ours.
constexpr bool AreWalletFlagsTolerable(uint64_t flags)
{
    return ((flags & KNOWN_WALLET_FLAGS) >> 32) == (flags >> 32);
}

enum class ChangeType {
    NEW = 0,
    UPDATED = 1,
    DELETED = 2,
};

// A label, a purpose and free data for one destination. An entry without a label is a
// change entry.
struct AddressBookEntry {
    bool m_change = true;
    std::string m_label;
    std::string m_purpose = "unknown";
    std::map<std::string, std::string> m_destdata;

    bool IsChange() const { return m_change; }
    void SetLabel(const std::string& label)
    {
        m_change = false;
        m_label = label;
    }
};

// A scoped hold on a mutex; a blocking lock that fails throws std::system_error.
template <typename Mutex>
class ScopedMutexLock
{
public:
    explicit ScopedMutexLock(Mutex& mutex, bool try_only = false) : m_lock(mutex, std::defer_lock)
    {
        if (try_only) {
            m_lock.try_lock();
        } else {
            m_lock.lock();
        }
    }
    bool OwnsLock() const { return m_lock.owns_lock(); }
    void Unlock()
    {
        if (m_lock.owns_lock()) m_lock.unlock();
    }

private:
    std::unique_lock<Mutex> m_lock;
};

using WalletLock = ScopedMutexLock<std::recursive_mutex>;

// One destination taken out of a key pool for one use: kept by ConfirmUse, returned by
// GiveBack (also when dropped unsettled).
class ReserveDestination
{
public:
    ReserveDestination(CWallet* wallet, OutputType type) : m_wallet(wallet), m_output_type(type) {}
    ~ReserveDestination() { GiveBack(); }
    ReserveDestination(const ReserveDestination&) = delete;
    ReserveDestination& operator=(const ReserveDestination&) = delete;

    bool Obtain(DestinationVariant& dest, bool internal);
    void ConfirmUse();
    void GiveBack();

private:
    CWallet* m_wallet;
    ScriptPubKeyMan* m_key_manager = nullptr;
    OutputType m_output_type;
    int64_t m_pool_index = -1;
    DestinationVariant m_destination = CNoDestination();
    bool m_internal = false;
};

class CWallet final : public WalletStorage, public interfaces::Chain::Notifications
{
public:
    // The record callbacks of AddToWallet and LoadTxRecord: the record and whether it
    // is new; the answer tells whether the record was changed (or filled).
    using UpdateWalletTxFn = std::function<bool(CWalletTx& wtx, bool new_tx)>;

    // Opens nothing; loading is a separate step.
    CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database);
    ~CWallet() override;
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    // ---- What a key manager may ask
    std::string DisplayName() const override;
    WalletDatabase& GetWalletDatabase() override { return *m_wallet_database; }
    const WalletDatabase& GetWalletDatabase() const { return *m_wallet_database; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_wallet_flags.load() & flag) != 0; }
    void ClearBlankWalletFlag(WalletBatch& batch) override;
    bool CanSupportFeature(WalletFeature feature) const override;
    void RaiseMinVersion(WalletFeature feature, WalletBatch* batch = nullptr) override;
    const MasterKeyMaterial& EncryptionKeyMaterial() const override { return m_key_material; }
    bool HasMasterKeys() const override { return !m_master_keys.empty(); }
    bool IsWalletLocked() const override;
    void AcquireWalletLock() const override { m_wallet_mutex.lock(); }
    void ReleaseWalletLock() const override { m_wallet_mutex.unlock(); }

    // ---- Chain events
    void mempoolTransactionAdded(const CTransactionRef& tx) override;
    void mempoolTransactionRemoved(const CTransactionRef& tx, int reason) override;
    void chainBlockConnected(const CBlock& block, int height) override;
    void chainBlockDisconnected(const CBlock& block, int height) override;
    void chainTipUpdated() override;
    void chainStateWritten(const std::vector<uint256>& locator) override;

    // ---- The object
    const std::string& GetName() const { return m_wallet_name; }
    bool HaveChain() const { return m_chain != nullptr; }
    interfaces::Chain& chain() const;
    std::recursive_mutex& GetWalletMutex() const { return m_wallet_mutex; }
    MWEB::Wallet& GetMWEBWallet() const { return *m_mweb_wallet; }
    int GetVersion() const;
    uint64_t GetWalletFlags() const { return m_wallet_flags.load(); }

    // A log line: the display name, a blank and the message; a bad format logs its error.
    template <typename... Args>
    void LogWithWalletName(const char* fmt, const Args&... args) const
    {
        DebugLogger& logger = GetDebugLogger();
        if (!logger.IsEnabled()) return;
        const std::string combined = std::string("%s ") + fmt;
        std::string line;
        try {
            line = tinyformat::composeText(combined, DisplayName(), args...);
        } catch (const tinyformat::format_error& e) {
            line = "Error \"" + std::string(e.what()) + "\" while formatting log message: " + combined;
        }
        logger.WriteLine(line);
    }

    uint256 GetLastBlockHash() const;
    int GetLastBlockHeight() const;
    void SetLastBlockProcessed(int height, const uint256& hash);

    void FlushWalletDatabase();
    void CloseWalletDatabase();
    bool BackupToPath(const std::string& destination) const;

    // ---- Loading and start-up
    WalletLoadResult LoadFromDatabase(bool& first_run);
    void CompleteStartup();
    // A host's working wallet over an opened database: loaded or set up, configured,
    // attached to the chain and rescanned; empty with the error set on failure.
    static std::shared_ptr<CWallet> CreateAndLoad(interfaces::Chain& chain, const std::string& name,
                                                  std::unique_ptr<WalletDatabase> database,
                                                  uint64_t wallet_creation_flags, BilingualText& error,
                                                  std::vector<BilingualText>& warnings);

    // ---- Chain scans; the reservation must be held
    BlockScanResult ScanBlocksForTransactions(const uint256& start_block, int start_height,
                                              std::optional<int> max_height, const RescanReservation& reserver,
                                              bool update);
    // The time up to which the chain was scanned.
    int64_t RescanFromTime(int64_t start_time, const RescanReservation& reserver, bool update);

    // ---- Key managers
    ScriptPubKeyMan* FindActiveScriptPubKeyMan(OutputType type, bool internal) const;
    std::set<ScriptPubKeyMan*> ListActiveScriptPubKeyMans() const;
    std::set<ScriptPubKeyMan*> ListAllScriptPubKeyMans() const;
    ScriptPubKeyMan* FindScriptPubKeyManById(const uint256& id) const;
    ScriptPubKeyMan* FindScriptPubKeyManForReceiver(const ScriptOrStealthAddress& receiver) const;
    std::set<ScriptPubKeyMan*> ListScriptPubKeyMansForReceiver(const ScriptOrStealthAddress& receiver,
                                                               ScriptSigningData& sigdata) const;
    std::unique_ptr<SigningProvider> MakeSolvingProviderWithSigData(const ScriptOrStealthAddress& receiver,
                                                                    ScriptSigningData& sigdata) const;
    std::unique_ptr<SigningProvider> MakeSolvingProvider(const ScriptOrStealthAddress& receiver) const;
    LegacyScriptPubKeyMan* GetLegacyScriptPubKeyManIfAny() const;

    // ---- Imports into the legacy manager, each under the wallet lock and then the key-store
    // lock; false without a legacy manager.
    bool AddImportedScripts(std::set<CScript> scripts, int64_t timestamp);
    bool AddImportedPrivateKeys(const std::map<KeyId, CKey>& privkeys, int64_t timestamp);
    bool AddImportedPublicKeys(const std::vector<KeyId>& ordered_ids, const std::map<KeyId, CPubKey>& pubkeys,
                               const std::map<KeyId, std::pair<CPubKey, KeyOrigin>>& origins, bool add_to_pool,
                               bool internal, int64_t timestamp);
    bool AddWatchedOutputScripts(const std::string& label, const std::set<ScriptOrStealthAddress>& outputs,
                                 bool have_solving_data, bool apply_label, int64_t timestamp);
    bool UsesLegacyKeyManager() const;
    DescriptorScriptPubKeyMan* FindDescriptorScriptPubKeyManFor(const WalletDescriptor& desc) const;

    bool RefillKeyPools(unsigned int size = 0);
    bool HasHDKeyDerivation() const;
    unsigned int CountExternalKeyPoolKeys() const;
    unsigned int CountKeyPoolKeys() const;
    bool HasAddressesAvailable(bool internal) const;
    int64_t OldestPoolKeyTime() const;

    void SetupLegacyScriptPubKeyManIfNone();
    LegacyScriptPubKeyMan* ObtainLegacyScriptPubKeyMan();
    void AddLoadedDescriptorScriptPubKeyMan(const uint256& id, const WalletDescriptor& desc);
    void ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal);
    void AddActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal);
    void SetupDescriptorScriptPubKeyMans();
    ScriptPubKeyMan* AddOrUpdateWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& keys,
                                                 const std::string& label, bool internal);
    void ConnectScriptPubKeyManSignals();
    // Takes ownership of a manager and files it under its id, replacing one held there.
    void StoreScriptPubKeyMan(std::unique_ptr<ScriptPubKeyMan> manager);

    // ---- Flags, versions and upgrade
    void SetWalletFlag(uint64_t flag);
    void UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag);
    void ClearWalletFlag(uint64_t flag);
    bool AddWalletFlags(uint64_t flags);
    bool ApplyLoadedWalletFlags(uint64_t flags);
    bool PerformVersionUpgrade(int version, BilingualText& error);
    void UpgradeKeyOriginMetadata();
    // The version read from the file; the loader sets it.
    void SetWalletVersion(int version);

    // ---- Encryption and locking
    bool LockWallet();
    bool ForgetMasterKeyMaterial();
    bool UnlockWithKeyMaterial(const MasterKeyMaterial& material, bool accept_no_keys = false);
    bool UnlockWithPassphrase(const LockedString& passphrase, bool accept_no_keys = false);
    bool EncryptWithPassphrase(const LockedString& passphrase);
    bool ChangePassphrase(const LockedString& old_passphrase, const LockedString& new_passphrase);
    // False when a master key with that id is held already.
    bool LoadMasterKey(unsigned int id, const CMasterKey& master_key);
    const std::map<unsigned int, CMasterKey>& GetMasterKeys() const { return m_master_keys; }

    // ---- Address book, destination data and locked outputs
    const AddressBookEntry* LookupAddressBookEntry(const DestinationVariant& dest, bool allow_change = false) const;
    bool SetAddressBookEntryWithBatch(WalletBatch& batch, const DestinationVariant& dest, const std::string& label,
                                      const std::string& purpose);
    bool SetAddressBookEntry(const DestinationVariant& dest, const std::string& label, const std::string& purpose);
    bool DelAddressBook(const DestinationVariant& dest);
    std::set<DestinationVariant> ListDestinationsWithLabel(const std::string& label) const;
    bool GetNewReceivingDestination(OutputType type, const std::string& label, DestinationVariant& dest,
                                    BilingualText& error);
    bool TakeNewChangeDestination(OutputType type, DestinationVariant& dest, BilingualText& error);
    bool ReadDestinationData(const DestinationVariant& dest, const std::string& key, std::string* value) const;
    bool PutDestinationData(WalletBatch& batch, const DestinationVariant& dest, const std::string& key,
                            const std::string& value);
    void RestoreDestinationData(const DestinationVariant& dest, const std::string& key, const std::string& value);
    bool DropDestinationData(WalletBatch& batch, const DestinationVariant& dest, const std::string& key);
    std::vector<std::string> CollectAddressDataByPrefix(const std::string& prefix) const;
    void SetUsedMark(WalletBatch& batch, const uint256& txid, unsigned int n, bool used,
                     std::set<DestinationVariant>& tx_destinations);
    // The record reader's label and purpose of a stored entry.
    void LoadAddressLabel(const DestinationVariant& dest, const std::string& label);
    void LoadAddressPurpose(const DestinationVariant& dest, const std::string& purpose);
    void LockOutput(const OutputIndex& output) { m_locked_outputs.insert(output); }
    void UnlockOutput(const OutputIndex& output) { m_locked_outputs.erase(output); }
    void UnlockAllOutputs() { m_locked_outputs.clear(); }
    bool IsOutputLocked(const OutputIndex& output) const { return m_locked_outputs.count(output) > 0; }
    const std::set<OutputIndex>& ListLockedOutputs() const { return m_locked_outputs; }
    bool HasSpendOfTransaction(const uint256& txid) const;

    // ---- Ownership and amounts
    OwnershipType ClassifyOwnership(const ScriptOrStealthAddress& receiver) const;
    OwnershipType ClassifyDestinationOwnership(const DestinationVariant& dest) const;
    OwnershipType ClassifyOutputOwnership(const CTxOutRef& output) const;
    OwnershipType ClassifyInputOwnership(const CTxInRef& input) const;
    bool AllInputsMatchOwnership(const CTransaction& tx, OwnershipType filter) const;
    bool TransactionPaysToMe(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info) const;
    bool IsChangeAddressOrScript(const ScriptOrStealthAddress& receiver) const;
    bool IsOutputChange(const CTxOutRef& output) const;
    bool IsOutputToUsedAddress(const CTxOutRef& output) const;
    bool DestinationOfOutput(const CTxOutRef& output, DestinationVariant& dest) const;
    bool GetOutputReceiver(const CTxOutRef& output, ScriptOrStealthAddress& receiver) const;
    CAmount GetOutputAmount(const CTxOutRef& output) const;
    CAmount GetCredit(const CTxOutRef& output, OwnershipType filter) const;
    CAmount GetInputDebit(const CTxInRef& input, OwnershipType filter) const;
    CAmount GetChange(const CTxOutRef& output) const;
    CAmount GetCredit(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                      OwnershipType filter) const;
    // Where a peg-out paid to the wallet counts, once: with the transaction that makes it
    // when the wallet funded none of that transaction (its credit, received lines and
    // rows), else with the HogEx output that pays it. Every credit, listing and tally asks
    // these two.
    bool CreditsPegOuts(const CTransaction& tx) const;
    bool IsPegoutCountedByItsMaker(const CWalletTx& hogex, size_t output_position) const;
    CAmount GetDebit(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                     OwnershipType filter) const;
    CAmount GetChange(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info) const;
    bool SpendsWalletCoins(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info) const;

    // ---- Trust, balances and spendable coins
    // The caller holds the wallet lock; trusted_parents collects the ids found trusted.
    bool IsTxTrusted(const CWalletTx& wtx, std::set<uint256>& trusted_parents) const;
    std::map<DestinationVariant, CAmount> BalancesByAddress() const;
    // The caller holds the wallet lock.
    std::set<std::set<DestinationVariant>> GroupLinkedAddresses() const;
    CAmount SpendableBalance(const CoinControlSettings* coin_control) const;
    // The caller holds the wallet lock for these five. A min_sum of MAX_MONEY and a
    // max_count of 0 set no limit.
    void GatherAvailableCoins(std::vector<WalletOutput>& result, bool only_safe,
                              const CoinControlSettings* coin_control, CAmount min_amount, CAmount max_amount,
                              CAmount min_sum, uint64_t max_count) const;
    std::map<DestinationVariant, std::vector<WalletOutput>> CoinsByAddress() const;
    CTxOutRef FindNonChangeOrigin(const CTransaction& tx, const OutputIndex& output) const;
    void LockedCoinList(std::vector<OutputIndex>& outputs) const;
    std::vector<CoinGroup> GroupWalletOutputs(const std::vector<WalletOutput>& outputs, bool single_coin,
                                              uint64_t max_ancestors) const;

    // ---- Coin selection; the caller holds the wallet lock. Without a generator the
    // random choices draw from fresh ones.
    bool SelectCoinsForTarget(const std::vector<WalletOutput>& available, CAmount target,
                              CandidateCoinSet& selected, CAmount& total_value,
                              const CoinControlSettings& coin_control, const SelectionParameters& params,
                              bool& bnb_used, FastRandomGenerator* rng = nullptr) const;
    bool SelectWithEligibility(CAmount target, const EligibilityFilter& filter, std::vector<CoinGroup>& groups,
                               CandidateCoinSet& selected, CAmount& total_value, const SelectionParameters& params,
                               bool& bnb_used, FastRandomGenerator* rng = nullptr) const;

    // ---- Transaction records
    const CWalletTx* FindWalletTransaction(const uint256& id) const;
    CWalletTx* FindWalletTransaction(const uint256& id);
    const CWalletTx* FindTransactionOfOutput(const OutputIndex& output) const;
    const CWalletTx* FindPrevTransactionOfInput(const CTxInRef& input) const;
    CWalletTx* FindPrevTransactionOfInputForUpdate(const CTxInRef& input);
    const CWalletTx* FindTransactionByKernelId(const mw::Hash& kernel_id) const;
    // The wallet transaction that made the peg-out a HogEx output pays, if the wallet holds it.
    const CWalletTx* FindPegoutTransactionOfHogExOutput(const CWalletTx& wtx, size_t output_position) const;
    bool FindMWEBCoin(const mw::Hash& output_id, mw::Coin& coin) const;

    bool IsOutputSpent(const OutputIndex& output) const;
    void RecordSpend(const OutputIndex& output, const uint256& spender);
    void RecordSpendsOfTransaction(const uint256& id);
    std::set<uint256> TxIdsSpendingSameInputs(const uint256& id) const;
    void IndexMWEBIdsOfTransaction(const CWalletTx& wtx);
    void MarkConflictedByBlock(const uint256& block_hash, int conflicting_height, const uint256& id);
    // The chain no longer shows the spend of an MWEB coin that the wallet knows from a
    // block alone: a receipt drops the spend it carries, a record of the spend alone goes.
    // Spends by transactions the wallet holds stay, for the spent test to judge.
    void ForgetSpendSeenInBlockOnly(const mw::Hash& output_id);
    // Whether a block of the active chain is known to the host under that hash.
    bool IsBlockInActiveChain(const uint256& block_hash) const;

    int64_t TakeNextOrderPosition(WalletBatch* batch = nullptr);
    WalletLoadResult RenumberTransactionOrder();
    uint32_t ComputeTimeSmart(const CWalletTx& wtx) const;
    void LoadOrderPosNext(int64_t position) { m_order_pos_next = position; }

    CWalletTx* AddToWallet(CTransactionRef tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                           const Confirmation& confirm, const UpdateWalletTxFn& update_wtx = nullptr,
                           bool flush_on_close = true);
    bool AddToWalletIfRelevant(const CTransactionRef& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                               const Confirmation& confirm, bool update);
    void SyncWalletTransaction(const CTransactionRef& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                               const Confirmation& confirm, bool update);
    bool LoadTxRecord(const uint256& key, const UpdateWalletTxFn& fill_wtx);

    void ClearAllTransactionCaches();
    void InvalidateCachesForDestinations(const std::set<DestinationVariant>& destinations);
    void InvalidateSpentTxCaches(const CWalletTx& wtx);
    void WaitUntilSyncedToChainTip() const;

    // The earliest time each key of a legacy wallet may have been in use; the caller
    // holds the wallet lock.
    void GetKeyBirthTimes(std::map<KeyId, int64_t>& birth_times) const;

    // ---- Signing
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins, int sighash,
                    std::map<int, std::string>& input_errors) const;
    bool SignWithWalletCoins(CMutableTransaction& tx) const;
    // Adds previous transactions the wallet holds, then lets every manager fill and
    // (when sign is set) sign; complete tells whether every input is final.
    TransactionError FillPartialTransaction(Psbt& psbt, bool& complete, int sighash = 1, bool sign = true,
                                            bool include_key_paths = false, int* n_signed = nullptr) const;
    SigningResult SignTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) const;

    // ---- Creating transactions
    // The transaction for the recipients, built once plainly and, when that costs a fee,
    // once more spending whole address groups, which wins while its extra fee stays within
    // m_max_partial_spend_fee. False with the error when the first build is refused.
    bool CreateTransactionChoosingGrouping(const std::vector<PaymentRecipient>& recipients, CTransactionRef& tx,
                                           CAmount& fee, int32_t& change_position, BilingualText& error,
                                           const CoinControlSettings& coin_control, FeeCalculationDetails& fee_calc,
                                           bool sign);
    // Adds inputs and change to a transaction's transparent outputs (unsigned); the given
    // inputs stay first. Changes the coin control; takes the wallet lock.
    bool FundExistingTransaction(CMutableTransaction& tx, CAmount& fee, int32_t& change_position,
                                 BilingualText& error, bool lock_coins, const std::set<int32_t>& subtract_fee_positions,
                                 CoinControlSettings& coin_control);

    // ---- Transaction state changes
    // Records a newly created transaction and broadcasts it; throws when the record
    // cannot be written, before anything is broadcast.
    void CommitTransaction(CTransactionRef tx, std::map<std::string, std::string> map_value,
                           std::vector<std::pair<std::string, std::string>> order_form);
    void ResubmitUnconfirmedTransactions();
    void ResendWalletTransactions();
    bool CanRebroadcastTransaction(const uint256& id) const;
    bool CanAbandonTransaction(const uint256& id) const;
    bool RebroadcastTransaction(const uint256& id);
    bool MarkTransactionAbandoned(const uint256& id);
    bool MarkReplaced(const uint256& replaced_id, const uint256& replacing_id);
    WalletLoadResult RemoveTransactionsById(std::vector<uint256>& ids_to_remove, std::vector<uint256>& ids_removed);

    // ---- Members
    std::map<uint256, CWalletTx> mapWallet;
    WalletTxOrder m_tx_ordered;
    int64_t m_order_pos_next = 0;
    std::multimap<OutputIndex, uint256> m_tx_spends;
    std::map<mw::Hash, uint256> m_mweb_output_index;
    std::map<mw::Hash, uint256> m_mweb_kernel_index;
    std::map<DestinationVariant, AddressBookEntry> m_address_book;
    std::set<OutputIndex> m_locked_outputs;

    std::atomic<bool> m_abort_rescan{false};
    std::atomic<bool> m_scanning{false};
    std::atomic<int64_t> m_scan_start_time{0};
    std::atomic<double> m_scan_progress{0};
    int64_t m_next_resend_time = 0;
    bool m_broadcast_enabled = true;
    std::atomic<int64_t> m_tip_update_time{0};

    std::unique_ptr<interfaces::Handler> m_notifications_handler;
    std::mutex m_unlock_mutex;
    // When the pending relock of an unlock may lock the wallet (Unix seconds); 0 when none
    // is pending. Under the wallet lock.
    int64_t m_relock_time = 0;

    CTxFeeRate m_user_fee_rate{0};
    unsigned int m_target_confirmations = 6;
    bool m_spend_unconfirmed_change = true;
    bool m_opt_in_rbf = false;
    bool m_fallback_fee_allowed = true;
    CTxFeeRate m_minimum_fee_rate{10000};
    CTxFeeRate m_fallback_fee_rate{200000};
    CTxFeeRate m_discard_fee_rate{10000};
    CAmount m_max_partial_spend_fee = 0;
    OutputType m_default_output_type = OutputType::BECH32;
    std::optional<OutputType> m_change_output_type;
    CAmount m_max_tx_fee = 10000000;

    boost::signals2::signal<void()> NotifyUnload;
    boost::signals2::signal<void(CWallet* wallet, const DestinationVariant& dest, const std::string& label,
                                 bool is_mine, const std::string& purpose, ChangeType status)>
        NotifyAddressBookEdited;
    boost::signals2::signal<void(CWallet* wallet, const uint256& id, ChangeType status)> NotifyTransactionEdited;
    boost::signals2::signal<void(const std::string& title, int percent)> NotifyProgress;
    boost::signals2::signal<void(bool have_watch_only)> NotifyWatchOnlyStateChanged;
    boost::signals2::signal<void()> NotifyAddressAvailabilityChanged;
    boost::signals2::signal<void(CWallet* wallet)> NotifyLockStateChanged;

private:
    int32_t m_wallet_version = FEATURE_EARLIEST;
    std::atomic<uint64_t> m_wallet_flags{0};
    interfaces::Chain* m_chain;
    std::string m_wallet_name;
    std::unique_ptr<WalletDatabase> m_wallet_database;
    uint256 m_last_block_processed_hash;
    int m_last_block_processed_height = -1;
    std::map<OutputType, ScriptPubKeyMan*> m_external_spk_managers;
    std::map<OutputType, ScriptPubKeyMan*> m_internal_spk_managers;
    std::map<uint256, std::unique_ptr<ScriptPubKeyMan>> m_spk_managers_by_id;
    std::shared_ptr<MWEB::Wallet> m_mweb_wallet;
    mutable std::recursive_mutex m_wallet_mutex;
    std::map<unsigned int, CMasterKey> m_master_keys;
    unsigned int m_master_key_max_id = 0;
    MasterKeyMaterial m_key_material;

    // The spends recorded for one output, as a range of m_tx_spends.
    void CopyMetadataAmongSpenders(std::multimap<OutputIndex, uint256>::iterator begin,
                                   std::multimap<OutputIndex, uint256>::iterator end);
    void ChooseIterationCount(CMasterKey& master_key, const LockedString& passphrase, unsigned int start_rounds);
    void RestoreAddressBookEntryFor(const DestinationVariant& dest);
    // Whether another destination of the legacy keys behind the receiver is marked used.
    bool LegacyKeyUsedElsewhere(const ScriptOrStealthAddress& receiver) const;
    void RunWalletNotifyCommand(const uint256& id) const;
};

// The update step of committing a newly created transaction: the record becomes the
// wallet's own, with the given values and order form.
struct CommitFillCallback {
    std::map<std::string, std::string> map_value;
    std::vector<std::pair<std::string, std::string>> order_form;

    bool operator()(CWalletTx& wtx, bool new_tx);
};

// Placeholder signatures for size estimates, through the wallet's solving providers.
bool FillInputWithDummySignature(const CWallet& wallet, CTxIn& input, const CTxOut& spent, bool use_max_sig);
// The same through a solving provider the caller already holds for the output's script.
bool FillInputWithDummySignature(const SigningProvider& provider, CTxIn& input, const CTxOut& spent,
                                 bool use_max_sig);
// spent lists the outputs the inputs spend, in input order.
bool FillAllInputsWithDummySignatures(const CWallet& wallet, CMutableTransaction& tx, const std::vector<CTxOut>& spent,
                                      bool use_max_sig);
// -1 when an input cannot be filled.
int64_t EstimateSignedTransactionSize(const CTransaction& tx, const CWallet& wallet, const std::vector<CTxOut>& spent,
                                      bool use_max_sig);

// ---- The process's loaded wallets

bool AddLoadedWallet(const std::shared_ptr<CWallet>& wallet);
bool RemoveLoadedWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                        std::vector<BilingualText>& warnings);
bool RemoveLoadedWalletNoWarnings(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start);
std::vector<std::shared_ptr<CWallet>> GetLoadedWallets();
std::shared_ptr<CWallet> FindLoadedWallet(const std::string& name);
using LoadWalletFn = std::function<void(std::unique_ptr<interfaces::Wallet> wallet)>;
std::unique_ptr<interfaces::Handler> HandleLoadWallet(LoadWalletFn load_wallet);
// Hands every load callback, in registration order and under the wallet-list lock, to
// run, which calls it with a new interface of the loaded wallet.
void ForEachLoadCallback(const std::function<void(const LoadWalletFn& callback)>& run);
void UnloadWalletAndWait(std::shared_ptr<CWallet>&& wallet);
// The deleter of the wallets the library makes for a host.
void ReleaseWalletObject(CWallet* wallet);

bool AddWalletToStartupSetting(interfaces::Chain& chain, const std::string& wallet_name);
bool RemoveWalletFromStartupSetting(interfaces::Chain& chain, const std::string& wallet_name);
void ApplyStartupSettingChoice(interfaces::Chain& chain, const std::string& wallet_name,
                               std::optional<bool> load_on_start, std::vector<BilingualText>& warnings);

// Names of wallets being loaded, used by the routines that load and create them.
extern std::mutex g_loading_wallet_mutex;
extern std::set<std::string> g_loading_wallet_names;

// Resubmits the transactions of every loaded wallet; the host schedules it.
void ResendLoadedWalletsTransactions();

#endif // TVR_WALLET_WALLET_H
