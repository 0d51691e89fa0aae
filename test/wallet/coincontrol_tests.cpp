// Coin control settings: the values a fresh or reset coin control holds.
#include <wallet/coincontrol.h>

#include <util/system.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

// Checks that coin control settings start from, and return to, one set of defaults. The helper
// compares the members with fixed values, except for avoiding partial spends, whose expected value
// the caller passes because it follows a global option. The test runs it on a fresh object, again
// after changing the members and resetting, and then with the option forced on and off.
void ExpectDefaults(const CoinControlSettings& cc, bool avoid_partial_spends)
{
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(cc.m_change_destination));
    EXPECT_FALSE(cc.m_change_type);
    EXPECT_TRUE(cc.m_add_unselected);
    EXPECT_FALSE(cc.m_allow_other_inputs);
    EXPECT_FALSE(cc.m_include_watch_only);
    EXPECT_FALSE(cc.m_override_fee_rate);
    EXPECT_FALSE(cc.m_fee_rate);
    EXPECT_FALSE(cc.m_conf_target);
    EXPECT_FALSE(cc.m_replaceable);
    EXPECT_EQ(cc.m_avoid_partial_spends, avoid_partial_spends);
    EXPECT_FALSE(cc.m_avoid_reuse);
    EXPECT_EQ(cc.m_estimate_mode, EstimateMode::UNSET);
    EXPECT_EQ(cc.m_min_depth, 0);
    EXPECT_EQ(cc.m_max_depth, 9999999);
    EXPECT_FALSE(cc.m_exclude_mweb);
    EXPECT_FALSE(cc.m_exclude_canonical);
    EXPECT_TRUE(cc.m_selected.empty());
    EXPECT_FALSE(cc.HasSelected());
}

} // namespace

TEST(CoinControl, ResetRestoresEveryMember)
{
    CoinControlSettings cc;
    ExpectDefaults(cc, false);

    // Each value here differs from the default checked above, so a member that Reset() skipped
    // would fail the next check. A new member needs a line both here and in ExpectDefaults.
    cc.m_change_destination = PKHash(uint160(std::vector<unsigned char>(20, 1)));
    cc.m_change_type = OutputType::LEGACY;
    cc.m_add_unselected = false;
    cc.m_allow_other_inputs = true;
    cc.m_include_watch_only = true;
    cc.m_override_fee_rate = true;
    cc.m_fee_rate = CTxFeeRate(5);
    cc.m_conf_target = 3;
    cc.m_replaceable = true;
    cc.m_avoid_partial_spends = true;
    cc.m_avoid_reuse = true;
    cc.m_estimate_mode = EstimateMode::CONSERVATIVE;
    cc.m_min_depth = 2;
    cc.m_max_depth = 4;
    cc.m_exclude_mweb = true;
    cc.m_exclude_canonical = true;
    // One set holds both kinds of coin: transparent outpoints and MWEB output ids.
    cc.m_selected.insert(COutPoint(HashOf(1), 0));
    cc.m_selected.insert(MWHashOf(2));

    // A copy carries the selection along.
    const CoinControlSettings copy = cc;
    EXPECT_TRUE(copy.IsSelected(COutPoint(HashOf(1), 0)));
    EXPECT_TRUE(copy.IsSelected(MWHashOf(2)));
    // Same transaction hash but output 1 instead of 0: selection matches the whole outpoint.
    EXPECT_FALSE(copy.IsSelected(COutPoint(HashOf(1), 1)));
    EXPECT_EQ(copy.m_conf_target, 3u);

    cc.Reset();
    ExpectDefaults(cc, false);

    // Reset() takes this default from the option as it stands at the call, so the same object now
    // expects true.
    g_options.ForceOption("-avoidpartialspends", "1");
    cc.Reset();
    ExpectDefaults(cc, true);
    // A newly constructed object picks up the option too, without a Reset().
    ExpectDefaults(CoinControlSettings(), true);
    // Back to 0, to show that the earlier true does not survive a reset.
    g_options.ForceOption("-avoidpartialspends", "0");
    cc.Reset();
    ExpectDefaults(cc, false);
}
