/*
 * Tests SipHash-2-4 with its reference vectors and then uses the general hasher as the yardstick
 * for the two fixed-shape functions. Input may come in bytes of any number or as whole 64-bit
 * words, and a word is accepted only when the byte count so far is a multiple of eight. Finish
 * does not change the hasher, so tests may read a result and go on feeding.
 */
#include <crypto/siphash.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

using namespace crypto_test;

namespace {
// The key bytes 00 to 0f as two little-endian words: byte 00 is the lowest of K0 and byte 08 the
// lowest of K1.
constexpr uint64_t K0 = 0x0706050403020100ULL, K1 = 0x0f0e0d0c0b0a0908ULL;

// The reference vectors: key 00..0f, message 00 01 .. (n-1) for n = 0 .. 63.
constexpr uint64_t REFERENCE[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
    0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
    0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
    0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8, 0xb8ad50c6f649af94,
    0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad, 0xde4daaaca71dc9a5, 0xa6a2506687956571,
    0xad87a3535c49ef28, 0x32d892fad841c342, 0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238,
    0x15e034d40fa197ae, 0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95, 0xf935451de4f21df2,
    0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb, 0xe612a3cb9ecba951, 0xc766e62cfcadaf96,
    0xee64435a9752fe72, 0xa192d576b245165a, 0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea,
    0x245731c13ca42499, 0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572};
} // namespace

TEST(SipHashTest, ReferenceVectors)
{
    unsigned char msg[64];
    // Since byte i has the value i, the first n bytes are the message of vector n.
    for (int i = 0; i < 64; ++i) msg[i] = static_cast<unsigned char>(i);
    for (int n = 0; n < 64; ++n) {
        EXPECT_EQ(SipHasher(K0, K1).Update(msg, n).Finish(), REFERENCE[n]) << n;
        // Byte by byte gives the same.
        SipHasher h(K0, K1);
        for (int i = 0; i < n; ++i) h.Update(msg + i, 1);
        EXPECT_EQ(h.Finish(), REFERENCE[n]) << n;
    }
}

TEST(SipHashTest, WordsFinishAndLongMessages)
{
    unsigned char msg[300];
    // The cast wraps at 256, so byte 256 is 0 again.
    for (int i = 0; i < 300; ++i) msg[i] = static_cast<unsigned char>(i);
    // Eight bytes, then a word: the same as sixteen bytes.
    uint64_t word;
    // Copies in host order; on a little-endian processor the word is 0x0f0e0d0c0b0a0908, the value
    // the same eight bytes have inside the hasher.
    std::memcpy(&word, msg + 8, 8);
    SipHasher h(K0, K1);
    h.Update(msg, 8).UpdateWord(word);
    EXPECT_EQ(h.Finish(), REFERENCE[16]);
    // Finish leaves the hasher as it was: twice gives the same, and feeding goes on.
    EXPECT_EQ(h.Finish(), REFERENCE[16]);
    // Byte 16 continues the sequence, so the 17 bytes so far must give vector 17 in spite of the
    // two Finish calls.
    h.Update(msg + 16, 1);
    EXPECT_EQ(h.Finish(), REFERENCE[17]);
    EXPECT_EQ(SipHasher(K0, K1).Finish(), REFERENCE[0]);

    // Only the length modulo 256 enters the final block.
    EXPECT_EQ(SipHasher(K0, K1).Update(msg, 256).Finish(), 0x999d0526d2a7bfd7ULL);
    // 300 modulo 256 is 44, which is what the final block holds as length.
    EXPECT_EQ(SipHasher(K0, K1).Update(msg, 300).Finish(), 0x4b0b710db6117839ULL);
    SipHasher pieces(K0, K1);
    // 100 is not a multiple of 8, so the last piece starts in the middle of a word, after an empty
    // update that must change nothing.
    pieces.Update(msg, 100).Update(msg + 100, 0).Update(msg + 100, 200);
    EXPECT_EQ(pieces.Finish(), 0x4b0b710db6117839ULL);
}

TEST(SipHashDeathTest, WordAfterPartialBlockAborts)
{
    const unsigned char three[3] = {1, 2, 3};
    // The statement runs in a child process, so the abort does not end the test program. Three
    // bytes leave the count off a word boundary, and the text must appear in the error output.
    EXPECT_DEATH(
        {
            SipHasher h(K0, K1);
            h.Update(three, 3).UpdateWord(7);
        },
        "count % 8 == 0");
}

TEST(SipHashTest, FixedShapeHashesEqualTheHasher)
{
    std::mt19937_64 rng(31);
    for (int round = 0; round < 50; ++round) {
        const uint64_t k0 = rng(), k1 = rng();
        std::array<unsigned char, 32> value;
        for (auto& b : value) b = static_cast<unsigned char>(rng());
        const uint32_t extra = static_cast<uint32_t>(rng());
        EXPECT_EQ(SipHash24OfHash(k0, k1, value), SipHasher(k0, k1).Update(value.data(), 32).Finish());
        // The index enters the hash as four bytes, lowest first, after the 32 bytes of the value:
        // a message of 36 bytes.
        unsigned char le[4] = {static_cast<unsigned char>(extra), static_cast<unsigned char>(extra >> 8),
                               static_cast<unsigned char>(extra >> 16), static_cast<unsigned char>(extra >> 24)};
        EXPECT_EQ(SipHash24OfHashAndIndex(k0, k1, value, extra),
                  SipHasher(k0, k1).Update(value.data(), 32).Update(le, 4).Finish());
    }
    // Against the reference: bytes 00..1f under the reference key.
    std::array<unsigned char, 32> counting;
    for (int i = 0; i < 32; ++i) counting[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(SipHash24OfHash(K0, K1, counting), REFERENCE[32]);
    // 0x23222120 is stored as 20 21 22 23 and so carries on the sequence 00 to 1f, which makes the
    // input the message of vector 36.
    EXPECT_EQ(SipHash24OfHashAndIndex(K0, K1, counting, 0x23222120), REFERENCE[36]);
}
