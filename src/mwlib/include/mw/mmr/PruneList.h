#pragma once

#include <mw/file/FilePath.h>
#include <mw/mmr/BitSet.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>

#include <cstdint>
#include <memory>
#include <vector>

// The node positions a file-backed range dropped from its hash file, and the shift of
// each remaining position: the number of dropped positions before it. Each version of
// the list is a file "{prefix}prun{:0>6}.dat" holding the set's byte form; the range's
// prefix keeps the lists of ranges that share a directory apart.
class PruneList
{
public:
    using Ptr = std::shared_ptr<PruneList>;

    PruneList(FilePath dir, char prefix, FilePath file, BitSet compacted)
        : m_dir(std::move(dir)), m_prefix(prefix), m_file(std::move(file))
    {
        Assign(std::move(compacted));
    }

    static FilePath GetPath(const FilePath& dir, char prefix, uint32_t file_index);
    // "prun{:0>6}.dat", the name lists had before they carried a range's prefix. Only one
    // range of a directory could use it.
    static FilePath GetLegacyPath(const FilePath& dir, uint32_t file_index);
    // A missing file gives an empty list; nothing is created. The range that used the
    // legacy name (legacy_range) reads a list under that name when its own is missing.
    static Ptr Open(const FilePath& dir, char prefix, uint32_t file_index, bool legacy_range = false);

    // Writes the set as the list of file_index (replacing any file there), then has
    // write_range put the range's own files of that index in place, and only then takes
    // the set over: when either fails, the list is as it was. A set equal to the one the
    // list last read or wrote is not written again: the new name links to that file,
    // which is already on the device. A written file is synced; the new name reaches the
    // device with the directory sync of the range's commit (write_range's).
    template <typename WriteRange>
    void Commit(uint32_t file_index, const BitSet& compacted, WriteRange&& write_range)
    {
        const FilePath path = Write(file_index, compacted);
        write_range();
        Assign(compacted);
        m_file = path;
        m_fileHolds = true;
    }
    void Commit(uint32_t file_index, const BitSet& compacted) { Commit(file_index, compacted, [] {}); }
    // An empty list needs no file, since a missing one reads as empty: removes what a
    // commit that never landed may have left under file_index, has write_range put the
    // range's files in place, and then takes over the empty set. The removal reaches the
    // device with the range's directory sync.
    template <typename WriteRange>
    void CommitEmpty(uint32_t file_index, WriteRange&& write_range)
    {
        const FilePath path = RemoveForEmpty(file_index);
        write_range();
        Assign(BitSet());
        m_file = path;
        m_fileHolds = false;
    }
    void CommitEmpty(uint32_t file_index) { CommitEmpty(file_index, [] {}); }
    // Forgets the compacted positions from num_nodes on, which a rewound range no longer
    // has; the file changes with the next commit.
    void Rewind(uint64_t num_nodes);
    // Removes this range's lists of the indexes below file_index.
    void RemoveOlderFiles(uint32_t file_index) const;

    bool IsCompacted(uint64_t position) const { return m_compacted.test(position); }
    // A compacted position has no shift: it has no entry in the hash file.
    uint64_t GetShift(const mmr::Index& index) const;
    uint64_t GetShift(const mmr::LeafIndex& index) const { return GetShift(index.GetIndex()); }
    // The compacted positions below num_nodes.
    uint64_t CountBelow(uint64_t num_nodes) const;
    uint64_t GetTotalShift() const noexcept { return m_totalShift; }
    const BitSet& GetCompacted() const noexcept { return m_compacted; }
    // The file the list was read from or last written to (or would be read from).
    const FilePath& GetFile() const noexcept { return m_file; }

private:
    // The list file of file_index holding compacted; returns its path.
    FilePath Write(uint32_t file_index, const BitSet& compacted) const;
    FilePath RemoveForEmpty(uint32_t file_index) const;
    void Assign(BitSet compacted);

    FilePath m_dir;
    char m_prefix;
    bool m_legacyRange{false};
    FilePath m_file;
    // Whether m_file holds exactly m_compacted (it may be missing, or hold a set that a
    // rewind has cut since).
    bool m_fileHolds{false};
    BitSet m_compacted;
    uint64_t m_totalShift{0};
    // Set bits before every 64th position, so a shift is not a count over the whole set.
    std::vector<uint64_t> m_rank;
};
