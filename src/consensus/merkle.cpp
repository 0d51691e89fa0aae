/*
 * Folds a list of hashes into one root, level by level inside a single buffer. The two block
 * functions only gather leaves in block order and move them into the shared reduction, so both
 * kinds of root follow the same padding and mutation rules.
 */
#include <consensus/merkle.h>

#include <crypto/sha256.h>

#include <cassert>

uint256 MerkleRootOfHashes(std::vector<uint256> hashes, bool* mutated)
{
    bool mutation = false;
    while (hashes.size() > 1) {
        // The comparison comes before the padding below; otherwise the copied last hash would
        // count as an equal pair and set the flag for every odd level.
        if (mutated) {
            for (size_t pos = 0; pos + 1 < hashes.size(); pos += 2) {
                if (hashes[pos] == hashes[pos + 1]) mutation = true;
            }
        }
        if (hashes.size() & 1) hashes.push_back(hashes.back());
        // uint256 is exactly 32 bytes, so adjacent pairs form the 64-byte blocks in place.
        static_assert(sizeof(uint256) == 32);
        DoubleSha256Of64ByteBlocks(hashes[0].begin(), hashes[0].begin(), hashes.size() / 2);
        hashes.resize(hashes.size() / 2);
    }
    if (mutated) *mutated = mutation;
    if (hashes.empty()) return uint256();
    return hashes[0];
}

uint256 BlockMerkleRootOf(const CBlock& block, bool* mutated)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) leaves.push_back(tx->GetHash());
    return MerkleRootOfHashes(std::move(leaves), mutated);
}

uint256 BlockWitnessMerkleRootOf(const CBlock& block, bool* mutated)
{
    assert(!block.vtx.empty());
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    leaves.emplace_back();
    for (size_t i = 1; i < block.vtx.size(); ++i) leaves.push_back(block.vtx[i]->GetWitnessHash());
    return MerkleRootOfHashes(std::move(leaves), mutated);
}
