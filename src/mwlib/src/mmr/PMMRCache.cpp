/*
 * Holds the newest leaves and their hashes in memory on top of a backing range, with m_firstLeaf
 * as the border between the two. Reads below the border go to the backing range, and additions and
 * rewinds change only the cache. Flush writes the cached part down and moves the border up;
 * Unflush takes what Flush returned and puts both sides back.
 */
#include <mw/mmr/PMMRCache.h>

#include <mw/common/Assert.h>
#include <mw/common/Logger.h>

#include <stdexcept>

mmr::LeafIndex PMMRCache::AddLeaf(mmr::Leaf leaf)
{
    AppendHashes(leaf, [this](const mw::Hash& hash) { m_nodes.push_back(hash); });
    m_leaves.push_back(std::move(leaf));
    return m_leaves.back().GetLeafIndex();
}

mmr::Leaf PMMRCache::GetLeaf(const mmr::LeafIndex& leaf_idx) const
{
    if (leaf_idx.Get() < m_firstLeaf.Get()) return m_pBacked->GetLeaf(leaf_idx);
    const uint64_t offset = leaf_idx.Get() - m_firstLeaf.Get();
    if (offset >= m_leaves.size()) throw std::out_of_range("Attempting to access non-existent leaf");
    return m_leaves[offset];
}

mw::Hash PMMRCache::GetHash(const mmr::Index& idx) const
{
    if (idx.GetPosition() < m_firstLeaf.GetPosition()) return m_pBacked->GetHash(idx);
    // m_nodes starts at the position of m_firstLeaf, so the border must not move while nodes are
    // cached unless they are cleared or replaced with it.
    const uint64_t vec_idx = idx.GetPosition() - m_firstLeaf.GetPosition();
    MW_ASSERT_TEXT(m_nodes.size() > vec_idx, "m_nodes.size() > vecIdx");
    return m_nodes[vec_idx];
}

// With nothing cached the next leaf is the border itself, even when the backing range still holds
// leaves beyond it after a rewind.
mmr::LeafIndex PMMRCache::GetNextLeafIdx() const
{
    if (m_leaves.empty()) return m_firstLeaf;
    return m_leaves.back().GetLeafIndex().GetNext();
}

uint64_t PMMRCache::GetNumLeaves() const { return GetNextLeafIdx().Get(); }

void PMMRCache::Rewind(uint64_t num_leaves)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "Rewind", __LINE__, "Rewinding to {}", num_leaves);
    if (num_leaves <= m_firstLeaf.Get()) {
        // The backing range keeps its first num_leaves leaves as they are; it is cut at
        // the next flush.
        m_firstLeaf = mmr::LeafIndex::ForLeaf(num_leaves);
        m_leaves.clear();
        m_nodes.clear();
        return;
    }
    if (m_leaves.empty()) return;
    while (!m_leaves.empty() && m_leaves.back().GetLeafIndex().Get() >= num_leaves) m_leaves.pop_back();
    if (m_leaves.empty()) {
        m_nodes.clear();
        return;
    }
    // Drops the removed leaves' hashes and the parents they closed: with first leaf 2 at position
    // 3 and leaves 2 and 3 cached, a rewind to 3 keeps 4 - 3 = 1 of four nodes.
    const uint64_t keep = mmr::NodeCount(m_leaves.back().GetLeafIndex().Get() + 1) - m_firstLeaf.GetPosition();
    if (m_nodes.size() > keep) m_nodes.resize(keep);
}

void PMMRCache::BatchWrite(uint32_t, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                           const std::unique_ptr<IKeyValueBatch>&)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "BatchWrite", __LINE__, "Writing batch {}", first_leaf.Get());
    Rewind(first_leaf.Get());
    // Only the data of each leaf is taken over; index and hashes are made anew, and nothing
    // reaches the backing range before a flush.
    for (const mmr::Leaf& leaf : leaves) AddLeaf(mmr::Leaf::Create(GetNextLeafIdx(), leaf.vec()));
}

PMMRCache::Flushed PMMRCache::Flush(uint32_t file_index, const std::unique_ptr<IKeyValueBatch>& batch)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "Flush", __LINE__, "Flushing {} leaves at {} with file index {}", m_leaves.size(),
            m_firstLeaf.Get(), file_index);
    // The backing count is taken before the write, which changes it; Unflush needs it to know
    // which leaves were replaced.
    Flushed flushed{m_firstLeaf, {}, {}, m_pBacked->GetNumLeaves()};
    // Cached state changes only after this write, so if it throws, the cache still holds
    // everything for another try.
    m_pBacked->BatchWriteWithNodes(file_index, m_firstLeaf, m_leaves, m_nodes, batch);
    if (!m_leaves.empty()) m_firstLeaf = m_leaves.back().GetLeafIndex().GetNext();
    flushed.leaves = std::move(m_leaves);
    flushed.nodes = std::move(m_nodes);
    m_leaves.clear();
    m_nodes.clear();
    return flushed;
}

void PMMRCache::Unflush(Flushed flushed)
{
    // A flush that rewound the backing range replaced its leaves from the first one on;
    // their records are read before the rewind, so that a failing read changes nothing.
    std::vector<mmr::Leaf> replaced;
    // With first leaf 5 and 8 backing leaves before the flush, leaves 5 to 7 are read and added
    // again; a flush that only appended has none to restore.
    for (uint64_t n = flushed.first_leaf.Get(); n < flushed.backing_leaves; ++n) {
        replaced.push_back(m_pBacked->GetLeaf(mmr::LeafIndex::ForLeaf(n)));
    }
    m_pBacked->Rewind(flushed.first_leaf.Get());
    for (mmr::Leaf& leaf : replaced) m_pBacked->AddLeaf(std::move(leaf));
    m_firstLeaf = flushed.first_leaf;
    m_leaves = std::move(flushed.leaves);
    m_nodes = std::move(flushed.nodes);
}
