/*
 * Builds and checks compact proofs that chosen transactions are in a block. A filtered block marks
 * its matches and hands ids and marks to the tree, where Build walks down from the root, recording
 * a bit per visited node and a hash wherever it stops. Extract repeats that walk from the recorded
 * data, so both must visit nodes in the same order. ExtractMatchedHashes wraps Extract with checks
 * on the sizes and on complete use of the data, and its caller must compare the returned root with
 * the header's.
 */
#include <merkleblock.h>

#include <hash.h>

#include <cassert>

namespace {

uint256 HashPair(const uint256& left, const uint256& right)
{
    // Both hashes are 32 bytes and fill the buffer exactly; swapping left and right would give
    // another parent.
    unsigned char buf[64];
    std::copy(left.begin(), left.end(), buf);
    std::copy(right.begin(), right.end(), buf + 32);
    return DoubleSha256OfBytes(buf);
}

} // namespace

// Ten bits take two bytes, and UnpackBits then returns sixteen, so the exact bit count does not
// survive a round trip.
std::vector<unsigned char> PackBits(const std::vector<bool>& bits)
{
    std::vector<unsigned char> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        bytes[i / 8] |= static_cast<unsigned char>(bits[i] << (i % 8));
    }
    return bytes;
}

std::vector<bool> UnpackBits(const std::vector<unsigned char>& bytes)
{
    std::vector<bool> bits(bytes.size() * 8);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
    return bits;
}

// Five transactions give row widths 5, 3, 2 and 1, hence height 3.
int CMerkleProofTree::TreeHeight() const
{
    int height = 0;
    while (TreeWidth(height) > 1) ++height;
    return height;
}

uint256 CMerkleProofTree::NodeHash(int height, unsigned int pos, const std::vector<uint256>& vTxid) const
{
    assert(vTxid.size() != 0);
    if (height == 0) return vTxid[pos];
    const uint256 left = NodeHash(height - 1, pos * 2, vTxid);
    // The last node of an odd row has no right sibling and is paired with itself. Extract applies
    // the same rule, or the roots would differ.
    const uint256 right = pos * 2 + 1 < TreeWidth(height - 1) ? NodeHash(height - 1, pos * 2 + 1, vTxid) : left;
    return HashPair(left, right);
}

// With five transactions and only the last one matched, the bits are 1, 0, 1, 1, 1 and two hashes
// are stored: one for the first four leaves, one for the match.
void CMerkleProofTree::Build(int height, unsigned int pos, const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
{
    bool parent_of_match = false;
    // The leaf range below this node is computed in 64 bits so the shift cannot wrap, and is cut
    // at the transaction count because the rightmost subtree may be partly empty.
    for (uint64_t p = uint64_t{pos} << height; p < (uint64_t{pos} + 1) << height && p < m_transaction_count; ++p) {
        if (vMatch[p]) {
            parent_of_match = true;
            break;
        }
    }
    m_bits.push_back(parent_of_match);
    if (height == 0 || !parent_of_match) {
        m_hashes.push_back(NodeHash(height, pos, vTxid));
        return;
    }
    Build(height - 1, pos * 2, vTxid, vMatch);
    if (pos * 2 + 1 < TreeWidth(height - 1)) Build(height - 1, pos * 2 + 1, vTxid, vMatch);
}

CMerkleProofTree::CMerkleProofTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
    : m_transaction_count(static_cast<uint32_t>(vTxid.size())), m_bad(false)
{
    assert(vTxid.size() != 0);
    assert(vMatch.size() == vTxid.size());
    Build(TreeHeight(), 0, vTxid, vMatch);
}

// Both counters are shared by the whole recursion and move forward only. m_bad is never cleared
// here, so after a failure later extractions from the same tree fail too.
uint256 CMerkleProofTree::Extract(int height, unsigned int pos, size_t& bits_used, size_t& hashes_used,
                                  std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    if (bits_used >= m_bits.size()) {
        m_bad = true;
        return uint256();
    }
    const bool parent_of_match = m_bits[bits_used++];
    if (height == 0 || !parent_of_match) {
        if (hashes_used >= m_hashes.size()) {
            m_bad = true;
            return uint256();
        }
        const uint256& hash = m_hashes[hashes_used++];
        if (height == 0 && parent_of_match) {
            vMatch.push_back(hash);
            vnIndex.push_back(pos);
        }
        return hash;
    }
    // Left must be read before right, because the stored bits and hashes are consumed in that
    // order.
    const uint256 left = Extract(height - 1, pos * 2, bits_used, hashes_used, vMatch, vnIndex);
    uint256 right;
    if (pos * 2 + 1 < TreeWidth(height - 1)) {
        right = Extract(height - 1, pos * 2 + 1, bits_used, hashes_used, vMatch, vnIndex);
        // Equal siblings would let a shorter transaction list prove the same root.
        if (right == left) m_bad = true;
    } else {
        right = left;
    }
    return HashPair(left, right);
}

uint256 CMerkleProofTree::ExtractMatchedHashes(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    vMatch.clear();
    if (m_transaction_count == 0) return uint256();
    // This cap is checked before the recursion starts and limits the tree height to 15.
    if (m_transaction_count > MAX_PROOF_TREE_TRANSACTIONS) return uint256();
    // Each stored hash covers at least one transaction of its own and has its own bit, so larger
    // counts cannot come from a valid tree.
    if (m_hashes.size() > m_transaction_count) return uint256();
    if (m_bits.size() < m_hashes.size()) return uint256();

    size_t bits_used = 0;
    size_t hashes_used = 0;
    const uint256 root = Extract(TreeHeight(), 0, bits_used, hashes_used, vMatch, vnIndex);
    // The output vectors may already hold entries at this point, so callers must ignore them when
    // the root is all zero.
    if (m_bad) return uint256();
    // Only the fill bits of the last byte may stay unread.
    if ((bits_used + 7) / 8 != (m_bits.size() + 7) / 8) return uint256();
    if (hashes_used != m_hashes.size()) return uint256();
    return root;
}

CFilteredBlock::CFilteredBlock(const CBlock& block, CTxBloomFilter* filter, const std::set<uint256>* txids)
    : header(block.GetBlockHeader())
{
    std::vector<bool> vMatch;
    std::vector<uint256> vHashes;
    vMatch.reserve(block.vtx.size());
    vHashes.reserve(block.vtx.size());
    for (unsigned int i = 0; i < block.vtx.size(); ++i) {
        const uint256& hash = block.vtx[i]->GetHash();
        // An id found in txids skips the filter, so the filter is not updated for it and
        // vMatchedTxn gets no entry.
        if (txids && txids->count(hash)) {
            vMatch.push_back(true);
        } else if (filter && filter->MatchAndUpdate(*block.vtx[i])) {
            vMatch.push_back(true);
            vMatchedTxn.emplace_back(i, hash);
        } else {
            vMatch.push_back(false);
        }
        vHashes.push_back(hash);
    }
    // The tree asserts that it has leaves, so the block must contain at least one transaction.
    txn = CMerkleProofTree(vHashes, vMatch);
}

CHogExFilteredBlock::CHogExFilteredBlock(const CBlock& block)
{
    hogex = block.GetHogExTx();
    assert(hogex != nullptr);
    if (block.m_mweb_block) mweb_header = block.m_mweb_block->GetHeader();
    assert(mweb_header != nullptr);
    // With a set of one id and no filter, the proof covers just this transaction and vMatchedTxn
    // stays empty.
    const std::set<uint256> ids{hogex->GetHash()};
    filtered = CFilteredBlock(block, nullptr, &ids);
}
