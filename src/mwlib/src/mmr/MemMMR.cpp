/*
 * Keeps a whole range in memory as two vectors, leaves by leaf index and hashes by node position.
 * AddLeaf appends to both and Rewind cuts both, so they must stay in step.
 */
#include <mw/mmr/MemMMR.h>

#include <mw/common/Assert.h>

mmr::LeafIndex MemMMR::AddLeaf(mmr::Leaf leaf)
{
    AppendHashes(leaf, [this](const mw::Hash& hash) { m_hashes.push_back(hash); });
    m_leaves.push_back(std::move(leaf));
    return m_leaves.back().GetLeafIndex();
}

mmr::Leaf MemMMR::GetLeaf(const mmr::LeafIndex& leaf_idx) const
{
    MW_ASSERT_TEXT(leaf_idx.Get() < m_leaves.size(), "leafIdx.Get() < m_leaves.size()");
    return m_leaves[leaf_idx.Get()];
}

mw::Hash MemMMR::GetHash(const mmr::Index& idx) const
{
    MW_ASSERT_TEXT(idx.GetPosition() < m_hashes.size(), "idx.GetPosition() < m_hashes.size()");
    return m_hashes[idx.GetPosition()];
}

void MemMMR::Rewind(uint64_t num_leaves)
{
    MW_ASSERT_TEXT(num_leaves <= m_leaves.size(), "numLeaves <= m_leaves.size()");
    m_leaves.resize(num_leaves);
    // Parents closed by the removed leaves go too: three leaves keep four hashes.
    m_hashes.resize(mmr::NodeCount(num_leaves));
}
