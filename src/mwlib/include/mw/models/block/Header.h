/*
 * Holds one extension-block header and identifies it by a BLAKE3 hash of its serialized fields.
 * Both ways of filling a header, the value constructor and Unserialize, end in ComputeHash, which
 * runs Serialize over a hashing stream, so the stored bytes and the hashed bytes cannot drift
 * apart. Equality, the text form and HashRef use that cached hash. ReadMwebHeader fills a private
 * object and then hands it out as a pointer to const.
 */
#pragma once

#include <mw/common/Hasher.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mw {

// Extension-block header. Immutable; shared as a pointer to a constant object.
class Header : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Header>;

    // Until Unserialize runs, the cached hash is all zero rather than the hash of the zero fields.
    Header() = default;
    Header(int32_t height, mw::Hash output_root, mw::Hash kernel_root, mw::Hash leafset_root,
           BlindingFactor kernel_offset, BlindingFactor stealth_offset, uint64_t output_mmr_size,
           uint64_t kernel_mmr_size)
        : m_height(height),
          m_outputRoot(std::move(output_root)),
          m_kernelRoot(std::move(kernel_root)),
          m_leafsetRoot(std::move(leafset_root)),
          m_kernelOffset(std::move(kernel_offset)),
          m_stealthOffset(std::move(stealth_offset)),
          m_outputMMRSize(output_mmr_size),
          m_kernelMMRSize(kernel_mmr_size)
    {
        // The check comes before hashing, so this constructor never passes a negative height to
        // the varint writer. Height 0 is accepted.
        if (height < 0) throw std::invalid_argument("Header height must not be negative");
        m_hash = ComputeHash();
    }
    ~Header() override = default;
    // Copying is declared and moving is not, so std::move on a header copies it and the source
    // keeps its fields and hash.
    Header(const Header&) = default;
    Header& operator=(const Header&) = default;

    int32_t GetHeight() const noexcept { return m_height; }
    const mw::Hash& GetOutputRoot() const noexcept { return m_outputRoot; }
    const mw::Hash& GetKernelRoot() const noexcept { return m_kernelRoot; }
    const mw::Hash& GetLeafsetRoot() const noexcept { return m_leafsetRoot; }
    const BlindingFactor& GetKernelOffset() const noexcept { return m_kernelOffset; }
    const BlindingFactor& GetStealthOffset() const noexcept { return m_stealthOffset; }
    uint64_t GetNumTXOs() const noexcept { return m_outputMMRSize; }
    uint64_t GetNumKernels() const noexcept { return m_kernelMMRSize; }
    const mw::Hash& GetHash() const noexcept { return m_hash; }

    bool operator==(const Header& rhs) const noexcept { return m_hash == rhs.m_hash; }

    std::string Describe() const override { return m_hash.ToHex(); }
    const mw::Hash& HashRef() const override { return m_hash; }
    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // This order fixes both the stored form and the hash, so changing it changes every
        // header's identity. The three roots and two offsets take 5 x 32 = 160 bytes without
        // lengths; just the height and the two sizes vary in width. m_hash is left out because it
        // is derived from these bytes.
        PutVarInt(s, m_height);
        m_outputRoot.Serialize(s);
        m_kernelRoot.Serialize(s);
        m_leafsetRoot.Serialize(s);
        m_kernelOffset.Serialize(s);
        m_stealthOffset.Serialize(s);
        PutVarInt(s, m_outputMMRSize);
        PutVarInt(s, m_kernelMMRSize);
    }

    // Fills a default-constructed header and caches its hash.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_height = ReadVarInt<int32_t>(s);
        m_outputRoot.Unserialize(s);
        m_kernelRoot.Unserialize(s);
        m_leafsetRoot.Unserialize(s);
        m_kernelOffset.Unserialize(s);
        m_stealthOffset.Unserialize(s);
        m_outputMMRSize = ReadVarInt<uint64_t>(s);
        m_kernelMMRSize = ReadVarInt<uint64_t>(s);
        // Has to come last, since it hashes the fields just read. If a read throws, the old hash
        // stays beside partly new fields.
        m_hash = ComputeHash();
    }

private:
    mw::Hash ComputeHash() const
    {
        Blake3Writer hasher;
        Serialize(hasher);
        return hasher.Finish();
    }

    int32_t m_height{0};
    mw::Hash m_outputRoot;
    mw::Hash m_kernelRoot;
    mw::Hash m_leafsetRoot;
    BlindingFactor m_kernelOffset;
    BlindingFactor m_stealthOffset;
    uint64_t m_outputMMRSize{0};
    uint64_t m_kernelMMRSize{0};
    mw::Hash m_hash;
};

} // namespace mw

// Replaces the caller's pointer only when the whole header was read.
template <typename Stream>
void ReadMwebHeader(Stream& s, std::shared_ptr<const mw::Header>& header)
{
    // The object is non-const only inside this function, because Unserialize has to fill it. If
    // that throws, the local pointer frees it.
    auto result = std::make_shared<mw::Header>();
    result->Unserialize(s);
    header = std::move(result);
}
