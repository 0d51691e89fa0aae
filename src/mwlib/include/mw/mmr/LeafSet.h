#pragma once

#include <mw/mmr/BitSet.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/BigInteger.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// Which leaves of the output range are unspent: one bit per leaf, the first leaf of a
// byte in its most significant bit. Implementations give byte access; the leaf
// operations are built on it.
class ILeafSet
{
public:
    using Ptr = std::shared_ptr<ILeafSet>;

    virtual ~ILeafSet() = default;

    virtual uint8_t GetByte(uint64_t byte_idx) const = 0;
    virtual void SetByte(uint64_t byte_idx, uint8_t value) = 0;
    // Takes over the next leaf index and the changed bytes of a cache layer's flush; when
    // it throws, the set is as it was.
    virtual void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& next_leaf_idx,
                              const std::unordered_map<uint64_t, uint8_t>& modified_bytes) = 0;

    void Add(const mmr::LeafIndex& idx);
    void Remove(const mmr::LeafIndex& idx);
    bool Contains(const mmr::LeafIndex& idx) const;
    // Marks the given leaves unspent again, then clears every leaf from num_leaves on.
    void Rewind(uint64_t num_leaves, const std::vector<mmr::LeafIndex>& leaves_to_add);
    // BLAKE3 of the bitmap's (next leaf + 7) / 8 bytes.
    mw::Hash Root() const;
    BitSet ToBitSet() const;
    uint8_t BitToByte(uint8_t bit) const { return uint8_t(1u << (7 - bit)); }
    const mmr::LeafIndex& GetNextLeafIdx() const noexcept { return m_nextLeafIdx; }

protected:
    ILeafSet() = default;
    explicit ILeafSet(mmr::LeafIndex next_leaf_idx) : m_nextLeafIdx(std::move(next_leaf_idx)) {}

    mmr::LeafIndex m_nextLeafIdx;
};

// Changed bytes kept over a backing leaf set until a flush hands them over.
class LeafSetCache : public ILeafSet
{
public:
    using Ptr = std::shared_ptr<LeafSetCache>;

    explicit LeafSetCache(ILeafSet::Ptr backed) : ILeafSet(backed->GetNextLeafIdx()), m_pBacked(std::move(backed)) {}

    uint8_t GetByte(uint64_t byte_idx) const override;
    void SetByte(uint64_t byte_idx, uint8_t value) override { m_modifiedBytes[byte_idx] = value; }
    void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& next_leaf_idx,
                      const std::unordered_map<uint64_t, uint8_t>& modified_bytes) override;

    // What a flush handed over, and the backing set's bytes and next leaf before it.
    struct Flushed {
        mmr::LeafIndex backing_next;
        std::unordered_map<uint64_t, uint8_t> backing_bytes;
        std::unordered_map<uint64_t, uint8_t> bytes;
    };

    // Hands the changed bytes to the backing set; on failure they stay here.
    Flushed Flush(uint32_t file_index);
    // Takes a flush back while the backing set has not changed since: it gets its bytes
    // and next leaf back (in memory only), and this layer the bytes it flushed.
    void Unflush(Flushed flushed);

private:
    ILeafSet::Ptr m_pBacked;
    std::unordered_map<uint64_t, uint8_t> m_modifiedBytes;
};
