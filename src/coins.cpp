/*
 * Layers views of unspent outputs, each answering from its own data or from the view beneath it.
 * CCoinsViewCache loads coins from its base on first use, records additions and spends in
 * cacheCoins, and hands them down through FlushToBase to the base's WriteBatch. DIRTY marks an
 * entry the base must hear about; FRESH marks one for which the base holds no unspent coin, so it
 * can vanish without a trace once spent. MWEB outputs travel beside this in a separate layer
 * managed by a shared backend. The running memory count must be adjusted with every change to an
 * entry.
 */
#include <coins.h>

#include <crypto/siphash.h>
#include <logging.h>
#include <random.h>

#include <cassert>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace {

// The allocator's rounding of a heap block of n bytes.
size_t RoundedHeapBytes(size_t n)
{
    // Adds overhead and rounds up to 16: 1 byte counts as 32 and 17 bytes as 48. Zero means no
    // heap block at all.
    return n == 0 ? 0 : ((n + 31) / 16) * 16;
}

bool IsUnspendableScript(const CScript& script)
{
    // The empty test guards the read of script[0]. A script of exactly 10000 bytes still counts as
    // spendable.
    return (!script.empty() && script[0] == OP_RETURN) || script.size() > 10000;
}

// Guards the pointer only. The getter returns a shared_ptr copy, so a caller's backend stays alive
// if another thread installs a new one.
std::mutex g_mweb_backend_mutex;
std::shared_ptr<const MWEBCoinsBackend> g_mweb_backend;

} // namespace

// Leaves the coin in its spent state. Releasing the script's storage matters for the accounting:
// MarkSpent subtracts the usage before clearing and adds nothing afterwards.
void ChainCoin::Clear()
{
    output.SetNull();
    output.scriptPubKey.shrink_to_fit();
    isCoinBase = 0;
    height = 0;
    isPegOut = false;
}

// Covers only the script's heap block; the fixed size of an entry is counted in MemoryUsage.
size_t ChainCoin::DynamicMemoryUsage() const
{
    return RoundedHeapBytes(output.scriptPubKey.allocated_memory());
}

// Draws two random keys for each hasher built, so the bucket order differs between runs and must
// not be relied on.
OutPointSaltedHash::OutPointSaltedHash()
    : m_k0(GetUniformRandom(std::numeric_limits<uint64_t>::max())),
      m_k1(GetUniformRandom(std::numeric_limits<uint64_t>::max()))
{
}

size_t OutPointSaltedHash::operator()(const COutPoint& outpoint) const
{
    return SipHash24OfHashAndIndex(m_k0, m_k1, std::span<const unsigned char, 32>(outpoint.hash.data(), 32), outpoint.n);
}

void SetMWEBCoinsBackend(std::shared_ptr<const MWEBCoinsBackend> backend)
{
    std::lock_guard<std::mutex> lock(g_mweb_backend_mutex);
    g_mweb_backend = std::move(backend);
}

std::shared_ptr<const MWEBCoinsBackend> GetMWEBCoinsBackend()
{
    std::lock_guard<std::mutex> lock(g_mweb_backend_mutex);
    return g_mweb_backend;
}

// --- CCoinsView: neutral answers

bool CCoinsView::FindCoin(const COutPoint&, ChainCoin&) const { return false; }

// An MWEB id needs both a view and an installed backend, and without either the answer is false.
// For an outpoint the virtual FindCoin decides, so a derived view gets a working HasCoin by
// overriding FindCoin alone.
bool CCoinsView::HasCoin(const OutputIndex& index) const
{
    if (const auto* id = std::get_if<mw::Hash>(&index)) {
        const auto view = MWEBView();
        if (!view) return false;
        const auto backend = GetMWEBCoinsBackend();
        return backend && backend->LookupUTXO(*view, *id) != nullptr;
    }
    ChainCoin coin;
    return FindCoin(std::get<COutPoint>(index), coin);
}

uint256 CCoinsView::BestBlockHash() const { return uint256(); }
std::vector<uint256> CCoinsView::HeadBlockHashes() const { return {}; }
// False tells the caller that nothing was stored.
bool CCoinsView::WriteBatch(CoinMap&, const uint256&, const std::shared_ptr<mw::ICoinsView>&) { return false; }
std::unique_ptr<CCoinsViewCursor> CCoinsView::MakeCursor() const { return nullptr; }
bool CCoinsView::FindMWEBOutput(const mw::Hash&, Output&) const { return false; }

// --- CCoinsViewBacked: forwards

bool CCoinsViewBacked::FindCoin(const COutPoint& outpoint, ChainCoin& coin) const { return base->FindCoin(outpoint, coin); }
bool CCoinsViewBacked::HasCoin(const OutputIndex& index) const { return base->HasCoin(index); }
uint256 CCoinsViewBacked::BestBlockHash() const { return base->BestBlockHash(); }
std::vector<uint256> CCoinsViewBacked::HeadBlockHashes() const { return base->HeadBlockHashes(); }
bool CCoinsViewBacked::WriteBatch(CoinMap& coins, const uint256& hashBlock, const std::shared_ptr<mw::ICoinsView>& mweb_view)
{
    return base->WriteBatch(coins, hashBlock, mweb_view);
}
std::unique_ptr<CCoinsViewCursor> CCoinsViewBacked::MakeCursor() const { return base->MakeCursor(); }
size_t CCoinsViewBacked::EstimatedSize() const { return base->EstimatedSize(); }
std::shared_ptr<mw::ICoinsView> CCoinsViewBacked::MWEBView() const { return base->MWEBView(); }
bool CCoinsViewBacked::FindMWEBOutput(const mw::Hash& output_id, Output& output) const
{
    return base->FindMWEBOutput(output_id, output);
}
// Stores the raw pointer without taking ownership, so the new base must outlive this view.
void CCoinsViewBacked::ReplaceBackend(CCoinsView* viewIn) { base = viewIn; }

// --- CCoinsViewCache

CCoinsViewCache::CCoinsViewCache(CCoinsView* baseIn) : CCoinsViewBacked(baseIn)
{
    // Calls into the base at once, so a cache cannot be constructed on a null base.
    RenewMWEBView();
}

// Starts an empty MWEB layer on top of the base's view and drops the old layer with its pending
// changes. The view and its backend are set or reset together, which is why later methods test
// only m_mweb_view before using m_mweb_backend.
void CCoinsViewCache::RenewMWEBView()
{
    const auto parent = base->MWEBView();
    if (!parent) {
        m_mweb_view.reset();
        m_mweb_backend.reset();
        return;
    }
    auto backend = GetMWEBCoinsBackend();
    if (!backend) throw std::logic_error("CCoinsViewCache: no MWEB coins backend for the base's MWEB view");
    m_mweb_view = backend->MakeCacheLayer(parent);
    m_mweb_backend = std::move(backend);
}

// Entries in cacheCoins are kept, including those read from the old base. The base must be set
// first, since the renewal reads its MWEB view.
void CCoinsViewCache::ReplaceBackend(CCoinsView* viewIn)
{
    base = viewIn;
    RenewMWEBView();
}

// Fills the cache even from const methods. An outpoint the base does not find is not remembered,
// so asking again reaches the base again.
CoinMap::iterator CCoinsViewCache::FetchEntry(const COutPoint& outpoint) const
{
    auto it = cacheCoins.find(outpoint);
    if (it != cacheCoins.end()) return it;
    ChainCoin coin;
    if (!base->FindCoin(outpoint, coin)) return cacheCoins.end();
    it = cacheCoins.emplace(outpoint, CachedCoin(std::move(coin))).first;
    // The base holds only a spent coin here, so there is nothing unspent below and the entry may
    // be dropped instead of flushed.
    if (it->second.coin.IsSpent()) it->second.flags = CachedCoin::FRESH;
    cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
    return it;
}

bool CCoinsViewCache::FindCoin(const COutPoint& outpoint, ChainCoin& coin) const
{
    const auto it = FetchEntry(outpoint);
    if (it == cacheCoins.end()) return false;
    // A spent entry is copied out as well, though the result is false.
    coin = it->second.coin;
    return !coin.IsSpent();
}

bool CCoinsViewCache::HasCoin(const OutputIndex& index) const
{
    if (const auto* id = std::get_if<mw::Hash>(&index)) {
        if (!m_mweb_view) return false;
        // The layer's own additions and spends are asked before the base, because the base does
        // not know of them until a flush.
        if (m_mweb_backend->CacheAddsCoin(*m_mweb_view, *id)) return true;
        if (m_mweb_backend->CacheSpendsCoin(*m_mweb_view, *id)) return false;
        return base->HasCoin(index);
    }
    const auto it = FetchEntry(std::get<COutPoint>(index));
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

uint256 CCoinsViewCache::BestBlockHash() const
{
    // Fetched on first use and then kept. A null hash means "not known yet", so it is asked for
    // again on the next call.
    if (hashBlock.IsNull()) hashBlock = base->BestBlockHash();
    return hashBlock;
}

std::unique_ptr<CCoinsViewCursor> CCoinsViewCache::MakeCursor() const
{
    // Does not forward as CCoinsViewBacked does; a cursor over the base would miss the changes
    // still pending here.
    throw std::logic_error("CCoinsViewCache cursor iteration not supported.");
}

bool CCoinsViewCache::FindMWEBOutput(const mw::Hash& output_id, Output& output) const
{
    if (!m_mweb_view) return false;
    if (m_mweb_backend->CacheAddsCoin(*m_mweb_view, output_id)) {
        const UTXO::CPtr utxo = m_mweb_backend->LookupUTXO(*m_mweb_view, output_id);
        // The layer has just said that it adds this output, so a failed lookup means its state is
        // inconsistent.
        assert(utxo != nullptr);
        output = utxo->GetOutput();
        return true;
    }
    if (m_mweb_backend->CacheSpendsCoin(*m_mweb_view, output_id)) return false;
    return base->FindMWEBOutput(output_id, output);
}

// The reference points into cacheCoins and ends when the entry is erased, for instance by
// MarkSpent or a flush. Copy the coin if it is needed longer.
const ChainCoin& CCoinsViewCache::CoinAt(const COutPoint& outpoint) const
{
    const auto it = FetchEntry(outpoint);
    return it == cacheCoins.end() ? EmptyCoin : it->second.coin;
}

// Adds or replaces a coin without reading the base. The caller must pass possible_overwrite as
// true whenever an unspent version may exist, as only a version already in this cache can be
// detected. Unspendable outputs are dropped silently.
void CCoinsViewCache::PutCoin(const COutPoint& outpoint, ChainCoin&& coin, bool possible_overwrite)
{
    assert(!coin.IsSpent());
    if (IsUnspendableScript(coin.output.scriptPubKey)) return;
    auto [it, inserted] = cacheCoins.try_emplace(outpoint);
    bool fresh = false;
    if (!possible_overwrite) {
        // Refuse before touching the usage count, so a refused add leaves it exact.
        if (!it->second.coin.IsSpent()) {
            throw std::logic_error("Attempted to overwrite an unspent coin (when possible_overwrite is false)");
        }
        // A DIRTY entry that is spent may hold a spend the base has not seen. Marking it FRESH
        // would let the next spend erase it, and the base would keep the old coin as unspent.
        fresh = !(it->second.flags & CachedCoin::DIRTY);
    }
    // A newly inserted entry has added nothing to the count yet, so only an existing one is
    // subtracted.
    if (!inserted) cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    it->second.coin = std::move(coin);
    it->second.flags |= CachedCoin::DIRTY | (fresh ? CachedCoin::FRESH : 0);
    cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
}

bool CCoinsViewCache::MarkSpent(const COutPoint& outpoint, ChainCoin* moveto)
{
    const auto it = FetchEntry(outpoint);
    if (it == cacheCoins.end()) return false;
    // Subtracted before the move below, which may empty the script and change the figure.
    cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    if (moveto) *moveto = std::move(it->second.coin);
    // The base has no unspent version, so the entry can go. Otherwise a cleared DIRTY entry stays
    // behind to carry the spend down at the next flush.
    if (it->second.flags & CachedCoin::FRESH) {
        cacheCoins.erase(it);
    } else {
        it->second.flags |= CachedCoin::DIRTY;
        it->second.coin.Clear();
    }
    return true;
}

// Looks only in this cache and loads nothing. MWEB ids always give false.
bool CCoinsViewCache::HasCachedCoin(const OutputIndex& index) const
{
    const auto* outpoint = std::get_if<COutPoint>(&index);
    if (!outpoint) return false;
    const auto it = cacheCoins.find(*outpoint);
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

void CCoinsViewCache::DropCleanEntry(const OutputIndex& index)
{
    const auto* outpoint = std::get_if<COutPoint>(&index);
    if (!outpoint) return;
    const auto it = cacheCoins.find(*outpoint);
    // Only an entry without flags can be read again from the base unchanged; dropping a DIRTY one
    // would lose a change.
    if (it != cacheCoins.end() && it->second.flags == 0) {
        cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
        cacheCoins.erase(it);
    }
}

void CCoinsViewCache::SetBestBlockHash(const uint256& hash)
{
    hashBlock = hash;
}

bool CCoinsViewCache::WriteBatch(CoinMap& coins, const uint256& hashBlockIn, const std::shared_ptr<mw::ICoinsView>& mweb_view)
{
    // Everything that can refuse the batch runs before anything changes here, so that a
    // failed flush leaves this cache as it was: the coins' check first, then the MWEB
    // layer's commit (a layer left half-changed by a failure refuses it).
    for (const auto& [outpoint, child] : coins) {
        // A child marks a coin FRESH on the claim that no unspent version lies beneath it; an
        // unspent one here proves that claim wrong.
        if ((child.flags & CachedCoin::DIRTY) && (child.flags & CachedCoin::FRESH)) {
            const auto here = cacheCoins.find(outpoint);
            if (here != cacheCoins.end() && !here->second.coin.IsSpent()) {
                throw std::logic_error("FRESH flag misapplied to coin that exists in parent cache");
            }
        }
    }
    if (mweb_view) {
        // A cache without an MWEB layer has no backend of its own and uses the installed one.
        const auto backend = m_mweb_backend ? m_mweb_backend : GetMWEBCoinsBackend();
        if (!backend) throw std::logic_error("CCoinsViewCache: no MWEB coins backend to commit the MWEB view");
        backend->CommitToParent(*mweb_view);
    }
    // Erases each entry as soon as it is handled, so both maps never hold everything at once. The
    // "continue" paths erase too, since that happens in the loop step.
    for (auto it = coins.begin(); it != coins.end(); it = coins.erase(it)) {
        CachedCoin& child = it->second;
        if (!(child.flags & CachedCoin::DIRTY)) continue;
        const bool child_fresh = child.flags & CachedCoin::FRESH;
        auto here = cacheCoins.find(it->first);
        if (here == cacheCoins.end()) {
            // A fresh spent coin never reached any parent: nothing to record.
            if (child_fresh && child.coin.IsSpent()) continue;
            CachedCoin& entry = cacheCoins[it->first];
            entry.coin = std::move(child.coin);
            // FRESH is passed on only if the child had it. Otherwise a deeper view may hold the
            // coin and must be told when it is spent.
            entry.flags = CachedCoin::DIRTY | (child_fresh ? CachedCoin::FRESH : 0);
            cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
            continue;
        }
        // The coin was created and spent above this cache's base, which therefore needs no record
        // of it.
        if ((here->second.flags & CachedCoin::FRESH) && child.coin.IsSpent()) {
            cachedCoinsUsage -= here->second.coin.DynamicMemoryUsage();
            cacheCoins.erase(here);
        } else {
            cachedCoinsUsage -= here->second.coin.DynamicMemoryUsage();
            here->second.coin = std::move(child.coin);
            cachedCoinsUsage += here->second.coin.DynamicMemoryUsage();
            // Keeps this entry's own FRESH flag and ignores the child's: a spent entry here may
            // still have to tell the base about its spend.
            here->second.flags |= CachedCoin::DIRTY;
        }
    }
    hashBlock = hashBlockIn;
    return true;
}

bool CCoinsViewCache::FlushToBase()
{
    bool ok;
    try {
        ok = base->WriteBatch(cacheCoins, hashBlock, m_mweb_view);
    } catch (...) {
        // The base has taken (and erased) the entries it handled; count what is left.
        cachedCoinsUsage = 0;
        for (const auto& [outpoint, entry] : cacheCoins) cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
        throw;
    }
    // Covers bases that leave entries in the map; CCoinsViewCache::WriteBatch has already emptied
    // it.
    cacheCoins.clear();
    cachedCoinsUsage = 0;
    return ok;
}

unsigned int CCoinsViewCache::EntryCount() const
{
    return static_cast<unsigned int>(cacheCoins.size());
}

size_t CCoinsViewCache::MemoryUsage() const
{
    // An estimate: 128 bytes for each entry, 8 for each bucket, plus the scripts. With 1000
    // entries and 1024 buckets that is 128000 + 8208 before scripts.
    return cacheCoins.size() * 128 + RoundedHeapBytes(cacheCoins.bucket_count() * 8) + cachedCoinsUsage;
}

void CCoinsViewCache::ResetMap()
{
    // The swap discards the contents, so pending changes must have been flushed. It frees the
    // bucket array, which clear() may keep.
    assert(cacheCoins.size() == 0);
    CoinMap fresh_map;
    cacheCoins.swap(fresh_map);
}

bool CCoinsViewCache::HasAllInputs(const CTransaction& tx) const
{
    // A coinbase spends no earlier output, so there is nothing to look up.
    if (tx.IsCoinBase()) return true;
    for (const CTxInRef& input : tx.ListInputRefs()) {
        if (!HasCoin(input.GetSpentIndex())) return false;
    }
    return true;
}

void AddTransactionCoins(CCoinsViewCache& cache, const CTransaction& tx, int height, bool check)
{
    const bool coinbase = tx.IsCoinBase();
    const uint256& txid = tx.GetHash();
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const COutPoint outpoint(txid, static_cast<uint32_t>(i));
        // With check set, the cache is asked whether the coin exists. Without it, only a coinbase
        // may overwrite, because duplicate coinbase ids are possible, and a duplicate of another
        // transaction found in the cache makes PutCoin throw.
        const bool overwrite = check ? cache.HasCoin(outpoint) : coinbase;
        // In a hogex transaction the first output is not a peg-out; those after it are.
        cache.PutCoin(outpoint, ChainCoin(tx.vout[i], height, coinbase, i > 0 && tx.m_is_hogex), overwrite);
    }
}

// Tries output numbers upwards from zero. For an unknown txid it runs through the whole range, and
// each miss goes to the base, so the call can be slow.
const ChainCoin& FirstUnspentOfTransaction(const CCoinsViewCache& cache, const uint256& txid)
{
    for (uint32_t n = 0; n < MaxOutputsPerBlock; ++n) {
        const ChainCoin& coin = cache.CoinAt(COutPoint(txid, n));
        if (!coin.IsSpent()) return coin;
    }
    return EmptyCoin;
}

bool CCoinsViewErrorCatcher::FindCoin(const COutPoint& outpoint, ChainCoin& coin) const
{
    try {
        return CCoinsViewBacked::FindCoin(outpoint, coin);
    } catch (const std::runtime_error& e) {
        // Callbacks run before the log line and the abort, so they are the last chance to tell the
        // user. Exceptions other than std::runtime_error pass through unhandled.
        for (const auto& f : m_err_callbacks) f();
        LogMessage("Error reading from database: %s\n", e.what());
        // Answering without the database would let callers act on a wrong view.
        std::abort();
    }
}
