// Candidate coins, coin groups and the two selection algorithms: branch and bound
// against brute force on random small pools, the knapsack's cases, and determinism
// under a fixed generator.
#include <wallet/coinselection.h>

#include <logging.h>
#include <random.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

using namespace wallet_test;

namespace {

// A transparent coin of a given amount whose outpoint is unique to id.
CandidateCoin Coin(CAmount amount, uint32_t id)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(HashOf(0x77), id));
    tx.vout.emplace_back(amount, ScriptOf(1));
    CandidateCoin coin(MakeTransactionRef(std::move(tx)), 0);
    // The index alone decides identity in sets and groups.
    coin.m_index = COutPoint(HashOf(0x77), id);
    return coin;
}

CandidateCoin MwebCoin(CAmount amount, uint8_t id)
{
    mw::Coin coin;
    coin.amount = amount;
    coin.output_id = MWHashOf(id);
    coin.address_index = 5;
    return CandidateCoin(coin);
}

// A single-coin group with its effective value and fees set directly.
CoinGroup Group(CAmount amount, uint32_t id, CAmount fee = 0, CAmount long_term_fee = 0)
{
    CandidateCoin coin = Coin(amount, id);
    coin.m_fee = fee;
    coin.m_long_term_fee = long_term_fee;
    coin.m_effective_value = amount - fee;
    CoinGroup group;
    group.Insert(coin, 6, true, 0, 0);
    return group;
}

std::vector<CAmount> SortedAmounts(const CandidateCoinSet& set)
{
    std::vector<CAmount> amounts;
    for (const CandidateCoin& coin : set) amounts.push_back(coin.Amount());
    std::sort(amounts.begin(), amounts.end());
    return amounts;
}

uint256 Seed(uint8_t byte)
{
    return HashOf(byte);
}

} // namespace

TEST(CandidateCoins, MadeFromOutputsAndMWEBCoins)
{
    CMutableTransaction mtx;
    mtx.vout.emplace_back(5, ScriptOf(1));
    mtx.vout.emplace_back(7, ScriptOf(2));
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    const CandidateCoin coin(tx, 1);
    EXPECT_EQ(coin.Amount(), 7);
    EXPECT_EQ(coin.m_effective_value, 7);
    EXPECT_EQ(coin.m_fee, 0);
    EXPECT_EQ(coin.m_input_size, -1);
    EXPECT_FALSE(coin.IsMWEB());
    EXPECT_EQ(coin.m_index, OutputIndex(COutPoint(tx->GetHash(), 1)));
    try {
        CandidateCoin(tx, 2);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "The output index is out of range");
    }
    try {
        CandidateCoin(CTransactionRef(), 0);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "tx should not be null");
    }

    const CandidateCoin mweb = MwebCoin(9, 3);
    EXPECT_TRUE(mweb.IsMWEB());
    EXPECT_EQ(mweb.Amount(), 9);
    EXPECT_EQ(mweb.m_effective_value, 9);
    EXPECT_EQ(mweb.m_input_size, 0);
    EXPECT_EQ(mweb.m_index, OutputIndex(MWHashOf(3)));

    // A set keeps one coin per index, every outpoint before every MWEB output id.
    CandidateCoinSet set;
    set.insert(MwebCoin(1, 0x00));
    set.insert(Coin(1, 0xFFFFFFFF));
    set.insert(Coin(2, 0xFFFFFFFF));
    set.insert(MwebCoin(3, 0x00));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_FALSE(set.begin()->IsMWEB());
    EXPECT_EQ(set.begin()->Amount(), 1);
    EXPECT_TRUE(std::next(set.begin())->IsMWEB());
}

TEST(CoinGroups, InsertApplyFeesDiscardAndPositiveCopy)
{
    CandidateCoin a = Coin(1000, 1);
    a.m_input_size = 100;
    CandidateCoin unknown_size = Coin(500, 2);
    CandidateCoin mweb = MwebCoin(300, 1);

    CoinGroup group;
    group.Insert(a, 5, true, 2, 3);
    group.Insert(unknown_size, 3, false, 4, 1);
    group.Insert(mweb, 8, true, 0, 0);
    EXPECT_EQ(group.m_total_value, 1800);
    EXPECT_EQ(group.effective_value, 1800);
    EXPECT_EQ(group.m_min_depth, 3);
    EXPECT_EQ(group.m_ancestor_count, 6u);
    EXPECT_EQ(group.m_descendant_count, 3u);
    EXPECT_FALSE(group.m_all_from_me);

    // 2000 per 1000 vbytes: 200 for the 100-vbyte input; unknown sizes and MWEB coins pay nothing.
    group.ApplyFeeRates(CTxFeeRate(2000), CTxFeeRate(1000));
    EXPECT_EQ(group.m_coins[0].m_fee, 200);
    EXPECT_EQ(group.m_coins[0].m_long_term_fee, 100);
    EXPECT_EQ(group.m_coins[1].m_fee, 0);
    EXPECT_EQ(group.m_coins[2].m_fee, 0);
    EXPECT_EQ(group.m_fee_total, 200);
    EXPECT_EQ(group.m_long_term_fee_total, 100);
    EXPECT_EQ(group.effective_value, 1600);
    EXPECT_EQ(group.m_total_value, 1800);
    group.ApplyFeeRates(CTxFeeRate(0), CTxFeeRate(0));
    EXPECT_EQ(group.effective_value, group.m_total_value);

    // Discard by index: totals follow, depth and counts do not.
    group.ApplyFeeRates(CTxFeeRate(2000), CTxFeeRate(1000));
    const auto next = group.Discard(Coin(1, 1));
    ASSERT_EQ(next, group.m_coins.begin());
    EXPECT_EQ(group.m_coins.size(), 2u);
    EXPECT_EQ(group.m_total_value, 800);
    EXPECT_EQ(group.effective_value, 800);
    EXPECT_EQ(group.m_fee_total, 0);
    EXPECT_EQ(group.m_min_depth, 3);
    EXPECT_EQ(group.Discard(Coin(1, 99)), group.m_coins.end());
    EXPECT_EQ(group.m_coins.size(), 2u);

    // A coin worth less than its fee leaves an empty group that keeps depth and counts.
    CandidateCoin dust = Coin(50, 7);
    dust.m_input_size = 100;
    CoinGroup small;
    small.Insert(dust, 4, true, 1, 2);
    small.ApplyFeeRates(CTxFeeRate(1000), CTxFeeRate(1000));
    const CoinGroup positive = small.PositiveOnlyCopy();
    EXPECT_TRUE(positive.m_coins.empty());
    EXPECT_EQ(positive.effective_value, 0);
    EXPECT_EQ(positive.m_total_value, 0);
    EXPECT_EQ(positive.m_min_depth, 4);
    EXPECT_EQ(positive.m_ancestor_count, 1u);
    EXPECT_EQ(small.m_coins.size(), 1u);
}

TEST(CoinGroups, Eligibility)
{
    CoinGroup transparent;
    transparent.Insert(Coin(10, 1), 3, true, 2, 2);
    CoinGroup mweb;
    mweb.Insert(MwebCoin(10, 1), 3, true, 0, 0);
    const CoinGroup empty;

    const EligibilityFilter loose{0, 0, 10, 10};
    EXPECT_TRUE(transparent.IsEligible(loose, SelectionInputKind::ANY));
    EXPECT_FALSE(transparent.IsEligible(loose, SelectionInputKind::MWEB_ONLY));
    EXPECT_TRUE(transparent.IsEligible(loose, SelectionInputKind::CANONICAL_ONLY));
    EXPECT_TRUE(mweb.IsEligible(loose, SelectionInputKind::MWEB_ONLY));
    EXPECT_FALSE(mweb.IsEligible(loose, SelectionInputKind::CANONICAL_ONLY));
    EXPECT_FALSE(empty.IsEligible(loose, SelectionInputKind::MWEB_ONLY));
    EXPECT_TRUE(empty.IsEligible(loose, SelectionInputKind::CANONICAL_ONLY));
    EXPECT_TRUE(transparent.IsEligible(loose, static_cast<SelectionInputKind>(7)));

    struct Case {
        EligibilityFilter filter;
        bool own;
        bool eligible;
    };
    const std::vector<Case> cases{
        {{3, 6, 10, 10}, true, true},  {{4, 1, 10, 10}, true, false}, {{1, 3, 10, 10}, false, true},
        {{1, 4, 10, 10}, false, false}, {{0, 0, 2, 2}, true, true},   {{0, 0, 1, 2}, true, false},
        {{0, 0, 2, 1}, true, false},
    };
    for (const Case& c : cases) {
        CoinGroup group;
        group.Insert(Coin(10, 1), 3, true, 2, 2);
        // One foreign coin is enough to need the foreign depth.
        if (!c.own) group.Insert(Coin(10, 2), 9, false, 0, 0);
        EXPECT_EQ(group.IsEligible(c.filter, SelectionInputKind::ANY), c.eligible)
            << c.filter.m_conf_mine << " " << c.filter.m_conf_theirs << " " << c.filter.m_max_ancestors;
    }
}

TEST(BranchAndBound, SpecifiedCases)
{
    // 5, 3 and 2 at zero fees: {5} is found first with no waste.
    std::vector<CoinGroup> pool{Group(2, 1), Group(5, 2), Group(3, 3)};
    CandidateCoinSet selected;
    CAmount total = -1;
    ASSERT_TRUE(SelectByBranchAndBound(pool, 5, 0, selected, total, 0));
    EXPECT_EQ(SortedAmounts(selected), std::vector<CAmount>{5});
    EXPECT_EQ(total, 5);

    // Too little in the pool: false at once, total untouched.
    std::vector<CoinGroup> small{Group(2, 1), Group(3, 2)};
    total = -1;
    EXPECT_FALSE(SelectByBranchAndBound(small, 5, 10, selected, total, 1));
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(total, -1);

    // An empty pool finds nothing, whatever the target.
    std::vector<CoinGroup> none;
    EXPECT_FALSE(SelectByBranchAndBound(none, 0, 0, selected, total, 0));
    EXPECT_FALSE(SelectByBranchAndBound(none, 1, 0, selected, total, 0));

    // No subset in range.
    std::vector<CoinGroup> gaps{Group(4, 1), Group(4, 2), Group(4, 3)};
    EXPECT_FALSE(SelectByBranchAndBound(gaps, 5, 1, selected, total, 0));

    // Fees above the long-term level: of {6} and {3, 3} (same excess) the one with fewer
    // groups wastes less. Below it, the one with more groups.
    std::vector<CoinGroup> expensive{Group(7, 1, 1, 0), Group(4, 2, 1, 0), Group(4, 3, 1, 0)};
    ASSERT_TRUE(SelectByBranchAndBound(expensive, 6, 0, selected, total, 0));
    EXPECT_EQ(SortedAmounts(selected), std::vector<CAmount>{7});
    std::vector<CoinGroup> cheap{Group(7, 1, 1, 2), Group(4, 2, 1, 2), Group(4, 3, 1, 2)};
    ASSERT_TRUE(SelectByBranchAndBound(cheap, 6, 0, selected, total, 0));
    EXPECT_EQ(SortedAmounts(selected), (std::vector<CAmount>{4, 4}));
    EXPECT_EQ(total, 8);

    // Fees not paid by inputs raise the target.
    std::vector<CoinGroup> with_fees{Group(5, 1), Group(6, 2)};
    ASSERT_TRUE(SelectByBranchAndBound(with_fees, 5, 0, selected, total, 1));
    EXPECT_EQ(SortedAmounts(selected), std::vector<CAmount>{6});
}

TEST(BranchAndBound, EqualGroupsAreExploredOnce)
{
    // Equal effective value and fee, different long-term fees: the first group wastes 1,
    // the second 0. Taking the second instead of the first is never tried, so the result
    // is whichever of the two the sort put first, even when that one wastes more.
    std::vector<CoinGroup> pool{Group(6, 1, 1, 0), Group(6, 2, 1, 1)};
    CandidateCoinSet selected;
    CAmount total = 0;
    ASSERT_TRUE(SelectByBranchAndBound(pool, 5, 0, selected, total, 0));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.begin()->m_index, pool[0].m_coins[0].m_index);
}

TEST(BranchAndBound, AgreesWithBruteForceOnRandomPools)
{
    FastRandomGenerator rng(Seed(0x42));
    int found_count = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const size_t n = 1 + rng.UniformBelow(14);
        // One input size and two rates per pool, so that equal fees mean equal long-term
        // fees and every group's fee excess has the same sign.
        const CAmount fee = static_cast<CAmount>(rng.UniformBelow(50));
        const CAmount long_term_fee = static_cast<CAmount>(rng.UniformBelow(50));
        std::vector<CoinGroup> pool;
        CAmount sum = 0;
        for (size_t i = 0; i < n; ++i) {
            // Small values make exact and near matches common; every group is worth more
            // than both of its fees.
            const CAmount amount = std::max(fee, long_term_fee) + 1 + static_cast<CAmount>(rng.UniformBelow(trial % 2 ? 40 : 4000));
            pool.push_back(Group(amount, static_cast<uint32_t>(i), fee, long_term_fee));
            sum += amount - fee;
        }
        const CAmount target = 1 + static_cast<CAmount>(rng.UniformBelow(static_cast<uint64_t>(sum)));
        const CAmount cost_of_change = static_cast<CAmount>(rng.UniformBelow(trial % 3 == 0 ? 1 : 30));
        const CAmount not_input_fees = static_cast<CAmount>(rng.UniformBelow(5));
        const CAmount actual_target = target + not_input_fees;

        // The least waste of any subset in range, by enumeration.
        CAmount best_waste = std::numeric_limits<CAmount>::max();
        for (uint32_t mask = 1; mask < (1u << n); ++mask) {
            CAmount value = 0;
            CAmount waste = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!(mask & (1u << i))) continue;
                value += pool[i].effective_value;
                waste += pool[i].m_fee_total - pool[i].m_long_term_fee_total;
            }
            if (value < actual_target || value > actual_target + cost_of_change) continue;
            best_waste = std::min(best_waste, waste + value - actual_target);
        }

        std::vector<CoinGroup> work = pool;
        CandidateCoinSet selected;
        CAmount total = -1;
        const bool found = SelectByBranchAndBound(work, target, cost_of_change, selected, total, not_input_fees);
        ASSERT_EQ(found, best_waste != std::numeric_limits<CAmount>::max()) << "trial " << trial;
        if (!found) {
            EXPECT_TRUE(selected.empty());
            EXPECT_EQ(total, -1);
            continue;
        }
        ++found_count;
        const CAmount chosen_value = static_cast<CAmount>(selected.size()) * -fee + total;
        EXPECT_GE(chosen_value, actual_target) << "trial " << trial;
        EXPECT_LE(chosen_value, actual_target + cost_of_change) << "trial " << trial;
        const CAmount waste = static_cast<CAmount>(selected.size()) * (fee - long_term_fee) + chosen_value - actual_target;
        EXPECT_EQ(waste, best_waste) << "trial " << trial;
    }
    // Both outcomes were exercised.
    EXPECT_GT(found_count, 50);
    EXPECT_LT(found_count, 400);
}

TEST(BranchAndBound, ExactMatchesAtZeroFees)
{
    // With no fees and no change allowance, success means an exact subset sum.
    FastRandomGenerator rng(Seed(0x43));
    for (int trial = 0; trial < 300; ++trial) {
        const size_t n = 1 + rng.UniformBelow(12);
        std::vector<CoinGroup> pool;
        std::vector<CAmount> values;
        for (size_t i = 0; i < n; ++i) {
            values.push_back(1 + static_cast<CAmount>(rng.UniformBelow(60)));
            pool.push_back(Group(values.back(), static_cast<uint32_t>(i)));
        }
        const CAmount target = 1 + static_cast<CAmount>(rng.UniformBelow(200));
        bool exists = false;
        for (uint32_t mask = 1; mask < (1u << n) && !exists; ++mask) {
            CAmount sum = 0;
            for (size_t i = 0; i < n; ++i) {
                if (mask & (1u << i)) sum += values[i];
            }
            exists = sum == target;
        }
        CandidateCoinSet selected;
        CAmount total = 0;
        const bool found = SelectByBranchAndBound(pool, target, 0, selected, total, 0);
        ASSERT_EQ(found, exists) << "trial " << trial;
        if (found) {
            EXPECT_EQ(total, target);
        }
    }
}

TEST(Knapsack, SpecifiedCases)
{
    FastRandomGenerator rng(Seed(1));
    CandidateCoinSet selected;
    CAmount total = -1;

    // An exact group is taken at once.
    std::vector<CoinGroup> groups{Group(3 * COIN, 1), Group(COIN, 2), Group(COIN / 2, 3)};
    ASSERT_TRUE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    EXPECT_EQ(SortedAmounts(selected), std::vector<CAmount>{COIN});
    EXPECT_EQ(total, COIN);

    // 0.5 + 0.5 equals the target: both are taken.
    groups = {Group(COIN / 2, 1), Group(COIN / 2, 2), Group(5 * COIN, 3)};
    ASSERT_TRUE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    EXPECT_EQ(SortedAmounts(selected), (std::vector<CAmount>{COIN / 2, COIN / 2}));
    EXPECT_EQ(total, COIN);

    // Smaller groups fall short: the smallest larger one.
    groups = {Group(3 * COIN / 10, 1), Group(2 * COIN, 2), Group(4 * COIN, 3)};
    ASSERT_TRUE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    EXPECT_EQ(SortedAmounts(selected), std::vector<CAmount>{2 * COIN});

    // Target 0 without groups succeeds empty; a positive target fails.
    groups.clear();
    ASSERT_TRUE(SelectByKnapsack(0, groups, selected, total, &rng));
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(total, 0);
    EXPECT_FALSE(SelectByKnapsack(1, groups, selected, total, &rng));
    groups = {Group(COIN / 2, 1)};
    EXPECT_FALSE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(total, 0);

    // 0.6 + 0.405 leaves too little change, so the 3-coin group wins.
    groups = {Group(6 * COIN / 10, 1), Group(405 * COIN / 1000, 2), Group(3 * COIN, 3)};
    ASSERT_TRUE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    EXPECT_EQ(SortedAmounts(selected), std::vector<CAmount>{3 * COIN});

    // Enough small groups: a subset with at least the minimum change, not the big one.
    groups = {Group(COIN / 2, 1), Group(COIN / 2, 2), Group(COIN / 2, 3), Group(10 * COIN, 4)};
    ASSERT_TRUE(SelectByKnapsack(COIN + COIN / 4, groups, selected, total, &rng));
    EXPECT_EQ(total, 3 * COIN / 2);
    EXPECT_EQ(selected.size(), 3u);
}

TEST(Knapsack, SubsetLogLineOnlyWhenTheSubsetIsUsed)
{
    LogCapture log;
    GetDebugLogger().AddCategories(LOG_CATEGORY_SELECTCOINS);
    FastRandomGenerator rng(Seed(2));
    CandidateCoinSet selected;
    CAmount total = 0;

    std::vector<CoinGroup> groups{Group(2 * COIN, 1), Group(3 * COIN / 10, 2)};
    ASSERT_TRUE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    groups = {Group(COIN, 1)};
    ASSERT_TRUE(SelectByKnapsack(COIN, groups, selected, total, &rng));
    EXPECT_FALSE(log.Contains("SelectCoins() best subset: "));

    groups = {Group(COIN / 2, 1), Group(COIN / 2, 2), Group(COIN / 2, 3)};
    ASSERT_TRUE(SelectByKnapsack(COIN + COIN / 4, groups, selected, total, &rng));
    GetDebugLogger().RemoveCategories(LOG_CATEGORY_SELECTCOINS);
    std::string text;
    for (const std::string& line : log.Lines()) text += line;
    EXPECT_NE(text.find("SelectCoins() best subset: 0.50 0.50 0.50 total 1.50\n"), std::string::npos) << text;
}

TEST(Knapsack, RandomPoolsMeetTheTargetAndRepeatUnderOneSeed)
{
    FastRandomGenerator pools(Seed(3));
    for (int trial = 0; trial < 200; ++trial) {
        const size_t n = pools.UniformBelow(25);
        std::vector<CoinGroup> groups;
        CAmount sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const CAmount amount = 1 + static_cast<CAmount>(pools.UniformBelow(3 * COIN));
            groups.push_back(Group(amount, static_cast<uint32_t>(i)));
            sum += amount;
        }
        const CAmount target = 1 + static_cast<CAmount>(pools.UniformBelow(4 * COIN));

        std::vector<CandidateCoinSet> results;
        std::vector<CAmount> totals;
        for (int run = 0; run < 2; ++run) {
            FastRandomGenerator rng(Seed(static_cast<uint8_t>(trial)));
            std::vector<CoinGroup> work = groups;
            CandidateCoinSet selected;
            CAmount total = 0;
            const bool found = SelectByKnapsack(target, work, selected, total, &rng);
            // The knapsack fails only when everything together is not enough.
            ASSERT_EQ(found, sum >= target) << "trial " << trial;
            if (found) {
                EXPECT_GE(total, target);
                CAmount check = 0;
                for (const CandidateCoin& coin : selected) check += coin.Amount();
                EXPECT_EQ(check, total);
            }
            results.push_back(selected);
            totals.push_back(total);
        }
        EXPECT_EQ(totals[0], totals[1]);
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_TRUE(std::equal(results[0].begin(), results[0].end(), results[1].begin(),
                               [](const CandidateCoin& a, const CandidateCoin& b) { return a.m_index == b.m_index; }));
    }
}

TEST(Knapsack, SubsetSearchFindsTheSmallestTotalAboveTheTarget)
{
    // Values 1..6 (in base units) and target 7: the search reaches 7 exactly.
    std::vector<CoinGroup> groups;
    CAmount sum = 0;
    for (uint32_t i = 1; i <= 6; ++i) {
        groups.push_back(Group(i, i));
        sum += i;
    }
    FastRandomGenerator rng(Seed(4));
    std::vector<bool> best;
    CAmount best_total = 0;
    ApproximateSubsetSum(groups, sum, 7, best, best_total, &rng);
    EXPECT_EQ(best_total, 7);
    CAmount flagged = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (best[i]) flagged += groups[i].m_total_value;
    }
    EXPECT_EQ(flagged, 7);

    // Unreachable target: all flags stay set with the whole total.
    ApproximateSubsetSum(groups, sum, sum + 1, best, best_total, &rng);
    EXPECT_EQ(best_total, sum);
    EXPECT_EQ(std::count(best.begin(), best.end(), true), 6);
}

namespace {

// 200 groups whose effective values repeat (ten values, different fees behind equal ones),
// so that the sorts meet many ties.
std::vector<CoinGroup> TiedPool()
{
    FastRandomGenerator rng(Seed(0x71));
    std::vector<CoinGroup> pool;
    for (uint32_t id = 0; id < 200; ++id) {
        const CAmount effective = (1 + static_cast<CAmount>(rng.UniformBelow(10))) * 1000;
        const CAmount fee = static_cast<CAmount>(rng.UniformBelow(3)) * 7;
        pool.push_back(Group(effective + fee, id, fee, fee / 2));
    }
    return pool;
}

// The coins' ids (their outpoint positions) in the pool's order.
std::vector<uint32_t> PoolIds(const std::vector<CoinGroup>& pool)
{
    std::vector<uint32_t> ids;
    for (const CoinGroup& group : pool) ids.push_back(std::get<COutPoint>(group.m_coins[0].m_index).n);
    return ids;
}

std::string IdsText(const std::vector<uint32_t>& ids)
{
    std::string text;
    for (const uint32_t id : ids) text += " " + std::to_string(id);
    return text;
}

// The pool groups whose coins were selected, each whole; fails the test when a selected
// coin is in no group of the pool or a chosen group is taken only in part.
std::vector<const CoinGroup*> ChosenGroups(const CandidateCoinSet& selected, const std::vector<CoinGroup>& pool)
{
    std::vector<const CoinGroup*> chosen;
    size_t coins = 0;
    for (const CoinGroup& group : pool) {
        const size_t held = std::count_if(group.m_coins.begin(), group.m_coins.end(),
                                          [&](const CandidateCoin& coin) { return selected.count(coin) != 0; });
        if (held == 0) continue;
        EXPECT_EQ(held, group.m_coins.size());
        chosen.push_back(&group);
        coins += held;
    }
    EXPECT_EQ(coins, selected.size());
    return chosen;
}

} // namespace

// Among equal effective values the sorts leave the order open, and with it which of the
// equal groups a search meets first: over a pool full of ties only what that order cannot
// change is checked. The searches are too long for branch and bound to try every subset,
// so not even the waste it ends with is fixed.
TEST(SelectionAlgorithms, TiedPoolsLeaveOnlyTheOrderAmongEqualsOpen)
{
    const std::vector<CoinGroup> tied = TiedPool();
    std::vector<CoinGroup> pool = tied;
    CandidateCoinSet selected;
    CAmount total = 0;
    const CAmount actual_target = 22989 + 11;
    ASSERT_TRUE(SelectByBranchAndBound(pool, 22989, 40, selected, total, 11));
    // The pool comes back as the same groups, largest effective value first.
    const std::vector<uint32_t> ids = PoolIds(tied);
    const std::vector<uint32_t> returned = PoolIds(pool);
    EXPECT_TRUE(std::is_permutation(returned.begin(), returned.end(), ids.begin(), ids.end()));
    EXPECT_TRUE(std::is_sorted(pool.begin(), pool.end(), [](const CoinGroup& a, const CoinGroup& b) {
        return a.effective_value > b.effective_value;
    }));
    // Whole groups whose effective value lands in range, their total the one returned.
    CAmount effective = 0;
    CAmount value = 0;
    for (const CoinGroup* group : ChosenGroups(selected, pool)) {
        effective += group->effective_value;
        value += group->m_total_value;
    }
    EXPECT_GE(effective, actual_target);
    EXPECT_LE(effective, actual_target + 40);
    EXPECT_EQ(total, value);

    // The knapsack shuffles the pool with the generator before it sorts a copy: the pool
    // comes back in the shuffle's order.
    pool = tied;
    FastRandomGenerator rng(Seed(0x72));
    ASSERT_TRUE(SelectByKnapsack(123456, pool, selected, total, &rng));
    EXPECT_EQ(IdsText(PoolIds(pool)),
              " 58 51 99 0 80 181 117 130 85 178 45 116 108 92 150 68 190 198 52 74 90 132 184 94 121 156 105 28 46 "
              "12 31 77 169 185 16 7 66 3 162 136 133 180 43 30 139 128 160 86 123 171 57 148 145 152 155 21 146 38 "
              "96 36 53 175 179 88 135 47 1 26 73 140 41 122 78 183 13 196 63 35 125 104 161 111 118 82 110 65 103 "
              "42 170 91 158 119 109 126 84 195 72 37 134 14 131 17 11 25 100 10 5 151 44 141 81 157 106 168 2 186 "
              "165 102 97 189 6 9 22 62 83 112 114 107 87 193 64 20 4 124 59 199 172 182 129 33 164 166 48 32 50 39 "
              "120 71 93 56 138 113 24 40 19 187 127 163 167 67 192 49 176 142 23 8 191 174 159 144 98 75 15 76 153 "
              "143 61 18 69 34 177 149 79 173 197 101 147 60 54 154 115 89 55 188 27 29 194 95 137 70");
    // Equal effective values stand for different amounts here (the fees differ), so the
    // order of ties even changes which total the subset search ends with.
    value = 0;
    for (const CoinGroup* group : ChosenGroups(selected, pool)) value += group->m_total_value;
    EXPECT_EQ(total, value);
    EXPECT_GE(total, 123456);
}
