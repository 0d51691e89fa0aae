/*
 * Exercises the conversions between the wallet-side byte types and the parsed secp256k1
 * structures. Malformed input has to throw with the offending bytes as hex in the message, and
 * well-formed input has to come back unchanged after a round trip. The points for the round trips
 * come from PublicKeyOps and PedersenOps, so the prefixes of both encodings are covered.
 */
#include <mw/crypto/ConversionOps.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/PublicKeyOps.h>

#include "mw_crypto_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mwtest;

TEST(MwConversionOps, RefusedInputsCarryTheirHex)
{
    const PublicKey zero_key;
    std::vector<uint8_t> bad_prefix = Hex(G_COMPRESSED_HEX);
    // A prefix of 4 announces an uncompressed point of 65 bytes, so it cannot start a key of 33.
    bad_prefix[0] = 0x04;
    // The x coordinate is valid, but commitments start with 8 or 9, so the prefix of a compressed
    // public key is refused.
    const Commitment pubkey_prefix(Hex(G_COMPRESSED_HEX));
    std::vector<uint8_t> off_curve(33, 0);
    // The prefix is a valid one, which leaves the x coordinate as the reason for the refusal.
    off_curve[0] = 0x08;
    off_curve[32] = 5; // x = 5: 5^3 + 7 = 132 has no square root modulo p

    const struct {
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {[&] { ConversionOps::ToSecp256k1(zero_key); },
         "Failed to parse pubkey: " + std::string(66, '0') + " @ ToSecp256k1"},
        {[&] { ConversionOps::ToSecp256k1(PublicKey(bad_prefix)); },
         "Failed to parse pubkey: " + EncodeHex(bad_prefix) + " @ ToSecp256k1"},
        {[&] { ConversionOps::ToSecp256k1(pubkey_prefix); },
         "Failed to parse commitment: " + G_COMPRESSED_HEX + " @ ToSecp256k1"},
        {[&] { ConversionOps::ToSecp256k1(Commitment(off_curve)); },
         "Failed to parse commitment: " + EncodeHex(off_curve) + " @ ToSecp256k1"},
        // Conversion to a key parses first, so a bad commitment never reaches the
        // conversion text.
        {[&] { ConversionOps::ToPublicKey(pubkey_prefix); },
         "Failed to parse commitment: " + G_COMPRESSED_HEX + " @ ToSecp256k1"},
        {[&] { ConversionOps::ToSecp256k1(std::vector<PublicKey>{PublicKeyOps::Calculate(Scalar(3)), zero_key}); },
         "Failed to parse pubkey: " + std::string(66, '0') + " @ ToSecp256k1"},
    };
    for (const auto& c : cases) EXPECT_EQ(CryptoFailure(c.call), c.expected);
}

TEST(MwConversionOps, RoundTripsGiveBackTheSameBytes)
{
    // The blind is three times the amount, so k = 7 commits to 7 under the blind 21; neither is
    // ever zero.
    for (uint64_t k : {1u, 2u, 7u, 1000u}) {
        const PublicKey key = PublicKeyOps::Calculate(Scalar(k));
        EXPECT_EQ(ConversionOps::ToPublicKey(ConversionOps::ToSecp256k1(key)), key);

        const Commitment commitment = PedersenOps::Commit(k, BlindingFactor(Scalar(k * 3).GetBigInt()));
        // The commitment prefix tells whether y is a square modulo p, which is not the parity that
        // a public key prefix records. Converting to a key therefore has to work out the prefix
        // anew and cannot map 8 to 2 and 9 to 3.
        EXPECT_TRUE(commitment.data()[0] == 8 || commitment.data()[0] == 9);
        EXPECT_EQ(ConversionOps::ToCommitment(ConversionOps::ToSecp256k1(commitment)), commitment);

        // The same point as a public key: same x, prefix by the parity of y.
        const PublicKey as_key = ConversionOps::ToPublicKey(commitment);
        EXPECT_TRUE(as_key.data()[0] == 2 || as_key.data()[0] == 3);
        EXPECT_TRUE(std::equal(as_key.data() + 1, as_key.data() + 33, commitment.data() + 1));
        EXPECT_EQ(PedersenOps::ToPublicKey(commitment), as_key);
        EXPECT_EQ(PublicKey::FromCommitment(commitment), as_key);
    }

    // The blinding-only commitment to 1·G is G itself.
    const Commitment g = PedersenOps::Commit(0, BlindingFactor(Scalar(1).GetBigInt()));
    EXPECT_EQ(ConversionOps::ToPublicKey(g).ToHex(), G_COMPRESSED_HEX);

    std::vector<uint8_t> sig_bytes(64);
    // The products wrap modulo 256 (i = 37 gives 259, stored as 3), yet the 64 bytes all differ,
    // so a swapped or shifted byte would show.
    for (size_t i = 0; i < sig_bytes.size(); ++i) sig_bytes[i] = uint8_t(i * 7);
    const Signature signature(sig_bytes);
    EXPECT_EQ(ConversionOps::ToSignature(ConversionOps::ToSecp256k1(signature)), signature);

    EXPECT_TRUE(ConversionOps::ToSecp256k1(std::vector<PublicKey>{}).empty());
    EXPECT_TRUE(ConversionOps::ToSecp256k1(std::vector<Commitment>{}).empty());
}

TEST(MwConversionOps, CompactEcdsaForms)
{
    // r = 1, s = 2: a well-formed compact signature.
    std::vector<uint8_t> bytes(64, 0);
    // Both halves are big-endian: byte 31 is the lowest byte of r and byte 63 the lowest byte of
    // s.
    bytes[31] = 1;
    bytes[63] = 2;
    const CompactSignature compact(bytes);
    const secp256k1_ecdsa_signature parsed = ConversionOps::ToSecp256k1(compact);
    EXPECT_EQ(ConversionOps::ToCompact(parsed), compact);
    // This overload takes the raw 64 bytes of the parsed structure wrapped in a Signature, not
    // bytes in compact form.
    EXPECT_EQ(ConversionOps::ToCompact(Signature(std::vector<uint8_t>(parsed.data, parsed.data + 64))), compact);
    EXPECT_EQ(ConversionOps::ToSecp256k1(std::vector<CompactSignature>{compact, compact}).size(), 2u);

    // An r at or above the group order does not parse.
    const std::vector<uint8_t> order = Hex(ORDER_HEX);
    // Overwrites r with the group order itself, the smallest value out of range, and leaves s = 2.
    std::copy(order.begin(), order.end(), bytes.begin());
    const CompactSignature overflow(bytes);
    EXPECT_EQ(CryptoFailure([&] { ConversionOps::ToSecp256k1(overflow); }),
              "Failed to parse signature: " + overflow.ToHex() + " @ ToSecp256k1");
}
