/*
 * Checks secret key arithmetic on secp256k1 by comparing chained additions and multiplications
 * with results worked out by hand, and with the same steps done on public keys. A second test
 * offers keys and tweaks that can't be used and compares the failure text, which names the library
 * call and the method that made it.
 */
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SecretKeyOps.h>

#include "mw_crypto_test_util.h"

#include <gtest/gtest.h>

using namespace mwtest;

TEST(MwSecretKeyOps, ChainedTweaksModuloTheOrder)
{
    EXPECT_EQ(SecretKeyOps::From(Scalar(7)).Add(Scalar(5)).GetKey(), Scalar(12));
    EXPECT_EQ(SecretKeyOps::From(Scalar(7)).Mul(Scalar(6)).Add(Scalar(8)).GetKey(), Scalar(50));
    // The sum wraps past the order: (n - 1) + 2 = n + 1, which is 1 modulo n.
    EXPECT_EQ(SecretKeyOps::From(Key(ORDER_MINUS_1_HEX)).Add(Scalar(2)).GetKey(), Scalar(1));
    // (n - 1)² = 1
    EXPECT_EQ(SecretKeyOps::From(Key(ORDER_MINUS_1_HEX)).Mul(Key(ORDER_MINUS_1_HEX)).GetKey(), Scalar(1));
    const SecretKey k = Key("1d291aba31bc518b108daca904d3c48412c06d13fd94f9cf372496dd23da4586");
    EXPECT_EQ(SecretKeyOps::From(k).Mul(Scalar(1)).GetKey(), k);

    // The public keys follow: (k·3 + 4)·G = 3·(k·G) + 4·G.
    const SecretKey tweaked = SecretKeyOps::From(k).Mul(Scalar(3)).Add(Scalar(4)).GetKey();
    EXPECT_EQ(PublicKeyOps::Calculate(tweaked),
              PublicKeyOps::Add({PublicKeyOps::MultiplyKey(PublicKeyOps::Calculate(k), Scalar(3)),
                                 PublicKeyOps::Calculate(Scalar(4))},
                                {}));
}

TEST(MwSecretKeyOps, RefusedTweaksLeaveTheWorkingKey)
{
    EXPECT_EQ(CryptoFailure([] { SecretKeyOps::From(SecretKey()); }), "secp256k1_ec_seckey_verify failed @ From");
    EXPECT_EQ(CryptoFailure([] { SecretKeyOps::From(Key(ORDER_HEX)); }), "secp256k1_ec_seckey_verify failed @ From");

    // One object takes the refused tweaks in turn, so the final GetKey shows that a failed call
    // left the key at 2.
    SecretKeyOps ops = SecretKeyOps::From(Scalar(2));
    // 2 + (n - 2) = 0 is no secret key.
    EXPECT_EQ(CryptoFailure([&] { ops.Add(SecretKeyOps::From(Key(ORDER_MINUS_1_HEX)).Add(Key(ORDER_MINUS_1_HEX)).GetKey()); }),
              "secp256k1_ec_privkey_tweak_add failed @ Add");
    // A tweak of n is out of range and refused, although 2 + n would reduce to the valid key 2.
    EXPECT_EQ(CryptoFailure([&] { ops.Add(Key(ORDER_HEX)); }), "secp256k1_ec_privkey_tweak_add failed @ Add");
    EXPECT_EQ(CryptoFailure([&] { ops.Mul(SecretKey()); }), "secp256k1_ec_privkey_tweak_mul failed @ Mul");
    EXPECT_EQ(CryptoFailure([&] { ops.Mul(Key(ORDER_HEX)); }), "secp256k1_ec_privkey_tweak_mul failed @ Mul");
    EXPECT_EQ(ops.GetKey(), Scalar(2));
}
