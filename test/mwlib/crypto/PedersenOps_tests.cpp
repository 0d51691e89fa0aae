/*
 * Checks Pedersen commitments of the form v·H + r·G, their sums, the sums of blinding factors and
 * the switched blind. Small numbers make the homomorphic identities easy to follow, while fixed
 * hex values pin the exact encodings. The failure cases separate the strict sums, which hand their
 * input straight to the library, from the wrappers that first drop zero entries.
 */
#include <mw/crypto/PedersenOps.h>

#include "mw_crypto_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mwtest;

namespace {
// Turns a small integer into a blinding factor, so the expected sums can be worked out by hand.
BlindingFactor B(uint64_t v) { return BlindingFactor(Scalar(v).GetBigInt()); }
} // namespace

TEST(MwPedersenOps, CommitmentsOfTheGenerators)
{
    // 1·H and 1·G: prefix 9 since H's y is not a square modulo p, 8 for G's.
    EXPECT_EQ(PedersenOps::CommitUnblinded(1).ToHex(),
              "0950929b74c1a04954b78b4b6035e97a5e078a5a0f28ec96d547bfee9ace803ac0");
    EXPECT_EQ(Commitment::CommitTransparent(1), PedersenOps::CommitUnblinded(1));
    // With amount 0 and blind 1 the result is G itself, so the hex after the prefix is G's x
    // coordinate.
    EXPECT_EQ(PedersenOps::Commit(0, B(1)).ToHex(),
              "0879be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    EXPECT_EQ(Commitment::CommitBlinded(B(5), 9), PedersenOps::Commit(9, B(5)));

    // Zero amount with zero blind gives the point at infinity, which has no encoding. The last of
    // the three cases has a valid amount, but its blind equals the group order and is not reduced.
    EXPECT_EQ(CryptoFailure([] { PedersenOps::Commit(0, BlindingFactor()); }), "Failed to create commitment. @ Commit");
    EXPECT_EQ(CryptoFailure([] { PedersenOps::CommitUnblinded(0); }), "Failed to create commitment. @ Commit");
    EXPECT_EQ(CryptoFailure([] { PedersenOps::Commit(1, Blind(ORDER_HEX)); }), "Failed to create commitment. @ Commit");
}

TEST(MwPedersenOps, SumsAreHomomorphic)
{
    const Commitment a = PedersenOps::Commit(30, B(11));
    const Commitment b = PedersenOps::Commit(12, B(4));
    // Amounts and blinds add up independently: 30 + 12 = 42 and 11 + 4 = 15.
    EXPECT_EQ(PedersenOps::PedersenCommitSum({a, b}, {}), PedersenOps::Commit(42, B(15)));
    // Equal amounts cancel, 30 - 30 = 0, and what remains is the blind 11 - 4 = 7.
    EXPECT_EQ(PedersenOps::PedersenCommitSum({a}, {PedersenOps::Commit(30, B(4))}), PedersenOps::Commit(0, B(7)));
    // Order within a list does not matter; a zero commitment among others changes nothing.
    EXPECT_EQ(PedersenOps::SumCommitments({b, Commitment(), a}, {Commitment()}), PedersenOps::Commit(42, B(15)));

    const std::string sum_error = "secp256k1_pedersen_commit_sum error @ PedersenCommitSum";
    // A commitment minus itself is the point at infinity, so the sum fails instead of returning a
    // zero commitment. SumCommitments gives the same error for it, since its shortcut depends on
    // the inputs being zero and not on the result.
    EXPECT_EQ(CryptoFailure([&] { PedersenOps::PedersenCommitSum({a}, {a}); }), sum_error);
    EXPECT_EQ(CryptoFailure([&] { PedersenOps::PedersenCommitSum({}, {}); }), sum_error);
    EXPECT_EQ(CryptoFailure([&] { PedersenOps::SumCommitments({a}, {a}); }), sum_error);
    // Only the sums that skip zeros accept the all-zero commitment.
    EXPECT_EQ(CryptoFailure([&] { PedersenOps::PedersenCommitSum({a, Commitment()}, {}); }),
              "Failed to parse commitment: " + std::string(66, '0') + " @ ToSecp256k1");

    // When no nonzero commitment is left, the result is the all-zero commitment, whereas
    // PedersenCommitSum throws on two empty lists.
    EXPECT_EQ(PedersenOps::SumCommitments({}, {}), Commitment());
    EXPECT_EQ(PedersenOps::SumCommitments({Commitment()}, {Commitment(), Commitment()}), Commitment());
}

TEST(MwPedersenOps, BlindSumsModuloTheOrder)
{
    EXPECT_EQ(PedersenOps::PedersenBlindSum({B(10), B(5)}, {B(3)}), B(12));
    // 1 - 2 wraps to n - 1.
    EXPECT_EQ(PedersenOps::PedersenBlindSum({B(1)}, {B(2)}), Blind(ORDER_MINUS_1_HEX));
    // Unlike a sum of commitments, a sum of blinds may be zero: n - 1 minus itself gives the
    // all-zero factor.
    EXPECT_EQ(PedersenOps::PedersenBlindSum({Blind(ORDER_MINUS_1_HEX)}, {Blind(ORDER_MINUS_1_HEX)}), BlindingFactor());
    EXPECT_EQ(PedersenOps::PedersenBlindSum({}, {}), BlindingFactor());
    EXPECT_EQ(PedersenOps::SumBlindingFactors({}, {}), BlindingFactor());
    EXPECT_EQ(PedersenOps::SumBlindingFactors({BlindingFactor(), B(8)}, {BlindingFactor()}), B(8));
    EXPECT_EQ(CryptoFailure([] { PedersenOps::PedersenBlindSum({Blind(ORDER_HEX)}, {}); }),
              "secp256k1_pedersen_blind_sum error @ PedersenBlindSum");
    // An out-of-range factor is refused in the negative list as well, and the text shows that the
    // wrapper ends up in PedersenBlindSum.
    EXPECT_EQ(CryptoFailure([] { PedersenOps::SumBlindingFactors({B(1)}, {Blind(ORDER_HEX)}); }),
              "secp256k1_pedersen_blind_sum error @ PedersenBlindSum");
}

TEST(MwPedersenOps, BlindSwitch)
{
    // r + SHA-256(commitment to v under r ‖ compressed r·J) mod n, computed independently.
    EXPECT_EQ(PedersenOps::BlindSwitch(B(1), 1).GetBigInt().ToHex(),
              "a5a81902b9259bcdff123e81621e24a710ebe3d112bee6997de71470dc2d8bf6");
    const BlindingFactor r = Blind("3e1f5c9a7b2d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7");
    EXPECT_EQ(PedersenOps::BlindSwitch(r, 12345).GetBigInt().ToHex(),
              "a1f610c2c5abdea2522807db9df1723df5baebb28aeab107b5b9597e11c82caf");
    EXPECT_EQ(PedersenOps::BlindSwitch(r, 12345), PedersenOps::BlindSwitch(r, 12345));
    // The amount is part of the hashed commitment, so the same r gives another switched blind for
    // 12346 than for 12345.
    EXPECT_NE(PedersenOps::BlindSwitch(r, 12346), PedersenOps::BlindSwitch(r, 12345));

    EXPECT_EQ(Commitment::CommitSwitched(r, 12345), PedersenOps::Commit(12345, PedersenOps::BlindSwitch(r, 12345)));
    EXPECT_NE(Commitment::CommitSwitched(r, 12345), PedersenOps::Commit(12345, r));

    // For r = 0 the product r·J is the point at infinity, which has no compressed form to hash.
    EXPECT_EQ(CryptoFailure([] { PedersenOps::BlindSwitch(BlindingFactor(), 5); }),
              "secp256k1_blind_switch failed @ BlindSwitch");
    EXPECT_EQ(CryptoFailure([] { PedersenOps::BlindSwitch(Blind(ORDER_HEX), 5); }),
              "secp256k1_blind_switch failed @ BlindSwitch");
}

TEST(MwPedersenOps, RandomCommitmentsParse)
{
    const Commitment first = Commitment::CommitRandom();
    const Commitment second = Commitment::CommitRandom();
    EXPECT_NE(first, second);
    EXPECT_NO_THROW(PedersenOps::ToPublicKey(first));
}
