/*
 * Checks the SHA-1 hasher against published digests and against OpenSSL, with messages given whole
 * or in pieces. Each test feeds a hasher of its own through Update, ends it with Finish and
 * compares the 20 bytes as hex. The last test makes sure that SHA-1 and RIPEMD-160, whose digests
 * have the same length, do not give the same result.
 */
#include <crypto/ripemd160.h>
#include <crypto/sha1.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

using namespace crypto_test;

TEST(Sha1Test, PublishedVectors)
{
    struct Case {
        std::string msg;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestHex<Sha1Hasher>(FromText(c.msg)), c.digest) << c.msg;

    const Bytes chunk(1000, 'a');
    Sha1Hasher hasher;
    // A million bytes in 1000 calls; 1000 is not a multiple of 64, so calls also start with a
    // partly filled block.
    for (int i = 0; i < 1000; ++i) hasher.Update(chunk.data(), 1000);
    unsigned char out[20];
    hasher.Finish(out);
    EXPECT_EQ(ToHex(out, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, AgreesWithOpenSslInPieces)
{
    std::mt19937_64 rng(14);
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 200, 1000}) {
        const Bytes msg = RandomBytes(rng, len);
        unsigned char ref[20];
        unsigned int n = 0;
        EVP_Digest(msg.data(), msg.size(), ref, &n, EVP_sha1(), nullptr);
        Sha1Hasher hasher;
        size_t pos = 0;
        while (pos < msg.size()) {
            // Between 0 and 79 bytes, so a piece may be empty, stay inside a block or cross into
            // the next one. An empty piece leaves pos alone and the loop draws again. For length 0
            // the loop is skipped and Finish pads an untouched hasher.
            const size_t piece = std::min<size_t>(msg.size() - pos, rng() % 80);
            hasher.Update(msg.data() + pos, piece);
            pos += piece;
        }
        unsigned char out[20];
        hasher.Finish(out);
        EXPECT_EQ(ToHex(out, 20), ToHex(ref, 20)) << len;
    }
}

TEST(Sha1Test, DiffersFromRipemd160OnTheSameInput)
{
    const Bytes abc = FromText("abc");
    unsigned char a[20], b[20];
    Sha1Hasher().Update(abc.data(), 3).Finish(a);
    Ripemd160Hasher().Update(abc.data(), 3).Finish(b);
    EXPECT_NE(ToHex(a, 20), ToHex(b, 20));
}
