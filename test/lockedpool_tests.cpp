/*
 * Checks a memory pool for secrets from the inside out: first the arena that divides one block,
 * then the pool that obtains arenas from a page allocator, then the process-wide pool behind the
 * locked containers. Arena tests run on plain vectors and compare returned addresses with
 * hand-computed offsets or a granule model. Pool tests plug in a fake page source whose log is
 * kept outside the pool, so calls can be counted even after the pool is destroyed. The last tests
 * use the shared process pool and logger, so they compare with bounds where other tests may
 * already have left traces.
 */
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <support/lockedpool.h>

#include <logging.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hands out heap blocks and records every call.
class FakePageAllocator : public LockedPageAllocator
{
public:
    // Owned by the test and not by the allocator, because the pool takes ownership of the
    // allocator and destroys it. The log has to outlive the pool that writes to it.
    struct Log {
        int allocations = 0;
        int frees = 0;
        std::vector<std::size_t> lengths;
    };
    FakePageAllocator(Log* log, std::size_t limit, bool lock_ok) : m_log(log), m_limit(limit), m_lock_ok(lock_ok) {}
    void* AllocatePages(std::size_t len, bool* locked) override
    {
        ++m_log->allocations;
        m_log->lengths.push_back(len);
        *locked = m_lock_ok;
        // aligned_alloc wants a size that is a multiple of the alignment, so the length is rounded
        // up to whole 4096-byte pages: 1 becomes 4096, while 8192 and 262144 stay as they are. The
        // log keeps the length as requested.
        return std::aligned_alloc(4096, (len + 4095) / 4096 * 4096);
    }
    void FreePages(void* addr, std::size_t) override
    {
        ++m_log->frees;
        std::free(addr);
    }
    std::size_t PageLimit() override { return m_limit; }

private:
    Log* m_log;
    std::size_t m_limit;
    bool m_lock_ok;
};

char* Base(std::vector<char>& block)
{
    return block.data();
}

// Fixes the placement policy: the smallest free chunk that fits is chosen, and the request is cut
// from its high end. The expected addresses below depend on both halves of that rule.
TEST(LockedPoolTest, ArenaBestFitFromTheEnd)
{
    std::vector<char> block(1024);
    Arena arena(Base(block), block.size(), 16);
    char* const base = Base(block);
    // An empty request and one larger than the whole block both yield null, and neither takes
    // space: the next allocation still lands at the very end.
    EXPECT_EQ(arena.Allocate(0), nullptr);
    EXPECT_EQ(arena.Allocate(1025), nullptr);
    char* a = static_cast<char*>(arena.Allocate(16));
    EXPECT_EQ(a, base + 1024 - 16);
    char* b = static_cast<char*>(arena.Allocate(16));
    EXPECT_EQ(b, base + 1024 - 32);
    char* c = static_cast<char*>(arena.Allocate(1)); // rounded up to 16
    EXPECT_EQ(c, base + 1024 - 48);
    EXPECT_EQ(arena.Statistics().bytes_used, 48u);

    // Free chunks of 64 and 32 bytes: a 20-byte request takes the 32-byte chunk whole.
    std::vector<char> block2(256);
    Arena two(Base(block2), 256, 16);
    char* p[8];
    // Chunks are handed out downwards, so p[0] starts at offset 224 and p[7] at 0. That puts p[1]
    // at 192 and p[2] at 160, which makes them neighbours, while p[5] at 64 lies apart from them.
    for (auto& q : p) q = static_cast<char*>(two.Allocate(32)); // the whole arena
    two.Deallocate(p[1]);
    two.Deallocate(p[2]);               // 64 bytes free (merged)
    two.Deallocate(p[5]);               // 32 bytes free
    // 20 rounds up to 32, an exact fit for p[5]. No remainder chunk is left, so only the merged 64
    // bytes remain free.
    EXPECT_EQ(two.Allocate(20), p[5]);
    EXPECT_EQ(two.Statistics().free_chunks, 1u);
    EXPECT_EQ(two.Statistics().bytes_free, 64u);

    // Free chunks of 64 and 48: a 16-byte request is cut from the end of the 48.
    std::vector<char> block3(256);
    Arena three(Base(block3), 256, 16);
    char* const b3 = Base(block3);
    char* x = static_cast<char*>(three.Allocate(144)); // 256-144 = 112 left at the start
    EXPECT_EQ(x, b3 + 112);
    char* y = static_cast<char*>(three.Allocate(48));  // 64 left
    EXPECT_EQ(y, b3 + 64);
    // The chunk at 64 is still in use and separates this one from the free bytes at the start, so
    // the two do not merge. A 96-byte request fits only here and is cut from the end: 256 - 96 =
    // 160.
    three.Deallocate(x); // a 144-byte free chunk; split it into 48 + used 96
    char* z = static_cast<char*>(three.Allocate(96));
    EXPECT_EQ(z, b3 + 112 + 48);
    // Now free: [0,64) and [112,160) of 48.
    char* w = static_cast<char*>(three.Allocate(16));
    EXPECT_EQ(w, b3 + 160 - 16);
    const ArenaStatistics st = three.Statistics();
    // The 48-byte chunk shrank to 32 and the 64-byte one was not touched. Taking from the larger
    // chunk would have left 48 and 48.
    EXPECT_EQ(st.free_chunks, 2u);
    EXPECT_EQ(st.bytes_free, 64u + 32u);
}

TEST(LockedPoolTest, ArenaMergesAndRejectsBadFrees)
{
    // All six orders of freeing three neighbours, so that a freed chunk meets free space below it,
    // above it, on both sides or on neither.
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        std::vector<char> block(512);
        Arena arena(Base(block), 512, 16);
        // Occupies [448,512) and keeps the end of the block in use. The three chunks then cover
        // [256,448), directly above the free range [0,256).
        void* keep = arena.Allocate(64); // at the end of the block
        void* chunks[3];
        for (auto& c : chunks) c = arena.Allocate(64);
        for (int i : order) arena.Deallocate(chunks[i]);
        ArenaStatistics st = arena.Statistics();
        EXPECT_EQ(st.free_chunks, 1u); // the three joined the free start of the block
        EXPECT_EQ(st.used_chunks, 1u);
        // With its lower neighbour free, this last chunk joins it and the arena is one 512-byte
        // free chunk again.
        arena.Deallocate(keep);
        st = arena.Statistics();
        EXPECT_EQ(st.free_chunks, 1u);
        EXPECT_EQ(st.bytes_free, st.bytes_total);
        EXPECT_EQ(st.bytes_total, 512u);
    }
    std::vector<char> block(512);
    Arena arena(Base(block), 512, 16);
    char* p = static_cast<char*>(arena.Allocate(64));
    try {
        // The address lies inside a used chunk but is not its start. Only the exact pointer
        // returned by Allocate may be freed.
        arena.Deallocate(p + 16);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Arena: invalid or double free");
    }
    arena.Deallocate(p);
    EXPECT_THROW(arena.Deallocate(p), std::runtime_error);
    // Freeing null does nothing. The single free chunk checked next also shows that the two
    // rejected frees left the bookkeeping unchanged.
    arena.Deallocate(nullptr);
    EXPECT_EQ(arena.Statistics().free_chunks, 1u);
}

// Random allocations and frees against a model of 16-byte granules.
TEST(LockedPoolTest, ArenaAgreesWithModel)
{
    const std::size_t size = 4096;
    std::vector<char> block(size);
    Arena arena(Base(block), size, 16);
    // One entry per 16-byte granule, 256 in all: -1 means free, any other value is the number of
    // the allocation that holds it.
    std::vector<int> owner(size / 16, -1);
    // Start address of each live allocation with its rounded length, which is what the arena
    // really sets aside.
    std::map<char*, std::size_t> live;
    // The constant seed makes a failing step repeatable.
    std::mt19937 rng(42);
    int next_id = 0;
    for (int step = 0; step < 20000; ++step) {
        // With nothing live the step must allocate, since the other branch takes a remainder by
        // live.size(). Otherwise the choice is about even.
        if (live.empty() || rng() % 2) {
            const std::size_t want = 1 + rng() % 300;
            char* p = static_cast<char*>(arena.Allocate(want));
            const std::size_t rounded = (want + 15) / 16 * 16;
            // The model finds out whether some free run could have held it.
            std::size_t best = SIZE_MAX;
            std::size_t run = 0;
            // Goes one step past the last granule so that a free run reaching the end of the arena
            // is closed and measured as well.
            for (std::size_t g = 0; g <= owner.size(); ++g) {
                if (g < owner.size() && owner[g] == -1) {
                    ++run;
                } else {
                    if (run * 16 >= rounded) best = std::min(best, run * 16);
                    run = 0;
                }
            }
            if (p == nullptr) {
                // best keeps its starting value only if no free run was long enough, so a refusal
                // is accepted only when the request really could not fit.
                ASSERT_EQ(best, SIZE_MAX) << "refused although a free run fits";
                continue;
            }
            ASSERT_EQ(static_cast<std::size_t>(p - Base(block)) % 16, 0u);
            ASSERT_LE(p + rounded, Base(block) + size);
            for (std::size_t g = (p - Base(block)) / 16; g < (p - Base(block) + rounded) / 16; ++g) {
                // Each granule must be free in the model before it is claimed, which catches a
                // chunk that overlaps a live one.
                ASSERT_EQ(owner[g], -1) << "overlap";
                owner[g] = next_id;
            }
            ++next_id;
            live[p] = rounded;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            arena.Deallocate(it->first);
            for (std::size_t g = (it->first - Base(block)) / 16; g < (it->first - Base(block) + it->second) / 16; ++g) {
                owner[g] = -1;
            }
            // Erased last, because the loop above still reads the address and length through the
            // iterator.
            live.erase(it);
        }
        // Statistics agree, and no two free chunks are adjacent.
        const ArenaStatistics st = arena.Statistics();
        std::size_t used = 0, free_runs = 0;
        for (std::size_t g = 0; g < owner.size(); ++g) {
            if (owner[g] != -1) {
                used += 16;
            } else if (g == 0 || owner[g - 1] != -1) {
                // A run is counted at its first granule. If the arena left two neighbouring free
                // chunks unmerged, it would report more chunks than there are runs.
                ++free_runs;
            }
        }
        ASSERT_EQ(st.bytes_used, used);
        ASSERT_EQ(st.used_chunks, live.size());
        ASSERT_EQ(st.free_chunks, free_runs);
        ASSERT_EQ(st.bytes_total, size);
    }
}

TEST(LockedPoolTest, PoolGrowthAndLimits)
{
    FakePageAllocator::Log log;
    {
        LockedPool pool(std::make_unique<FakePageAllocator>(&log, 0, true));
        EXPECT_EQ(pool.Allocate(0), nullptr);
        // One byte more than an arena can hold is refused before any pages are requested, as the
        // allocation count of 0 shows.
        EXPECT_EQ(pool.Allocate(262145), nullptr);
        EXPECT_EQ(log.allocations, 0);
        void* small = pool.Allocate(1);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(log.lengths.back(), 262144u); // a limit of 0 leaves the full size
        EXPECT_EQ(pool.Statistics().bytes_used, 16u);
        // The first arena already has 16 bytes in use, so a request for a full 262144 cannot fit
        // there.
        void* whole = pool.Allocate(262144); // needs a new arena
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(log.allocations, 2);
        const LockedPoolStatistics st = pool.Statistics();
        EXPECT_EQ(st.bytes_locked, 2u * 262144u);
        EXPECT_EQ(st.bytes_total, 2u * 262144u);
        try {
            int outside;
            pool.Deallocate(&outside);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "LockedPool: invalid address not pointing to any arena");
        }
        // Unlike Arena::Deallocate, which ignores null, the pool treats it as an address outside
        // every arena.
        EXPECT_THROW(pool.Deallocate(nullptr), std::runtime_error);
        pool.Deallocate(small);
        pool.Deallocate(whole);
    }
    EXPECT_EQ(log.frees, 2); // arenas are given back when the pool goes

    // A small page limit caps only the first arena.
    FakePageAllocator::Log log2;
    LockedPool limited(std::make_unique<FakePageAllocator>(&log2, 8192, true));
    // The first arena gets only 8192 bytes, so 10000 cannot fit and the call fails. Repeating the
    // same request succeeds, because the next arena has the full 262144 bytes.
    EXPECT_EQ(limited.Allocate(10000), nullptr);
    EXPECT_EQ(log2.lengths.at(0), 8192u);
    EXPECT_NE(limited.Allocate(10000), nullptr);
    EXPECT_EQ(log2.lengths.at(1), 262144u);
}

// Callback for the pool, consulted when pages could not be locked. Returning false makes the pool
// hand the pages back and fail the allocation.
bool RefuseUnlocked()
{
    return false;
}

TEST(LockedPoolTest, LockingFailure)
{
    FakePageAllocator::Log log;
    LockedPool refusing(std::make_unique<FakePageAllocator>(&log, 0, false), &RefuseUnlocked);
    EXPECT_EQ(refusing.Allocate(32), nullptr);
    EXPECT_EQ(log.frees, 1);

    FakePageAllocator::Log log2;
    // Without a callback, unlocked pages are accepted. The allocation succeeds, but the pages do
    // not count towards bytes_locked.
    LockedPool accepting(std::make_unique<FakePageAllocator>(&log2, 0, false));
    void* p = accepting.Allocate(32);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(accepting.Statistics().bytes_locked, 0u);
    accepting.Deallocate(p);

    // The process pool keeps unlocked blocks but says so, once.
    DebugLogger& logger = GetDebugLogger();
    std::vector<std::string> seen;
    logger.AddLineSink([&seen](const std::string& line) { seen.push_back(line); });
    ASSERT_TRUE(logger.BeginOutput());
    // BeginOutput may replay lines held since earlier in the process. They are dropped so that
    // only the two calls below are counted.
    seen.clear();
    EXPECT_TRUE(AcceptLockingFailure());
    EXPECT_TRUE(AcceptLockingFailure());
    // The sink refers to the local vector, so the shared logger is detached before that vector
    // goes away.
    logger.DetachOutputs();
    // Another test may already have reported it in this process.
    EXPECT_LE(seen.size(), 1u);
    for (const std::string& line : seen) EXPECT_NE(line.find("could not lock memory"), std::string::npos);
}

// Flags of the memory mapping that holds addr, from /proc/self/smaps.
std::map<std::string, std::string> MappingOf(const void* addr)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::map<std::string, std::string> fields;
    bool inside = false;
    const auto a = reinterpret_cast<std::uintptr_t>(addr);
    while (std::getline(smaps, line)) {
        std::uintptr_t lo, hi;
        char dash;
        std::istringstream head(line);
        // Field lines such as "VmFlags: rd wr" have their first colon before the first space. In a
        // mapping header the colon, if there is one, comes later, in the device number.
        if (line.find(':') == std::string::npos || line.find(':') > line.find(' ')) {
            // A mapping header line: "lo-hi perms ..."
            if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
                // The next header ends the wanted mapping, so its fields are complete and reading
                // can stop.
                if (inside) break;
                inside = a >= lo && a < hi;
                continue;
            }
        }
        if (inside) {
            const std::size_t colon = line.find(':');
            // The value keeps the space after the colon, so every flag in VmFlags follows a space
            // and can be searched for as " dd" or " lo".
            fields[line.substr(0, colon)] = line.substr(colon + 1);
        }
    }
    return fields;
}

TEST(LockedPoolTest, ProcessPoolPagesAreLockedAndNotDumped)
{
    LockedBytes secret(64, 0x5a);
    const auto fields = MappingOf(secret.data());
    ASSERT_FALSE(fields.empty());
    // The kernel shows dd for memory left out of core dumps and lo for locked memory.
    EXPECT_NE(fields.at("VmFlags").find(" dd"), std::string::npos) << fields.at("VmFlags");
    const LockedPoolStatistics st = ProcessLockedPool().Statistics();
    // The sanitizer runtimes turn mlock into a no-op that reports success (the sanitizer
    // runs skip this test by its label; this keeps a direct run honest).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool mlock_real = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    const bool mlock_real = false;
#else
    const bool mlock_real = true;
#endif
#else
    const bool mlock_real = true;
#endif
    // Locking can fail under a tight resource limit, so the flag is required only if the pool
    // reports some locked bytes.
    if (mlock_real && st.bytes_locked > 0) {
        EXPECT_NE(fields.at("VmFlags").find(" lo"), std::string::npos) << fields.at("VmFlags");
    }
    // A lower bound, because other users of the process pool may hold memory at the same time.
    EXPECT_GE(st.bytes_used, 64u);
}

TEST(LockedPoolTest, AllocatorWipesOnRelease)
{
    LockedMemoryAllocator<uint32_t> alloc;
    uint32_t* p = alloc.allocate(8);
    for (int i = 0; i < 8; ++i) p[i] = 0xdeadbeef;
    alloc.deallocate(p, 8);
    // The pool keeps its pages, so the freed bytes can be inspected: all zero.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0u);
    // 262145 / 4 + 1 is 65537 elements, or 262148 bytes, just over the 262144 an arena can hold.
    // The allocator turns the pool's null into bad_alloc.
    EXPECT_THROW(alloc.allocate(262145 / 4 + 1), std::bad_alloc);

    LockedString pass;
    // Reserving 100 characters forces the text out of the string's inline buffer and into the
    // pool. The 28-character assignment then fits without moving it, so the saved pointer stays on
    // the same block.
    pass.reserve(100);
    pass = "correct horse battery staple";
    const char* data = pass.data();
    pass.clear();
    pass.shrink_to_fit(); // back to the inline buffer: the pool block is released
    EXPECT_EQ(std::count(data, data + 28, '\0'), 28);
}

TEST(LockedPoolTest, WipeMemory)
{
    unsigned char buf[37];
    std::fill(std::begin(buf), std::end(buf), 0xff);
    // Starts at an odd offset with an odd length and covers indexes 1 to 35. The bytes at 0 and 36
    // must keep their 0xff, which shows that the wipe stays within its bounds.
    WipeMemory(buf + 1, 35);
    EXPECT_EQ(buf[0], 0xff);
    EXPECT_EQ(buf[36], 0xff);
    EXPECT_EQ(std::count(buf + 1, buf + 36, 0), 35);
    // A null pointer with length 0 is accepted.
    WipeMemory(nullptr, 0);
}

TEST(LockedPoolTest, ThreadsShareTheProcessPool)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::mt19937 rng(t);
            std::vector<LockedBytes> held;
            for (int i = 0; i < 2000; ++i) {
                // Allocates about two times in three until 50 buffers are held, so the threads'
                // allocations and frees keep overlapping in time.
                if (held.size() < 50 && rng() % 3) {
                    held.emplace_back(1 + rng() % 200, static_cast<unsigned char>(t));
                } else if (!held.empty()) {
                    const LockedBytes& v = held.back();
                    // Each buffer is filled with its thread's number, so a block given to two
                    // threads at once would show a foreign value. A failed ASSERT here leaves only
                    // this thread's function.
                    ASSERT_TRUE(std::all_of(v.begin(), v.end(), [t](unsigned char c) { return c == t; }));
                    held.pop_back();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
}

} // namespace
