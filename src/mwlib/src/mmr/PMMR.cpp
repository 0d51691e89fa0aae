#include <mw/mmr/PMMR.h>

#include <mw/common/Format.h>
#include <mw/common/Logger.h>
#include <mw/db/Database.h>
#include <mw/db/MMRLeafStore.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/mmr/MMRUtil.h>

#include <fmt/format.h>

#include <optional>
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
    const uint64_t size = hash_file->GetSize();
    const uint64_t shift = prune_list ? prune_list->GetTotalShift() : 0;
    auto pmmr = std::make_shared<PMMR>(prefix, dir, std::move(hash_file), std::move(database), std::move(prune_list));
    if (size % HASH_SIZE != 0 || !mmr::IsValidNodeCount(size / HASH_SIZE + shift)) {
        std::optional<std::string> fault = pmmr->ListFault();
        if (!fault) {
            fault = pmmr->HasListFile()
                        ? ComposeMessage("{} is corrupt: its length is no valid range with {}",
                                         pmmr->m_hashFile->GetFile(), pmmr->m_pruneList->GetFile())
                        : ComposeMessage("{} is corrupt: its length is no valid range", pmmr->m_hashFile->GetFile());
        }
        throw FileException(*fault, "Open");
    }
    return pmmr;
}

FilePath PMMR::GetPath(const FilePath& dir, char prefix, uint32_t file_index)
{
    return dir.GetChild(fmt::format("{}{:0>6}.dat", prefix, file_index));
}

void PMMR::RemoveOlderFiles(uint32_t file_index) const
{
    // A removal cut short by a crash leaves gaps; whatever is below the index goes.
    m_dir.RemoveNumberedFiles(std::string(1, m_prefix), ".dat", file_index);
    if (m_pruneList) m_pruneList->RemoveOlderFiles(file_index);
}

void PMMR::CheckCommitted(uint64_t num_leaves, const mw::Hash& root) const
{
    const auto fail = [&](const std::string& what) {
        const std::string files = HasListFile() ? ComposeMessage("{} with {}", m_hashFile->GetFile(), m_pruneList->GetFile())
                                                : m_hashFile->GetFile().Describe();
        return FileException(ComposeMessage("{} does not hold the committed range: {}", files, what), "Open");
    };
    const uint64_t leaves = GetNumLeaves();
    if (leaves != num_leaves) {
        if (std::optional<std::string> fault = ListFault()) throw FileException(*fault, "Open");
        throw fail(ComposeMessage("{} leaves instead of {}", leaves, num_leaves));
    }
    mw::Hash actual;
    try {
        actual = ComputeRoot();
    } catch (const FileException&) {
        throw fail("a peak's hash is missing");
    }
    if (actual != root) throw fail("its root differs");
}

bool PMMR::HasListFile() const { return m_pruneList && File(m_pruneList->GetFile()).Exists(); }

std::optional<std::string> PMMR::ListFault() const
{
    if (!m_pruneList) return std::nullopt;
    const FilePath& list = m_pruneList->GetFile();
    // A directory in the list's place reads as no list at all.
    if (list.Exists() && !File(list).Exists()) return ComposeMessage("{} is not a regular file", list);
    const BitSet& compacted = m_pruneList->GetCompacted();
    if (m_pruneList->GetTotalShift() > 0) {
        // Compaction drops the two children of a kept node, and with a child all that lies
        // below it: a position dropped without its sibling, or before its children, was
        // never written so.
        for (uint64_t p = 0; p < compacted.size(); ++p) {
            if (!compacted.test(p)) continue;
            const mmr::Index idx = mmr::Index::FromPosition(p);
            if (!compacted.test(idx.GetSibling().GetPosition())) {
                return ComposeMessage("{} is corrupt: position {} is compacted, but not its sibling", list, p);
            }
            if (!idx.IsLeaf() && !(compacted.test(idx.GetLeftChild().GetPosition()) &&
                                   compacted.test(idx.GetRightChild().GetPosition()))) {
                return ComposeMessage("{} is corrupt: position {} is compacted, but not its children", list, p);
            }
        }
        return std::nullopt;
    }
    // Hashes that are no range without compacted positions need the list that has them.
    if (HoldsUncompactedHashes()) return std::nullopt;
    if (!File(list).Exists()) {
        return ComposeMessage("{} is missing, but {} holds a compacted range", list, m_hashFile->GetFile());
    }
    return ComposeMessage("{} is corrupt: it compacts nothing, but {} holds a compacted range", list,
                          m_hashFile->GetFile());
}

bool PMMR::HoldsUncompactedHashes() const
{
    const uint64_t entries = m_hashFile->GetSize() / HASH_SIZE;
    const auto hash_at = [&](uint64_t position) {
        mw::Hash hash;
        m_hashFile->ReadInto(position * HASH_SIZE, HASH_SIZE, hash.data());
        return hash;
    };
    for (uint64_t p = 0; p < entries; ++p) {
        const mmr::Index idx = mmr::Index::FromPosition(p);
        if (idx.IsLeaf()) continue;
        if (MMRUtil::HashParent(idx, hash_at(idx.GetLeftChild().GetPosition()),
                                hash_at(idx.GetRightChild().GetPosition())) != hash_at(p)) {
            return false;
        }
    }
    return true;
}

mmr::LeafIndex PMMR::AddLeaf(mmr::Leaf leaf)
{
    AppendLeafHashes(leaf);
    m_leafMap[leaf.GetLeafIndex()] = m_leaves.size();
    m_leaves.push_back(std::move(leaf));
    return m_leaves.back().GetLeafIndex();
}

void PMMR::AppendLeafHashes(const mmr::Leaf& leaf)
{
    AppendHashes(leaf, [this](const mw::Hash& hash) { m_hashFile->Append(hash.data(), hash.size()); });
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
    if (m_pruneList && m_pruneList->IsCompacted(idx.GetPosition())) {
        throw FileException(ComposeMessage("The hash at position {} of {} was compacted", idx.GetPosition(),
                                           m_hashFile->GetFile()),
                            "GetHash");
    }
    const uint64_t entry = idx.GetPosition() - GetShift(idx);
    mw::Hash hash;
    m_hashFile->ReadInto(entry * HASH_SIZE, HASH_SIZE, hash.data());
    return hash;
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
    if (num_leaves > GetNumLeaves()) {
        throw FileException(ComposeMessage("Tried to rewind past end of {}", m_hashFile->GetFile()), "Rewind");
    }
    const uint64_t nodes = mmr::NodeCount(num_leaves);
    uint64_t entries = nodes;
    if (m_pruneList) {
        // Compacted positions beyond the new end go with the rewind; the new range's peaks
        // must still have their hashes, or it has no root and nothing can be added to it.
        for (const mmr::Index& peak : MMRUtil::ListPeaks(nodes)) {
            if (m_pruneList->IsCompacted(peak.GetPosition())) {
                throw FileException(ComposeMessage("Can't rewind {} to {} leaves: the hash at position {} was compacted",
                                                   m_hashFile->GetFile(), num_leaves, peak.GetPosition()),
                                    "Rewind");
            }
        }
        entries -= m_pruneList->CountBelow(nodes);
    }
    m_hashFile->Rewind(entries * HASH_SIZE);
    if (m_pruneList) m_pruneList->Rewind(nodes);
}

void PMMR::BatchWrite(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                      const std::unique_ptr<IKeyValueBatch>& batch)
{
    WriteLeaves(file_index, first_leaf, leaves, batch, [&] {
        for (const mmr::Leaf& leaf : leaves) AppendLeafHashes(leaf);
    });
}

void PMMR::BatchWriteWithNodes(uint32_t file_index, const mmr::LeafIndex& first_leaf,
                               const std::vector<mmr::Leaf>& leaves, const std::vector<mw::Hash>& nodes,
                               const std::unique_ptr<IKeyValueBatch>& batch)
{
    if (nodes.size() != mmr::NodeCount(first_leaf.Get() + leaves.size()) - first_leaf.GetPosition()) {
        BatchWrite(file_index, first_leaf, leaves, batch);
        return;
    }
    WriteLeaves(file_index, first_leaf, leaves, batch, [&] {
        m_hashFile->Reserve(nodes.size() * HASH_SIZE);
        for (const mw::Hash& hash : nodes) m_hashFile->Append(hash.data(), hash.size());
    });
}

template <typename AppendHashesOfLeaves>
void PMMR::WriteLeaves(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                       const std::unique_ptr<IKeyValueBatch>& batch, AppendHashesOfLeaves&& append_hashes)
{
    LogMweb(mw::LOG_LEVEL_TRACE, "BatchWrite", __LINE__, "Writing batch {} with first leaf {}", file_index,
            first_leaf.Get());
    // A failed write leaves the range as it was, so that its commit can be made again:
    // what the rewind and the appends change is kept to be put back. The list changes
    // only when the rewind cuts into it.
    AppendOnlyFile::Pending hashes_before = m_hashFile->GetPending();
    std::optional<PruneList> list_before;
    if (m_pruneList && m_pruneList->CountBelow(mmr::NodeCount(first_leaf.Get())) < m_pruneList->GetTotalShift()) {
        list_before = *m_pruneList;
    }
    try {
        Rewind(first_leaf.Get());
        // The given leaves' hashes go to the file; their records are written from the list
        // itself, so they are not copied into the pending ones.
        append_hashes();
        // Into a host batch nothing lands before the host commits it: the records go first,
        // and the data file's commit is the last step that can fail. Without one they are
        // stored at once, so only after the data file.
        MMRLeafStore store(m_prefix, m_database.get(), batch.get());
        if (batch) store.AddLeaves(m_leaves, leaves);
        const auto commit_data = [&] { m_hashFile->Commit(GetPath(m_dir, m_prefix, file_index)); };
        // The list goes first: the data file's commit syncs the directory for both. A
        // range that has nothing compacted keeps no list file, and spends no sync on one.
        if (m_pruneList && m_pruneList->GetTotalShift() > 0) {
            m_pruneList->Commit(file_index, m_pruneList->GetCompacted(), commit_data);
        } else if (m_pruneList) {
            m_pruneList->CommitEmpty(file_index, commit_data);
        } else {
            commit_data();
        }
        if (!batch) store.AddLeaves(m_leaves, leaves);
    } catch (...) {
        m_hashFile->SetPending(std::move(hashes_before));
        if (list_before) *m_pruneList = std::move(*list_before);
        throw;
    }
    m_leaves.clear();
    m_leafMap.clear();
}
