// What a host sees of the wallet library: the wallet client that loads and runs the
// wallets and registers their RPC methods, one wallet interface per loaded wallet, and
// the plain view records those interfaces copy out of a wallet.
#ifndef TVR_INTERFACES_WALLET_H
#define TVR_INTERFACES_WALLET_H

#include <amount.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet_handlers.h>
#include <key_io.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <pubkey.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <uint256.h>
#include <util/error.h>
#include <util/fees.h>
#include <util/message.h>
#include <util/translation.h>
#include <wallet/txrecord.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CoinControlSettings;
class CRPCCommand;
class CScheduler;
class CWallet;
class CWalletTx;
class OptionsManager;
class ReserveDestination;
struct PaymentRecipient;
enum class OwnershipType : uint8_t;

namespace interfaces {

// ---- View records: plain values the host owns; they share nothing with the wallet but
// the immutable transaction.

struct WalletTxOutView {
    CTxOutRef output;
    ScriptOrStealthAddress receiver;
    OutputIndex index;
    CAmount value = 0;
    int64_t time = 0;
    int32_t depth = -1;
    bool is_spent = false;
};

struct WalletTxView {
    CTransactionRef tx;
    std::vector<OwnershipType> input_ownership;
    std::vector<OwnershipType> output_ownership;
    std::vector<OwnershipType> output_destination_ownership;
    std::vector<OwnershipType> pegout_ownership;
    CAmount credit = 0;
    CAmount debit = 0;
    CAmount change = 0;
    CAmount fee = 0;
    int64_t time = 0;
    std::map<std::string, std::string> map_values;
    bool is_coinbase = false;
    bool is_hogex = false;
    uint256 wallet_tx_hash;
    std::vector<CTxInRef> inputs;
    std::vector<WalletTxOutView> outputs;
    std::vector<PegOutCoin> pegouts;
};

struct WalletTxStatusView {
    int32_t confirmed_height = 0;
    int32_t maturity_blocks_left = 0;
    int32_t depth = 0;
    uint32_t received_time = 0;
    uint32_t lock_time = 0;
    bool is_final = false;
    bool is_trusted = false;
    bool is_abandoned = false;
    bool is_coinbase = false;
    bool is_hogex = false;
    bool is_confirmed = false;
};

struct WalletBalanceView {
    CAmount spendable_trusted = 0;
    CAmount spendable_pending = 0;
    CAmount spendable_immature = 0;
    bool has_watch_only = false;
    CAmount watch_only_trusted = 0;
    CAmount watch_only_pending = 0;
    CAmount watch_only_immature = 0;
};

struct WalletAddressView {
    DestinationVariant destination;
    OwnershipType ownership{};
    std::string label;
    std::string purpose;
};

using CoinsByAddressView = std::map<DestinationVariant, std::vector<std::pair<OutputIndex, WalletTxOutView>>>;

// The view of a wallet transaction; takes the wallet lock.
WalletTxView MakeWalletTxView(const CWallet& wallet, const CWalletTx& wtx);

// ---- One loaded wallet. The interface shares ownership of the wallet: destroying it
// neither unloads nor closes the wallet.
class Wallet
{
public:
    virtual ~Wallet() = default;

    virtual bool encryptWithPassphrase(const LockedString& passphrase) = 0;
    virtual bool isEncrypted() = 0;
    virtual bool lockWallet() = 0;
    virtual bool unlockWithPassphrase(const LockedString& passphrase) = 0;
    virtual bool isWalletLocked() = 0;
    virtual bool changePassphrase(const LockedString& old_passphrase, const LockedString& new_passphrase) = 0;
    virtual void requestRescanAbort() = 0;
    virtual bool backupTo(const std::string& destination) = 0;
    // Empty for the unnamed wallet.
    virtual std::string walletName() = 0;

    virtual bool newDestination(OutputType type, const std::string& label, DestinationVariant& dest) = 0;
    // A bech32 destination taken from the pool; kept once handed to submitTransaction,
    // returned to the pool when the last holder drops it unconfirmed.
    virtual std::shared_ptr<ReserveDestination> reserveDestination(DestinationVariant& dest) = 0;
    virtual bool lookupPubKey(const CScript& script, const KeyId& key_id, CPubKey& pubkey) = 0;
    virtual SigningResult signTextMessage(const std::string& message, const PKHash& pkhash,
                                          std::string& signature) = 0;
    virtual bool isDestinationSpendable(const DestinationVariant& dest) = 0;
    virtual bool hasWatchOnly() = 0;

    virtual bool setAddressBookEntry(const DestinationVariant& dest, const std::string& label,
                                     const std::string& purpose) = 0;
    virtual bool deleteAddressBookEntry(const DestinationVariant& dest) = 0;
    // False for an unknown destination and for a change entry; the outputs given are
    // filled otherwise.
    virtual bool addressDetails(const DestinationVariant& dest, std::string* label, OwnershipType* ownership,
                                std::string* purpose) = 0;
    virtual std::vector<WalletAddressView> addressBookEntries() = 0;
    virtual bool destinationOfOutput(const CTxOutRef& output, DestinationVariant& dest) = 0;
    virtual bool putDestinationData(const DestinationVariant& dest, const std::string& key,
                                    const std::string& value) = 0;
    virtual bool dropDestinationData(const DestinationVariant& dest, const std::string& key) = 0;
    virtual std::vector<std::string> destinationValuesByPrefix(const std::string& prefix) = 0;
    virtual bool findMWEBCoin(const mw::Hash& output_id, mw::Coin& coin) = 0;

    virtual void lockOutput(const OutputIndex& output) = 0;
    virtual void unlockOutput(const OutputIndex& output) = 0;
    virtual bool isOutputLocked(const OutputIndex& output) = 0;
    virtual void lockedOutputs(std::vector<OutputIndex>& outputs) = 0;

    // None on failure, with the reason filled in.
    virtual CTransactionRef buildTransaction(const std::vector<PaymentRecipient>& recipients,
                                             const CoinControlSettings& coin_control, bool sign, int32_t& change_pos,
                                             CAmount& fee, BilingualText& fail_reason) = 0;
    // Confirms every reservation, then commits; errors of the commit pass through.
    virtual void submitTransaction(CTransactionRef tx, std::map<std::string, std::string> map_value,
                                   std::vector<std::pair<std::string, std::string>> order_form,
                                   const std::vector<std::shared_ptr<ReserveDestination>>& reservations) = 0;
    virtual bool canAbandonTransaction(const uint256& txid) = 0;
    virtual bool markAbandoned(const uint256& txid) = 0;
    virtual bool canBumpFee(const uint256& txid) = 0;
    virtual bool buildFeeBump(const uint256& txid, const CoinControlSettings& coin_control,
                              std::vector<BilingualText>& errors, CAmount& old_fee, CAmount& new_fee,
                              CMutableTransaction& replacement) = 0;
    virtual bool signFeeBump(CMutableTransaction& replacement) = 0;
    virtual bool commitFeeBump(const uint256& txid, CMutableTransaction&& replacement,
                               std::vector<BilingualText>& errors, uint256& new_txid) = 0;
    virtual bool canRebroadcast(const uint256& txid) = 0;
    virtual bool rebroadcastTransaction(const uint256& txid) = 0;

    virtual CTransactionRef findTransaction(const uint256& txid) = 0;
    virtual std::vector<TxHistoryRecord> transactionRecordsFor(const uint256& txid) = 0;
    virtual std::vector<TxHistoryRecord> transactionRecords() = 0;
    // An empty view, and the outputs untouched, for a transaction the wallet lacks.
    virtual WalletTxView transactionDetails(const uint256& txid, WalletTxStatusView& status,
                                            std::vector<std::pair<std::string, std::string>>& order_form,
                                            bool& in_mempool, int& num_blocks) = 0;
    virtual TransactionError fillPartialTransaction(int sighash_type, bool sign, bool include_key_paths, Psbt& psbt,
                                                    bool& complete, uint64_t* n_signed = nullptr) = 0;

    virtual WalletBalanceView balances() = 0;
    // False at once, with both outputs untouched, while another thread holds the wallet.
    virtual bool tryBalances(WalletBalanceView& balances, uint256& block_hash) = 0;
    virtual CAmount balance() = 0;
    virtual CAmount availableBalance(const CoinControlSettings& coin_control) = 0;

    virtual OwnershipType inputOwnership(const CTxInRef& input) = 0;
    virtual OwnershipType outputOwnership(const CTxOutRef& output) = 0;
    virtual CAmount outputAmount(const CTxOutRef& output) = 0;
    virtual CAmount inputDebit(const CTxInRef& input, OwnershipType filter) = 0;
    virtual CAmount outputCredit(const CTxOutRef& output, OwnershipType filter) = 0;
    virtual bool isChangeOutput(const CTxOutRef& output) = 0;
    virtual CoinsByAddressView coinsByAddress() = 0;
    // One view per index, in order; the default view for an output the wallet lacks.
    virtual std::vector<WalletTxOutView> coinsFor(const std::vector<OutputIndex>& outputs) = 0;

    virtual CAmount requiredFee(uint32_t bytes, uint64_t mweb_weight) = 0;
    virtual CAmount minimumFee(uint32_t bytes, uint64_t mweb_weight, const CoinControlSettings& coin_control,
                               int32_t* returned_target, FeeReasonCode* reason) = 0;
    virtual unsigned int confirmTarget() = 0;
    virtual bool usesHDKeys() = 0;
    virtual bool canProduceAddresses() = 0;
    virtual bool hasPrivateKeysDisabled() = 0;
    virtual OutputType defaultAddressType() = 0;
    virtual CAmount defaultMaxTxFee() = 0;
    // Takes the wallet off the loaded list and out of the host's load-on-start setting.
    virtual void unloadWallet() = 0;
    virtual bool isLegacyWallet() = 0;
    virtual bool mwebAddressAtIndexOne(StealthAddress& address) = 0;

    virtual std::unique_ptr<Handler> onUnload(UnloadFn fn) = 0;
    virtual std::unique_ptr<Handler> onShowProgress(ShowProgressFn fn) = 0;
    virtual std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> onWatchOnlyChanged(WatchOnlyChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> onAddressAvailabilityChanged(AddressAvailabilityChangedFn fn) = 0;

    virtual CWallet* walletObject() = 0;
};

// None for none; each call makes a new interface sharing the wallet.
std::unique_ptr<Wallet> MakeWalletInterface(const std::shared_ptr<CWallet>& wallet);

// ---- The wallet library as a whole, as a host drives it.

// What every chain client of a host offers.
class ChainClient
{
public:
    virtual ~ChainClient() = default;
    virtual void registerRpcs() = 0;
    virtual bool verifySetup() = 0;
    virtual bool loadAll() = 0;
    virtual void startTasks(CScheduler& scheduler) = 0;
    virtual void flushAll() = 0;
    virtual void stopAll() = 0;
    // 0 turns the mock time off.
    virtual void applyMockTime(int64_t time) = 0;
};

class WalletClient : public ChainClient
{
public:
    virtual std::unique_ptr<Wallet> makeWallet(const std::string& name, const LockedString& passphrase,
                                               uint64_t creation_flags, BilingualText& error,
                                               std::vector<BilingualText>& warnings) = 0;
    virtual std::unique_ptr<Wallet> openWallet(const std::string& name, BilingualText& error,
                                               std::vector<BilingualText>& warnings) = 0;
    virtual std::string walletDirectory() = 0;
    virtual std::vector<std::string> walletDirEntries() = 0;
    virtual std::vector<std::unique_ptr<Wallet>> loadedWallets() = 0;
    // Every wallet loaded or created later is handed to the callback as a new interface.
    virtual std::unique_ptr<Handler> subscribeWalletLoaded(LoadWalletFn fn) = 0;
};

// The client keeps references to both; they must outlive it. Destroying the client
// unloads every loaded wallet and unregisters its RPC commands.
std::unique_ptr<WalletClient> MakeWalletClient(Chain& chain, OptionsManager& args);

// The wallet's RPC command table that registerRpcs hands to the host; it must live
// until the process ends. The wallet RPC library installs it; until then the table is
// empty.
using WalletRPCCommandTable = std::function<std::span<const CRPCCommand>()>;
void SetWalletRPCCommandTable(WalletRPCCommandTable table);

} // namespace interfaces

#endif // TVR_INTERFACES_WALLET_H
