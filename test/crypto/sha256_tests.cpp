/*
 * Tests SHA-256 and the replaceable transforms under it. The hasher and DoubleSha256Of64ByteBlocks
 * work through process-wide function pointers, the slots: one for the block transform and one each
 * for double hashes of 1, 2, 4 and 8 inputs, where a null wide slot is passed over. Tests that
 * assign slots or run the selection use a fixture that saves and restores them. Digests are
 * compared with published values, OpenSSL or the generic transforms, and processor transforms run
 * only where the CPU flags allow it.
 */
#include <crypto/sha256.h>
#include <crypto/sha256_impl.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

// The second pass hashes the 32 raw bytes of the first digest. It goes through OpenSSL alone, so a
// wrong slot cannot falsify the expected value too.
Bytes ReferenceDoubleSha256(const unsigned char* in, size_t len)
{
    unsigned char first[32], second[32];
    unsigned int n = 0;
    EVP_Digest(in, len, first, &n, EVP_sha256(), nullptr);
    EVP_Digest(first, 32, second, &n, EVP_sha256(), nullptr);
    return Bytes(second, second + 32);
}

// Tests that replace slots put the process-wide defaults back afterwards.
class Sha256SlotsTest : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so what is saved is whatever the slots hold at that
    // moment, be it the start values or the processor's choice.
    void SetUp() override
    {
        m_block = Sha256BlockTransform;
        m_x1 = DoubleSha256x1;
        m_x2 = DoubleSha256x2;
        m_x4 = DoubleSha256x4;
        m_x8 = DoubleSha256x8;
    }
    // GoogleTest calls this even when an expectation in the test body failed, so a broken or
    // counting transform does not stay behind for later tests.
    void TearDown() override
    {
        Sha256BlockTransform = m_block;
        DoubleSha256x1 = m_x1;
        DoubleSha256x2 = m_x2;
        DoubleSha256x4 = m_x4;
        DoubleSha256x8 = m_x8;
    }

private:
    Sha256BlockTransformFn m_block;
    DoubleSha256Fn m_x1, m_x2, m_x4, m_x8;
};

} // namespace

TEST(Sha256Test, PublishedVectors)
{
    struct Case {
        Bytes msg;
        const char* digest;
    };
    const Case cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {FromText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {FromText("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                  "mnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // CAVP byte-oriented short messages.
        {FromHex("d3"), "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
        {FromHex("11af"), "5ca7133fa735326081558ac312c620eeca9970d1e70a4b95533d956f072d1f98"},
        {FromHex("b4190e"), "dff2e73091f6c05e528896c4c831b9448653dc2ff043528f6769437bc7b975c2"},
        {FromHex("74ba2521"), "b16aa56be3880d18cd41e68384cf1ec8c17680c45a02b1575dc1518923ae8b0e"},
    };
    // On failure the message is printed as hex, since some of the inputs are not text.
    for (const auto& c : cases) EXPECT_EQ(DigestHex<Sha256Hasher>(c.msg), c.digest) << ToHex(c.msg);
}

TEST(Sha256Test, MillionA)
{
    const Bytes chunk(1000, 'a');
    Sha256Hasher hasher;
    // 1000 leaves 40 bytes over after 15 blocks, so later calls first complete a block that an
    // earlier one began.
    for (int i = 0; i < 1000; ++i) hasher.Update(chunk.data(), chunk.size());
    unsigned char out[32];
    hasher.Finish(out);
    EXPECT_EQ(ToHex(out, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, AgreesWithOpenSslAcrossPaddingBoundaries)
{
    // Lengths around 55/56/64 mod 64 exercise the one-byte pad, the extra block and
    // the 56-byte pad; multi-block lengths the direct block path.
    std::mt19937_64 rng(1);
    // 119 and 120 repeat the step from 55 to 56 after one full block: 55 bytes plus the pad byte
    // and the 8-byte length make exactly 64, while one byte more needs another block.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 4097}) {
        const Bytes msg = RandomBytes(rng, len);
        unsigned char ref[32];
        unsigned int n = 0;
        EVP_Digest(msg.data(), msg.size(), ref, &n, EVP_sha256(), nullptr);
        EXPECT_EQ(DigestHex<Sha256Hasher>(msg), ToHex(ref, 32)) << len;
    }
}

TEST(Sha256Test, PiecewiseUpdatesAndCopies)
{
    std::mt19937_64 rng(2);
    for (int round = 0; round < 50; ++round) {
        const Bytes msg = RandomBytes(rng, rng() % 700);
        // The digest of the message in one piece, which both the pieced hasher and its copy must
        // reach.
        const std::string whole = DigestHex<Sha256Hasher>(msg);
        Sha256Hasher hasher;
        size_t pos = 0;
        std::optional<Sha256Hasher> copy;
        size_t copy_pos = 0;
        while (pos < msg.size()) {
            const size_t piece = std::min<size_t>(msg.size() - pos, rng() % 150);
            hasher.Update(msg.data() + pos, piece); // pieces of 0 bytes included
            pos += piece;
            // After each piece there is a one in three chance of taking the copy, at most once per
            // round, so copies are made at many different fill levels of the buffer. A round may
            // also end without one.
            if (!copy && rng() % 3 == 0) {
                copy = hasher;
                copy_pos = pos;
            }
        }
        unsigned char out[32];
        hasher.Finish(out);
        EXPECT_EQ(ToHex(out, 32), whole);
        if (copy) {
            // The copy goes on after the original has been finished, so any state shared between
            // the two would spoil this digest. If the copy was taken after the last piece, the
            // length here is 0.
            copy->Update(msg.data() + copy_pos, msg.size() - copy_pos).Finish(out);
            EXPECT_EQ(ToHex(out, 32), whole);
        }
    }
}

TEST(Sha256Test, FinishRestartAndEmptyUpdate)
{
    const Bytes abc = FromText("abc");
    Sha256Hasher hasher;
    // Update returns the hasher itself for chaining, also when there is nothing to add. That the
    // empty call changed no state shows in the digest of "abc" below.
    EXPECT_EQ(&hasher.Update(abc.data(), 0), &hasher);
    hasher.Update(abc.data(), abc.size());
    unsigned char first[32], second[32];
    hasher.Finish(first);
    hasher.Finish(second); // pads again: no longer the digest of "abc"
    EXPECT_NE(ToHex(first, 32), ToHex(second, 32));
    EXPECT_EQ(&hasher.Restart(), &hasher);
    // Overwrites second, so the comparison below sets the digest after the restart against the one
    // from the fresh hasher.
    hasher.Update(abc.data(), abc.size()).Finish(second);
    EXPECT_EQ(ToHex(first, 32), ToHex(second, 32));
    EXPECT_EQ(ToHex(first, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

namespace {
// The slots as the program starts, before its main selects the processor's transforms.
const Sha256BlockTransformFn g_initial_block = Sha256BlockTransform;
const DoubleSha256Fn g_initial_x1 = DoubleSha256x1;
const DoubleSha256Fn g_initial_x2 = DoubleSha256x2;
const DoubleSha256Fn g_initial_x4 = DoubleSha256x4;
const DoubleSha256Fn g_initial_x8 = DoubleSha256x8;
} // namespace

TEST(Sha256Test, DefaultSlotsAndSelfTest)
{
    // Compares the copies taken during static initialisation, because the live slots may have been
    // changed by the time this test runs.
    EXPECT_EQ(g_initial_block, &Sha256BlockTransformGeneric);
    EXPECT_EQ(g_initial_x1, &DoubleSha256x1Generic);
    EXPECT_EQ(g_initial_x2, nullptr);
    EXPECT_EQ(g_initial_x4, nullptr);
    EXPECT_EQ(g_initial_x8, nullptr);
    // Unlike the lines above, this looks at the slots as they are now.
    EXPECT_TRUE(SelfTest());
}

TEST(Sha256Test, DoubleSha256x1GenericAndVia)
{
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20; ++i) {
        Bytes in = RandomBytes(rng, 64);
        // Two extreme blocks, all bits clear and all bits set, join the 18 random ones.
        if (i == 0) in.assign(64, 0);
        if (i == 1) in.assign(64, 0xff);
        unsigned char out[32];
        DoubleSha256x1Generic(out, in.data());
        EXPECT_EQ(ToHex(out, 32), ToHex(ReferenceDoubleSha256(in.data(), 64)));
        // Via builds a one-input double hash from a block transform given as template argument.
        // With the generic transform it must agree with the hand-written version above.
        DoubleSha256x1Via<Sha256BlockTransformGeneric>(out, in.data());
        EXPECT_EQ(ToHex(out, 32), ToHex(ReferenceDoubleSha256(in.data(), 64)));
    }
}

TEST_F(Sha256SlotsTest, DoubleSha256Of64ByteBlocksCountsAndInPlace)
{
    std::mt19937_64 rng(4);
    // 17 is two groups of eight and one more, so the counts from 0 to 17 reach each mix of group
    // sizes, whichever widths are filled.
    const Bytes input = RandomBytes(rng, 64 * 17);
    Bytes expected;
    for (size_t k = 0; k < 17; ++k) {
        const Bytes d = ReferenceDoubleSha256(input.data() + 64 * k, 64);
        expected.insert(expected.end(), d.begin(), d.end());
    }
    for (size_t count = 0; count <= 17; ++count) {
        // The one byte beyond 17 digests keeps the marker check from being empty at the highest
        // count.
        Bytes out(32 * 17 + 1, 0xab);
        DoubleSha256Of64ByteBlocks(out.data(), input.data(), count);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 32 * count, expected.begin())) << count;
        EXPECT_TRUE(std::all_of(out.begin() + 32 * count, out.end(), [](unsigned char b) { return b == 0xab; }));

        // In place, digest k is written to bytes 32k to 32k + 31, at or before the start of input
        // k, so it does not touch inputs still to be read. With count 3 the digests fill bytes 0
        // to 95, and the comparison with the old content starts at byte 192, the first block that
        // was not hashed.
        Bytes buffer = input;
        DoubleSha256Of64ByteBlocks(buffer.data(), buffer.data(), count);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 32 * count, expected.begin())) << count;
        // Bytes past the digests keep what they held.
        EXPECT_TRUE(std::equal(buffer.begin() + 64 * count, buffer.end(), input.begin() + 64 * count));
    }
}

namespace {
// Global because a slot is a plain function pointer and has no place for a context. The test sets
// them back to zero for each case.
int g_calls_x1, g_calls_x2, g_calls_x4, g_calls_x8;
void CountingX1(unsigned char* o, const unsigned char* i) { ++g_calls_x1; DoubleSha256x1Generic(o, i); }
void CountingX2(unsigned char* o, const unsigned char* i)
{
    ++g_calls_x2;
    // Both digests are collected here and copied out last, so the input has been read completely
    // before anything is written, even when o and i are the same buffer. The generic function is
    // called directly, not through the slot, to keep g_calls_x1 free of these inner calls.
    unsigned char t[64];
    DoubleSha256x1Generic(t, i);
    DoubleSha256x1Generic(t + 32, i + 64);
    std::memcpy(o, t, 64);
}
void CountingX4(unsigned char* o, const unsigned char* i)
{
    ++g_calls_x4;
    unsigned char t[128];
    // Input k starts at 64k and its digest goes to 32k: 256 bytes in, 128 bytes out.
    for (int k = 0; k < 4; ++k) DoubleSha256x1Generic(t + 32 * k, i + 64 * k);
    std::memcpy(o, t, 128);
}
void CountingX8(unsigned char* o, const unsigned char* i)
{
    ++g_calls_x8;
    unsigned char t[256];
    for (int k = 0; k < 8; ++k) DoubleSha256x1Generic(t + 32 * k, i + 64 * k);
    std::memcpy(o, t, 256);
}
} // namespace

TEST_F(Sha256SlotsTest, WidestFilledSlotsFirst)
{
    struct Case {
        bool x2, x4, x8;
        size_t count;
        // How often each slot must be called for count inputs.
        int want_x1, want_x2, want_x4, want_x8;
    };
    // With 15 inputs and no x2, one call takes 8, one takes 4, and the remaining 3 go singly. With
    // x2 as well they split into 8 + 4 + 2 + 1. With x8 alone, 7 inputs are too few for the wide
    // slot, so all go singly.
    const Case cases[] = {
        {false, true, true, 15, 3, 0, 1, 1},
        {true, false, false, 5, 1, 2, 0, 0},
        {true, true, true, 15, 1, 1, 1, 1},
        {false, false, false, 3, 3, 0, 0, 0},
        {false, false, true, 7, 7, 0, 0, 0},
    };
    std::mt19937_64 rng(5);
    for (const auto& c : cases) {
        DoubleSha256x1 = CountingX1;
        DoubleSha256x2 = c.x2 ? CountingX2 : nullptr;
        DoubleSha256x4 = c.x4 ? CountingX4 : nullptr;
        DoubleSha256x8 = c.x8 ? CountingX8 : nullptr;
        g_calls_x1 = g_calls_x2 = g_calls_x4 = g_calls_x8 = 0;
        const Bytes input = RandomBytes(rng, 64 * c.count);
        Bytes out(32 * c.count);
        DoubleSha256Of64ByteBlocks(out.data(), input.data(), c.count);
        EXPECT_EQ(g_calls_x1, c.want_x1);
        EXPECT_EQ(g_calls_x2, c.want_x2);
        EXPECT_EQ(g_calls_x4, c.want_x4);
        EXPECT_EQ(g_calls_x8, c.want_x8);
        // The right number of calls is not enough: the results must also land in the order of the
        // inputs.
        for (size_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(ToHex(out.data() + 32 * k, 32), ToHex(ReferenceDoubleSha256(input.data() + 64 * k, 64)));
        }
    }
}

namespace {
// Flips one bit in byte 100, which belongs to the fourth digest (bytes 96 to 127). The self-test
// notices it only if it compares the last lane too.
void BrokenX4(unsigned char* o, const unsigned char* i)
{
    CountingX4(o, i);
    o[100] ^= 1;
}
// Right for all block counts but 8, where one bit of the last state word is flipped. Catching it
// takes a call with exactly eight blocks.
void BrokenBlockTransform(uint32_t* s, const unsigned char* in, uint64_t blocks)
{
    Sha256BlockTransformGeneric(s, in, blocks);
    if (blocks == 8) s[7] ^= 1;
}
} // namespace

TEST_F(Sha256SlotsTest, SelfTestCatchesAWrongTransform)
{
    DoubleSha256x4 = BrokenX4;
    EXPECT_FALSE(SelfTest());
    // With the slot empty again the self-test must pass, which shows that the broken transform was
    // the cause of the failure before it.
    DoubleSha256x4 = nullptr;
    EXPECT_TRUE(SelfTest());
    Sha256BlockTransform = BrokenBlockTransform;
    EXPECT_FALSE(SelfTest());
}

// ---- processor transforms ----

namespace {

// The function may be called only when supported is true; on other processors it would run into an
// illegal instruction.
struct BlockTransformCase {
    const char* name;
    Sha256BlockTransformFn fn;
    bool supported;
};

std::vector<BlockTransformCase> BlockTransforms()
{
    return {
        {"sse4", Sha256BlockTransformSse4, CpuHasFlag("sse4_1")},
        {"shani", Sha256BlockTransformShaNi, CpuHasFlag("sse4_1") && CpuHasFlag("sha_ni")},
    };
}

} // namespace

TEST(Sha256TransformTest, BlockTransformsEqualGeneric)
{
    std::mt19937_64 rng(6);
    for (const auto& t : BlockTransforms()) {
        // Logged and passed over, so the test still succeeds on a processor that has neither.
        if (!t.supported) {
            GTEST_LOG_(INFO) << t.name << " not supported here";
            continue;
        }
        for (uint64_t blocks = 0; blocks <= 16; ++blocks) {
            // Skipping align bytes moves the start of the input, so a transform that relied on
            // aligned loads would fail.
            for (size_t align = 0; align < 8; ++align) {
                const Bytes buf = RandomBytes(rng, 64 * blocks + align);
                uint32_t want[8], got[8];
                // Both start from the same random state instead of the SHA-256 start values, so
                // the transform has to add to the state it was given.
                for (int i = 0; i < 8; ++i) want[i] = got[i] = static_cast<uint32_t>(rng());
                Sha256BlockTransformGeneric(want, buf.data() + align, blocks);
                t.fn(got, buf.data() + align, blocks);
                EXPECT_EQ(0, std::memcmp(want, got, sizeof(want))) << t.name << " blocks " << blocks << " align " << align;
            }
        }
    }
}

TEST(Sha256TransformTest, MultiWayTransformsEqualOneWay)
{
    struct Case {
        const char* name;
        DoubleSha256Fn fn;
        size_t lanes;
        bool supported;
    };
    // The x8 row also asks for avx and osxsave, since the wide registers are usable only when the
    // operating system saves them.
    const bool sse41 = CpuHasFlag("sse4_1");
    const Case cases[] = {
        {"x1 via sse4", DoubleSha256x1Via<Sha256BlockTransformSse4>, 1, sse41},
        {"x1 via shani", DoubleSha256x1Via<Sha256BlockTransformShaNi>, 1, sse41 && CpuHasFlag("sha_ni")},
        {"x2 shani", DoubleSha256x2ShaNi, 2, sse41 && CpuHasFlag("sha_ni")},
        {"x4 sse41", DoubleSha256x4Sse41, 4, sse41},
        {"x8 avx2", DoubleSha256x8Avx2, 8, CpuHasFlag("avx2") && CpuHasFlag("avx") && CpuHasFlag("osxsave")},
    };
    std::mt19937_64 rng(7);
    bool any = false;
    for (const auto& c : cases) {
        if (!c.supported) continue;
        any = true;
        for (int round = 0; round < 40; ++round) {
            // 40 rounds go through the offsets 0 to 7 five times. Input and output are shifted by
            // the same amount.
            const size_t align = round % 8;
            Bytes buf = RandomBytes(rng, 64 * c.lanes + align);
            if (round == 0) std::fill(buf.begin(), buf.end(), 0);
            if (round == 1) std::fill(buf.begin(), buf.end(), 0xff);
            if (round == 2) {
                // Identical messages in every lane.
                for (size_t l = 1; l < c.lanes; ++l) std::copy_n(buf.begin() + align, 64, buf.begin() + align + 64 * l);
            }
            // One digest per lane from the generic transform, joined in lane order, so swapped
            // lanes show up as a difference.
            Bytes expected;
            for (size_t l = 0; l < c.lanes; ++l) {
                unsigned char d[32];
                DoubleSha256x1Generic(d, buf.data() + align + 64 * l);
                expected.insert(expected.end(), d, d + 32);
            }
            Bytes out(32 * c.lanes + align);
            c.fn(out.data() + align, buf.data() + align);
            EXPECT_EQ(ToHex(out.data() + align, 32 * c.lanes), ToHex(expected)) << c.name;
            // In place: digests in the first half, the rest untouched.
            Bytes inplace = buf;
            c.fn(inplace.data() + align, inplace.data() + align);
            EXPECT_EQ(ToHex(inplace.data() + align, 32 * c.lanes), ToHex(expected)) << c.name;
            EXPECT_TRUE(std::equal(inplace.begin() + align + 32 * c.lanes, inplace.end(),
                                   buf.begin() + align + 32 * c.lanes));
        }
    }
    // Reports a skip rather than a pass when not one of the transforms could run.
    if (!any) GTEST_SKIP() << "no processor transforms supported";
}

TEST(Sha256TransformTest, ShaNiZeroBlocksKeepsState)
{
    if (!CpuHasFlag("sse4_1") || !CpuHasFlag("sha_ni")) GTEST_SKIP() << "no SHA extensions";
    uint32_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With zero blocks the input pointer must not be read, so null will do. Eight different words
    // would reveal a state that was loaded and stored back in another order.
    Sha256BlockTransformShaNi(state, nullptr, 0);
    const uint32_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(state, want, sizeof(want)));
}

TEST_F(Sha256SlotsTest, SelectionMatchesThisProcessor)
{
    // Repeats the expected choice by hand: SHA extensions win even if AVX2 is there too, and the
    // 8-way transform comes only on top of the SSE4.1 pair. Without SSE4.1 the result is
    // "standard".
    std::string want = "standard";
    if (CpuHasFlag("sse4_1")) {
        if (CpuHasFlag("sha_ni")) {
            want = "shani(1way,2way)";
        } else {
            want = "sse4(1way),sse41(4way)";
            if (CpuHasFlag("avx") && CpuHasFlag("osxsave") && CpuHasFlag("avx2")) want += ",avx2(8way)";
        }
    }
    EXPECT_EQ(SelectSha256Transforms(), want);
    EXPECT_TRUE(SelfTest());
    // Selecting again repeats the same choice.
    EXPECT_EQ(SelectSha256Transforms(), want);

    // Hashing through the selected slots agrees with the reference.
    std::mt19937_64 rng(8);
    // 65543 bytes are 1024 blocks and 7 bytes, a long run through the block transform with a short
    // rest.
    for (size_t len : {0, 3, 64, 100, 1000, 65536 + 7}) {
        const Bytes msg = RandomBytes(rng, len);
        unsigned char ref[32];
        unsigned int n = 0;
        EVP_Digest(msg.data(), msg.size(), ref, &n, EVP_sha256(), nullptr);
        EXPECT_EQ(DigestHex<Sha256Hasher>(msg), ToHex(ref, 32)) << len;
    }
    // 19 is not a multiple of 2, 4 or 8, so the wide slots leave a remainder for narrower ones:
    // two 8-way calls and 3 single ones with AVX2, or nine pairs and one single with SHA
    // extensions.
    const Bytes blocks = RandomBytes(rng, 64 * 19);
    Bytes out(32 * 19);
    DoubleSha256Of64ByteBlocks(out.data(), blocks.data(), 19);
    for (size_t k = 0; k < 19; ++k) {
        EXPECT_EQ(ToHex(out.data() + 32 * k, 32), ToHex(ReferenceDoubleSha256(blocks.data() + 64 * k, 64)));
    }
}
