#pragma once

#include <mw/db/KeyValueStore.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <memory>
#include <vector>

// A Merkle mountain range: leaves appended in order, each followed by the parents it
// completes. Implementations are not safe for concurrent use.
class IMMR
{
public:
    using Ptr = std::shared_ptr<IMMR>;

    virtual ~IMMR() = default;

    // Appends a leaf built for the range's next leaf index and returns that index. The
    // leaf is taken by value, so that a caller's temporary moves in.
    virtual mmr::LeafIndex AddLeaf(mmr::Leaf leaf) = 0;
    virtual mmr::Leaf GetLeaf(const mmr::LeafIndex& leaf_idx) const = 0;
    virtual mw::Hash GetHash(const mmr::Index& idx) const = 0;
    virtual mmr::LeafIndex GetNextLeafIdx() const = 0;
    virtual uint64_t GetNumLeaves() const = 0;
    // Shrinks the range to its first num_leaves leaves.
    virtual void Rewind(uint64_t num_leaves) = 0;
    // Makes the leaves the range's leaves from first_leaf on. The batch (which may be
    // empty) is the host's, and is never committed here.
    virtual void BatchWrite(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                            const std::unique_ptr<IKeyValueBatch>& batch) = 0;
    // The same, given also the hashes of the nodes from first_leaf's position on that the
    // leaves make (a cache layer has them): a range that stores hashes takes them instead
    // of computing them again.
    virtual void BatchWriteWithNodes(uint32_t file_index, const mmr::LeafIndex& first_leaf,
                                     const std::vector<mmr::Leaf>& leaves, const std::vector<mw::Hash>& nodes,
                                     const std::unique_ptr<IKeyValueBatch>& batch)
    {
        (void)nodes;
        BatchWrite(file_index, first_leaf, leaves, batch);
    }

    // Appends the item's serialized form as the next leaf.
    mmr::LeafIndex Add(const Traits::ISerializable& item);
    // All zero for an empty range.
    mw::Hash ComputeRoot() const;
    uint64_t GetNumNodes() const { return GetNextLeafIdx().GetPosition(); }

protected:
    // The append rule: stores the leaf hash and every parent it completes through
    // store, reading left children back through GetHash.
    template <typename Store>
    void AppendHashes(const mmr::Leaf& leaf, Store&& store);
};

mw::Hash HashParent(const mmr::Index& index, const mw::Hash& left, const mw::Hash& right);
// One bagging step, right to left: every step hashes the range's total node count.
mw::Hash BagPeak(uint64_t num_nodes, const mw::Hash& peak, const mw::Hash& bag);

template <typename Store>
void IMMR::AppendHashes(const mmr::Leaf& leaf, Store&& store)
{
    mw::Hash hash = leaf.GetHash();
    store(hash);
    mmr::Index idx = mmr::Index::FromPosition(leaf.GetLeafIndex().GetPosition() + 1);
    while (!idx.IsLeaf()) {
        hash = HashParent(idx, GetHash(idx.GetLeftChild()), hash);
        store(hash);
        idx = mmr::Index::FromPosition(idx.GetPosition() + 1);
    }
}
