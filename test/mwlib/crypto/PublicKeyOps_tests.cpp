/*
 * Checks public key derivation, scaling and addition against two yardsticks: a reference built
 * directly on the secp256k1 C interface, and small scalars whose results are known, such as 7
 * times 6 being 42. Later tests cover keys that cancel out, negation and the exact text of the
 * refusals. Those texts also show which step of an operation rejects the input.
 */
#include <mw/crypto/PublicKeyOps.h>

#include "mw_crypto_test_util.h"

#include <random.h>

#include <secp256k1.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mwtest;

namespace {

// The system libsecp256k1 as an independent reference.
PublicKey ReferencePubKey(const SecretKey& secret)
{
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_pubkey key;
    // The call returns 1 for secrets from 1 to n - 1. EXPECT is used because an ASSERT cannot
    // return from a function that yields a value.
    EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &key, secret.data()), 1);
    std::vector<uint8_t> out(33);
    // The length goes in as the capacity of the buffer and comes back as the number of bytes
    // written, 33 for the compressed form.
    size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &key, SECP256K1_EC_COMPRESSED);
    secp256k1_context_destroy(ctx);
    return PublicKey(out);
}

SecretKey RandomKey()
{
    // Random bytes form a valid key unless they are zero or reach the group order, which has a
    // negligible chance for 32 bytes.
    SecretKey key;
    RandomBytes(key.data(), 32);
    return key;
}

} // namespace

TEST(MwPublicKeyOps, CalculateAgreesWithTheBaseLibrary)
{
    EXPECT_EQ(PublicKeyOps::Calculate(Scalar(1)).ToHex(), G_COMPRESSED_HEX);
    for (int i = 0; i < 8; ++i) {
        const SecretKey key = RandomKey();
        EXPECT_EQ(PublicKeyOps::Calculate(key), ReferencePubKey(key));
        EXPECT_EQ(PublicKey::FromSecretKey(key), ReferencePubKey(key));
    }
    // The largest valid secret: (n - 1)·G equals -G, so the result has G's x coordinate and the
    // other prefix.
    EXPECT_EQ(PublicKeyOps::Calculate(Key(ORDER_MINUS_1_HEX)), ReferencePubKey(Key(ORDER_MINUS_1_HEX)));
}

TEST(MwPublicKeyOps, MultiplyAndDivide)
{
    const PublicKey key = PublicKeyOps::Calculate(Scalar(12345));
    const SecretKey k = RandomKey();
    EXPECT_EQ(PublicKeyOps::MultiplyKey(key, Scalar(1)), key);
    EXPECT_EQ(PublicKeyOps::MultiplyKey(PublicKeyOps::Calculate(Scalar(7)), Scalar(6)), PublicKeyOps::Calculate(Scalar(42)));
    // Dividing multiplies by the inverse of k modulo the group order, so it undoes the
    // multiplication exactly, with no rounding.
    EXPECT_EQ(PublicKeyOps::DivideKey(PublicKeyOps::MultiplyKey(key, k), k), key);
    EXPECT_EQ(key.Multiply(k).Divide(k), key);
    EXPECT_EQ(PublicKeyOps::DivideKey(PublicKeyOps::Calculate(Scalar(42)), Scalar(6)), PublicKeyOps::Calculate(Scalar(7)));
}

TEST(MwPublicKeyOps, SumsAndDifferences)
{
    const PublicKey p2 = PublicKeyOps::Calculate(Scalar(2));
    const PublicKey p3 = PublicKeyOps::Calculate(Scalar(3));
    const PublicKey p5 = PublicKeyOps::Calculate(Scalar(5));
    const PublicKey p10 = PublicKeyOps::Calculate(Scalar(10));
    // Adding the points adds their scalars: 2 + 3 + 5 = 10, in whichever order they are listed.
    EXPECT_EQ(PublicKeyOps::Add({p2, p3, p5}, {}), p10);
    EXPECT_EQ(PublicKeyOps::Add({p5, p2, p3}, {}), p10);
    EXPECT_EQ(PublicKeyOps::Add({p10}, {p3, p2}), p5);
    EXPECT_EQ(PublicKeyOps::Add({p10}, {p2, p3}), p5);

    // No positive key: the negation, same x and the other prefix.
    const PublicKey negated = PublicKeyOps::Add({}, {p3});
    EXPECT_NE(negated.data()[0], p3.data()[0]);
    EXPECT_TRUE(std::equal(negated.data() + 1, negated.data() + 33, p3.data() + 1));
    // The negated key stands for -3, so 5 + (-3) gives the key of 2.
    EXPECT_EQ(PublicKeyOps::Add({p5, negated}, {}), p2);

    EXPECT_EQ(p5.Add(Scalar(5)), p10);
    EXPECT_EQ(p5.Add(p5), p10);
    // A scalar operand stands for its own public key: 10 - 7 = 3.
    EXPECT_EQ(p10.Subtract(Scalar(7)), p3);
    EXPECT_EQ(p10.Subtract(p5), p5);
    EXPECT_EQ(p5.Subtract(p3), p2);
}

TEST(MwPublicKeyOps, RefusalsCarryTheirTexts)
{
    const PublicKey g = PublicKeyOps::Calculate(Scalar(1));
    std::vector<uint8_t> bad = g.vec();
    // No key encoding starts with 5, so the key built from these bytes fails to parse whatever its
    // x is.
    bad[0] = 0x05;
    const PublicKey bad_key(bad);
    const std::string parse_error = "Failed to parse pubkey: " + bad_key.ToHex() + " @ ToSecp256k1";
    const std::string combine_error = "Failed to combine public keys. @ Add";

    // The two DivideKey cases fail at different steps: the group order is already refused by the
    // inversion, while a zero divisor gets past it and is refused by the multiplication.
    // Subtracting 1 from G leaves the point at infinity and reports the text of Add, which shows
    // that Subtract goes through it.
    const struct {
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {[] { PublicKeyOps::Calculate(SecretKey()); }, "Failed to verify secret key @ Calculate"},
        {[] { PublicKeyOps::Calculate(Key(ORDER_HEX)); }, "Failed to verify secret key @ Calculate"},
        {[&] { PublicKeyOps::MultiplyKey(g, SecretKey()); }, "secp256k1_ec_pubkey_tweak_mul failed @ MultiplyKey"},
        {[&] { PublicKeyOps::MultiplyKey(g, Key(ORDER_HEX)); }, "secp256k1_ec_pubkey_tweak_mul failed @ MultiplyKey"},
        {[&] { PublicKeyOps::DivideKey(g, Key(ORDER_HEX)); }, "secp256k1_ec_privkey_tweak_inv failed @ DivideKey"},
        {[&] { PublicKeyOps::DivideKey(g, SecretKey()); }, "secp256k1_ec_pubkey_tweak_mul failed @ DivideKey"},
        {[&] { PublicKeyOps::Add({g}, {g}); }, combine_error},
        {[] { PublicKeyOps::Add({}, {}); }, combine_error},
        {[&] { PublicKeyOps::MultiplyKey(bad_key, Scalar(2)); }, parse_error},
        {[&] { PublicKeyOps::DivideKey(bad_key, Scalar(2)); }, parse_error},
        {[&] { PublicKeyOps::Add({g}, {bad_key}); }, parse_error},
        {[&] { PublicKeyOps::Add({bad_key}, {}); }, parse_error},
        {[&] { g.Subtract(Scalar(1)); }, combine_error},
    };
    for (const auto& c : cases) EXPECT_EQ(CryptoFailure(c.call), c.expected);
}

TEST(MwPublicKeyOps, RandomKeysDiffer)
{
    // Two random keys coincide with negligible probability, so equal results would mean that the
    // keys are not random.
    EXPECT_NE(PublicKey::Random(), PublicKey::Random());
}
