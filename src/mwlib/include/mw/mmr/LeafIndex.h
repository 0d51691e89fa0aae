#pragma once

// Least stand-in for the MMR leaf position: only what the stored UTXO record
// needs. The MMR layer replaces it with the full position type.

#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace mmr {

class LeafIndex : public Traits::ISerializable
{
public:
    LeafIndex() = default;
    ~LeafIndex() override = default;
    LeafIndex(const LeafIndex&) = default;
    LeafIndex& operator=(const LeafIndex&) = default;

    static LeafIndex ForLeaf(uint64_t leaf) { return LeafIndex(leaf); }

    uint64_t Get() const noexcept { return m_leafIndex; }
    // Leaf n sits at node position 2n - popcount(n).
    uint64_t GetPosition() const noexcept { return 2 * m_leafIndex - std::popcount(m_leafIndex); }

    bool operator==(const LeafIndex& rhs) const noexcept { return m_leafIndex == rhs.m_leafIndex; }
    bool operator<(const LeafIndex& rhs) const noexcept { return m_leafIndex < rhs.m_leafIndex; }

    // The leaf number, 8 bytes little-endian.
    std::vector<uint8_t> WriteTo() const override
    {
        std::vector<uint8_t> bytes(8);
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(m_leafIndex >> (8 * i));
        return bytes;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteLE64(s, m_leafIndex);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_leafIndex = ReadLE64(s);
    }

private:
    explicit LeafIndex(uint64_t leaf) : m_leafIndex(leaf) {}

    uint64_t m_leafIndex{0};
};

} // namespace mmr
