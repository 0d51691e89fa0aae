#include <wallet/verifierheap.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// How often the heap said that it holds more than its limit.
int g_passed = 0;

void Passed()
{
    ++g_passed;
}

class VerifierHeapTest : public ::testing::Test
{
protected:
    void SetUp() override { g_passed = 0; }
};

// What the heap holds is what the C library gave for each block, header and rounding
// included, and nothing once every block is back: a block grown in place or moved counts
// at its new size.
TEST_F(VerifierHeapTest, HoldsWhatItsBlocksTakeUntilTheyAreBack)
{
    VerifierHeap heap(1 << 20, Passed);
    void* a = heap.Allocate(4096);
    ASSERT_NE(a, nullptr);
    // A 4 KiB page takes a little more than 4 KiB, never twice that.
    EXPECT_GT(heap.Held(), 4096u);
    EXPECT_LT(heap.Held(), 4096u + 64);
    const uint64_t one = heap.Held();
    void* b = heap.Allocate(100);
    ASSERT_NE(b, nullptr);
    std::memset(a, 0x5a, 4096);
    a = heap.Reallocate(a, 200000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(a)[4095], 0x5a) << "the block keeps its bytes";
    EXPECT_GT(heap.Held(), 200000u);
    a = heap.Reallocate(a, 10);
    ASSERT_NE(a, nullptr);
    EXPECT_LT(heap.Held(), 2 * one);
    heap.Free(a);
    heap.Free(b);
    heap.Free(nullptr);
    EXPECT_EQ(heap.Held(), 0u);
    EXPECT_EQ(g_passed, 0);
}

// A request the limit could never hold fails, as a request to the C library fails when
// memory is short, and says nothing of what the heap holds; a failed growth leaves the
// block as it was. Requests that the limit holds are granted, and the heap says so each
// time what it holds passes the limit, after malloc or realloc alike.
TEST_F(VerifierHeapTest, ARequestPastTheLimitFailsAndWhatItHoldsPassingTheLimitIsSaid)
{
    struct Case {
        const char* name;
        size_t first;
        size_t second;
        bool grow; // the second request grows the first block instead of taking another
        bool second_granted;
        int passed;
    };
    const uint64_t limit = 64 * 1024;
    const Case cases[] = {
        {"malloc past the limit", limit + 1, 0, false, false, 0},
        {"malloc of all of the limit", limit - 64, 0, false, false, 0},
        {"two mallocs that pass it together", 40000, 40000, false, true, 1},
        {"realloc past the limit", 1000, limit + 1, true, false, 0},
        {"realloc that passes it with another block", 20000, 50000, true, true, 1},
        {"malloc of a size that wraps", SIZE_MAX - 4, 0, false, false, 0},
        {"realloc of a size that wraps", 1000, SIZE_MAX - 4, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_passed = 0;
        VerifierHeap heap(limit, Passed);
        void* other = c.grow && c.second_granted ? heap.Allocate(20000) : nullptr;
        void* first = heap.Allocate(c.first);
        if (c.first > limit) {
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(heap.Held(), 0u);
            EXPECT_EQ(g_passed, 0);
            continue;
        }
        ASSERT_NE(first, nullptr);
        if (c.second == 0) {
            EXPECT_EQ(g_passed, c.passed);
            heap.Free(first);
            continue;
        }
        std::memset(first, 0x33, c.first);
        const uint64_t before = heap.Held();
        void* second = c.grow ? heap.Reallocate(first, c.second) : heap.Allocate(c.second);
        EXPECT_EQ(second != nullptr, c.second_granted);
        EXPECT_EQ(g_passed, c.passed);
        if (second == nullptr) {
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(heap.Held(), before);
            EXPECT_EQ(static_cast<unsigned char*>(first)[c.first - 1], 0x33);
            heap.Free(first);
        } else {
            if (!c.grow) heap.Free(first);
            heap.Free(second);
        }
        heap.Free(other);
        EXPECT_EQ(heap.Held(), 0u);
    }
}

// On some damaged files the library frees what it never took, or frees a block twice:
// the pass ends there, under every allocator. The C library sees a block freed twice in
// a row, but not one freed twice with another between once its cache of blocks of that
// size is full: the heap does.
TEST_F(VerifierHeapTest, AFreeOfWhatItNeverHandedOutEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VerifierHeap heap(1 << 20, Passed);
    EXPECT_DEATH(
        {
            void* p = heap.Allocate(100);
            heap.Free(p);
            heap.Free(p);
        },
        "");
    EXPECT_DEATH(
        {
            void* blocks[16];
            for (void*& block : blocks) block = heap.Allocate(40);
            void* a = heap.Allocate(40);
            void* b = heap.Allocate(40);
            for (void* block : blocks) heap.Free(block);
            heap.Free(a);
            heap.Free(b);
            heap.Free(a);
        },
        "");
    EXPECT_DEATH(
        {
            void* p = std::malloc(100);
            heap.Free(static_cast<char*>(p) + 32);
        },
        "");
    EXPECT_DEATH(
        {
            void* p = heap.Allocate(100);
            heap.Reallocate(static_cast<char*>(p) + 16, 200);
        },
        "");
}

} // namespace
