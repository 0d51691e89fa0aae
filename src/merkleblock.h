// Filtered blocks: a block header with a partial Merkle tree that proves chosen
// transactions belong to the block without carrying the others.
#ifndef TVR_MERKLEBLOCK_H
#define TVR_MERKLEBLOCK_H

#include <bloom.h>
#include <primitives/block.h>
#include <serialize.h>
#include <uint256.h>

#include <mw/models/block/Header.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// Bit i lands in byte i/8 at position i%8, least significant first; the last byte is
// zero-padded.
std::vector<unsigned char> PackBits(const std::vector<bool>& bits);
// Eight bits per byte, fill bits of the last byte included.
std::vector<bool> UnpackBits(const std::vector<unsigned char>& bytes);

// Trees naming more transactions than a block can hold are refused.
constexpr uint32_t MAX_PROOF_TREE_TRANSACTIONS = 16666;

// A partial Merkle tree: one bit per visited node in depth-first order (set for an
// ancestor of a match, or a match) and the hashes needed to recompute the root.
class CMerkleProofTree
{
    uint32_t m_transaction_count{0};
    std::vector<bool> m_bits;
    std::vector<uint256> m_hashes;
    bool m_bad{true};

    unsigned int TreeWidth(int height) const
    {
        return (m_transaction_count + (1u << height) - 1) >> height;
    }
    int TreeHeight() const;
    void Build(int height, unsigned int pos, const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);
    uint256 Extract(int height, unsigned int pos, size_t& bits_used, size_t& hashes_used,
                    std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

public:
    // An empty tree, marked bad until it is built or read.
    CMerkleProofTree() = default;
    // vTxid must not be empty; vMatch flags the transactions to prove.
    CMerkleProofTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);

    // The recomputed root, filling the matched ids (cleared first) and appending their
    // positions; the all-zero hash for any malformed tree.
    uint256 ExtractMatchedHashes(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

    // The hash of node (height, pos) of the full tree over vTxid.
    uint256 NodeHash(int height, unsigned int pos, const std::vector<uint256>& vTxid) const;

    uint32_t GetTransactionCount() const { return m_transaction_count; }
    const std::vector<bool>& GetBits() const { return m_bits; }
    const std::vector<uint256>& GetHashes() const { return m_hashes; }
    bool IsBad() const { return m_bad; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteLE32(s, m_transaction_count);
        ::Serialize(s, m_hashes);
        ::Serialize(s, PackBits(m_bits));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_transaction_count = ReadLE32(s);
        ::Unserialize(s, m_hashes);
        std::vector<unsigned char> bytes;
        ::Unserialize(s, bytes);
        m_bits = UnpackBits(bytes);
        m_bad = false;
    }
};

// A block header, a tree proving the matched transactions and, for matches found by a
// bloom filter, their positions and ids (not part of the byte form).
class CFilteredBlock
{
public:
    BlockHeader header;
    CMerkleProofTree txn;
    std::vector<std::pair<unsigned int, uint256>> vMatchedTxn;

    CFilteredBlock() = default;
    // Transactions in txids are proven; otherwise those the filter matches (updating
    // it) are proven and listed in vMatchedTxn. Either may be null.
    CFilteredBlock(const CBlock& block, CTxBloomFilter* filter, const std::set<uint256>* txids);
    CFilteredBlock(const CBlock& block, CTxBloomFilter& filter) : CFilteredBlock(block, &filter, nullptr) {}
    CFilteredBlock(const CBlock& block, const std::set<uint256>& txids) : CFilteredBlock(block, nullptr, &txids) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        header.Serialize(s);
        txn.Serialize(s);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        header.Unserialize(s);
        txn.Unserialize(s);
    }
};

// Proof of a block's HogEx transaction together with the block's MWEB header.
class CHogExFilteredBlock
{
public:
    CFilteredBlock filtered;
    CTransactionRef hogex;
    mw::Header::CPtr mweb_header;

    // The block must have a HogEx transaction and an MWEB block.
    explicit CHogExFilteredBlock(const CBlock& block);
};

#endif // TVR_MERKLEBLOCK_H
