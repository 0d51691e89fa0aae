#include <mw/mmr/MMR.h>

#include <mw/mmr/Leaf.h>
#include <mw/mmr/MMRUtil.h>

#include <blake3.h>

namespace {

// The hashes of a range cover positions, sizes, hashes and leaf data, none of them
// secret, and there are millions of them: unlike the model's hashers, this one leaves
// its state unwiped.
class RangeHasher
{
public:
    RangeHasher() { blake3_hasher_init(&m_hasher); }

    RangeHasher& LE64(uint64_t value)
    {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
        return Bytes(bytes, sizeof(bytes));
    }
    RangeHasher& CompactSize(uint64_t n)
    {
        uint8_t bytes[9];
        size_t len = 0;
        if (n < 253) {
            bytes[len++] = uint8_t(n);
        } else {
            const int width = n <= 0xFFFF ? 2 : n <= 0xFFFFFFFF ? 4 : 8;
            bytes[len++] = width == 2 ? 253 : width == 4 ? 254 : 255;
            for (int i = 0; i < width; ++i) bytes[len++] = uint8_t(n >> (8 * i));
        }
        return Bytes(bytes, len);
    }
    RangeHasher& Bytes(const uint8_t* data, size_t len)
    {
        if (len != 0) blake3_hasher_update(&m_hasher, data, len);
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
