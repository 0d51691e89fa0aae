#pragma once

#include <mw/mmr/MMR.h>

#include <cstdint>
#include <memory>
#include <vector>

// Changes recorded over another range, which is touched only by a flush.
class PMMRCache : public IMMR
{
public:
    using Ptr = std::shared_ptr<PMMRCache>;

    explicit PMMRCache(IMMR::Ptr backed) : m_pBacked(std::move(backed)), m_firstLeaf(m_pBacked->GetNextLeafIdx()) {}

    mmr::LeafIndex AddLeaf(mmr::Leaf leaf) override;
    mmr::Leaf GetLeaf(const mmr::LeafIndex& leaf_idx) const override;
    mw::Hash GetHash(const mmr::Index& idx) const override;
    mmr::LeafIndex GetNextLeafIdx() const override;
    uint64_t GetNumLeaves() const override;
    void Rewind(uint64_t num_leaves) override;
    void BatchWrite(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                    const std::unique_ptr<IKeyValueBatch>& batch) override;

    // What a flush handed over, and the backing range's leaf count before it, so that a
    // commit that fails after the flush can take it back.
    struct Flushed {
        mmr::LeafIndex first_leaf;
        std::vector<mmr::Leaf> leaves;
        std::vector<mw::Hash> nodes;
        uint64_t backing_leaves;
    };

    // Hands the pending leaves (and a rewind below the backing range's end) to the
    // backing range's batch write. On failure everything pending stays.
    Flushed Flush(uint32_t file_index, const std::unique_ptr<IKeyValueBatch>& batch);
    // Takes a flush back while the backing range has not changed since and the records of
    // its earlier leaves are still what its store holds (the flush's batch was not
    // committed): it gets those leaves back, as pending ones of its own, and this cache
    // what it flushed.
    void Unflush(Flushed flushed);

private:
    IMMR::Ptr m_pBacked;
    mmr::LeafIndex m_firstLeaf;
    std::vector<mmr::Leaf> m_leaves;
    std::vector<mw::Hash> m_nodes;
};
