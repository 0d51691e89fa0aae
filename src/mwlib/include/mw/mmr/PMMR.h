#pragma once

#include <mw/db/KeyValueStore.h>
#include <mw/file/AppendOnlyFile.h>
#include <mw/file/FilePath.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PruneList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A range that survives restarts: node hashes in a data file "{prefix}{:0>6}.dat" of
// 32-byte entries (minus the positions a prune list compacted), leaf data as records
// in the host's store. A batch write commits the hashes to the data file of a new file
// index and puts the leaf records into the host's batch; older files stay until
// RemoveOlderFiles. With a prune list, each batch write also writes the list under the
// new index, so that the data file and list of one index belong together.
class PMMR : public IMMR
{
public:
    using Ptr = std::shared_ptr<PMMR>;

    PMMR(char prefix, FilePath dir, AppendOnlyFile::Ptr hash_file, IKeyValueStore::Ptr database,
         PruneList::Ptr prune_list)
        : m_prefix(prefix),
          m_dir(std::move(dir)),
          m_hashFile(std::move(hash_file)),
          m_database(std::move(database)),
          m_pruneList(std::move(prune_list))
    {}

    // File index 0 starts an empty range; the data file of any later index must exist,
    // since it was named by a committed record. A file whose length is no valid range
    // is refused. The prefix must not be one the chain state reserves.
    static Ptr Open(char prefix, const FilePath& dir, uint32_t file_index, IKeyValueStore::Ptr database,
                    PruneList::Ptr prune_list);
    static FilePath GetPath(const FilePath& dir, char prefix, uint32_t file_index);
    // Removes the data files and prune lists of the indexes below file_index.
    void RemoveOlderFiles(uint32_t file_index) const;
    // Refuses (FileException naming the damaged file, and the prune list when there is
    // one) a range whose leaf count or root is not the committed state's: files cut,
    // zeroed, stale or replaced while the node was down.
    void CheckCommitted(uint64_t num_leaves, const mw::Hash& root) const;

    mmr::LeafIndex AddLeaf(mmr::Leaf leaf) override;
    mmr::Leaf GetLeaf(const mmr::LeafIndex& leaf_idx) const override;
    mw::Hash GetHash(const mmr::Index& idx) const override;
    mmr::LeafIndex GetNextLeafIdx() const override { return mmr::LeafIndex::ForLeaf(GetNumLeaves()); }
    uint64_t GetNumLeaves() const override;
    void Rewind(uint64_t num_leaves) override;
    void BatchWrite(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                    const std::unique_ptr<IKeyValueBatch>& batch) override;
    void BatchWriteWithNodes(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                             const std::vector<mw::Hash>& nodes, const std::unique_ptr<IKeyValueBatch>& batch) override;

private:
    // The leaf's hash and the parents it completes, into the hash file.
    void AppendLeafHashes(const mmr::Leaf& leaf);
    // A batch write whose leaves' hashes append_hashes puts into the hash file.
    template <typename AppendHashesOfLeaves>
    void WriteLeaves(uint32_t file_index, const mmr::LeafIndex& first_leaf, const std::vector<mmr::Leaf>& leaves,
                     const std::unique_ptr<IKeyValueBatch>& batch, AppendHashesOfLeaves&& append_hashes);
    uint64_t GetShift(const mmr::Index& idx) const { return m_pruneList ? m_pruneList->GetShift(idx) : 0; }
    bool HasListFile() const;
    // For a data file and list that make no range of the expected size: the fault of the
    // list when the files show one (something else in its place, positions compaction
    // never drops, or none compacted beside hashes that need some); none when the data
    // file is to blame.
    std::optional<std::string> ListFault() const;
    // Whether every parent's hash in the data file, read with nothing compacted, is that
    // of its children.
    bool HoldsUncompactedHashes() const;

    char m_prefix;
    FilePath m_dir;
    AppendOnlyFile::Ptr m_hashFile;
    std::vector<mmr::Leaf> m_leaves;
    std::map<mmr::LeafIndex, size_t> m_leafMap;
    IKeyValueStore::Ptr m_database;
    PruneList::Ptr m_pruneList;
};
