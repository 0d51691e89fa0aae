/*
 * Works on node positions in a range where a parent directly follows its right child, so subtrees
 * are found by arithmetic alone. ListPeaks splits a node count into perfect trees, and
 * BagPeaksThrough folds their hashes from the right. The two marking passes climb from spent
 * leaves to parents, height by height, and CompactionDelta compares two compaction sets.
 */
#include <mw/mmr/MMRUtil.h>

#include <mw/common/Assert.h>

#include <bit>

bool mmr::HeightIterator::Next()
{
    // The next node of the same height lies one subtree further on, plus one parent for each
    // larger tree closed in between, which the trailing zeros count: a step of 3 gives 2, 5, 9,
    // 12, 17.
    if (m_yielded == 0) {
        m_position = m_step - 1;
    } else {
        m_position += m_step + uint64_t(std::countr_zero(m_yielded));
    }
    ++m_yielded;
    return m_position <= m_last;
}

std::vector<mmr::Index> MMRUtil::ListPeaks(uint64_t num_nodes)
{
    std::vector<mmr::Index> peaks;
    if (num_nodes == 0) return peaks;
    uint64_t s = mmr::detail::AllOnesOfLength(num_nodes);
    uint64_t sum = 0;
    uint64_t num_left = num_nodes;
    // Ten nodes split into trees of 7 and 3, with peaks at 6 and 9; a count that is no full range,
    // such as 5, leaves a rest and fails the assertion.
    while (true) {
        if (num_left >= s) {
            sum += s;
            peaks.push_back(mmr::Index::FromPosition(sum - 1));
            num_left -= s;
        }
        if (s < 2) break;
        s >>= 1;
    }
    MW_ASSERT_TEXT(num_left == 0, "numLeft == 0");
    return peaks;
}

std::optional<mw::Hash> MMRUtil::BagPeaksThrough(const IMMR& mmr, const mmr::Index& peak)
{
    const uint64_t size = mmr.GetNumNodes();
    const std::vector<mmr::Index> peaks = ListPeaks(size);
    std::optional<mw::Hash> acc;
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        mw::Hash hash = mmr.GetHash(*it);
        acc = acc ? BagPeak(size, hash, *acc) : std::move(hash);
        // Peaks to the left of the given one stay out of the bag; a node that is no peak gives
        // nullopt.
        if (*it == peak) return acc;
    }
    return std::nullopt;
}

BitSet MMRUtil::MarkPrunedRoots(const BitSet& unspent_leaves)
{
    const uint64_t n = unspent_leaves.size();
    BitSet roots(2 * n);
    for (uint64_t i = 0; i < n; ++i) {
        if (!unspent_leaves.test(i)) roots.set(mmr::LeafIndex::ForLeaf(i).GetPosition());
    }
    const uint64_t size = mmr::NodeCount(n);
    if (size <= 1) return roots;
    for (uint64_t h = 1; (uint64_t{2} << h) - 2 <= size; ++h) {
        mmr::HeightIterator iter(h, mmr::Index(size, 0));
        while (iter.Next()) {
            const uint64_t p = iter.GetPosition();
            const uint64_t right = p - 1;
            const uint64_t left = p - (uint64_t{1} << h);
            // Lower heights are done first, so marks move up as far as they can: with leaves 0 to
            // 2 of four spent, positions 2 and 3 remain.
            if (roots.test(left) && roots.test(right)) {
                roots.set(left, false);
                roots.set(right, false);
                roots.set(p);
            }
        }
    }
    return roots;
}

BitSet MMRUtil::MarkCompactable(uint64_t num_leaves, const BitSet& unspent_leaves)
{
    BitSet pruned(2 * num_leaves);
    BitSet result(2 * num_leaves);
    for (uint64_t i = 0; i < num_leaves && i < unspent_leaves.size(); ++i) {
        if (!unspent_leaves.test(i)) pruned.set(mmr::LeafIndex::ForLeaf(i).GetPosition());
    }
    const uint64_t size = mmr::NodeCount(num_leaves);
    if (size <= 1) return result;
    for (uint64_t h = 1; (uint64_t{2} << h) - 2 <= size; ++h) {
        mmr::HeightIterator iter(h, mmr::Index(size - 1, 0));
        while (iter.Next()) {
            const uint64_t p = iter.GetPosition();
            const uint64_t right = p - 1;
            const uint64_t left = p - (uint64_t{1} << h);
            // Children are dropped only in pairs, and their parent's hash stays unless its own
            // sibling goes too: four spent leaves mark 0 to 5 and keep 6.
            if (pruned.test(left) && pruned.test(right)) {
                MW_ASSERT_TEXT(p < result.size(), "pos < m_num_bits");
                result.set(left);
                result.set(right);
                pruned.set(p);
            }
        }
    }
    return result;
}

BitSet MMRUtil::CompactionDelta(const BitSet& prev_compact, const BitSet& new_compact)
{
    BitSet out;
    for (uint64_t i = 0; i < new_compact.size(); ++i) {
        const bool bit = new_compact.test(i);
        if (prev_compact.test(i)) {
            MW_ASSERT_TEXT(bit, "new_compact.test(i)");
            continue;
        }
        // One bit for each position that was not yet compacted: 110000 followed by 110110 gives
        // 0110.
        out.push_back(bit);
    }
    return out;
}
