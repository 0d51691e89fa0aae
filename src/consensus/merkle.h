// Merkle roots of transaction ids and witness ids.
#ifndef TVR_CONSENSUS_MERKLE_H
#define TVR_CONSENSUS_MERKLE_H

#include <primitives/block.h>
#include <uint256.h>

#include <vector>

// Reduces the hashes pairwise by double SHA-256, duplicating the last of an odd count.
// The flag, when asked for, tells whether some level had two equal hashes side by side
// (a list that can be mutated without changing its root). The empty list gives zero.
uint256 MerkleRootOfHashes(std::vector<uint256> hashes, bool* mutated = nullptr);

// The root of the block's transaction ids, in block order.
uint256 BlockMerkleRootOf(const CBlock& block, bool* mutated = nullptr);

// The root of the witness ids, with zero standing for the coinbase. The block must hold
// at least one transaction.
uint256 BlockWitnessMerkleRootOf(const CBlock& block, bool* mutated = nullptr);

#endif // TVR_CONSENSUS_MERKLE_H
