/*
 * Tests the conversion between output types and their names, and the destinations derived from a
 * public key, with or without a scan secret. The expected keys come straight from the curve
 * library through KeyOfSecret, so the stealth-address results are compared with values computed on
 * a separate path. Small secrets keep that arithmetic easy to follow by hand. The tests share no
 * data; the fixture gives each of them its own VerifyContextHandle.
 */
#include <outputtype.h>
#include <pubkey.h>
#include <script/standard.h>

#include <mw/exceptions/CryptoException.h>

#include <gtest/gtest.h>

#include <secp256k1.h>

namespace {
// The public key of a small secret, made directly with the curve library.
CPubKey KeyOfSecret(unsigned char small, bool compressed)
{
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char secret[32] = {0};
    // Secrets are read big-endian, so setting the last byte makes the secret the number itself: 5
    // yields the point 5G. Zero is not a valid secret and would fail the check below.
    secret[31] = small;
    secp256k1_pubkey point;
    EXPECT_TRUE(secp256k1_ec_pubkey_create(ctx, &point, secret));
    unsigned char out[65];
    // The length is passed in as the buffer's capacity and comes back as the bytes written: 33
    // compressed, 65 uncompressed.
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &point, compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    secp256k1_context_destroy(ctx);
    return CPubKey(out, out + len);
}

secret_key_t<32> Secret(unsigned char fill) { return secret_key_t<32>(std::vector<uint8_t>(32, fill)); }

// Big-endian like KeyOfSecret, so the same small number means the same scalar in both.
secret_key_t<32> SmallSecret(unsigned char v)
{
    std::vector<uint8_t> b(32, 0);
    b[31] = v;
    return secret_key_t<32>(b);
}

// GoogleTest builds a new fixture for each test, so the handle exists before the test body runs
// and is released after it.
class OutputTypeTests : public ::testing::Test
{
    VerifyContextHandle m_handle;
};
} // namespace

TEST_F(OutputTypeTests, Names)
{
    OutputType type = OutputType::LEGACY;
    EXPECT_TRUE(OutputTypeFromName("p2sh-segwit", type));
    EXPECT_EQ(type, OutputType::P2SH_SEGWIT);
    EXPECT_TRUE(OutputTypeFromName("mweb", type));
    EXPECT_EQ(type, OutputType::MWEB);
    // Matching is exact in case and punctuation. A refused name must leave the output argument
    // alone, which the MWEB check after the loop confirms.
    for (const char* bad : {"P2SH-SEGWIT", "p2sh_segwit", "", "Legacy", "bech32m"}) {
        EXPECT_FALSE(OutputTypeFromName(bad, type)) << bad;
    }
    EXPECT_EQ(type, OutputType::MWEB);
    for (OutputType t : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB}) {
        OutputType back;
        ASSERT_TRUE(OutputTypeFromName(OutputTypeName(t), back));
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(OutputTypeName(OutputType::BECH32), "bech32");
    EXPECT_EQ(OutputTypeName(OutputType::LEGACY), "legacy");
}

TEST_F(OutputTypeTests, DestinationsOfKeys)
{
    const CPubKey key = KeyOfSecret(5, true);
    const CPubKey full = KeyOfSecret(5, false);
    const secret_key_t<32> none;
    // Without a scan secret there are three destinations; a secret adds the stealth address as the
    // fourth. An uncompressed key has just one, with or without the secret.
    EXPECT_EQ(AllDestinationsForKey(key, none).size(), 3u);
    EXPECT_EQ(AllDestinationsForKey(key, SmallSecret(3)).size(), 4u);
    EXPECT_EQ(AllDestinationsForKey(full, none).size(), 1u);
    EXPECT_EQ(AllDestinationsForKey(full, SmallSecret(3)).size(), 1u);

    // For an uncompressed key the witness types fall back to the plain key hash.
    EXPECT_TRUE(DestinationForKey(full, OutputType::BECH32, none) == DestinationVariant(PKHash(full)));
    EXPECT_TRUE(DestinationForKey(full, OutputType::P2SH_SEGWIT, none) == DestinationVariant(PKHash(full)));
    EXPECT_TRUE(DestinationForKey(key, OutputType::BECH32, none) == DestinationVariant(WitnessV0KeyHash(key)));
    EXPECT_TRUE(DestinationForKey(key, OutputType::LEGACY, none) == DestinationVariant(PKHash(key)));

    // P2SH-wrapped: the script hash of 00 14 <key hash>.
    CScript witness_program = CScript() << OP_0;
    const KeyId id = key.ComputeKeyId();
    witness_program.AppendPush(std::vector<unsigned char>(id.begin(), id.end()));
    // One byte for OP_0, one for the push length and 20 for the hash.
    ASSERT_EQ(witness_program.size(), 22u);
    EXPECT_TRUE(DestinationForKey(key, OutputType::P2SH_SEGWIT, none) == DestinationVariant(ScriptHash160(witness_program)));
    // The order of the list matters here: the P2SH form is at index 1 and the stealth address
    // comes last.
    const std::vector<DestinationVariant> all = AllDestinationsForKey(key, SmallSecret(3));
    EXPECT_TRUE(all[1] == DestinationVariant(ScriptHash160(witness_program)));
    EXPECT_TRUE(std::holds_alternative<StealthAddress>(all[3]));
}

TEST_F(OutputTypeTests, StealthAddressOfKey)
{
    // Spend key 5G with scan secret 3 gives the scan key 15G.
    const CPubKey key = KeyOfSecret(5, true);
    const StealthAddress a = std::get<StealthAddress>(DestinationForKey(key, OutputType::MWEB, SmallSecret(3)));
    const StealthAddress b = std::get<StealthAddress>(DestinationForKey(key, OutputType::MWEB, SmallSecret(4)));
    EXPECT_TRUE(std::equal(key.begin(), key.end(), a.GetSpendPubKey().data()));
    EXPECT_TRUE(a.GetSpendPubKey() == b.GetSpendPubKey());
    EXPECT_FALSE(a.GetScanPubKey() == b.GetScanPubKey());
    const CPubKey expected = KeyOfSecret(15, true);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.GetScanPubKey().data()));

    // An uncompressed key has no stealth address: its bytes are not a 33-byte point.
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(DestinationForKey(KeyOfSecret(5, false), OutputType::MWEB, SmallSecret(3))));
    // A scan secret at or above the group order is refused by the curve library.
    try {
        DestinationForKey(key, OutputType::MWEB, Secret(0xff));
        // Reached only if the call above returns without throwing.
        FAIL();
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.GetMsg(), "secp256k1_ec_pubkey_tweak_mul failed");
        EXPECT_EQ(e.GetFunction(), "MultiplyKey");
    }
}
