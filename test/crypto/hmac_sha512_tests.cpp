/*
 * Checks HMAC-SHA512 against the RFC 4231 cases and against OpenSSL, with the message written
 * whole or in pieces. The key goes in at construction, Write calls can be chained, and Finish
 * delivers 64 bytes. The last test inspects what a destroyed object leaves in its storage.
 */
#include <crypto/hmac_sha512.h>

#include "crypto_test_util.h"
#include "hmac_tests_data.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace crypto_test;

TEST(HmacSha512Test, Rfc4231)
{
    for (const auto& c : Rfc4231Cases()) {
        unsigned char out[64];
        HmacSha512(c.key.data(), c.key.size()).Write(c.data.data(), c.data.size()).Finish(out);
        // The expected string sets the compared length, which is 32 digits in the truncated case
        // and 128 otherwise.
        EXPECT_EQ(ToHex(out, 64).substr(0, c.mac512.size()), c.mac512);
    }
}

TEST(HmacSha512Test, KeyLengthsAroundTheBlockAndPiecewiseWrites)
{
    std::mt19937_64 rng(12);
    // An empty key, keys up to and past the 128-byte block (129 is hashed first).
    for (size_t key_len : {0, 1, 64, 127, 128, 129, 200}) {
        const Bytes key = RandomBytes(rng, key_len);
        const Bytes msg = RandomBytes(rng, 300);
        unsigned char ref[64];
        unsigned int n = 0;
        HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), ref, &n);
        HmacSha512 mac(key.data(), key.size());
        // The empty write in the middle must change nothing, so 100 + 0 + 200 bytes equal the 300
        // given to OpenSSL at once.
        mac.Write(msg.data(), 100).Write(msg.data() + 100, 0).Write(msg.data() + 100, 200);
        unsigned char out[64];
        mac.Finish(out);
        EXPECT_EQ(ToHex(out, 64), ToHex(ref, 64)) << key_len;
    }
}

TEST(HmacSha512Test, PadStatesAreWipedOnDestruction)
{
    const Bytes key(40, 0xa5), msg(200, 0x77);
    const Bytes left = BytesLeftAfterDestruction<HmacSha512>(
        [&](HmacSha512& mac) {
            unsigned char out[64];
            mac.Write(msg.data(), msg.size()).Finish(out);
        },
        key.data(), key.size());
    // The byte counts of the two hashers are all that remains.
    EXPECT_EQ(ToHex(left).find("a5"), std::string::npos);
    // Two 64-bit counts take 16 bytes, so more nonzero bytes than that would mean other state has
    // survived.
    EXPECT_LE(NonZeroBytes(left), 2 * sizeof(uint64_t));
}
