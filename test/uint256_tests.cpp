/*
 * Checks the fixed-width byte blobs from outside: hex text runs from the last stored byte to the
 * first, parsing takes loose input, ordering compares stored bytes and 64-bit words are read
 * little-endian. Values are built through data(), a byte vector or hex text and then compared
 * through ToHex or ==. A vector of the wrong length must end the process, so that is tested with
 * death tests.
 */
#include <uint256.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Uint256Test, DisplayHexReversesStoredBytes)
{
    uint256 one;
    one.data()[0] = 0x01;
    EXPECT_EQ(one.ToHex(), std::string(63, '0') + "1");
    EXPECT_EQ(one.ToDisplayHex(), one.ToHex());
    EXPECT_EQ(uint256S("0x1"), one);

    // Byte 0 is 0x00 and byte 19 is 0x13, so the text begins with 13 and ends with 00.
    std::vector<unsigned char> bytes(20);
    for (int i = 0; i < 20; ++i) bytes[i] = uint8_t(i);
    const uint160 h(bytes);
    EXPECT_EQ(h.ToHex(), "131211100f0e0d0c0b0a09080706050403020100");
    EXPECT_EQ(uint160().ToHex(), std::string(40, '0'));
}

TEST(Uint256Test, LenientHexParsing)
{
    const struct {
        std::string text;
        std::string display;
    } cases[] = {
        {" \t0X00ff", std::string(62, '0') + "ff"},
        {"zz", std::string(64, '0')},
        {"", std::string(64, '0')},
        {"12g34", std::string(62, '0') + "12"},
        {"abc", std::string(61, '0') + "abc"},
        {"\n\v\f\r 0xDEADbeef", std::string(56, '0') + "deadbeef"},
        {"0x", std::string(64, '0')},
        // 66 digits: the last 64 are kept.
        {"ab" + std::string(63, '0') + "1", std::string(63, '0') + "1"},
    };
    for (const auto& c : cases) {
        uint256 v;
        v.data()[5] = 0x77; // parsing starts from zero
        v.SetFromHex(c.text);
        EXPECT_EQ(v.ToHex(), c.display) << "[" << c.text << "]";
        EXPECT_EQ(uint256S(c.text.c_str()), v);
    }
    const std::string full = "fe6292b96f50e23d08b419939131c404e37c1f83f15a4108ba68ae2f683c1c9e";
    EXPECT_EQ(uint256S("0x" + full).ToHex(), full);
}

TEST(Uint256Test, OrderIsByStoredBytesNotByValue)
{
    uint256 a, b;
    // As displayed numbers a is 1 and b is ff followed by 62 zeros, yet b sorts first: byte 0
    // decides, 0x00 against 0x01.
    a.data()[0] = 0x01;
    b.data()[31] = 0xff;
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a < b);
    EXPECT_NE(a, b);
    uint256 c = a;
    EXPECT_EQ(a, c);
    EXPECT_FALSE(a.IsNull());
    c.SetNull();
    EXPECT_TRUE(c.IsNull());
}

TEST(Uint256Test, LittleEndianWords)
{
    // The rightmost 16 digits fill bytes 0 to 7, so word 0 is the right end of the text and word 3
    // the left end.
    const uint256 v = uint256S("0x2021222324252627" "18191a1b1c1d1e1f" "1011121314151617" "08090a0b0c0d0e0f");
    EXPECT_EQ(v.GetUint64(0), 0x08090a0b0c0d0e0fULL);
    EXPECT_EQ(v.GetUint64(3), 0x2021222324252627ULL);
}

TEST(Uint256Test, WrongLengthVectorIsAProgramFault)
{
    EXPECT_DEATH(uint256(std::vector<unsigned char>(31)), "vch.size\\(\\) == sizeof\\(m_data\\)");
    EXPECT_DEATH(uint160(std::vector<unsigned char>(32)), "vch.size\\(\\) == sizeof\\(m_data\\)");
}

} // namespace
