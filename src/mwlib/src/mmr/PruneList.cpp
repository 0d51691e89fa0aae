#include <mw/mmr/PruneList.h>

#include <mw/common/Format.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>

#include <fmt/format.h>

FilePath PruneList::GetPath(const FilePath& dir, uint32_t file_index)
{
    return dir.GetChild(fmt::format("prun{:0>6}.dat", file_index));
}

PruneList::Ptr PruneList::Open(const FilePath& dir, uint32_t file_index)
{
    const File file(GetPath(dir, file_index));
    BitSet compacted;
    if (file.Exists()) compacted = BitSet::From(file.ReadBytes());
    return std::make_shared<PruneList>(dir, std::move(compacted));
}

void PruneList::Commit(uint32_t file_index, const BitSet& compacted)
{
    // A retried commit to the same index must not append to what is there.
    File(GetPath(m_dir, file_index)).Replace(compacted.bytes());
    Assign(compacted);
}

uint64_t PruneList::GetShift(const mmr::Index& index) const
{
    const uint64_t pos = index.GetPosition();
    // Reached by a rewind or a read into the compacted region, which a host can refuse.
    if (m_compacted.test(pos)) {
        throw FileException(ComposeMessage("Position {} is compacted in {}", pos, m_dir), "GetShift");
    }
    if (pos >= m_compacted.size()) return m_totalShift;
    const uint64_t block = pos / 64;
    uint64_t shift = m_rank[block];
    for (uint64_t i = block * 64; i < pos; ++i) shift += m_compacted.test(i) ? 1 : 0;
    return shift;
}

void PruneList::Assign(BitSet compacted)
{
    m_compacted = std::move(compacted);
    m_totalShift = m_compacted.count();
    m_rank.assign(m_compacted.size() / 64 + 1, 0);
    uint64_t running = 0;
    for (uint64_t i = 0; i < m_compacted.size(); ++i) {
        if (i % 64 == 0) m_rank[i / 64] = running;
        if (m_compacted.test(i)) ++running;
    }
}
