// What a wallet asks of the node that hosts it, and the chain events it receives. The
// wallet tool runs without a chain; a host node supplies one.
#ifndef TVR_INTERFACES_CHAIN_H
#define TVR_INTERFACES_CHAIN_H

#include <amount.h>
#include <coins.h>
#include <interfaces/handler.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/translation.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBlock;
class CRPCCommand;
struct FeeCalculationDetails;

namespace interfaces {

// What a block lookup should fill in; each setter names a place for one field. A
// lookup that fails fills nothing.
class FoundBlock
{
public:
    FoundBlock& hash(uint256& hash)
    {
        m_hash = &hash;
        return *this;
    }
    FoundBlock& height(int& height)
    {
        m_height = &height;
        return *this;
    }
    FoundBlock& time(int64_t& time)
    {
        m_time = &time;
        return *this;
    }
    // The greatest block time up to and including the block.
    FoundBlock& maxTime(int64_t& max_time)
    {
        m_max_time = &max_time;
        return *this;
    }
    // The median time of the block and the ten before it.
    FoundBlock& mtpTime(int64_t& mtp_time)
    {
        m_mtp_time = &mtp_time;
        return *this;
    }
    FoundBlock& data(CBlock& data)
    {
        m_data = &data;
        return *this;
    }

    uint256* m_hash = nullptr;
    int* m_height = nullptr;
    int64_t* m_time = nullptr;
    int64_t* m_max_time = nullptr;
    int64_t* m_mtp_time = nullptr;
    CBlock* m_data = nullptr;
};

// A block locator: block hashes from the tip backwards, thinning out with depth.
using BlockLocator = std::vector<uint256>;

// Replace-by-fee state of a transaction as the host's memory pool sees it.
enum class ReplaceabilityState {
    UNKNOWN = 0,
    REPLACEABLE = 1,
    FINAL = 2,
};

// Callers know several of these operations by other names; this one interface uses
// one name for each: requestMempoolTransactions (also "replay"),
// relayMinFeeRate (also "minRelayFeeRate"), maxEstimateTarget (also
// "maxConfirmTarget"), isTransactionFinal (also "isFinalForNextBlock"), isPruned
// (also "hasPrunedBlocks"), readReadWriteSetting and updateReadWriteSetting (also
// "readSetting" and "writeSetting"), replaceabilityState (also "replaceabilityOf").
class Chain
{
public:
    virtual ~Chain() = default;

    // The chain events a wallet receives, in the order of this interface.
    class Notifications
    {
    public:
        virtual ~Notifications() = default;
        virtual void mempoolTransactionAdded(const CTransactionRef& tx) {}
        // Reason 3: included in a block; reason 4: removed because it conflicts with a block.
        virtual void mempoolTransactionRemoved(const CTransactionRef& tx, int reason) {}
        virtual void chainBlockConnected(const CBlock& block, int height) {}
        virtual void chainBlockDisconnected(const CBlock& block, int height) {}
        virtual void chainTipUpdated() {}
        virtual void chainStateWritten(const BlockLocator& locator) {}
    };

    // ---- Start-up reporting
    virtual void showInitMessage(const std::string& message) = 0;
    virtual void showInitWarning(const BilingualText& warning) = 0;
    virtual void showInitError(const BilingualText& error) = 0;

    // ---- Chain position and blocks
    // None for an empty chain.
    virtual std::optional<int> tipHeight() = 0;
    virtual BlockLocator tipLocator() = 0;
    // The height of the highest locator entry on the active chain, or none.
    virtual std::optional<int> locatorForkHeight(const BlockLocator& locator) = 0;
    // The active block at a height from 0 to the tip.
    virtual uint256 blockHashAtHeight(int height) = 0;
    // The height of a known block, active or not.
    virtual std::optional<int> heightOfBlock(const uint256& hash) = 0;
    virtual bool isPruned() = 0;
    // Whether the active block at a height still has its data.
    virtual bool hasBlockDataAt(int height) = 0;
    // Whether every block from min_height to max_height (or the block itself) on the
    // chain ending at block_hash still has its data.
    virtual bool haveBlockData(const uint256& block_hash, int min_height, std::optional<int> max_height) = 0;
    // The first active block whose time and height are at or above both minimums.
    virtual std::optional<int> firstBlockAtOrAfter(int64_t min_time, int min_height) = 0;

    // False for an unknown block.
    virtual bool findBlock(const uint256& hash, const FoundBlock& block) = 0;
    virtual bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor) = 0;
    // True when ancestor_hash is the block itself or one of its ancestors.
    virtual bool findAncestorByBlockHash(const uint256& block_hash, const uint256& ancestor_hash,
                                         const FoundBlock& ancestor) = 0;
    // The last block both chains share; block1 describes the first block itself.
    virtual bool findLastCommonBlock(const uint256& block_hash1, const uint256& block_hash2,
                                     const FoundBlock& common, const FoundBlock& block1) = 0;
    // The first active block at or after a time and height.
    virtual bool findFirstBlockSince(int64_t min_time, int min_height, const FoundBlock& block) = 0;
    // The active block after the given one; reorg is set when the given block has left
    // the active chain.
    virtual bool findFollowingBlock(const uint256& block_hash, int height, const FoundBlock& next, bool& reorg) = 0;
    // Fraction of the chain's transactions up to the block, 0 to 1.
    virtual double estimateVerificationProgress(const uint256& block_hash) = 0;
    virtual bool isShutdownRequested() = 0;
    virtual bool isInitialSync() = 0;

    // ---- Notifications
    // The receiver stays registered until the handler is detached or destroyed.
    virtual std::unique_ptr<Handler> registerNotifications(std::shared_ptr<Notifications> notifications) = 0;
    // Sends every transaction of the memory pool to the receiver as an added transaction.
    virtual void requestMempoolTransactions(Notifications& notifications) = 0;
    // Returns once the notifications have caught up with that block.
    virtual void waitForWalletNotifications(const uint256& last_block_hash) = 0;

    // ---- Transactions and the memory pool
    // Final for the next block.
    virtual bool isTransactionFinal(const CTransaction& tx) = 0;
    // Counts in the memory pool, the transaction itself included; 0 and 0 when absent.
    virtual void transactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) = 0;
    virtual void mempoolPackageLimits(unsigned int& ancestor_limit, unsigned int& descendant_limit) = 0;
    virtual bool checkMempoolChainLimits(const CTransactionRef& tx) = 0;
    virtual bool hasMempoolDescendants(const uint256& txid) = 0;
    virtual ReplaceabilityState replaceabilityState(const CTransaction& tx) = 0;
    // True when the memory pool accepted the transaction; err says why it did not.
    virtual bool submitToMemoryPool(const CTransactionRef& tx, const CAmount& max_fee, bool relay,
                                    std::string& err) = 0;
    // Whether resubmitting wallet transactions makes sense now.
    virtual bool canBroadcastNow() = 0;
    // Fills the entries of the unspent outputs the host knows; leaves the others empty.
    virtual void lookupCoins(std::map<COutPoint, ChainCoin>& coins) = 0;

    // ---- Fees
    // A zero rate means no estimate; details are filled when given.
    virtual CTxFeeRate estimateFeeRate(unsigned int target, bool conservative, FeeCalculationDetails* details) = 0;
    virtual unsigned int maxEstimateTarget() = 0;
    virtual CTxFeeRate mempoolMinFeeRate() = 0;
    virtual CTxFeeRate relayMinFeeRate() = 0;
    virtual CTxFeeRate relayDustFeeRate() = 0;
    virtual CTxFeeRate relayIncrementalFeeRate() = 0;

    // ---- Time and settings
    // Network-adjusted time in seconds.
    virtual int64_t adjustedNetworkTime() = 0;
    // The host's read-write setting; null when unset.
    virtual UniValue readReadWriteSetting(const std::string& name) = 0;
    // Whether the host stored the new value.
    virtual bool updateReadWriteSetting(const std::string& name, const UniValue& value) = 0;

    // ---- RPC
    // The command is held by the caller and must outlive the handler.
    virtual std::unique_ptr<Handler> registerRpcCommand(const CRPCCommand& command) = 0;
    // Runs the function once, after about the delay, on a thread that may take a wallet lock.
    virtual void scheduleRpcTimer(const std::string& name, std::function<void()> fn, int64_t delay_seconds) = 0;
    virtual bool isDeprecatedRpcEnabled(const std::string& method) = 0;
    // Serialization flags of transaction hex in RPC replies.
    virtual int rpcTransactionFlags() = 0;
    virtual void reportProgress(const std::string& title, int percent, bool resume) = 0;
};

} // namespace interfaces

#endif // TVR_INTERFACES_CHAIN_H
