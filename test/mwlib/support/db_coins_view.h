// The host's database-backed MWEB coins view for tests, benchmarks and fuzzing: UTXOs
// and the best header as records in the host's store, the output range as a PMMR with
// its prune list and the leaf set as one file per commit beside its data files. Its
// lookups see the commits that wait in the host's batch before the store does.
#ifndef TVR_TEST_MWLIB_SUPPORT_DB_COINS_VIEW_H
#define TVR_TEST_MWLIB_SUPPORT_DB_COINS_VIEW_H

#include <mw/db/KeyValueStore.h>
#include <mw/file/FilePath.h>
#include <mw/mmr/BitSet.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PruneList.h>
#include <mw/node/CoinsView.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The bottom leaf set: its bitmap in memory, and the state of each commit in
// "leaf{:0>6}.dat": the next leaf number (8 bytes little-endian), then the bitmap.
class FileLeafSet : public ILeafSet
{
public:
    using Ptr = std::shared_ptr<FileLeafSet>;

    FileLeafSet(FilePath dir, FilePath file, mmr::LeafIndex next_leaf, std::vector<uint8_t> bitmap)
        : ILeafSet(std::move(next_leaf)), m_dir(std::move(dir)), m_file(std::move(file)), m_bitmap(std::move(bitmap))
    {}

    static FilePath GetPath(const FilePath& dir, uint32_t file_index);
    // File index 0 is the empty set; a later one's file must exist and be well formed.
    static Ptr Open(const FilePath& dir, uint32_t file_index);
    // Reads a leaf-set file's bytes; throws FileException for malformed ones.
    static Ptr FromBytes(const FilePath& dir, const FilePath& file, const std::vector<uint8_t>& bytes);

    uint8_t GetByte(uint64_t byte_idx) const override
    {
        return byte_idx < m_bitmap.size() ? m_bitmap[byte_idx] : uint8_t{0};
    }
    void SetByte(uint64_t byte_idx, uint8_t value) override;
    // Writes the state as the file of file_index, synced, and then takes it over. Its
    // directory entry reaches the device with the directory sync of the output range's
    // commit, which follows in the same commit (the files share the directory).
    void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& next_leaf_idx,
                      const std::unordered_map<uint64_t, uint8_t>& modified_bytes) override;
    void RemoveOlderFiles(uint32_t file_index) const;
    // Refuses (FileException naming the file) a set that is not the committed one.
    void CheckCommitted(uint64_t num_leaves, const mw::Hash& root) const;

private:
    FilePath m_dir;
    FilePath m_file;
    std::vector<uint8_t> m_bitmap;
};

// Compaction as a host does it: from the data file of from_index, drops the hashes that
// the range no longer needs with the leaves clear in unspent spent (on top of what
// prune_list dropped before), and writes the data file and the prune list of to_index,
// synced with their directory. Returns the list of to_index; prune_list, which a live
// range may share, stays as it is.
PruneList::Ptr CompactRangeFiles(const FilePath& dir, char prefix, uint32_t from_index, uint32_t to_index,
                                 const PruneList& prune_list, uint64_t num_leaves, const BitSet& unspent);

class DBCoinsView : public mw::ICoinsView
{
public:
    using Ptr = std::shared_ptr<DBCoinsView>;

    static constexpr char OUTPUT_PREFIX = 'O';
    static constexpr char UTXO_PREFIX = 'U';
    static constexpr char HEADER_KEY = 'H';

    DBCoinsView(FilePath dir, mw::Header::CPtr header, IKeyValueStore::Ptr database, FileLeafSet::Ptr leaf_set,
                PruneList::Ptr prune_list, PMMR::Ptr mmr)
        : ICoinsView(std::move(header), std::move(database)),
          m_dir(std::move(dir)),
          m_leafSet(std::move(leaf_set)),
          m_pruneList(std::move(prune_list)),
          m_mmr(std::move(mmr))
    {}

    // The state of the newest committed MMRInfo record (the empty state without one),
    // checked against the stored header: damaged files are refused with a
    // FileException that names them.
    static Ptr Open(const FilePath& dir, const IKeyValueStore::Ptr& database);

    bool IsCacheLayer() const override { return false; }
    UTXO::CPtr LookupUTXO(const mw::Hash& output_id) const override;
    void ReceiveChanges(const std::unique_ptr<IKeyValueBatch>& batch, const mw::CoinsViewUpdates& updates,
                        const mw::Header::CPtr& header) override;
    ILeafSet::Ptr AccessLeafSet() const override { return m_leafSet; }
    IMMR::Ptr AccessMMR() const override { return m_mmr; }
    bool CacheAddsCoin(const mw::Hash&) const override { return false; }
    // Removes the files older than the newest committed record's.
    void Compact() const override;

    // Drops the hashes of fully spent subtrees from the output range under a new file
    // index and commits its record; the view takes the new files over only then, so that
    // a failure leaves it as it was. Layers made over the view before are refused after.
    // Refused (BAD_STATE) while commits wait in the host's batch.
    void PruneSpent();
    // After the host dropped a batch that held commits into this view: the view takes
    // the state of the newest committed record again, as opening it would, and refuses
    // the layers made over it before. After a failed write of the store this is not
    // enough: the host reopens the store and opens the view anew.
    void Reload();
    const PruneList::Ptr& GetPruneList() const noexcept { return m_pruneList; }

private:
    FilePath m_dir;
    FileLeafSet::Ptr m_leafSet;
    PruneList::Ptr m_pruneList;
    PMMR::Ptr m_mmr;
};

#endif // TVR_TEST_MWLIB_SUPPORT_DB_COINS_VIEW_H
