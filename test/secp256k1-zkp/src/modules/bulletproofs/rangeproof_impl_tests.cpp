#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "secp256k1-zkp/test_util.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"

using namespace zkp;

TEST(BulletproofRangeproofTest, Smoke) {
    secp256k1_context* ctx = secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    auto* gens = secp256k1_bulletproof_generators_create(ctx, &secp256k1_generator_const_g, 256);
    auto* scratch = secp256k1_scratch_space_create(ctx, 1 << 28);
    unsigned char blind[32], nonce[32], pnonce[32], msg[20] = {1, 2, 3};
    zkp_test::random_bytes(blind, 32);
    zkp_test::random_bytes(nonce, 32);
    std::memcpy(pnonce, nonce, 32);
    blind[0] &= 0x7f;
    for (size_t nbits : {1, 2, 4, 8, 64}) {
        uint64_t value = nbits == 64 ? 123456789 : 1;
        const unsigned char* blinds[1] = {blind};
        unsigned char proof[1319];
        size_t plen = sizeof(proof);
        ASSERT_EQ(secp256k1_bulletproof_rangeproof_prove(ctx, scratch, gens, proof, &plen, nullptr, nullptr, nullptr, &value,
                                                         nullptr, blinds, nullptr, 1, secp256k1_generator_h, nbits, nonce,
                                                         pnonce, nullptr, 0, msg), 1) << nbits;
        secp256k1_pedersen_commitment commit;
        ASSERT_EQ(secp256k1_pedersen_commit(ctx, &commit, blind, value, secp256k1_generator_h, &secp256k1_generator_const_g), 1);
        EXPECT_EQ(secp256k1_bulletproof_rangeproof_verify(ctx, scratch, gens, proof, plen, nullptr, &commit, 1, nbits,
                                                          secp256k1_generator_h, nullptr, 0), 1) << nbits << " " << plen;
        uint64_t v = 0;
        unsigned char b[32], m[20];
        EXPECT_EQ(secp256k1_bulletproof_rangeproof_rewind(ctx, &v, b, proof, plen, 0, &commit, secp256k1_generator_h, nonce, nullptr, 0, m), 1) << nbits;
        EXPECT_EQ(v, value);
        EXPECT_EQ(0, memcmp(b, blind, 32));
        EXPECT_EQ(0, memcmp(m, msg, 20));
    }
    secp256k1_scratch_space_destroy(ctx, scratch);
    secp256k1_bulletproof_generators_destroy(ctx, gens);
    secp256k1_context_destroy(ctx);
}
