/*
 * Checks the merkle root functions on hand-built trees and against a plain level-by-level
 * calculation. Leaf makes small recognisable hashes and Pair joins two of them with double
 * SHA-256; both the fixed cases and Reference build their expected roots from Pair. The last test
 * compares a block's roots with the roots of its transaction ids and witness hashes.
 */
#include <consensus/merkle.h>
#include <hash.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

uint256 Leaf(int i)
{
    uint256 h;
    h.data()[0] = uint8_t(i);
    h.data()[31] = uint8_t(i * 7);
    return h;
}

uint256 Pair(const uint256& a, const uint256& b)
{
    std::vector<unsigned char> bytes(a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    return DoubleSha256OfBytes(bytes);
}

// A straightforward recursive root for comparison.
uint256 Reference(std::vector<uint256> level)
{
    if (level.empty()) return uint256();
    while (level.size() > 1) {
        std::vector<uint256> next;
        // An odd last hash is paired with itself: with three hashes, i = 2 gives Pair(c, c).
        for (size_t i = 0; i < level.size(); i += 2) next.push_back(Pair(level[i], level[i + 1 < level.size() ? i + 1 : i]));
        level = next;
    }
    return level[0];
}

TEST(MerkleTest, RootsAndMutation)
{
    const uint256 a = Leaf(1), b = Leaf(2), c = Leaf(3);
    // Starts as true so that the first check proves the call clears the flag even for an empty
    // list.
    bool mutated = true;
    EXPECT_EQ(MerkleRootOfHashes({}, &mutated), uint256());
    EXPECT_FALSE(mutated);
    EXPECT_EQ(MerkleRootOfHashes({a}, &mutated), a);
    EXPECT_FALSE(mutated);
    EXPECT_EQ(MerkleRootOfHashes({a, b}), Pair(a, b));

    const uint256 three = MerkleRootOfHashes({a, b, c}, &mutated);
    EXPECT_FALSE(mutated);
    EXPECT_EQ(three, Pair(Pair(a, b), Pair(c, c)));
    // Repeating the last hash gives the same root as the three-hash list, so only the flag tells
    // the two apart.
    EXPECT_EQ(MerkleRootOfHashes({a, b, c, c}, &mutated), three);
    EXPECT_TRUE(mutated);
    // Equal neighbours at a higher level count too: [a b a b] has equal pairs one level up.
    MerkleRootOfHashes({a, b, a, b}, &mutated);
    EXPECT_TRUE(mutated);
    // Equal hashes that are not a pair do not.
    MerkleRootOfHashes({a, b, b, c}, &mutated);
    EXPECT_FALSE(mutated);

    // Reaches odd counts on several levels; 39 leaves shrink to 20, 10, 5, 3, 2 and 1.
    for (int n = 1; n < 40; ++n) {
        std::vector<uint256> leaves;
        for (int i = 0; i < n; ++i) leaves.push_back(Leaf(i + 10));
        EXPECT_EQ(MerkleRootOfHashes(leaves), Reference(leaves)) << n;
    }
}

TEST(MerkleTest, BlockRoots)
{
    CBlock block;
    std::vector<uint256> ids, wids;
    for (int i = 0; i < 3; ++i) {
        CMutableTransaction tx;
        tx.nLockTime = uint32_t(i);
        tx.vin.emplace_back(COutPoint(Leaf(i), 0));
        tx.vin.back().scriptWitness.stack = {{uint8_t(i)}};
        tx.vout.emplace_back(i, CScript());
        block.vtx.push_back(MakeTransactionRef(tx));
        ids.push_back(block.vtx.back()->GetHash());
        wids.push_back(block.vtx.back()->GetWitnessHash());
    }
    EXPECT_EQ(BlockMerkleRootOf(block), MerkleRootOfHashes(ids));
    // The witness root takes zero in place of the first transaction's witness hash.
    wids[0].SetNull();
    EXPECT_EQ(BlockWitnessMerkleRootOf(block), MerkleRootOfHashes(wids));
    EXPECT_NE(BlockWitnessMerkleRootOf(block), BlockMerkleRootOf(block));
}

} // namespace
