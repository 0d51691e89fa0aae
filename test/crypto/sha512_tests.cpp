/*
 * Checks the SHA-512 hasher against published digests and OpenSSL, with whole messages, pieces,
 * copies and restarts. Its blocks are 128 bytes long and its length field 16, so the padding
 * limits lie at twice those of SHA-256. The tests keep to one order of calls: Update as often as
 * needed, then Finish, and Restart before the next message.
 */
#include <crypto/sha512.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

using namespace crypto_test;

TEST(Sha512Test, PublishedVectors)
{
    struct Case {
        std::string msg;
        const char* digest;
    };
    const Case cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd"
             "47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
                "23643ce80e2a9ac94fa54ca49f"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd7"
         "0354ec631238ca3445"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2"
         "6545e96e55b874be909"},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestHex<Sha512Hasher>(FromText(c.msg)), c.digest) << c.msg;
}

TEST(Sha512Test, MillionA)
{
    const Bytes chunk(999, 'a');
    Sha512Hasher hasher;
    // 999 is odd, so the fill level of the 128-byte buffer passes through all its values over the
    // calls instead of repeating a few.
    for (int i = 0; i < 1001; ++i) hasher.Update(chunk.data(), 999); // 999999 bytes
    hasher.Update(chunk.data(), 1);
    unsigned char out[64];
    hasher.Finish(out);
    EXPECT_EQ(ToHex(out, 64), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce57"
                              "7c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(Sha512Test, PaddingBoundariesAndPiecesAgreeWithOpenSsl)
{
    std::mt19937_64 rng(11);
    // 111 mod 128 takes a single pad byte; 112 mod 128 an extra block.
    for (size_t len : {0, 1, 111, 112, 113, 127, 128, 129, 239, 240, 255, 256, 257, 1000}) {
        const Bytes msg = RandomBytes(rng, len);
        unsigned char ref[64];
        unsigned int n = 0;
        EVP_Digest(msg.data(), msg.size(), ref, &n, EVP_sha512(), nullptr);
        EXPECT_EQ(DigestHex<Sha512Hasher>(msg), ToHex(ref, 64)) << len;

        // The same message in pieces of 0, 127, 128, 129 and random sizes.
        const size_t pieces[] = {0, 127, 128, 129, 3, 0, 64};
        Sha512Hasher hasher;
        size_t pos = 0, k = 0;
        while (pos < msg.size()) {
            // Takes the sizes in turn, cut to what is left: 257 bytes go in as 0, 127, 128 and 2.
            // k moves on even for an empty piece, so the loop comes to an end.
            const size_t piece = std::min(msg.size() - pos, pieces[k++ % 7]);
            hasher.Update(msg.data() + pos, piece);
            pos += piece;
        }
        unsigned char out[64];
        hasher.Finish(out);
        EXPECT_EQ(ToHex(out, 64), ToHex(ref, 64)) << len;
    }
}

TEST(Sha512Test, RestartAndCopies)
{
    const Bytes abc = FromText("abc");
    Sha512Hasher hasher;
    hasher.Update(abc.data(), 2);
    // Taken with two bytes in the buffer; both hashers then get the third byte on their own and
    // must agree.
    Sha512Hasher copy = hasher;
    unsigned char a[64], b[64];
    hasher.Update(abc.data() + 2, 1).Finish(a);
    copy.Update(abc.data() + 2, 1).Finish(b);
    EXPECT_EQ(ToHex(a, 64), ToHex(b, 64));
    EXPECT_EQ(&hasher.Restart(), &hasher);
    hasher.Update(abc.data(), 3).Finish(b);
    EXPECT_EQ(ToHex(a, 64), ToHex(b, 64));
    // Ties the comparisons above to the published digest of "abc"; without it they would show only
    // that the results equal one another.
    EXPECT_EQ(ToHex(a, 64).substr(0, 16), "ddaf35a193617aba");
}
