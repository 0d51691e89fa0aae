/*
 * Keeps the set of node positions whose hashes were dropped from a range's hash file, and turns
 * positions into file entries by counting the dropped ones before them. Assign builds the bit set,
 * its total and a table of running counts together, and CountBelow relies on all three agreeing.
 * m_fileHolds tells whether the file at m_file has the current set, which lets Write reuse it.
 */
#include <mw/mmr/PruneList.h>

#include <mw/common/Format.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>

#include <fmt/format.h>

namespace {
const std::string LIST_NAME = "prun";
const std::string LIST_TRAIL = ".dat";
} // namespace

FilePath PruneList::GetPath(const FilePath& dir, char prefix, uint32_t file_index)
{
    // Prefix A and index 7 give Aprun000007.dat.
    return dir.GetChild(fmt::format("{}{}{:0>6}{}", prefix, LIST_NAME, file_index, LIST_TRAIL));
}

FilePath PruneList::GetLegacyPath(const FilePath& dir, uint32_t file_index)
{
    return dir.GetChild(fmt::format("{}{:0>6}{}", LIST_NAME, file_index, LIST_TRAIL));
}

PruneList::Ptr PruneList::Open(const FilePath& dir, char prefix, uint32_t file_index, bool legacy_range)
{
    File file(GetPath(dir, prefix, file_index));
    if (legacy_range && !file.Exists()) {
        const File legacy(GetLegacyPath(dir, file_index));
        if (legacy.Exists()) file = legacy;
    }
    BitSet compacted;
    // Without a file the list is empty, and m_fileHolds stays false.
    if (file.Exists()) compacted = BitSet::From(file.ReadBytes());
    auto list = std::make_shared<PruneList>(dir, prefix, file.GetPath(), std::move(compacted));
    list->m_legacyRange = legacy_range;
    list->m_fileHolds = file.Exists();
    return list;
}

FilePath PruneList::Write(uint32_t file_index, const BitSet& compacted) const
{
    File file(GetPath(m_dir, m_prefix, file_index));
    if (m_fileHolds && compacted == m_compacted) {
        if (file.GetPath() == m_file) return m_file;
        // An unchanged list is linked under the new index instead of written again; if the link
        // can't be made, the bytes are written below.
        if (File(m_file).LinkAs(file.GetPath())) return file.GetPath();
    }
    // A repeated commit must not append to what is there.
    file.WriteNew(compacted.bytes());
    return file.GetPath();
}

FilePath PruneList::RemoveForEmpty(uint32_t file_index) const
{
    const FilePath path = GetPath(m_dir, m_prefix, file_index);
    path.Remove();
    // Open falls back to this path when the prefixed file is absent, so a file left here would be
    // read as the list.
    if (m_legacyRange) GetLegacyPath(m_dir, file_index).Remove();
    return path;
}

void PruneList::Rewind(uint64_t num_nodes)
{
    // Without compacted positions beyond the new end the list is the same one.
    if (CountBelow(num_nodes) == m_totalShift) return;
    BitSet kept(num_nodes);
    for (uint64_t i = 0; i < num_nodes; ++i) {
        if (m_compacted.test(i)) kept.set(i);
    }
    Assign(std::move(kept));
    // The file still has the positions just cut off, so the next Write must not reuse it.
    m_fileHolds = false;
}

void PruneList::RemoveOlderFiles(uint32_t file_index) const
{
    m_dir.RemoveNumberedFiles(std::string(1, m_prefix) + LIST_NAME, LIST_TRAIL, file_index);
    // These names carry no prefix, so only the range that owns them may remove them.
    if (m_legacyRange) m_dir.RemoveNumberedFiles(LIST_NAME, LIST_TRAIL, file_index);
}

uint64_t PruneList::GetShift(const mmr::Index& index) const
{
    const uint64_t pos = index.GetPosition();
    // Reached by a read of a compacted hash, which a host can refuse.
    if (m_compacted.test(pos)) {
        throw FileException(ComposeMessage("Position {} is compacted in {}", pos, m_file), "GetShift");
    }
    // With 0, 1, 3 and 4 compacted, position 5 has shift 4 and is entry 1 of the hash file.
    return CountBelow(pos);
}

uint64_t PruneList::CountBelow(uint64_t num_nodes) const
{
    if (num_nodes >= m_compacted.size()) return m_totalShift;
    const uint64_t block = num_nodes / 64;
    // The table covers whole blocks of 64, leaving at most 63 bits to test: for 130 it takes
    // m_rank[2] and tests bits 128 and 129.
    uint64_t shift = m_rank[block];
    for (uint64_t i = block * 64; i < num_nodes; ++i) shift += m_compacted.test(i) ? 1 : 0;
    return shift;
}

void PruneList::Assign(BitSet compacted)
{
    m_compacted = std::move(compacted);
    m_totalShift = m_compacted.count();
    // For a size that is a multiple of 64 the last entry stays 0; it is not read, as CountBelow
    // returns the total from that size on.
    m_rank.assign(m_compacted.size() / 64 + 1, 0);
    uint64_t running = 0;
    for (uint64_t i = 0; i < m_compacted.size(); ++i) {
        if (i % 64 == 0) m_rank[i / 64] = running;
        if (m_compacted.test(i)) ++running;
    }
}
