// Coin selection: candidate coins with their fees at two rates, groups of coins that are
// taken or left together, the filters of a selection pass, and the two algorithms that
// choose groups for a target (branch and bound, and the knapsack with its subset search).
#ifndef TVR_WALLET_COINSELECTION_H
#define TVR_WALLET_COINSELECTION_H

#include <amount.h>
#include <mw/models/wallet/Coin.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <wallet/walletoutput.h>

#include <cstdint>
#include <set>
#include <variant>
#include <vector>

class FastRandomGenerator;

// The knapsack aims to leave at least this much change.
constexpr CAmount KNAPSACK_MIN_CHANGE = COIN / 100;
// A destination's coins are grouped ten at a time.
constexpr size_t OUTPUT_GROUP_MAX_COINS = 10;
// Branch and bound gives up after this many steps.
constexpr size_t BNB_TOTAL_TRIES = 100000;
// Rounds of the randomised subset search.
constexpr int SUBSET_SUM_ROUNDS = 1000;

// One spendable output, transparent or MWEB, with what spending it costs.
struct CandidateCoin {
    // The amount minus m_fee.
    CAmount m_effective_value = 0;
    // Fee of spending the coin at the effective rate, and at the long-term rate.
    CAmount m_fee = 0;
    CAmount m_long_term_fee = 0;
    // Virtual size of the signed input; -1 when unknown, 0 for an MWEB coin.
    int32_t m_input_size = -1;
    std::variant<CTxOut, mw::Coin> m_output;
    OutputIndex m_index;

    // Output position of a transparent transaction; throws std::invalid_argument for a
    // null transaction and std::out_of_range for a position beyond its outputs.
    CandidateCoin(const CTransactionRef& tx, uint32_t position);
    // An MWEB coin: no input fee at selection time.
    explicit CandidateCoin(const mw::Coin& coin);

    static CandidateCoin FromWalletOutput(const WalletOutput& output);

    bool IsMWEB() const { return std::holds_alternative<mw::Coin>(m_output); }
    CAmount Amount() const;
};

// Selected coins are ordered by output index: every outpoint before every MWEB output id.
struct CandidateCoinLess {
    bool operator()(const CandidateCoin& a, const CandidateCoin& b) const { return a.m_index < b.m_index; }
};
using CandidateCoinSet = std::set<CandidateCoin, CandidateCoinLess>;

// Which groups a selection pass may use.
struct EligibilityFilter {
    // Confirmations needed by groups that only hold the wallet's own coins, and by others.
    int32_t m_conf_mine;
    int32_t m_conf_theirs;
    uint64_t m_max_ancestors;
    uint64_t m_max_descendants;
};

enum class SelectionInputKind : uint32_t {
    ANY = 0,
    MWEB_ONLY = 1,
    CANONICAL_ONLY = 2,
};

// Coins of one destination (or a single coin), taken or left together.
struct CoinGroup {
    std::vector<CandidateCoin> m_coins;
    bool m_all_from_me = true;
    CAmount m_total_value = 0;
    int32_t m_min_depth = 999;
    // The sum of the coins' ancestor counts, and the largest descendant count.
    uint64_t m_ancestor_count = 0;
    uint64_t m_descendant_count = 0;
    CAmount effective_value = 0;
    CAmount m_fee_total = 0;
    CAmount m_long_term_fee_total = 0;

    void Insert(CandidateCoin coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants);
    // Prices every coin's input at the two rates; the total value stays.
    void ApplyFeeRates(const CTxFeeRate& effective_rate, const CTxFeeRate& long_term_rate);
    // Removes the coin with the same output index; the end when there is none. Depth,
    // counts and origin are not recomputed.
    std::vector<CandidateCoin>::iterator Discard(const CandidateCoin& coin);
    // A copy without the coins that cost at least what they are worth.
    CoinGroup PositiveOnlyCopy() const;
    bool IsEligible(const EligibilityFilter& filter, SelectionInputKind kind) const;
};

// What the transaction assembly tells selection about the transaction it builds.
struct SelectionParameters {
    bool m_use_bnb = true;
    uint64_t m_change_output_size = 0;
    uint64_t m_change_output_mweb_weight = 0;
    uint64_t m_change_spend_size = 0;
    CTxFeeRate m_effective_fee_rate;
    CTxFeeRate m_long_term_fee_rate;
    CTxFeeRate m_discard_fee_rate;
    uint64_t m_tx_no_inputs_size = 0;
    uint64_t m_tx_no_inputs_mweb_weight = 0;
    // The fee is taken from the recipients' amounts.
    bool m_subtract_fee_outputs = false;
    SelectionInputKind m_input_kind = SelectionInputKind::ANY;
};

// Largest effective value first; equal values in no fixed order.
void SortGroupsByEffectiveValue(std::vector<CoinGroup>& groups);

// What branch and bound reads of a group, and where the group is: selection passes look
// at these rather than at copies of the groups with their coin records.
struct GroupTotals {
    CAmount effective_value = 0;
    CAmount fee_total = 0;
    CAmount long_term_fee_total = 0;
    CAmount total_value = 0;
    // The group's position among the caller's groups.
    size_t position = 0;
};

// The totals of a group's coins that are worth more than they cost: those of its
// PositiveOnlyCopy.
GroupTotals PositiveOnlyTotals(const CoinGroup& group, size_t position);

// Branch and bound over group totals, each with a positive effective value: sorts them
// as SortGroupsByEffectiveValue sorts groups and flags the best selection in that order.
// False when nothing lands in range.
bool SearchBranchAndBound(std::vector<GroupTotals>& candidates, CAmount target, CAmount cost_of_change,
                          CAmount not_input_fees, std::vector<bool>& best);

// Looks for groups whose effective value lands in [target + fees not paid by inputs,
// that + cost of change], preferring the least waste. Every group must be worth more
// than it costs. The pool is reordered; total_value is written only on success.
bool SelectByBranchAndBound(std::vector<CoinGroup>& pool, CAmount target, CAmount cost_of_change,
                            CandidateCoinSet& selected, CAmount& total_value, CAmount not_input_fees);

// Exact match, all smaller groups, the smallest larger group or a random subset that
// leaves at least KNAPSACK_MIN_CHANGE. The groups are reordered. Without a generator, a
// fresh one is made for the call.
bool SelectByKnapsack(CAmount target, std::vector<CoinGroup>& groups, CandidateCoinSet& selected,
                      CAmount& total_value, FastRandomGenerator* rng = nullptr);

void ApproximateSubsetSum(const std::vector<CoinGroup>& groups, CAmount groups_total, CAmount target,
                          std::vector<bool>& best, CAmount& best_total, FastRandomGenerator* rng = nullptr);

#endif // TVR_WALLET_COINSELECTION_H
