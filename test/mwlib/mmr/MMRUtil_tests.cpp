/*
 * Checks the arithmetic of a Merkle mountain range, where nodes are numbered in post-order, and
 * the hashing, peak finding and compaction built on it. Small cases are written out by hand, and a
 * long post-order walk confirms the position formulas independently. Expected hashes are put
 * together from raw bytes, which fixes exactly what goes into each kind of node. The compaction
 * tests work on bit sets, by leaf for unspent outputs and by node position for what can be
 * dropped.
 */
#include <mw/common/Hasher.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/MemMMR.h>

#include <serialize.h>

#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace mw_node_test;

namespace {

mw::Hash Blake(const std::vector<uint8_t>& bytes) { return HashBytes(bytes); }

// Positions enter the hashes in this form, eight bytes with the lowest first.
std::vector<uint8_t> LE8(uint64_t v)
{
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MMRPositionTest, Arithmetic)
{
    // A parent comes right after its right child: leaves 0 and 1 have parent 2, leaves 3 and 4
    // have parent 5, and 6 joins 2 and 5.
    const std::map<uint64_t, uint64_t> heights{{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {13, 2}, {14, 3}, {15, 0}};
    for (const auto& [pos, height] : heights) EXPECT_EQ(mmr::HeightOfPosition(pos), height) << pos;

    const std::vector<uint64_t> sizes{0, 1, 3, 4, 7, 11};
    const std::vector<uint64_t> leaves{0, 1, 2, 3, 4, 7};
    // Seven leaves form trees of 4, 2 and 1 leaves, with 7 + 3 + 1 = 11 nodes.
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(mmr::NodeCount(leaves[i]), sizes[i]);
    EXPECT_EQ(mmr::LeafIndex::ForLeaf(6).GetPosition(), 10u);
    EXPECT_EQ(mmr::LeafIndexOfPosition(10), 6u);

    // From a right child the parent is the next position, 5 + 1. From the left child at height 1
    // it is 2 + 4, past the sibling's whole subtree.
    EXPECT_EQ(mmr::Index(5, 1).GetParent(), mmr::Index(6, 2));
    EXPECT_EQ(mmr::Index(2, 1).GetParent(), mmr::Index(6, 2));
    EXPECT_EQ(mmr::Index(2, 1).GetSibling(), mmr::Index(5, 1));
    EXPECT_EQ(mmr::Index(1, 0).GetSibling(), mmr::Index(0, 0));
    EXPECT_EQ(mmr::Index(6, 2).GetLeftChild(), mmr::Index(2, 1));
    EXPECT_EQ(mmr::Index(6, 2).GetRightChild(), mmr::Index(5, 1));

    EXPECT_EQ(mmr::LeafIndex::ForLeaf(1).WriteTo(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

// Against a post-order walk that places every leaf and parent one by one.
TEST(MMRPositionTest, AgreesWithPostOrderWalk)
{
    std::vector<uint64_t> heights;
    std::vector<uint64_t> leaf_positions;
    // Holds the heights of the peaks so far, from left to right.
    std::vector<uint64_t> stack;
    for (uint64_t leaf = 0; leaf < 3000; ++leaf) {
        leaf_positions.push_back(heights.size());
        heights.push_back(0);
        uint64_t h = 0;
        stack.push_back(0);
        // Two peaks of equal height merge into a parent one higher, and this repeats like a carry.
        // The fourth leaf lands at position 4, then merges at 5 to height 1 and at 6 to height 2.
        while (stack.size() >= 2 && stack[stack.size() - 2] == h) {
            stack.pop_back();
            stack.back() = ++h;
            heights.push_back(h);
        }
    }
    for (uint64_t p = 0; p < heights.size(); ++p) {
        ASSERT_EQ(mmr::HeightOfPosition(p), heights[p]) << p;
        // A node count is complete when the next position would be a leaf. Two nodes are not,
        // because position 2 must be the parent of 0 and 1.
        ASSERT_EQ(mmr::IsValidNodeCount(p), heights[p] == 0) << p;
    }
    for (uint64_t leaf = 0; leaf < leaf_positions.size(); ++leaf) {
        ASSERT_EQ(mmr::LeafIndex::ForLeaf(leaf).GetPosition(), leaf_positions[leaf]);
        ASSERT_EQ(mmr::LeafIndexOfPosition(leaf_positions[leaf]), leaf);
    }
}

TEST(MMRPositionTest, HeightIterator)
{
    const auto walk = [](uint64_t height, uint64_t last) {
        std::vector<uint64_t> out;
        mmr::HeightIterator iter(height, mmr::Index(last, 0));
        while (iter.Next()) out.push_back(iter.GetPosition());
        return out;
    };
    // The last position is included if its height fits, as 10 does here. The empty walk below ends
    // at 5, before the first node of height 2 at position 6.
    EXPECT_EQ(walk(0, 10), (std::vector<uint64_t>{0, 1, 3, 4, 7, 8, 10}));
    EXPECT_EQ(walk(1, 17), (std::vector<uint64_t>{2, 5, 9, 12, 17}));
    EXPECT_TRUE(walk(2, 5).empty());
}

TEST(MMRHashTest, LeafParentAndRoot)
{
    const std::vector<uint8_t> data = Counting(3);
    // The hash covers the node position and not the leaf number, so leaf 2 contributes 3, followed
    // by the data's length and the data.
    EXPECT_EQ(mmr::Leaf::ComputeHash(mmr::LeafIndex::ForLeaf(2), data), Blake(Cat({LE8(3), {3}, data})));
    std::vector<uint8_t> big(300, 1);
    // A length of 300 no longer fits in one byte: it takes the marker 0xFD and then 0x012C with
    // the low byte first.
    EXPECT_EQ(mmr::Leaf::ComputeHash(mmr::LeafIndex::ForLeaf(0), big), Blake(Cat({LE8(0), {0xFD, 0x2C, 0x01}, big})));
    const mw::Hash a(Bytes(1, 32));
    const mw::Hash b(Bytes(2, 32));
    EXPECT_EQ(MMRUtil::HashParent(mmr::Index(2, 1), a, b), Blake(Cat({LE8(2), a.vec(), b.vec()})));

    MemMMR mmr;
    EXPECT_EQ(mmr.ComputeRoot(), mw::Hash());
    std::vector<mmr::Leaf> leaves;
    for (uint64_t i = 0; i < 3; ++i) leaves.push_back(MakeLeaf(i, i));
    mmr.AddLeaf(leaves[0]);
    EXPECT_EQ(mmr.ComputeRoot(), leaves[0].GetHash());
    mmr.AddLeaf(leaves[1]);
    const mw::Hash parent = MMRUtil::HashParent(mmr::Index(2, 1), leaves[0].GetHash(), leaves[1].GetHash());
    EXPECT_EQ(mmr.ComputeRoot(), parent);
    mmr.AddLeaf(leaves[2]);
    // Two peaks remain, at positions 2 and 3. They are hashed together behind the node count, 4,
    // which is no position of an existing node.
    EXPECT_EQ(mmr.ComputeRoot(), Blake(Cat({LE8(4), parent.vec(), leaves[2].GetHash().vec()})));

    // Bagging runs from the last peak leftwards up to the given one: at 3 that is one leaf, at 2
    // the whole root. Position 1 is no peak, so it gives nothing.
    EXPECT_EQ(MMRUtil::BagPeaksThrough(mmr, mmr::Index(3, 0)), leaves[2].GetHash());
    EXPECT_EQ(MMRUtil::BagPeaksThrough(mmr, mmr::Index(2, 1)), mmr.ComputeRoot());
    EXPECT_FALSE(MMRUtil::BagPeaksThrough(mmr, mmr::Index(1, 0)));
    EXPECT_FALSE(MMRUtil::BagPeaksThrough(MemMMR(), mmr::Index(0, 0)));
}

TEST(MMRPeaksTest, ListPeaks)
{
    EXPECT_EQ(MMRUtil::ListPeaks(11), (std::vector<mmr::Index>{{6, 2}, {9, 1}, {10, 0}}));
    EXPECT_TRUE(MMRUtil::ListPeaks(0).empty());
    EXPECT_EQ(MMRUtil::ListPeaks(7), (std::vector<mmr::Index>{{6, 2}}));
}

TEST(MMRPeaksDeathTest, NodeCountOfNoRange)
{
    // Two nodes would be two leaves without their parent, a size that no range can have.
    EXPECT_DEATH(MMRUtil::ListPeaks(2), "numLeft == 0");
    EXPECT_DEATH(mmr::Index(3, 0).GetLeftChild(), "m_height > 0");
    EXPECT_DEATH(mmr::Index(2, 1).GetLeafIndex(), "IsLeaf\\(\\)");
}

BitSet Leaves(std::initializer_list<int> bits, uint64_t size)
{
    // The size is passed separately because spent leaves at the end have no bit set but must still
    // be counted.
    BitSet set(size);
    for (int b : bits) set.set(uint64_t(b));
    return set;
}

std::vector<uint64_t> SetBits(const BitSet& set)
{
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < set.size(); ++i) {
        if (set.test(i)) out.push_back(i);
    }
    return out;
}

TEST(MMRCompactionTest, PrunedRootsAndCompactable)
{
    struct Case {
        BitSet unspent;
        // These two lists hold node positions, whereas unspent is indexed by leaf.
        std::vector<uint64_t> roots;
        std::vector<uint64_t> compactable;
    };
    // With leaves 0 and 1 spent, their parent at 2 becomes the pruned root and must stay, as its
    // hash is needed for node 6; positions 0 and 1 can go. A lone spent leaf 0 is its own root, so
    // nothing can be dropped. Three spent leaves leave two roots, 2 and 3.
    const std::vector<Case> cases{
        {Leaves({}, 4), {6}, {0, 1, 2, 3, 4, 5}}, {Leaves({2, 3}, 4), {2}, {0, 1}}, {Leaves({1, 2, 3}, 4), {0}, {}},
        {Leaves({0, 1, 2, 3}, 4), {}, {}},        {Leaves({}, 0), {}, {}},          {Leaves({}, 3), {2, 3}, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetBits(MMRUtil::MarkPrunedRoots(c.unspent)), c.roots);
        EXPECT_EQ(SetBits(MMRUtil::MarkCompactable(c.unspent.size(), c.unspent)), c.compactable);
    }
    // Leaves beyond the unspent set count as unspent.
    EXPECT_TRUE(SetBits(MMRUtil::MarkCompactable(4, Leaves({}, 1))).empty());
}

TEST(MMRCompactionTest, DeltaRestatesOverRemainingPositions)
{
    const BitSet next = Leaves({0, 1, 3, 4}, 7);
    EXPECT_EQ(MMRUtil::CompactionDelta(BitSet(), next), next);
    const BitSet delta = MMRUtil::CompactionDelta(Leaves({0, 1}, 7), next);
    // Positions 0 and 1 are already gone, so 7 - 2 = 5 remain. The old positions 2 to 6 are
    // renumbered 0 to 4, which turns 3 and 4 into 1 and 2.
    EXPECT_EQ(delta.size(), 5u);
    EXPECT_EQ(SetBits(delta), (std::vector<uint64_t>{1, 2}));
    // Position 5 was compacted before but is absent from the new set. Compaction can't be undone,
    // so this stops the program.
    EXPECT_DEATH(MMRUtil::CompactionDelta(Leaves({5}, 7), next), "new_compact.test\\(i\\)");
}

} // namespace
