// The RFC 6979 generator against the system library's nonce function, and the ChaCha20
// scalar pairs against RFC 8439's key-stream vectors.
#include "secp256k1-zkp/src/hash.h"

#include <secp256k1.h>

#include <gtest/gtest.h>

#include "secp256k1-zkp/test_util.h"

using namespace zkp::internal;
using zkp_test::from_hex;
using zkp_test::to_hex;

TEST(Rfc6979Test, DrawsMatchTheSystemNonceFunction) {
    // The system function keys the generator with key ‖ message and returns draw number
    // `attempt`; ours yields the same sequence of 32-byte draws.
    for (int round = 0; round < 5; ++round) {
        auto key = zkp_test::random32(), msg = zkp_test::random32();
        unsigned char material[64];
        std::memcpy(material, key.data(), 32);
        std::memcpy(material + 32, msg.data(), 32);
        Rfc6979HmacSha256 rng(material, 64);
        for (unsigned attempt = 0; attempt < 4; ++attempt) {
            unsigned char ours[32], theirs[32];
            rng.Generate(ours, 32);
            ASSERT_EQ(secp256k1_nonce_function_rfc6979(theirs, msg.data(), key.data(), nullptr, nullptr, attempt), 1);
            EXPECT_EQ(to_hex(ours, 32), to_hex(theirs, 32)) << attempt;
        }
    }
}

TEST(Rfc6979Test, LongRequestsChainBlocks) {
    unsigned char m[3] = {1, 2, 3};
    Rfc6979HmacSha256 a(m, 3), b(m, 3);
    unsigned char long_out[80], first[32];
    a.Generate(long_out, 80);
    b.Generate(first, 32);
    EXPECT_EQ(to_hex(long_out, 32), to_hex(first, 32));
    EXPECT_NE(to_hex(long_out + 32, 32), to_hex(first, 32));
}

TEST(ChaChaScalarsTest, Rfc8439KeyStreamBlocks) {
    // RFC 8439 appendix A.1, test vectors 1 and 2: all-zero key and nonce, counters 0 and 1.
    unsigned char seed[32] = {};
    struct {
        uint64_t idx;
        const char* block;
    } cases[] = {
        {0, "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
        {1, "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
            "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
    };
    for (const auto& c : cases) {
        Scalar a, b;
        chacha20_scalars(a, b, seed, c.idx);
        unsigned char out[64];
        sc_get_b32(out, a);
        sc_get_b32(out + 32, b);
        EXPECT_EQ(to_hex(out, 64), c.block);
    }
}
