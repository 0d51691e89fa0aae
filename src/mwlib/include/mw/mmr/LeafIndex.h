/*
 * Ties a leaf's number to its node position, so that callers can't pair the two wrongly: the
 * public ways to make one take a number alone, and the node is derived from it. Comparison and
 * both byte forms therefore use just the number.
 */
#pragma once

#include <mw/mmr/Index.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <vector>

namespace mmr {

// One leaf of a range: its leaf number and its node. Ordered by leaf number.
class LeafIndex : public Traits::ISerializable
{
public:
    // Leaf 0 at position 0, the same value as ForLeaf(0).
    LeafIndex() = default;
    ~LeafIndex() override = default;
    LeafIndex(const LeafIndex&) = default;
    LeafIndex& operator=(const LeafIndex&) = default;

    static LeafIndex ForLeaf(uint64_t leaf) { return LeafIndex(leaf); }

    uint64_t Get() const noexcept { return m_leafIndex; }
    const Index& GetIndex() const noexcept { return m_nodeIndex; }
    uint64_t GetPosition() const noexcept { return m_nodeIndex.GetPosition(); }
    LeafIndex GetNext() const { return LeafIndex(m_leafIndex + 1); }

    bool operator==(const LeafIndex& rhs) const noexcept { return m_leafIndex == rhs.m_leafIndex; }
    bool operator!=(const LeafIndex& rhs) const noexcept { return m_leafIndex != rhs.m_leafIndex; }
    bool operator<(const LeafIndex& rhs) const noexcept { return m_leafIndex < rhs.m_leafIndex; }

    // The leaf number, 8 bytes little-endian; the node is not written.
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
    // Reads the number and derives the node again through the constructor.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        *this = LeafIndex(ReadLE64(s));
    }

private:
    // The nodes appended before a leaf give its position: for leaf 3, NodeCount(3) = 6 - 2 = 4. A
    // leaf's height is 0.
    explicit LeafIndex(uint64_t leaf) : m_leafIndex(leaf), m_nodeIndex(NodeCount(leaf), 0) {}

    uint64_t m_leafIndex{0};
    Index m_nodeIndex;
};

} // namespace mmr
