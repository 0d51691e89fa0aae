#pragma once

#include <mw/mmr/BitSet.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/MMR.h>
#include <mw/models/crypto/BigInteger.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace mmr {

// Walks the nodes of one height in increasing position order.
class HeightIterator
{
public:
    HeightIterator(uint64_t height, const Index& last_node)
        : m_height(height), m_last(last_node.GetPosition()), m_step((uint64_t{2} << height) - 1)
    {}

    // Moves to the next node; false once it lies beyond the last node.
    bool Next();
    uint64_t GetPosition() const noexcept { return m_position; }
    uint64_t GetHeight() const noexcept { return m_height; }
    Index Get() const noexcept { return Index(m_position, m_height); }

private:
    uint64_t m_height;
    uint64_t m_last;
    uint64_t m_step;
    uint64_t m_position{0};
    uint64_t m_yielded{0};
};

} // namespace mmr

class MMRUtil
{
public:
    static mw::Hash HashParent(const mmr::Index& index, const mw::Hash& left, const mw::Hash& right)
    {
        return ::HashParent(index, left, right);
    }
    // The peaks of a range of that many nodes, highest first.
    static std::vector<mmr::Index> ListPeaks(uint64_t num_nodes);
    // The bag of the peaks from the rightmost up to the given one; none when it is no peak.
    static std::optional<mw::Hash> BagPeaksThrough(const IMMR& mmr, const mmr::Index& peak);
    // Roots of the largest fully spent subtrees, one bit per node position.
    static BitSet MarkPrunedRoots(const BitSet& unspent_leaves);
    // Node hashes strictly below fully spent subtrees, which a hash file no longer needs.
    static BitSet MarkCompactable(uint64_t num_leaves, const BitSet& unspent_leaves);
    // The next compaction restated over the positions the previous one left.
    static BitSet CompactionDelta(const BitSet& prev_compact, const BitSet& new_compact);
};
