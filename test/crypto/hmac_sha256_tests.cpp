/*
 * Checks HMAC-SHA256 against the RFC 4231 cases and against OpenSSL. A MAC object is keyed in its
 * constructor, fed by chained Write calls and ended by Finish, which writes 32 bytes. Copying a
 * half-fed object and wiping its state on destruction are tested as well.
 */
#include <crypto/hmac_sha256.h>

#include "crypto_test_util.h"
#include "hmac_tests_data.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace crypto_test;

TEST(HmacSha256Test, Rfc4231)
{
    for (const auto& c : Rfc4231Cases()) {
        unsigned char out[32];
        HmacSha256(c.key.data(), c.key.size()).Write(c.data.data(), c.data.size()).Finish(out);
        // Compares only as many hex digits as the case lists, so the truncated case checks 32 of
        // the 64.
        EXPECT_EQ(ToHex(out, 32).substr(0, c.mac256.size()), c.mac256);
    }
}

TEST(HmacSha256Test, KeyLengthsAroundTheBlockAndCopies)
{
    std::mt19937_64 rng(13);
    // Lengths 63, 64 and 65 straddle SHA-256's 64-byte block, and HMAC hashes longer keys first.
    for (size_t key_len : {0, 1, 32, 63, 64, 65, 100}) {
        const Bytes key = RandomBytes(rng, key_len);
        const Bytes msg = RandomBytes(rng, 150);
        unsigned char ref[32];
        unsigned int n = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), ref, &n);
        // A keyed MAC copied part-way serves two messages with the same prefix.
        HmacSha256 mac(key.data(), key.size());
        mac.Write(msg.data(), 70);
        HmacSha256 copy = mac;
        unsigned char out[32];
        // The original finishes before the copy goes on, so state shared between them would spoil
        // the second result.
        mac.Write(msg.data() + 70, 80).Finish(out);
        EXPECT_EQ(ToHex(out, 32), ToHex(ref, 32)) << key_len;
        copy.Write(msg.data() + 70, 80).Finish(out);
        EXPECT_EQ(ToHex(out, 32), ToHex(ref, 32)) << key_len;
    }
}

TEST(HmacSha256Test, PadStatesAreWipedOnDestruction)
{
    const Bytes key(100, 0xa5), msg(70, 0x77);
    const Bytes left = BytesLeftAfterDestruction<HmacSha256>(
        [&](HmacSha256& mac) {
            unsigned char out[32];
            mac.Write(msg.data(), msg.size()).Finish(out);
        },
        key.data(), key.size());
    EXPECT_EQ(NonZeroBytes(left), 0u);
}
