/*
 * Checks a byte vector that holds up to 28 elements inside the object and moves to a heap buffer
 * when it needs more room. The tests watch the storage through is_inline, capacity and size_word,
 * where the size word is the plain size while inline and the size plus 29 on the heap. The last
 * test replays random operations on a std::vector and compares the two after each step.
 */
#include <prevector.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Vec = prevector<28, unsigned char, uint32_t, int32_t>;

// Pushes one byte at a time, so room grows by the push_back rule: Filled(30) ends with a capacity
// of 43, not 30. Values wrap at 256 through the cast.
Vec Filled(size_t n, unsigned char start = 0)
{
    Vec v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<unsigned char>(start + i));
    return v;
}

TEST(PrevectorTest, SizeWordAndGrowthRules)
{
    Vec v = Filled(28);
    EXPECT_TRUE(v.is_inline());
    EXPECT_EQ(v.size_word(), 28u);
    EXPECT_EQ(v.capacity(), 28u);

    // The first push beyond the inline room moves to a heap buffer of 29 * 1.5.
    v.push_back(28);
    EXPECT_FALSE(v.is_inline());
    EXPECT_EQ(v.capacity(), 43u);
    EXPECT_EQ(v.size_word(), 58u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], i);

    // Emptied, it stays on the heap with its capacity; the size word is 29.
    v.clear();
    EXPECT_EQ(v.size_word(), 29u);
    EXPECT_EQ(v.capacity(), 43u);
    EXPECT_TRUE(v.empty());
}

TEST(PrevectorTest, SetSizeGrowsExactlyAndZeroFills)
{
    Vec v;
    // An exact request: growing by half, as push_back does, would give 60.
    v.set_size(40);
    EXPECT_EQ(v.capacity(), 40u);
    EXPECT_EQ(v.size(), 40u);
    for (unsigned char b : v) EXPECT_EQ(b, 0);
    v.set_size(5);
    EXPECT_EQ(v.capacity(), 40u);
    EXPECT_EQ(v.size(), 5u);
}

TEST(PrevectorTest, RangeConstructorAsksForExactCapacity)
{
    const std::vector<unsigned char> src(34, 0x5a);
    Vec v(src.begin(), src.end());
    EXPECT_EQ(v.capacity(), 34u);
    Vec small(src.begin(), src.begin() + 25);
    EXPECT_TRUE(small.is_inline());
}

TEST(PrevectorTest, CopyIsExactAndMoveTakesTheBuffer)
{
    Vec v = Filled(40);
    // Ten bytes in a buffer of 43: the copy is sized by the element count and fits inline, while
    // the move keeps the large buffer.
    v.set_size(10);
    ASSERT_FALSE(v.is_inline());

    Vec copy(v);
    EXPECT_TRUE(copy.is_inline());
    EXPECT_EQ(copy, v);

    const unsigned char* heap = v.data();
    Vec moved(std::move(v));
    EXPECT_FALSE(moved.is_inline());
    EXPECT_EQ(moved.data(), heap);
    EXPECT_EQ(moved.size(), 10u);
    EXPECT_TRUE(v.is_inline()); // NOLINT(bugprone-use-after-move): the source is left empty
    EXPECT_TRUE(v.empty());

    // The 44th push grows the room from 43 to 66, yet the copy gets exactly 50.
    Vec big = Filled(50);
    Vec big_copy(big);
    EXPECT_EQ(big_copy.capacity(), 50u);
}

TEST(PrevectorTest, SetCapacityMovesBackInline)
{
    Vec v = Filled(30);
    v.set_size(20);
    v.set_capacity(28);
    EXPECT_TRUE(v.is_inline());
    EXPECT_EQ(v.size_word(), 20u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(v[i], i);
}

TEST(PrevectorTest, OrderingAndEquality)
{
    // Length decides before content: the single byte 0xff sorts below the two bytes 0 and 1.
    Vec one{};
    one.push_back(0xff);
    Vec two = Filled(2);
    EXPECT_TRUE(one < two);
    EXPECT_FALSE(two < one);

    Vec a, b;
    // Bytes compare as unsigned; as a signed value 0x80 would be -128 and sort first.
    a.push_back(0x7f);
    b.push_back(0x80);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a < a);

    // Where the bytes sit does not matter.
    Vec heap = Filled(30);
    heap.set_size(3);
    Vec inl = Filled(3);
    EXPECT_EQ(heap, inl);
}

TEST(PrevectorTest, InsertMovesTheTail)
{
    // 27 + 1 = 28 still fits inline; the range of three then makes 31, with room for 31 * 1.5 =
    // 46.
    Vec v = Filled(27);
    v.insert(v.begin() + 1, 0xee);
    EXPECT_EQ(v.size(), 28u);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0xee);
    EXPECT_EQ(v[2], 1);
    const std::vector<unsigned char> range{0xa1, 0xa2, 0xa3};
    v.insert(v.begin(), range.begin(), range.end());
    EXPECT_EQ(v.size(), 31u);
    EXPECT_EQ(v.capacity(), 46u);
    EXPECT_EQ(v[0], 0xa1);
    EXPECT_EQ(v[3], 0);
    EXPECT_EQ(v[30], 26);
}

// Random operations against std::vector; contents must agree after each step, and the
// storage must be inline exactly while the capacity is the inline one.
TEST(PrevectorTest, AgreesWithStdVectorUnderRandomOperations)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
        Vec p;
        std::vector<unsigned char> m;
        for (int step = 0; step < 300; ++step) {
            // Op 6 shrinks, and so do ops 1 and 3 while the model is empty, because they fall
            // through to the last branch.
            const int op = int(rng() % 7);
            const unsigned char byte = static_cast<unsigned char>(rng());
            if (op == 0) {
                p.push_back(byte);
                m.push_back(byte);
            } else if (op == 1 && !m.empty()) {
                const size_t pos = rng() % (m.size() + 1);
                p.insert(p.begin() + pos, byte);
                m.insert(m.begin() + pos, byte);
            } else if (op == 2) {
                const size_t n = rng() % 60;
                p.set_size(uint32_t(n));
                m.resize(n, 0);
            } else if (op == 3 && !m.empty()) {
                const size_t pos = rng() % m.size();
                p.erase(p.begin() + pos);
                m.erase(m.begin() + pos);
            } else if (op == 4) {
                // The model is left alone, since a copy moved back must not change the contents.
                Vec copy(p);
                p = std::move(copy);
            } else if (op == 5) {
                std::vector<unsigned char> range(rng() % 10, byte);
                p.insert(p.end(), range.begin(), range.end());
                m.insert(m.end(), range.begin(), range.end());
            } else {
                p.shrink_to_fit();
            }
            // Has to come before std::equal, which reads p.size() elements from m without a bound
            // of its own.
            ASSERT_EQ(p.size(), m.size());
            ASSERT_TRUE(std::equal(p.begin(), p.end(), m.begin()));
            ASSERT_GE(p.capacity(), p.size());
            ASSERT_EQ(p.is_inline(), p.size_word() <= 28);
        }
    }
}

} // namespace
