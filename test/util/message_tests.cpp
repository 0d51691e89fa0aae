#include <chainparams.h>
#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <script/curve_contexts.h>
#include <util/message.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

TEST(MessageSigningTests, HashLayout)
{
    // An empty message: 0x1a, the prefix and the length byte 0.
    std::vector<unsigned char> bytes{0x1a};
    bytes.insert(bytes.end(), MessageSigningPrefix.begin(), MessageSigningPrefix.end());
    bytes.push_back(0x00);
    EXPECT_EQ(MessageSigningPrefix.size(), 26u);
    EXPECT_EQ(SignedMessageHash(""), DoubleSha256OfBytes(bytes));
    EXPECT_NE(SignedMessageHash("a"), SignedMessageHash("b"));
}

TEST(MessageSigningTests, SignAndVerify)
{
    SelectChainParams("main");
    CKey compressed, uncompressed;
    compressed.GenerateRandom(true);
    uncompressed.Set(compressed.begin(), compressed.end(), false);
    const CPubKey pc = compressed.DerivePubKey(), pu = uncompressed.DerivePubKey();
    const std::string addr_c = FormatDestination(PKHash(pc)), addr_u = FormatDestination(PKHash(pu));

    std::string sig;
    ASSERT_TRUE(SignTextMessage(compressed, "hello", sig));
    EXPECT_EQ(VerifyTextMessage(addr_c, sig, "hello"), MessageVerifyResult::OK);
    EXPECT_EQ(VerifyTextMessage(addr_c, sig, "hellO"), MessageVerifyResult::NOT_SIGNED);
    EXPECT_EQ(VerifyTextMessage(addr_u, sig, "hello"), MessageVerifyResult::NOT_SIGNED);
    std::string sig_u;
    ASSERT_TRUE(SignTextMessage(uncompressed, "hello", sig_u));
    EXPECT_EQ(VerifyTextMessage(addr_u, sig_u, "hello"), MessageVerifyResult::OK);
    EXPECT_EQ(VerifyTextMessage(addr_c, sig_u, "hello"), MessageVerifyResult::NOT_SIGNED);

    EXPECT_EQ(VerifyTextMessage("not an address", sig, "hello"), MessageVerifyResult::INVALID_ADDRESS);
    EXPECT_EQ(VerifyTextMessage(FormatDestination(WitnessV0KeyHash(pc)), sig, "hello"), MessageVerifyResult::ADDRESS_HAS_NO_KEY);
    EXPECT_EQ(VerifyTextMessage(addr_c, "***", "hello"), MessageVerifyResult::MALFORMED_SIGNATURE);
    EXPECT_EQ(VerifyTextMessage(addr_c, Base64Encode(std::vector<unsigned char>(64, 1)), "hello"),
              MessageVerifyResult::KEY_NOT_RECOVERED);
    // A tampered signature byte.
    std::vector<unsigned char> raw = Base64DecodeChars(sig.c_str());
    raw[10] ^= 1;
    const MessageVerifyResult tampered = VerifyTextMessage(addr_c, Base64Encode(raw), "hello");
    EXPECT_TRUE(tampered == MessageVerifyResult::NOT_SIGNED || tampered == MessageVerifyResult::KEY_NOT_RECOVERED);

    SelectChainParams("test");
    EXPECT_EQ(VerifyTextMessage(addr_c, sig, "hello"), MessageVerifyResult::INVALID_ADDRESS);
    SelectChainParams("main");

    CKey invalid;
    std::string untouched = "x";
    EXPECT_FALSE(SignTextMessage(invalid, "hello", untouched));
    EXPECT_EQ(untouched, "x");
    EXPECT_EQ(SigningResultText(SigningResult::OK), "No error");
    EXPECT_EQ(SigningResultText(SigningResult::PRIVATE_KEY_NOT_AVAILABLE), "Private key not available");
    EXPECT_EQ(SigningResultText(SigningResult::SIGNING_FAILED), "Sign failed");
}

// Signing is deterministic (RFC 6979 nonces, low S), so a fixed key and message give one
// signature. The expected texts were computed apart from the library by a small Python
// model: double SHA-256 of the prefix and message, each with its length byte, then
// secp256k1 ECDSA with the RFC 6979 nonce of secret 1 and that hash, S made low, and the
// compact form (header 27 + recovery id, + 4 for a compressed key) in Base64. The model
// reproduces the well-known RFC 6979 signature of secret 1 over SHA-256("Satoshi Nakamoto").
TEST(MessageSigningTests, KnownAnswerSignature)
{
    SelectChainParams("main");
    std::vector<unsigned char> one(32, 0);
    one.back() = 1;
    const struct {
        bool compressed;
        const char* address;
        const char* signature;
    } cases[] = {
        {true, "GsrnxPWr46vw3DdNB96kjk2ffnVLjqHJLc",
         "IO2rR8da0yZeFYajoBPxixGd719pwg1MRIpUrtPk00JWK3qqpDuWEFzw1WTewbq2xdUy4Y2ly1ScMleBxq8Q0Xs="},
        {false, "GvTtyL2J1275pGgLHR8Yg7fjGRaVm2eJdo",
         "HO2rR8da0yZeFYajoBPxixGd719pwg1MRIpUrtPk00JWK3qqpDuWEFzw1WTewbq2xdUy4Y2ly1ScMleBxq8Q0Xs="},
    };
    for (const auto& c : cases) {
        CKey key;
        key.Set(one.begin(), one.end(), c.compressed);
        std::string sig;
        ASSERT_TRUE(SignTextMessage(key, "hello", sig));
        EXPECT_EQ(sig, c.signature);
        EXPECT_EQ(VerifyTextMessage(c.address, c.signature, "hello"), MessageVerifyResult::OK);
    }
}
