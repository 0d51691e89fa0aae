// Generators: constants, the 33-byte form, derivation (pinned against an independent
// model of the map) and argument checks.
#include <gtest/gtest.h>

#include "secp256k1-zkp/test_util.h"
#include "secp256k1_generator.h"
#include "crypto/sha256.h"

using namespace zkp;
using zkp_test::from_hex;
using zkp_test::illegal;
using zkp_test::to_hex;

namespace {

// Tests share the handling of one context per test, created with both capabilities: deriving a
// blinded generator needs the signing part, as the last test shows. Generators are compared
// through hex(), which covers all 64 stored bytes and so both coordinates; a point with the right
// x and the wrong y would not pass.
struct GeneratorTest : ::testing::Test {
    secp256k1_context* ctx = secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    ~GeneratorTest() override { secp256k1_context_destroy(ctx); }
    std::string hex(const secp256k1_generator& g) { return to_hex(g.data, 64); }
};

}  // namespace

TEST_F(GeneratorTest, ConstantsSerializeAndParse) {
    struct Case {
        const secp256k1_generator* gen;
        // The prefix tells the two possible y values of an x apart: G gets 10 and H gets 11. The
        // third entry is already a pointer to a generator, hence no address operator.
        int prefix;
    } cases[] = {{&secp256k1_generator_const_g, 10}, {&secp256k1_generator_const_h, 11}, {secp256k1_generator_h, 11}};
    for (const auto& c : cases) {
        unsigned char ser[33];
        ASSERT_EQ(secp256k1_generator_serialize(ctx, ser, c.gen), 1);
        EXPECT_EQ(ser[0], c.prefix);
        secp256k1_generator back;
        ASSERT_EQ(secp256k1_generator_parse(ctx, &back, ser), 1);
        // The 33 bytes hold only x and the flag, so equality here shows that parsing recovers the
        // right y.
        EXPECT_EQ(hex(back), hex(*c.gen));
        // Prefixes 8, 9 and 12 are not generator forms.
        for (unsigned char bad : {8, 9, 12, 2}) {
            // Only the first byte changes. The x that was just accepted stays in place, so the
            // prefix alone causes the rejection.
            ser[0] = bad;
            EXPECT_EQ(secp256k1_generator_parse(ctx, &back, ser), 0);
        }
    }
}

TEST_F(GeneratorTest, HIsTheHashOfG) {
    // Builds the 65-byte uncompressed encoding of G, 04 followed by x and y, as the hash input.
    // The digest is H's x coordinate, so only the first 32 bytes of H are compared.
    unsigned char u[65] = {0x04}, h[32];
    std::memcpy(u + 1, secp256k1_generator_const_g.data, 64);
    Sha256Hasher().Update(u, 65).Finish(h);
    EXPECT_EQ(to_hex(h, 32), to_hex(secp256k1_generator_const_h.data, 32));
}

TEST_F(GeneratorTest, ParseRejectsBadX) {
    // x = p, x above p, and an x with x^3 + 7 not a square (x = 5).
    for (const char* x : {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                          "0000000000000000000000000000000000000000000000000000000000000005"}) {
        // 0a is a valid generator prefix, so a rejection can only come from x.
        auto in = from_hex(std::string("0a") + x);
        secp256k1_generator g;
        EXPECT_EQ(secp256k1_generator_parse(ctx, &g, in.data()), 0) << x;
    }
}

TEST_F(GeneratorTest, DerivationMatchesModel) {
    struct {
        std::string key, point;
    } cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "eececc507afa39bcded2c67dc921115c5ebc290d85caa2eab0c61428214f534182bce09d1e023bb9b5b34caf60e68ff432f2c99fb465b8bdebbfb0eb52c0613f"},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         "8612c057e21114dccc023ee35e7e69b145121155b5af8fe7757bcf61ddfb8db5ab659c0bdae04e80afa54f3c5ae847d06b124774b3dbb98389bd94f7a29ac03f"},
    };
    // Each key is derived twice into separate objects, which shows that the result depends on the
    // key alone. Both coordinates are pinned, so a changed choice of y is caught too.
    for (const auto& c : cases) {
        auto key = from_hex(c.key);
        secp256k1_generator g1, g2;
        ASSERT_EQ(secp256k1_generator_generate(ctx, &g1, key.data()), 1);
        ASSERT_EQ(secp256k1_generator_generate(ctx, &g2, key.data()), 1);
        EXPECT_EQ(hex(g1), c.point);
        EXPECT_EQ(hex(g2), c.point);
    }
}

TEST_F(GeneratorTest, BlindedDerivationAddsBlindTimesG) {
    auto key = zkp_test::random32();
    secp256k1_generator plain, blinded;
    ASSERT_EQ(secp256k1_generator_generate(ctx, &plain, key.data()), 1);
    unsigned char zero[32] = {};
    // A zero blinding factor is accepted here and adds nothing, so the result equals the plain
    // derivation.
    ASSERT_EQ(secp256k1_generator_generate_blinded(ctx, &blinded, key.data(), zero), 1);
    EXPECT_EQ(hex(blinded), hex(plain));

    auto b = zkp_test::random32();
    // Keeps the factor below 2^255 and so below n; otherwise the call could be refused.
    b[0] &= 0x7f;
    ASSERT_EQ(secp256k1_generator_generate_blinded(ctx, &blinded, key.data(), b.data()), 1);
    // blinded - plain == b·G, checked as public keys.
    secp256k1_pubkey bg, pp, bp;
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &bg, b.data()), 1);
    // Copying raw bytes works only while generators and public keys of this library store a point
    // in the same 64-byte layout.
    std::memcpy(pp.data, plain.data, 64);
    std::memcpy(bp.data, blinded.data, 64);
    const secp256k1_pubkey* ins[2] = {&pp, &bg};
    secp256k1_pubkey sum;
    // The relation is checked as plain + b·G = blinded, which needs just an addition of public
    // keys and no subtraction.
    ASSERT_EQ(secp256k1_ec_pubkey_combine(ctx, &sum, ins, 2), 1);
    EXPECT_EQ(to_hex(sum.data, 64), to_hex(bp.data, 64));

    // A blinding factor not below n is refused.
    std::memset(b.data(), 0xff, 32);
    // 32 bytes of 0xff make 2^256 - 1, which is larger than n.
    EXPECT_EQ(secp256k1_generator_generate_blinded(ctx, &blinded, key.data(), b.data()), 0);
}

TEST_F(GeneratorTest, ArgumentChecks) {
    unsigned char buf[33] = {};
    auto key = zkp_test::random32();
    secp256k1_generator g;
    EXPECT_DEATH(secp256k1_generator_parse(ctx, nullptr, buf), illegal("gen != NULL"));
    EXPECT_DEATH(secp256k1_generator_parse(ctx, &g, nullptr), illegal("input != NULL"));
    EXPECT_DEATH(secp256k1_generator_serialize(ctx, nullptr, &g), illegal("output != NULL"));
    EXPECT_DEATH(secp256k1_generator_serialize(ctx, buf, nullptr), illegal("gen != NULL"));
    EXPECT_DEATH(secp256k1_generator_generate(ctx, nullptr, key.data()), illegal("gen != NULL"));
    EXPECT_DEATH(secp256k1_generator_generate(ctx, &g, nullptr), illegal("key32 != NULL"));
    EXPECT_DEATH(secp256k1_generator_generate_blinded(ctx, &g, key.data(), nullptr), illegal("blind32 != NULL"));
    // A context made for verification only lacks the table for multiplying G, which blinding
    // needs. All pointers are valid here, so the context check is the one that fires.
    secp256k1_context* vonly = secp256k1_context_create(CONTEXT_VERIFY);
    EXPECT_DEATH(secp256k1_generator_generate_blinded(vonly, &g, key.data(), key.data()),
                 illegal("secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx)"));
    // The calls that abort run in child processes, so the context is still alive in this one and
    // has to be released.
    secp256k1_context_destroy(vonly);
}
