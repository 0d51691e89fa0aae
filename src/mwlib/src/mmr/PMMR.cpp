#include <mw/mmr/PMMR.h>

#include <mw/common/Format.h>
#include <mw/common/Logger.h>
#include <mw/db/Database.h>
#include <mw/db/MMRLeafStore.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/NotFoundException.h>

#include <fmt/format.h>

#include <stdexcept>

namespace {

constexpr uint64_t HASH_SIZE = 32;

FileException Corrupt(const File& file, const char* function)
{
    return FileException(ComposeMessage("{} is corrupt: its length is no valid range", file), function);
}

} // namespace

PMMR::Ptr PMMR::Open(char prefix, const FilePath& dir, uint32_t file_index, IKeyValueStore::Ptr database,
                     PruneList::Ptr prune_list)
{
    if (IsReservedPrefix(prefix)) {
        throw std::invalid_argument(
            fmt::format("MMR prefix '{}' is reserved for the chain state's own records", prefix));
    }
    const FilePath path = GetPath(dir, prefix, file_index);
    // Only the very first range may start empty: a later index was named by a committed
    // record, so its file going missing is lost data, not a fresh start.
    if (file_index > 0 && !File(path).Exists()) throw FileException(ComposeMessage("{} not found", path), "Open");
    AppendOnlyFile::Ptr hash_file = AppendOnlyFile::Load(path);
    const uint64_t shift = prune_list ? prune_list->GetTotalShift() : 0;
    if (hash_file->GetSize() % HASH_SIZE != 0 || !mmr::IsValidNodeCount(hash_file->GetSize() / HASH_SIZE + shift)) {
        throw Corrupt(hash_file->GetFile(), "Open");
    }
    return std::make_shared<PMMR>(prefix, dir, std::move(hash_file), std::move(database), std::move(prune_list));
}

FilePath PMMR::GetPath(const FilePath& dir, char prefix, uint32_t file_index)
{
    return dir.GetChild(fmt::format("{}{:0>6}.dat", prefix, file_index));
}

void PMMR::RemoveOlderFiles(uint32_t file_index) const
{
    for (uint32_t i = file_index; i-- > 0;) {
        const FilePath path = GetPath(m_dir, m_prefix, i);
        if (!path.Exists()) break;
        path.Remove();
    }
}

mmr::LeafIndex PMMR::AddLeaf(const mmr::Leaf& leaf)
{
    m_leafMap[leaf.GetLeafIndex()] = m_leaves.size();
    m_leaves.push_back(leaf);
    AppendHashes(leaf, [this](const mw::Hash& hash) { m_hashFile->Append(hash.vec()); });
    return leaf.GetLeafIndex();
}

mmr::Leaf PMMR::GetLeaf(const mmr::LeafIndex& leaf_idx) const
{
    const auto it = m_leafMap.find(leaf_idx);
    if (it != m_leafMap.end()) return m_leaves[it->second];
    std::optional<mmr::Leaf> leaf = MMRLeafStore(m_prefix, m_database.get(), nullptr).GetLeaf(leaf_idx);
    if (!leaf) {
        throw NotFoundException(ComposeMessage("Can't get leaf at position {}", leaf_idx.GetPosition()), "GetLeaf");
    }
    return std::move(*leaf);
}

mw::Hash PMMR::GetHash(const mmr::Index& idx) const
{
    const uint64_t entry = idx.GetPosition() - GetShift(idx);
    return mw::Hash(m_hashFile->Read(entry * HASH_SIZE, HASH_SIZE));
}

uint64_t PMMR::GetNumLeaves() const
{
    const uint64_t nodes = m_hashFile->GetSize() / HASH_SIZE + (m_pruneList ? m_pruneList->GetTotalShift() : 0);
    if (!mmr::IsValidNodeCount(nodes)) throw Corrupt(m_hashFile->GetFile(), "GetNumLeaves");
    return mmr::Index::FromPosition(nodes).GetLeafIndex();
}

void PMMR::Rewind(uint64_t num_leaves)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "Rewind", __LINE__, "Rewinding to {}", num_leaves);
    const mmr::LeafIndex next = mmr::LeafIndex::ForLeaf(num_leaves);
    const uint64_t nodes = next.GetPosition() - GetShift(next.GetIndex());
    m_hashFile->Rewind(nodes * HASH_SIZE);
}

void PMMR::BatchWrite(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                      const std::unique_ptr<IKeyValueBatch>& batch)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "BatchWrite", __LINE__, "Writing batch {} with first leaf {}", file_index,
            first_leaf.Get());
    Rewind(first_leaf.Get());
    for (const mmr::Leaf& leaf : leaves) AddLeaf(leaf);
    m_hashFile->Commit(GetPath(m_dir, m_prefix, file_index));
    MMRLeafStore(m_prefix, m_database.get(), batch.get()).AddLeaves(m_leaves);
    m_leaves.clear();
    m_leafMap.clear();
}
