/*
 * Tracks which leaves are present, one bit per leaf, on top of the byte access that a concrete set
 * supplies. LeafSetCache overlays changed bytes on a backing set: reads fall through to it until a
 * byte is modified, Flush pushes the changes down, and Unflush uses the returned record to take
 * that back.
 */
#include <mw/mmr/LeafSet.h>

#include <mw/common/Hasher.h>

void ILeafSet::Add(const mmr::LeafIndex& idx)
{
    const uint64_t byte_idx = idx.Get() / 8;
    SetByte(byte_idx, uint8_t(GetByte(byte_idx) | BitToByte(uint8_t(idx.Get() % 8))));
    if (idx.Get() >= m_nextLeafIdx.Get()) m_nextLeafIdx = idx.GetNext();
}

void ILeafSet::Remove(const mmr::LeafIndex& idx)
{
    const uint64_t byte_idx = idx.Get() / 8;
    // The next leaf index stays put, so removing the last leaf does not shorten the set.
    SetByte(byte_idx, uint8_t(GetByte(byte_idx) & ~BitToByte(uint8_t(idx.Get() % 8))));
}

bool ILeafSet::Contains(const mmr::LeafIndex& idx) const
{
    return (GetByte(idx.Get() / 8) & BitToByte(uint8_t(idx.Get() % 8))) != 0;
}

void ILeafSet::Rewind(uint64_t num_leaves, const std::vector<mmr::LeafIndex>& leaves_to_add)
{
    // Adding comes first because it may raise the next index; the loop below then clears whatever
    // lies at or above num_leaves, including leaves just added there.
    for (const mmr::LeafIndex& idx : leaves_to_add) Add(idx);
    for (uint64_t leaf = num_leaves; leaf < m_nextLeafIdx.Get(); ++leaf) Remove(mmr::LeafIndex::ForLeaf(leaf));
    m_nextLeafIdx = mmr::LeafIndex::ForLeaf(num_leaves);
}

mw::Hash ILeafSet::Root() const
{
    // Rounded up to whole bytes: 10 leaves hash 2 bytes.
    std::vector<uint8_t> bytes((m_nextLeafIdx.Get() + 7) / 8);
    for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = GetByte(i);
    return HashBytes(bytes);
}

BitSet ILeafSet::ToBitSet() const
{
    BitSet bits(m_nextLeafIdx.Get());
    for (uint64_t i = 0; i < m_nextLeafIdx.Get(); ++i) {
        if (Contains(mmr::LeafIndex::ForLeaf(i))) bits.set(i);
    }
    return bits;
}

uint8_t LeafSetCache::GetByte(uint64_t byte_idx) const
{
    const auto it = m_modifiedBytes.find(byte_idx);
    return it != m_modifiedBytes.end() ? it->second : m_pBacked->GetByte(byte_idx);
}

void LeafSetCache::ApplyUpdates(uint32_t, const mmr::LeafIndex& next_leaf_idx,
                                const std::unordered_map<uint64_t, uint8_t>& modified_bytes)
{
    m_nextLeafIdx = next_leaf_idx;
    for (const auto& [byte_idx, value] : modified_bytes) m_modifiedBytes[byte_idx] = value;
}

LeafSetCache::Flushed LeafSetCache::Flush(uint32_t file_index)
{
    Flushed flushed{m_pBacked->GetNextLeafIdx(), {}, {}};
    // The old backing bytes must be read before ApplyUpdates overwrites them, or Unflush would
    // have nothing to restore.
    for (const auto& entry : m_modifiedBytes) flushed.backing_bytes.emplace(entry.first, m_pBacked->GetByte(entry.first));
    m_pBacked->ApplyUpdates(file_index, m_nextLeafIdx, m_modifiedBytes);
    flushed.bytes = std::move(m_modifiedBytes);
    m_modifiedBytes.clear();
    return flushed;
}

void LeafSetCache::Unflush(Flushed flushed)
{
    // Rewind restores the backing set's next index but may clear bits on the way, so the saved
    // bytes are put back after it.
    m_pBacked->Rewind(flushed.backing_next.Get(), {});
    for (const auto& [byte_idx, value] : flushed.backing_bytes) m_pBacked->SetByte(byte_idx, value);
    m_modifiedBytes = std::move(flushed.bytes);
}
