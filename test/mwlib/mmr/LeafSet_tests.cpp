/*
 * Tests the bitmap that records which leaves are unspent, from single bits and their byte form up
 * to cached layers. A small map-backed set stands in for storage and also notes what it is handed
 * on a flush. Caches are stacked on it, or on each other, to show that changes stay in the upper
 * layer until Flush passes them one layer down.
 */
#include <mw/common/Hasher.h>
#include <mw/mmr/BitSet.h>
#include <mw/mmr/LeafSet.h>

#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace mw_node_test;

namespace {

// The simplest backing set: bytes in a map, updates taken over as they come.
class MapLeafSet : public ILeafSet
{
public:
    uint8_t GetByte(uint64_t idx) const override
    {
        // A byte that was never set reads as 0, meaning that none of its eight leaves is present.
        const auto it = bytes.find(idx);
        return it == bytes.end() ? 0 : it->second;
    }
    void SetByte(uint64_t idx, uint8_t value) override { bytes[idx] = value; }
    void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& next,
                      const std::unordered_map<uint64_t, uint8_t>& changed) override
    {
        last_file_index = file_index;
        // The cache keeps its own next leaf, so without this line the backing set would still
        // report the old one after a flush.
        m_nextLeafIdx = next;
        for (const auto& [i, v] : changed) bytes[i] = v;
        ++flushes;
    }

    std::map<uint64_t, uint8_t> bytes;
    uint32_t last_file_index{0};
    int flushes{0};
};

mmr::LeafIndex L(uint64_t n) { return mmr::LeafIndex::ForLeaf(n); }

TEST(BitSetTest, ByteFormAndSerialization)
{
    // Bit 0 is the highest bit of the first byte, so 0x80 sets bit 0 and the 0x01 behind it sets
    // bit 15.
    const BitSet from = BitSet::From({0x80, 0x01});
    EXPECT_EQ(from.size(), 16u);
    EXPECT_TRUE(from.test(0));
    EXPECT_TRUE(from.test(15));
    EXPECT_EQ(from.count(), 2u);
    EXPECT_EQ(from.bytes(), (std::vector<uint8_t>{0x80, 0x01}));

    BitSet ten(10);
    // Bit 9 is the second highest of byte 1, hence 0x40. The six bits past the size of ten stay 0
    // in the byte form.
    ten.set(9);
    EXPECT_EQ(ten.bytes(), (std::vector<uint8_t>{0x00, 0x40}));
    // The serialized form puts the number of bytes, here 2, in front of them; the size of ten bits
    // is not kept.
    EXPECT_EQ(ten.WriteTo(), (std::vector<uint8_t>{0x02, 0x00, 0x40}));
    EXPECT_EQ(BitSet().WriteTo(), (std::vector<uint8_t>{0x00}));
    EXPECT_TRUE(BitSet().bytes().empty());
    EXPECT_FALSE(ten.test(10));
    // The argument is an exclusive limit and may exceed the size: 100 counts the whole set, while
    // 9 stops just short of bit 9.
    EXPECT_EQ(ten.count(100), 1u);
    EXPECT_EQ(ten.count(9), 0u);
}

TEST(LeafSetTest, AddRemoveAndNextLeaf)
{
    MapLeafSet set;
    // Leaf 10 is bit 2 of byte 1, since 10 = 8 + 2, and 0x80 >> 2 = 0x20.
    set.Add(L(10));
    EXPECT_EQ(set.GetByte(1), 0x20);
    EXPECT_EQ(set.GetNextLeafIdx().Get(), 11u);
    EXPECT_EQ(set.GetNextLeafIdx().GetPosition(), 19u);
    set.Add(L(3));
    // The next leaf is one past the highest ever added; adding a lower leaf or removing the top
    // one does not move it.
    EXPECT_EQ(set.GetNextLeafIdx().Get(), 11u);
    set.Remove(L(10));
    EXPECT_FALSE(set.Contains(L(10)));
    EXPECT_TRUE(set.Contains(L(3)));
    EXPECT_EQ(set.GetNextLeafIdx().Get(), 11u);
    EXPECT_EQ(set.BitToByte(0), 0x80);
    EXPECT_EQ(set.BitToByte(7), 0x01);
}

TEST(LeafSetTest, RootHashesBitmapBytes)
{
    MapLeafSet set;
    EXPECT_EQ(set.Root().ToHex(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    set.Add(L(0));
    set.Add(L(8));
    // Nine leaves need two bytes, and leaves 0 and 8 are the top bit of one each.
    EXPECT_EQ(set.GetNextLeafIdx().Get(), 9u);
    EXPECT_EQ(set.Root(), HashBytes(std::vector<uint8_t>{0x80, 0x80}));
    const BitSet bits = set.ToBitSet();
    EXPECT_EQ(bits.size(), 9u);
    EXPECT_EQ(bits.bytes(), (std::vector<uint8_t>{0x80, 0x80}));
}

TEST(LeafSetTest, Rewind)
{
    MapLeafSet set;
    for (uint64_t i = 0; i < 11; ++i) {
        if (i != 2) set.Add(L(i));
    }
    // Leaves from 5 up are cleared, and leaf 7 stays out although it is on the list to restore,
    // because it lies beyond the new end.
    set.Rewind(5, {L(7)});
    for (uint64_t i = 5; i < 11; ++i) EXPECT_FALSE(set.Contains(L(i))) << i;
    EXPECT_EQ(set.GetNextLeafIdx().Get(), 5u);
    set.Rewind(5, {L(2)});
    EXPECT_TRUE(set.Contains(L(2)));
    // The number is taken as given, so this call moves the next leaf forward from 5 to 9.
    set.Rewind(9, {});
    EXPECT_EQ(set.GetNextLeafIdx().Get(), 9u);
}

TEST(LeafSetTest, CacheLayerFlush)
{
    auto backing = std::make_shared<MapLeafSet>();
    backing->Add(L(1));
    LeafSetCache cache(backing);
    EXPECT_EQ(cache.GetNextLeafIdx().Get(), 2u);
    EXPECT_TRUE(cache.Contains(L(1)));
    cache.Add(L(9));
    cache.Remove(L(1));
    EXPECT_TRUE(backing->Contains(L(1)));
    EXPECT_EQ(backing->GetNextLeafIdx().Get(), 2u);

    cache.Flush(4);
    EXPECT_EQ(backing->last_file_index, 4u);
    EXPECT_FALSE(backing->Contains(L(1)));
    EXPECT_TRUE(backing->Contains(L(9)));
    EXPECT_EQ(backing->GetNextLeafIdx().Get(), 10u);
    EXPECT_EQ(cache.Root(), backing->Root());

    // Emptying the backing set behind the cache's back would expose a second flush that wrote the
    // earlier changes again.
    backing->bytes.clear();
    cache.Flush(5);
    // The backing set is called even when no byte has changed, and is still given the next leaf.
    EXPECT_EQ(backing->flushes, 2);
    EXPECT_TRUE(backing->bytes.empty()) << "the second flush hands over nothing";
    EXPECT_EQ(backing->GetNextLeafIdx().Get(), 10u);

    // A layer over a layer flushes into its pending bytes.
    auto middle = std::make_shared<LeafSetCache>(backing);
    LeafSetCache top(middle);
    top.Add(L(12));
    top.Flush(0);
    EXPECT_TRUE(middle->Contains(L(12)));
    EXPECT_FALSE(backing->Contains(L(12)));
    EXPECT_EQ(middle->GetNextLeafIdx().Get(), 13u);
}

} // namespace
