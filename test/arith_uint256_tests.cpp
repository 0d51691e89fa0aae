#include <arith_uint256.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

using u128 = unsigned __int128;

arith_uint256 From128(u128 v)
{
    return (arith_uint256(uint64_t(v >> 64)) << 64) + arith_uint256(uint64_t(v));
}

u128 Low128(const arith_uint256& a)
{
    return (u128(a.Word(3)) << 96) | (u128(a.Word(2)) << 64) | (u128(a.Word(1)) << 32) | a.Word(0);
}

TEST(ArithUint256Test, CompactDecoding)
{
    const struct {
        uint32_t compact;
        const char* hex; // display hex of the value
        bool negative;
        bool overflow;
    } cases[] = {
        {0x01123456, "12", false, false},
        {0x02123456, "1234", false, false},
        {0x03123456, "123456", false, false},
        {0x04123456, "12345600", false, false},
        {0x04923456, "12345600", true, false},
        {0x01003456, "0", false, false},
        {0x00923456, "0", true, false},
        {0xff123456, "0", false, true},
        {0x1d00ffff, "ffff0000000000000000000000000000000000000000000000000000", false, false},
        {0x20123456, "1234560000000000000000000000000000000000000000000000000000000000", false, false},
        {0x21010000, "0", false, true},
        {0x207fffff, "7fffff0000000000000000000000000000000000000000000000000000000000", false, false},
    };
    for (const auto& c : cases) {
        bool negative = !c.negative, overflow = !c.overflow;
        arith_uint256 v;
        v.SetFromCompact(c.compact, &negative, &overflow);
        std::string want(64 - std::string(c.hex).size(), '0');
        want += c.hex;
        EXPECT_EQ(v.ToHex(), want) << std::hex << c.compact;
        EXPECT_EQ(negative, c.negative) << std::hex << c.compact;
        EXPECT_EQ(overflow, c.overflow) << std::hex << c.compact;
        // The flag outputs are optional.
        arith_uint256 w;
        w.SetFromCompact(c.compact);
        EXPECT_EQ(w, v);
    }
}

TEST(ArithUint256Test, CompactEncoding)
{
    EXPECT_EQ(arith_uint256(0x80).ToCompact(), 0x02008000u);
    EXPECT_EQ(arith_uint256(0).ToCompact(), 0u);
    EXPECT_EQ(arith_uint256(0).ToCompact(true), 0u);
    EXPECT_EQ(arith_uint256(0x12345600).ToCompact(), 0x04123456u);
    EXPECT_EQ(arith_uint256(0x12345600).ToCompact(true), 0x04923456u);
    EXPECT_EQ(arith_uint256(0x12).ToCompact(), 0x01120000u);
    EXPECT_EQ((arith_uint256(0xffff) << 208).ToCompact(), 0x1d00ffffu);
    // The largest value encodes without tripping the encoder's checks.
    EXPECT_EQ((arith_uint256(0) - arith_uint256(1)).ToCompact(), 0x2100ffffu);
    // Decoding what was encoded gives the value truncated to three mantissa bytes.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        const arith_uint256 v = arith_uint256(rng()) << unsigned(rng() % 200);
        const uint32_t compact = v.ToCompact();
        arith_uint256 back;
        back.SetFromCompact(compact);
        const unsigned size = compact >> 24;
        const unsigned drop = size > 3 ? 8 * (size - 3) : 0;
        EXPECT_EQ(back, (v >> drop) << drop);
        EXPECT_EQ(compact & 0x00800000, 0u);
    }
}

TEST(ArithUint256Test, DivisionByZeroThrowsAndZeroesTheOperand)
{
    arith_uint256 a(1234);
    try {
        a /= arith_uint256(0);
        FAIL();
    } catch (const uint_error& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    EXPECT_EQ(a, arith_uint256(0));
    EXPECT_EQ(arith_uint256(7) / arith_uint256(8), arith_uint256(0));
}

TEST(ArithUint256Test, ArithmeticAgreesWith128BitIntegers)
{
    std::mt19937_64 rng(99);
    for (int i = 0; i < 2000; ++i) {
        const u128 x = (u128(rng()) << 64) | rng();
        const u128 y = ((u128(rng() >> (rng() % 64))) << (rng() % 64)) | 1;
        const uint32_t m = uint32_t(rng());
        const unsigned s = unsigned(rng() % 128);
        const arith_uint256 ax = From128(x), ay = From128(y);
        EXPECT_EQ(Low128(ax / ay), x / y);
        EXPECT_EQ(Low128(ax >> s), x >> s);
        EXPECT_EQ(Low128((ax << s) >> s), x);
        // Products of 64-bit halves stay within 128 bits.
        const u128 xl = uint64_t(x), yl = uint64_t(y);
        EXPECT_EQ(Low128(From128(xl) * From128(yl)), xl * yl);
        EXPECT_EQ(Low128(From128(xl) * m), xl * m);
        EXPECT_EQ(ax.CompareWith(ay), x < y ? -1 : (x > y ? 1 : 0));
    }
}

TEST(ArithUint256Test, WideValuesShiftMultiplyAndDivide)
{
    const arith_uint256 one(1);
    EXPECT_EQ((one << 255).SignificantBits(), 256u);
    EXPECT_EQ((one << 256), arith_uint256(0));
    EXPECT_EQ((one << 255) >> 300, arith_uint256(0));
    EXPECT_EQ(arith_uint256(0).SignificantBits(), 0u);
    // (2^200 + 5) * 3 / 3, with the product's high word set.
    const arith_uint256 big = (one << 200) + arith_uint256(5);
    EXPECT_EQ((big * arith_uint256(3)) / arith_uint256(3), big);
    EXPECT_EQ((big * 3u) / arith_uint256(3), big);
    // Products wrap modulo 2^256.
    EXPECT_EQ((one << 200) * (one << 100), arith_uint256(0));
    const arith_uint256 max = arith_uint256(0) - one;
    EXPECT_EQ(max * max, one);
    EXPECT_EQ(max / max, one);
    EXPECT_EQ(max / (one << 255), one);
}

TEST(ArithUint256Test, ConversionsAndSmallOperations)
{
    const uint256 h = uint256S("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    const arith_uint256 a = ArithFromUint256(h);
    EXPECT_EQ(a.Word(0), 0x1d1e1f20u);
    EXPECT_EQ(a.Word(7), 0x01020304u);
    EXPECT_EQ(Uint256FromArith(a), h);
    EXPECT_EQ(a.ToHex(), h.ToHex());
    EXPECT_TRUE(arith_uint256(0x0123456789abcdefULL).EqualsUint64(0x0123456789abcdefULL));
    EXPECT_FALSE((arith_uint256(5) << 128).EqualsUint64(5));
    EXPECT_DOUBLE_EQ((arith_uint256(3) << 100).ToDouble(), std::ldexp(3.0, 100));
    EXPECT_DOUBLE_EQ(arith_uint256(0).ToDouble(), 0.0);
}

} // namespace
