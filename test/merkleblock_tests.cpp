/*
 * Builds partial Merkle trees over made-up transaction ids, sends them through their byte form,
 * and checks that extraction returns the root together with the matched ids and positions. The
 * same extraction is then given damaged input, where a zero root is the sign of failure. Further
 * tests build filtered blocks from whole blocks, choosing transactions by bloom filter, by id set,
 * or by the hogex flag, and verify the embedded tree against the block's Merkle root. Death tests
 * cover preconditions that are enforced by assertion.
 */
#include <merkleblock.h>

#include <consensus/merkle.h>
#include <hash.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Puts the number into the first four bytes, low byte first, and a fixed 0xee into the last. The
// ids are distinct, and even Id(0) differs from the zero hash that signals failure.
uint256 Id(unsigned int i)
{
    uint256 h;
    for (int b = 0; b < 4; ++b) h.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
    h.begin()[31] = 0xee;
    return h;
}

std::vector<uint256> Ids(unsigned int n)
{
    std::vector<uint256> ids;
    for (unsigned int i = 0; i < n; ++i) ids.push_back(Id(i));
    return ids;
}

// Round trip through the byte form: what a peer would receive.
CMerkleProofTree Reread(const CMerkleProofTree& tree)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    tree.Serialize(s);
    CMerkleProofTree read;
    read.Unserialize(s);
    // Leftover bytes would mean that writing and reading disagree about the format.
    EXPECT_TRUE(s.empty());
    return read;
}

// A tree read from hand-made bytes: count, hashes, flag bytes.
CMerkleProofTree FromParts(uint32_t count, const std::vector<uint256>& hashes, const std::vector<unsigned char>& flags)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    // Count, hashes and flag bytes must be written in the order in which Unserialize reads them.
    WriteLE32(s, count);
    Serialize(s, hashes);
    Serialize(s, flags);
    CMerkleProofTree read;
    read.Unserialize(s);
    return read;
}

// The tag goes into the previous output, the amount and the script, so each tag gives a different
// transaction id. The script pushes 20 bytes equal to the tag, which a bloom filter can be made to
// match. A coinbase has the default, null previous output.
CTransactionRef Tx(unsigned int tag, bool coinbase = false)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(coinbase ? COutPoint() : COutPoint(Id(tag), tag));
    CScript script;
    script << OP_DUP << OP_HASH160;
    std::vector<unsigned char> hash(20, static_cast<unsigned char>(tag));
    script.AppendPush(hash);
    script << OP_EQUALVERIFY << OP_CHECKSIG;
    tx.vout.emplace_back(1000 + tag, script);
    return MakeTransactionRef(tx);
}

} // namespace

TEST(MerkleBlockTests, BitPacking)
{
    EXPECT_TRUE(PackBits({}).empty());
    EXPECT_EQ(PackBits({true}), std::vector<unsigned char>{0x01});
    // The first bit goes into the lowest position: false, true, true gives 0 + 2 + 4 = 6. A ninth
    // bit starts a second byte.
    EXPECT_EQ(PackBits({false, true, true}), std::vector<unsigned char>{0x06});
    EXPECT_EQ(PackBits({true, false, false, false, false, false, false, false, true}),
              (std::vector<unsigned char>{0x01, 0x01}));
    const std::vector<bool> bits = UnpackBits({0x81, 0x02});
    // Unpacking always yields whole bytes, so the padding bits come back too. 0x81 sets bits 0 and
    // 7, and 0x02 in the second byte sets bit 8 + 1 = 9.
    ASSERT_EQ(bits.size(), 16u);
    EXPECT_TRUE(bits[0]);
    EXPECT_TRUE(bits[7]);
    EXPECT_TRUE(bits[9]);
    EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 3);
}

TEST(MerkleBlockTests, SingleMatchedTransaction)
{
    // With one transaction the id itself is the root, so the proof is one flag bit and one hash.
    const CMerkleProofTree tree({Id(5)}, {true});
    EXPECT_EQ(tree.GetBits(), std::vector<bool>{true});
    EXPECT_EQ(tree.GetHashes(), std::vector<uint256>{Id(5)});
    EXPECT_FALSE(tree.IsBad());
    CMerkleProofTree read = Reread(tree);
    std::vector<uint256> matches;
    std::vector<unsigned int> positions{42};
    EXPECT_EQ(read.ExtractMatchedHashes(matches, positions), Id(5));
    EXPECT_EQ(matches, std::vector<uint256>{Id(5)});
    EXPECT_EQ(positions, (std::vector<unsigned int>{42, 0}));  // appended to
}

TEST(MerkleBlockTests, OddLastNodeIsPairedWithItself)
{
    const auto ids = Ids(7);
    std::vector<bool> match(7, false);
    // The seven leaves form levels of 7, 4, 2 and 1 nodes. Index 6 has no right neighbour, so its
    // path exercises the self-pairing.
    match[6] = true;
    CMerkleProofTree tree = Reread(CMerkleProofTree(ids, match));
    std::vector<uint256> matches;
    std::vector<unsigned int> positions;
    EXPECT_EQ(tree.ExtractMatchedHashes(matches, positions), MerkleRootOfHashes(ids));
    EXPECT_EQ(matches, std::vector<uint256>{ids[6]});
    EXPECT_EQ(positions, std::vector<unsigned int>{6});
    // Height 3, position 0 is the top of that tree, so computing the node directly must give the
    // same root.
    EXPECT_EQ(CMerkleProofTree(ids, match).NodeHash(3, 0, ids), MerkleRootOfHashes(ids));
}

TEST(MerkleBlockTests, RandomTreesRoundTrip)
{
    std::mt19937 rng(11);
    // Includes the smallest trees, exact powers of two, and counts beside them, where the levels
    // have odd widths.
    for (unsigned int count : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 31u, 64u, 100u, 257u, 1000u, 2000u}) {
        const auto ids = Ids(count);
        const uint256 root = MerkleRootOfHashes(ids);
        for (int round = 0; round < 4; ++round) {
            std::vector<bool> match(count);
            std::vector<uint256> expected;
            std::vector<unsigned int> expected_pos;
            const unsigned int every = 1 + rng() % 20;
            for (unsigned int i = 0; i < count; ++i) {
                // Round 0 matches nothing, and the proof must still yield the root with empty
                // lists. In later rounds about one id in every matches, and all of them when that
                // number is 1.
                match[i] = round == 0 ? false : (rng() % every == 0);
                if (match[i]) {
                    expected.push_back(ids[i]);
                    expected_pos.push_back(i);
                }
            }
            CMerkleProofTree tree = Reread(CMerkleProofTree(ids, match));
            std::vector<uint256> matches;
            std::vector<unsigned int> positions;
            ASSERT_EQ(tree.ExtractMatchedHashes(matches, positions), root) << count;
            EXPECT_EQ(matches, expected);
            EXPECT_EQ(positions, expected_pos);
            EXPECT_EQ(tree.GetTransactionCount(), count);
        }
    }
}

TEST(MerkleBlockTests, MalformedTreesGiveTheZeroRoot)
{
    const auto ids = Ids(10);
    std::vector<bool> match(10, false);
    match[3] = match[8] = true;
    const CMerkleProofTree good(ids, match);
    const std::vector<unsigned char> flags = PackBits(good.GetBits());
    std::vector<uint256> m;
    std::vector<unsigned int> p;
    // The unchanged parts must pass first. Otherwise the cases below could fail for a reason other
    // than the damage they describe.
    ASSERT_EQ(FromParts(10, good.GetHashes(), flags).ExtractMatchedHashes(m, p), MerkleRootOfHashes(ids));

    struct Case {
        const char* what;
        uint32_t count;
        std::vector<uint256> hashes;
        std::vector<unsigned char> flags;
    };
    std::vector<uint256> extra_hash = good.GetHashes();
    extra_hash.push_back(Id(99));
    std::vector<uint256> missing_hash = good.GetHashes();
    missing_hash.pop_back();
    std::vector<unsigned char> extra_byte = flags;
    // Unused bits inside the last byte are normal padding, but a whole byte that the walk never
    // reaches is an error, even if it is zero.
    extra_byte.push_back(0);
    std::vector<unsigned char> flipped = flags;
    flipped[0] ^= 0x04;
    const std::vector<Case> cases{
        {"count 0", 0, good.GetHashes(), flags},
        {"count above the limit", 16667, good.GetHashes(), flags},
        {"wrong count", 11, good.GetHashes(), flags},
        {"hash left over", 10, extra_hash, flags},
        {"hash missing", 10, missing_hash, flags},
        {"a whole extra flag byte", 10, good.GetHashes(), extra_byte},
        {"no flag bytes", 10, good.GetHashes(), {}},
        {"a flipped flag", 10, good.GetHashes(), flipped},
        {"more hashes than transactions", 2, Ids(3), {0xff}},
    };
    for (const auto& c : cases) {
        CMerkleProofTree tree = FromParts(c.count, c.hashes, c.flags);
        std::vector<uint256> matches{Id(1)};
        std::vector<unsigned int> positions;
        // The zero root is the only failure signal checked here. The contents of the two lists
        // after a failed extraction carry no promise.
        EXPECT_EQ(tree.ExtractMatchedHashes(matches, positions), uint256()) << c.what;
    }

    // A count of 16667 fails even for an otherwise valid tree.
    const auto many = Ids(16667);
    std::vector<bool> none(16667, false);
    none[0] = true;
    CMerkleProofTree big = Reread(CMerkleProofTree(many, none));
    EXPECT_EQ(big.ExtractMatchedHashes(m, p), uint256());
    // The largest accepted count, so together with the case above it fixes the limit from both
    // sides.
    std::vector<bool> none16666(16666, false);
    none16666[1] = true;
    const std::vector<uint256> ids16666(many.begin(), many.end() - 1);
    CMerkleProofTree at_limit = Reread(CMerkleProofTree(ids16666, none16666));
    EXPECT_EQ(at_limit.ExtractMatchedHashes(m, p), MerkleRootOfHashes(ids16666));

    // A default tree is bad; so is one whose existing right child equals its left.
    EXPECT_TRUE(CMerkleProofTree().IsBad());
    // An odd last node is hashed with itself, so the ids a, b, c and a, b, c, c have the same
    // root. Refusing a real right child that equals its left keeps such trees apart.
    CMerkleProofTree twins = Reread(CMerkleProofTree({Id(1), Id(1)}, {true, true}));
    EXPECT_EQ(twins.ExtractMatchedHashes(m, p), uint256());
    EXPECT_TRUE(twins.IsBad());
    EXPECT_TRUE(m.empty() || m.size() == 2);
}

TEST(MerkleBlockDeathTests, EmptyIdListAborts)
{
    // The child process must die on the named assertion. The pattern is a regular expression,
    // hence the escaped parentheses.
    EXPECT_DEATH(CMerkleProofTree().NodeHash(0, 0, {}), "vTxid.size\\(\\) != 0");
}

TEST(MerkleBlockTests, FilteredBlocks)
{
    CBlock block;
    block.nVersion = 5;
    block.nTime = 1700000000;
    for (unsigned int i = 0; i < 6; ++i) block.vtx.push_back(Tx(i, i == 0));
    // Set after the last transaction is added, because the extracted roots are compared with it.
    block.hashMerkleRoot = BlockMerkleRootOf(block);

    // The id set proves transaction 1; the filter matches transaction 4's output data.
    CTxBloomFilter filter(10, 0.000001, 0, FILTER_UPDATE_NONE);
    // The same 20 bytes that Tx(4) pushes in its output script.
    filter.Insert(std::vector<unsigned char>(20, 4));
    const std::set<uint256> ids{block.vtx[1]->GetHash()};
    const CFilteredBlock fb(block, &filter, &ids);
    // Only filter matches are listed here. Transaction 1 came in through the id set, so it is
    // marked in the tree but missing from this list.
    ASSERT_EQ(fb.vMatchedTxn.size(), 1u);
    EXPECT_EQ(fb.vMatchedTxn[0].first, 4u);
    EXPECT_EQ(fb.vMatchedTxn[0].second, block.vtx[4]->GetHash());

    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    fb.Serialize(s);
    CFilteredBlock read;
    read.Unserialize(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(read.header.GetHash(), block.GetHash());
    EXPECT_TRUE(read.vMatchedTxn.empty());  // not part of the byte form
    std::vector<uint256> matches;
    std::vector<unsigned int> positions;
    EXPECT_EQ(read.txn.ExtractMatchedHashes(matches, positions), block.hashMerkleRoot);
    EXPECT_EQ(positions, (std::vector<unsigned int>{1, 4}));

    // By id set alone.
    const CFilteredBlock by_ids(block, ids);
    EXPECT_TRUE(by_ids.vMatchedTxn.empty());
    CMerkleProofTree tree = by_ids.txn;
    EXPECT_EQ(tree.ExtractMatchedHashes(matches, positions), block.hashMerkleRoot);
    // The list held two ids from the previous extraction and now holds exactly one, so each call
    // starts it afresh. Positions, in contrast, are appended to.
    EXPECT_EQ(matches, std::vector<uint256>{block.vtx[1]->GetHash()});
}

TEST(MerkleBlockTests, HogExFilteredBlock)
{
    CBlock block;
    block.vtx.push_back(Tx(0, true));
    block.vtx.push_back(Tx(1));
    CMutableTransaction hogex(*Tx(2));
    // The constructor finds the transaction by this flag, so the copy is marked before it is made
    // into a shared transaction.
    hogex.m_is_hogex = true;
    block.vtx.push_back(MakeTransactionRef(hogex));
    block.hashMerkleRoot = BlockMerkleRootOf(block);
    const auto header = std::make_shared<const mw::Header>();
    block.m_mweb_block = std::make_shared<const mw::Block>(header, TxBody());

    const CHogExFilteredBlock hb(block);
    EXPECT_EQ(hb.hogex, block.vtx[2]);
    // Compares pointers: the filtered block shares the header object of the block it was built
    // from.
    EXPECT_EQ(hb.mweb_header, header);
    EXPECT_TRUE(hb.filtered.vMatchedTxn.empty());
    CMerkleProofTree tree = hb.filtered.txn;
    std::vector<uint256> matches;
    std::vector<unsigned int> positions;
    EXPECT_EQ(tree.ExtractMatchedHashes(matches, positions), block.hashMerkleRoot);
    // The tree proves the hogex transaction alone, at index 2 of the block.
    EXPECT_EQ(positions, std::vector<unsigned int>{2});
}

TEST(MerkleBlockDeathTests, HogExFilteredBlockNeedsItsParts)
{
    CBlock block;
    block.vtx.push_back(Tx(0, true));
    block.vtx.push_back(Tx(1));
    // The block lacks both parts, and the message shows that the transaction is checked before the
    // header. The abort happens in a child process, so the test can go on and extend the same
    // block.
    EXPECT_DEATH(CHogExFilteredBlock{block}, "hogex != nullptr");
    CMutableTransaction hogex(*Tx(2));
    hogex.m_is_hogex = true;
    block.vtx.push_back(MakeTransactionRef(hogex));
    // The hogex transaction is now present, but no extension block is attached, so the second
    // assertion fires.
    EXPECT_DEATH(CHogExFilteredBlock{block}, "mweb_header != nullptr");
}
