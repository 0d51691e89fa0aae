#include <mw/mmr/MMR.h>

#include <mw/common/Hasher.h>
#include <mw/mmr/MMRUtil.h>

#include <serialize.h>

mw::Hash HashParent(const mmr::Index& index, const mw::Hash& left, const mw::Hash& right)
{
    Blake3Writer hasher;
    WriteLE64(hasher, index.GetPosition());
    hasher.AppendBytes(left.data(), left.size());
    hasher.AppendBytes(right.data(), right.size());
    return hasher.Finish();
}

mw::Hash BagPeak(uint64_t num_nodes, const mw::Hash& peak, const mw::Hash& bag)
{
    Blake3Writer hasher;
    WriteLE64(hasher, num_nodes);
    hasher.AppendBytes(peak.data(), peak.size());
    hasher.AppendBytes(bag.data(), bag.size());
    return hasher.Finish();
}

mmr::LeafIndex IMMR::Add(const Traits::ISerializable& item)
{
    return AddLeaf(mmr::Leaf::Create(GetNextLeafIdx(), item.WriteTo()));
}

mw::Hash IMMR::ComputeRoot() const
{
    const uint64_t size = GetNumNodes();
    const std::vector<mmr::Index> peaks = MMRUtil::ListPeaks(size);
    mw::Hash acc;
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        mw::Hash peak = GetHash(*it);
        // An all-zero bag counts as empty here, unlike in MMRUtil::BagPeaksThrough.
        acc = acc.IsZero() ? std::move(peak) : BagPeak(size, peak, acc);
    }
    return acc;
}
