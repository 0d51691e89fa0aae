// Reads arbitrary bytes as an MMR data file, a prune list and a leaf-set file, then walks
// the range and the set. Every problem must surface as an exception a host can catch.
//
// Input: two bytes (little-endian) giving the data file's length, one byte giving the
// prune list's length, then the data file, the prune list and the leaf-set file.
#include <mw/exceptions/BRVException.h>
#include <mw/file/FilePath.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/mmr/PruneList.h>

#include <mwlib/support/db_coins_view.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const FilePath& Dir()
{
    static const FilePath dir = [] {
        char name[] = "/tmp/tvr-fuzz-mmr-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return FilePath(std::string(name));
    }();
    return dir;
}

void Put(const FilePath& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path.ToString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) std::abort();
}

void WalkRange(const FilePath& dir, const PruneList::Ptr& prune)
{
    const PMMR::Ptr pmmr = PMMR::Open('O', dir, 1, nullptr, prune);
    const uint64_t leaves = pmmr->GetNumLeaves();
    (void)pmmr->ComputeRoot();
    for (const mmr::Index& peak : MMRUtil::ListPeaks(pmmr->GetNumNodes())) (void)MMRUtil::BagPeaksThrough(*pmmr, peak);
    for (uint64_t p = 0; p < pmmr->GetNumNodes() && p < 64; ++p) {
        try {
            (void)pmmr->GetHash(mmr::Index::FromPosition(p));
        } catch (const BRVException&) {}
    }
    PMMRCache cache(pmmr);
    cache.Add(mmr::LeafIndex::ForLeaf(leaves));
    (void)cache.ComputeRoot();
    cache.Rewind(leaves / 2);
    (void)cache.ComputeRoot();
    try {
        (void)pmmr->GetLeaf(mmr::LeafIndex::ForLeaf(0));
    } catch (const BRVException&) {}
}

void WalkLeafSet(const FilePath& dir, const std::vector<uint8_t>& bytes)
{
    const FileLeafSet::Ptr set = FileLeafSet::FromBytes(dir, FileLeafSet::GetPath(dir, 1), bytes);
    const uint64_t next = set->GetNextLeafIdx().Get();
    (void)set->Root();
    const BitSet bits = set->ToBitSet();
    if (next <= 4096) (void)MMRUtil::MarkCompactable(next, bits);
    LeafSetCache cache(set);
    cache.Add(mmr::LeafIndex::ForLeaf(next));
    cache.Rewind(next / 2, {mmr::LeafIndex::ForLeaf(0)});
    (void)cache.Root();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const size_t data_len = std::min<size_t>(size - 3, size_t(data[0]) | size_t(data[1]) << 8);
    const size_t prune_len = std::min<size_t>(size - 3 - data_len, data[2]);
    const uint8_t* body = data + 3;
    const FilePath& dir = Dir();
    Put(PMMR::GetPath(dir, 'O', 1), body, data_len);
    Put(PruneList::GetPath(dir, 'O', 1), body + data_len, prune_len);
    const std::vector<uint8_t> leaf_set(body + data_len + prune_len, data + size);

    try {
        WalkRange(dir, PruneList::Open(dir, 'O', 1));
    } catch (const BRVException&) {
    } catch (const std::ios_base::failure&) {}
    try {
        WalkLeafSet(dir, leaf_set);
    } catch (const BRVException&) {}
    return 0;
}
