/*
 * Checks the RIPEMD-160 hasher against fixed digests, both in one go through DigestHex and through
 * hand-made chains of Update and Finish. Each test builds its own hashers, feeds them bytes and
 * compares the 20-byte result as lower-case hex, so the tests share no state. A hasher that has
 * been finished has to be restarted before it takes a new message. The last test chains SHA-256
 * into RIPEMD-160, where the 32 raw digest bytes, not their hex form, are the second input.
 */
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace crypto_test;

TEST(Ripemd160Test, ReferenceVectors)
{
    struct Case {
        std::string msg;
        const char* digest;
    };
    std::string eight_times;
    // 80 bytes: one full 64-byte block, then 16 bytes that share the last block with the padding.
    for (int i = 0; i < 8; ++i) eight_times += "1234567890";
    const Case cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {eight_times, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestHex<Ripemd160Hasher>(FromText(c.msg)), c.digest) << c.msg;
}

TEST(Ripemd160Test, MillionAInPieces)
{
    const Bytes chunk(1000, 'a');
    Ripemd160Hasher hasher;
    // 1000 bytes are 15 blocks and 40 bytes, so the amount left in the buffer changes from call to
    // call.
    for (int i = 0; i < 1000; ++i) hasher.Update(chunk.data(), 1000);
    unsigned char out[20];
    hasher.Finish(out);
    EXPECT_EQ(ToHex(out, 20), "52783243c1697bdbe16d37f97f68f08325dc1528");
}

TEST(Ripemd160Test, PiecesPaddingAndRestart)
{
    // 55 bytes take one pad byte, 56 an extra block; pieces must not matter.
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"; // 56 bytes
    const Bytes msg = FromText(text);
    Ripemd160Hasher hasher;
    hasher.Update(msg.data(), 1).Update(msg.data() + 1, 0).Update(msg.data() + 1, 54).Update(msg.data() + 55, 1);
    unsigned char out[20];
    hasher.Finish(out);
    EXPECT_EQ(ToHex(out, 20), "12a053384a9c0c88e405a06c27dcf49ada62eb2b");
    // Restart drops the finished state. The text begins with "abc", so its first three bytes must
    // give the digest of that short vector.
    hasher.Restart().Update(msg.data(), 3).Finish(out);
    EXPECT_EQ(ToHex(out, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

TEST(Ripemd160Test, Hash160OfCompressedPublicKey)
{
    // The generator point's compressed encoding; its hash160 is a well-known key id.
    const Bytes pubkey = FromHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    unsigned char sha[32], id[20];
    Sha256Hasher().Update(pubkey.data(), pubkey.size()).Finish(sha);
    Ripemd160Hasher().Update(sha, 32).Finish(id);
    EXPECT_EQ(ToHex(id, 20), "751e76e8199196d454941c45d1b3a323f1433bd6");
}
