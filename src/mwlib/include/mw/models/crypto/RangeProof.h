/*
 * Keeps a range proof together with its hash. The constructor checks the size and then hashes, and
 * afterwards only assignment changes the bytes, copying the hash along with them, so the two stay
 * in step. ReadRangeProof builds a proof from a stream and returns it shared, so holders can pass
 * it on without copying the bytes.
 */
#pragma once

#include <mw/common/Assert.h>
#include <mw/common/Hasher.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// 675-byte Bulletproof with its BLAKE3 hash, computed once.
class RangeProof : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    static constexpr size_t SIZE = 675;
    using CPtr = std::shared_ptr<const RangeProof>;

    explicit RangeProof(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes))
    {
        // Serialize writes no length and ReadRangeProof expects none, so both depend on this fixed
        // size.
        MW_ASSERT_TEXT(m_bytes.size() == SIZE, "m_bytes.size() == SIZE");
        m_hash = HashBytes(m_bytes);
    }
    // Wipe is static and takes the length as an argument; it clears the heap buffer before the
    // vector frees it.
    ~RangeProof() override { BigInt<SIZE>::Wipe(m_bytes.data(), m_bytes.size()); }
    // With no move operations declared, std::move on a proof copies it, so no proof is left with
    // an emptied vector and a stale hash.
    RangeProof(const RangeProof&) = default;
    RangeProof& operator=(const RangeProof&) = default;

    const std::vector<uint8_t>& vec() const noexcept { return m_bytes; }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    static constexpr size_t size() noexcept { return SIZE; }

    bool operator==(const RangeProof& rhs) const noexcept { return m_bytes == rhs.m_bytes; }

    std::string Describe() const override { return mw::ToHex(m_bytes.data(), m_bytes.size()); }
    std::vector<uint8_t> WriteTo() const override { return m_bytes; }
    const mw::Hash& HashRef() const override { return m_hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(m_bytes.data(), m_bytes.size());
    }

private:
    std::vector<uint8_t> m_bytes;
    mw::Hash m_hash;
};

// Reads exactly 675 bytes into a new shared proof and caches its hash.
template <typename Stream>
RangeProof::CPtr ReadRangeProof(Stream& s)
{
    // The buffer gets its full size first because read fills existing storage. It is then moved
    // into the proof, not copied.
    std::vector<uint8_t> bytes(RangeProof::SIZE);
    s.read(bytes.data(), bytes.size());
    return std::make_shared<const RangeProof>(std::move(bytes));
}
