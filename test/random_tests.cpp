#include <random.h>

#include <crypto/sha512.h>
#include <logging.h>
#include <randomenv.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// RFC 8439 appendix A.1, test vectors 1 and 2: the ChaCha20 blocks of the all-zero key
// and nonce with counters 0 and 1.
const char* const ZERO_KEY_BLOCK0 =
    "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
    "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586";
const char* const ZERO_KEY_BLOCK1 =
    "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
    "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f";

uint64_t ReadLE64(const std::vector<unsigned char>& bytes, std::size_t pos)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[pos + i];
    return v;
}

std::string Hex(const uint256& v)
{
    return EncodeHex(v.begin(), 32);
}

TEST(FastRandomTest, DeterministicStreamIsChaCha20)
{
    const std::vector<unsigned char> stream = HexToBytes(std::string(ZERO_KEY_BLOCK0) + ZERO_KEY_BLOCK1);
    {
        FastRandomGenerator rng(true);
        EXPECT_EQ(rng.Next64(), ReadLE64(stream, 0));
        EXPECT_EQ(rng.Next64(), ReadLE64(stream, 8));
    }
    {
        FastRandomGenerator rng(true);
        EXPECT_EQ(Hex(rng.Next256()), std::string(ZERO_KEY_BLOCK0).substr(0, 64));
        EXPECT_EQ(Hex(rng.Next256()), std::string(ZERO_KEY_BLOCK0).substr(64, 64));
        EXPECT_EQ(Hex(rng.Next256()), std::string(ZERO_KEY_BLOCK1).substr(0, 64));
    }
    {
        // Bytes consumes whole blocks and leaves the pools alone.
        FastRandomGenerator rng(true);
        EXPECT_EQ(EncodeHex(rng.Bytes(10)), std::string(ZERO_KEY_BLOCK0).substr(0, 20));
        EXPECT_EQ(rng.Next64(), ReadLE64(stream, 64));
        EXPECT_TRUE(rng.Bytes(0).empty());
    }
    {
        // Seven Next64 leave 8 bytes, too few for Next256: they are dropped.
        FastRandomGenerator rng(true);
        for (int i = 0; i < 7; ++i) rng.Next64();
        EXPECT_EQ(Hex(rng.Next256()), std::string(ZERO_KEY_BLOCK1).substr(0, 64));
    }
    {
        FastRandomGenerator rng(true);
        const uint64_t first = ReadLE64(stream, 0);
        EXPECT_EQ(rng.Bits(3), first & 7);
        EXPECT_EQ(rng.Bits(3), (first >> 3) & 7);
        // Above 32 bits: the top bits of a fresh Next64; the bit pool stays.
        EXPECT_EQ(rng.Bits(40), ReadLE64(stream, 8) >> 24);
        EXPECT_EQ(rng.Bits(4), (first >> 6) & 15);
        EXPECT_EQ(rng.Bits(0), 0u);
        EXPECT_EQ(rng.Bits(64), ReadLE64(stream, 16));
    }
    {
        // A seed keys the stream directly.
        FastRandomGenerator zero_seed{uint256()};
        EXPECT_EQ(zero_seed.Next64(), ReadLE64(stream, 0));
    }
}

TEST(FastRandomTest, UniformBelowConsumption)
{
    const std::vector<unsigned char> stream = HexToBytes(ZERO_KEY_BLOCK0);
    FastRandomGenerator rng(true);
    // Range 1 draws nothing.
    EXPECT_EQ(rng.UniformBelow(1), 0u);
    // Range 6 draws 3 bits at a time and redraws 6 and 7.
    uint64_t pool = ReadLE64(stream, 0);
    uint64_t expected = 0;
    for (;;) {
        expected = pool & 7;
        pool >>= 3;
        if (expected < 6) break;
    }
    EXPECT_EQ(rng.UniformBelow(6), expected);

    // The full 64-bit range redraws only the maximum.
    FastRandomGenerator big(true);
    EXPECT_EQ(big.UniformBelow(UINT64_MAX), ReadLE64(stream, 0));
    EXPECT_DEATH(big.UniformBelow(0), "range");
}

TEST(FastRandomTest, ShuffleDraws)
{
    FastRandomGenerator a(true), b(true);
    std::vector<int> none;
    ShuffleRange(none.begin(), none.end(), a);
    std::vector<int> one{1};
    ShuffleRange(one.begin(), one.end(), a);
    // Neither drew anything: the streams still agree.
    EXPECT_EQ(a.Next64(), b.Next64());

    FastRandomGenerator c(true);
    const uint64_t bit = FastRandomGenerator(true).Bits(1);
    std::vector<int> two{1, 2};
    ShuffleRange(two.begin(), two.end(), c);
    EXPECT_EQ(two, bit ? (std::vector<int>{2, 1}) : (std::vector<int>{1, 2}));
    // Exactly one bit was taken: the next bit is the second of the same word.
    EXPECT_EQ(c.Bits(1), (FastRandomGenerator(true).Next64() >> 1) & 1);

    std::vector<int> many(100);
    std::iota(many.begin(), many.end(), 0);
    ShuffleRange(many.begin(), many.end(), c);
    std::vector<int> sorted = many;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted[0], 0);
    EXPECT_EQ(sorted[99], 99);
    EXPECT_NE(many, sorted);
}

double ChiSquare(const std::vector<int>& counts, double expected)
{
    double chi = 0;
    for (int c : counts) chi += (c - expected) * (c - expected) / expected;
    return chi;
}

// Fixed seeds: deterministic, so the test cannot flake. 20.52 is the 0.1% point of the
// chi-square distribution with 5 degrees of freedom.
TEST(FastRandomTest, UniformityChiSquare)
{
    uint256 seed;
    seed.begin()[0] = 7;
    FastRandomGenerator rng(seed);
    std::vector<int> counts(6);
    const int draws = 60000;
    for (int i = 0; i < draws; ++i) ++counts[rng.UniformBelow(6)];
    EXPECT_LT(ChiSquare(counts, draws / 6.0), 20.52);

    std::map<std::array<int, 3>, int> perms;
    for (int i = 0; i < draws; ++i) {
        std::array<int, 3> v{0, 1, 2};
        ShuffleRange(v.begin(), v.end(), rng);
        ++perms[v];
    }
    ASSERT_EQ(perms.size(), 6u);
    std::vector<int> pcounts;
    for (const auto& p : perms) pcounts.push_back(p.second);
    EXPECT_LT(ChiSquare(pcounts, draws / 6.0), 20.52);

    // Uneven ranges far from a power of two stay uniform too.
    std::vector<int> wide(5);
    for (int i = 0; i < draws; ++i) ++wide[rng.UniformBelow(5 * 0x3333333333333333ULL) / 0x3333333333333333ULL];
    EXPECT_LT(ChiSquare(wide, draws / 5.0), 18.47); // 0.1% point, 4 degrees of freedom
}

TEST(FastRandomTest, MoveAndReseed)
{
    FastRandomGenerator a(true);
    a.Next64();
    FastRandomGenerator b(std::move(a));
    const std::vector<unsigned char> stream = HexToBytes(ZERO_KEY_BLOCK0);
    EXPECT_EQ(b.Next64(), ReadLE64(stream, 8)); // the state moved along
    // The source was reseeded from the random state, so it no longer gives the stream.
    EXPECT_NE(a.Next64(), ReadLE64(stream, 16));
    FastRandomGenerator c;
    c = std::move(b);
    EXPECT_EQ(c.Next64(), ReadLE64(stream, 16));

    FastRandomGenerator r1, r2;
    EXPECT_NE(r1.Next256(), r2.Next256());
    std::vector<int> v(10);
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), r1); // usable as a standard bit generator
    EXPECT_LT(GetUniformRandom(10), 10u);
    EXPECT_LT(GetUniformRandomInt(3), 3);
    EXPECT_GE(GetUniformRandomInt(3), 0);
}

TEST(RandomTest, DrawsNeverRepeat)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        unsigned char buf[32];
        RandomBytes(buf, 32);
        EXPECT_TRUE(seen.insert(EncodeHex(buf, 32)).second);
        StrongRandomBytes(buf, 32);
        EXPECT_TRUE(seen.insert(EncodeHex(buf, 32)).second);
    }
    EXPECT_NE(RandomUint256(), RandomUint256());
    // Short draws only write what was asked.
    unsigned char small[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    RandomBytes(small, 8);
    EXPECT_EQ(small[8], 0xAA);
}

TEST(RandomTest, CountMustBeZeroToThirtyTwo)
{
    unsigned char buf[64];
    EXPECT_DEATH(RandomBytes(buf, 33), "num <= 32");
    EXPECT_DEATH(StrongRandomBytes(buf, -1), "num <= 32");
    EXPECT_DEATH(RandomBytes(nullptr, 1), "out != nullptr");
    // Zero bytes into no buffer still mixes.
    RandomBytes(nullptr, 0);
    const uint64_t before = RandomStateDrawCount();
    RandomBytes(nullptr, 0);
    EXPECT_EQ(RandomStateDrawCount(), before + 1);
    RecordRandomEvent(42);
    StrongRandomBytes(buf, 32);
    EXPECT_EQ(RandomStateDrawCount(), before + 2);
}

TEST(RandomTest, InitRandomnessSeedsOnce)
{
    // In a fresh process: the first draw runs the start-up seeding.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DebugLogger& logger = GetDebugLogger();
            std::vector<std::string> lines;
            logger.AddLineSink([&lines](const std::string& line) { lines.push_back(line); });
            logger.AddCategories(LOG_CATEGORY_RAND);
            InitRandomness();
            logger.BeginOutput();
            int env_lines = 0;
            for (const std::string& line : lines) {
                if (line.find("Feeding ") != std::string::npos &&
                    line.find(" bytes of environment data into RNG\n") != std::string::npos) {
                    ++env_lines;
                }
            }
            const bool env_line = env_lines == 1;
            const bool count_ok = RandomStateDrawCount() == 3;
            InitRandomness(); // seeds no further: one more quick mix
            const bool once = RandomStateDrawCount() == 4;
            std::_Exit(env_line && count_ok && once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RandomTest, PeriodicDrawLogsDynamicEnvironment)
{
    RandomBytes(nullptr, 0); // seeded, and the statistics were read just now
    DebugLogger& logger = GetDebugLogger();
    std::vector<std::string> lines;
    logger.AddLineSink([&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(logger.BeginOutput());
    lines.clear();
    logger.AddCategories(LOG_CATEGORY_RAND);
    RefreshRandomState();
    logger.RemoveCategories(LOG_CATEGORY_RAND);
    logger.DetachOutputs();
    ASSERT_EQ(lines.size(), 1u);
    // Within 600 seconds of the last read: clocks and addresses only.
    EXPECT_NE(lines[0].find("Feeding 48 bytes of dynamic environment data into RNG\n"), std::string::npos) << lines[0];
}

// Moves the mock clock forward, in growing steps, until a call reads the statistics, and
// returns that time: the time of the last read is process state that earlier tests (or an
// earlier run of this one) leave behind.
int64_t MockTimeOfFreshRead(Sha512Hasher& hasher)
{
    int64_t t = 2000000000;
    for (int64_t step = 600; step < (int64_t{1} << 52); step *= 2) {
        SetMockClock(t);
        if (HashDynamicEnvironment(hasher) > 48) return t;
        t += step;
    }
    ADD_FAILURE() << "the statistics were never read";
    return t;
}

TEST(RandomTest, Environment)
{
    Sha512Hasher h;
    const uint64_t fed = HashStaticEnvironment(h);
    EXPECT_GT(fed, 100u);
    // The statistics are read at most once per 600 seconds of the mockable clock.
    Sha512Hasher d;
    const int64_t read_at = MockTimeOfFreshRead(d);
    EXPECT_EQ(HashDynamicEnvironment(d), 48u);
    SetMockClock(read_at + 599);
    EXPECT_EQ(HashDynamicEnvironment(d), 48u);
    SetMockClock(read_at + 600);
    EXPECT_GT(HashDynamicEnvironment(d), 48u);
    SetMockClock(0);
}

TEST(RandomTest, CheckRandomSources)
{
    EXPECT_TRUE(CheckRandomSources());
}

TEST(RandomTest, ThreadsDrawConcurrently)
{
    std::vector<std::thread> threads;
    std::vector<std::set<std::string>> seen(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 200; ++i) {
                unsigned char buf[32];
                if (i % 2) {
                    RandomBytes(buf, 32);
                } else {
                    StrongRandomBytes(buf, 32);
                }
                seen[t].insert(EncodeHex(buf, 32));
                RecordRandomEvent(static_cast<uint32_t>(i));
                FastRandomGenerator rng;
                rng.Next64();
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& s : seen) all.insert(s.begin(), s.end());
    EXPECT_EQ(all.size(), 800u);
}

} // namespace
