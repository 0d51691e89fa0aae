/*
 * Exercises the coin cache as a stack of views: an in-memory map plays the database, one or more
 * caches sit on it, and changes travel down one level at a time when a cache is flushed. Fake MWEB
 * views form a second stack, with layers made by a backend object that is set globally, so it must
 * be set before a cache is built over a base with such a view. The checks compare entry flags, the
 * running memory count against a recount, and the contents of the base after a flush. A seeded
 * random run checks the stack against a model.
 */
#include <coins.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

// A stand-in for the MWEB chain state's views: each view keeps its own records and a
// layer's pending actions, replayed over its parent on lookup.
namespace mw {
class ICoinsView
{
public:
    virtual ~ICoinsView() = default;
};
} // namespace mw

namespace {

// A view with a parent is a layer; one without is the bottom. The bottom gathers actions too once
// a layer over it is committed, and they then override its records.
struct FakeMwebView : mw::ICoinsView {
    std::shared_ptr<FakeMwebView> parent;
    std::map<mw::Hash, UTXO::CPtr> records;                     // bottom view only
    // Kept in order of arrival, and the last one decides: a list of an output followed by null
    // reads as spent.
    std::map<mw::Hash, std::vector<UTXO::CPtr>> actions;        // null = spend
    int commits{0};

    // Null comes back both for an id never seen and for one that was spent, so a caller cannot
    // tell the two apart.
    UTXO::CPtr Lookup(const mw::Hash& id) const
    {
        UTXO::CPtr r;
        if (parent) {
            r = parent->Lookup(id);
        } else if (auto it = records.find(id); it != records.end()) {
            r = it->second;
        }
        // Replayed after the parent has answered, so that this layer's word overrides everything
        // below it.
        if (auto it = actions.find(id); it != actions.end()) {
            for (const auto& a : it->second) r = a;
        }
        return r;
    }
};

// Holds no state of its own. The static casts are unchecked, so every view passed in must be a
// FakeMwebView.
struct FakeMwebBackend : MWEBCoinsBackend {
    std::shared_ptr<mw::ICoinsView> MakeCacheLayer(const std::shared_ptr<mw::ICoinsView>& parent) const override
    {
        auto layer = std::make_shared<FakeMwebView>();
        layer->parent = std::static_pointer_cast<FakeMwebView>(parent);
        return layer;
    }
    UTXO::CPtr LookupUTXO(const mw::ICoinsView& view, const mw::Hash& id) const override
    {
        return static_cast<const FakeMwebView&>(view).Lookup(id);
    }
    // Asks about this layer alone, never its parent. For an id without actions both this and
    // CacheSpendsCoin say false, which means the layer has no opinion and the answer lies further
    // down.
    bool CacheAddsCoin(const mw::ICoinsView& layer, const mw::Hash& id) const override
    {
        const auto& a = static_cast<const FakeMwebView&>(layer).actions;
        auto it = a.find(id);
        return it != a.end() && !it->second.empty() && it->second.back() != nullptr;
    }
    bool CacheSpendsCoin(const mw::ICoinsView& layer, const mw::Hash& id) const override
    {
        const auto& a = static_cast<const FakeMwebView&>(layer).actions;
        auto it = a.find(id);
        return it != a.end() && !it->second.empty() && it->second.back() == nullptr;
    }
    // Appends the layer's actions behind those the parent already has, so the later ones win on
    // lookup: a parent list with one output and a layer list with a null become output, null,
    // which reads as spent. The layer must have a parent.
    void CommitToParent(mw::ICoinsView& layer) const override
    {
        auto& l = static_cast<FakeMwebView&>(layer);
        ++l.commits;
        for (auto& [id, list] : l.actions) {
            auto& dst = l.parent->actions[id];
            dst.insert(dst.end(), list.begin(), list.end());
        }
        // Without this a second commit would append the same actions again.
        l.actions.clear();
    }
};

// A plain map as the bottom view; writes apply dirty entries the way a database would.
class MapView : public CCoinsView
{
public:
    std::map<COutPoint, ChainCoin> coins;
    uint256 best;
    std::shared_ptr<FakeMwebView> mweb;
    mutable int finds{0};
    bool fail_reads{false};
    // Some stores answer true for a spent record they hold.
    bool spent_found{false};

    // A spent record is copied out even when the answer is false, while a missing one leaves the
    // caller's coin as it was.
    bool FindCoin(const COutPoint& outpoint, ChainCoin& coin) const override
    {
        ++finds;
        if (fail_reads) throw std::runtime_error("disk gone");
        auto it = coins.find(outpoint);
        if (it == coins.end()) return false;
        coin = it->second;
        return spent_found || !coin.IsSpent();
    }
    uint256 BestBlockHash() const override { return best; }
    // Empties the map as it goes, clean entries included, and ignores the MWEB view.
    bool WriteBatch(CoinMap& map, const uint256& hash, const std::shared_ptr<mw::ICoinsView>& mweb_view) override
    {
        // The erase sits in the loop's step, so the continue below passes through it as well.
        for (auto it = map.begin(); it != map.end(); it = map.erase(it)) {
            if (!(it->second.flags & CachedCoin::DIRTY)) continue;
            if (it->second.coin.IsSpent()) {
                coins.erase(it->first);
            } else {
                coins[it->first] = it->second.coin;
            }
        }
        if (!hash.IsNull()) best = hash;
        return true;
    }
    std::shared_ptr<mw::ICoinsView> MWEBView() const override { return mweb; }
};

// Exposes the entries so that tests can check flags and the usage count.
class TestCache : public CCoinsViewCache
{
public:
    using CCoinsViewCache::CCoinsViewCache;

    const CoinMap& Map() const { return cacheCoins; }
    size_t Usage() const { return cachedCoinsUsage; }
    // Looks in the map without fetching. An absent entry gives -1 and a clean one 0, so tests can
    // tell them apart.
    int FlagsOf(const COutPoint& o) const
    {
        auto it = cacheCoins.find(o);
        return it == cacheCoins.end() ? -1 : it->second.flags;
    }
    // Adds up the memory from scratch; the cache's running count must equal this after each
    // change.
    size_t RecountedUsage() const
    {
        size_t n = 0;
        for (const auto& [o, e] : cacheCoins) n += e.coin.DynamicMemoryUsage();
        return n;
    }
};

// The fixed last byte keeps Id(0) from being the null hash.
uint256 Id(unsigned char b)
{
    uint256 h;
    h.begin()[0] = b;
    h.begin()[31] = 0x5a;
    return h;
}

CScript ScriptOfSize(size_t n, unsigned char fill = 0x51)
{
    std::vector<unsigned char> bytes(n, fill);
    return CScript(bytes.begin(), bytes.end());
}

// The default script fits inline and adds nothing to the usage count, so tests about usage pass a
// larger size.
ChainCoin Coin(CAmount value, size_t script_size = 25, int height = 7)
{
    return ChainCoin(CTxOut(value, ScriptOfSize(script_size)), height, false, false);
}

mw::Hash MwebId(unsigned char b)
{
    std::array<uint8_t, 32> bytes{};
    bytes[0] = b;
    return mw::Hash(bytes);
}

// Varies both proof and commitment with b, because the tests need outputs with different ids.
UTXO::CPtr MwebUtxo(unsigned char b)
{
    std::vector<uint8_t> proof(675, b);
    std::vector<uint8_t> commit(33, 0);
    commit[0] = 0x08;
    commit[1] = b;
    Output out(Commitment(commit), PublicKey(), PublicKey(), OutputMessage(), std::make_shared<RangeProof>(proof), Signature());
    return std::make_shared<UTXO>(10, mmr::LeafIndex::ForLeaf(b), out);
}

const COutPoint A(Id(1), 0);
const COutPoint B(Id(2), 1);

} // namespace

TEST(CoinsTests, ClearedCoinIsSpentAndReleasesItsScript)
{
    ChainCoin c(CTxOut(5, ScriptOfSize(100)), 123, true, true);
    EXPECT_FALSE(c.IsSpent());
    EXPECT_EQ(c.DynamicMemoryUsage(), 128u);  // 100 bytes rounded: ((100 + 31) / 16) * 16
    c.Clear();
    EXPECT_TRUE(c.IsSpent());
    EXPECT_EQ(c.output.nValue, -1);
    EXPECT_TRUE(c.output.scriptPubKey.empty());
    EXPECT_EQ(c.DynamicMemoryUsage(), 0u);
    EXPECT_EQ(c.height, 0u);
    EXPECT_FALSE(c.IsCoinBase());
    EXPECT_FALSE(c.isPegOut);
    // Inline scripts (28 bytes or less) hold no heap memory.
    EXPECT_EQ(Coin(1, 28).DynamicMemoryUsage(), 0u);
    // The first size on the heap: (29 + 31) / 16 is 3 in whole numbers, and 3 * 16 = 48.
    EXPECT_EQ(Coin(1, 29).DynamicMemoryUsage(), 48u);
    EXPECT_TRUE(EmptyCoin.IsSpent());
    EXPECT_EQ(MaxOutputsPerBlock, 111111u);
}

TEST(CoinsTests, UnspendableCoinsAreNotCached)
{
    MapView base;
    TestCache cache(&base);
    ChainCoin op_return(CTxOut(0, CScript() << OP_RETURN), 1, false, false);
    cache.PutCoin(A, std::move(op_return), false);
    cache.PutCoin(B, Coin(1, 10001), false);
    EXPECT_EQ(cache.EntryCount(), 0u);
    EXPECT_EQ(cache.Usage(), 0u);
    // 10000 bytes is still spendable.
    cache.PutCoin(B, Coin(1, 10000), false);
    EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST(CoinsTests, PutCoinFlags)
{
    MapView base;
    base.coins[B] = ChainCoin();  // the base holds a spent coin at B
    // Without this the base would answer false for B, and no entry would be cached to check.
    base.spent_found = true;
    TestCache cache(&base);

    cache.PutCoin(A, Coin(1), false);
    // No unspent coin can lie below when overwriting is ruled out, so FRESH is set and a later
    // spend may simply drop the entry.
    EXPECT_EQ(cache.FlagsOf(A), CachedCoin::DIRTY | CachedCoin::FRESH);

    // A fetched spent coin is FRESH; putting over it without overwrite keeps it FRESH.
    EXPECT_FALSE(cache.HasCoin(B));
    EXPECT_EQ(cache.FlagsOf(B), CachedCoin::FRESH);
    cache.PutCoin(B, Coin(2), false);
    EXPECT_EQ(cache.FlagsOf(B), CachedCoin::DIRTY | CachedCoin::FRESH);

    // Over a spent DIRTY entry: DIRTY only.
    const COutPoint c(Id(3), 0);
    base.coins[c] = Coin(3);
    base.spent_found = false;
    ASSERT_TRUE(cache.MarkSpent(c));
    EXPECT_EQ(cache.FlagsOf(c), CachedCoin::DIRTY);
    cache.PutCoin(c, Coin(4), false);
    // FRESH would be wrong here, since the base still holds Coin(3): spending the new coin would
    // then drop the entry, and the old coin would show through again.
    EXPECT_EQ(cache.FlagsOf(c), CachedCoin::DIRTY);

    // possible_overwrite never marks FRESH.
    const COutPoint d(Id(4), 0);
    cache.PutCoin(d, Coin(5), true);
    EXPECT_EQ(cache.FlagsOf(d), CachedCoin::DIRTY);
}

TEST(CoinsTests, RefusedOverwriteLeavesEntryAndUsageExact)
{
    MapView base;
    TestCache cache(&base);
    cache.PutCoin(A, Coin(1, 100), false);
    const size_t usage = cache.MemoryUsage();
    ASSERT_EQ(cache.Usage(), 128u);
    try {
        cache.PutCoin(A, Coin(2, 40), false);
        FAIL() << "overwrite accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempted to overwrite an unspent coin (when possible_overwrite is false)");
    }
    EXPECT_EQ(cache.Usage(), 128u);
    EXPECT_EQ(cache.Usage(), cache.RecountedUsage());
    EXPECT_EQ(cache.MemoryUsage(), usage);
    EXPECT_EQ(cache.CoinAt(A).output.nValue, 1);
    // With possible_overwrite the replacement goes through and is counted.
    cache.PutCoin(A, Coin(2, 40), true);
    // The old 128 bytes come off and (40 + 31) / 16 * 16 = 64 go on.
    EXPECT_EQ(cache.Usage(), 64u);
    EXPECT_EQ(cache.Usage(), cache.RecountedUsage());
}

TEST(CoinsTests, MarkSpentFreshAndFetchedEntries)
{
    MapView base;
    // Scripts of 50 bytes live on the heap, so a usage of 0 further down shows that spending gave
    // the memory back.
    base.coins[B] = Coin(20, 50);
    TestCache cache(&base);

    cache.PutCoin(A, Coin(10, 50), false);
    ChainCoin moved;
    ASSERT_TRUE(cache.MarkSpent(A, &moved));
    EXPECT_EQ(moved.output.nValue, 10);
    EXPECT_EQ(cache.FlagsOf(A), -1);  // FRESH: gone

    ASSERT_TRUE(cache.MarkSpent(B));
    // The spent entry has to stay, because the flush must still erase the coin from the base.
    EXPECT_EQ(cache.FlagsOf(B), CachedCoin::DIRTY);
    EXPECT_TRUE(cache.CoinAt(B).IsSpent());
    EXPECT_EQ(cache.Usage(), 0u);
    EXPECT_FALSE(cache.MarkSpent(COutPoint(Id(9), 9)));

    ASSERT_TRUE(cache.FlushToBase());
    EXPECT_EQ(base.coins.count(B), 0u);
    EXPECT_EQ(base.coins.count(A), 0u);
    EXPECT_EQ(cache.EntryCount(), 0u);
    EXPECT_EQ(cache.Usage(), 0u);
}

TEST(CoinsTests, FindCoinCopiesSpentEntries)
{
    MapView base;
    TestCache cache(&base);
    base.coins[A] = Coin(5);
    ASSERT_TRUE(cache.MarkSpent(A));
    // Given another value first, so that a copied spent coin can be told from an untouched one.
    ChainCoin out = Coin(99);
    EXPECT_FALSE(cache.FindCoin(A, out));
    EXPECT_TRUE(out.IsSpent());
    ChainCoin missing = Coin(98);
    EXPECT_FALSE(cache.FindCoin(B, missing));
    EXPECT_EQ(missing.output.nValue, 98);  // nothing copied for a missing coin
    EXPECT_EQ(cache.EntryCount(), 1u);     // and nothing inserted
}

TEST(CoinsTests, WriteBatchMergesChildEntries)
{
    MapView base;
    TestCache parent(&base);
    {
        // A fresh spent child entry with no parent entry adds nothing.
        TestCache child(&parent);
        child.PutCoin(A, Coin(1), false);
        CoinMap map;
        CachedCoin entry;  // spent
        entry.flags = CachedCoin::DIRTY | CachedCoin::FRESH;
        map.emplace(B, entry);
        EXPECT_TRUE(parent.WriteBatch(map, Id(7), nullptr));
        EXPECT_EQ(parent.EntryCount(), 0u);
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(parent.BestBlockHash(), Id(7));
        ASSERT_TRUE(child.FlushToBase());
        // With no entry of its own for A, the parent takes over the child's FRESH flag too.
        EXPECT_EQ(parent.FlagsOf(A), CachedCoin::DIRTY | CachedCoin::FRESH);
    }
    {
        // Clean child entries are skipped; a FRESH child over an unspent parent coin is a bug.
        CoinMap map;
        CachedCoin clean(Coin(7));
        map.emplace(B, clean);
        CachedCoin bad(Coin(8));
        bad.flags = CachedCoin::DIRTY | CachedCoin::FRESH;
        // The parent holds A unspent from the block above, which contradicts the claim in FRESH
        // that nothing unspent lies below.
        map.emplace(A, bad);
        try {
            parent.WriteBatch(map, uint256(), nullptr);
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "FRESH flag misapplied to coin that exists in parent cache");
        }
        // The hash map's order is unspecified, so B may or may not be visited before the throw;
        // either way it must not be added.
        EXPECT_EQ(parent.FlagsOf(B), -1);
    }
    {
        // A spent child entry over a FRESH parent entry erases it; over a non-FRESH one it stays spent and DIRTY.
        base.coins[B] = Coin(3);
        TestCache child(&parent);
        ASSERT_TRUE(child.MarkSpent(A));
        ASSERT_TRUE(child.MarkSpent(B));
        ASSERT_TRUE(child.FlushToBase());
        EXPECT_EQ(parent.FlagsOf(A), -1);
        EXPECT_EQ(parent.FlagsOf(B), CachedCoin::DIRTY);
        EXPECT_EQ(parent.Usage(), parent.RecountedUsage());
    }
}

TEST(CoinsTests, FlushAndDropKeepTheUsageCount)
{
    MapView base;
    base.coins[A] = Coin(1, 60);
    TestCache cache(&base);
    EXPECT_EQ(cache.CoinAt(A).output.nValue, 1);
    EXPECT_EQ(cache.FlagsOf(A), 0);
    const size_t entry_bytes = Coin(1, 60).DynamicMemoryUsage();
    EXPECT_EQ(cache.Usage(), entry_bytes);
    cache.PutCoin(B, Coin(2, 200), false);
    // Two entries at 128 bytes, the bucket array at 8 bytes a bucket, rounded up, and the scripts:
    // (60 + 31) / 16 * 16 = 80 and (200 + 31) / 16 * 16 = 224.
    EXPECT_EQ(cache.MemoryUsage(),
              2 * 128 + ((cache.Map().bucket_count() * 8 + 31) / 16) * 16 + entry_bytes + Coin(2, 200).DynamicMemoryUsage());

    EXPECT_TRUE(cache.HasCachedCoin(A));
    EXPECT_FALSE(cache.HasCachedCoin(COutPoint(Id(5), 0)));
    // The one lookup came from CoinAt(A); PutCoin takes the caller's word and asks nothing of the
    // base.
    EXPECT_EQ(base.finds, 1);  // HasCachedCoin does not fetch
    EXPECT_FALSE(cache.HasCachedCoin(MwebId(1)));

    cache.DropCleanEntry(B);   // DIRTY: stays
    cache.DropCleanEntry(MwebId(1));
    EXPECT_EQ(cache.EntryCount(), 2u);
    cache.DropCleanEntry(A);
    EXPECT_EQ(cache.EntryCount(), 1u);
    EXPECT_EQ(cache.Usage(), Coin(2, 200).DynamicMemoryUsage());

    EXPECT_TRUE(cache.FlushToBase());
    EXPECT_EQ(cache.EntryCount(), 0u);
    EXPECT_EQ(cache.Usage(), 0u);
    EXPECT_EQ(base.coins.at(B).output.nValue, 2);
    // ResetMap insists on an empty map, hence the flush before it. Only the bucket array is left
    // to count.
    cache.ResetMap();
    EXPECT_EQ(cache.MemoryUsage(), ((cache.Map().bucket_count() * 8 + 31) / 16) * 16);
}

TEST(CoinsTests, BestBlockHashIsFetchedOnce)
{
    MapView base;
    base.best = Id(1);
    CCoinsViewCache cache(&base);
    EXPECT_EQ(cache.BestBlockHash(), Id(1));
    base.best = Id(2);
    // The first answer is kept, so a change made directly in the base goes unseen.
    EXPECT_EQ(cache.BestBlockHash(), Id(1));
    cache.SetBestBlockHash(Id(3));
    EXPECT_EQ(cache.BestBlockHash(), Id(3));
    EXPECT_THROW(cache.MakeCursor(), std::logic_error);
    CCoinsView plain;
    EXPECT_EQ(plain.BestBlockHash(), uint256());
    EXPECT_EQ(plain.MakeCursor(), nullptr);
}

TEST(CoinsTests, FirstUnspentOfTransaction)
{
    MapView base;
    CCoinsViewCache cache(&base);
    EXPECT_TRUE(FirstUnspentOfTransaction(cache, Id(1)).IsSpent());
    // Every index from 0 to 111110 misses and costs one lookup in the base.
    EXPECT_EQ(base.finds, 111111);
    base.coins[COutPoint(Id(2), 3)] = Coin(33);
    EXPECT_EQ(FirstUnspentOfTransaction(cache, Id(2)).output.nValue, 33);
}

TEST(CoinsTests, TransactionCoinsAndInputs)
{
    MapView base;
    TestCache cache(&base);

    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vout.emplace_back(50, ScriptOfSize(25));
    const CTransaction cb(coinbase);
    EXPECT_TRUE(cache.HasAllInputs(cb));
    AddTransactionCoins(cache, cb, 100);
    EXPECT_TRUE(cache.CoinAt(COutPoint(cb.GetHash(), 0)).IsCoinBase());
    EXPECT_EQ(cache.CoinAt(COutPoint(cb.GetHash(), 0)).height, 100u);
    // A coinbase may be added again (overwrite allowed); others may not.
    AddTransactionCoins(cache, cb, 101);
    EXPECT_EQ(cache.CoinAt(COutPoint(cb.GetHash(), 0)).height, 101u);

    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(cb.GetHash(), 0));
    spend.vin.emplace_back(COutPoint(Id(9), 0));
    spend.vout.emplace_back(10, ScriptOfSize(25));
    spend.vout.emplace_back(10, ScriptOfSize(22));
    spend.m_is_hogex = true;
    const CTransaction tx(spend);
    EXPECT_FALSE(cache.HasAllInputs(tx));
    // Seen only because the miss above was not remembered in the cache.
    base.coins[COutPoint(Id(9), 0)] = Coin(1);
    EXPECT_TRUE(cache.HasAllInputs(tx));

    AddTransactionCoins(cache, tx, 5);
    EXPECT_FALSE(cache.CoinAt(COutPoint(tx.GetHash(), 0)).isPegOut);
    EXPECT_TRUE(cache.CoinAt(COutPoint(tx.GetHash(), 1)).isPegOut);
    EXPECT_THROW(AddTransactionCoins(cache, tx, 6), std::logic_error);
    AddTransactionCoins(cache, tx, 6, true);
    EXPECT_EQ(cache.CoinAt(COutPoint(tx.GetHash(), 1)).height, 6u);
}

TEST(CoinsTests, MwebIdsWithoutMwebView)
{
    MapView base;
    CCoinsViewCache cache(&base);
    EXPECT_EQ(cache.MWEBView(), nullptr);
    EXPECT_FALSE(cache.HasCoin(MwebId(1)));
    Output out;
    EXPECT_FALSE(cache.FindMWEBOutput(MwebId(1), out));
    EXPECT_FALSE(base.HasCoin(MwebId(1)));
}

TEST(CoinsTests, MwebViewLayers)
{
    // Needed before any cache is built here, as the constructor asks the backend for a layer.
    // Being global, it is set back to null near the end.
    SetMWEBCoinsBackend(std::make_shared<FakeMwebBackend>());
    MapView base;
    base.mweb = std::make_shared<FakeMwebView>();
    const auto known = MwebUtxo(1);
    base.mweb->records[known->GetOutputID()] = known;

    TestCache parent(&base);
    ASSERT_NE(parent.MWEBView(), nullptr);
    // The cache works on a layer of its own, so its pending actions stay out of the base's view.
    EXPECT_NE(parent.MWEBView(), base.mweb);
    EXPECT_TRUE(base.HasCoin(known->GetOutputID()));
    EXPECT_TRUE(parent.HasCoin(known->GetOutputID()));  // falls back to the base

    TestCache child(&parent);
    auto layer = std::static_pointer_cast<FakeMwebView>(child.MWEBView());
    const auto added = MwebUtxo(2);
    layer->actions[added->GetOutputID()].push_back(added);
    layer->actions[known->GetOutputID()].push_back(nullptr);

    EXPECT_TRUE(child.HasCoin(added->GetOutputID()));
    EXPECT_FALSE(child.HasCoin(known->GetOutputID()));
    EXPECT_FALSE(parent.HasCoin(added->GetOutputID()));
    Output out;
    ASSERT_TRUE(child.FindMWEBOutput(added->GetOutputID(), out));
    EXPECT_EQ(out.GetOutputID(), added->GetOutputID());
    EXPECT_FALSE(child.FindMWEBOutput(known->GetOutputID(), out));
    EXPECT_FALSE(child.FindMWEBOutput(MwebId(77), out));

    // An MWEB input is found through the layers as well.
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1, ScriptOfSize(22));
    EXPECT_TRUE(child.HasAllInputs(CTransaction(mtx)));

    // Flushing commits the child's layer into the parent's.
    ASSERT_TRUE(child.FlushToBase());
    EXPECT_EQ(layer->commits, 1);
    EXPECT_TRUE(parent.HasCoin(added->GetOutputID()));
    EXPECT_FALSE(parent.HasCoin(known->GetOutputID()));

    // A new backend view renews the layer; cached coins stay.
    parent.PutCoin(A, Coin(1), false);
    MapView other;
    other.mweb = std::make_shared<FakeMwebView>();
    // The actions committed above stay with the old layer, so the added output is no longer found.
    parent.ReplaceBackend(&other);
    EXPECT_FALSE(parent.HasCoin(added->GetOutputID()));
    EXPECT_EQ(std::static_pointer_cast<FakeMwebView>(parent.MWEBView())->parent, other.mweb);
    EXPECT_EQ(parent.EntryCount(), 1u);
    MapView none;
    parent.ReplaceBackend(&none);
    EXPECT_EQ(parent.MWEBView(), nullptr);

    SetMWEBCoinsBackend(nullptr);
    // The base has a view but there is no backend to make a layer, so construction fails; over
    // none it succeeds.
    EXPECT_THROW(CCoinsViewCache{&other}, std::logic_error);
    CCoinsViewCache without(&none);
    EXPECT_FALSE(without.HasCoin(MwebId(1)));
}

TEST(CoinsTests, RandomOperationsMatchAModel)
{
    // A fixed seed gives the same run each time, so a failure can be repeated.
    std::mt19937 rng(7);
    MapView base;
    std::map<COutPoint, CAmount> model;
    std::vector<COutPoint> points;
    for (unsigned char i = 0; i < 40; ++i) points.emplace_back(Id(i), i % 3);

    for (int round = 0; round < 30; ++round) {
        // New caches over the same base: each round starts from what the last one flushed.
        TestCache top_parent(&base);
        TestCache top(&top_parent);
        std::vector<TestCache*> layers{&top_parent, &top};
        for (int step = 0; step < 200; ++step) {
            TestCache& c = *layers[rng() % layers.size()];
            // Only the top layer may be changed while it has children over it.
            TestCache& target = (&c == &top_parent) ? top : c;
            const COutPoint& o = points[rng() % points.size()];
            switch (rng() % 4) {
            case 0: {
                const CAmount v = 1 + rng() % 1000;
                // About half the scripts are inline and half take 29 to 128 bytes on the heap.
                const size_t size = rng() % 2 ? 25 : 29 + rng() % 100;
                // Passing false over an unspent coin would throw, while passing true each time
                // would never produce a FRESH entry.
                const bool unspent = target.HasCoin(o);
                if (unspent) {
                    target.PutCoin(o, Coin(v, size), true);
                } else {
                    target.PutCoin(o, Coin(v, size), false);
                }
                model[o] = v;
                break;
            }
            case 1:
                target.MarkSpent(o);
                model.erase(o);
                break;
            case 2: {
                const auto it = model.find(o);
                EXPECT_EQ(target.CoinAt(o).IsSpent(), it == model.end());
                if (it != model.end()) {
                    EXPECT_EQ(target.CoinAt(o).output.nValue, it->second);
                }
                break;
            }
            case 3:
                // May remove a clean entry but must not change what is read later, so the model
                // stays as it is.
                target.DropCleanEntry(o);
                break;
            }
            for (TestCache* l : layers) ASSERT_EQ(l->Usage(), l->RecountedUsage());
        }
        // Top goes first, so that its changes are in top_parent when that is written to the base.
        ASSERT_TRUE(top.FlushToBase());
        ASSERT_TRUE(top_parent.FlushToBase());
        std::map<COutPoint, CAmount> in_base;
        for (const auto& [o, coin] : base.coins) {
            if (!coin.IsSpent()) in_base[o] = coin.output.nValue;
        }
        ASSERT_EQ(in_base, model) << "round " << round;
    }
}

TEST(CoinsDeathTests, FatalChecks)
{
    MapView base;
    CCoinsViewCache cache(&base);
    // The death check runs in a child process, so cache is unchanged here. The pattern is a
    // regular expression, hence the escaped brackets.
    EXPECT_DEATH(cache.PutCoin(A, ChainCoin(), false), "!coin.IsSpent\\(\\)");
    cache.PutCoin(A, Coin(1), false);
    EXPECT_DEATH(cache.ResetMap(), "cacheCoins.size\\(\\) == 0");
}

TEST(CoinsDeathTests, ErrorCatcherRunsCallbacksAndStops)
{
    MapView base;
    base.fail_reads = true;
    CCoinsViewErrorCatcher catcher(&base);
    // Written to stderr because the death check matches against it; the pattern also fixes the
    // order of the two.
    catcher.AddReadErrCallback([] { fprintf(stderr, "first callback\n"); });
    catcher.AddReadErrCallback([] { fprintf(stderr, "second callback\n"); });
    ChainCoin coin;
    EXPECT_DEATH(catcher.FindCoin(A, coin), "first callback\nsecond callback");
    base.fail_reads = false;
    base.coins[A] = Coin(4);
    EXPECT_TRUE(catcher.FindCoin(A, coin));
    EXPECT_EQ(coin.output.nValue, 4);
}
