/*
 * Checks that the in-memory, file-backed and cached Merkle mountain ranges give the same answers,
 * mostly by applying one sequence of operations to several of them and comparing counts, hashes,
 * leaves and roots. MemMMR serves as the reference; PMMR keeps hashes in numbered files and leaf
 * data in LevelDB; PMMRCache holds changes above another range until Flush passes them down. A
 * commit takes a new file index, and leaf records put into a batch become readable only once that
 * batch is committed. Compaction drops hashes of spent leaves and records them in a PruneList,
 * which has to be opened together with the file of the same index. The fixed scenarios pin down
 * single rules and error texts, and the seeded random runs mix the operations.
 */
#include <mw/db/MMRLeafStore.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/file/File.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/MemMMR.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/mmr/PruneList.h>

#include "mwlib/support/db_coins_view.h"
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
    // A failed ASSERT leaves only this helper, not the test that called it. Callers that loop
    // therefore check HasFatalFailure() afterwards.
    ASSERT_EQ(actual.GetNumLeaves(), expected.GetNumLeaves()) << where;
    ASSERT_EQ(actual.GetNextLeafIdx().GetPosition(), expected.GetNextLeafIdx().GetPosition()) << where;
    ASSERT_EQ(actual.ComputeRoot(), expected.ComputeRoot()) << where;
    // Covers parents as well as leaves: four leaves make seven nodes, so positions 0 to 6 are
    // compared.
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
    // The initialisers depend on one another: m_dir is the path of m_tmp, and the database lives
    // below m_dir. Members are built in declaration order, so m_tmp, m_dir and m_db must stay
    // declared in that order.
    MMRTest() : m_dir(PathOf(m_tmp)), m_db(LevelDBStore::Open(m_dir.GetChild("db").ToString())) {}

    // Index 0 opens as an empty range without a file; a higher index needs its file to exist
    // already. Without a prune list, each node of the range must have its hash in the file.
    PMMR::Ptr OpenPMMR(uint32_t file_index, PruneList::Ptr prune = nullptr)
    {
        return PMMR::Open('c', m_dir, file_index, m_db, std::move(prune));
    }
    // Adds leaves n..n+count-1 with data seeded by their numbers.
    static void AddLeaves(IMMR& mmr, uint64_t count)
    {
        // The count is read again on each pass, so the data follows the range's current end. After
        // a rewind to 2 the next leaf gets LeafData(2) again, which lets two ranges be filled
        // separately and still match.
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

// Everything a range under compaction answers, against a model that keeps every hash:
// the hashes the model's compaction dropped must be refused, the others equal.
void ExpectSameCompactedRange(const MemMMR& model, const BitSet& compacted, const IMMR& actual,
                              const std::string& where)
{
    ASSERT_EQ(actual.GetNumLeaves(), model.GetNumLeaves()) << where;
    ASSERT_EQ(actual.GetNextLeafIdx().GetPosition(), model.GetNextLeafIdx().GetPosition()) << where;
    ASSERT_EQ(actual.ComputeRoot(), model.ComputeRoot()) << where;
    for (uint64_t p = 0; p < model.GetNumNodes(); ++p) {
        const mmr::Index idx = mmr::Index::FromPosition(p);
        // The set is not enlarged when leaves are appended, so this also asks about positions
        // beyond its size, which have to count as not compacted.
        if (compacted.test(p)) {
            ASSERT_THROW(actual.GetHash(idx), FileException) << where << " compacted position " << p;
        } else {
            ASSERT_EQ(actual.GetHash(idx), model.GetHash(idx)) << where << " position " << p;
        }
    }
    for (uint64_t n = 0; n < model.GetNumLeaves(); ++n) {
        // Leaf data is expected for spent and compacted leaves too: compaction takes hashes out of
        // the file, while the leaf records stay in the database.
        ASSERT_EQ(actual.GetLeaf(mmr::LeafIndex::ForLeaf(n)), model.GetLeaf(mmr::LeafIndex::ForLeaf(n)))
            << where << " leaf " << n;
    }
    for (const mmr::Index& peak : MMRUtil::ListPeaks(model.GetNumNodes())) {
        ASSERT_EQ(MMRUtil::BagPeaksThrough(actual, peak), MMRUtil::BagPeaksThrough(model, peak)) << where;
    }
}

// Whether a rewind to n leaves needs a hash that compaction dropped: one of its peaks.
bool RewindNeedsCompacted(const BitSet& compacted, uint64_t n)
{
    // Only the peaks of the shorter range matter, since its root is made from them. With positions
    // 3 and 4 dropped, 3 leaves have peaks 2 and 3 and are blocked, while 2 leaves have the single
    // peak 2 and are fine.
    for (const mmr::Index& peak : MMRUtil::ListPeaks(mmr::NodeCount(n))) {
        if (compacted.test(peak.GetPosition())) return true;
    }
    return false;
}

BitSet UnspentBits(const std::vector<bool>& unspent)
{
    // Bits are numbered by leaf, not by node position: leaf 2 is bit 2 here although its hash sits
    // at position 3.
    BitSet bits(unspent.size());
    for (size_t i = 0; i < unspent.size(); ++i) bits.set(i, unspent[i]);
    return bits;
}

TEST_F(MMRTest, MemMMRGrowsAndRewinds)
{
    MemMMR mmr;
    EXPECT_EQ(mmr.GetNumLeaves(), 0u);
    EXPECT_EQ(mmr.GetNextLeafIdx().GetPosition(), 0u);
    AddLeaves(mmr, 3);
    // Leaves 0 and 1 take positions 0 and 1, their parent takes 2, and leaf 2 takes 3. The fourth
    // leaf then lands on 4 and completes the parents 5 and 6, giving seven nodes.
    EXPECT_EQ(mmr.GetNumNodes(), 4u);
    EXPECT_EQ(mmr.GetHash(mmr::Index(3, 0)), mmr.GetLeaf(mmr::LeafIndex::ForLeaf(2)).GetHash());
    AddLeaves(mmr, 1);
    EXPECT_EQ(mmr.GetNumNodes(), 7u);
    const mw::Hash root4 = mmr.ComputeRoot();
    // The memory range keeps its four leaves here, although the call names leaf 0 as the first and
    // passes none. A file-backed range would rewind to the named leaf.
    mmr.BatchWrite(1, mmr::LeafIndex::ForLeaf(0), {}, nullptr);
    EXPECT_EQ(mmr.ComputeRoot(), root4);
    mmr.Rewind(4);
    EXPECT_EQ(mmr.ComputeRoot(), root4);
    mmr.Rewind(2);
    EXPECT_EQ(mmr.GetNumLeaves(), 2u);
    EXPECT_EQ(mmr.GetNumNodes(), 3u);
    mmr.Rewind(0);
    EXPECT_EQ(mmr.ComputeRoot(), mw::Hash());
    // A death test runs its statement in a child process, so the range in this process survives
    // both aborts. The parentheses are escaped because the expected text is a regular expression.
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
    // The first-leaf argument equals the current count, so nothing is rewound and the three
    // pending leaves are what gets written. The hash file appears at once, but the leaf data only
    // sits in the batch.
    pmmr->BatchWrite(2, mmr::LeafIndex::ForLeaf(3), {}, batch);
    EXPECT_TRUE(File(PMMR::GetPath(m_dir, 'c', 2)).Exists());
    EXPECT_EQ(ErrorOf<NotFoundException>([&] { pmmr->GetLeaf(mmr::LeafIndex::ForLeaf(1)); }),
              "GetLeaf: Can't get leaf at position 1");
    batch->Commit();
    ExpectSameRange(reference, *pmmr, "committed");

    std::vector<mmr::Leaf> more{MakeLeaf(3, 3)};
    // With a null batch the leaf record goes to the database directly, which is why the range
    // reopened below can read leaf 3 without a commit.
    pmmr->BatchWrite(3, mmr::LeafIndex::ForLeaf(3), more, nullptr);
    reference.AddLeaf(more[0]);
    // Each commit writes a whole file under its own index and leaves the earlier one as it was: 4
    // nodes of 32 bytes for three leaves, 7 nodes for four.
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
    // The rewind lowers the count but does not discard the pending data of leaf 4, so a leaf can
    // still be read by number beyond the end of the range.
    EXPECT_EQ(pmmr->GetLeaf(mmr::LeafIndex::ForLeaf(4)).vec(), LeafData(4));

    EXPECT_EQ(ErrorOf<FileException>([&] {
                  // The batch write first rewinds to the leaf it is given. Leaf 9 lies past the
                  // two leaves held, so it fails before a file for index 4 is created.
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
    // The refused write must leave the mapped file whole: five leaves are 8 nodes, so 256 bytes.
    EXPECT_EQ(File(PMMR::GetPath(m_dir, 'c', 1)).GetSize(), mmr::NodeCount(5) * 32);
    // The same leaf under a fresh index has to succeed, which shows that the refused attempt left
    // neither a changed count nor a stray copy of leaf 5 in the range.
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

    // A file must be a whole number of 32-byte hashes, and 33 bytes leave one over.
    File(PMMR::GetPath(m_dir, 'c', 5)).Write(Bytes(1, 33));
    EXPECT_EQ(ErrorOf<FileException>([&] { OpenPMMR(5); }).rfind("Open: ", 0), 0u) << "torn entry";
    // Two whole hashes still fail, because no leaf count gives two nodes: one leaf makes 1 and two
    // leaves make 3.
    File(PMMR::GetPath(m_dir, 'c', 6)).Write(Bytes(1, 64));
    EXPECT_NE(ErrorOf<FileException>([&] { OpenPMMR(6); }).find("is corrupt"), std::string::npos) << "two nodes";
    // With a prune list of total shift 1, two entries are a range of three nodes.
    File(PruneList::GetPath(m_dir, 'c', 6)).Write({0x80});
    const auto pruned = OpenPMMR(6, PruneList::Open(m_dir, 'c', 6));
    EXPECT_EQ(pruned->GetNumLeaves(), 2u);
    EXPECT_EQ(pruned->GetHash(mmr::Index(1, 0)), mw::Hash(Bytes(1, 32)));
    EXPECT_EQ(ErrorOf<FileException>([&] { pruned->GetHash(mmr::Index(0, 0)); }),
              "GetHash: The hash at position 0 of " + PMMR::GetPath(m_dir, 'c', 6).Describe() + " was compacted");
    // One leaf would need the compacted hash as its root; no leaves need nothing.
    EXPECT_EQ(ErrorOf<FileException>([&] { pruned->Rewind(1); }),
              "Rewind: Can't rewind " + PMMR::GetPath(m_dir, 'c', 6).Describe() +
                  " to 1 leaves: the hash at position 0 was compacted");
    // The peaks are checked before anything changes, so a refused rewind leaves the count at two.
    EXPECT_EQ(pruned->GetNumLeaves(), 2u);
    pruned->Rewind(0);
    EXPECT_EQ(pruned->GetNumLeaves(), 0u);
    EXPECT_EQ(pruned->ComputeRoot(), mw::Hash());

    EXPECT_THROW(PMMR::Open('M', m_dir, 0, m_db, nullptr), std::invalid_argument);
}

TEST_F(MMRTest, PMMRFilesAndLeafRecords)
{
    // The index is padded with zeros to six digits, and a longer one keeps all its digits instead
    // of being cut.
    EXPECT_EQ(PMMR::GetPath(m_dir, 'c', 12), m_dir.GetChild("c000012.dat"));
    EXPECT_EQ(PMMR::GetPath(m_dir, 'c', 1234567), m_dir.GetChild("c1234567.dat"));
    const auto pmmr = OpenPMMR(0);
    pmmr->BatchWrite(9, mmr::LeafIndex::ForLeaf(0), {mmr::Leaf::Create(mmr::LeafIndex::ForLeaf(0), {})}, nullptr);
    std::vector<uint8_t> value;
    // The record key is the prefix followed by the leaf number, and the value starts with the
    // length of the data, so an empty leaf is stored as a single zero byte and not as a missing
    // record.
    ASSERT_TRUE(m_db->Read("c0", value));
    EXPECT_EQ(value, std::vector<uint8_t>{0x00});

    EXPECT_TRUE(PMMR::GetPath(m_dir, 'c', 9).Exists());

    // A malformed record raises the stream's errors.
    auto batch = m_db->CreateBatch();
    // This record announces five bytes but holds one, so reading it runs off the end of the
    // stream.
    batch->Write("c7", {0x05, 0x01});
    batch->Write("c8", {0xFE, 0x00, 0x00, 0x00, 0x04});
    batch->Commit();
    MMRLeafStore store('c', m_db.get(), nullptr);
    EXPECT_THROW(store.GetLeaf(mmr::LeafIndex::ForLeaf(7)), std::ios_base::failure);
    EXPECT_THROW(store.GetLeaf(mmr::LeafIndex::ForLeaf(8)), std::ios_base::failure);
    store.RemoveLeaves({mmr::LeafIndex::ForLeaf(7)});
    // A missing record gives an empty result, while a malformed one throws; after the removal,
    // leaf 7 moves from the second case to the first.
    EXPECT_FALSE(store.GetLeaf(mmr::LeafIndex::ForLeaf(7)));
    store.RemoveAll();
    EXPECT_FALSE(store.GetLeaf(mmr::LeafIndex::ForLeaf(0)));
}

// A removal cut short (a kill while older files were going) leaves gaps; the next one
// still removes every older file of the range, and only those.
TEST_F(MMRTest, RemoveOlderFilesLeavesNothingOlder)
{
    const auto prune = PruneList::Open(m_dir, 'c', 0);
    const auto pmmr = OpenPMMR(0, prune);
    // Indexes with gaps between them, a leftover temporary file and prune lists all have to go, so
    // the removal cannot count down from 660 and stop at the first missing file.
    const std::vector<std::string> older{"c000000.dat",     "c000002.dat",     "c000646.dat", "c000653.dat",
                                         "c000650.dat.tmp", "cprun000002.dat", "cprun000646.dat"};
    // Near misses that must survive: the limit itself and a newer index, another prefix, seven
    // digits where index 3 would be padded to six, another extension, and names without the
    // range's prefix.
    const std::vector<std::string> kept{"c000660.dat", "c000661.dat",     "cprun000660.dat", "d000002.dat",
                                        "dprun000002.dat", "c0000003.dat", "c000003.txt",     "prun000002.dat",
                                        "leaf000002.dat"};
    for (const auto& name : older) File(m_dir.GetChild(name)).Write({1});
    for (const auto& name : kept) File(m_dir.GetChild(name)).Write({1});
    pmmr->RemoveOlderFiles(660);
    for (const auto& name : older) EXPECT_FALSE(m_dir.GetChild(name).Exists()) << name;
    for (const auto& name : kept) EXPECT_TRUE(m_dir.GetChild(name).Exists()) << name;

    // The range that used the old list name also drops its older lists under it.
    const auto legacy = PruneList::Open(m_dir, 'c', 0, true);
    PMMR::Open('c', m_dir, 0, m_db, legacy)->RemoveOlderFiles(660);
    EXPECT_FALSE(m_dir.GetChild("prun000002.dat").Exists());
    EXPECT_TRUE(m_dir.GetChild("dprun000002.dat").Exists());
}

// Four leaves, leaves 2 and 3 spent and compacted (positions 3 and 4 dropped, their
// parent 5 kept): every rewind that keeps its peaks works, and its truncated list
// reaches the next commit's files; the one whose peak is gone is refused unchanged.
TEST_F(MMRTest, RewindAcrossCompactedPositions)
{
    MemMMR model;
    AddLeaves(model, 4);
    struct Case {
        uint64_t leaves;
        bool refused;
    };
    // Shared by all the cases, so that no commit meets a file of an earlier one: the first case
    // uses 11 to 13 and the second starts at 14.
    uint32_t index = 10;
    // The peaks decide each outcome: none for 0 leaves, position 0 for 1, 2 for 2, 2 and 3 for 3,
    // and 6 for 4. Only 3 leaves need a dropped hash.
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{3, true}, Case{4, false}}) {
        const std::string where = "rewind to " + std::to_string(c.leaves);
        auto prune = PruneList::Open(m_dir, 'c', 0);
        const auto start = OpenPMMR(0, prune);
        std::vector<mmr::Leaf> leaves;
        for (uint64_t n = 0; n < 4; ++n) leaves.push_back(model.GetLeaf(mmr::LeafIndex::ForLeaf(n)));
        start->BatchWrite(++index, mmr::LeafIndex::ForLeaf(0), leaves, nullptr);
        // Reads the files just committed under index and writes the compacted ones under index +
        // 1, which is why the range is opened again from the new index before it is used.
        CompactRangeFiles(m_dir, 'c', index, index + 1, *prune, 4, UnspentBits({true, true, false, false}));
        ++index;
        prune = PruneList::Open(m_dir, 'c', index);
        const auto pmmr = OpenPMMR(index, prune);
        ASSERT_EQ(prune->GetCompacted().count(), 2u);
        ASSERT_TRUE(prune->IsCompacted(3) && prune->IsCompacted(4)) << where;
        const mw::Hash root4 = pmmr->ComputeRoot();
        ASSERT_EQ(root4, model.ComputeRoot());

        if (c.refused) {
            EXPECT_EQ(ErrorOf<FileException>([&] { pmmr->Rewind(c.leaves); }),
                      "Rewind: Can't rewind " + PMMR::GetPath(m_dir, 'c', index).Describe() +
                          " to 3 leaves: the hash at position 3 was compacted");
            EXPECT_EQ(pmmr->GetNumLeaves(), 4u) << where;
            EXPECT_EQ(pmmr->ComputeRoot(), root4) << where;
            continue;
        }
        pmmr->Rewind(c.leaves);
        MemMMR expected;
        AddLeaves(expected, c.leaves);
        EXPECT_EQ(pmmr->GetNumLeaves(), c.leaves) << where;
        EXPECT_EQ(pmmr->ComputeRoot(), expected.ComputeRoot()) << where;

        // New leaves where compacted ones were; the commit writes the list as it now is.
        const mmr::Leaf next = MakeLeaf(c.leaves, 100);
        expected.AddLeaf(next);
        pmmr->BatchWrite(++index, mmr::LeafIndex::ForLeaf(c.leaves), {next}, nullptr);
        EXPECT_EQ(pmmr->ComputeRoot(), expected.ComputeRoot()) << where;
        // Opening from the files of the new index proves that the shortened list was saved with
        // the hashes; a stale list would shift the entries and change the root.
        const auto reopened = OpenPMMR(index, PruneList::Open(m_dir, 'c', index));
        EXPECT_EQ(reopened->GetNumLeaves(), c.leaves + 1) << where;
        EXPECT_EQ(reopened->ComputeRoot(), expected.ComputeRoot()) << where;
    }
}

// The file-backed range with its cache, under random appends, spends, unspends (undone
// blocks), commits, compactions, rewinds (directly and through the cache, also across
// compacted positions) and reopens, against a model that never drops a hash.
TEST_F(MMRTest, CompactedRangeMatchesModel)
{
    int refused = 0, across = 0, compactions = 0;
    for (const uint64_t seed_value : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed_value));
        TempDir tmp;
        const FilePath dir = PathOf(tmp);
        const auto db = LevelDBStore::Open(dir.GetChild("db").ToString());
        // The standard fixes this generator's output, and the code takes plain remainders instead
        // of library distributions, whose results may differ between implementations. A failing
        // seed and step can thus be repeated.
        std::mt19937_64 rng(seed_value);

        MemMMR model;
        std::vector<bool> unspent;
        BitSet compacted;
        uint32_t index = 0;
        PruneList::Ptr prune = PruneList::Open(dir, 'c', 0);
        PMMR::Ptr bottom = PMMR::Open('c', dir, 0, db, prune);
        auto top = std::make_shared<PMMRCache>(bottom);
        uint64_t seed = 0;

        // Moves the cached changes into the file-backed range under a new index, since an index in
        // use is refused, and then commits the leaf records that go with them.
        const auto flush = [&] {
            auto batch = db->CreateBatch();
            top->Flush(++index, batch);
            batch->Commit();
        };
        // Builds all three objects anew from the files of the current index. Changes still in the
        // cache would be lost, so callers flush first.
        const auto reopen = [&] {
            prune = PruneList::Open(dir, 'c', index);
            bottom = PMMR::Open('c', dir, index, db, prune);
            top = std::make_shared<PMMRCache>(bottom);
        };
        const auto model_rewind = [&](uint64_t n) {
            // Counted before the set is cut: dropped positions at or beyond the new end mean that
            // this rewind crosses compacted ones.
            if (compacted.count() > compacted.count(mmr::NodeCount(n))) ++across;
            model.Rewind(n);
            unspent.resize(n);
            // Positions past the new end are forgotten, because leaves appended later will use
            // them again with hashes that are present.
            BitSet kept(mmr::NodeCount(n));
            for (uint64_t p = 0; p < kept.size(); ++p) kept.set(p, compacted.test(p));
            compacted = kept;
        };

        for (int step = 0; step < 400; ++step) {
            // Appends 5 in 15, spends 3, unspends 1, commits 1, compactions 2, rewinds 2,
            // reopens 1.
            const int op = int(rng() % 15);
            const uint64_t n = model.GetNumLeaves();
            if (op < 5) {
                for (uint64_t i = 1 + rng() % 4; i > 0; --i) {
                    // The seed never repeats within a run, so a leaf added after a rewind differs
                    // from the one it replaces and stale data would show.
                    const mmr::Leaf leaf = MakeLeaf(model.GetNumLeaves(), ++seed);
                    model.AddLeaf(leaf);
                    top->AddLeaf(leaf);
                    unspent.push_back(true);
                }
            } else if (op < 8 && n > 0) {
                // Mostly recent outputs, so that compaction reaches where rewinds go.
                for (uint64_t i = 1 + rng() % 8; i > 0; --i) {
                    // One time in four any leaf is picked, otherwise one of the last six. The
                    // offset stays below min(n, 6), so with three leaves it is at most 2 and the
                    // subtraction cannot go below zero.
                    unspent[rng() % 4 == 0 ? rng() % n : n - 1 - rng() % std::min<uint64_t>(n, 6)] = false;
                }
            } else if (op == 8 && n > 0) {
                unspent[rng() % n] = true;
            } else if (op == 9) {
                flush();
            } else if (op == 10 || op == 11) {
                // Compaction as a host runs it: on the committed state, under a new index.
                flush();
                const BitSet bits = UnspentBits(unspent);
                CompactRangeFiles(dir, 'c', index, index + 1, *prune, n, bits);
                ++index;
                reopen();
                const BitSet marked = MMRUtil::MarkCompactable(n, bits);
                for (uint64_t p = 0; p < marked.size(); ++p) {
                    // Marks are only added. A leaf that is unspent again after its hash was
                    // dropped stays marked, since the file no longer has that hash.
                    if (marked.test(p)) compacted.set(p);
                }
                ++compactions;
            } else if (op == 12 || op == 13) {
                // Mostly, where there are such, to a count that keeps its peaks while
                // compacted positions lie beyond it, or to one that needs a dropped hash.
                std::vector<uint64_t> crossing, blocked;
                // Sorts the counts up to 16 below the current one by what a rewind to them would
                // meet. An empty range gives no candidates.
                for (uint64_t t = n - std::min<uint64_t>(n, 16); t < n; ++t) {
                    if (RewindNeedsCompacted(compacted, t)) {
                        blocked.push_back(t);
                    } else if (compacted.count() > compacted.count(mmr::NodeCount(t))) {
                        crossing.push_back(t);
                    }
                }
                const uint64_t pick = rng() % 10;
                // Half the picks prefer a crossing target; if there is none, they fall to a
                // blocked one, and then to a plain rewind of 0 to 7 leaves. The min(n + 1, 8)
                // keeps the remainder at most n, so an empty range gives target 0.
                const uint64_t target = pick < 5 && !crossing.empty() ? crossing[rng() % crossing.size()]
                                        : pick < 7 && !blocked.empty() ? blocked[rng() % blocked.size()]
                                                                       : n - rng() % std::min<uint64_t>(n + 1, 8);
                const bool needs_compacted = RewindNeedsCompacted(compacted, target);
                if (op == 12) {
                    // Directly on the committed range.
                    flush();
                    const uint64_t before = bottom->GetNumLeaves();
                    const std::string error = ErrorOf<FileException>([&] { bottom->Rewind(target); });
                    // Checked in both directions: a needed hash must cause the refusal, and a
                    // rewind that needs none must not be refused.
                    ASSERT_EQ(error.rfind("Rewind: Can't rewind ", 0) == 0, needs_compacted)
                        << "step " << step << " to " << target << ": " << error;
                    if (needs_compacted) {
                        ++refused;
                        ASSERT_EQ(bottom->GetNumLeaves(), before);
                    } else {
                        model_rewind(target);
                    }
                    // The old cache was built over the range before its rewind, so a new one is
                    // put on top in either case.
                    top = std::make_shared<PMMRCache>(bottom);
                } else {
                    // Through the cache, as an undone block does: the refusal comes when the
                    // rewound range needs a dropped hash, and the layer is dropped (after a
                    // commit, so that dropping it loses nothing the model has).
                    if (needs_compacted) flush();
                    // The cache accepts the rewind without touching the range below, so a missing
                    // hash shows up only when the root is computed or the layer is flushed.
                    top->Rewind(target);
                    if (needs_compacted) {
                        ++refused;
                        ASSERT_THROW(top->ComputeRoot(), FileException) << "step " << step;
                        auto batch = db->CreateBatch();
                        // Uses index + 1 without advancing the counter, because the refused flush
                        // must create no file and the next commit takes that index. The batch is
                        // dropped uncommitted.
                        ASSERT_EQ(ErrorOf<FileException>([&] { top->Flush(index + 1, batch); }).rfind("Rewind: ", 0), 0u);
                        ASSERT_FALSE(PMMR::GetPath(dir, 'c', index + 1).Exists());
                        top = std::make_shared<PMMRCache>(bottom);
                    } else {
                        model_rewind(target);
                    }
                }
            } else if (op == 14) {
                flush();
                reopen();
            }
            const std::string where = "step " + std::to_string(step);
            ExpectSameCompactedRange(model, compacted, *top, where);
            // Stops at the first mismatch; otherwise later steps would go on with ranges that
            // already differ.
            if (HasFatalFailure()) return;
        }
        flush();
        reopen();
        ExpectSameCompactedRange(model, compacted, *bottom, "reopened at the end");
    }
    // Guards against a run that passes without reaching the hard cases. The totals cover all three
    // seeds: 1200 steps with 2 chances in 15 give about 160 compactions.
    EXPECT_GT(compactions, 100);
    EXPECT_GT(across, 25) << "rewinds across compacted positions";
    EXPECT_GT(refused, 20) << "rewinds that need a compacted hash";
}

TEST_F(MMRTest, CacheOverBackingRange)
{
    const auto backing = OpenPMMR(0);
    AddLeaves(*backing, 5);
    PMMRCache cache(backing);
    EXPECT_EQ(cache.GetNumLeaves(), 5u);
    // Five leaves fill positions 0 to 7, so the next leaf goes to 8.
    EXPECT_EQ(cache.GetNextLeafIdx().GetPosition(), 8u);
    EXPECT_EQ(cache.ComputeRoot(), backing->ComputeRoot());

    MemMMR reference;
    AddLeaves(reference, 5);
    AddLeaves(cache, 1);
    AddLeaves(reference, 1);
    EXPECT_EQ(cache.GetLeaf(mmr::LeafIndex::ForLeaf(5)), reference.GetLeaf(mmr::LeafIndex::ForLeaf(5)));
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { cache.GetLeaf(mmr::LeafIndex::ForLeaf(6)); }),
              "Attempting to access non-existent leaf");
    // Position 9 is the parent of 7 and 8, so its hash joins one from the range below with one
    // held in the cache.
    EXPECT_EQ(cache.GetHash(mmr::Index(9, 1)), reference.GetHash(mmr::Index(9, 1)));
    AddLeaves(cache, 2);
    AddLeaves(reference, 2);
    ExpectSameRange(reference, cache, "pending 5..7");

    cache.Rewind(6);
    reference.Rewind(6);
    ExpectSameRange(reference, cache, "rewound to 6");
    // Goes below the five leaves of the backing range. The cache only remembers the lower end; the
    // backing range keeps its leaves until the flush.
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
    // Another prefix keeps this range's files and leaf records apart from those of the layered
    // one, although both share the directory and the database.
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
            // Only moves changes into the middle cache, which writes no file, so index 0 can be
            // passed again and again.
            top->Flush(0, nullptr);
        } else if (op == 7) {
            // The upper layer must be flushed first; otherwise its changes would stay behind when
            // the middle one is written to disk.
            top->Flush(0, nullptr);
            auto batch = m_db->CreateBatch();
            middle->Flush(++file_index, batch);
            batch->Commit();
            // Naming the next leaf and passing none commits what is pending without rewinding
            // anything.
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
