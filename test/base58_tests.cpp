#include <base58.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::vector<unsigned char> Hex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}
} // namespace

TEST(Base58Tests, EncodeDecodeTable)
{
    // Hex and Base58 pairs of the common Base58 test table.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        {"000001", "112"},
    };
    for (const auto& [hex, b58] : cases) {
        const std::vector<unsigned char> bytes = Hex(hex);
        EXPECT_EQ(Base58Encode(bytes), b58);
        std::vector<unsigned char> decoded;
        ASSERT_TRUE(Base58Decode(b58, decoded, 256)) << b58;
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(Base58Tests, WhiteSpaceAndInvalidCharacters)
{
    std::vector<unsigned char> out;
    EXPECT_TRUE(Base58Decode(" \t\n\v\f\r skip \r\f\v\n\t ", out, 3));
    EXPECT_EQ(out, Hex("971a55"));
    EXPECT_FALSE(Base58Decode("ski p", out, 3));
    EXPECT_FALSE(Base58Decode("invalidI", out, 100)); // capital I
    EXPECT_FALSE(Base58Decode("invalid0", out, 100)); // zero
    EXPECT_FALSE(Base58Decode(std::string("2g\0" "2g", 5), out, 100));
    EXPECT_TRUE(Base58Decode("2g", out, 1));
    EXPECT_FALSE(Base58Decode("a3gV", out, 2)); // three bytes with a limit of two
    // Leading ones count against the limit before anything else is decoded.
    EXPECT_FALSE(Base58Decode(std::string(22, '1') + "I", out, 21));
    EXPECT_TRUE(Base58Decode(std::string(21, '1'), out, 21));
    EXPECT_EQ(out, std::vector<unsigned char>(21, 0));
}

TEST(Base58Tests, CheckedForm)
{
    const std::vector<unsigned char> payload = Hex("00f54a5851e9372b87810a8e60cdd2e7cfd80b6e31");
    const std::string text = Base58CheckEncode(payload);
    EXPECT_EQ(text, "1PMycacnJaSqwwJqjawXBErnLsZ7RkXUAs");
    std::vector<unsigned char> out;
    ASSERT_TRUE(Base58CheckDecode(text, out, 21));
    EXPECT_EQ(out, payload);
    EXPECT_FALSE(Base58CheckDecode(text, out, 20));
    EXPECT_TRUE(out.empty());
    // A wrong checksum gives false and an empty output.
    std::string broken = text;
    broken.back() = broken.back() == 's' ? 't' : 's';
    out = {1, 2, 3};
    EXPECT_FALSE(Base58CheckDecode(broken, out, 21));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(Base58CheckDecode("1", out, 21)); // shorter than a checksum
    EXPECT_FALSE(Base58CheckDecode(std::string("1PMycacnJaSqwwJqjawXBErnLsZ7RkXUAs\0", 35), out, 21));
}

// Random byte strings of every length up to 80, with leading zeros, come back from their
// Base58 text, and the limit falls exactly at their length (the decoder takes five digits
// at a time, so every length modulo five is covered).
TEST(Base58Tests, RoundTripsAndLimitsAtEveryLength)
{
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245 + 12345;
        return static_cast<unsigned char>(state >> 16);
    };
    for (size_t len = 0; len <= 80; ++len) {
        for (size_t zeros : {size_t{0}, size_t{1}, size_t{3}}) {
            std::vector<unsigned char> bytes(len);
            for (size_t i = 0; i < len; ++i) bytes[i] = i < zeros ? 0 : next();
            const std::string text = Base58Encode(bytes);
            std::vector<unsigned char> out;
            ASSERT_TRUE(Base58Decode(text, out, static_cast<int>(len))) << text;
            EXPECT_EQ(out, bytes) << text;
            if (len > 0) {
                EXPECT_FALSE(Base58Decode(text, out, static_cast<int>(len) - 1)) << text;
            }
        }
    }
    // A very long text fails at its limit without decoding all of it.
    std::vector<unsigned char> out;
    EXPECT_FALSE(Base58Decode(std::string(1 << 20, 'z'), out, 25));
}
