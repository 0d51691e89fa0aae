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
// the list is a file "prun{:0>6}.dat" holding the set's byte form.
class PruneList
{
public:
    using Ptr = std::shared_ptr<PruneList>;

    PruneList(FilePath dir, BitSet compacted) : m_dir(std::move(dir)) { Assign(std::move(compacted)); }

    static FilePath GetPath(const FilePath& dir, uint32_t file_index);
    // A missing file gives an empty list; nothing is created.
    static Ptr Open(const FilePath& dir, uint32_t file_index);

    // Writes the set as the list of file_index (replacing any file there, and on the
    // device before this returns), then takes it over.
    void Commit(uint32_t file_index, const BitSet& compacted);

    // A compacted position has no shift: it has no entry in the hash file.
    uint64_t GetShift(const mmr::Index& index) const;
    uint64_t GetShift(const mmr::LeafIndex& index) const { return GetShift(index.GetIndex()); }
    uint64_t GetTotalShift() const noexcept { return m_totalShift; }
    const BitSet& GetCompacted() const noexcept { return m_compacted; }

private:
    void Assign(BitSet compacted);

    FilePath m_dir;
    BitSet m_compacted;
    uint64_t m_totalShift{0};
    // Set bits before every 64th position, so a shift is not a count over the whole set.
    std::vector<uint64_t> m_rank;
};
