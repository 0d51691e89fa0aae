#include <mw/db/MMRInfo.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/file/File.h>
#include <mw/node/CoinsBackend.h>
#include <mw/node/CoinsViewCache.h>

#include <coins.h>

#include "mwlib/support/db_coins_view.h"
#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace mw_node_test;

namespace {

// A header that commits to the layer's current output range and leaf set.
mw::Header::CPtr HeaderFor(const mw::ICoinsView& view, int32_t height)
{
    const IMMR::Ptr mmr = view.AccessMMR();
    return std::make_shared<const mw::Header>(height, mmr->ComputeRoot(), mw::Hash(), view.AccessLeafSet()->Root(),
                                              BlindingFactor(), BlindingFactor(), mmr->GetNumLeaves(), 0);
}

Input SpendOf(const mw::Hash& id) { return Input(0, id, Commitment(), std::nullopt, PublicKey(), {}, Signature()); }

// Gives a layer a best header the way a child's commit would.
void SetBestHeader(mw::ICoinsView& view, const mw::Header::CPtr& header)
{
    view.ReceiveChanges(nullptr, mw::CoinsViewUpdates(), header);
}

class CoinsViewTest : public ::testing::Test
{
protected:
    CoinsViewTest() : m_dir(PathOf(m_tmp)) { Reopen(); }

    void Reopen()
    {
        m_view.reset();
        m_db.reset();
        m_db = LevelDBStore::Open(m_dir.GetChild("db").ToString());
        m_view = DBCoinsView::Open(m_dir, m_db);
    }
    // Adds the outputs on a fresh layer and commits it into the database view.
    void CommitOutputs(std::initializer_list<uint32_t> seeds, int32_t height)
    {
        auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
        for (uint32_t seed : seeds) layer->AddUTXO(height, MakeOutput(seed));
        SetBestHeader(*layer, HeaderFor(*layer, height));
        auto batch = m_db->CreateBatch();
        layer->CommitToParent(batch);
        batch->Commit();
    }
    uint32_t LatestIndex() const
    {
        const auto latest = MMRInfoStore(m_db.get(), nullptr).GetLatest();
        return latest ? latest->file_index : 0;
    }

    TempDir m_tmp;
    FilePath m_dir;
    std::shared_ptr<LevelDBStore> m_db;
    DBCoinsView::Ptr m_view;
};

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
    EXPECT_EQ(layer->AccessMMR()->GetNumLeaves(), 1u);

    const UTXO spent = layer->SpendUTXO(out.GetOutputID());
    EXPECT_EQ(spent.GetOutputID(), out.GetOutputID());
    EXPECT_FALSE(layer->LookupUTXO(out.GetOutputID()));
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
    EXPECT_EQ(utxo->GetLeafIndex().Get(), 2u);
    EXPECT_EQ(utxo->GetBlockHeight(), 2);

    // A UTXO whose leaf is already cleared can't be spent.
    const UTXO::CPtr second = layer->LookupUTXO(MakeOutput(2).GetOutputID());
    layer->AccessLeafSet()->Remove(second->GetLeafIndex());
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->SpendUTXO(MakeOutput(2).GetOutputID()); }),
              "SpendUTXO: Consensus Error: UTXO_MISSING");
}

TEST_F(CoinsViewTest, CommitWithoutHeaderDoesNothing)
{
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    layer->AddUTXO(1, MakeOutput(1));
    auto batch = m_db->CreateBatch();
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
    const mw::Header::CPtr header = m_view->GetBestHeader();
    ASSERT_TRUE(header);

    Reopen();
    EXPECT_EQ(m_view->GetBestHeader()->GetHash(), header->GetHash());
    EXPECT_EQ(m_view->AccessMMR()->ComputeRoot(), header->GetOutputRoot());
    EXPECT_EQ(m_view->AccessLeafSet()->Root(), header->GetLeafsetRoot());
    EXPECT_TRUE(m_view->LookupUTXO(MakeOutput(2).GetOutputID()));

    CommitOutputs({4}, 2);
    EXPECT_EQ(LatestIndex(), 2u);
    EXPECT_TRUE(PMMR::GetPath(m_dir, 'O', 1).Exists()) << "old files stay until compaction";
    m_view->Compact();
    EXPECT_FALSE(PMMR::GetPath(m_dir, 'O', 1).Exists());
    EXPECT_FALSE(FileLeafSet::GetPath(m_dir, 1).Exists());
    EXPECT_TRUE(PMMR::GetPath(m_dir, 'O', 2).Exists());
}

TEST_F(CoinsViewTest, StackedLayersCommitDownwards)
{
    auto lower = std::make_shared<mw::CoinsViewCache>(m_view);
    auto upper = std::make_shared<mw::CoinsViewCache>(lower);
    upper->AddUTXO(1, MakeOutput(1));
    SetBestHeader(*upper, HeaderFor(*upper, 1));
    upper->CommitToParent(nullptr);
    EXPECT_TRUE(m_db->Dump().empty()) << "a commit into a cache layer writes no record";
    EXPECT_TRUE(lower->CacheAddsCoin(MakeOutput(1).GetOutputID()));
    EXPECT_EQ(lower->GetBestHeader(), upper->GetBestHeader());
    EXPECT_EQ(lower->AccessMMR()->GetNumLeaves(), 1u);
    EXPECT_TRUE(lower->AccessLeafSet()->Contains(mmr::LeafIndex::ForLeaf(0)));

    auto batch = m_db->CreateBatch();
    lower->CommitToParent(batch);
    batch->Commit();
    EXPECT_EQ(LatestIndex(), 1u);
    EXPECT_TRUE(m_view->LookupUTXO(MakeOutput(1).GetOutputID()));
}

// Two commits into one batch the host has not committed yet must not share files.
TEST_F(CoinsViewTest, FileIndexesAreNeverReused)
{
    CommitOutputs({1}, 1);
    auto batch = m_db->CreateBatch();
    for (uint32_t seed : {2u, 3u}) {
        auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
        layer->AddUTXO(int32_t(seed), MakeOutput(seed));
        SetBestHeader(*layer, HeaderFor(*layer, int32_t(seed)));
        layer->CommitToParent(batch);
    }
    batch->Commit();
    EXPECT_EQ(LatestIndex(), 3u);
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'O', 2)).GetSize(), mmr::NodeCount(2) * 32);
    const mw::Header::CPtr header = m_view->GetBestHeader();
    Reopen();
    EXPECT_EQ(m_view->AccessMMR()->ComputeRoot(), header->GetOutputRoot());
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 3u);

    // A commit whose host batch failed: the next commit takes a fresh index.
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    layer->AddUTXO(4, MakeOutput(4));
    SetBestHeader(*layer, HeaderFor(*layer, 4));
    auto dropped = m_db->CreateBatch();
    layer->CommitToParent(dropped);
    dropped.reset();
    layer.reset();
    EXPECT_EQ(LatestIndex(), 3u);
    Reopen();
    CommitOutputs({5}, 4);
    EXPECT_EQ(LatestIndex(), 4u);
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 4u);
}

TEST_F(CoinsViewTest, FailedTransactionLeavesLayerToBeDropped)
{
    CommitOutputs({1}, 1);
    auto layer = std::make_shared<mw::CoinsViewCache>(m_view);
    const Output fresh = MakeOutput(7);
    const Input missing = SpendOf(MakeOutput(99).GetOutputID());
    const auto tx =
        std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(), TxBody({missing}, {fresh}, {}));
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->ApplyTx(tx); }), "SpendUTXO: Consensus Error: UTXO_MISSING");
    EXPECT_TRUE(layer->LookupUTXO(fresh.GetOutputID())) << "what was applied before stays";
    SetBestHeader(*layer, HeaderFor(*layer, 2));
    EXPECT_EQ(ErrorOf<ValidationException>([&] { layer->CommitToParent(nullptr); }),
              "CommitToParent: Consensus Error: BAD_STATE");
    EXPECT_FALSE(m_view->LookupUTXO(fresh.GetOutputID()));
    EXPECT_EQ(m_view->AccessMMR()->GetNumLeaves(), 1u);

    auto good = std::make_shared<mw::CoinsViewCache>(m_view);
    good->ApplyTx(std::make_shared<const mw::Transaction>(
        BlindingFactor(), BlindingFactor(), TxBody({SpendOf(MakeOutput(8).GetOutputID())}, {MakeOutput(8)}, {})));
    EXPECT_EQ(good->AccessMMR()->GetNumLeaves(), 2u);
    EXPECT_FALSE(good->LookupUTXO(MakeOutput(8).GetOutputID()));
    EXPECT_EQ(good->AccessMMR()->GetLeaf(mmr::LeafIndex::ForLeaf(1)).vec(), MakeOutput(8).GetOutputID().vec());
}

// The chain coins views reach the cache layers through the installed backend.
TEST_F(CoinsViewTest, ChainCoinsViewsUseTheLayers)
{
    mw::InstallCoinsViewBackend();
    struct Base : CCoinsView {
        std::shared_ptr<mw::ICoinsView> view;
        std::shared_ptr<mw::ICoinsView> MWEBView() const override { return view; }
        bool FindMWEBOutput(const mw::Hash& id, Output& output) const override
        {
            const UTXO::CPtr utxo = view->LookupUTXO(id);
            if (utxo) output = utxo->GetOutput();
            return utxo != nullptr;
        }
    } base;
    CommitOutputs({1}, 1);
    base.view = m_view;

    CCoinsViewCache parent(&base);
    CCoinsViewCache child(&parent);
    auto layer = std::dynamic_pointer_cast<mw::CoinsViewCache>(child.MWEBView());
    ASSERT_TRUE(layer);
    layer->AddUTXO(2, MakeOutput(2));
    layer->SpendUTXO(MakeOutput(1).GetOutputID());
    SetBestHeader(*layer, HeaderFor(*layer, 2));
    EXPECT_TRUE(child.HasCoin(OutputIndex(MakeOutput(2).GetOutputID())));
    EXPECT_FALSE(child.HasCoin(OutputIndex(MakeOutput(1).GetOutputID())));
    EXPECT_TRUE(parent.HasCoin(OutputIndex(MakeOutput(1).GetOutputID())));
    Output found;
    EXPECT_TRUE(child.FindMWEBOutput(MakeOutput(2).GetOutputID(), found));
    EXPECT_EQ(found.GetOutputID(), MakeOutput(2).GetOutputID());

    child.FlushToBase();
    auto parent_layer = std::dynamic_pointer_cast<mw::CoinsViewCache>(parent.MWEBView());
    EXPECT_TRUE(parent_layer->CacheAddsCoin(MakeOutput(2).GetOutputID()));
    EXPECT_TRUE(parent_layer->CacheSpendsCoin(MakeOutput(1).GetOutputID()));
    EXPECT_FALSE(m_view->LookupUTXO(MakeOutput(2).GetOutputID())) << "the database view waits for its host";
    SetMWEBCoinsBackend(nullptr);
}

} // namespace
