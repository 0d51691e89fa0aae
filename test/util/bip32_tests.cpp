/*
 * Checks the conversion between BIP32 key paths as text and as lists of 32-bit steps, where bit 31
 * marks a hardened step and is written as an apostrophe. Formatting and parsing are first tested
 * apart against fixed texts, then chained in a round trip.
 */
#include <util/bip32.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Steps = std::vector<uint32_t>;

TEST(Bip32Test, ToString)
{
    const Steps steps{0x80000000, 0x80000001, 2};
    EXPECT_EQ(KeyPathToString(steps), "m/0'/1'/2");
    EXPECT_EQ(KeyPathStepsToString(steps), "/0'/1'/2");
    EXPECT_EQ(KeyPathStepsToString({}), "");
    EXPECT_EQ(KeyPathToString({}), "m");
    // 0xFFFFFFFF is 0x80000000 + 2147483647, so both steps print the same number and differ just
    // by the mark.
    EXPECT_EQ(KeyPathToString({0xFFFFFFFF, 0x7FFFFFFF}), "m/2147483647'/2147483647");
}

TEST(Bip32Test, FromString)
{
    struct Case {
        const char* text;
        // nullopt means the text must be refused; an empty list means it is valid and names no
        // step.
        std::optional<Steps> steps;
    };
    const Case cases[] = {
        {"m/0'/1'/2", Steps{0x80000000, 0x80000001, 2}},
        {"0'/5", Steps{0x80000000, 5}},
        {"m", Steps{}},
        {"", Steps{}},
        {"m/", Steps{}},
        {"m/2147483647'", Steps{0xFFFFFFFF}},
        {"m/2147483647", Steps{0x7FFFFFFF}},
        {"m/m", std::nullopt},
        {"m/0h", std::nullopt},
        {"m/0H", std::nullopt},
        {"m/0''", std::nullopt},
        {"m/'/1", std::nullopt},
        {"m//1", std::nullopt},
        {"m/+1", std::nullopt},
        {"M/0", std::nullopt},
        {"m/4294967296", std::nullopt},
        // A number with bit 31 set must not turn into a hardened step.
        {"m/2147483648", std::nullopt},
        {"m/4294967295", std::nullopt},
        {"m/2147483648'", std::nullopt},
    };
    for (const Case& c : cases) {
        Steps steps;
        EXPECT_EQ(KeyPathFromString(c.text, steps), c.steps.has_value()) << c.text;
        // After a refusal the list is not compared, since it may hold the steps read before the
        // bad element.
        if (c.steps) {
            EXPECT_EQ(steps, *c.steps) << c.text;
        }
    }
    // Steps before a bad element stay appended; the list is not cleared first.
    Steps steps{7};
    EXPECT_FALSE(KeyPathFromString("m/1/2/x", steps));
    EXPECT_EQ(steps, (Steps{7, 1, 2}));
}

TEST(Bip32Test, RoundTrip)
{
    const Steps steps{0, 1, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 44 | 0x80000000u};
    Steps back;
    ASSERT_TRUE(KeyPathFromString(KeyPathToString(steps), back));
    EXPECT_EQ(back, steps);
}

} // namespace
