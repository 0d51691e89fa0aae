// What a wallet asks of the node that hosts it, and the chain events it receives. The
// wallet tool runs without a chain; a host node supplies one.
#ifndef TVR_INTERFACES_CHAIN_H
#define TVR_INTERFACES_CHAIN_H

#include <amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBlock;
struct FeeCalculationDetails;

namespace interfaces {

// A registration that ends when the handler is disconnected or destroyed.
class Handler
{
public:
    virtual ~Handler() = default;
    virtual void disconnect() = 0;
};

// What a block lookup should fill in; each setter names a place for one field.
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
    FoundBlock& maxTime(int64_t& max_time)
    {
        m_max_time = &max_time;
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
    CBlock* m_data = nullptr;
};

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
        // Reason 4: removed because it conflicts with a block.
        virtual void mempoolTransactionRemoved(const CTransactionRef& tx, int reason) {}
        virtual void chainBlockConnected(const CBlock& block, int height) {}
        virtual void chainBlockDisconnected(const CBlock& block, int height) {}
        virtual void chainTipUpdated() {}
        virtual void chainStateWritten(const std::vector<uint256>& locator) {}
    };

    // True when the memory pool accepted the transaction; err says why it did not.
    virtual bool submitToMemoryPool(const CTransactionRef& tx, const CAmount& max_fee, bool relay,
                                    std::string& err) = 0;
    // Whether resubmitting wallet transactions makes sense now.
    virtual bool canBroadcastNow() = 0;
    // False for an unknown block.
    virtual bool findBlock(const uint256& hash, const FoundBlock& block) = 0;
    virtual bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor) = 0;
    virtual std::optional<int> heightOfBlock(const uint256& hash) = 0;
    // Final at the chain's present height and time.
    virtual bool isTransactionFinal(const CTransaction& tx) = 0;
    // Counts in the memory pool, the transaction itself included; 0 and 0 when absent.
    virtual void transactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) = 0;
    virtual void mempoolPackageLimits(unsigned int& ancestor_limit, unsigned int& descendant_limit) = 0;
    // A zero rate means no estimate; details are filled when given.
    virtual CTxFeeRate estimateFeeRate(unsigned int target, bool conservative, FeeCalculationDetails* details) = 0;
    virtual unsigned int maxEstimateTarget() = 0;
    virtual CTxFeeRate mempoolMinFeeRate() = 0;
    virtual CTxFeeRate relayMinFeeRate() = 0;
    virtual CTxFeeRate relayDustFeeRate() = 0;
    // Network-adjusted time in seconds.
    virtual int64_t adjustedNetworkTime() = 0;
    // Returns once the notifications have caught up with that block.
    virtual void waitForWalletNotifications(const uint256& last_block_hash) = 0;
    virtual UniValue readReadWriteSetting(const std::string& name) = 0;
    virtual bool updateReadWriteSetting(const std::string& name, const UniValue& value) = 0;
    // Sends every transaction of the memory pool to the receiver as an added transaction.
    virtual void requestMempoolTransactions(Notifications& notifications) = 0;
};

} // namespace interfaces

#endif // TVR_INTERFACES_CHAIN_H
