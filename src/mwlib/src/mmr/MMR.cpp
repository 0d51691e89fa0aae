#include <mw/mmr/MMR.h>

#include <mw/mmr/Leaf.h>
#include <mw/mmr/MMRUtil.h>

#include <blake3.h>
#include <serialize.h>

namespace {

// The hashes of a range cover positions, sizes, hashes and leaf data, none of them
// secret, and there are millions of them: unlike the model's hashers, this one leaves
// its state unwiped.
class RangeHasher
{
public:
    RangeHasher() { blake3_hasher_init(&m_hasher); }

    void write(const void* data, size_t len)
    {
        if (len != 0) blake3_hasher_update(&m_hasher, data, len);
    }
    RangeHasher& LE64(uint64_t value)
    {
        WriteLE64(*this, value);
        return *this;
    }
    RangeHasher& CompactSize(uint64_t n)
    {
        PutCompactSize(*this, n);
        return *this;
    }
    RangeHasher& Bytes(const uint8_t* data, size_t len)
    {
        write(data, len);
        return *this;
    }
    mw::Hash Finish()
    {
        mw::Hash hash;
        blake3_hasher_finalize(&m_hasher, hash.data(), hash.size());
        return hash;
    }

private:
    blake3_hasher m_hasher;
};

} // namespace

mw::Hash mmr::Leaf::ComputeHash(const LeafIndex& index, const std::vector<uint8_t>& data)
{
    return RangeHasher().LE64(index.GetPosition()).CompactSize(data.size()).Bytes(data.data(), data.size()).Finish();
}

mw::Hash HashParent(const mmr::Index& index, const mw::Hash& left, const mw::Hash& right)
{
    return RangeHasher().LE64(index.GetPosition()).Bytes(left.data(), left.size()).Bytes(right.data(), right.size()).Finish();
}

mw::Hash BagPeak(uint64_t num_nodes, const mw::Hash& peak, const mw::Hash& bag)
{
    return RangeHasher().LE64(num_nodes).Bytes(peak.data(), peak.size()).Bytes(bag.data(), bag.size()).Finish();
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
