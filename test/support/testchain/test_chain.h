// A host chain for tests: blocks with transparent and MWEB transactions, a memory pool
// with acceptance rules, fee estimates from a table, the six chain notifications
// (delivered on the caller's thread or on a thread of its own), and switches that make
// the host fail the way a real one can. Test support only; never part of the product.
//
// Conventions the tests can rely on:
// - Block heights start at 0; the chain starts empty. Blocks are 600 seconds apart from
//   the genesis time unless the chain or a template says otherwise.
// - Times in lookups "at or after a time" compare the running maximum block time.
// - A coinbase pays 50 coins plus fees to the faucet unless the template says otherwise,
//   and matures after 100 blocks. The faucet's coins fund Pay().
// - Blocks carry transactions without their MWEB parts; those go into the block's
//   MWEB block, whose integrating (HogEx) transaction is the block's last one.
#ifndef TVR_TEST_SUPPORT_TESTCHAIN_TEST_CHAIN_H
#define TVR_TEST_SUPPORT_TESTCHAIN_TEST_CHAIN_H

#include <chainparams.h>
#include <coins.h>
#include <interfaces/chain.h>
#include <key.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <uint256.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CWallet;
enum class OutputType;

namespace testchain {

// Regtest parameters for the whole test program; selected again when a suite that ran
// before in the same program selected another chain.
inline void SelectTestChain()
{
    static std::once_flag once;
    std::call_once(once, [] { SelectChainParams("regtest"); });
    if (GetChainParams().NetworkIDString() != "regtest") SelectChainParams("regtest");
}

constexpr int COINBASE_MATURITY = 100;
constexpr CAmount BLOCK_SUBSIDY = 50 * COIN;
constexpr int64_t BLOCK_SPACING = 600;
constexpr int64_t DEFAULT_GENESIS_TIME = 1600000000;
// The header bits of every block this chain makes; a block read back with bits 0 is
// one whose data was pruned.
constexpr uint32_t BLOCK_BITS = 0x207fffff;

// Why a transaction left the memory pool (the codes the wallet sees).
enum class RemovalReason : int {
    EXPIRY = 0,
    SIZELIMIT = 1,
    REORG = 2,
    BLOCK = 3,
    CONFLICT = 4,
    REPLACED = 5,
};

// A script that no test wallet owns: anyone can spend it.
CScript AnyoneScript();

// What one mined block holds besides its coinbase.
struct BlockTemplate {
    // Defaults: the faucet's script and the subsidy plus the fees of the block.
    std::optional<CScript> coinbase_script;
    std::optional<CAmount> coinbase_value;
    // Takes every memory-pool transaction, in order of arrival, before txs.
    bool include_mempool = true;
    // Added as given (not checked); their MWEB parts go into the MWEB block.
    std::vector<CTransactionRef> txs;
    // Ready-made MWEB parts appended to the MWEB block.
    std::vector<Input> mweb_inputs;
    std::vector<Output> mweb_outputs;
    std::vector<Kernel> mweb_kernels;
    // Forces an MWEB block (and a HogEx transaction) even without MWEB parts.
    bool with_mweb = false;
    std::optional<int64_t> time;
};

// One block the chain knows, on the active chain or on a stale branch.
struct ChainBlock {
    CBlock block;
    uint256 hash;
    int height = 0;
    ChainBlock* prev = nullptr;
    int64_t time = 0;
    int64_t max_time = 0;
    int64_t median_time = 0;
    // Transactions from genesis up to and including this block.
    uint64_t chain_tx_count = 0;
    bool has_data = true;
    bool active = false;
    // The transactions as they were given, MWEB parts included (the block carries them
    // without); they return to the memory pool when the block is disconnected.
    std::vector<CTransactionRef> full_txs;
    // The latest HogEx output 0 on this block's chain, and its value.
    std::optional<COutPoint> hogex_output;
    CAmount hogex_value = 0;
    // What connecting the block spent, so that disconnecting can put it back.
    std::vector<std::pair<COutPoint, ChainCoin>> spent_coins;
    std::vector<std::pair<mw::Hash, int>> spent_mweb_outputs;
};

// A transaction of the memory pool with what acceptance worked out.
struct MempoolEntry {
    CTransactionRef tx;
    CAmount fee = 0;
    int64_t vsize = 0;
    uint64_t mweb_weight = 0;
    uint64_t sequence = 0;
};

// What the chain was asked to broadcast.
struct Submission {
    uint256 txid;
    CAmount max_fee = 0;
    bool relay = false;
    bool accepted = false;
    std::string error;
};

// A recorded progress report.
struct ProgressReport {
    std::string title;
    int percent = 0;
    bool resume = false;
};

class TestChain : public interfaces::Chain
{
public:
    explicit TestChain(int64_t genesis_time = DEFAULT_GENESIS_TIME, int64_t block_spacing = BLOCK_SPACING);
    ~TestChain() override;
    TestChain(const TestChain&) = delete;
    TestChain& operator=(const TestChain&) = delete;

    // ---- Building the chain
    // Mines on the tip; returns the new block's hash.
    uint256 MineBlock(const BlockTemplate& contents = {});
    // Mines count blocks with the given coinbase script (the faucet's by default).
    std::vector<uint256> MineBlocks(int count, const std::optional<CScript>& coinbase_script = std::nullopt);
    // Blocks 0..tip (mined as needed) with empty contents.
    void MakeChain(int tip);
    // Builds a block on any known block without making it active (a stale branch).
    uint256 MineBlockOn(const uint256& parent, const BlockTemplate& contents = {});
    // Builds count empty blocks on a known block (a stale branch unless the parent is the
    // tip, which stays as it is); returns the last one's hash.
    uint256 MineBranchOn(const uint256& parent, int count);
    // Makes the branch ending at a known block the active chain: disconnects down to the
    // fork point, then connects up to the block, with every notification on the way. The
    // disconnected transactions return to the memory pool unless told not to.
    void ActivateBranch(const uint256& tip, bool return_to_mempool = true);
    // Disconnects the tip; its transactions return to the memory pool unless told not to.
    void DisconnectTip(bool return_to_mempool = true);
    // A transaction the chain has seen, MWEB part included: in the memory pool or in a
    // known block of any branch (so that a test can mine it again); null when unknown.
    CTransactionRef FindKnownTransaction(const uint256& txid) const;
    // Notifies that the chain state was written (the wallet records its best block).
    void WriteChainState();

    // ---- Reading it back
    int Height() const;
    uint256 TipHash() const;
    uint256 BlockHashAt(int height) const;
    CBlock BlockAt(int height) const;
    const ChainBlock* LookupBlock(const uint256& hash) const;
    bool IsInActiveChain(const uint256& hash) const;
    // Unspent transparent outputs and MWEB outputs of the active chain.
    std::map<COutPoint, ChainCoin> UnspentCoins() const;
    bool IsMWEBOutputUnspent(const mw::Hash& output_id) const;
    // The MWEB outputs of the active chain that no active block spends.
    std::vector<Output> UnspentMWEBOutputs() const;
    std::vector<MempoolEntry> MempoolEntries() const;
    bool InMempool(const uint256& txid) const;
    std::vector<Submission> Submissions() const;
    std::vector<uint256> SubmittedTxids() const;
    void ClearSubmissions();

    // ---- Memory pool
    // Runs the acceptance rules; on success the transaction joins the pool and the
    // receivers hear of it. err holds the reason of a refusal.
    bool AcceptToMempool(const CTransactionRef& tx, std::string& err, CAmount max_fee = 0);
    // Removes a transaction (and what spends it) with the given reason, notifying.
    void RemoveFromMempool(const uint256& txid, RemovalReason reason);
    // Script checks and MWEB validation of acceptance (on by default); tests with
    // placeholder signatures or proofs turn them off.
    void SetVerifySignatures(bool verify);
    // Takes every transaction into the pool without any rule (tests whose transactions
    // spend placeholder outputs).
    void SetSkipAcceptanceChecks(bool skip);

    // ---- The faucet: the chain's own funds, paid out by signed transactions
    CScript FaucetScript() const;
    // A signed payment from the faucet's mature coins with change back to it, at a fee
    // rate of 1000 base units per 1000 virtual bytes; submitted when asked. Throws
    // std::runtime_error when the faucet cannot pay or the pool refuses it.
    CTransactionRef Pay(const std::vector<CTxOut>& outputs, bool submit = true);
    CTransactionRef Pay(const CScript& script, CAmount amount, bool submit = true);
    // Pays a fresh receiving address of the wallet, of the given type; an MWEB address
    // gets a peg-in.
    CTransactionRef PayToWallet(CWallet& wallet, CAmount amount, OutputType type, bool submit = true);
    // A transaction spending the given wallet coins into the outputs, signed by the
    // wallet; submitted when asked. Throws when the wallet cannot sign.
    CTransactionRef SpendWalletCoins(CWallet& wallet, const std::vector<COutPoint>& coins,
                                     const std::vector<CTxOut>& outputs, bool submit = true,
                                     uint32_t sequence = 0xffffffff);

    // ---- MWEB, with real outputs made by the MWEB builder
    // An output paying a stealth address, with its range proof and signature. A block
    // template's mweb_outputs take these as MWEB-only receipts.
    static Output MakeMWEBOutput(const StealthAddress& address, CAmount amount);
    // Fresh receiving destinations of a wallet; throws when it has none to give.
    static DestinationVariant WalletDestination(CWallet& wallet, OutputType type);
    static CScript WalletScript(CWallet& wallet, OutputType type);
    static StealthAddress WalletStealthAddress(CWallet& wallet);
    // A peg-in from the faucet: a transparent output to the peg-in script of the MWEB
    // part's kernel, and an MWEB output of the amount to the address.
    CTransactionRef PegIn(const StealthAddress& address, CAmount amount, bool submit = true);
    // A kernel with peg-outs and no real signature, for a block template: the block's
    // HogEx pays each peg-out.
    static Kernel PegOutKernel(const std::vector<PegOutCoin>& pegouts);

    // ---- Notifications
    // Delivery on a thread of the chain's own (true) or on the caller's (false, default).
    // On the caller's thread a wallet that broadcasts hears of it at once, under its own
    // lock; tests that drive several wallets from several threads deliver on the chain's
    // thread, as a node does.
    void SetAsyncNotifications(bool async);
    // Returns once every queued notification has been delivered; the caller must not
    // hold a lock that a receiver takes (a wallet's lock).
    void SyncWithNotifications();
    // Registers a receiver the chain does not own (a wallet held elsewhere).
    std::unique_ptr<interfaces::Handler> RegisterReceiver(Notifications& receiver);
    size_t ReceiverCount() const;

    // ---- Failures to inject
    // Drops the data of the active blocks at or below a height (pruning).
    void PruneBlocksUpTo(int height);
    // From the next block read with data on, shutdown is requested after count reads.
    void RequestShutdownAfterBlockReads(int count);
    void RequestShutdown(bool requested = true);
    // Submissions are refused with this text (the next count ones, or all for -1).
    void RefuseSubmissions(const std::string& error, int count = -1);
    void FailSettingsWrites(bool fail);
    // The host answers as if it had never seen the block.
    void SetBlockUnknown(const uint256& hash, bool unknown = true);
    // Runs before a block is read for its data (the hook may change the chain).
    void SetBlockReadHook(std::function<void(const uint256& hash, int height)> hook);
    // Forces the finality answer for one transaction.
    void SetTransactionFinal(const uint256& txid, bool final_now);
    void SetInitialSync(bool initial_sync);
    void SetCanBroadcast(bool can_broadcast);

    // ---- Fees
    // The estimate for a target is the entry at the smallest table target at or above it
    // (none above: no estimate); conservative asks use their own table when it has one.
    void SetFeeEstimate(unsigned int target, CAmount rate_per_kvb, bool conservative = false);
    void ClearFeeEstimates();
    void SetMaxEstimateTarget(unsigned int target);
    void SetRelayFeeRates(CTxFeeRate relay_min, CTxFeeRate dust, CTxFeeRate incremental);
    void SetMempoolMinFeeRate(CTxFeeRate rate);
    void SetMempoolPackageLimits(unsigned int ancestors, unsigned int descendants);
    // Details asked for get both targets and, for an estimate, the reason "Target 85%
    // Threshold" (economical) or "Conservative Double Target longer horizon"; a filler
    // set here fills them instead.
    using FeeDetailsFiller = std::function<void(FeeCalculationDetails& details, unsigned int requested_target,
                                                unsigned int returned_target, bool conservative)>;
    void SetFeeDetailsFiller(FeeDetailsFiller filler);
    struct EstimateCall {
        unsigned int target = 0;
        bool conservative = false;
    };
    std::vector<EstimateCall> EstimateCalls() const;

    // ---- Time
    // The host's network-adjusted time; also the process's mock clock while set.
    void SetMockTime(int64_t now);
    int64_t Now() const;

    // ---- What the host was told
    std::vector<std::string> InitMessages() const;
    std::vector<BilingualText> InitWarnings() const;
    std::vector<BilingualText> InitErrors() const;
    std::vector<ProgressReport> ProgressReports() const;
    std::map<std::string, UniValue> Settings() const;
    int SettingUpdates() const;
    void SetSetting(const std::string& name, const UniValue& value);
    std::vector<const CRPCCommand*> RegisteredRpcCommands() const;
    void EnableDeprecatedRpc(const std::string& method);
    void SetRpcTransactionFlags(int flags);
    // Runs the timers due by the chain's clock (all of them when asked).
    int RunRpcTimers(bool all = false);
    size_t PendingRpcTimers() const;

    // ---- interfaces::Chain
    void showInitMessage(const std::string& message) override;
    void showInitWarning(const BilingualText& warning) override;
    void showInitError(const BilingualText& error) override;
    std::optional<int> tipHeight() override;
    interfaces::BlockLocator tipLocator() override;
    std::optional<int> locatorForkHeight(const interfaces::BlockLocator& locator) override;
    uint256 blockHashAtHeight(int height) override;
    std::optional<int> heightOfBlock(const uint256& hash) override;
    bool isPruned() override;
    bool hasBlockDataAt(int height) override;
    bool haveBlockData(const uint256& block_hash, int min_height, std::optional<int> max_height) override;
    std::optional<int> firstBlockAtOrAfter(int64_t min_time, int min_height) override;
    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override;
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                              const interfaces::FoundBlock& ancestor) override;
    bool findAncestorByBlockHash(const uint256& block_hash, const uint256& ancestor_hash,
                                 const interfaces::FoundBlock& ancestor) override;
    bool findLastCommonBlock(const uint256& block_hash1, const uint256& block_hash2,
                             const interfaces::FoundBlock& common, const interfaces::FoundBlock& block1) override;
    bool findFirstBlockSince(int64_t min_time, int min_height, const interfaces::FoundBlock& block) override;
    bool findFollowingBlock(const uint256& block_hash, int height, const interfaces::FoundBlock& next,
                            bool& reorg) override;
    double estimateVerificationProgress(const uint256& block_hash) override;
    bool isShutdownRequested() override;
    bool isInitialSync() override;
    std::unique_ptr<interfaces::Handler> registerNotifications(std::shared_ptr<Notifications> notifications) override;
    void requestMempoolTransactions(Notifications& notifications) override;
    void waitForWalletNotifications(const uint256& last_block_hash) override;
    bool isTransactionFinal(const CTransaction& tx) override;
    void transactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) override;
    void mempoolPackageLimits(unsigned int& ancestor_limit, unsigned int& descendant_limit) override;
    bool checkMempoolChainLimits(const CTransactionRef& tx) override;
    bool hasMempoolDescendants(const uint256& txid) override;
    interfaces::ReplaceabilityState replaceabilityState(const CTransaction& tx) override;
    bool submitToMemoryPool(const CTransactionRef& tx, const CAmount& max_fee, bool relay, std::string& err) override;
    bool canBroadcastNow() override;
    void lookupCoins(std::map<COutPoint, ChainCoin>& coins) override;
    CTxFeeRate estimateFeeRate(unsigned int target, bool conservative, FeeCalculationDetails* details) override;
    unsigned int maxEstimateTarget() override;
    CTxFeeRate mempoolMinFeeRate() override;
    CTxFeeRate relayMinFeeRate() override;
    CTxFeeRate relayDustFeeRate() override;
    CTxFeeRate relayIncrementalFeeRate() override;
    int64_t adjustedNetworkTime() override;
    UniValue readReadWriteSetting(const std::string& name) override;
    bool updateReadWriteSetting(const std::string& name, const UniValue& value) override;
    std::unique_ptr<interfaces::Handler> registerRpcCommand(const CRPCCommand& command) override;
    void scheduleRpcTimer(const std::string& name, std::function<void()> fn, int64_t delay_seconds) override;
    bool isDeprecatedRpcEnabled(const std::string& method) override;
    int rpcTransactionFlags() override;
    void reportProgress(const std::string& title, int percent, bool resume) override;

private:
    using Delivery = std::function<void(Notifications&)>;

    // Registrations outlive the chain safely: their handlers hold this weakly.
    struct Registry {
        std::mutex mutex;
        uint64_t next_id = 1;
        std::vector<std::pair<uint64_t, std::shared_ptr<Notifications>>> receivers;
        std::vector<std::pair<uint64_t, const CRPCCommand*>> rpc_commands;
    };
    struct RpcTimer {
        std::function<void()> fn;
        int64_t due = 0;
    };

    mutable std::recursive_mutex m_mutex;
    int64_t m_genesis_time;
    int64_t m_block_spacing;
    uint64_t m_coinbase_nonce = 0;
    std::map<uint256, std::unique_ptr<ChainBlock>> m_blocks;
    std::vector<ChainBlock*> m_active;
    std::map<COutPoint, ChainCoin> m_coins;
    std::map<mw::Hash, int> m_mweb_outputs;
    std::map<uint256, MempoolEntry> m_mempool;
    uint64_t m_mempool_sequence = 0;
    std::vector<Submission> m_submissions;
    bool m_verify_signatures = true;
    bool m_skip_acceptance_checks = false;
    CKey m_faucet_key;
    CScript m_faucet_script;

    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
    bool m_async = false;
    std::deque<std::function<void()>> m_queue;
    bool m_delivering = false;
    bool m_stop_worker = false;
    std::condition_variable_any m_queue_cv;
    std::thread m_worker;

    bool m_pruned = false;
    std::set<uint256> m_unknown_blocks;
    int m_reads_before_shutdown = -1;
    bool m_shutdown_requested = false;
    std::string m_refusal;
    int m_refusals_left = 0;
    bool m_fail_settings_writes = false;
    std::function<void(const uint256&, int)> m_block_read_hook;
    std::map<uint256, bool> m_final_overrides;
    bool m_initial_sync = false;
    bool m_can_broadcast = true;

    std::map<unsigned int, CAmount> m_fee_table;
    std::map<unsigned int, CAmount> m_conservative_fee_table;
    unsigned int m_max_estimate_target = 1008;
    CTxFeeRate m_relay_min{1000};
    CTxFeeRate m_relay_dust{3000};
    CTxFeeRate m_relay_incremental{1000};
    std::optional<CTxFeeRate> m_mempool_min;
    unsigned int m_ancestor_limit = 25;
    unsigned int m_descendant_limit = 25;
    FeeDetailsFiller m_fee_details_filler;
    std::vector<EstimateCall> m_estimate_calls;

    int64_t m_now;
    bool m_mock_clock = false;

    std::vector<std::string> m_init_messages;
    std::vector<BilingualText> m_init_warnings;
    std::vector<BilingualText> m_init_errors;
    std::vector<ProgressReport> m_progress;
    std::map<std::string, UniValue> m_settings;
    int m_setting_updates = 0;
    std::set<std::string> m_deprecated_rpc;
    int m_rpc_tx_flags = 0;
    std::map<std::string, RpcTimer> m_rpc_timers;

    // Under m_mutex.
    ChainBlock* Tip() const { return m_active.empty() ? nullptr : m_active.back(); }
    ChainBlock* Lookup(const uint256& hash) const;
    ChainBlock* AncestorOf(ChainBlock* block, int height) const;
    ChainBlock* AssembleBlock(ChainBlock* parent, const BlockTemplate& contents);
    void ConnectTip(ChainBlock* block, std::vector<Delivery>& out);
    void DisconnectTipLocked(std::vector<Delivery>& out, std::vector<CTransactionRef>& returned);
    void RemoveWithDescendants(const uint256& txid, RemovalReason reason, std::vector<Delivery>& out);
    void ReturnToMempool(const std::vector<CTransactionRef>& txs, std::vector<Delivery>& out);
    bool WithinChainLimits(const CTransaction& tx) const;
    bool AcceptLocked(const CTransactionRef& tx, CAmount max_fee, std::string& err, std::vector<Delivery>& out);
    bool FindSpentOutput(const COutPoint& prevout, CTxOut& out, int& height, bool& coinbase) const;
    std::set<uint256> InMempoolParents(const CTransaction& tx) const;
    std::set<uint256> ReachableInMempool(const uint256& txid, bool towards_parents) const;
    std::set<uint256> MempoolAncestors(const uint256& txid) const;
    std::set<uint256> MempoolDescendants(const uint256& txid) const;
    void FillFoundBlock(const ChainBlock& block, const interfaces::FoundBlock& found) const;
    CTransactionRef BuildFaucetPayment(const std::vector<CTxOut>& outputs);

    // Delivery outside m_mutex: on this thread, or queued for the worker.
    void Deliver(std::vector<Delivery>& deliveries);
    std::vector<std::shared_ptr<Notifications>> SnapshotReceivers() const;
    void WorkerLoop();
};

} // namespace testchain

#endif // TVR_TEST_SUPPORT_TESTCHAIN_TEST_CHAIN_H
