#include <mw/db/MMRLeafStore.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/file/File.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/MemMMR.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/mmr/PruneList.h>

#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

using namespace mw_node_test;

namespace {

// Everything a range answers, compared against a reference range.
void ExpectSameRange(const IMMR& expected, const IMMR& actual, const std::string& where)
{
    ASSERT_EQ(actual.GetNumLeaves(), expected.GetNumLeaves()) << where;
    ASSERT_EQ(actual.GetNextLeafIdx().GetPosition(), expected.GetNextLeafIdx().GetPosition()) << where;
    ASSERT_EQ(actual.ComputeRoot(), expected.ComputeRoot()) << where;
    for (uint64_t p = 0; p < expected.GetNumNodes(); ++p) {
        ASSERT_EQ(actual.GetHash(mmr::Index::FromPosition(p)), expected.GetHash(mmr::Index::FromPosition(p)))
            << where << " position " << p;
    }
    for (uint64_t n = 0; n < expected.GetNumLeaves(); ++n) {
        ASSERT_EQ(actual.GetLeaf(mmr::LeafIndex::ForLeaf(n)), expected.GetLeaf(mmr::LeafIndex::ForLeaf(n)))
            << where << " leaf " << n;
    }
    for (const mmr::Index& peak : MMRUtil::ListPeaks(expected.GetNumNodes())) {
        ASSERT_EQ(MMRUtil::BagPeaksThrough(actual, peak), MMRUtil::BagPeaksThrough(expected, peak)) << where;
    }
}

class MMRTest : public ::testing::Test
{
protected:
    MMRTest() : m_dir(PathOf(m_tmp)), m_db(LevelDBStore::Open(m_dir.GetChild("db").ToString())) {}

    PMMR::Ptr OpenPMMR(uint32_t file_index, PruneList::Ptr prune = nullptr)
    {
        return PMMR::Open('c', m_dir, file_index, m_db, std::move(prune));
    }
    // Adds leaves n..n+count-1 with data seeded by their numbers.
    static void AddLeaves(IMMR& mmr, uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i) mmr.Add(SerializableBytes(LeafData(mmr.GetNumLeaves())));
    }
    struct SerializableBytes : Traits::ISerializable {
        explicit SerializableBytes(std::vector<uint8_t> b) : bytes(std::move(b)) {}
        std::vector<uint8_t> WriteTo() const override { return bytes; }
        std::vector<uint8_t> bytes;
    };

    TempDir m_tmp;
    FilePath m_dir;
    std::shared_ptr<LevelDBStore> m_db;
};

TEST_F(MMRTest, MemMMRGrowsAndRewinds)
{
    MemMMR mmr;
    EXPECT_EQ(mmr.GetNumLeaves(), 0u);
    EXPECT_EQ(mmr.GetNextLeafIdx().GetPosition(), 0u);
    AddLeaves(mmr, 3);
    EXPECT_EQ(mmr.GetNumNodes(), 4u);
    EXPECT_EQ(mmr.GetHash(mmr::Index(3, 0)), mmr.GetLeaf(mmr::LeafIndex::ForLeaf(2)).GetHash());
    AddLeaves(mmr, 1);
    EXPECT_EQ(mmr.GetNumNodes(), 7u);
    const mw::Hash root4 = mmr.ComputeRoot();
    mmr.BatchWrite(1, mmr::LeafIndex::ForLeaf(0), {}, nullptr);
    EXPECT_EQ(mmr.ComputeRoot(), root4);
    mmr.Rewind(4);
    EXPECT_EQ(mmr.ComputeRoot(), root4);
    mmr.Rewind(2);
    EXPECT_EQ(mmr.GetNumLeaves(), 2u);
    EXPECT_EQ(mmr.GetNumNodes(), 3u);
    mmr.Rewind(0);
    EXPECT_EQ(mmr.ComputeRoot(), mw::Hash());
    EXPECT_DEATH(mmr.Rewind(1), "numLeaves <= m_leaves.size\\(\\)");
    EXPECT_DEATH(mmr.GetHash(mmr::Index(0, 0)), "idx.GetPosition\\(\\) < m_hashes.size\\(\\)");
}

TEST_F(MMRTest, PMMRPendingLeavesAndBatchWrite)
{
    const auto pmmr = OpenPMMR(0);
    EXPECT_EQ(pmmr->GetNumLeaves(), 0u);
    EXPECT_EQ(pmmr->ComputeRoot(), mw::Hash());
    MemMMR reference;
    AddLeaves(*pmmr, 3);
    AddLeaves(reference, 3);
    ExpectSameRange(reference, *pmmr, "pending");

    // Nothing pending is committed until the host commits its batch.
    auto batch = m_db->CreateBatch();
    pmmr->BatchWrite(2, mmr::LeafIndex::ForLeaf(3), {}, batch);
    EXPECT_TRUE(File(PMMR::GetPath(m_dir, 'c', 2)).Exists());
    EXPECT_EQ(ErrorOf<NotFoundException>([&] { pmmr->GetLeaf(mmr::LeafIndex::ForLeaf(1)); }),
              "GetLeaf: Can't get leaf at position 1");
    batch->Commit();
    ExpectSameRange(reference, *pmmr, "committed");

    std::vector<mmr::Leaf> more{MakeLeaf(3, 3)};
    pmmr->BatchWrite(3, mmr::LeafIndex::ForLeaf(3), more, nullptr);
    reference.AddLeaf(more[0]);
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'c', 2)).GetSize(), 4u * 32);
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'c', 3)).GetSize(), 7u * 32);
    ExpectSameRange(reference, *OpenPMMR(3), "reopened");

    // Rewinds: to the end is nothing, past it an error, below it keeps pending leaves.
    pmmr->Rewind(4);
    EXPECT_EQ(pmmr->GetNumLeaves(), 4u);
    EXPECT_EQ(ErrorOf<FileException>([&] { pmmr->Rewind(5); }),
              "Rewind: Tried to rewind past end of " + PMMR::GetPath(m_dir, 'c', 3).Describe());
    AddLeaves(*pmmr, 1);
    pmmr->Rewind(2);
    EXPECT_EQ(pmmr->GetNumLeaves(), 2u);
    EXPECT_EQ(pmmr->GetLeaf(mmr::LeafIndex::ForLeaf(4)).vec(), LeafData(4));

    EXPECT_EQ(ErrorOf<FileException>([&] {
                  pmmr->BatchWrite(4, mmr::LeafIndex::ForLeaf(9), more, nullptr);
              }).rfind("Rewind: Tried to rewind past end", 0),
              0u);
    EXPECT_FALSE(PMMR::GetPath(m_dir, 'c', 4).Exists());
}

TEST_F(MMRTest, PMMRRefusesReusedIndexAndKeepsWorking)
{
    const auto pmmr = OpenPMMR(0);
    AddLeaves(*pmmr, 5);
    pmmr->BatchWrite(1, mmr::LeafIndex::ForLeaf(5), {}, nullptr);
    std::vector<mmr::Leaf> next{MakeLeaf(5, 5)};
    // Committing onto the file it maps would delete it first.
    EXPECT_NE(ErrorOf<FileException>([&] { pmmr->BatchWrite(1, mmr::LeafIndex::ForLeaf(5), next, nullptr); }), "");
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'c', 1)).GetSize(), mmr::NodeCount(5) * 32);
    pmmr->BatchWrite(2, mmr::LeafIndex::ForLeaf(5), next, nullptr);
    MemMMR reference;
    AddLeaves(reference, 5);
    reference.AddLeaf(next[0]);
    ExpectSameRange(reference, *OpenPMMR(2), "after retry");
}

TEST_F(MMRTest, PMMRRefusesMissingCorruptAndReserved)
{
    EXPECT_EQ(ErrorOf<FileException>([&] { OpenPMMR(4); }),
              "Open: " + PMMR::GetPath(m_dir, 'c', 4).Describe() + " not found");
    EXPECT_FALSE(PMMR::GetPath(m_dir, 'c', 4).Exists());

    File(PMMR::GetPath(m_dir, 'c', 5)).Write(Bytes(1, 33));
    EXPECT_EQ(ErrorOf<FileException>([&] { OpenPMMR(5); }).rfind("Open: ", 0), 0u) << "torn entry";
    File(PMMR::GetPath(m_dir, 'c', 6)).Write(Bytes(1, 64));
    EXPECT_NE(ErrorOf<FileException>([&] { OpenPMMR(6); }).find("is corrupt"), std::string::npos) << "two nodes";
    // With a prune list of total shift 1, two entries are a range of three nodes.
    File(PruneList::GetPath(m_dir, 6)).Write({0x80});
    const auto pruned = OpenPMMR(6, PruneList::Open(m_dir, 6));
    EXPECT_EQ(pruned->GetNumLeaves(), 2u);
    EXPECT_EQ(pruned->GetHash(mmr::Index(1, 0)), mw::Hash(Bytes(1, 32)));
    EXPECT_EQ(ErrorOf<FileException>([&] { pruned->GetHash(mmr::Index(0, 0)); }).rfind("GetShift: ", 0), 0u);
    EXPECT_EQ(ErrorOf<FileException>([&] { pruned->Rewind(0); }).rfind("GetShift: ", 0), 0u);

    EXPECT_THROW(PMMR::Open('M', m_dir, 0, m_db, nullptr), std::invalid_argument);
}

TEST_F(MMRTest, PMMRFilesAndLeafRecords)
{
    EXPECT_EQ(PMMR::GetPath(m_dir, 'c', 12), m_dir.GetChild("c000012.dat"));
    EXPECT_EQ(PMMR::GetPath(m_dir, 'c', 1234567), m_dir.GetChild("c1234567.dat"));
    const auto pmmr = OpenPMMR(0);
    pmmr->BatchWrite(9, mmr::LeafIndex::ForLeaf(0), {mmr::Leaf::Create(mmr::LeafIndex::ForLeaf(0), {})}, nullptr);
    std::vector<uint8_t> value;
    ASSERT_TRUE(m_db->Read("c0", value));
    EXPECT_EQ(value, std::vector<uint8_t>{0x00});

    for (uint32_t i : {0, 2, 3, 4}) File(PMMR::GetPath(m_dir, 'c', i)).Write({1});
    pmmr->RemoveOlderFiles(5);
    for (uint32_t i : {2, 3, 4}) EXPECT_FALSE(PMMR::GetPath(m_dir, 'c', i).Exists()) << i;
    EXPECT_TRUE(PMMR::GetPath(m_dir, 'c', 0).Exists()) << "stops at the first missing file";
    EXPECT_TRUE(PMMR::GetPath(m_dir, 'c', 9).Exists()) << "below the index only";

    // A malformed record raises the stream's errors.
    auto batch = m_db->CreateBatch();
    batch->Write("c7", {0x05, 0x01});
    batch->Write("c8", {0xFE, 0x00, 0x00, 0x00, 0x04});
    batch->Commit();
    MMRLeafStore store('c', m_db.get(), nullptr);
    EXPECT_THROW(store.GetLeaf(mmr::LeafIndex::ForLeaf(7)), std::ios_base::failure);
    EXPECT_THROW(store.GetLeaf(mmr::LeafIndex::ForLeaf(8)), std::ios_base::failure);
    store.RemoveLeaves({mmr::LeafIndex::ForLeaf(7)});
    EXPECT_FALSE(store.GetLeaf(mmr::LeafIndex::ForLeaf(7)));
    store.RemoveAll();
    EXPECT_FALSE(store.GetLeaf(mmr::LeafIndex::ForLeaf(0)));
}

TEST_F(MMRTest, CacheOverBackingRange)
{
    const auto backing = OpenPMMR(0);
    AddLeaves(*backing, 5);
    PMMRCache cache(backing);
    EXPECT_EQ(cache.GetNumLeaves(), 5u);
    EXPECT_EQ(cache.GetNextLeafIdx().GetPosition(), 8u);
    EXPECT_EQ(cache.ComputeRoot(), backing->ComputeRoot());

    MemMMR reference;
    AddLeaves(reference, 5);
    AddLeaves(cache, 1);
    AddLeaves(reference, 1);
    EXPECT_EQ(cache.GetLeaf(mmr::LeafIndex::ForLeaf(5)), reference.GetLeaf(mmr::LeafIndex::ForLeaf(5)));
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { cache.GetLeaf(mmr::LeafIndex::ForLeaf(6)); }),
              "Attempting to access non-existent leaf");
    EXPECT_EQ(cache.GetHash(mmr::Index(9, 1)), reference.GetHash(mmr::Index(9, 1)));
    AddLeaves(cache, 2);
    AddLeaves(reference, 2);
    ExpectSameRange(reference, cache, "pending 5..7");

    cache.Rewind(6);
    reference.Rewind(6);
    ExpectSameRange(reference, cache, "rewound to 6");
    cache.Rewind(3);
    reference.Rewind(3);
    ExpectSameRange(reference, cache, "rewound into the backing range");
    EXPECT_EQ(backing->GetNumLeaves(), 5u);
    cache.Flush(1, nullptr);
    EXPECT_EQ(backing->GetNumLeaves(), 3u);
    ExpectSameRange(reference, *OpenPMMR(1), "flushed rewind");

    // A batch write renumbers and rehashes what it is given.
    std::vector<mmr::Leaf> wrong{mmr::Leaf(mmr::LeafIndex::ForLeaf(40), mw::Hash(), LeafData(3))};
    cache.BatchWrite(9, mmr::LeafIndex::ForLeaf(3), wrong, nullptr);
    reference.Add(SerializableBytes(LeafData(3)));
    ExpectSameRange(reference, cache, "batch write");
}

// The three ranges agree after random appends, rewinds, flushes, commits and reopens.
TEST_F(MMRTest, ThreeRangesAgree)
{
    std::mt19937_64 rng(20240611);
    MemMMR reference;
    uint32_t file_index = 0;
    auto bottom = OpenPMMR(0);
    auto middle = std::make_shared<PMMRCache>(bottom);
    auto top = std::make_shared<PMMRCache>(middle);
    auto direct = PMMR::Open('d', m_dir, 0, m_db, nullptr);
    uint32_t direct_index = 0;
    uint64_t seed = 0;

    for (int step = 0; step < 300; ++step) {
        const int op = int(rng() % 10);
        if (op < 5) {
            const uint64_t count = 1 + rng() % 4;
            for (uint64_t i = 0; i < count; ++i) {
                const mmr::Leaf leaf = MakeLeaf(reference.GetNumLeaves(), ++seed);
                reference.AddLeaf(leaf);
                top->AddLeaf(leaf);
                direct->AddLeaf(leaf);
            }
        } else if (op == 5) {
            const uint64_t n = reference.GetNumLeaves() == 0 ? 0 : rng() % (reference.GetNumLeaves() + 1);
            reference.Rewind(n);
            top->Rewind(n);
            direct->Rewind(n);
        } else if (op == 6) {
            top->Flush(0, nullptr);
        } else if (op == 7) {
            top->Flush(0, nullptr);
            auto batch = m_db->CreateBatch();
            middle->Flush(++file_index, batch);
            batch->Commit();
            direct->BatchWrite(++direct_index, direct->GetNextLeafIdx(), {}, nullptr);
        } else if (op == 8 && file_index > 0) {
            // A restart: everything flushed, then the range opened again from its files.
            top->Flush(0, nullptr);
            auto batch = m_db->CreateBatch();
            middle->Flush(++file_index, batch);
            batch->Commit();
            bottom = OpenPMMR(file_index);
            middle = std::make_shared<PMMRCache>(bottom);
            top = std::make_shared<PMMRCache>(middle);
            direct->BatchWrite(++direct_index, direct->GetNextLeafIdx(), {}, nullptr);
            direct = PMMR::Open('d', m_dir, direct_index, m_db, nullptr);
        }
        const std::string where = "step " + std::to_string(step);
        ExpectSameRange(reference, *top, where + " cache");
        ExpectSameRange(reference, *direct, where + " file-backed");
        if (HasFatalFailure()) return;
    }
}

} // namespace
