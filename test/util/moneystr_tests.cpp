/*
 * Checks the conversion between integer amounts and decimal coin text, where 1.00 is 100000000
 * units. Formatting keeps at least two decimals and drops further trailing zeros; parsing takes up
 * to ten whole digits and eight decimals, ignores whitespace at the ends and refuses signs.
 */
#include <util/moneystr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

TEST(MoneyStrTest, Format)
{
    struct Case {
        int64_t amount;
        const char* text;
    };
    // The smallest int64_t has no positive counterpart in that type, so its last digit, 8 instead
    // of 7, shows whether the sign is split off correctly.
    const Case cases[] = {
        {0, "0.00"},
        {1, "0.00000001"},
        {100000000, "1.00"},
        {123456789, "1.23456789"},
        {-50000000, "-0.50"},
        {2100000000000000LL, "21000000.00"},
        {10, "0.0000001"},
        {120000000, "1.20"},
        {std::numeric_limits<int64_t>::max(), "92233720368.54775807"},
        {std::numeric_limits<int64_t>::min(), "-92233720368.54775808"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCoinAmount(c.amount), c.text);
}

TEST(MoneyStrTest, Parse)
{
    struct Case {
        std::string text;
        std::optional<int64_t> amount;
    };
    const Case cases[] = {
        {"1", 100000000},
        {" 1.5\t", 150000000},
        {"0.00000001", 1},
        {"0.000000001", std::nullopt},
        {"1.", 100000000},
        {".5", 50000000},
        {".", 0},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1 000", std::nullopt},
        {"9999999999.99999999", 999999999999999999LL},
        {"12345678901", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"1e3", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
        {"0.1x", std::nullopt},
    };
    for (const Case& c : cases) {
        // No case expects -7, so a refused text that still wrote to out would be noticed.
        int64_t out = -7;
        EXPECT_EQ(ParseCoinAmount(c.text, out), c.amount.has_value()) << c.text;
        EXPECT_EQ(out, c.amount.value_or(-7)) << c.text;
    }
    // Negative amounts are left out because the parser refuses the minus sign that formatting
    // writes.
    for (int64_t v : {0LL, 1LL, 99999999LL, 100000000LL, 123456789012LL, 999999999999999999LL}) {
        int64_t back = -1;
        EXPECT_TRUE(ParseCoinAmount(FormatCoinAmount(v), back));
        EXPECT_EQ(back, v);
    }
}

} // namespace
