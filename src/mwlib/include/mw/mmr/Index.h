#pragma once

#include <bit>
#include <cstdint>

// Nodes are numbered from 0 in the order they are appended: each leaf, then every
// parent it completes. A range of n leaves has 2n - popcount(n) nodes.
namespace mmr {

namespace detail {
// 2^b - 1 for the bit length b of p; 0 for p = 0.
constexpr uint64_t AllOnesOfLength(uint64_t p) noexcept
{
    const int bits = std::bit_width(p);
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}
} // namespace detail

constexpr uint64_t HeightOfPosition(uint64_t position) noexcept
{
    uint64_t s = detail::AllOnesOfLength(position);
    uint64_t h = position;
    while (s != 0) {
        if (h >= s) h -= s;
        s >>= 1;
    }
    return h;
}

// Meaningful for leaf positions only.
constexpr uint64_t LeafIndexOfPosition(uint64_t position) noexcept
{
    uint64_t s = detail::AllOnesOfLength(position);
    uint64_t n = 0;
    if (s == 0) return 0;
    while (true) {
        if (position >= s) n += (s + 1) >> 1;
        if (s <= 1) break;
        if (position >= s) position -= s;
        s >>= 1;
    }
    return n;
}

// Number of nodes of a range with that many leaves.
constexpr uint64_t NodeCount(uint64_t num_leaves) noexcept { return 2 * num_leaves - std::popcount(num_leaves); }

// Whether some leaf count gives that many nodes: the next node would be a leaf.
constexpr bool IsValidNodeCount(uint64_t num_nodes) noexcept { return HeightOfPosition(num_nodes) == 0; }

class Index
{
public:
    constexpr Index() = default;
    constexpr Index(uint64_t position, uint64_t height) : m_position(position), m_height(height) {}

    static constexpr Index FromPosition(uint64_t position) { return Index(position, HeightOfPosition(position)); }

    constexpr uint64_t GetPosition() const noexcept { return m_position; }
    constexpr uint64_t GetHeight() const noexcept { return m_height; }
    constexpr bool IsLeaf() const noexcept { return m_height == 0; }

    constexpr Index GetParent() const
    {
        if (IsRightChild()) return Index(m_position + 1, m_height + 1);
        return Index(m_position + (uint64_t{1} << (m_height + 1)), m_height + 1);
    }
    constexpr Index GetSibling() const
    {
        if (IsRightChild()) return Index(m_position - (uint64_t{1} << (m_height + 1)) + 1, m_height);
        return Index(m_position + (uint64_t{1} << (m_height + 1)) - 1, m_height);
    }
    // Both need a node above the leaves.
    Index GetLeftChild() const;
    Index GetRightChild() const;
    // Needs a leaf.
    uint64_t GetLeafIndex() const;

    constexpr bool operator==(const Index& rhs) const noexcept = default;

private:
    // A right child is followed at once by its parent.
    constexpr bool IsRightChild() const { return HeightOfPosition(m_position + 1) == m_height + 1; }

    uint64_t m_position{0};
    uint64_t m_height{0};
};

} // namespace mmr

#include <mw/common/Assert.h>

inline mmr::Index mmr::Index::GetLeftChild() const
{
    MW_ASSERT_TEXT(m_height > 0, "m_height > 0");
    return Index(m_position - (uint64_t{1} << m_height), m_height - 1);
}

inline mmr::Index mmr::Index::GetRightChild() const
{
    MW_ASSERT_TEXT(m_height > 0, "m_height > 0");
    return Index(m_position - 1, m_height - 1);
}

inline uint64_t mmr::Index::GetLeafIndex() const
{
    MW_ASSERT_TEXT(IsLeaf(), "IsLeaf()");
    return LeafIndexOfPosition(m_position);
}
