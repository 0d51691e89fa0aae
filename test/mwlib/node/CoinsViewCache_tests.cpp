/*
 * Exercises the stack of MWEB coins layers: caches that collect added and spent outputs over a
 * parent, down to a view kept in LevelDB and in numbered files. A test makes a layer over the
 * current state, changes it, gives it a header computed from the result, and commits it downwards,
 * where the database view puts its records in a batch and moves on to files with a new index.
 * Checks then read the layers, the store and the directory, often after a reopen or reload, so
 * that memory and disk must agree. The last tests drive the same layers through the chain's own
 * coins views.
 */
#include <mw/db/MMRInfo.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/file/File.h>
#include <mw/node/CoinsBackend.h>
#include <mw/node/CoinsViewCache.h>

#include <coins.h>

#include "mwlib/support/db_coins_view.h"
#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"
#include "mwlib/support/recording_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

using namespace mw_node_test;

namespace {

// A header that commits to the layer's current output range and leaf set.
mw::Header::CPtr HeaderFor(const mw::ICoinsView& view, int32_t height)
{
    // The roots and the leaf count are taken from the view as it stands, so this is called after
    // the layer's adds and spends. A header built earlier would commit to an older range. The
    // count includes spent outputs, since these stay leaves.
    const IMMR::Ptr mmr = view.AccessMMR();
    return std::make_shared<const mw::Header>(height, mmr->ComputeRoot(), mw::Hash(), view.AccessLeafSet()->Root(),
                                              BlindingFactor(), BlindingFactor(), mmr->GetNumLeaves(), 0);
}

// Only the output ID carries meaning here; commitment, key and signature are defaults. That is
// enough for ApplyTx, which in these tests finds the output to spend by its ID and accepts such an
// input.
Input SpendOf(const mw::Hash& id) { return Input(0, id, Commitment(), std::nullopt, PublicKey(), {}, Signature()); }

// Gives a layer a best header the way a child's commit would.
void SetBestHeader(mw::ICoinsView& view, const mw::Header::CPtr& header)
{
    // The updates are empty and there is no batch, so only the header changes. A layer needs one
    // before CommitToParent: without it the commit does nothing.
    view.ReceiveChanges(nullptr, mw::CoinsViewUpdates(), header);
}

// The base of a chain coins view whose MWEB view is a database-backed one.
struct MwebBase : CCoinsView {
    std::shared_ptr<mw::ICoinsView> view;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override { return view; }
    // On a miss the caller's output is left as it was; only the return value tells the two cases
    // apart.
    bool FindMWEBOutput(const mw::Hash& id, Output& output) const override
    {
        const UTXO::CPtr utxo = view->LookupUTXO(id);
        if (utxo) output = utxo->GetOutput();
        return utxo != nullptr;
    }
};

ChainCoin TransparentCoin(CAmount value)
{
    const std::vector<unsigned char> script(25, 0x51);
    return ChainCoin(CTxOut(value, CScript(script.begin(), script.end())), 3, false, false);
}

// Only the first byte of the transaction ID is set from b and the output index is 0, so different
// values of b give different outpoints.
COutPoint TransparentOutpoint(unsigned char b)
{
    uint256 id;
    id.begin()[0] = b;
    return COutPoint(id, 0);
}

// Gives each test its own directory with a store and a database view in it. The order of the
// members matters: m_dir is initialized from m_tmp, and destruction runs backwards, so the view
// goes first, then the store, and the temporary directory last.
class CoinsViewTest : public ::testing::Test
{
protected:
    CoinsViewTest() : m_dir(PathOf(m_tmp)) { Reopen(); }

    void Reopen()
    {
        // Both are released before the store is opened again, because LevelDB locks its directory
        // and refuses a second open while the first instance lives. Assigning the new store
        // directly would open it before the old one is closed. Nothing else in the test may still
        // hold the store at this point.
        m_view.reset();
        m_db.reset();
        m_db = LevelDBStore::Open(m_dir.GetChild("db").ToString());
        m_view = DBCoinsView::Open(m_dir, m_db);
    }
    // Adds the outputs on a fresh layer and commits it into the database view.
    void CommitOutputs(std::initializer_list<uint32_t> seeds, int32_t height)
    {
        // The layer is made anew on each call, so it is over the view's present state and its
        // commit is accepted. Each call is one commit and takes one new file index: the first call
        // in a test gives index 1, the next index 2.
        auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
        for (uint32_t seed : seeds) layer->AddUTXO(height, MakeOutput(seed));
        SetBestHeader(*layer, HeaderFor(*layer, height));
        auto batch = m_db->CreateBatch();
        // This only fills the host's batch; the records reach the store with the Commit that
        // follows.
        layer->CommitToParent(batch);
        batch->Commit();
    }
    // Installs the MWEB backend and makes the database view, holding output 1, base's.
    void SetUpChainBase(MwebBase& base)
    {
        // The backend is shared by the whole process, not owned by the fixture, so a test that
        // calls this ends with SetMWEBCoinsBackend(nullptr).
        mw::InstallCoinsViewBackend();
        CommitOutputs({1}, 1);
        base.view = m_view;
    }
    uint32_t LatestIndex() const
    {
        // Reads the store and not the view, so a commit whose batch is still pending or was
        // dropped does not show here. A store without any commit gives 0.
        const auto latest = MMRInfoStore(m_db.get(), nullptr).GetLatest();
        return latest ? latest->file_index : 0;
    }

    TempDir m_tmp;
    FilePath m_dir;
    std::shared_ptr<LevelDBStore> m_db;
    DBCoinsView::Ptr m_view;
};

// Takes one output through its whole life inside a layer: unknown, added, refused as a duplicate,
// spent, and refused as missing.
TEST_F(CoinsViewTest, AddAndSpendInOneLayer)
{
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    const Output out = MakeOutput(1);
    EXPECT_FALSE(layer->CacheAddsCoin(out.GetOutputID()));
    EXPECT_FALSE(layer->CacheSpendsCoin(out.GetOutputID()));
    layer->AddUTXO(5, out);
    const UTXO::CPtr utxo = layer->LookupUTXO(out.GetOutputID());
    ASSERT_TRUE(utxo);
    EXPECT_EQ(utxo->GetBlockHeight(), 5);
    EXPECT_EQ(utxo->GetLeafIndex().Get(), 0u);
    EXPECT_TRUE(layer->CacheAddsCoin(out.GetOutputID()));
    EXPECT_EQ(layer->AccessMMR()->GetLeaf(mmr::LeafIndex::ForLeaf(0)).vec(), out.GetOutputID().vec());

    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->AddUTXO(6, out); }), "AddUTXO: Consensus Error: DUPLICATES");
    // The duplicate is refused before anything is appended; a second leaf here would change the
    // root without a matching UTXO.
    EXPECT_EQ(layer->AccessMMR()->GetNumLeaves(), 1u);

    const UTXO spent = layer->SpendUTXO(out.GetOutputID());
    EXPECT_EQ(spent.GetOutputID(), out.GetOutputID());
    EXPECT_FALSE(layer->LookupUTXO(out.GetOutputID()));
    // The layer keeps a record of the spend even though its parent has never held the output. The
    // entry turns from added to spent instead of vanishing.
    EXPECT_TRUE(layer->CacheSpendsCoin(out.GetOutputID()));
    EXPECT_FALSE(layer->CacheAddsCoin(out.GetOutputID()));
    EXPECT_EQ(layer->AccessMMR()->GetNumLeaves(), 1u) << "spent outputs stay leaves";
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->SpendUTXO(out.GetOutputID()); }),
              "SpendUTXO: Consensus Error: UTXO_MISSING");
}

TEST_F(CoinsViewTest, SpendAndReAddOverParent)
{
    CommitOutputs({1, 2}, 1);
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    const Output out = MakeOutput(1);
    layer->SpendUTXO(out.GetOutputID());
    layer->AddUTXO(2, out);
    const UTXO::CPtr utxo = layer->LookupUTXO(out.GetOutputID());
    ASSERT_TRUE(utxo);
    // The parent's outputs have leaves 0 and 1, so the output added again gets leaf 2. Its old
    // leaf 0 is not reused, and the height is that of the second add.
    EXPECT_EQ(utxo->GetLeafIndex().Get(), 2u);
    EXPECT_EQ(utxo->GetBlockHeight(), 2);

    // A UTXO whose leaf is already cleared can't be spent.
    const UTXO::CPtr second = layer->LookupUTXO(MakeOutput(2).GetOutputID());
    // Only the leaf's bit is cleared and the UTXO record can still be found, so the refusal below
    // has to come from the leaf set.
    layer->AccessLeafSet()->Remove(second->GetLeafIndex());
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->SpendUTXO(MakeOutput(2).GetOutputID()); }),
              "SpendUTXO: Consensus Error: UTXO_MISSING");
}

TEST_F(CoinsViewTest, CommitWithoutHeaderDoesNothing)
{
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    layer->AddUTXO(1, MakeOutput(1));
    auto batch = m_db->CreateBatch();
    // No header was set, so the host's batch stays empty and the layer keeps its output instead of
    // handing it down.
    layer->CommitToParent(batch);
    batch->Commit();
    EXPECT_TRUE(m_db->Dump().empty());
    EXPECT_TRUE(layer->LookupUTXO(MakeOutput(1).GetOutputID()));
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 0u);
}

TEST_F(CoinsViewTest, CommitIntoDatabaseAndReopen)
{
    CommitOutputs({1, 2, 3}, 1);
    EXPECT_EQ(LatestIndex(), 1u);
    EXPECT_TRUE(MMRInfoStore(m_db.get(), nullptr).GetByIndex(1));
    EXPECT_TRUE(File(PMMR::GetPath(m_dir, 'O', 1)).Exists());
    // Kept from before the reopen, so that the roots rebuilt from disk are compared with what was
    // committed and not with themselves.
    const mw::Header::CPtr header = m_view->GetBestHeader();
    ASSERT_TRUE(header);

    Reopen();
    EXPECT_EQ(m_view->GetBestHeader()->GetHash(), header->GetHash());
    EXPECT_EQ(m_view->AccessMMR()->ComputeRoot(), header->GetOutputRoot());
    EXPECT_EQ(m_view->AccessLeafSet()->Root(), header->GetLeafsetRoot());
    EXPECT_TRUE(m_view->LookupUTXO(MakeOutput(2).GetOutputID()));

    // A commit writes its range under a new index and leaves the files of index 1 in place.
    // Compact is what removes them, once the store names index 2.
    CommitOutputs({4}, 2);
    EXPECT_EQ(LatestIndex(), 2u);
    EXPECT_TRUE(PMMR::GetPath(m_dir, 'O', 1).Exists()) << "old files stay until compaction";
    m_view->Compact();
    EXPECT_FALSE(PMMR::GetPath(m_dir, 'O', 1).Exists());
    EXPECT_FALSE(FileLeafSet::GetPath(m_dir, 1).Exists());
    EXPECT_TRUE(PMMR::GetPath(m_dir, 'O', 2).Exists());
}

// Files a kill left behind while older ones were being removed (gaps included, and
// temporary files of interrupted writes) all go with the next removal.
TEST_F(CoinsViewTest, CompactRemovesEveryOlderFile)
{
    // Eight commits of one output each lead to index 8 and 8 leaves, the count checked after the
    // reopen at the end.
    for (int32_t h = 1; h <= 8; ++h) CommitOutputs({uint32_t(h)}, h);
    m_view->Compact();
    const uint32_t latest = LatestIndex();
    const std::vector<std::string> stale{"O000003.dat", "O000005.dat", "leaf000001.dat", "leaf000006.dat",
                                         "Oprun000004.dat", "O000002.dat.tmp", "leaf000007.dat.tmp"};
    // These are planted after a first Compact, so the numbers have gaps: a removal that walked
    // down from the latest index and stopped at the first absent file would miss some of them.
    for (const auto& name : stale) File(m_dir.GetChild(name)).Write({1});
    m_view->Compact();
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.GetFSPath())) {
        const std::string name = entry.path().filename().string();
        // The store's own directory lies beside the data files and has to survive the removal.
        if (name == "db") continue;
        EXPECT_TRUE(name == PMMR::GetPath(m_dir, 'O', latest).GetFSPath().filename().string() ||
                    name == FileLeafSet::GetPath(m_dir, latest).GetFSPath().filename().string())
            << name << " is older than the last commit";
    }
    Reopen();
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 8u);
}

TEST_F(CoinsViewTest, StackedLayersCommitDownwards)
{
    auto lower = std::make_shared<mw::CoinsViewCache>(m_view);
    auto upper = std::make_shared<mw::CoinsViewCache>(lower);
    upper->AddUTXO(1, MakeOutput(1));
    SetBestHeader(*upper, HeaderFor(*upper, 1));
    // A null batch is enough here, since the parent is a cache and takes the changes in memory.
    upper->CommitToParent(nullptr);
    EXPECT_TRUE(m_db->Dump().empty()) << "a commit into a cache layer writes no record";
    EXPECT_TRUE(lower->CacheAddsCoin(MakeOutput(1).GetOutputID()));
    // The pointers are compared: the lower layer takes over the same header object.
    EXPECT_EQ(lower->GetBestHeader(), upper->GetBestHeader());
    EXPECT_EQ(lower->AccessMMR()->GetNumLeaves(), 1u);
    EXPECT_TRUE(lower->AccessLeafSet()->Contains(mmr::LeafIndex::ForLeaf(0)));

    auto batch = m_db->CreateBatch();
    lower->CommitToParent(batch);
    batch->Commit();
    EXPECT_EQ(LatestIndex(), 1u);
    EXPECT_TRUE(m_view->LookupUTXO(MakeOutput(1).GetOutputID()));
}

// Two commits into one batch the host has not committed yet must not share files, nor a
// commit after one whose batch was dropped.
TEST_F(CoinsViewTest, FileIndexesAreNeverReused)
{
    CommitOutputs({1}, 1);
    auto batch = m_db->CreateBatch();
    for (uint32_t seed : {2u, 3u}) {
        // The second layer is made after the first one's commit but before the batch is written.
        // It already sees that commit, because the view moves on at CommitToParent: outputs 2 and
        // 3 get leaves 1 and 2, in files 2 and 3.
        auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
        layer->AddUTXO(int32_t(seed), MakeOutput(seed));
        SetBestHeader(*layer, HeaderFor(*layer, int32_t(seed)));
        layer->CommitToParent(batch);
    }
    batch->Commit();
    EXPECT_EQ(LatestIndex(), 3u);
    // File 2 holds the range of 2 leaves, which has 3 nodes, so 3 * 32 = 96 bytes. Had the second
    // commit written into the same file, it would be longer.
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'O', 2)).GetSize(), mmr::NodeCount(2) * 32);
    const mw::Header::CPtr header = m_view->GetBestHeader();
    Reopen();
    EXPECT_EQ(m_view->AccessMMR()->ComputeRoot(), header->GetOutputRoot());
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 3u);

    // A commit whose host batch was dropped: the host takes the store's state back into
    // the view, which then holds 3 leaves again. Its next commit takes a fresh index (5),
    // not the dropped commit's (4), whose files stay untouched until they are removed.
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    layer->AddUTXO(4, MakeOutput(4));
    SetBestHeader(*layer, HeaderFor(*layer, 4));
    auto dropped = m_db->CreateBatch();
    layer->CommitToParent(dropped);
    // Index 4's files are already on disk by now, but the records that would name them go with the
    // batch. The view itself still holds the fourth leaf until Reload.
    dropped.reset();
    layer.reset();
    m_view->Reload();
    EXPECT_EQ(LatestIndex(), 3u);
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 3u);
    EXPECT_EQ(m_view->GetBestHeader()->GetHash(), header->GetHash());
    const std::vector<uint8_t> failed_file = File(PMMR::GetPath(m_dir, 'O', 4)).ReadBytes();
    CommitOutputs({5}, 5);
    EXPECT_EQ(LatestIndex(), 5u);
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'O', 4)).ReadBytes(), failed_file);
    // The range holds outputs 1, 2, 3 and 5: 4 leaves make 7 nodes, so 7 * 32 = 224 bytes.
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'O', 5)).GetSize(), mmr::NodeCount(4) * 32);
    const mw::Header::CPtr latest = m_view->GetBestHeader();
    Reopen();
    EXPECT_EQ(m_view->GetBestHeader()->GetHash(), latest->GetHash());
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 4u);
    EXPECT_FALSE(m_view->LookupUTXO(MakeOutput(4).GetOutputID()));
    EXPECT_TRUE(m_view->LookupUTXO(MakeOutput(5).GetOutputID()));
}

// A layer belongs to the state of its parent that it was made over: once the parent has
// another (a sibling's commit, a change made on the parent itself, a reload, a
// compaction), the layer's commit is refused and changes nothing. A layer that committed
// goes on over its commit.
TEST_F(CoinsViewTest, LayersOverAStateThatHasGoneAreRefused)
{
    CommitOutputs({1}, 1);
    // The parent's state that the layer belongs to is fixed when the layer is made, so the moment
    // of this call decides whether a later commit is accepted.
    const auto layer_with = [&](const mw::ICoinsView::Ptr& parent, uint32_t seed, int32_t height) {
        auto layer = std::make_shared<mw::CoinsViewCache>(parent);
        layer->AddUTXO(height, MakeOutput(seed));
        SetBestHeader(*layer, HeaderFor(*layer, height));
        return layer;
    };
    const auto refused = [](mw::CoinsViewCache& layer, const std::unique_ptr<IKeyValueBatch>& batch) {
        return ErrorOf<ValidationException>([&] { layer.CommitToParent(batch); }) ==
               "CommitToParent: Consensus Error: BAD_STATE";
    };
    const auto first = layer_with(m_view, 2, 2);
    const auto sibling = layer_with(m_view, 3, 2);
    first->CommitToParent(nullptr);
    EXPECT_TRUE(refused(*sibling, nullptr));
    EXPECT_FALSE(m_view->LookupUTXO(MakeOutput(3).GetOutputID()));
    EXPECT_EQ(LatestIndex(), 2u);
    // The layer that committed is used again without being remade. Its second commit carries only
    // what came since the first and takes index 3.
    first->AddUTXO(3, MakeOutput(4));
    SetBestHeader(*first, HeaderFor(*first, 3));
    first->CommitToParent(nullptr);
    EXPECT_EQ(LatestIndex(), 3u);
    EXPECT_TRUE(m_view->LookupUTXO(MakeOutput(4).GetOutputID()));

    const auto lower = std::make_shared<mw::CoinsViewCache>(m_view);
    const auto upper = layer_with(lower, 5, 4);
    // A direct change to the lower layer is enough to make the upper one stale, with no commit
    // involved. The 4 leaves counted below are the database's 3 and output 6; output 5 did not
    // arrive.
    lower->AddUTXO(4, MakeOutput(6));
    EXPECT_TRUE(refused(*upper, nullptr));
    EXPECT_FALSE(lower->CacheAddsCoin(MakeOutput(5).GetOutputID()));
    EXPECT_EQ(lower->AccessMMR()->GetNumLeaves(), 4u);

    const auto before_reload = layer_with(m_view, 7, 4);
    // Nothing in the store has changed, yet the reload alone ends the state that the layer was
    // made over.
    m_view->Reload();
    auto batch = m_db->CreateBatch();
    EXPECT_TRUE(refused(*before_reload, batch));
    // The batch given to the refused commit is written all the same, to show that the refusal put
    // no MMR record into it: the latest index stays 3.
    batch->Commit();
    EXPECT_EQ(LatestIndex(), 3u);
    EXPECT_FALSE(m_view->LookupUTXO(MakeOutput(7).GetOutputID()));

    // A compaction takes the view to new files; a layer made before has its caches over
    // the old ones.
    const auto before_compaction = layer_with(m_view, 8, 4);
    // The compaction is a commit of its own, with index 4, but it adds no leaf: the count stays at
    // 3.
    m_view->PruneSpent();
    EXPECT_EQ(LatestIndex(), 4u);
    EXPECT_TRUE(refused(*before_compaction, nullptr));
    EXPECT_EQ(LatestIndex(), 4u);
    EXPECT_FALSE(m_view->LookupUTXO(MakeOutput(8).GetOutputID()));
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 3u);
    // The same output at the same height goes in once the layer is made over the new state, so the
    // refusal before was about the layer's age and not its content.
    const auto after_compaction = layer_with(m_view, 8, 4);
    after_compaction->CommitToParent(nullptr);
    const auto reopened = DBCoinsView::Open(m_dir, m_db);
    EXPECT_EQ(reopened->AccessMMR()->GetNumLeaves(), 4u);
    EXPECT_TRUE(reopened->LookupUTXO(MakeOutput(8).GetOutputID()));
}

// Without a host batch, a commit into the database view writes everything of it (UTXO
// and header records, leaf records, the MMRInfo records) in one batch of its own, so
// that a crash can't leave the header ahead of the MMR bookkeeping.
TEST_F(CoinsViewTest, CommitWithoutHostBatchIsOneBatch)
{
    CommitOutputs({1, 2}, 1);
    std::vector<std::vector<std::string>> batches;
    // The view writes through this store, which passes on the keys of each batch and keeps the
    // data in m_db. The setup commit above went to m_db directly and is not recorded.
    const auto store = std::make_shared<RecordingStore>(m_db, [&](const auto& keys) { batches.push_back(keys); });
    const auto view = DBCoinsView::Open(m_dir, store);
    auto layer = std::make_shared<mw::CoinsViewCache>(view);
    layer->AddUTXO(2, MakeOutput(3));
    layer->SpendUTXO(MakeOutput(1).GetOutputID());
    SetBestHeader(*layer, HeaderFor(*layer, 2));
    layer->CommitToParent(nullptr);

    ASSERT_EQ(batches.size(), 1u);
    const std::vector<std::string>& keys = batches[0];
    const auto has = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    // One of the two UTXO records is for output 3, which is added, the other for output 1, which
    // is spent.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k[0] == 'U'; }), 2);
    EXPECT_TRUE(has("H"));
    // Outputs 1 and 2 have leaves 0 and 1, so the new output's leaf is number 2.
    EXPECT_TRUE(has("O2")) << "the new leaf's record";
    EXPECT_TRUE(has("M2"));
    EXPECT_TRUE(has("M4294967295"));
    EXPECT_EQ(LatestIndex(), 2u);
    const auto reopened = DBCoinsView::Open(m_dir, m_db);
    EXPECT_EQ(reopened->GetBestHeader()->GetHeight(), 2);
    EXPECT_FALSE(reopened->LookupUTXO(MakeOutput(1).GetOutputID()));
    EXPECT_TRUE(reopened->LookupUTXO(MakeOutput(3).GetOutputID()));
}

TEST_F(CoinsViewTest, FailedTransactionLeavesLayerToBeDropped)
{
    CommitOutputs({1}, 1);
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    const Output fresh = MakeOutput(7);
    // Output 99 was never added anywhere, so this spend has to fail.
    const Input missing = SpendOf(MakeOutput(99).GetOutputID());
    const auto tx =
        std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(), TxBody({missing}, {fresh}, {}));
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->ApplyTx(tx); }), "SpendUTXO: Consensus Error: UTXO_MISSING");
    // ApplyTx adds the outputs before it spends the inputs, so the new output is already in when
    // the spend fails, and nothing is rolled back. The same order lets the transaction further
    // down spend an output that it creates itself.
    EXPECT_TRUE(layer->LookupUTXO(fresh.GetOutputID())) << "what was applied before stays";
    SetBestHeader(*layer, HeaderFor(*layer, 2));
    // The failed ApplyTx makes the layer unfit to commit, even with a header set; otherwise half a
    // transaction would reach the database view.
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->CommitToParent(nullptr); }),
              "CommitToParent: Consensus Error: BAD_STATE");
    EXPECT_FALSE(m_view->LookupUTXO(fresh.GetOutputID()));
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 1u);

    auto good = std::make_shared<mw::CoinsViewCache>(m_view);
    good->ApplyTx(std::make_shared<const mw::Transaction>(
        BlindingFactor(), BlindingFactor(), TxBody({SpendOf(MakeOutput(8).GetOutputID())}, {MakeOutput(8)}, {})));
    // Output 8 is created and spent in one transaction and still takes leaf 1, after output 1 at
    // leaf 0.
    EXPECT_EQ(good->AccessMMR()->GetNumLeaves(), 2u);
    EXPECT_FALSE(good->LookupUTXO(MakeOutput(8).GetOutputID()));
    EXPECT_EQ(good->AccessMMR()->GetLeaf(mmr::LeafIndex::ForLeaf(1)).vec(), MakeOutput(8).GetOutputID().vec());
}

// The chain coins views reach the cache layers through the installed backend.
TEST_F(CoinsViewTest, ChainCoinsViewsUseTheLayers)
{
    MwebBase base;
    SetUpChainBase(base);
    CCoinsViewCache parent(&base);
    CCoinsViewCache child(&parent);
    // The cast gives null unless the installed backend made this view a cache layer, which is what
    // the next check relies on.
    auto layer = std::dynamic_pointer_cast<mw::CoinsViewCache>(child.MWEBView());
    ASSERT_TRUE(layer);
    layer->AddUTXO(2, MakeOutput(2));
    layer->SpendUTXO(MakeOutput(1).GetOutputID());
    SetBestHeader(*layer, HeaderFor(*layer, 2));
    // Before the flush the changes show in the child alone; the parent still finds output 1, which
    // the child has spent.
    EXPECT_TRUE(child.HasCoin(OutputIndex(MakeOutput(2).GetOutputID())));
    EXPECT_FALSE(child.HasCoin(OutputIndex(MakeOutput(1).GetOutputID())));
    EXPECT_TRUE(parent.HasCoin(OutputIndex(MakeOutput(1).GetOutputID())));
    Output found;
    EXPECT_TRUE(child.FindMWEBOutput(MakeOutput(2).GetOutputID(), found));
    EXPECT_EQ(found.GetOutputID(), MakeOutput(2).GetOutputID());

    // The header set above is needed for this: a layer without one would hand nothing down, and
    // the parent's layer would stay empty.
    child.FlushToBase();
    auto parent_layer = std::dynamic_pointer_cast<mw::CoinsViewCache>(parent.MWEBView());
    EXPECT_TRUE(parent_layer->CacheAddsCoin(MakeOutput(2).GetOutputID()));
    EXPECT_TRUE(parent_layer->CacheSpendsCoin(MakeOutput(1).GetOutputID()));
    EXPECT_FALSE(m_view->LookupUTXO(MakeOutput(2).GetOutputID())) << "the database view waits for its host";
    SetMWEBCoinsBackend(nullptr);
}

// A chain coins flush whose MWEB layer refuses its commit leaves the parent as it was:
// neither the transparent coins nor the MWEB changes of the child arrive there.
TEST_F(CoinsViewTest, FailedMwebCommitLeavesChainParentAsItWas)
{
    MwebBase base;
    SetUpChainBase(base);
    CCoinsViewCache parent(&base);
    parent.PutCoin(TransparentOutpoint(1), TransparentCoin(500), false);
    // Taken while the parent holds just coin 1, to be compared after the refused flush.
    const size_t usage = parent.MemoryUsage();

    CCoinsViewCache child(&parent);
    child.PutCoin(TransparentOutpoint(2), TransparentCoin(700), false);
    // The child both spends the parent's coin and adds one of its own, so a flush that moved the
    // transparent coins first would show in either check below.
    ASSERT_TRUE(child.MarkSpent(TransparentOutpoint(1)));
    auto layer = std::dynamic_pointer_cast<mw::CoinsViewCache>(child.MWEBView());
    ASSERT_TRUE(layer);
    const Output fresh = MakeOutput(7);
    const auto tx = std::make_shared<const mw::Transaction>(
        BlindingFactor(), BlindingFactor(), TxBody({SpendOf(MakeOutput(99).GetOutputID())}, {fresh}, {}));
    EXPECT_THROW(layer->ApplyTx(tx), ValidationException);
    SetBestHeader(*layer, HeaderFor(*layer, 2));

    // The layer's own error comes through FlushToBase unchanged.
    EXPECT_EQ(ErrorOf<ValidationException>([&] { child.FlushToBase(); }), "CommitToParent: Consensus Error: BAD_STATE");
    EXPECT_EQ(parent.EntryCount(), 1u);
    EXPECT_EQ(parent.MemoryUsage(), usage);
    EXPECT_TRUE(parent.HasCoin(OutputIndex(TransparentOutpoint(1))));
    EXPECT_FALSE(parent.HasCoin(OutputIndex(TransparentOutpoint(2))));
    auto parent_layer = std::dynamic_pointer_cast<mw::CoinsViewCache>(parent.MWEBView());
    EXPECT_FALSE(parent_layer->CacheAddsCoin(fresh.GetOutputID()));
    EXPECT_EQ(parent_layer->AccessMMR()->GetNumLeaves(), 1u);
    // The header set on the child's layer must not arrive either: the parent's layer still shares
    // the database view's header object.
    EXPECT_EQ(parent_layer->GetBestHeader(), m_view->GetBestHeader());
    SetMWEBCoinsBackend(nullptr);
}

} // namespace
