/*
 * Plays a node's chain for wallet tests, in memory: it assembles blocks, tracks unspent coins and
 * MWEB outputs, runs a memory pool with relay rules, and answers the interfaces::Chain queries
 * from that state. Calls that change the chain or the pool do so under m_mutex, collect Delivery
 * closures in a local list, and hand the list to Deliver once the lock's scope has ended.
 * AssembleBlock stores a block without activating it; ConnectTip and DisconnectTipLocked move the
 * tip and the coin sets. Receivers and RPC commands live in a registry with its own mutex, which
 * their handlers may outlive.
 */
#include "test_chain.h"

#include <consensus/merkle.h>
#include <consensus/tx_check.h>
#include <mw/common/Hasher.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/wallet/TxBuilder.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <support/signing_context.h>
#include <util/rbf.h>
#include <util/time.h>
#include <wallet/fees.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <stdexcept>

namespace testchain {

namespace {

// A lock time below this is a block height, from here on a Unix time in seconds;
// isTransactionFinal chooses by it what to compare with.
constexpr uint32_t LOCKTIME_THRESHOLD = 500000000;
// A floor for the faucet's rate: BuildFaucetPayment takes the largest of this, the relay minimum
// and the pool's minimum.
constexpr CAmount FAUCET_FEE_RATE = 1000;
// Change below this is left to the fee: with 999 left over a payment gets no change output, with
// 1000 it gets one.
constexpr CAmount FAUCET_MIN_CHANGE = 1000;
// Covers the MWEB weight of one kernel and one output at 100 base units a unit.
constexpr CAmount PEGIN_MWEB_FEE = 5000;

// The members of FoundBlock are pointers, null where the caller wants no answer; this writes the
// others.
template <typename T>
void Fill(T* place, const T& value)
{
    if (place) *place = value;
}

// The script of HogEx output 0: OP_8 and a push of the 32-byte MWEB header hash, which ties the
// transparent block to its MWEB part.
CScript HogExScript(const mw::Hash& header_hash)
{
    CScript script;
    script << OP_8;
    script.AppendPush(std::span<const unsigned char>(header_hash.data(), 32));
    return script;
}

// Lowest byte first, cut or padded with zeros to the given length: 258 in 4 bytes gives 02 01 00
// 00. The length must be at most 8, since shifting by 64 bits or more is undefined.
std::vector<unsigned char> LittleEndian(uint64_t value, size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    return out;
}

// Hashes the ids one after another in block order, so the header commits to both the set and its
// order. It is a flat hash, not a tree root.
mw::Hash HashOfIds(const std::vector<mw::Hash>& ids)
{
    Blake3Writer writer;
    for (const mw::Hash& id : ids) writer.AppendBytes(id.data(), id.size());
    return writer.Finish();
}

// Zero without an MWEB part, so that a caller can add it to the transparent fee unconditionally.
CAmount MWEBFees(const CTransaction& tx)
{
    return tx.m_mweb_tx ? tx.m_mweb_tx->GetTotalFee() : 0;
}

uint64_t MWEBWeight(const CTransaction& tx)
{
    return tx.m_mweb_tx ? tx.m_mweb_tx->GetBody().ComputeWeight() : 0;
}

// The transaction as a block carries it: without its MWEB part.
CTransactionRef CanonicalPart(const CTransactionRef& tx)
{
    // Without an MWEB part the block shares the caller's object; otherwise a copy is stripped, and
    // the original stays whole for full_txs.
    if (!tx->m_mweb_tx) return tx;
    CMutableTransaction stripped(*tx);
    stripped.m_mweb_tx.reset();
    return MakeTransactionRef(std::move(stripped));
}

// False for a transaction that lives in the MWEB alone. It gets no entry in vtx, and ConnectTip
// has to recognise it by its kernels instead of its txid.
bool HasCanonicalPart(const CTransaction& tx)
{
    return !tx.vin.empty() || !tx.vout.empty();
}

} // namespace

// An input spends this with an empty scriptSig and no key, as OP_TRUE leaves a true value on the
// stack.
CScript AnyoneScript()
{
    CScript script;
    script << OP_TRUE;
    return script;
}

// ---- Construction

TestChain::TestChain(int64_t genesis_time, int64_t block_spacing)
    : m_genesis_time(genesis_time), m_block_spacing(block_spacing), m_now(genesis_time)
{
    // Must come before the key is made and its public key derived, which need the curve contexts.
    test_support::EnsureSigningContext();
    // The key is random for each chain object, so faucet scripts, and the txids and block hashes
    // that depend on them, differ from run to run.
    m_faucet_key.GenerateRandom(true);
    m_faucet_script = ScriptForDestination(WitnessV0KeyHash(m_faucet_key.DerivePubKey().ComputeKeyId()));
}

TestChain::~TestChain()
{
    // Joins the worker before the members it uses are destroyed. What is queued is delivered
    // first, so receivers named by queued deliveries must still be alive here.
    SetAsyncNotifications(false);
    // The mock clock is process-wide and would reach into the next test; a chain that did not set
    // it leaves it alone.
    if (m_mock_clock) SetMockClock(0);
}

// ---- Blocks

ChainBlock* TestChain::Lookup(const uint256& hash) const
{
    // SetBlockUnknown hides a block from lookups by hash without removing it: m_active and the
    // prev links still lead to it. The caller holds m_mutex.
    if (m_unknown_blocks.count(hash) != 0) return nullptr;
    const auto it = m_blocks.find(hash);
    return it == m_blocks.end() ? nullptr : it->second.get();
}

// Walks back along prev and takes a shortcut at the first active block, below which the branch is
// the active chain and m_active answers by index. From height 12 on a branch that forks at 10,
// height 3 takes two steps to block 10 and then m_active[3]. A block counts as its own ancestor.
// Null comes back for a null block, a negative height or one above the block.
ChainBlock* TestChain::AncestorOf(ChainBlock* block, int height) const
{
    if (block == nullptr || height < 0 || height > block->height) return nullptr;
    if (block->active) return m_active[height];
    while (block != nullptr && block->height > height) {
        block = block->prev;
        if (block != nullptr && block->active) return m_active[height];
    }
    return block;
}

// Builds a block on parent and stores it in m_blocks without connecting it: m_active, the coin
// sets and the pool stay as they are, so the same code makes stale branches. A null parent gives a
// genesis block at height 0. Contents are taken as they come, with no check of signatures, values
// or double spends. The caller holds m_mutex. The map owns the block, while prev and m_active hold
// plain pointers, so an entry must not be erased while the chain lives.
ChainBlock* TestChain::AssembleBlock(ChainBlock* parent, const BlockTemplate& contents)
{
    const int height = parent ? parent->height + 1 : 0;

    std::vector<CTransactionRef> txs;
    CAmount fees = 0;
    // The pool holds what can be spent on the tip, so a block on another parent takes nothing from
    // it.
    if (contents.include_mempool && parent == Tip()) {
        std::vector<const MempoolEntry*> entries;
        for (const auto& [txid, entry] : m_mempool) entries.push_back(&entry);
        // The map is ordered by txid. Sorting by acceptance puts a parent ahead of the children
        // that entered after it, as the order within a block requires.
        std::sort(entries.begin(), entries.end(),
                  [](const MempoolEntry* a, const MempoolEntry* b) { return a->sequence < b->sequence; });
        for (const MempoolEntry* entry : entries) {
            txs.push_back(entry->tx);
            fees += entry->fee;
        }
    }
    // These add nothing to fees: the default coinbase value counts pool entries alone, and a test
    // that wants more paid out sets coinbase_value.
    txs.insert(txs.end(), contents.txs.begin(), contents.txs.end());

    auto entry = std::make_unique<ChainBlock>();
    ChainBlock& block = *entry;
    block.height = height;
    block.prev = parent;
    // Kept with their MWEB parts, which vtx drops; a disconnect returns transactions to the pool
    // from here.
    block.full_txs = txs;
    // A block without an MWEB part passes on its parent's HogEx output and value, so that the next
    // MWEB block still finds the output to spend.
    block.hogex_output = parent ? parent->hogex_output : std::nullopt;
    block.hogex_value = parent ? parent->hogex_value : 0;

    CMutableTransaction coinbase;
    CScript coinbase_sig;
    // The height and a running counter make each coinbase different. Two blocks with the same
    // parent and contents could otherwise have the same hash, and emplace below would not take the
    // second.
    coinbase_sig.AppendPush(LittleEndian(static_cast<uint64_t>(height), 4));
    coinbase_sig.AppendPush(LittleEndian(++m_coinbase_nonce, 8));
    coinbase.vin.emplace_back(COutPoint(), coinbase_sig);
    coinbase.vout.emplace_back(contents.coinbase_value.value_or(BLOCK_SUBSIDY + fees),
                               contents.coinbase_script.value_or(m_faucet_script));
    block.block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));

    std::vector<Input> mweb_inputs;
    std::vector<Output> mweb_outputs;
    std::vector<Kernel> mweb_kernels;
    // Splits each transaction: the transparent part joins vtx, while MWEB inputs, outputs and
    // kernels are pooled with those of the others, since a block has a single MWEB body.
    for (const CTransactionRef& tx : txs) {
        if (HasCanonicalPart(*tx)) block.block.vtx.push_back(CanonicalPart(tx));
        if (tx->m_mweb_tx) {
            const TxBody& body = tx->m_mweb_tx->GetBody();
            mweb_inputs.insert(mweb_inputs.end(), body.GetInputs().begin(), body.GetInputs().end());
            mweb_outputs.insert(mweb_outputs.end(), body.GetOutputs().begin(), body.GetOutputs().end());
            mweb_kernels.insert(mweb_kernels.end(), body.GetKernels().begin(), body.GetKernels().end());
        }
    }
    // Loose pieces from the template follow; they need not balance or belong to a transaction.
    mweb_inputs.insert(mweb_inputs.end(), contents.mweb_inputs.begin(), contents.mweb_inputs.end());
    mweb_outputs.insert(mweb_outputs.end(), contents.mweb_outputs.begin(), contents.mweb_outputs.end());
    mweb_kernels.insert(mweb_kernels.end(), contents.mweb_kernels.begin(), contents.mweb_kernels.end());

    // with_mweb asks for an MWEB block even when there is nothing to put in it.
    if (contents.with_mweb || !mweb_inputs.empty() || !mweb_outputs.empty() || !mweb_kernels.empty()) {
        // The ids are gathered first because the vectors are moved into the body below.
        std::vector<mw::Hash> output_ids;
        for (const Output& output : mweb_outputs) output_ids.push_back(output.GetOutputID());
        std::vector<mw::Hash> kernel_ids;
        for (const Kernel& kernel : mweb_kernels) kernel_ids.push_back(kernel.GetKernelID());
        auto header = std::make_shared<const mw::Header>(height, HashOfIds(output_ids), HashOfIds(kernel_ids),
                                                         mw::Hash(), BlindingFactor(), BlindingFactor(),
                                                         output_ids.size(), kernel_ids.size());
        TxBody body(std::move(mweb_inputs), std::move(mweb_outputs), std::move(mweb_kernels));

        // The integrating transaction: it takes the previous HogEx output and the block's
        // peg-ins into output 0, and pays the peg-outs from output 1 on.
        CMutableTransaction hogex;
        hogex.m_is_hogex = true;
        // With 1000 in the previous HogEx output, a peg-in of 300 and a peg-out of 200, output 0
        // carries 1100 and output 1 pays 200.
        CAmount value = block.hogex_value;
        if (block.hogex_output) hogex.vin.emplace_back(*block.hogex_output);
        // The HogEx is not in vtx yet, so the scan covers the block's other transactions and not
        // its own outputs.
        for (const CTransactionRef& tx : block.block.vtx) {
            for (uint32_t n = 0; n < tx->vout.size(); ++n) {
                if (!tx->vout[n].scriptPubKey.IsPegInScript()) continue;
                hogex.vin.emplace_back(COutPoint(tx->GetHash(), n));
                value += tx->vout[n].nValue;
            }
        }
        std::vector<CTxOut> pegouts;
        for (const PegOutCoin& pegout : body.CollectPegOutCoins()) {
            pegouts.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
            value -= pegout.GetAmount();
        }
        // The chain trusts its tests: a peg-out without a matching peg-in still gets paid.
        value = std::max<CAmount>(value, 0);
        hogex.vout.emplace_back(value, HogExScript(header->GetHash()));
        hogex.vout.insert(hogex.vout.end(), pegouts.begin(), pegouts.end());
        CTransactionRef hogex_tx = MakeTransactionRef(std::move(hogex));
        // Remembered for the next MWEB block on this branch, which spends it as its first input.
        block.hogex_output = COutPoint(hogex_tx->GetHash(), 0);
        block.hogex_value = value;
        // Last in vtx, and ahead of the Merkle root below, which has to cover it.
        block.block.vtx.push_back(std::move(hogex_tx));
        block.block.m_mweb_block = std::make_shared<const mw::Block>(std::move(header), std::move(body));
    }

    block.block.nVersion = 0x20000000;
    block.block.hashPrevBlock = parent ? parent->hash : uint256();
    // Taken once vtx is complete. The block hash in turn covers the root, the time and the nonce,
    // so it is computed after those are set.
    block.block.hashMerkleRoot = BlockMerkleRootOf(block.block);
    block.time = contents.time.value_or(parent ? parent->time + m_block_spacing : m_genesis_time);
    block.block.nTime = static_cast<uint32_t>(block.time);
    block.block.nBits = BLOCK_BITS;
    // No proof of work is searched for: the nonce is simply the coinbase counter.
    block.block.nNonce = static_cast<uint32_t>(m_coinbase_nonce);
    block.hash = block.block.GetHash();
    // A running maximum along the branch: times of 100, 160 and 130 give 100, 160 and 160. It does
    // not fall with height, unlike the times themselves.
    block.max_time = std::max(block.time, parent ? parent->max_time : block.time);
    {
        // The median over this block and up to ten before it. With an even count the later of the
        // middle two is taken: times of 100 and 160 give 160.
        std::vector<int64_t> times;
        for (ChainBlock* b = &block; b != nullptr && times.size() < 11; b = b->prev) times.push_back(b->time);
        std::sort(times.begin(), times.end());
        block.median_time = times[times.size() / 2];
    }
    // Counts vtx from the genesis block on, coinbases and HogEx transactions included;
    // estimateVerificationProgress divides two of these.
    block.chain_tx_count = (parent ? parent->chain_tx_count : 0) + block.block.vtx.size();

    // The plain pointer stays good after the move: the map holds the block through a unique_ptr,
    // so its address does not change as the map grows.
    ChainBlock* result = entry.get();
    m_blocks.emplace(block.hash, std::move(entry));
    return result;
}

// Makes an assembled block the tip: applies its transactions to the coin sets, notes what they
// spent for a later undo, drops the pool entries it confirms or conflicts with, and queues
// chainBlockConnected after the removals. The block's prev must be the present tip. The caller
// holds m_mutex, adds chainTipUpdated once after its last block, and delivers the list when the
// lock is released.
void TestChain::ConnectTip(ChainBlock* block, std::vector<Delivery>& out)
{
    assert(block->prev == Tip());
    // The block may have been connected before, and undo data left from then must not mix with the
    // new.
    block->spent_coins.clear();
    block->spent_mweb_outputs.clear();

    std::set<COutPoint> spent_outpoints;
    std::set<uint256> block_txids;
    // Goes transaction by transaction, so a coin made and spent within the block enters m_coins
    // first and then moves to spent_coins.
    for (const CTransactionRef& tx : block->block.vtx) {
        block_txids.insert(tx->GetHash());
        if (!tx->IsCoinBase()) {
            for (const CTxIn& input : tx->vin) {
                spent_outpoints.insert(input.prevout);
                const auto it = m_coins.find(input.prevout);
                // An input whose coin is not known is passed over, as a test may mine a block that
                // spends nothing real. Its outpoint still counts for conflicts.
                if (it == m_coins.end()) continue;
                block->spent_coins.emplace_back(it->first, it->second);
                m_coins.erase(it);
            }
        }
        for (uint32_t n = 0; n < tx->vout.size(); ++n) {
            // The last argument is true for the HogEx outputs from 1 on, the peg-outs, and false
            // for output 0, which carries the MWEB balance.
            m_coins[COutPoint(tx->GetHash(), n)] =
                ChainCoin(tx->vout[n], block->height, tx->IsCoinBase(), tx->IsHogEx() && n > 0);
        }
    }
    std::set<mw::Hash> spent_ids;
    std::set<mw::Hash> kernel_ids;
    // A node applies an MWEB block's outputs before its inputs: an output that a later
    // transaction of the same block spends leaves the unspent set with the block.
    if (const mw::Block::CPtr& mweb = block->block.m_mweb_block) {
        for (const Output& output : mweb->GetOutputs()) m_mweb_outputs[output.GetOutputID()] = block->height;
        for (const Input& input : mweb->GetInputs()) {
            spent_ids.insert(input.GetOutputID());
            const auto it = m_mweb_outputs.find(input.GetOutputID());
            if (it == m_mweb_outputs.end()) continue;
            block->spent_mweb_outputs.emplace_back(it->first, it->second);
            m_mweb_outputs.erase(it);
        }
        for (const Kernel& kernel : mweb->GetKernels()) kernel_ids.insert(kernel.GetKernelID());
    }
    block->active = true;
    m_active.push_back(block);

    // Transactions of the block leave the pool quietly; those that now conflict with it
    // leave with a notification.
    std::vector<uint256> included;
    std::vector<uint256> conflicting;
    // Txids are gathered here and erased afterwards, because erasing within the loop would
    // invalidate the iterator in use.
    for (const auto& [txid, entry] : m_mempool) {
        const CTransaction& tx = *entry.tx;
        bool in_block = block_txids.count(txid) != 0;
        // A transaction of MWEB parts alone is not among block_txids. It counts as confirmed when
        // the block holds all its kernels; the check for no kernels is needed because all_of is
        // true on an empty range.
        if (!in_block && !HasCanonicalPart(tx) && tx.m_mweb_tx && !tx.m_mweb_tx->GetKernels().empty()) {
            in_block = std::all_of(tx.m_mweb_tx->GetKernels().begin(), tx.m_mweb_tx->GetKernels().end(),
                                   [&](const Kernel& k) { return kernel_ids.count(k.GetKernelID()) != 0; });
        }
        if (in_block) {
            included.push_back(txid);
            continue;
        }
        // An entry that is not in the block but spends something the block spent can no longer
        // confirm on this chain.
        bool conflicts = false;
        for (const CTxIn& input : tx.vin) conflicts |= spent_outpoints.count(input.prevout) != 0;
        if (tx.m_mweb_tx) {
            for (const Input& input : tx.m_mweb_tx->GetInputs()) conflicts |= spent_ids.count(input.GetOutputID()) != 0;
        }
        if (conflicts) conflicting.push_back(txid);
    }
    for (const uint256& txid : included) m_mempool.erase(txid);
    for (const uint256& txid : conflicting) {
        // An earlier removal may have taken this entry along as a descendant.
        if (m_mempool.count(txid) != 0) RemoveWithDescendants(txid, RemovalReason::CONFLICT, out);
    }

    // The closure can keep a plain pointer: blocks stay in m_blocks for the life of the chain, so
    // it is good while a delivery waits in the queue.
    const CBlock* connected = &block->block;
    const int height = block->height;
    out.push_back([connected, height](Notifications& n) { n.chainBlockConnected(*connected, height); });
}

// Undoes ConnectTip from the spent coins noted there. The block stays in m_blocks, so
// ActivateBranch can connect it again. Its transactions are appended to returned for
// ReturnToMempool, and the caller decides whether to use them. The caller holds m_mutex.
void TestChain::DisconnectTipLocked(std::vector<Delivery>& out, std::vector<CTransactionRef>& returned)
{
    ChainBlock* block = Tip();
    if (block == nullptr) throw std::logic_error("DisconnectTip on an empty chain");
    // What the block spent comes back before what it made goes, so that an output made and
    // spent in the block goes too.
    for (const auto& [outpoint, coin] : block->spent_coins) m_coins[outpoint] = coin;
    for (const CTransactionRef& tx : block->block.vtx) {
        for (uint32_t n = 0; n < tx->vout.size(); ++n) m_coins.erase(COutPoint(tx->GetHash(), n));
    }
    for (const auto& [id, height] : block->spent_mweb_outputs) m_mweb_outputs[id] = height;
    if (const mw::Block::CPtr& mweb = block->block.m_mweb_block) {
        for (const Output& output : mweb->GetOutputs()) m_mweb_outputs.erase(output.GetOutputID());
    }
    block->active = false;
    m_active.pop_back();

    // The coinbase and HogEx that AssembleBlock made are not in full_txs; the test is for those a
    // template brought in, which the pool would refuse.
    for (const CTransactionRef& tx : block->full_txs) {
        if (!tx->IsCoinBase() && !tx->IsHogEx()) returned.push_back(tx);
    }
    const CBlock* disconnected = &block->block;
    const int height = block->height;
    out.push_back([disconnected, height](Notifications& n) { n.chainBlockDisconnected(*disconnected, height); });
}

void TestChain::ReturnToMempool(const std::vector<CTransactionRef>& txs, std::vector<Delivery>& out)
{
    // They were checked when they entered; those a new block conflicts with stay out.
    const bool verify = m_verify_signatures;
    // AcceptLocked reads this flag, so it is switched off for the loop and put back afterwards.
    // The caller holds m_mutex throughout, so no other thread can have its transactions accepted
    // unchecked meanwhile.
    m_verify_signatures = false;
    for (const CTransactionRef& tx : txs) {
        std::string ignored;
        // A maximum of 0 means no fee cap, and the reason for a refusal is dropped.
        AcceptLocked(tx, 0, ignored, out);
    }
    m_verify_signatures = verify;
}

// Assembles a block on the tip, connects it and returns its hash. Receivers hear of pool removals
// first, then chainBlockConnected, then chainTipUpdated, after the lock is released.
uint256 TestChain::MineBlock(const BlockTemplate& contents)
{
    std::vector<Delivery> out;
    uint256 hash;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ChainBlock* block = AssembleBlock(Tip(), contents);
        ConnectTip(block, out);
        out.push_back([](Notifications& n) { n.chainTipUpdated(); });
        hash = block->hash;
        // Time moves forward with the tip but not back: a block dated before m_now leaves it
        // alone. The process-wide clock follows once a test has set it.
        if (m_now < block->time) m_now = block->time;
        if (m_mock_clock) SetMockClock(m_now);
    }
    Deliver(out);
    return hash;
}

std::vector<uint256> TestChain::MineBlocks(int count, const std::optional<CScript>& coinbase_script)
{
    std::vector<uint256> hashes;
    for (int i = 0; i < count; ++i) {
        BlockTemplate contents;
        contents.coinbase_script = coinbase_script;
        hashes.push_back(MineBlock(contents));
    }
    return hashes;
}

// Height() is -1 on an empty chain, so a tip of 0 mines the genesis block alone. A tip at or below
// the present height mines nothing.
void TestChain::MakeChain(int tip)
{
    while (Height() < tip) MineBlock();
}

// Adds a block on a known parent without activating it, and no receiver hears of it; it takes
// effect through ActivateBranch. On the tip it may include the pool's transactions, which stay in
// the pool until the block is connected.
uint256 TestChain::MineBlockOn(const uint256& parent, const BlockTemplate& contents)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ChainBlock* parent_block = Lookup(parent);
    if (parent_block == nullptr) throw std::invalid_argument("MineBlockOn: unknown parent");
    BlockTemplate stale = contents;
    if (parent_block != Tip()) stale.include_mempool = false;
    return AssembleBlock(parent_block, stale)->hash;
}

// Each block becomes the parent of the next; a count of 0 returns the parent's hash itself.
uint256 TestChain::MineBranchOn(const uint256& parent, int count)
{
    uint256 tip = parent;
    for (int i = 0; i < count; ++i) tip = MineBlockOn(tip);
    return tip;
}

// Moves the tip to the given block: walks back to its first active ancestor, disconnects down to
// that fork, then connects the branch from its oldest block up. With the tip at 12 and a branch
// 11', 12', 13' from 10, blocks 12 and 11 go and the three new ones come. A block already active
// below the tip just rewinds the chain to it. Work is not compared, so a shorter branch can take
// over. Receivers get one chainTipUpdated at the end.
void TestChain::ActivateBranch(const uint256& tip, bool return_to_mempool)
{
    std::vector<Delivery> out;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ChainBlock* target = Lookup(tip);
        if (target == nullptr) throw std::invalid_argument("ActivateBranch: unknown block");
        std::vector<ChainBlock*> path;
        ChainBlock* fork = target;
        while (fork != nullptr && !fork->active) {
            path.push_back(fork);
            fork = fork->prev;
        }
        // For a branch with a genesis block of its own fork is null, and the whole active chain is
        // disconnected.
        std::vector<CTransactionRef> returned;
        while (Tip() != fork) DisconnectTipLocked(out, returned);
        for (auto it = path.rbegin(); it != path.rend(); ++it) ConnectTip(*it, out);
        // Comes after the branch is connected, so that acceptance is judged against the coins at
        // the new tip.
        if (return_to_mempool) ReturnToMempool(returned, out);
        out.push_back([](Notifications& n) { n.chainTipUpdated(); });
    }
    Deliver(out);
}

// The block stays known and can be activated again. An empty chain throws std::logic_error before
// a notification goes out.
void TestChain::DisconnectTip(bool return_to_mempool)
{
    std::vector<Delivery> out;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<CTransactionRef> returned;
        DisconnectTipLocked(out, returned);
        if (return_to_mempool) ReturnToMempool(returned, out);
        out.push_back([](Notifications& n) { n.chainTipUpdated(); });
    }
    Deliver(out);
}

// Searches the pool, then full_txs of the stored blocks, stale ones included, so the result keeps
// its MWEB part. A coinbase or HogEx made by AssembleBlock is not in full_txs and gives null.
CTransactionRef TestChain::FindKnownTransaction(const uint256& txid) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto in_pool = m_mempool.find(txid);
    if (in_pool != m_mempool.end()) return in_pool->second.tx;
    for (const auto& [hash, block] : m_blocks) {
        for (const CTransactionRef& tx : block->full_txs) {
            if (tx->GetHash() == txid) return tx;
        }
    }
    return nullptr;
}

// Nothing is written to disk: receivers get the present tip's locator, as they would after a node
// has flushed its state.
void TestChain::WriteChainState()
{
    std::vector<Delivery> out;
    const interfaces::BlockLocator locator = tipLocator();
    out.push_back([locator](Notifications& n) { n.chainStateWritten(locator); });
    Deliver(out);
}

int TestChain::Height() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An empty chain gives -1.
    return static_cast<int>(m_active.size()) - 1;
}

uint256 TestChain::TipHash() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Tip() ? Tip()->hash : uint256();
}

uint256 TestChain::BlockHashAt(int height) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (height < 0 || height >= static_cast<int>(m_active.size())) {
        throw std::out_of_range("BlockHashAt: no active block at that height");
    }
    return m_active[height]->hash;
}

// Returns a copy, which stays usable as the tip moves. A height outside the chain throws
// std::out_of_range, also a negative one, which converts to a huge index.
CBlock TestChain::BlockAt(int height) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_active.at(height)->block;
}

// The pointer stays good after the lock is released, as blocks are not removed, but fields such as
// active change when the tip moves.
const ChainBlock* TestChain::LookupBlock(const uint256& hash) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return Lookup(hash);
}

bool TestChain::IsInActiveChain(const uint256& hash) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ChainBlock* block = Lookup(hash);
    return block != nullptr && block->active;
}

std::map<COutPoint, ChainCoin> TestChain::UnspentCoins() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_coins;
}

bool TestChain::IsMWEBOutputUnspent(const mw::Hash& output_id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mweb_outputs.count(output_id) != 0;
}

// m_mweb_outputs holds ids and heights alone, so the outputs themselves are collected from the
// active blocks, oldest first.
std::vector<Output> TestChain::UnspentMWEBOutputs() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Output> unspent;
    for (const ChainBlock* block : m_active) {
        if (!block->block.m_mweb_block) continue;
        for (const Output& output : block->block.m_mweb_block->GetOutputs()) {
            if (m_mweb_outputs.count(output.GetOutputID()) != 0) unspent.push_back(output);
        }
    }
    return unspent;
}

// Copies in order of acceptance, so that a caller can walk them without the lock.
std::vector<MempoolEntry> TestChain::MempoolEntries() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<MempoolEntry> entries;
    for (const auto& [txid, entry] : m_mempool) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const MempoolEntry& a, const MempoolEntry& b) { return a.sequence < b.sequence; });
    return entries;
}

bool TestChain::InMempool(const uint256& txid) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mempool.count(txid) != 0;
}

std::vector<Submission> TestChain::Submissions() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_submissions;
}

std::vector<uint256> TestChain::SubmittedTxids() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<uint256> txids;
    for (const Submission& submission : m_submissions) txids.push_back(submission.txid);
    return txids;
}

void TestChain::ClearSubmissions()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_submissions.clear();
}

// ---- Memory pool

bool TestChain::FindSpentOutput(const COutPoint& prevout, CTxOut& out, int& height, bool& coinbase) const
{
    // Confirmed coins come first, then outputs of pool transactions, which report height -1 and no
    // coinbase, so that the maturity rule does not touch them. Whether another pool entry already
    // spends the output is not considered: AcceptLocked treats that as a conflict.
    if (const auto it = m_coins.find(prevout); it != m_coins.end()) {
        out = it->second.output;
        height = static_cast<int>(it->second.height);
        coinbase = it->second.IsCoinBase();
        return true;
    }
    // The bound check makes an output number past the end of a known transaction count as not
    // found.
    if (const auto it = m_mempool.find(prevout.hash); it != m_mempool.end() && prevout.n < it->second.tx->vout.size()) {
        out = it->second.tx->vout[prevout.n];
        height = -1;
        coinbase = false;
        return true;
    }
    return false;
}

// Direct parents alone; tx itself need not be in the pool. A transparent input names its parent's
// txid, but an MWEB input names just an output id, so the outputs of the pool's entries are
// searched for it.
std::set<uint256> TestChain::InMempoolParents(const CTransaction& tx) const
{
    std::set<uint256> parents;
    for (const CTxIn& input : tx.vin) {
        if (m_mempool.count(input.prevout.hash) != 0) parents.insert(input.prevout.hash);
    }
    if (tx.m_mweb_tx) {
        for (const Input& input : tx.m_mweb_tx->GetInputs()) {
            for (const auto& [txid, entry] : m_mempool) {
                if (!entry.tx->m_mweb_tx) continue;
                for (const Output& output : entry.tx->m_mweb_tx->GetOutputs()) {
                    if (output.GetOutputID() == input.GetOutputID()) parents.insert(txid);
                }
            }
        }
    }
    return parents;
}

// Collects what can be reached from txid through parents or through children, leaving out txid
// itself. The set also keeps an entry from being queued twice when two paths lead to it: if one
// transaction feeds two and both feed a fourth, its descendants are three. Children have no index,
// so a step towards them scans the whole pool.
std::set<uint256> TestChain::ReachableInMempool(const uint256& txid, bool towards_parents) const
{
    std::set<uint256> reached;
    std::vector<uint256> todo{txid};
    while (!todo.empty()) {
        const uint256 now = todo.back();
        todo.pop_back();
        std::set<uint256> next;
        if (towards_parents) {
            if (const auto it = m_mempool.find(now); it != m_mempool.end()) next = InMempoolParents(*it->second.tx);
        } else {
            for (const auto& [child, entry] : m_mempool) {
                if (InMempoolParents(*entry.tx).count(now) != 0) next.insert(child);
            }
        }
        for (const uint256& id : next) {
            if (id != txid && reached.insert(id).second) todo.push_back(id);
        }
    }
    return reached;
}

std::set<uint256> TestChain::MempoolAncestors(const uint256& txid) const
{
    return ReachableInMempool(txid, true);
}

std::set<uint256> TestChain::MempoolDescendants(const uint256& txid) const
{
    return ReachableInMempool(txid, false);
}

// Whether tx, not yet in the pool, would keep the package limits. Parents can share ancestors,
// hence the set; the + 1 counts tx itself. For an ancestor the + 2 counts that ancestor and tx on
// top of its present descendants: under a limit of 25, one with 23 descendants passes and one with
// 24 does not.
bool TestChain::WithinChainLimits(const CTransaction& tx) const
{
    std::set<uint256> ancestors;
    for (const uint256& parent : InMempoolParents(tx)) {
        ancestors.insert(parent);
        for (const uint256& a : MempoolAncestors(parent)) ancestors.insert(a);
    }
    if (ancestors.size() + 1 > m_ancestor_limit) return false;
    for (const uint256& ancestor : ancestors) {
        if (MempoolDescendants(ancestor).size() + 2 > m_descendant_limit) return false;
    }
    return true;
}

// Descendants spend outputs that vanish with txid, so they leave too, with the same reason. They
// are gathered before the first erase because the links are worked out from the entries
// themselves. Notifications come in txid order, not parent before child. The caller holds m_mutex.
void TestChain::RemoveWithDescendants(const uint256& txid, RemovalReason reason, std::vector<Delivery>& out)
{
    std::set<uint256> doomed = MempoolDescendants(txid);
    doomed.insert(txid);
    for (const uint256& id : doomed) {
        const auto it = m_mempool.find(id);
        if (it == m_mempool.end()) continue;
        // This reference keeps the transaction alive for the delivery once its entry is erased.
        const CTransactionRef tx = it->second.tx;
        m_mempool.erase(it);
        out.push_back([tx, reason](Notifications& n) { n.mempoolTransactionRemoved(tx, static_cast<int>(reason)); });
    }
}

// Takes a transaction into the pool, or returns false with the reason in err. One already in the
// pool gives true without a notification. Checks run from form and finality over inputs, scripts
// and fee to replacement and chain limits, and the pool changes after the last has passed, so a
// refusal leaves it as it was. A max_fee of 0 means no cap. The caller holds m_mutex and delivers
// the list afterwards.
bool TestChain::AcceptLocked(const CTransactionRef& ptx, CAmount max_fee, std::string& err,
                             std::vector<Delivery>& out)
{
    const CTransaction& tx = *ptx;
    const uint256 txid = tx.GetHash();
    const auto refuse = [&err](const char* reason) {
        err = reason;
        return false;
    };
    if (m_mempool.count(txid) != 0) return true;
    // The entry keeps its default fee and sizes here, as nothing is worked out, and conflicting
    // entries can stand side by side.
    if (m_skip_acceptance_checks) {
        MempoolEntry entry;
        entry.tx = ptx;
        entry.sequence = ++m_mempool_sequence;
        m_mempool.emplace(txid, std::move(entry));
        out.push_back([ptx](Notifications& n) { n.mempoolTransactionAdded(ptx); });
        return true;
    }
    if (tx.IsCoinBase()) return refuse("coinbase");
    if (tx.IsHogEx()) return refuse("hogex");
    TxCheckState state;
    // The text is copied into err during the call, so the pointer from c_str() need not live
    // longer.
    if (!CheckTransactionBasics(tx, state)) return refuse(state.GetRejectReason().c_str());
    for (uint32_t n = 0; n < tx.vout.size(); ++n) {
        // An unspent coin under this txid shows that the transaction is already confirmed.
        if (m_coins.count(COutPoint(txid, n)) != 0) return refuse("txn-already-known");
    }
    if (!isTransactionFinal(tx)) return refuse("non-final");

    // The next block is the first that could hold this transaction, so maturity is judged at its
    // height.
    const int spend_height = Tip() ? Tip()->height + 1 : 0;
    std::set<uint256> conflicts;
    std::vector<CTxOut> spent;
    CAmount value_in = 0;
    for (const CTxIn& input : tx.vin) {
        CTxOut prev;
        int height;
        bool coinbase;
        if (!FindSpentOutput(input.prevout, prev, height, coinbase)) {
            return refuse("bad-txns-inputs-missingorspent");
        }
        // A coinbase at height 10 can be spent from height 10 + COINBASE_MATURITY on.
        if (coinbase && spend_height - height < COINBASE_MATURITY) {
            return refuse("bad-txns-premature-spend-of-coinbase");
        }
        // Entries that spend the same outpoint do not refuse the newcomer here; they are gathered
        // for the replacement rules below.
        for (const auto& [other_id, entry] : m_mempool) {
            for (const CTxIn& other : entry.tx->vin) {
                if (other.prevout == input.prevout) conflicts.insert(other_id);
            }
        }
        spent.push_back(prev);
        value_in += prev.nValue;
    }
    if (tx.m_mweb_tx) {
        for (const Input& input : tx.m_mweb_tx->GetInputs()) {
            // An MWEB input is known when its output is unspent on the chain or made by a pool
            // entry. The same pass over the pool gathers the entries that spend it too.
            bool known = m_mweb_outputs.count(input.GetOutputID()) != 0;
            for (const auto& [other_id, entry] : m_mempool) {
                if (!entry.tx->m_mweb_tx) continue;
                for (const Output& output : entry.tx->m_mweb_tx->GetOutputs()) {
                    known |= output.GetOutputID() == input.GetOutputID();
                }
                for (const Input& other : entry.tx->m_mweb_tx->GetInputs()) {
                    if (other.GetOutputID() == input.GetOutputID()) conflicts.insert(other_id);
                }
            }
            if (!known) return refuse("bad-txns-mweb-inputs-missingorspent");
        }
    }

    // Validate reports a bad MWEB part by throwing, which is turned into a refusal here.
    if (m_verify_signatures && tx.m_mweb_tx) {
        try {
            tx.m_mweb_tx->Validate();
        } catch (const std::exception& e) {
            err = std::string("bad-mweb-tx: ") + e.what();
            return false;
        }
    }
    if (m_verify_signatures && !tx.vin.empty()) {
        PrecomputedTxData txdata;
        // Init gets a copy because spent is read again below. It has one element for each input in
        // the order of vin, so spent[i] belongs to vin[i].
        txdata.Init(tx, std::vector<CTxOut>(spent));
        for (unsigned int i = 0; i < tx.vin.size(); ++i) {
            const TransactionSignatureChecker checker(&tx, i, spent[i].nValue, txdata);
            ScriptError error;
            if (!VerifyInputScripts(tx.vin[i].scriptSig, spent[i].scriptPubKey, &tx.vin[i].scriptWitness,
                                    STANDARD_SCRIPT_FLAGS, checker, &error)) {
                return refuse("mandatory-script-verify-flag-failed");
            }
        }
    }

    // The MWEB fee comes on top of what the transparent side leaves: inputs of 10000, outputs of
    // 9900 and an MWEB fee of 50 make 150. For a transaction of MWEB parts alone it is the whole
    // fee.
    const CAmount fee = value_in - tx.GetValueOut() + MWEBFees(tx);
    if (fee < 0) return refuse("bad-txns-in-belowout");
    const int64_t vsize = TransactionVirtualSize(tx);
    const uint64_t weight = MWEBWeight(tx);
    // The higher of the relay minimum and the pool's minimum applies, charged on both the virtual
    // size and the MWEB weight.
    const CTxFeeRate floor = std::max(m_relay_min, mempoolMinFeeRate());
    if (fee < floor.FeeForSizeAndWeight(static_cast<uint64_t>(vsize), weight)) {
        return refuse("min relay fee not met");
    }
    if (max_fee > 0 && fee > max_fee) return refuse("max-fee-exceeded");

    // Replacement: every conflict must signal it (itself or through an ancestor), and
    // the newcomer pays for what it evicts plus its own relay.
    if (!conflicts.empty()) {
        // Two conflicts can share descendants; in a set their fees count once.
        std::set<uint256> evicted;
        for (const uint256& conflict : conflicts) {
            bool signals = HasReplaceableSequence(*m_mempool.at(conflict).tx);
            for (const uint256& ancestor : MempoolAncestors(conflict)) {
                signals |= HasReplaceableSequence(*m_mempool.at(ancestor).tx);
            }
            if (!signals) return refuse("txn-mempool-conflict");
            evicted.insert(conflict);
            for (const uint256& d : MempoolDescendants(conflict)) evicted.insert(d);
        }
        CAmount evicted_fees = 0;
        for (const uint256& id : evicted) evicted_fees += m_mempool.at(id).fee;
        // With 3000 in evicted fees, an incremental rate of 1000 per 1000 vbytes and a size of
        // 200, a fee of 3200 passes and 3199 does not.
        if (fee <= evicted_fees || fee - evicted_fees < m_relay_incremental.FeeForSize(static_cast<uint64_t>(vsize))) {
            return refuse("insufficient fee");
        }
    }

    // Has to come before the conflicts leave, since a refusal must not have evicted them. Entries
    // about to go therefore still count towards the limits.
    if (!WithinChainLimits(tx)) return refuse("too-long-mempool-chain");

    for (const uint256& conflict : conflicts) {
        // One conflict may already have gone as the descendant of another.
        if (m_mempool.count(conflict) != 0) RemoveWithDescendants(conflict, RemovalReason::REPLACED, out);
    }
    MempoolEntry entry;
    entry.tx = ptx;
    entry.fee = fee;
    entry.vsize = vsize;
    entry.mweb_weight = weight;
    // The rising number records the order of acceptance, by which AssembleBlock and MempoolEntries
    // sort.
    entry.sequence = ++m_mempool_sequence;
    m_mempool.emplace(txid, std::move(entry));
    out.push_back([ptx](Notifications& n) { n.mempoolTransactionAdded(ptx); });
    return true;
}

// Unlike submitToMemoryPool, this records no Submission and pays no heed to RefuseSubmissions, so
// a test can place transactions of its own beside the wallet's.
bool TestChain::AcceptToMempool(const CTransactionRef& tx, std::string& err, CAmount max_fee)
{
    std::vector<Delivery> out;
    bool accepted;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        accepted = AcceptLocked(tx, max_fee, err, out);
    }
    Deliver(out);
    return accepted;
}

void TestChain::RemoveFromMempool(const uint256& txid, RemovalReason reason)
{
    std::vector<Delivery> out;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A txid that is not in the pool is passed over without a notification.
        if (m_mempool.count(txid) != 0) RemoveWithDescendants(txid, reason, out);
    }
    Deliver(out);
}

void TestChain::SetSkipAcceptanceChecks(bool skip)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_skip_acceptance_checks = skip;
}

void TestChain::SetVerifySignatures(bool verify)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_verify_signatures = verify;
}

// ---- Faucet

CScript TestChain::FaucetScript() const
{
    return m_faucet_script;
}

// Picks faucet coins for the outputs, adds change, signs, and returns the transaction without
// submitting it. Confirmed coins are tried first, then faucet outputs still in the pool, so
// payments can chain on unconfirmed change. Throws std::runtime_error when the coins do not
// suffice or signing fails. The caller holds m_mutex.
CTransactionRef TestChain::BuildFaucetPayment(const std::vector<CTxOut>& outputs)
{
    CAmount target = 0;
    for (const CTxOut& output : outputs) target += output.nValue;

    // Without this a second payment before the next block would conflict with the first. A payment
    // built but not submitted is not seen here, so a later one can pick the same coins.
    std::set<COutPoint> taken_by_pool;
    for (const auto& [txid, entry] : m_mempool) {
        for (const CTxIn& input : entry.tx->vin) taken_by_pool.insert(input.prevout);
    }
    const int spend_height = Tip() ? Tip()->height + 1 : 0;
    std::map<COutPoint, ChainCoin> chosen;
    CAmount gathered = 0;
    const CTxFeeRate rate = std::max({CTxFeeRate(FAUCET_FEE_RATE), m_relay_min, mempoolMinFeeRate()});
    // Estimates the virtual size as 60, plus 70 an input and 45 an output, the change output
    // included. One input and one requested output make 60 + 70 + 90 = 220, a fee of 220 at 1000
    // per 1000 vbytes.
    const auto fee_for = [&](size_t inputs) {
        return rate.FeeForSize(static_cast<uint64_t>(60 + 70 * inputs + 45 * (outputs.size() + 1)));
    };
    const auto take = [&](const COutPoint& outpoint, const ChainCoin& coin) {
        // Coins are taken until the sum covers the target and the fee. Each coin taken raises that
        // fee, so it is worked out anew every time.
        if (gathered >= target + fee_for(chosen.size())) return;
        if (taken_by_pool.count(outpoint) != 0 || coin.output.scriptPubKey != m_faucet_script) return;
        // The same maturity rule as in AcceptLocked, which would refuse the payment otherwise.
        if (coin.IsCoinBase() && spend_height - static_cast<int>(coin.height) < COINBASE_MATURITY) return;
        chosen.emplace(outpoint, coin);
        gathered += coin.output.nValue;
    };
    for (const auto& [outpoint, coin] : m_coins) take(outpoint, coin);
    for (const auto& [txid, entry] : m_mempool) {
        for (uint32_t n = 0; n < entry.tx->vout.size(); ++n) {
            take(COutPoint(txid, n), ChainCoin(entry.tx->vout[n], spend_height, false, false));
        }
    }
    const CAmount fee = fee_for(chosen.size());
    if (gathered < target + fee) throw std::runtime_error("the faucet has no mature coins for this payment");

    CMutableTransaction mtx;
    for (const auto& [outpoint, coin] : chosen) mtx.vin.emplace_back(outpoint);
    mtx.vout = outputs;
    const CAmount change = gathered - target - fee;
    if (change >= FAUCET_MIN_CHANGE) mtx.vout.emplace_back(change, m_faucet_script);

    FlatSigningProvider provider;
    const CPubKey pubkey = m_faucet_key.DerivePubKey();
    provider.m_keys[pubkey.ComputeKeyId()] = m_faucet_key;
    provider.m_pubkeys[pubkey.ComputeKeyId()] = pubkey;
    std::map<int, std::string> errors;
    // chosen supplies the amounts and scripts being signed for. SIGHASH_ALL covers all inputs and
    // outputs, so neither may change after this.
    if (!SignAllInputs(mtx, provider, chosen, SIGHASH_ALL, errors)) {
        throw std::runtime_error("the faucet could not sign its payment");
    }
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef TestChain::Pay(const std::vector<CTxOut>& outputs, bool submit)
{
    std::vector<Delivery> out;
    CTransactionRef tx;
    {
        // One lock spans building and acceptance, so that no other thread spends the chosen coins
        // in between.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        tx = BuildFaucetPayment(outputs);
        std::string err;
        if (submit && !AcceptLocked(tx, 0, err, out)) throw std::runtime_error("the pool refused a payment: " + err);
    }
    Deliver(out);
    return tx;
}

CTransactionRef TestChain::Pay(const CScript& script, CAmount amount, bool submit)
{
    return Pay(std::vector<CTxOut>{CTxOut(amount, script)}, submit);
}

// Gives a bare output, with no kernel or input to balance it, fit for the mweb_outputs of a block
// template.
Output TestChain::MakeMWEBOutput(const StealthAddress& address, CAmount amount)
{
    return TxBuilder::PrepareOutputs({MwebRecipient{amount, address}}).outputs.front();
}

// Asks the wallet for a new receiving address with an empty label, and throws with the wallet's
// message when it gives none.
DestinationVariant TestChain::WalletDestination(CWallet& wallet, OutputType type)
{
    DestinationVariant dest;
    BilingualText error;
    if (!wallet.GetNewReceivingDestination(type, "", dest, error)) {
        throw std::runtime_error("the wallet gave no address: " + error.original);
    }
    return dest;
}

CScript TestChain::WalletScript(CWallet& wallet, OutputType type)
{
    return ScriptForDestination(WalletDestination(wallet, type));
}

// std::get throws std::bad_variant_access should the wallet answer with another kind of
// destination.
StealthAddress TestChain::WalletStealthAddress(CWallet& wallet)
{
    return std::get<StealthAddress>(WalletDestination(wallet, OutputType::MWEB));
}

// Joins two halves: an MWEB transaction that pays amount to the address, and a faucet payment to a
// script naming its kernel. For 100000 the transparent output carries 105000, of which 5000 are
// the MWEB fee and 100000 reach the address.
CTransactionRef TestChain::PegIn(const StealthAddress& address, CAmount amount, bool submit)
{
    std::vector<mw::Coin> coins;
    const mw::Transaction::CPtr mweb =
        TxBuilder::BuildTx({}, {MwebRecipient{amount, address}}, {}, amount + PEGIN_MWEB_FEE, PEGIN_MWEB_FEE, coins);
    // Catches a fixed fee that has become too small for the weight as a mistake in the constant,
    // ahead of the pool's own fee check.
    if (static_cast<uint64_t>(PEGIN_MWEB_FEE) < MWEB_FEE_PER_WEIGHT * mweb->GetBody().ComputeWeight()) {
        throw std::logic_error("the peg-in fee does not cover its MWEB weight");
    }
    // The kernel's id goes into the transparent output's script, which is why the MWEB half is
    // built first.
    const mw::Hash& kernel_id = mweb->GetKernels().front().GetKernelID();
    const CScript pegin_script = PegInScriptForKernel(uint256(std::span<const unsigned char, 32>(kernel_id.data(), 32)));

    std::vector<Delivery> out;
    CTransactionRef tx;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The signatures cover the transparent part only, so the MWEB part joins after.
        CMutableTransaction combined(*BuildFaucetPayment({CTxOut(amount + PEGIN_MWEB_FEE, pegin_script)}));
        combined.m_mweb_tx = mweb;
        tx = MakeTransactionRef(std::move(combined));
        std::string err;
        if (submit && !AcceptLocked(tx, 0, err, out)) throw std::runtime_error("the pool refused a peg-in: " + err);
    }
    Deliver(out);
    return tx;
}

// The commitment and signature are blank. It is meant for the mweb_kernels of a block template,
// which AssembleBlock takes without validating them.
Kernel TestChain::PegOutKernel(const std::vector<PegOutCoin>& pegouts)
{
    return Kernel(Kernel::PEGOUT_FEATURE_BIT, std::nullopt, std::nullopt, pegouts, std::nullopt, std::nullopt, {},
                  Commitment(), Signature());
}

// The kind of destination decides the way: a stealth address is paid by a peg-in, another by a
// plain faucet payment.
CTransactionRef TestChain::PayToWallet(CWallet& wallet, CAmount amount, OutputType type, bool submit)
{
    const DestinationVariant dest = WalletDestination(wallet, type);
    if (const StealthAddress* address = std::get_if<StealthAddress>(&dest)) return PegIn(*address, amount, submit);
    return Pay(ScriptForDestination(dest), amount, submit);
}

// Spends the named coins with the wallet's signatures but with outputs of the test's choosing. No
// change is added, so whatever the outputs leave over goes to the fee. The sequence is put on each
// input and can signal replaceability.
CTransactionRef TestChain::SpendWalletCoins(CWallet& wallet, const std::vector<COutPoint>& coins,
                                            const std::vector<CTxOut>& outputs, bool submit, uint32_t sequence)
{
    CMutableTransaction mtx;
    for (const COutPoint& coin : coins) mtx.vin.emplace_back(coin, CScript(), sequence);
    mtx.vout = outputs;
    {
        // The wallet's lock ends with this scope, before AcceptToMempool, whose notifications may
        // need it.
        WalletLock lock(wallet.GetWalletMutex());
        if (!wallet.SignWithWalletCoins(mtx)) throw std::runtime_error("the wallet could not sign the spend");
    }
    CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    if (submit) {
        std::string err;
        if (!AcceptToMempool(tx, err)) throw std::runtime_error("the pool refused the spend: " + err);
    }
    return tx;
}

// ---- Notifications

std::vector<std::shared_ptr<interfaces::Chain::Notifications>> TestChain::SnapshotReceivers() const
{
    // Copying the pointers lets receivers come and go during a delivery without disturbing the
    // list being walked, and keeps an owned receiver alive until the round is over.
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    std::vector<std::shared_ptr<Notifications>> receivers;
    for (const auto& [id, receiver] : m_registry->receivers) receivers.push_back(receiver);
    return receivers;
}

// Runs the collected events at once on this thread, or queues them for the worker in asynchronous
// mode. The receivers are those registered now, even if the batch runs later. Callers let go of
// m_mutex first: a receiver may take locks of its own, and waiting for them with the chain's lock
// held could deadlock.
void TestChain::Deliver(std::vector<Delivery>& deliveries)
{
    if (deliveries.empty()) return;
    // The events form the outer loop, so the receivers hear of one event before the next begins.
    auto run = [receivers = SnapshotReceivers(), deliveries = std::move(deliveries)] {
        for (const Delivery& delivery : deliveries) {
            for (const std::shared_ptr<Notifications>& receiver : receivers) delivery(*receiver);
        }
    };
    // A vector that was moved from has an unspecified state; clearing it leaves the caller's list
    // surely empty.
    deliveries.clear();
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    // The flag is read and the queue filled under the same lock, so nothing joins the queue after
    // SetAsyncNotifications has turned the mode off.
    if (!m_async) {
        lock.unlock();
        run();
        return;
    }
    m_queue.push_back(std::move(run));
    m_queue_cv.notify_all();
}

// Takes one batch at a time off the queue and runs it without the lock, so that receivers on this
// thread and callers on others can use the chain meanwhile.
void TestChain::WorkerLoop()
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    while (true) {
        m_queue_cv.wait(lock, [this] { return m_stop_worker || !m_queue.empty(); });
        // Awake with an empty queue means that a stop was asked for. While batches remain, a stop
        // does not end the loop.
        if (m_queue.empty()) return;
        std::function<void()> run = std::move(m_queue.front());
        m_queue.pop_front();
        // Covers the time when a batch has left the queue but is not finished; without it
        // SyncWithNotifications would return too early.
        m_delivering = true;
        lock.unlock();
        run();
        // Lets go of the batch's receivers and transactions before the lock is taken again, as a
        // receiver's destructor may run here.
        run = nullptr;
        lock.lock();
        m_delivering = false;
        // The worker and the callers of SyncWithNotifications wait on the same condition variable,
        // so all are woken.
        m_queue_cv.notify_all();
    }
}

// Starts the worker, or stops it after it has emptied its queue. Asking for the present mode does
// nothing. A receiver running on the worker must not turn the mode off, since the thread would
// join itself.
void TestChain::SetAsyncNotifications(bool async)
{
    std::thread stopping;
    {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        if (async == m_async) return;
        m_async = async;
        if (async) {
            m_stop_worker = false;
            // The new thread first has to get m_mutex, which is held here, so m_worker is assigned
            // before its loop begins.
            m_worker = std::thread([this] { WorkerLoop(); });
            return;
        }
        m_stop_worker = true;
        m_queue_cv.notify_all();
        // Moved out so that the join happens after this scope: the worker needs m_mutex to finish,
        // and joining with it held would hang.
        stopping = std::move(m_worker);
    }
    // The worker delivers what is queued before it stops.
    if (stopping.joinable()) stopping.join();
}

void TestChain::SyncWithNotifications()
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    // In synchronous mode a delivery is over when Deliver returns, so there is nothing to wait
    // for. On the worker itself the wait would be for the batch it is running.
    if (!m_async || std::this_thread::get_id() == m_worker.get_id()) return;
    // The wait releases one level of the recursive mutex, so the caller must not hold it already,
    // or the worker could not go on.
    m_queue_cv.wait(lock, [this] { return m_queue.empty() && !m_delivering; });
}

// The receiver must stay alive until its handler is gone and queued deliveries have run;
// SyncWithNotifications waits for the latter.
std::unique_ptr<interfaces::Handler> TestChain::RegisterReceiver(Notifications& receiver)
{
    // Not owned: the registration refers to the receiver without keeping it alive.
    return registerNotifications(std::shared_ptr<Notifications>(std::shared_ptr<Notifications>(), &receiver));
}

size_t TestChain::ReceiverCount() const
{
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    return m_registry->receivers.size();
}

// ---- Failures

void TestChain::PruneBlocksUpTo(int height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The blocks keep their contents; has_data alone makes FillFoundBlock hand out a null block.
    // Heights above the tip are passed over, and the chain counts as pruned even when no block was
    // marked.
    for (int h = 0; h <= height && h < static_cast<int>(m_active.size()); ++h) m_active[h]->has_data = false;
    m_pruned = true;
}

// findBlock counts down its reads of block data: with a count of 3 the third read still succeeds
// and raises the shutdown flag. A count of 0 raises it at once.
void TestChain::RequestShutdownAfterBlockReads(int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reads_before_shutdown = count;
    if (count == 0) m_shutdown_requested = true;
}

void TestChain::RequestShutdown(bool requested)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_shutdown_requested = requested;
    // Switches off a countdown in progress, which could otherwise raise the flag later.
    m_reads_before_shutdown = -1;
}

// The next count calls of submitToMemoryPool fail with this error. A negative count refuses
// without end, and 0 stops refusing. Other ways into the pool are not affected.
void TestChain::RefuseSubmissions(const std::string& error, int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_refusal = error;
    m_refusals_left = count;
}

void TestChain::FailSettingsWrites(bool fail)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fail_settings_writes = fail;
}

void TestChain::SetBlockUnknown(const uint256& hash, bool unknown)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (unknown) {
        m_unknown_blocks.insert(hash);
    } else {
        m_unknown_blocks.erase(hash);
    }
}

// findBlock calls the hook when block data is asked for, just before reading it, so a test can
// change the chain in the middle of a scan. An empty function removes it.
void TestChain::SetBlockReadHook(std::function<void(const uint256& hash, int height)> hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_block_read_hook = std::move(hook);
}

// The override goes by txid and wins in either direction over the lock time and sequences that
// isTransactionFinal would look at.
void TestChain::SetTransactionFinal(const uint256& txid, bool final_now)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_final_overrides[txid] = final_now;
}

void TestChain::SetInitialSync(bool initial_sync)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_initial_sync = initial_sync;
}

void TestChain::SetCanBroadcast(bool can_broadcast)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_can_broadcast = can_broadcast;
}

// ---- Fees

void TestChain::SetFeeEstimate(unsigned int target, CAmount rate_per_kvb, bool conservative)
{
    // Tables are keyed by confirmation target. The conservative one is used once it has an entry;
    // until then conservative requests read the other.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    (conservative ? m_conservative_fee_table : m_fee_table)[target] = rate_per_kvb;
}

void TestChain::ClearFeeEstimates()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fee_table.clear();
    m_conservative_fee_table.clear();
}

void TestChain::SetMaxEstimateTarget(unsigned int target)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_max_estimate_target = target;
}

void TestChain::SetRelayFeeRates(CTxFeeRate relay_min, CTxFeeRate dust, CTxFeeRate incremental)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_relay_min = relay_min;
    m_relay_dust = dust;
    m_relay_incremental = incremental;
}

// Until this is called, the pool's minimum follows the relay minimum.
void TestChain::SetMempoolMinFeeRate(CTxFeeRate rate)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_mempool_min = rate;
}

// Both limits count the transaction itself, so an ancestor limit of 1 admits no unconfirmed
// parent. Entries already in the pool are not judged again.
void TestChain::SetMempoolPackageLimits(unsigned int ancestors, unsigned int descendants)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_ancestor_limit = ancestors;
    m_descendant_limit = descendants;
}

void TestChain::SetFeeDetailsFiller(FeeDetailsFiller filler)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fee_details_filler = std::move(filler);
}

std::vector<TestChain::EstimateCall> TestChain::EstimateCalls() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_estimate_calls;
}

// ---- Time

void TestChain::SetMockTime(int64_t now)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_now = now;
    // From here on MineBlock moves the process-wide clock along with m_now, and the destructor
    // resets it.
    m_mock_clock = true;
    SetMockClock(now);
}

int64_t TestChain::Now() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_now;
}

// ---- Records of what the host was told

std::vector<std::string> TestChain::InitMessages() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_init_messages;
}

std::vector<BilingualText> TestChain::InitWarnings() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_init_warnings;
}

std::vector<BilingualText> TestChain::InitErrors() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_init_errors;
}

std::vector<ProgressReport> TestChain::ProgressReports() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_progress;
}

std::map<std::string, UniValue> TestChain::Settings() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings;
}

int TestChain::SettingUpdates() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_setting_updates;
}

// Puts a setting in place directly: it is not counted in m_setting_updates, and FailSettingsWrites
// does not stop it.
void TestChain::SetSetting(const std::string& name, const UniValue& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings[name] = value;
}

std::vector<const CRPCCommand*> TestChain::RegisteredRpcCommands() const
{
    // The registry has a mutex of its own because a handler may still come to unregister when the
    // chain is gone.
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    std::vector<const CRPCCommand*> commands;
    for (const auto& [id, command] : m_registry->rpc_commands) commands.push_back(command);
    return commands;
}

void TestChain::EnableDeprecatedRpc(const std::string& method)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_deprecated_rpc.insert(method);
}

void TestChain::SetRpcTransactionFlags(int flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_rpc_tx_flags = flags;
}

// Runs the timers due at m_now, or all of them, and returns how many ran. They are taken off the
// map first and called without the lock, so a timer may schedule itself again; that one waits for
// the next call.
int TestChain::RunRpcTimers(bool all)
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto it = m_rpc_timers.begin(); it != m_rpc_timers.end();) {
            if (all || it->second.due <= m_now) {
                due.push_back(std::move(it->second.fn));
                it = m_rpc_timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& fn : due) fn();
    return static_cast<int>(due.size());
}

size_t TestChain::PendingRpcTimers() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_rpc_timers.size();
}

// ---- interfaces::Chain: start-up reporting

void TestChain::showInitMessage(const std::string& message)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_init_messages.push_back(message);
}

void TestChain::showInitWarning(const BilingualText& warning)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_init_warnings.push_back(warning);
}

void TestChain::showInitError(const BilingualText& error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_init_errors.push_back(error);
}

// ---- interfaces::Chain: position and blocks

std::optional<int> TestChain::tipHeight()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_active.empty()) return std::nullopt;
    return Tip()->height;
}

// Lists hashes from the tip down to the genesis block, ten of them one block apart and then with
// doubling gaps, so that even a deep fork is found from a short list. With the tip at 100 the
// heights are 100 to 91, then 89, 85, 77, 61, 29 and 0. An empty chain gives an empty locator.
interfaces::BlockLocator TestChain::tipLocator()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    interfaces::BlockLocator locator;
    if (m_active.empty()) return locator;
    int step = 1;
    for (int height = static_cast<int>(m_active.size()) - 1;; height = std::max(height - step, 0)) {
        locator.push_back(m_active[height]->hash);
        if (height == 0) break;
        if (locator.size() >= 10) step *= 2;
    }
    return locator;
}

// A locator runs from newest to oldest, so its first active hash is the highest common block it
// can show. Where the gaps are wide, that may lie below the real fork.
std::optional<int> TestChain::locatorForkHeight(const interfaces::BlockLocator& locator)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const uint256& hash : locator) {
        const ChainBlock* block = Lookup(hash);
        if (block != nullptr && block->active) return block->height;
    }
    return std::nullopt;
}

uint256 TestChain::blockHashAtHeight(int height)
{
    return BlockHashAt(height);
}

// Answers for stale blocks too, not just for those on the active chain.
std::optional<int> TestChain::heightOfBlock(const uint256& hash)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ChainBlock* block = Lookup(hash);
    if (block == nullptr) return std::nullopt;
    return block->height;
}

bool TestChain::isPruned()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_pruned;
}

bool TestChain::hasBlockDataAt(int height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return height >= 0 && height < static_cast<int>(m_active.size()) && m_active[height]->has_data;
}

// Checks the blocks from block_hash, or from its ancestor at max_height, back to min_height. It
// follows prev, so a stale branch gets its own answer. An unknown hash gives false; an empty
// range, such as a max_height below min_height, gives true.
bool TestChain::haveBlockData(const uint256& block_hash, int min_height, std::optional<int> max_height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ChainBlock* block = Lookup(block_hash);
    if (block == nullptr) return false;
    if (max_height && *max_height < block->height) block = AncestorOf(block, *max_height);
    for (; block != nullptr && block->height >= min_height; block = block->prev) {
        if (!block->has_data) return false;
    }
    return true;
}

// Compares the running maximum, not the block's own time. With times of 100, 160 and 130 and a
// min_time of 150 the answer is block 1; with a min_height of 2 it is block 2, although that one
// is dated 130.
std::optional<int> TestChain::firstBlockAtOrAfter(int64_t min_time, int min_height)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const ChainBlock* block : m_active) {
        if (block->max_time >= min_time && block->height >= min_height) return block->height;
    }
    return std::nullopt;
}

// The find calls answer through this. found is const, but its members point to the caller's
// variables. The caller holds m_mutex, since the block's fields are read here.
void TestChain::FillFoundBlock(const ChainBlock& block, const interfaces::FoundBlock& found) const
{
    Fill(found.m_hash, block.hash);
    Fill(found.m_height, block.height);
    Fill(found.m_time, block.time);
    Fill(found.m_max_time, block.max_time);
    Fill(found.m_mtp_time, block.median_time);
    if (found.m_data) {
        // Pruned data reads back as a null block.
        *found.m_data = block.has_data ? block.block : CBlock();
    }
}

bool TestChain::findBlock(const uint256& hash, const interfaces::FoundBlock& found)
{
    std::function<void(const uint256&, int)> hook;
    int height = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const ChainBlock* block = Lookup(hash);
        if (block == nullptr) return false;
        // A copy stays callable even if the hook itself puts another in its place.
        if (found.m_data) hook = m_block_read_hook;
        height = block->height;
    }
    // The hook may change the chain, so it runs without the chain's lock.
    if (hook) hook(hash, height);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Looked up anew under the second lock. A hook must leave this hash known.
    FillFoundBlock(*Lookup(hash), found);
    // The flag goes up after the data is filled in, so the caller gets this block and can notice
    // the request before it asks for the next.
    if (found.m_data && m_reads_before_shutdown > 0 && --m_reads_before_shutdown == 0) m_shutdown_requested = true;
    return true;
}

bool TestChain::findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                                     const interfaces::FoundBlock& ancestor)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ChainBlock* found = AncestorOf(Lookup(block_hash), ancestor_height);
    if (found == nullptr) return false;
    FillFoundBlock(*found, ancestor);
    return true;
}

// The candidate is an ancestor when the block's ancestor at that height is the very same object; a
// hash has one ChainBlock, so pointers can be compared. A candidate above the block makes
// AncestorOf return null, and the answer is false.
bool TestChain::findAncestorByBlockHash(const uint256& block_hash, const uint256& ancestor_hash,
                                        const interfaces::FoundBlock& ancestor)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ChainBlock* block = Lookup(block_hash);
    ChainBlock* candidate = Lookup(ancestor_hash);
    if (block == nullptr || candidate == nullptr || AncestorOf(block, candidate->height) != candidate) return false;
    FillFoundBlock(*candidate, ancestor);
    return true;
}

// Brings both blocks to the lower of their heights, then steps back in pairs until they meet. For
// 12 and 14' on a fork at 10, the second first moves to 12', and two steps later both stand at 10.
// Branches with no common block reach null together. block1 is filled as soon as both hashes are
// known, even when false follows.
bool TestChain::findLastCommonBlock(const uint256& block_hash1, const uint256& block_hash2,
                                    const interfaces::FoundBlock& common, const interfaces::FoundBlock& block1)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ChainBlock* a = Lookup(block_hash1);
    ChainBlock* b = Lookup(block_hash2);
    if (a == nullptr || b == nullptr) return false;
    FillFoundBlock(*a, block1);
    const int height = std::min(a->height, b->height);
    ChainBlock* x = AncestorOf(a, height);
    ChainBlock* y = AncestorOf(b, height);
    while (x != y) {
        x = x->prev;
        y = y->prev;
    }
    if (x == nullptr) return false;
    FillFoundBlock(*x, common);
    return true;
}

bool TestChain::findFirstBlockSince(int64_t min_time, int min_height, const interfaces::FoundBlock& found)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Locks m_mutex a second time on this thread, which the recursive mutex allows.
    const std::optional<int> height = firstBlockAtOrAfter(min_time, min_height);
    if (!height) return false;
    FillFoundBlock(*m_active[*height], found);
    return true;
}

// The block must still be active at the height given; if not, reorg tells the caller that its
// position has left the chain. False with reorg false means that the block is the tip.
bool TestChain::findFollowingBlock(const uint256& block_hash, int height, const interfaces::FoundBlock& next,
                                   bool& reorg)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (height < 0 || height >= static_cast<int>(m_active.size()) || m_active[height]->hash != block_hash) {
        reorg = true;
        return false;
    }
    reorg = false;
    if (height + 1 >= static_cast<int>(m_active.size())) return false;
    FillFoundBlock(*m_active[height + 1], next);
    return true;
}

// The share of the tip's transaction count reached at this block: 30 of 120 gives 0.25. The cap
// matters for a stale branch, which can hold more transactions than the active chain.
double TestChain::estimateVerificationProgress(const uint256& block_hash)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ChainBlock* block = Lookup(block_hash);
    if (block == nullptr || Tip() == nullptr) return 0.0;
    return std::min(1.0, static_cast<double>(block->chain_tx_count) / static_cast<double>(Tip()->chain_tx_count));
}

bool TestChain::isShutdownRequested()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_shutdown_requested;
}

bool TestChain::isInitialSync()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_initial_sync;
}

// ---- interfaces::Chain: notifications

std::unique_ptr<interfaces::Handler> TestChain::registerNotifications(std::shared_ptr<Notifications> notifications)
{
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    const uint64_t id = m_registry->next_id++;
    m_registry->receivers.emplace_back(id, std::move(notifications));
    // The entry is found by its id, because positions shift as others leave. The weak pointer
    // makes a handler that outlives the chain do nothing.
    return interfaces::MakeCleanupHandler([weak = std::weak_ptr<Registry>(m_registry), id] {
        const std::shared_ptr<Registry> registry = weak.lock();
        if (!registry) return;
        // Declared outside the inner scope so that it is destroyed after the unlock: a receiver's
        // destructor that touched the registry would otherwise lock a non-recursive mutex twice.
        std::shared_ptr<Notifications> released;
        {
            std::lock_guard<std::mutex> inner(registry->mutex);
            auto& receivers = registry->receivers;
            const auto it = std::find_if(receivers.begin(), receivers.end(),
                                         [id](const auto& entry) { return entry.first == id; });
            if (it == receivers.end()) return;
            released = std::move(it->second);
            receivers.erase(it);
        }
        // The receiver may be released here, outside the registry's lock.
    });
}

// Goes straight to the one receiver on the calling thread, past the queue even in asynchronous
// mode. The entries are copies, so this call holds no lock while the receiver works.
void TestChain::requestMempoolTransactions(Notifications& notifications)
{
    for (const MempoolEntry& entry : MempoolEntries()) notifications.mempoolTransactionAdded(entry.tx);
}

void TestChain::waitForWalletNotifications(const uint256& last_block_hash)
{
    (void)last_block_hash;
    // Waits for the whole queue, whatever block the caller already knows.
    SyncWithNotifications();
}

// ---- interfaces::Chain: transactions and the memory pool

bool TestChain::isTransactionFinal(const CTransaction& tx)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (const auto it = m_final_overrides.find(tx.GetHash()); it != m_final_overrides.end()) return it->second;
    if (tx.nLockTime == 0) return true;
    // Finality is judged for the next block. With the tip at 99 this is 100: a height lock of 99
    // is below it and passes, one of 100 has to wait.
    const int64_t height = Tip() ? Tip()->height + 1 : 0;
    // Time locks are held against the tip's median time, so moving m_now alone releases nothing.
    const int64_t cutoff = Tip() ? Tip()->median_time : m_genesis_time;
    const int64_t limit = tx.nLockTime < LOCKTIME_THRESHOLD ? height : cutoff;
    if (static_cast<int64_t>(tx.nLockTime) < limit) return true;
    // The maximum sequence on all inputs switches the lock time off. Without transparent inputs
    // all_of is true, so a transaction of MWEB parts alone is final whatever its lock time.
    return std::all_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& in) { return in.nSequence == 0xffffffff; });
}

// Both counts include the transaction itself, so one without relatives gives 1 and 1; outside the
// pool both are 0.
void TestChain::transactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ancestors = descendants = 0;
    if (m_mempool.count(txid) == 0) return;
    ancestors = MempoolAncestors(txid).size() + 1;
    descendants = MempoolDescendants(txid).size() + 1;
}

void TestChain::mempoolPackageLimits(unsigned int& ancestor_limit, unsigned int& descendant_limit)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ancestor_limit = m_ancestor_limit;
    descendant_limit = m_descendant_limit;
}

bool TestChain::checkMempoolChainLimits(const CTransactionRef& tx)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return WithinChainLimits(*tx);
}

bool TestChain::hasMempoolDescendants(const uint256& txid)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mempool.count(txid) != 0 && !MempoolDescendants(txid).empty();
}

// Follows the rule AcceptLocked applies to a conflict: the transaction or an unconfirmed ancestor
// has to signal. UNKNOWN covers whatever is not in the pool, confirmed transactions included.
interfaces::ReplaceabilityState TestChain::replaceabilityState(const CTransaction& tx)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint256 txid = tx.GetHash();
    if (m_mempool.count(txid) == 0) return interfaces::ReplaceabilityState::UNKNOWN;
    bool signals = HasReplaceableSequence(tx);
    for (const uint256& ancestor : MempoolAncestors(txid)) signals |= HasReplaceableSequence(*m_mempool.at(ancestor).tx);
    return signals ? interfaces::ReplaceabilityState::REPLACEABLE : interfaces::ReplaceabilityState::FINAL;
}

// Records a Submission whether the transaction is accepted or not. A refusal set by
// RefuseSubmissions comes first, then the test for a confirmed transaction, then AcceptLocked.
// relay is merely recorded.
bool TestChain::submitToMemoryPool(const CTransactionRef& tx, const CAmount& max_fee, bool relay, std::string& err)
{
    std::vector<Delivery> out;
    bool accepted = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Submission submission{tx->GetHash(), max_fee, relay, false, ""};
        if (m_refusals_left != 0) {
            if (m_refusals_left > 0) --m_refusals_left;
            err = m_refusal;
        } else {
            bool confirmed = false;
            for (uint32_t n = 0; n < tx->vout.size(); ++n) confirmed |= m_coins.count(COutPoint(tx->GetHash(), n)) != 0;
            if (confirmed) {
                err = "Transaction already in block chain";
            } else {
                accepted = AcceptLocked(tx, max_fee, err, out);
            }
        }
        submission.accepted = accepted;
        // AcceptLocked leaves err alone on success, so a text the caller had in it is kept out of
        // the record.
        submission.error = accepted ? "" : err;
        m_submissions.push_back(submission);
    }
    Deliver(out);
    return accepted;
}

bool TestChain::canBroadcastNow()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_can_broadcast;
}

// Fills the coins the caller asks for by outpoint, from the chain or the pool. One that is not
// found is cleared, not removed, so the caller's keys stay.
void TestChain::lookupCoins(std::map<COutPoint, ChainCoin>& coins)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& [outpoint, coin] : coins) {
        CTxOut out;
        int height;
        bool coinbase;
        if (!FindSpentOutput(outpoint, out, height, coinbase)) {
            coin.Clear();
            continue;
        }
        const auto chain_coin = m_coins.find(outpoint);
        // A pool output gets the height of the next block in place of the -1 that FindSpentOutput
        // reports.
        coin = chain_coin != m_coins.end() ? chain_coin->second : ChainCoin(out, Tip() ? Tip()->height + 1 : 0, false, false);
    }
}

// ---- interfaces::Chain: fees

CTxFeeRate TestChain::estimateFeeRate(unsigned int target, bool conservative, FeeCalculationDetails* details)
{
    FeeDetailsFiller filler;
    CTxFeeRate rate;
    unsigned int returned_target = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_estimate_calls.push_back(EstimateCall{target, conservative});
        const auto& table = conservative && !m_conservative_fee_table.empty() ? m_conservative_fee_table : m_fee_table;
        // Takes the entry at the wanted target or the next longer one, up to the maximum. With
        // entries at 2 and 6 and a maximum of 10, a target of 3 gives the entry at 6; a target of
        // 8 finds none, and returned_target stays 0.
        const unsigned int wanted = std::min(target, m_max_estimate_target);
        const auto it = table.lower_bound(wanted);
        if (it != table.end() && it->first <= m_max_estimate_target) {
            rate = CTxFeeRate(it->second);
            returned_target = it->first;
        }
        // Copied out so that it runs without the lock. When set, it has sole charge of details,
        // and the defaults below are not written.
        filler = m_fee_details_filler;
    }
    if (details == nullptr) return rate;
    if (filler) {
        filler(*details, target, returned_target, conservative);
        return rate;
    }
    details->requested_target = static_cast<int32_t>(target);
    details->returned_target = static_cast<int32_t>(returned_target);
    // Without an estimate the reason stays as the caller had it.
    if (returned_target != 0) details->reason = conservative ? FeeRateReason::CONSERVATIVE : FeeRateReason::FULL_ESTIMATE;
    return rate;
}

unsigned int TestChain::maxEstimateTarget()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_max_estimate_target;
}

CTxFeeRate TestChain::mempoolMinFeeRate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mempool_min.value_or(m_relay_min);
}

CTxFeeRate TestChain::relayMinFeeRate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_relay_min;
}

CTxFeeRate TestChain::relayDustFeeRate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_relay_dust;
}

CTxFeeRate TestChain::relayIncrementalFeeRate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_relay_incremental;
}

// ---- interfaces::Chain: time and settings

int64_t TestChain::adjustedNetworkTime()
{
    return Now();
}

// A missing setting reads as a null value, so it looks the same as one stored as null.
UniValue TestChain::readReadWriteSetting(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto it = m_settings.find(name);
    return it == m_settings.end() ? UniValue() : it->second;
}

bool TestChain::updateReadWriteSetting(const std::string& name, const UniValue& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Comes before the failure check, so refused writes are counted too.
    ++m_setting_updates;
    if (m_fail_settings_writes) return false;
    m_settings[name] = value;
    return true;
}

// ---- interfaces::Chain: RPC

std::unique_ptr<interfaces::Handler> TestChain::registerRpcCommand(const CRPCCommand& command)
{
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    const uint64_t id = m_registry->next_id++;
    // The address is kept, not a copy, so the command must live as long as its registration.
    m_registry->rpc_commands.emplace_back(id, &command);
    return interfaces::MakeCleanupHandler([weak = std::weak_ptr<Registry>(m_registry), id] {
        const std::shared_ptr<Registry> registry = weak.lock();
        if (!registry) return;
        std::lock_guard<std::mutex> inner(registry->mutex);
        auto& commands = registry->rpc_commands;
        commands.erase(std::remove_if(commands.begin(), commands.end(),
                                      [id](const auto& entry) { return entry.first == id; }),
                       commands.end());
    });
}

// No thread runs the timer; it waits for RunRpcTimers. Set at 1000 with a delay of 60, it is due
// once m_now is 1060 or later.
void TestChain::scheduleRpcTimer(const std::string& name, std::function<void()> fn, int64_t delay_seconds)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A timer of the same name replaces the earlier one.
    m_rpc_timers[name] = RpcTimer{std::move(fn), m_now + delay_seconds};
}

bool TestChain::isDeprecatedRpcEnabled(const std::string& method)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_deprecated_rpc.count(method) != 0;
}

int TestChain::rpcTransactionFlags()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_rpc_tx_flags;
}

void TestChain::reportProgress(const std::string& title, int percent, bool resume)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_progress.push_back(ProgressReport{title, percent, resume});
}

} // namespace testchain
