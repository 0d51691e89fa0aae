// The generator table: deterministic, pinned first entries, independent of its size.
#include <gtest/gtest.h>

#include "secp256k1-zkp/src/modules/bulletproofs/generators_impl.h"
#include "secp256k1-zkp/src/util.h"
#include "secp256k1-zkp/test_util.h"
#include "secp256k1_bulletproofs.h"

using namespace zkp;

namespace {
// Compares entries of the generator table as hex of their 64-byte form, which keeps a mismatch
// readable. A table of size n holds n derived generators followed by the caller's blinding
// generator at index n, and the tests pin both parts.
std::string entry(const secp256k1_bulletproof_generators* t, size_t i) {
    unsigned char b[64];
    internal::ge_to_bytes64(b, t->gens[i]);
    return zkp_test::to_hex(b, 64);
}
}  // namespace

TEST(BulletproofGeneratorsTest, TableIsPinnedAndSizeIndependent) {
    secp256k1_context* ctx = secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    secp256k1_bulletproof_generators* t = secp256k1_bulletproof_generators_create(ctx, &secp256k1_generator_const_g, 256);
    ASSERT_NE(t, nullptr);
    // n leaves out the blinding generator, so index 256 below is still a valid entry.
    EXPECT_EQ(t->n, 256u);
    EXPECT_EQ(entry(t, 0), "b34d5fa6b8f3d13849ce5191b7f67618fe5bd12a88b20eac338945667fb3305645764c5127badee8be74c88f9b55fcdd466947217f9985a89e33d492d331026e");
    EXPECT_EQ(entry(t, 1), "628615169242109e9e64d4cb2881609c24b989512ad901aeff75649c375dbd79a2a4ab84fc9fc5172a9d8bd68d1f01304d0193bfc1f4f101f650dcc67460e610");
    EXPECT_EQ(entry(t, 2), "ede06e075e79d0f77b033eb9a921a45b99f39beefea037a21fe9d74f958b10e2b6bca187e838bad2783bb977c1eb184463b14a5cab7a588dc45abe4d98ba40e4");
    EXPECT_EQ(entry(t, 255), "242cdce4b5605f85498c014b78dd29b1ce1a88e361199b5a98be64cff233f9762b351fef76f22d11e5f010d6d5cd4c1a8fbe5229b59d22b45617ebc963b0102b");
    EXPECT_EQ(entry(t, 256), zkp_test::to_hex(secp256k1_generator_const_g.data, 64));

    // A smaller table with another blinding generator has the same leading entries.
    secp256k1_bulletproof_generators* s = secp256k1_bulletproof_generators_create(ctx, &secp256k1_generator_const_h, 3);
    // Equal entries show that neither the table size nor the blinding generator enters the
    // derivation. A change here would make proofs depend on the table they were made with.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(entry(s, i), entry(t, i));
    // With three derived entries the blinding generator moves to index 3.
    EXPECT_EQ(entry(s, 3), zkp_test::to_hex(secp256k1_generator_const_h.data, 64));
    secp256k1_bulletproof_generators_destroy(ctx, s);
    secp256k1_bulletproof_generators_destroy(ctx, t);
    // Destroying a null table is allowed and does nothing.
    secp256k1_bulletproof_generators_destroy(ctx, nullptr);
    EXPECT_DEATH(secp256k1_bulletproof_generators_create(ctx, nullptr, 4), zkp_test::illegal("blinding_gen != NULL"));
    secp256k1_context_destroy(ctx);
}
