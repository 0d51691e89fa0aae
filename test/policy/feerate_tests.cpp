#include <policy/feerate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr uint64_t U_MAX = uint64_t(I64_MAX);

struct RateCase {
    int64_t fee;
    uint64_t size;
    uint64_t weight;
    int64_t rate;
};

} // namespace

TEST(FeeRateTests, RateFromFeeSizeAndWeight)
{
    const std::vector<RateCase> cases{
        {250, 250, 0, 1000},
        {1000, 3, 0, 333333},            // truncated
        {10300, 100, 3, 100000},         // MWEB fee 300 taken off first
        {299, 100, 3, 0},                // does not cover the MWEB fee
        {300, 100, 3, 0},                // covers it exactly, nothing left
        {-5, 10, 0, -500},               // no weight: negative fee, negative rate
        {-5, 10, 1, 0},                  // with weight the fee must cover it
        {-1000, 3, 0, -333333},          // truncation toward zero
        {12345, 0, 0, 0},                // size 0
        {99999, 0, 7, 0},
        {-99999, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const CTxFeeRate r(c.fee, c.size, c.weight);
        EXPECT_EQ(r.GetRate(), c.rate) << c.fee << " " << c.size << " " << c.weight;
        EXPECT_EQ(r.GetFeePaid(), c.fee);
        EXPECT_EQ(r.GetSize(), int64_t(c.size));
        EXPECT_EQ(r.GetMWEBWeight(), int64_t(c.weight));
    }
    EXPECT_EQ(CTxFeeRate(250, 250, 0).FeeForSize(1000), 1000);
}

TEST(FeeRateTests, FeeForSizeHasAMinimumOfOneUnit)
{
    struct Case {
        int64_t rate;
        uint64_t size;
        int64_t fee;
    };
    const std::vector<Case> cases{
        {999, 1, 1},   {0, 1, 0},     {-1, 1, -1},  {999, 0, 0}, {-999, 0, 0}, {0, 0, 0},
        {1000, 250, 250}, {1234, 1000, 1234}, {1001, 999, 999}, {-1001, 999, -999},
        {3000, 182, 546},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTxFeeRate(c.rate).FeeForSize(c.size), c.fee) << c.rate << " " << c.size;
    }
}

TEST(FeeRateTests, FeeForSizeAndWeight)
{
    EXPECT_EQ(CTxFeeRate(1000).FeeForSizeAndWeight(250, 3), 550);
    EXPECT_EQ(CTxFeeRate(0).FeeForSizeAndWeight(250, 3), 300);
    // The minimum-of-one rule applies to the size part only.
    EXPECT_EQ(CTxFeeRate(1).FeeForSizeAndWeight(1, 2), 201);
    EXPECT_EQ(CTxFeeRate(1).FeeForSizeAndWeight(0, 2), 200);
    EXPECT_EQ(CTxFeeRate(-1).FeeForSizeAndWeight(1, 2), 199);
    // The weight fee does not depend on the rate.
    EXPECT_EQ(CTxFeeRate(0).FeeForWeight(7), 700);
    EXPECT_EQ(CTxFeeRate(123456).FeeForWeight(7), 700);
    EXPECT_EQ(CTxFeeRate(5).FeeForWeight(0), 0);
}

TEST(FeeRateTests, HugeInputsClampInsteadOfOverflowing)
{
    // Products of admissible inputs that leave the 64-bit range saturate.
    EXPECT_EQ(CTxFeeRate(I64_MAX).FeeForSize(U_MAX), I64_MAX);
    EXPECT_EQ(CTxFeeRate(I64_MIN).FeeForSize(U_MAX), I64_MIN);
    EXPECT_EQ(CTxFeeRate(0).FeeForWeight(U_MAX), I64_MAX);
    EXPECT_EQ(CTxFeeRate(I64_MAX).FeeForSizeAndWeight(U_MAX, U_MAX), I64_MAX);
    // The sum is formed before clamping, so a huge negative size fee stays negative.
    EXPECT_EQ(CTxFeeRate(I64_MIN).FeeForSizeAndWeight(U_MAX, U_MAX), I64_MIN);
    EXPECT_EQ(CTxFeeRate(-1000).FeeForSizeAndWeight(U_MAX, U_MAX / 100), -I64_MAX + (I64_MAX / 100) * 100);
    // Exact results whose intermediate product leaves 64 bits are not clamped.
    EXPECT_EQ(CTxFeeRate(int64_t{1} << 52).FeeForSize(2000), int64_t{1} << 53);
    EXPECT_EQ(CTxFeeRate(I64_MAX / 2).FeeForSize(2000), (I64_MAX / 2) * 2);

    EXPECT_EQ(CTxFeeRate(I64_MAX, 1, 0).GetRate(), I64_MAX);
    EXPECT_EQ(CTxFeeRate(I64_MIN, 1, 0).GetRate(), I64_MIN);
    EXPECT_EQ(CTxFeeRate(I64_MAX, U_MAX, 0).GetRate(), 1000);
    // A weight whose MWEB fee exceeds every 64-bit fee is never covered.
    EXPECT_EQ(CTxFeeRate(I64_MAX, 10, U_MAX).GetRate(), 0);
    EXPECT_FALSE(CTxFeeRate(I64_MAX, 10, U_MAX).MeetsMinimum(CTxFeeRate(0)));
    EXPECT_FALSE(CTxFeeRate(I64_MAX, 0, U_MAX / 50).MeetsMinimum(CTxFeeRate(I64_MIN)));
    // The remainder after the MWEB fee is priced exactly.
    EXPECT_EQ(CTxFeeRate(I64_MAX, 1, I64_MAX / 100).GetRate(),
              (I64_MAX - (I64_MAX / 100) * 100) * 1000);
}

TEST(FeeRateTests, MeetsMinimum)
{
    // No weight: a plain rate comparison.
    EXPECT_TRUE(CTxFeeRate(1000).MeetsMinimum(CTxFeeRate(1000)));
    EXPECT_FALSE(CTxFeeRate(999).MeetsMinimum(CTxFeeRate(1000)));
    EXPECT_TRUE(CTxFeeRate(250, 250, 0).MeetsMinimum(CTxFeeRate(1000)));
    EXPECT_FALSE(CTxFeeRate(-5, 10, 0).MeetsMinimum(CTxFeeRate(0)));
    // The fee must cover the MWEB part.
    EXPECT_FALSE(CTxFeeRate(499, 0, 5).MeetsMinimum(CTxFeeRate(0)));
    EXPECT_TRUE(CTxFeeRate(500, 0, 5).MeetsMinimum(CTxFeeRate(I64_MAX)));
    EXPECT_TRUE(CTxFeeRate(500, 200, 5).MeetsMinimum(CTxFeeRate(0)));
    EXPECT_FALSE(CTxFeeRate(500, 200, 5).MeetsMinimum(CTxFeeRate(1)));
    EXPECT_TRUE(CTxFeeRate(300, 100, 3).MeetsMinimum(CTxFeeRate(0)));
    EXPECT_TRUE(CTxFeeRate(10300, 100, 3).MeetsMinimum(CTxFeeRate(100000)));
    EXPECT_FALSE(CTxFeeRate(10300, 100, 3).MeetsMinimum(CTxFeeRate(100001)));
}

TEST(FeeRateTests, OrderIsByRateAlone)
{
    const CTxFeeRate a(1000, 1000, 0);  // rate 1000, fee 1000
    const CTxFeeRate b(1000);           // rate 1000, nothing recorded
    const CTxFeeRate c(1001);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(c > a);
    EXPECT_TRUE(a <= b && a >= b);
    EXPECT_TRUE(a != c);
    // The larger value is taken whole.
    const CTxFeeRate big(5000, 2, 1);
    const CTxFeeRate m = std::max(CTxFeeRate(3), big);
    EXPECT_EQ(m.GetFeePaid(), 5000);
    EXPECT_EQ(m.GetMWEBWeight(), 1);
}

TEST(FeeRateTests, Texts)
{
    struct Case {
        int64_t rate;
        EstimateMode mode;
        std::string text;
    };
    const std::vector<Case> cases{
        {1234, EstimateMode::BASE_UNIT_PER_VB, "1.234 sat/vB"},
        {1234, EstimateMode::COIN_PER_KVB, "0.00001234 TVR/kvB"},
        {100000000, EstimateMode::BASE_UNIT_PER_VB, "100000.000 sat/vB"},
        {100000000, EstimateMode::COIN_PER_KVB, "1.00000000 TVR/kvB"},
        {5, EstimateMode::BASE_UNIT_PER_VB, "0.005 sat/vB"},
        {0, EstimateMode::BASE_UNIT_PER_VB, "0.000 sat/vB"},
        {0, EstimateMode::COIN_PER_KVB, "0.00000000 TVR/kvB"},
        {1234, EstimateMode::UNSET, "0.00001234 TVR/kvB"},  // every mode but 4 prints per kvB
        {1234, EstimateMode::CONSERVATIVE, "0.00001234 TVR/kvB"},
        // Negative rates carry one leading sign.
        {-500, EstimateMode::BASE_UNIT_PER_VB, "-0.500 sat/vB"},
        {-1500, EstimateMode::BASE_UNIT_PER_VB, "-1.500 sat/vB"},
        {-150000000, EstimateMode::COIN_PER_KVB, "-1.50000000 TVR/kvB"},
        {I64_MAX, EstimateMode::COIN_PER_KVB, "92233720368.54775807 TVR/kvB"},
        {I64_MIN, EstimateMode::COIN_PER_KVB, "-92233720368.54775808 TVR/kvB"},
        {I64_MIN, EstimateMode::BASE_UNIT_PER_VB, "-9223372036854775.808 sat/vB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTxFeeRate(c.rate).ToText(c.mode), c.text);
    }
    EXPECT_EQ(AMOUNT_TICKER, "TVR");
    EXPECT_EQ(AMOUNT_BASE_UNIT, "sat");
}

TEST(FeeRateDeathTests, SizesAboveTheSignedRangeAbort)
{
    const uint64_t too_big = U_MAX + 1;
    EXPECT_DEATH(CTxFeeRate(0, too_big, 0), "nBytes_ <= uint64_t");
    EXPECT_DEATH(CTxFeeRate(0, 0, too_big), "mweb_weight <= uint64_t");
    // The size is checked before the weight.
    EXPECT_DEATH(CTxFeeRate(0, too_big, too_big), "nBytes_ <= uint64_t");
    EXPECT_DEATH(CTxFeeRate(1).FeeForSize(too_big), "nBytes_ <= uint64_t");
    EXPECT_DEATH(CTxFeeRate(1).FeeForWeight(too_big), "mweb_weight <= uint64_t");
    EXPECT_DEATH(CTxFeeRate(1).FeeForSizeAndWeight(too_big, too_big), "nBytes_ <= uint64_t");
    EXPECT_DEATH(CTxFeeRate(1).FeeForSizeAndWeight(1, too_big), "mweb_weight <= uint64_t");
}
