#include <mw/crypto/PedersenOps.h>
#include <mw/db/MMRInfo.h>
#include <mw/exceptions/BRVException.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/file/File.h>
#include <mw/mmr/MemMMR.h>
#include <mw/node/CoinsViewCache.h>
#include <mw/util/Aggregation.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>

#include <util/strencodings.h>

#include "mwlib/support/db_coins_view.h"
#include "mwlib/support/failing_log_env.h"
#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"
#include "mwlib/wallet/mw_wallet_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

using namespace mw_node_test;

namespace {

constexpr int64_t FEE = 1000;
constexpr uint32_t ADDRESSES = 32;

// A wallet that knows its first addresses; every output of the tests pays it.
class TestWallet
{
public:
    TestWallet()
        : m_keychain(m_manager, SecretKey(HexToBytes(std::string(64, '1'))),
                     SecretKey(HexToBytes(std::string(64, '2'))))
    {
        for (uint32_t i = 0; i < ADDRESSES; ++i) m_manager.AddIndexedAddress(m_keychain, i);
    }

    MwebRecipient Pay(int64_t amount) { return {amount, m_keychain.DeriveStealthAddress(m_next++ % ADDRESSES)}; }
    mw::Coin Recognize(const Output& output) const
    {
        mw::Coin coin;
        EXPECT_TRUE(m_keychain.RecognizeOutput(output, coin));
        return coin;
    }

    // New coins from outside, through a peg-in.
    mw::Transaction::CPtr PegIn(const std::vector<int64_t>& amounts)
    {
        std::vector<MwebRecipient> recipients;
        int64_t total = FEE;
        for (int64_t a : amounts) {
            recipients.push_back(Pay(a));
            total += a;
        }
        std::vector<mw::Coin> out;
        return TxBuilder::BuildTx({}, recipients, {}, total, FEE, out);
    }
    // The coins' value to new outputs of the wallet, less the fee.
    mw::Transaction::CPtr Spend(const std::vector<mw::Coin>& coins, size_t outputs)
    {
        int64_t total = -FEE;
        for (const mw::Coin& c : coins) total += int64_t(c.amount);
        std::vector<MwebRecipient> recipients;
        for (size_t i = 0; i < outputs; ++i) recipients.push_back(Pay(i + 1 < outputs ? total / int64_t(outputs) : 0));
        int64_t rest = total;
        for (size_t i = 0; i + 1 < outputs; ++i) rest -= recipients[i].amount;
        recipients.back().amount = rest;
        std::vector<mw::Coin> out;
        return TxBuilder::BuildTx(coins, recipients, {}, std::nullopt, FEE, out);
    }

private:
    mwtest::FakeKeyManager m_manager;
    mw::Keychain m_keychain;
    uint32_t m_next{0};
};

TestWallet& Wallet()
{
    static TestWallet wallet;
    return wallet;
}

// What a committed state is: the UTXO and header records, the leaf records of the
// range's leaves, the current data and leaf-set files, and the roots.
struct State {
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<uint8_t> data_file;
    std::vector<uint8_t> leaf_file;
    mw::Hash output_root;
    mw::Hash leafset_root;
    uint64_t leaves{0};

    bool operator==(const State&) const = default;
};

class BlockTest : public ::testing::Test
{
protected:
    BlockTest() : m_dir(PathOf(m_tmp)), m_db(LevelDBStore::Open(m_dir.GetChild("db").ToString()))
    {
        m_view = DBCoinsView::Open(m_dir, m_db);
    }

    mw::CoinsViewCache::Ptr Layer() const { return std::make_shared<mw::CoinsViewCache>(m_view); }

    // Builds the block on one layer, applies it on a fresh one, commits that.
    mw::BlockUndo::CPtr Mine(const std::vector<mw::Transaction::CPtr>& txs, mw::Block::CPtr* built = nullptr)
    {
        const int32_t height = m_view->GetBestHeader() ? m_view->GetBestHeader()->GetHeight() + 1 : 1;
        const mw::Block::CPtr block = Layer()->BuildNextBlock(uint64_t(height), txs);
        const auto layer = Layer();
        mw::BlockUndo::CPtr undo = layer->ApplyBlock(block);
        Commit(*layer);
        if (built) *built = block;
        return undo;
    }
    void Commit(mw::CoinsViewCache& layer)
    {
        auto batch = m_db->CreateBatch();
        layer.CommitToParent(batch);
        batch->Commit();
        m_view->Compact();
    }
    // One or two transactions that spend random coins of the wallet (which leave it) into
    // new ones, or bring new coins in.
    static std::vector<mw::Transaction::CPtr> RandomTransactions(std::mt19937& rng, std::vector<mw::Coin>& coins)
    {
        std::vector<mw::Transaction::CPtr> txs;
        const int count = 1 + int(rng() % 2);
        for (int t = 0; t < count; ++t) {
            std::vector<mw::Coin> spent;
            uint64_t value = 0;
            if (coins.size() >= 2 && rng() % 3 != 0) {
                for (size_t n = 1 + rng() % 2; n > 0 && !coins.empty(); --n) {
                    const size_t i = rng() % coins.size();
                    value += coins[i].amount;
                    spent.push_back(coins[i]);
                    coins.erase(coins.begin() + std::ptrdiff_t(i));
                }
            }
            // Coins worth too little to pay the fee and two outputs go back; new coins come in.
            if (value < 4 * FEE) {
                coins.insert(coins.end(), spent.begin(), spent.end());
                txs.push_back(Wallet().PegIn({int64_t(2000 + rng() % 5000), int64_t(3000 + rng() % 5000)}));
            } else {
                txs.push_back(Wallet().Spend(spent, 1 + rng() % 2));
            }
        }
        return txs;
    }
    State Snapshot() const
    {
        State state;
        const IMMR::Ptr mmr = m_view->AccessMMR();
        state.leaves = mmr->GetNumLeaves();
        for (const auto& [key, value] : m_db->Dump()) {
            const bool leaf = key[0] == DBCoinsView::OUTPUT_PREFIX && std::stoull(key.substr(1)) < state.leaves;
            if (key[0] == DBCoinsView::UTXO_PREFIX || key[0] == DBCoinsView::HEADER_KEY || leaf) {
                state.records.emplace_back(key, value);
            }
        }
        const auto latest = MMRInfoStore(m_db.get(), nullptr).GetLatest();
        const uint32_t index = latest ? latest->file_index : 0;
        state.data_file = File(PMMR::GetPath(m_dir, DBCoinsView::OUTPUT_PREFIX, index)).ReadBytes();
        // Index 0 has no file: its state is the empty set, which a file holds as a zero count.
        state.leaf_file = index > 0 ? File(FileLeafSet::GetPath(m_dir, index)).ReadBytes() : std::vector<uint8_t>(8, 0);
        state.output_root = mmr->ComputeRoot();
        state.leafset_root = m_view->AccessLeafSet()->Root();
        return state;
    }

    TempDir m_tmp;
    FilePath m_dir;
    std::shared_ptr<LevelDBStore> m_db;
    DBCoinsView::Ptr m_view;
};

TEST_F(BlockTest, FirstBlockAndItsUndo)
{
    const auto layer = Layer();
    const std::vector<mw::Transaction::CPtr> block_txs{Wallet().PegIn({5000, 7000})};
    const mw::Block::CPtr block = Layer()->BuildNextBlock(1, block_txs);
    const mw::BlockUndo::CPtr undo = layer->ApplyBlock(block);
    EXPECT_FALSE(undo->GetPreviousHeader());
    EXPECT_TRUE(undo->GetSpentUTXOs().empty());
    ASSERT_EQ(undo->GetAddedOutputIDs().size(), 2u);
    EXPECT_EQ(undo->WriteTo()[0], 0) << "no previous header";
    EXPECT_EQ(layer->GetBestHeader(), block->GetHeader());
    EXPECT_EQ(layer->AccessMMR()->GetNumLeaves(), 2u);
    EXPECT_EQ(block->GetHeader()->GetKernelOffset(), AggregateTransactions(block_txs)->GetKernelOffset());

    layer->UndoBlock(undo);
    EXPECT_FALSE(layer->GetBestHeader());
    EXPECT_EQ(layer->AccessMMR()->GetNumLeaves(), 0u);
    EXPECT_EQ(layer->AccessLeafSet()->GetNextLeafIdx().Get(), 0u);
    for (const mw::Hash& id : undo->GetAddedOutputIDs()) EXPECT_FALSE(layer->LookupUTXO(id));
}

TEST_F(BlockTest, BuildingFillsTheHeader)
{
    // Without a best header the kernel offset is the transactions' own.
    const mw::Transaction::CPtr tx = Wallet().PegIn({3000});
    const auto layer = Layer();
    const mw::Block::CPtr first = layer->BuildNextBlock(1, {tx});
    const mw::Header& h1 = *first->GetHeader();
    EXPECT_EQ(h1.GetHeight(), 1);
    EXPECT_EQ(h1.GetKernelOffset(), tx->GetKernelOffset());
    EXPECT_EQ(h1.GetStealthOffset(), tx->GetStealthOffset());
    EXPECT_EQ(h1.GetNumKernels(), 1u);
    EXPECT_EQ(h1.GetNumTXOs(), 1u);
    EXPECT_EQ(h1.GetOutputRoot(), layer->AccessMMR()->ComputeRoot());
    EXPECT_EQ(h1.GetLeafsetRoot(), layer->AccessLeafSet()->Root());
    MemMMR kernels;
    kernels.Add(tx->GetKernels()[0]);
    EXPECT_EQ(h1.GetKernelRoot(), kernels.ComputeRoot());
    EXPECT_FALSE(layer->GetBestHeader()) << "building leaves the best header alone";

    Mine({tx});
    // With one, the header carries the running total; an empty block changes nothing else.
    const auto next = Layer();
    const mw::Block::CPtr empty = next->BuildNextBlock(2, {});
    const mw::Header& h2 = *empty->GetHeader();
    EXPECT_TRUE(empty->GetInputs().empty() && empty->GetOutputs().empty() && empty->GetKernels().empty());
    EXPECT_EQ(h2.GetNumKernels(), 0u);
    EXPECT_EQ(h2.GetNumTXOs(), 1u);
    EXPECT_EQ(h2.GetOutputRoot(), m_view->AccessMMR()->ComputeRoot());
    EXPECT_EQ(h2.GetLeafsetRoot(), m_view->AccessLeafSet()->Root());
    EXPECT_EQ(h2.GetKernelOffset(), tx->GetKernelOffset());

    const mw::Transaction::CPtr tx2 = Wallet().PegIn({4000});
    const mw::Block::CPtr second = Layer()->BuildNextBlock(2, {tx2});
    EXPECT_EQ(second->GetHeader()->GetKernelOffset(),
              PedersenOps::SumBlindingFactors({tx->GetKernelOffset(), tx2->GetKernelOffset()}, {}));
}

TEST_F(BlockTest, SpendOfAnOutputOfTheSameBlock)
{
    const mw::Transaction::CPtr fund = Wallet().PegIn({9000});
    const mw::Transaction::CPtr spend = Wallet().Spend({Wallet().Recognize(fund->GetOutputs()[0])}, 2);
    Mine({Wallet().PegIn({1000})});
    const auto layer = Layer();
    const mw::Block::CPtr block = Layer()->BuildNextBlock(2, {fund, spend});
    const mw::BlockUndo::CPtr undo = layer->ApplyBlock(block);
    const mw::Hash& id = fund->GetOutputs()[0].GetOutputID();
    EXPECT_NE(std::find(undo->GetAddedOutputIDs().begin(), undo->GetAddedOutputIDs().end(), id),
              undo->GetAddedOutputIDs().end());
    ASSERT_EQ(undo->GetSpentUTXOs().size(), 1u);
    EXPECT_EQ(undo->GetSpentUTXOs()[0].GetOutputID(), id);
    EXPECT_FALSE(layer->LookupUTXO(id));
    EXPECT_EQ(undo->WriteTo()[0], 1) << "a previous header";

    layer->UndoBlock(undo);
    EXPECT_FALSE(layer->LookupUTXO(id));
    EXPECT_EQ(layer->GetBestHeader(), m_view->GetBestHeader());
    EXPECT_EQ(layer->AccessMMR()->ComputeRoot(), m_view->AccessMMR()->ComputeRoot());
    EXPECT_EQ(layer->AccessLeafSet()->Root(), m_view->AccessLeafSet()->Root());
}

// A header whose commitments the block does not meet: the layer is left half-changed,
// and refuses to be committed, so the host can only drop it.
TEST_F(BlockTest, MismatchedHeaderLeavesLayerToBeDropped)
{
    Mine({Wallet().PegIn({1000})});
    const State before = Snapshot();
    const mw::Block::CPtr block = Layer()->BuildNextBlock(2, {Wallet().PegIn({2000, 3000})});
    const mw::Header& h = *block->GetHeader();
    for (const int64_t delta : {-1, 1}) {
        const auto header = std::make_shared<const mw::Header>(
            h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(), h.GetKernelOffset(),
            h.GetStealthOffset(), uint64_t(int64_t(h.GetNumTXOs()) + delta), h.GetNumKernels());
        const auto layer = Layer();
        EXPECT_EQ(ErrorOf<BRVException>(
                      [&] { layer->ApplyBlock(std::make_shared<const mw::Block>(header, block->GetTxBody())); }),
                  "ApplyBlock: Consensus Error: MMR_MISMATCH");
        EXPECT_TRUE(layer->LookupUTXO(block->GetOutputs()[0].GetOutputID())) << "the block's changes stay";
        EXPECT_EQ(layer->GetBestHeader(), header);
        EXPECT_EQ(ErrorOf<BRVException>([&] { Commit(*layer); }), "CommitToParent: Consensus Error: BAD_STATE");
    }
    // Unbalanced kernel sums fail before anything else changes.
    const auto offset_header = std::make_shared<const mw::Header>(
        h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(), BlindingFactor(Bytes(7, 32)),
        h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels());
    const auto layer = Layer();
    EXPECT_NE(ErrorOf<BRVException>(
                  [&] { layer->ApplyBlock(std::make_shared<const mw::Block>(offset_header, block->GetTxBody())); }),
              "");
    EXPECT_FALSE(layer->LookupUTXO(block->GetOutputs()[0].GetOutputID()));
    EXPECT_EQ(Snapshot(), before);

    const auto good = Layer();
    good->ApplyBlock(block);
    Commit(*good);
    EXPECT_EQ(m_view->GetBestHeader(), block->GetHeader());
}

// Random blocks from the transaction builder, applied and committed one by one, then
// undone one by one: each undo restores the committed state from before its block.
TEST_F(BlockTest, RandomBlocksApplyAndUndo)
{
    std::mt19937 rng(99);
    std::vector<mw::Coin> coins;
    std::vector<State> states{Snapshot()};
    std::vector<mw::BlockUndo::CPtr> undos;
    std::vector<std::vector<mw::Hash>> created;

    for (int b = 0; b < 6; ++b) {
        mw::Block::CPtr block;
        undos.push_back(Mine(RandomTransactions(rng, coins), &block));
        for (const Output& output : block->GetOutputs()) coins.push_back(Wallet().Recognize(output));
        created.emplace_back();
        for (const Output& output : block->GetOutputs()) created.back().push_back(output.GetOutputID());
        states.push_back(Snapshot());
        ASSERT_NE(states.back(), states[states.size() - 2]);
    }

    for (size_t b = undos.size(); b-- > 1;) {
        const auto layer = Layer();
        layer->UndoBlock(undos[b]);
        Commit(*layer);
        EXPECT_EQ(Snapshot(), states[b]) << "after undoing block " << b + 1;
        for (const mw::Hash& id : created[b]) EXPECT_FALSE(m_view->LookupUTXO(id));
    }
    // The first block's undo leaves a layer without a best header; its commit takes the
    // database view back to the state before the first block.
    const auto layer = Layer();
    layer->UndoBlock(undos[0]);
    EXPECT_FALSE(layer->GetBestHeader());
    EXPECT_EQ(layer->AccessMMR()->ComputeRoot(), mw::Hash());
    EXPECT_EQ(layer->AccessLeafSet()->Root(), states[0].leafset_root);
    Commit(*layer);
    EXPECT_EQ(Snapshot(), states[0]);
    EXPECT_FALSE(m_view->GetBestHeader());
    for (const mw::Hash& id : created[0]) EXPECT_FALSE(m_view->LookupUTXO(id));
}

// A reorganisation of the first MWEB block: its undo reaches the database (no header,
// empty ranges, after a reopen too), and a competing first block then applies.
TEST_F(BlockTest, UndoOfTheFirstBlockIsCommitted)
{
    const mw::Block::CPtr competing = Layer()->BuildNextBlock(1, {Wallet().PegIn({4000, 1000})});
    const mw::BlockUndo::CPtr undo = Mine({Wallet().PegIn({2500})});
    ASSERT_TRUE(m_view->GetBestHeader());

    const auto layer = Layer();
    layer->UndoBlock(undo);
    Commit(*layer);
    std::vector<uint8_t> value;
    EXPECT_FALSE(m_db->Read(std::string(1, DBCoinsView::HEADER_KEY), value)) << "no MWEB header is stored";
    EXPECT_EQ(MMRInfoStore(m_db.get(), nullptr).GetLatest()->file_index, 2u);
    EXPECT_EQ(File(PMMR::GetPath(m_dir, DBCoinsView::OUTPUT_PREFIX, 2)).GetSize(), 0u);
    m_view = DBCoinsView::Open(m_dir, m_db);
    EXPECT_FALSE(m_view->GetBestHeader());
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 0u);
    EXPECT_EQ(m_view->AccessLeafSet()->GetNextLeafIdx().Get(), 0u);
    for (const mw::Hash& id : undo->GetAddedOutputIDs()) EXPECT_FALSE(m_view->LookupUTXO(id));

    const auto next = Layer();
    next->ApplyBlock(competing);
    Commit(*next);
    m_view = DBCoinsView::Open(m_dir, m_db);
    EXPECT_EQ(m_view->GetBestHeader()->GetHash(), competing->GetHeader()->GetHash());
    for (const Output& output : competing->GetOutputs()) EXPECT_TRUE(m_view->LookupUTXO(output.GetOutputID()));
}

// Undoing blocks after the spent outputs' hashes were compacted: each undo that keeps
// its peaks takes the database back to the previous block's commitments (reopened and
// checked), also across compacted positions; one that needs a dropped hash is refused
// with an error that says so, and nothing is committed. Where outputs land in a block
// depends on their random ids, so chains are built until both cases have been seen.
TEST_F(BlockTest, UndoAcrossCompaction)
{
    int crossed = 0, refused = 0;
    for (unsigned seed = 1; seed <= 40 && (crossed < 3 || refused < 2); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir tmp;
        m_dir = PathOf(tmp);
        m_view.reset();
        m_db = LevelDBStore::Open(m_dir.GetChild("db").ToString());
        m_view = DBCoinsView::Open(m_dir, m_db);
        std::mt19937 rng(seed);
        std::vector<mw::Coin> coins;
        std::vector<mw::BlockUndo::CPtr> undos;
        for (int b = 0; b < 10; ++b) {
            mw::Block::CPtr block;
            undos.push_back(Mine(RandomTransactions(rng, coins), &block));
            for (const Output& output : block->GetOutputs()) coins.push_back(Wallet().Recognize(output));
            if (b % 3 == 2) m_view->PruneSpent();
        }
        ASSERT_GT(m_view->GetPruneList()->GetTotalShift(), 0u);
        while (undos.size() > 1) {
            const mw::Header::CPtr prev = undos.back()->GetPreviousHeader();
            const BitSet compacted = m_view->GetPruneList()->GetCompacted();
            const auto layer = Layer();
            const std::string error = ErrorOf<FileException>([&] { layer->UndoBlock(undos.back()); });
            if (!error.empty()) {
                EXPECT_NE(error.find("was compacted"), std::string::npos) << error;
                ++refused;
                break;
            }
            Commit(*layer);
            undos.pop_back();
            if (compacted.count() > compacted.count(mmr::NodeCount(prev->GetNumTXOs()))) ++crossed;
            m_view = DBCoinsView::Open(m_dir, m_db);
            ASSERT_EQ(m_view->GetBestHeader()->GetHash(), prev->GetHash());
        }
        m_view.reset();
        m_db.reset();
    }
    EXPECT_GE(crossed, 3) << "undos across compacted positions";
    EXPECT_GE(refused, 2);
}

// A database-backed view over a directory and store of its own. The store's writes can be
// made to fail inside LevelDB, in its log, as a full disk makes them.
struct Node {
    Node() : dir(PathOf(tmp)), env(std::make_shared<FailingLogEnv>()) { Reopen(); }

    // What a host does after a failed write of its store: it drops its view and opens
    // the store and the view again.
    void Reopen()
    {
        view.reset();
        db.reset();
        db = LevelDBStore::Open(dir.GetChild("db").ToString(), env);
        view = DBCoinsView::Open(dir, db);
    }
    // Makes the next write of the store fail; returns its error.
    std::string FailNextWrite() const
    {
        env->FailNextLogWrite(0);
        return "LevelDB: IO error: " + env->CurrentLog() + ": No space left on device";
    }

    mw::CoinsViewCache::Ptr Layer() const { return std::make_shared<mw::CoinsViewCache>(view); }
    mw::Block::CPtr Build(const std::vector<mw::Transaction::CPtr>& txs) const
    {
        const int32_t height = view->GetBestHeader() ? view->GetBestHeader()->GetHeight() + 1 : 1;
        return Layer()->BuildNextBlock(uint64_t(height), txs);
    }
    // Commits the layer in a host batch, or in the commit's own one, then drops older files.
    void Commit(mw::CoinsViewCache& layer, bool host_batch = true) const
    {
        if (host_batch) {
            auto batch = db->CreateBatch();
            layer.CommitToParent(batch);
            batch->Commit();
        } else {
            layer.CommitToParent(nullptr);
        }
        view->Compact();
    }
    mw::BlockUndo::CPtr Apply(const mw::Block::CPtr& block) const
    {
        const auto layer = Layer();
        mw::BlockUndo::CPtr undo = layer->ApplyBlock(block);
        Commit(*layer);
        return undo;
    }
    uint32_t NextIndex() const
    {
        const auto latest = MMRInfoStore(db.get(), nullptr).GetLatest();
        return (latest ? latest->file_index : 0) + 1;
    }
    FilePath DataFile(uint32_t index) const { return PMMR::GetPath(dir, DBCoinsView::OUTPUT_PREFIX, index); }

    TempDir tmp;
    FilePath dir;
    std::shared_ptr<FailingLogEnv> env;
    std::shared_ptr<LevelDBStore> db;
    DBCoinsView::Ptr view;
};

// What the chain state commits to, in memory and in the store: the best header, the
// output range's size and root, the leaf set's root and the UTXO and header records.
struct Commitments {
    std::optional<mw::Hash> header;
    uint64_t leaves{0};
    mw::Hash output_root;
    mw::Hash leafset_root;
    std::vector<std::pair<std::string, std::string>> records;

    bool operator==(const Commitments&) const = default;
};

void PrintTo(const Commitments& c, std::ostream* os)
{
    *os << (c.header ? c.header->ToHex() : "no header") << ", " << c.leaves << " leaves, output root "
        << c.output_root.ToHex() << ", leaf-set root " << c.leafset_root.ToHex() << ", " << c.records.size()
        << " records";
}

Commitments CommitmentsOf(const Node& node)
{
    Commitments c;
    if (node.view->GetBestHeader()) c.header = node.view->GetBestHeader()->GetHash();
    c.leaves = node.view->AccessMMR()->GetNumLeaves();
    c.output_root = node.view->AccessMMR()->ComputeRoot();
    c.leafset_root = node.view->AccessLeafSet()->Root();
    for (const auto& [key, value] : node.db->Dump()) {
        if (key[0] == DBCoinsView::UTXO_PREFIX || key[0] == DBCoinsView::HEADER_KEY) c.records.emplace_back(key, value);
    }
    return c;
}

std::vector<mw::Coin> CoinsOf(const mw::Block::CPtr& block)
{
    std::vector<mw::Coin> coins;
    for (const Output& output : block->GetOutputs()) coins.push_back(Wallet().Recognize(output));
    return coins;
}

// A block and one that spends all its outputs (so that compaction drops their hashes),
// then a block that fails to commit and one that spends its outputs, and instead of those
// another block and one that spends its outputs. Also over the history: a block that
// spends four of its five outputs itself, so that compaction drops hashes of its own
// leaves, and one that spends the fifth. Built once; every run replays them on a fresh
// view.
struct Blocks {
    std::vector<mw::Block::CPtr> history;
    mw::Block::CPtr failing, spending_failed, other, spending_other, undone, after_undone;
};

const Blocks& TheBlocks()
{
    static const Blocks blocks = [] {
        Blocks b;
        Node with_failed, with_other, with_undone;
        const auto all = [&](const mw::Block::CPtr& block) {
            with_failed.Apply(block);
            with_other.Apply(block);
            with_undone.Apply(block);
            b.history.push_back(block);
        };
        all(with_failed.Build({Wallet().PegIn({6000, 7000, 8000})}));
        all(with_failed.Build({Wallet().Spend(CoinsOf(b.history[0]), 2), Wallet().PegIn({3000})}));
        b.failing = with_failed.Build({Wallet().Spend({CoinsOf(b.history[1])[0]}, 2), Wallet().PegIn({4000, 5000})});
        with_failed.Apply(b.failing);
        b.spending_failed = with_failed.Build({Wallet().Spend(CoinsOf(b.failing), 1)});
        b.other = with_other.Build({Wallet().PegIn({2500, 3500})});
        with_other.Apply(b.other);
        b.spending_other = with_other.Build({Wallet().Spend(CoinsOf(b.other), 1)});
        const mw::Transaction::CPtr fund = Wallet().PegIn({6000, 7000, 8000, 9000});
        std::vector<mw::Coin> funded;
        for (const Output& output : fund->GetOutputs()) funded.push_back(Wallet().Recognize(output));
        const mw::Transaction::CPtr spend = Wallet().Spend(funded, 1);
        b.undone = with_undone.Build({fund, spend});
        with_undone.Apply(b.undone);
        b.after_undone = with_undone.Build({Wallet().Spend({Wallet().Recognize(spend->GetOutputs()[0])}, 2)});
        return b;
    }();
    return blocks;
}

// Applies a block and then one that spends its outputs; both must land, in memory and
// after a reopen.
void ApplyAndSpend(Node& node, const mw::Block::CPtr& block, const mw::Block::CPtr& spending)
{
    node.Apply(block);
    for (const Output& output : block->GetOutputs()) ASSERT_TRUE(node.view->LookupUTXO(output.GetOutputID()));
    node.Apply(spending);
    for (const Output& output : block->GetOutputs()) EXPECT_FALSE(node.view->LookupUTXO(output.GetOutputID()));
    EXPECT_EQ(node.view->GetBestHeader()->GetHash(), spending->GetHeader()->GetHash());
    const Commitments live = CommitmentsOf(node);
    node.view = DBCoinsView::Open(node.dir, node.db);
    EXPECT_EQ(CommitmentsOf(node), live) << "reopened";
}

// Makes the file of a commit fail: a directory in its place, or a name that leads to a
// device on which every write runs out of space.
void BlockWithDirectory(const FilePath& path) { path.CreateDir(); }
void BlockWithFullDevice(const FilePath& path) { std::filesystem::create_symlink("/dev/full", path.GetFSPath()); }

// How a commit of the tests below fails.
struct Trigger {
    std::string name;
    // Arms the failure of the commit that takes the file index; returns the error it gives.
    std::function<std::string(Node&, uint32_t)> arm;
    // The commit goes into a host batch (else into one of its own).
    bool host_batch;
    // It fails when the host commits its batch, after the view has taken the commit.
    bool after_commit;
    // It fails in a write of the store, which the host then reopens.
    bool store_failed;
};
// What fails: a block's commit over the history, the same over the history compacted,
// or the undo of a block whose compacted positions the undo cuts.
enum class Failing { BLOCK, BLOCK_ON_COMPACTED, UNDO_ACROSS_COMPACTION };
enum class Then { APPLY_AGAIN, COMMIT_LAYER_AGAIN, GO_ON };

// After the history, the failing commit fails as the trigger makes it; the chain state
// must be as before, and then go on as then says.
void FailCommitThen(const Trigger& trigger, Failing failing, Then then)
{
    const Blocks& blocks = TheBlocks();
    Node node;
    for (const mw::Block::CPtr& block : blocks.history) node.Apply(block);
    mw::BlockUndo::CPtr undo;
    if (failing == Failing::UNDO_ACROSS_COMPACTION) undo = node.Apply(blocks.undone);
    if (failing != Failing::BLOCK) {
        node.view->PruneSpent();
        ASSERT_GT(node.view->GetPruneList()->GetTotalShift(), 0u);
    }
    if (undo) {
        const PruneList& list = *node.view->GetPruneList();
        ASSERT_LT(list.CountBelow(mmr::NodeCount(undo->GetPreviousHeader()->GetNumTXOs())), list.GetTotalShift())
            << "the undo cuts compacted positions";
    }
    const Commitments before = CommitmentsOf(node);

    const std::string expected = trigger.arm(node, node.NextIndex());
    auto layer = node.Layer();
    if (undo) {
        layer->UndoBlock(undo);
    } else {
        layer->ApplyBlock(blocks.failing);
    }
    if (trigger.after_commit) {
        auto batch = node.db->CreateBatch();
        layer->CommitToParent(batch);
        EXPECT_EQ(ErrorOf<std::exception>([&] { batch->Commit(); }), expected);
    } else {
        EXPECT_EQ(ErrorOf<std::exception>([&] { node.Commit(*layer, trigger.host_batch); }), expected);
        EXPECT_EQ(CommitmentsOf(node), before) << "in memory";
    }
    if (trigger.store_failed) {
        // What the store holds is unknown; the layers go with the view over it.
        layer.reset();
        node.Reopen();
    }
    EXPECT_EQ(CommitmentsOf(node), before);
    if (!undo) {
        for (const Output& output : blocks.failing->GetOutputs()) EXPECT_FALSE(node.view->LookupUTXO(output.GetOutputID()));
    }

    const auto undone_again = [&] {
        EXPECT_EQ(node.view->GetBestHeader()->GetHash(), undo->GetPreviousHeader()->GetHash());
        ApplyAndSpend(node, blocks.other, blocks.spending_other);
    };
    switch (then) {
    case Then::COMMIT_LAYER_AGAIN:
        node.Commit(*layer, trigger.host_batch);
        if (undo) {
            undone_again();
            break;
        }
        EXPECT_EQ(node.view->GetBestHeader()->GetHash(), blocks.failing->GetHeader()->GetHash());
        node.Apply(blocks.spending_failed);
        node.view = DBCoinsView::Open(node.dir, node.db);
        EXPECT_EQ(node.view->GetBestHeader()->GetHash(), blocks.spending_failed->GetHeader()->GetHash());
        break;
    case Then::APPLY_AGAIN:
        if (undo) {
            const auto again = node.Layer();
            again->UndoBlock(undo);
            node.Commit(*again);
            undone_again();
            break;
        }
        ApplyAndSpend(node, blocks.failing, blocks.spending_failed);
        break;
    case Then::GO_ON:
        if (undo) {
            node.Apply(blocks.after_undone);
            const Commitments live = CommitmentsOf(node);
            node.view = DBCoinsView::Open(node.dir, node.db);
            EXPECT_EQ(CommitmentsOf(node), live) << "reopened";
            EXPECT_EQ(node.view->GetBestHeader()->GetHash(), blocks.after_undone->GetHeader()->GetHash());
            break;
        }
        ApplyAndSpend(node, blocks.other, blocks.spending_other);
        for (const Output& output : blocks.failing->GetOutputs()) {
            EXPECT_FALSE(node.view->LookupUTXO(output.GetOutputID()));
        }
        break;
    }
}

// A commit that fails, through the host's batch, the data file or the commit's own batch,
// leaves the chain state as it was (after a failed write of the store, as the reopened
// store holds it): the block applies again on a new layer (or the failed layer is
// committed again), or another block goes on instead, and the outputs of the block that
// landed are spent by the next one. Ranges with and without compaction, and an undo that
// cuts compacted positions.
TEST(FailedCommitTest, LeavesTheChainStateAsItWas)
{
    const auto copy_failure = [](Node& node, uint32_t index) {
        return "CopyTo: Failed to copy " + node.DataFile(index - 1).Describe() + " to " + node.DataFile(index).Describe();
    };
    const auto store_failure = [](Node& node, uint32_t) { return node.FailNextWrite(); };
    const std::vector<Trigger> triggers{
        {"host batch fails", store_failure, true, true, true},
        {"own batch fails", store_failure, false, false, true},
        {"data file's name taken",
         [&](Node& node, uint32_t index) {
             BlockWithDirectory(node.DataFile(index));
             return copy_failure(node, index);
         },
         true, false, false},
        {"no space for the data file",
         [&](Node& node, uint32_t index) {
             BlockWithFullDevice(node.DataFile(index));
             return copy_failure(node, index);
         },
         true, false, false},
        {"no space for the leaf-set file",
         [](Node& node, uint32_t index) {
             BlockWithFullDevice(FileLeafSet::GetPath(node.dir, index));
             return "Write: Failed to write to file: " + FileLeafSet::GetPath(node.dir, index).Describe();
         },
         true, false, false},
    };
    for (const Trigger& trigger : triggers) {
        for (const Failing failing : {Failing::BLOCK, Failing::BLOCK_ON_COMPACTED, Failing::UNDO_ACROSS_COMPACTION}) {
            for (const Then then : {Then::APPLY_AGAIN, Then::COMMIT_LAYER_AGAIN, Then::GO_ON}) {
                // After a failed write of the store, its layers are gone with it.
                if (trigger.store_failed && then == Then::COMMIT_LAYER_AGAIN) continue;
                SCOPED_TRACE(trigger.name +
                             (failing == Failing::BLOCK ? ""
                              : failing == Failing::BLOCK_ON_COMPACTED ? ", compacted"
                                                                       : ", undo across compaction") +
                             ", then " +
                             (then == Then::APPLY_AGAIN ? "applied again" : then == Then::GO_ON ? "going on" : "committed again"));
                EXPECT_NO_THROW(FailCommitThen(trigger, failing, then)) << "a valid block is refused";
            }
        }
    }
}

// Ways a host may go on after it dropped a batch that held a commit before the one that
// failed.
enum class Way { FAILED_LAYER_AGAIN, NEW_LAYER_WITHOUT_RELOAD, RELOAD_THEN_OLD_LAYERS, RELOAD_THEN_NEW_LAYERS };

// Two commits into one host batch (the second block spends nothing of the first, whose
// UTXO records the store does not have yet); the second fails at its data file, and the
// host drops the batch, with the first commit, which the view has taken but its store
// never gets. The host goes on as way says, and then as the contract says; it must end
// where a host that never failed is.
void DropBatchThenGoOn(Way way, const Commitments& expected)
{
    const Blocks& blocks = TheBlocks();
    Node node;
    node.Apply(blocks.history[0]);
    const Commitments before = CommitmentsOf(node);
    const uint32_t first = node.NextIndex();
    BlockWithDirectory(node.DataFile(first + 1));
    auto batch = node.db->CreateBatch();
    const auto second = node.Layer();
    second->ApplyBlock(blocks.history[1]);
    second->CommitToParent(batch);
    const auto third = node.Layer();
    third->ApplyBlock(blocks.other);
    EXPECT_EQ(ErrorOf<FileException>([&] { third->CommitToParent(batch); }),
              "CopyTo: Failed to copy " + node.DataFile(first).Describe() + " to " + node.DataFile(first + 1).Describe());
    batch.reset();

    const auto refused = [&](mw::CoinsViewCache& layer) {
        auto retry = node.db->CreateBatch();
        EXPECT_EQ(ErrorOf<ValidationException>([&] { layer.CommitToParent(retry); }),
                  "CommitToParent: Consensus Error: BAD_STATE");
        retry->Commit();
    };
    switch (way) {
    case Way::FAILED_LAYER_AGAIN:
        refused(*third);
        break;
    case Way::NEW_LAYER_WITHOUT_RELOAD: {
        const auto layer = node.Layer();
        layer->ApplyBlock(blocks.other);
        refused(*layer);
        break;
    }
    case Way::RELOAD_THEN_OLD_LAYERS:
        node.view->Reload();
        refused(*third);
        refused(*second);
        break;
    case Way::RELOAD_THEN_NEW_LAYERS:
        break;
    }
    node.view->Reload();
    EXPECT_EQ(CommitmentsOf(node), before) << "nothing of the dropped batch is stored";
    node.Apply(blocks.history[1]);
    node.Apply(blocks.other);
    node.Apply(blocks.spending_other);
    EXPECT_EQ(CommitmentsOf(node), expected);
    for (const Output& output : blocks.history[1]->GetOutputs()) {
        EXPECT_TRUE(node.view->LookupUTXO(output.GetOutputID())) << "the first commit's outputs";
    }
    node.view = DBCoinsView::Open(node.dir, node.db);
    EXPECT_EQ(CommitmentsOf(node), expected) << "reopened";
}

// Where a host that never failed ends: the history, then the other block and the one that
// spends its outputs.
Commitments CommitmentsOfAHostThatNeverFailed()
{
    const Blocks& blocks = TheBlocks();
    Node twin;
    for (const mw::Block::CPtr& block : blocks.history) twin.Apply(block);
    twin.Apply(blocks.other);
    twin.Apply(blocks.spending_other);
    return CommitmentsOf(twin);
}

// Every way of going on after a dropped batch with an earlier commit that the contract
// does not name is refused (the failed layer again, a new layer over the view as it is,
// the old layers over the reloaded view), and the contract's (reload, then both blocks
// on new layers) ends where a host that never failed is, also after a reopen: no leaf
// in the leaf set without its UTXO record.
TEST(FailedCommitTest, DroppedBatchWithAnEarlierCommit)
{
    const Commitments expected = CommitmentsOfAHostThatNeverFailed();
    const std::vector<std::pair<Way, std::string>> ways{
        {Way::FAILED_LAYER_AGAIN, "the failed layer committed again"},
        {Way::NEW_LAYER_WITHOUT_RELOAD, "the block on a new layer without a reload"},
        {Way::RELOAD_THEN_OLD_LAYERS, "reload, then the old layers"},
        {Way::RELOAD_THEN_NEW_LAYERS, "reload, then both blocks on new layers"},
    };
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(DropBatchThenGoOn(way, expected)) << "a valid block is refused";
    }
}

// How a host goes on after the writes around its waiting batch were refused.
enum class Waiting { NEVER_WRITTEN, WRITTEN_THEN_LAYER_AGAIN, NEXT_COMMIT_INTO_IT };

// Block 1 is stored and block 2 waits in a host batch. Block 3's commit through a batch
// of its own or through another host batch, and a compaction, would land around it:
// each is refused and changes nothing, in memory, in the store or in the files. The host
// then goes on as then says, and must end where a host that never waited is.
void WriteAroundWaitingBatchThen(Waiting then, const Commitments& expected)
{
    const Blocks& blocks = TheBlocks();
    Node node;
    node.Apply(blocks.history[0]);
    const Commitments stored = CommitmentsOf(node);
    const uint32_t index = node.NextIndex();
    auto waiting = node.db->CreateBatch();
    auto second = node.Layer();
    second->ApplyBlock(blocks.history[1]);
    second->CommitToParent(waiting);
    const Commitments taken = CommitmentsOf(node);
    auto third = node.Layer();
    third->ApplyBlock(blocks.other);

    const std::string refused = "CommitToParent: Consensus Error: BAD_STATE";
    EXPECT_EQ(ErrorOf<ValidationException>([&] { third->CommitToParent(nullptr); }), refused) << "its own batch";
    auto another = node.db->CreateBatch();
    EXPECT_EQ(ErrorOf<ValidationException>([&] { third->CommitToParent(another); }), refused) << "another host batch";
    another->Commit();
    EXPECT_EQ(ErrorOf<ValidationException>([&] { node.view->PruneSpent(); }), "PruneSpent: Consensus Error: BAD_STATE");
    EXPECT_EQ(CommitmentsOf(node), taken);
    EXPECT_EQ(node.NextIndex(), index) << "the store has no newer record";
    for (const FilePath& file : {node.DataFile(index + 1), FileLeafSet::GetPath(node.dir, index + 1),
                                 PruneList::GetPath(node.dir, DBCoinsView::OUTPUT_PREFIX, index + 1)}) {
        EXPECT_FALSE(file.Exists()) << file.Describe();
    }
    EXPECT_TRUE(third->CacheAddsCoin(blocks.other->GetOutputs()[0].GetOutputID())) << "the layer keeps its changes";

    switch (then) {
    case Waiting::NEVER_WRITTEN:
        // A crash: the store never gets the waiting batch.
        waiting.reset();
        second.reset();
        third.reset();
        node.Reopen();
        EXPECT_EQ(CommitmentsOf(node), stored);
        node.Apply(blocks.history[1]);
        node.Apply(blocks.other);
        break;
    case Waiting::WRITTEN_THEN_LAYER_AGAIN:
        waiting->Commit();
        node.Commit(*third, false);
        break;
    case Waiting::NEXT_COMMIT_INTO_IT:
        third->CommitToParent(waiting);
        waiting->Commit();
        break;
    }
    EXPECT_EQ(node.NextIndex(), index + 2) << "the refused writes took no file index";
    node.Apply(blocks.spending_other);
    EXPECT_EQ(CommitmentsOf(node), expected);
    node.view = DBCoinsView::Open(node.dir, node.db);
    EXPECT_EQ(CommitmentsOf(node), expected) << "reopened";
}

TEST(WaitingBatchTest, WritesAroundItAreRefused)
{
    const Commitments expected = CommitmentsOfAHostThatNeverFailed();
    const std::vector<std::pair<Waiting, std::string>> ways{
        {Waiting::NEVER_WRITTEN, "the waiting batch is never written"},
        {Waiting::WRITTEN_THEN_LAYER_AGAIN, "the waiting batch is written, then the refused layer committed"},
        {Waiting::NEXT_COMMIT_INTO_IT, "the next commit goes into the waiting batch"},
    };
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(WriteAroundWaitingBatchThen(way, expected)) << "a valid block is refused";
    }
}

// Blocks that wait in one host batch see each other: each may spend outputs of the one
// before it, which the store does not hold yet. Once the batch is written the store
// holds them all, as in a host that wrote each block on its own.
TEST(WaitingBatchTest, BlocksInOneBatchSpendEachOthersOutputs)
{
    const Blocks& blocks = TheBlocks();
    const std::vector<mw::Block::CPtr> chain{blocks.history[0], blocks.history[1], blocks.other,
                                             blocks.spending_other};
    Node twin;
    for (const mw::Block::CPtr& block : chain) twin.Apply(block);
    Node node;
    auto batch = node.db->CreateBatch();
    for (const mw::Block::CPtr& block : chain) {
        const auto layer = node.Layer();
        ASSERT_NO_THROW(layer->ApplyBlock(block)) << "block " << block->GetHeader()->GetHeight();
        layer->CommitToParent(batch);
    }
    EXPECT_TRUE(node.db->Dump().empty()) << "nothing is stored before the host writes its batch";
    for (const mw::Block::CPtr& block : chain) {
        for (const Output& output : block->GetOutputs()) {
            const mw::Hash& id = output.GetOutputID();
            EXPECT_EQ(node.view->LookupUTXO(id) != nullptr, twin.view->LookupUTXO(id) != nullptr);
        }
    }
    batch->Commit();
    EXPECT_EQ(CommitmentsOf(node), CommitmentsOf(twin));
    node.view = DBCoinsView::Open(node.dir, node.db);
    EXPECT_EQ(CommitmentsOf(node), CommitmentsOf(twin)) << "reopened";
}

// After the history, a compaction of the view fails at the file that file names, which
// block makes unwritable; the view must go on like a twin that never compacted.
void FailCompactionThenGoOn(const std::function<FilePath(const Node&, uint32_t)>& file,
                            const std::function<void(const FilePath&)>& block_file)
{
    const Blocks& blocks = TheBlocks();
    Node node, twin;
    for (const mw::Block::CPtr& block : blocks.history) {
        node.Apply(block);
        twin.Apply(block);
    }
    const FilePath blocked = file(node, node.NextIndex());
    block_file(blocked);
    EXPECT_EQ(ErrorOf<FileException>([&] { node.view->PruneSpent(); }),
              "Write: Failed to write to file: " + blocked.Describe());
    EXPECT_EQ(node.view->GetPruneList()->GetTotalShift(), 0u);
    EXPECT_EQ(CommitmentsOf(node), CommitmentsOf(twin));

    for (const mw::Block::CPtr& block : {blocks.failing, blocks.spending_failed}) {
        node.Apply(block);
        twin.Apply(block);
        EXPECT_EQ(CommitmentsOf(node), CommitmentsOf(twin));
    }
    node.view = DBCoinsView::Open(node.dir, node.db);
    EXPECT_EQ(CommitmentsOf(node), CommitmentsOf(twin)) << "reopened";
    node.view->PruneSpent();
    EXPECT_GT(node.view->GetPruneList()->GetTotalShift(), 0u);
    EXPECT_EQ(CommitmentsOf(node), CommitmentsOf(twin)) << "compacted";
}

// A compaction that fails, at a name taken or on a full disk, leaves the view as it was:
// the next blocks give what a twin that never compacted has, also after a reopen, and
// a later compaction works.
TEST(FailedCompactionTest, LeavesTheViewAsItWas)
{
    struct Case {
        std::string name;
        std::function<FilePath(const Node&, uint32_t)> file;
        std::function<void(const FilePath&)> block;
    };
    const auto data = [](const Node& node, uint32_t index) { return node.DataFile(index); };
    const auto list = [](const Node& node, uint32_t index) {
        return PruneList::GetPath(node.dir, DBCoinsView::OUTPUT_PREFIX, index);
    };
    const auto leaf_set = [](const Node& node, uint32_t index) { return FileLeafSet::GetPath(node.dir, index); };
    const std::vector<Case> cases{
        {"data file's name taken", data, BlockWithDirectory},
        {"no space for the data file", data, BlockWithFullDevice},
        {"prune list's name taken", list, BlockWithDirectory},
        {"no space for the prune list", list, BlockWithFullDevice},
        {"no space for the leaf-set file", leaf_set, BlockWithFullDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(FailCompactionThenGoOn(c.file, c.block)) << "a valid block is refused";
    }
}

} // namespace
