// The wallet's fee rules: the required rate, the rate for a coin control with its
// reason, the discard rate, and fees for sizes at the extremes.
#include <wallet/fees.h>

#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace wallet_test;

namespace {

// Checks the wallet's fee functions against a test chain whose relay rates, memory-pool minimum
// and estimates are set by hand. The fixture ties one wallet to that chain and gives it a minimum
// of 5000 against a relay minimum of 1000, so the wallet's own floor decides until a test changes
// one of them. Tests then set rates on the wallet, the chain or a coin control object and compare
// the resulting rate, fee or reason. The chain also records the estimates it was asked for, which
// LastEstimate reads back where the question matters as well as the answer. Wallet and chain keep
// their settings between the cases of one test, so a case has to set whatever it depends on.
class FeeRulesTest : public ::testing::Test
{
protected:
    // The order of these members matters: the wallet takes the chain's address, so the chain is
    // built first and destroyed last, and the reference needs the wallet to exist already.
    TestChain chain;
    TestWallet tw{&chain};
    CWallet& w = *tw.wallet;

    FeeRulesTest()
    {
        SetRelayMinimum(1000);
        chain.SetMempoolMinFeeRate(CTxFeeRate(0));
        w.m_minimum_fee_rate = CTxFeeRate(5000);
        // The host's estimator gives its reason only for an estimate it has.
        chain.SetFeeDetailsFiller([](FeeCalculationDetails& details, unsigned int requested, unsigned int returned,
                                     bool) {
            if (returned == 0) return;
            details.reason = FeeRateReason::FULL_ESTIMATE;
            details.requested_target = static_cast<int32_t>(requested);
            details.returned_target = static_cast<int32_t>(returned);
        });
    }
    // Sets the relay minimum and the dust rate together and holds the third rate at 1000. Leaving
    // out the second argument puts the dust rate back to 3000, whatever an earlier call chose.
    void SetRelayMinimum(CAmount rate, CAmount dust = 3000)
    {
        chain.SetRelayFeeRates(CTxFeeRate(rate), CTxFeeRate(dust), CTxFeeRate(1000));
    }
    TestChain::EstimateCall LastEstimate() const
    {
        const std::vector<TestChain::EstimateCall> calls = chain.EstimateCalls();
        // A fatal assertion cannot be used in a function that returns a value, so an empty list is
        // recorded as a failure and a default call is returned instead of reading back() of an
        // empty vector.
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? TestChain::EstimateCall{} : calls.back();
    }
};

} // namespace

TEST_F(FeeRulesTest, RequiredRateIsTheHigherFloor)
{
    EXPECT_EQ(WalletRequiredFeeRate(w), CTxFeeRate(5000));
    // With both floors at 5000 the result must not depend on which one the comparison picks.
    SetRelayMinimum(5000);
    EXPECT_EQ(WalletRequiredFeeRate(w), CTxFeeRate(5000));
    SetRelayMinimum(7000);
    EXPECT_EQ(WalletRequiredFeeRate(w), CTxFeeRate(7000));
    // 7000 per 1000 vbytes for 250 vbytes, plus 100 per MWEB weight unit.
    EXPECT_EQ(WalletRequiredFee(w, 250, 0), 1750);
    // 250 vbytes at 7000 per 1000 give 1750, and 3 weight units add 300, making 2050. The weight
    // part does not scale with the rate.
    EXPECT_EQ(WalletRequiredFee(w, 250, 3), 2050);
    EXPECT_EQ(WalletRequiredFee(w, 0, 0), 0);
    // The smallest size still pays its exact share: 7000 * 1 / 1000 = 7.
    EXPECT_EQ(WalletRequiredFee(w, 1, 0), 7);
}

TEST_F(FeeRulesTest, MinimumRateAndItsReason)
{
    // The table answers a target with its next entry at or above it; nothing above 100.
    chain.SetFeeEstimate(2, 20000);
    chain.SetFeeEstimate(6, 8000);
    chain.SetFeeEstimate(100, 3000);
    // The fallback lies above the 5000 floor, so a fallback result can be told apart from one
    // raised to the required rate.
    w.m_fallback_fee_rate = CTxFeeRate(9000);

    struct Case {
        const char* name;
        std::function<void(CoinControlSettings&)> setup;
        CAmount user_rate;
        CAmount mempool_min;
        CAmount expected_rate;
        FeeRateReason reason;
    };
    // The reason names the rule that decided last. Target 100 finds the estimate 3000, which the
    // 5000 floor replaces, so the reason becomes REQUIRED. The default target finds 8000, and a
    // memory-pool minimum of 8500 lifts it and turns the reason into MEMPOOL_MIN. Target 200 lies
    // beyond the table and so leads to the fallback.
    const std::vector<Case> cases{
        {"given rate", [](CoinControlSettings& cc) { cc.m_fee_rate = CTxFeeRate(6000); }, 0, 0, 6000,
         FeeRateReason::PAYTXFEE},
        {"given rate below the required floor", [](CoinControlSettings& cc) { cc.m_fee_rate = CTxFeeRate(100); }, 0,
         0, 5000, FeeRateReason::REQUIRED},
        {"given rate with override stays below the floors",
         [](CoinControlSettings& cc) {
             cc.m_fee_rate = CTxFeeRate(100);
             cc.m_override_fee_rate = true;
         },
         0, 50000, 100, FeeRateReason::PAYTXFEE},
        {"given rate ignores the memory-pool minimum", [](CoinControlSettings& cc) { cc.m_fee_rate = CTxFeeRate(6000); },
         0, 50000, 6000, FeeRateReason::PAYTXFEE},
        {"wallet's fixed rate", [](CoinControlSettings&) {}, 12000, 0, 12000, FeeRateReason::PAYTXFEE},
        {"wallet's fixed rate below the floor", [](CoinControlSettings&) {}, 10, 0, 5000, FeeRateReason::REQUIRED},
        {"a target outranks the fixed rate", [](CoinControlSettings& cc) { cc.m_conf_target = 2; }, 12000, 0, 20000,
         FeeRateReason::FULL_ESTIMATE},
        {"default target estimate", [](CoinControlSettings&) {}, 0, 0, 8000, FeeRateReason::FULL_ESTIMATE},
        {"estimate raised to the memory-pool minimum", [](CoinControlSettings&) {}, 0, 8500, 8500,
         FeeRateReason::MEMPOOL_MIN},
        {"no estimate: fallback", [](CoinControlSettings& cc) { cc.m_conf_target = 200; }, 0, 0, 9000,
         FeeRateReason::FALLBACK},
        {"fallback raised to the memory-pool minimum", [](CoinControlSettings& cc) { cc.m_conf_target = 200; }, 0,
         10000, 10000, FeeRateReason::MEMPOOL_MIN},
        {"estimate below the required floor", [](CoinControlSettings& cc) { cc.m_conf_target = 100; }, 0, 0, 5000,
         FeeRateReason::REQUIRED},
    };
    for (const Case& c : cases) {
        // A fresh object for each case keeps a target or a given rate from leaking into the next
        // one. The two rates set below are overwritten even when they are zero, for the same
        // reason.
        CoinControlSettings cc;
        c.setup(cc);
        w.m_user_fee_rate = CTxFeeRate(c.user_rate);
        chain.SetMempoolMinFeeRate(CTxFeeRate(c.mempool_min));
        FeeCalculationDetails details;
        const CTxFeeRate rate = WalletMinimumFeeRate(w, cc, &details);
        EXPECT_EQ(rate, CTxFeeRate(c.expected_rate)) << c.name;
        EXPECT_EQ(details.reason, c.reason) << c.name;
        // Without details the rate is the same.
        EXPECT_EQ(WalletMinimumFeeRate(w, cc, nullptr), rate) << c.name;
        // The fee must be the chosen rate applied to both size and weight, so the two functions
        // cannot drift apart in how they pick a rate.
        EXPECT_EQ(WalletMinimumFee(w, 2000, 1, cc, nullptr), rate.FeeForSizeAndWeight(2000, 1)) << c.name;
    }

    // A zero estimate with a zero fallback is returned at once, floors skipped.
    w.m_user_fee_rate = CTxFeeRate(0);
    w.m_fallback_fee_rate = CTxFeeRate(0);
    chain.SetMempoolMinFeeRate(CTxFeeRate(50000));
    CoinControlSettings cc;
    cc.m_conf_target = 200;
    FeeCalculationDetails details;
    // Target 200 has no estimate and the fallback is zero, so the result stays 0 although the
    // wallet minimum is 5000 and the memory-pool minimum 50000.
    EXPECT_EQ(WalletMinimumFeeRate(w, cc, &details), CTxFeeRate(0));
    EXPECT_EQ(details.reason, FeeRateReason::FALLBACK);
}

TEST_F(FeeRulesTest, OverrideNeedsNoChain)
{
    // This wallet is built without a chain. An overridden rate has to be returned before the chain
    // is needed for an estimate or a floor.
    TestWallet offline;
    CoinControlSettings cc;
    cc.m_fee_rate = CTxFeeRate(1);
    cc.m_override_fee_rate = true;
    EXPECT_EQ(WalletMinimumFeeRate(*offline.wallet, cc, nullptr), CTxFeeRate(1));
}

TEST_F(FeeRulesTest, ConservativeEstimatesByModeAndReplaceability)
{
    struct Case {
        EstimateMode mode;
        std::optional<bool> replaceable;
        bool wallet_rbf;
        bool conservative;
    };
    // With the mode unset, the estimate is conservative when the transaction is not replaceable,
    // and a missing choice falls back to the wallet's own setting. An explicit mode outranks
    // replaceability: ECONOMICAL stays economical with replacement off, and CONSERVATIVE stays
    // conservative with it on. The value 4, made by a cast, must not count as conservative here.
    const std::vector<Case> cases{
        {EstimateMode::UNSET, std::nullopt, false, true},  {EstimateMode::UNSET, std::nullopt, true, false},
        {EstimateMode::UNSET, true, false, false},         {EstimateMode::UNSET, false, true, true},
        {EstimateMode::ECONOMICAL, std::nullopt, false, false}, {EstimateMode::CONSERVATIVE, true, true, true},
        {static_cast<EstimateMode>(4), true, false, false},
    };
    for (const Case& c : cases) {
        CoinControlSettings cc;
        cc.m_estimate_mode = c.mode;
        cc.m_replaceable = c.replaceable;
        w.m_opt_in_rbf = c.wallet_rbf;
        // The returned rate is ignored; the call is made for the request it leaves with the chain.
        // No target is given, so the default of 6 must be asked for.
        WalletMinimumFeeRate(w, cc, nullptr);
        EXPECT_EQ(LastEstimate().target, 6u);
        EXPECT_EQ(LastEstimate().conservative, c.conservative) << static_cast<int>(c.mode);
    }
}

TEST_F(FeeRulesTest, DiscardRate)
{
    w.m_discard_fee_rate = CTxFeeRate(10000);
    chain.SetMaxEstimateTarget(500);
    struct Case {
        std::optional<CAmount> estimate;
        CAmount dust;
        CAmount expected;
    };
    // The expected rate is the lower of estimate and setting, then raised to the dust rate. For
    // 4000 with dust at 15000, min(4000, 10000) is 4000 and the floor makes it 15000, which is
    // even above the setting.
    const std::vector<Case> cases{
        {20000, 3000, 10000},        // an estimate above the setting yields the setting
        {std::nullopt, 3000, 10000}, // no estimate yields the setting
        {4000, 3000, 4000},          // a lower estimate is used
        {10000, 3000, 10000},
        {4000, 15000, 15000},        // the dust rate is the floor
        {std::nullopt, 15000, 15000},
    };
    for (const Case& c : cases) {
        // Estimates stay in the chain between cases. Without this, the second case would still
        // find the 20000 stored by the first and would not test a missing estimate.
        chain.ClearFeeEstimates();
        if (c.estimate) chain.SetFeeEstimate(500, *c.estimate);
        SetRelayMinimum(1000, c.dust);
        EXPECT_EQ(WalletDiscardFeeRate(w), CTxFeeRate(c.expected));
        // The discard rate asks for the longest target the chain offers, 500 here, and in
        // economical mode.
        EXPECT_EQ(LastEstimate().target, 500u);
        EXPECT_FALSE(LastEstimate().conservative);
    }
}

TEST_F(FeeRulesTest, NoOverflowAtExtremeRatesAndSizes)
{
    constexpr CAmount max = std::numeric_limits<CAmount>::max();
    constexpr uint32_t max_bytes = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t max_weight = static_cast<uint64_t>(max);
    for (const CAmount rate : {CAmount{0}, CAmount{1}, COIN, MAX_MONEY, max}) {
        w.m_minimum_fee_rate = CTxFeeRate(rate);
        // A relay minimum of zero leaves the wallet's own rate as the deciding floor, so the
        // loop's rate reaches the calculation unchanged, zero included.
        SetRelayMinimum(0);
        const CAmount fee = WalletRequiredFee(w, max_bytes, 0);
        EXPECT_GE(fee, 0) << rate;
        // The expected value is worked out in 128 bits, rounded down and then capped. Rate 1 gives
        // 4294967295 / 1000 = 4294967, while the largest rate goes far past 64 bits and must stop
        // at the maximum.
        EXPECT_EQ(fee, static_cast<CAmount>(std::min<__int128>(__int128(rate) * max_bytes / 1000, max))) << rate;
        // The weight alone exceeds the range at 100 per unit, so the sum must stop at the maximum
        // even when the rate is zero.
        EXPECT_EQ(WalletRequiredFee(w, max_bytes, max_weight), max) << rate;

        CoinControlSettings cc;
        cc.m_fee_rate = CTxFeeRate(rate);
        cc.m_override_fee_rate = true;
        // The override sends the same extremes through the other entry point, where no floor can
        // hide a wrong product.
        EXPECT_EQ(WalletMinimumFee(w, max_bytes, max_weight, cc, nullptr), max) << rate;
        EXPECT_GE(WalletMinimumFee(w, max_bytes, 0, cc, nullptr), 0) << rate;
    }
    // A negative given rate (as a caller might build one) gives a negative fee, not a wrap.
    CoinControlSettings cc;
    cc.m_fee_rate = CTxFeeRate(std::numeric_limits<CAmount>::min());
    cc.m_override_fee_rate = true;
    // The exact product lies far below the 64-bit range, so it must stop at the lowest value
    // instead of turning positive.
    EXPECT_EQ(WalletMinimumFee(w, max_bytes, 0, cc, nullptr), std::numeric_limits<CAmount>::min());
}
