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
