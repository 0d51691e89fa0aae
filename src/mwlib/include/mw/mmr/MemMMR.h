/*
 * Implements the range over two vectors, with the leaf count alone giving the next leaf index.
 */
#pragma once

#include <mw/mmr/MMR.h>

#include <vector>

// A range held wholly in memory; it is never persisted.
class MemMMR : public IMMR
{
public:
    using Ptr = std::shared_ptr<MemMMR>;

    mmr::LeafIndex AddLeaf(mmr::Leaf leaf) override;
    mmr::Leaf GetLeaf(const mmr::LeafIndex& leaf_idx) const override;
    mw::Hash GetHash(const mmr::Index& idx) const override;
    mmr::LeafIndex GetNextLeafIdx() const override { return mmr::LeafIndex::ForLeaf(m_leaves.size()); }
    uint64_t GetNumLeaves() const override { return m_leaves.size(); }
    void Rewind(uint64_t num_leaves) override;
    // Changes nothing, and the inherited BatchWriteWithNodes forwards here, so neither adds
    // leaves.
    void BatchWrite(uint32_t, const mmr::LeafIndex&, const std::vector<mmr::Leaf>&,
                    const std::unique_ptr<IKeyValueBatch>&) override
    {}

private:
    // Node hashes, parents included: three leaves make four nodes.
    std::vector<mw::Hash> m_hashes;
    std::vector<mmr::Leaf> m_leaves;
};
