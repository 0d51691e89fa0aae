// Views of unspent outputs: transparent coins by outpoint, MWEB outputs by output id.
// A cache layers changed coins over a base view and writes them back in one batch.
#ifndef TVR_COINS_H
#define TVR_COINS_H

#include <primitives/transaction.h>
#include <uint256.h>

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/UTXO.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace mw {
class ICoinsView;
}

// One unspent transparent output. A null output (value -1) means spent.
class ChainCoin
{
public:
    CTxOut output;
    unsigned int isCoinBase : 1;
    uint32_t height : 31;
    // Every output but the first of a HogEx transaction is a peg-out.
    bool isPegOut{false};

    ChainCoin() : isCoinBase(0), height(0) {}
    ChainCoin(CTxOut out, int height_in, bool coinbase, bool pegout)
        : output(std::move(out)), isCoinBase(coinbase), height(static_cast<uint32_t>(height_in)), isPegOut(pegout)
    {
    }

    bool IsSpent() const { return output.IsNull(); }
    bool IsCoinBase() const { return isCoinBase; }
    // Spends the coin in place and releases its script storage.
    void Clear();
    // Heap bytes held by the script, as the allocator rounds them.
    size_t DynamicMemoryUsage() const;
};

// A spent coin returned wherever a coin is missing; inline, so that it is built before
// any global of a unit that includes this header.
inline const ChainCoin EmptyCoin;

// Upper bound of outputs in one block: a block's weight over that of the smallest output.
constexpr unsigned int MaxOutputsPerBlock = 4000000 / 36;

struct CachedCoin {
    ChainCoin coin;
    unsigned char flags{0};

    enum Flags : unsigned char {
        // Differs from the base view.
        DIRTY = 1,
        // The base view has no unspent coin here, so a spent entry can simply be dropped.
        FRESH = 2,
    };

    CachedCoin() = default;
    explicit CachedCoin(ChainCoin&& c) : coin(std::move(c)) {}
};

// Outpoint hash with keys drawn per map, so that outpoints chosen by others cannot
// force collisions.
class OutPointSaltedHash
{
    uint64_t m_k0;
    uint64_t m_k1;

public:
    OutPointSaltedHash();
    size_t operator()(const COutPoint& outpoint) const;
};

using CoinMap = std::unordered_map<COutPoint, CachedCoin, OutPointSaltedHash>;

// Walks the coins of a view. None of the views here offers one; a database view may.
class CCoinsViewCursor
{
public:
    virtual ~CCoinsViewCursor() = default;
    virtual bool GetKey(COutPoint& key) const = 0;
    virtual bool GetValue(ChainCoin& coin) const = 0;
    virtual bool Valid() const = 0;
    virtual void Next() = 0;
};

// The MWEB chain state builds on this library, so a cache reaches the MWEB cache layers
// (mw::CoinsViewCache) through this interface, which the MWEB chain state installs.
class MWEBCoinsBackend
{
public:
    virtual ~MWEBCoinsBackend() = default;
    // A new cache layer over parent, with no pending changes.
    virtual std::shared_ptr<mw::ICoinsView> MakeCacheLayer(const std::shared_ptr<mw::ICoinsView>& parent) const = 0;
    // The view's UTXO for the id, its pending changes applied; null when there is none.
    virtual UTXO::CPtr LookupUTXO(const mw::ICoinsView& view, const mw::Hash& output_id) const = 0;
    // Whether a layer's own pending changes for the id end with an addition, or a spend.
    virtual bool CacheAddsCoin(const mw::ICoinsView& layer, const mw::Hash& output_id) const = 0;
    virtual bool CacheSpendsCoin(const mw::ICoinsView& layer, const mw::Hash& output_id) const = 0;
    // Writes a layer's pending changes into its parent, without a database batch.
    virtual void CommitToParent(mw::ICoinsView& layer) const = 0;
};

// Installed once at start-up, before caches over MWEB views are built.
void SetMWEBCoinsBackend(std::shared_ptr<const MWEBCoinsBackend> backend);
std::shared_ptr<const MWEBCoinsBackend> GetMWEBCoinsBackend();

class CCoinsView
{
public:
    // Copies the coin (also a spent one) and answers whether it is unspent.
    virtual bool FindCoin(const COutPoint& outpoint, ChainCoin& coin) const;
    virtual bool HasCoin(const OutputIndex& index) const;
    // Zero when unknown.
    virtual uint256 BestBlockHash() const;
    virtual std::vector<uint256> HeadBlockHashes() const;
    virtual bool WriteBatch(CoinMap& coins, const uint256& hashBlock, const std::shared_ptr<mw::ICoinsView>& mweb_view);
    virtual std::unique_ptr<CCoinsViewCursor> MakeCursor() const;
    virtual ~CCoinsView() = default;
    virtual size_t EstimatedSize() const { return 0; }
    virtual std::shared_ptr<mw::ICoinsView> MWEBView() const { return nullptr; }
    virtual bool FindMWEBOutput(const mw::Hash& output_id, Output& output) const;
};

// Forwards every question to a base view it does not own.
class CCoinsViewBacked : public CCoinsView
{
protected:
    CCoinsView* base;

public:
    explicit CCoinsViewBacked(CCoinsView* viewIn) : base(viewIn) {}

    bool FindCoin(const COutPoint& outpoint, ChainCoin& coin) const override;
    bool HasCoin(const OutputIndex& index) const override;
    uint256 BestBlockHash() const override;
    std::vector<uint256> HeadBlockHashes() const override;
    bool WriteBatch(CoinMap& coins, const uint256& hashBlock, const std::shared_ptr<mw::ICoinsView>& mweb_view) override;
    std::unique_ptr<CCoinsViewCursor> MakeCursor() const override;
    size_t EstimatedSize() const override;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override;
    bool FindMWEBOutput(const mw::Hash& output_id, Output& output) const override;
    virtual void ReplaceBackend(CCoinsView* viewIn);
};

// Changed coins kept in memory over a base view, with an MWEB cache layer over the
// base's MWEB view. Belongs to one thread at a time.
class CCoinsViewCache : public CCoinsViewBacked
{
protected:
    // Reads fill the cache, so the const queries change these.
    mutable uint256 hashBlock;
    mutable CoinMap cacheCoins;
    mutable size_t cachedCoinsUsage{0};
    std::shared_ptr<mw::ICoinsView> m_mweb_view;
    std::shared_ptr<const MWEBCoinsBackend> m_mweb_backend;

    // The cached entry, fetched from the base when missing; null when the base has none.
    CoinMap::iterator FetchEntry(const COutPoint& outpoint) const;
    void RenewMWEBView();

public:
    // Throws std::logic_error when the base has an MWEB view but no MWEB backend is installed.
    explicit CCoinsViewCache(CCoinsView* baseIn);
    CCoinsViewCache(const CCoinsViewCache&) = delete;

    bool FindCoin(const COutPoint& outpoint, ChainCoin& coin) const override;
    bool HasCoin(const OutputIndex& index) const override;
    uint256 BestBlockHash() const override;
    bool WriteBatch(CoinMap& coins, const uint256& hashBlock, const std::shared_ptr<mw::ICoinsView>& mweb_view) override;
    std::unique_ptr<CCoinsViewCursor> MakeCursor() const override;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override { return m_mweb_view; }
    bool FindMWEBOutput(const mw::Hash& output_id, Output& output) const override;
    void ReplaceBackend(CCoinsView* viewIn) override;

    // The cached or fetched coin, or EmptyCoin.
    const ChainCoin& CoinAt(const COutPoint& outpoint) const;
    // Adds an unspent coin; unspendable scripts are not kept. Without possible_overwrite,
    // replacing an unspent coin throws std::logic_error and changes nothing.
    void PutCoin(const COutPoint& outpoint, ChainCoin&& coin, bool possible_overwrite);
    // Spends a coin, moving it to moveto when given; false when there is none.
    bool MarkSpent(const COutPoint& outpoint, ChainCoin* moveto = nullptr);
    // Without fetching: an unspent cached coin (MWEB ids are never cached here).
    bool HasCachedCoin(const OutputIndex& index) const;
    // Drops an entry that equals the base's; changed entries stay.
    void DropCleanEntry(const OutputIndex& index);
    void SetBestBlockHash(const uint256& hash);
    // Writes every entry to the base and empties the cache, whatever the base answers.
    bool FlushToBase();
    unsigned int EntryCount() const;
    size_t MemoryUsage() const;
    // Rebuilds the empty map with new salt keys, releasing its buckets.
    void ResetMap();
    // A coinbase, or every spent coin or MWEB output present.
    bool HasAllInputs(const CTransaction& tx) const;
};

// Adds the outputs of a transaction. With check, overwriting is allowed where the view
// already has the coin; otherwise only for a coinbase.
void AddTransactionCoins(CCoinsViewCache& cache, const CTransaction& tx, int height, bool check = false);

// The first unspent output of a transaction, or EmptyCoin.
const ChainCoin& FirstUnspentOfTransaction(const CCoinsViewCache& cache, const uint256& txid);

// Stops the process on a failed database read instead of answering wrongly.
class CCoinsViewErrorCatcher final : public CCoinsViewBacked
{
    std::vector<std::function<void()>> m_err_callbacks;

public:
    explicit CCoinsViewErrorCatcher(CCoinsView* view) : CCoinsViewBacked(view) {}

    void AddReadErrCallback(std::function<void()> f) { m_err_callbacks.emplace_back(std::move(f)); }

    bool FindCoin(const COutPoint& outpoint, ChainCoin& coin) const override;
};

#endif // TVR_COINS_H
