/*
 * Picks coins that together pay a target amount. Outputs become CandidateCoin objects,
 * CoinGroup::Insert gathers them into groups that a search takes whole or leaves, and
 * ApplyFeeRates turns their amounts into effective values. SelectByBranchAndBound then looks for a
 * set close enough to the target to need no change and compares effective values, while
 * SelectByKnapsack allows for change and compares plain totals. Both may reorder the caller's
 * groups, and both hand back the chosen coins and their summed amounts through output parameters.
 */
#include <wallet/coinselection.h>

#include <logging.h>
#include <random.h>
#include <util/moneystr.h>
#include <wallet/transaction.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace {

// One selection log message; a failing format logs its error instead.
void LogSelectionText(const char* fmt, const std::string& text)
{
    LogMessage(fmt, text);
}

void InsertGroupCoins(CandidateCoinSet& selected, const CoinGroup& group)
{
    selected.insert(group.m_coins.begin(), group.m_coins.end());
}

} // namespace

// ---- Candidate coins

CandidateCoin::CandidateCoin(const CTransactionRef& tx, uint32_t position)
{
    if (!tx) throw std::invalid_argument("tx should not be null");
    if (position >= tx->vout.size()) throw std::out_of_range("The output index is out of range");
    m_index = COutPoint(tx->GetHash(), position);
    m_output = tx->vout[position];
    // Until ApplyFeeRates runs, the coin counts at its full amount.
    m_effective_value = tx->vout[position].nValue;
}

// An MWEB coin has input size 0 and ApplyFeeRates gives it no fee, so its effective value stays
// equal to its amount.
CandidateCoin::CandidateCoin(const mw::Coin& coin)
    : m_effective_value(coin.amount), m_input_size(0), m_output(coin), m_index(coin.output_id)
{
}

CandidateCoin CandidateCoin::FromWalletOutput(const WalletOutput& output)
{
    if (const MWOutput* mweb = std::get_if<MWOutput>(&output)) return CandidateCoin(mweb->m_coin);
    const COutput& out = std::get<COutput>(output);
    CandidateCoin coin(out.m_tx->tx, out.m_position);
    coin.m_input_size = out.m_input_size;
    return coin;
}

CAmount CandidateCoin::Amount() const
{
    if (const mw::Coin* coin = std::get_if<mw::Coin>(&m_output)) return coin->amount;
    return std::get<CTxOut>(m_output).nValue;
}

// ---- Groups

void CoinGroup::Insert(CandidateCoin coin, int32_t depth, bool from_me, uint64_t ancestors, uint64_t descendants)
{
    // One foreign coin makes the whole group foreign, and the shallowest coin sets the group's
    // depth. Ancestor counts add up while descendants take the maximum: coins with 3 and 4
    // ancestors and 2 and 5 descendants give 7 and 5.
    m_all_from_me &= from_me;
    m_total_value += coin.Amount();
    m_min_depth = std::min(m_min_depth, depth);
    m_ancestor_count += ancestors;
    m_descendant_count = std::max(m_descendant_count, descendants);
    effective_value += coin.m_effective_value;
    m_fee_total += coin.m_fee;
    m_long_term_fee_total += coin.m_long_term_fee;
    // Has to come last, because the move empties the coin that the sums above read.
    m_coins.push_back(std::move(coin));
}

void CoinGroup::ApplyFeeRates(const CTxFeeRate& effective_rate, const CTxFeeRate& long_term_rate)
{
    // The totals are rebuilt from zero, so the rates can be applied again with other values
    // without counting a fee twice.
    effective_value = 0;
    m_fee_total = 0;
    m_long_term_fee_total = 0;
    for (CandidateCoin& coin : m_coins) {
        // The sign test also guards the casts below, where a negative size would turn into a huge
        // unsigned one.
        const bool priced = !coin.IsMWEB() && coin.m_input_size >= 0;
        coin.m_fee = priced ? effective_rate.FeeForSize(static_cast<uint64_t>(coin.m_input_size)) : 0;
        coin.m_long_term_fee = priced ? long_term_rate.FeeForSize(static_cast<uint64_t>(coin.m_input_size)) : 0;
        m_fee_total += coin.m_fee;
        m_long_term_fee_total += coin.m_long_term_fee;
        // An amount of 1000 with a fee of 150 counts as 850. A coin that costs more to spend than
        // it holds goes negative and pulls the group's value down.
        coin.m_effective_value = coin.Amount() - coin.m_fee;
        effective_value += coin.m_effective_value;
    }
}

// Finds the coin by its index and takes its share out of the sums before erasing it. Returns the
// iterator after the erased coin, or end() with nothing changed if the group does not hold it.
std::vector<CandidateCoin>::iterator CoinGroup::Discard(const CandidateCoin& coin)
{
    const auto it = std::find_if(m_coins.begin(), m_coins.end(),
                                 [&](const CandidateCoin& held) { return held.m_index == coin.m_index; });
    if (it == m_coins.end()) return it;
    m_total_value -= it->Amount();
    effective_value -= it->m_effective_value;
    m_fee_total -= it->m_fee;
    m_long_term_fee_total -= it->m_long_term_fee;
    return m_coins.erase(it);
}

CoinGroup CoinGroup::PositiveOnlyCopy() const
{
    CoinGroup copy = *this;
    for (auto it = copy.m_coins.begin(); it != copy.m_coins.end();) {
        if (it->m_effective_value <= 0) {
            // The argument refers into the vector being changed, which works because Discard has
            // finished reading it when it erases. The erase invalidates the iterator, so the loop
            // goes on from the returned one.
            it = copy.Discard(*it);
        } else {
            ++it;
        }
    }
    return copy;
}

bool CoinGroup::IsEligible(const EligibilityFilter& filter, SelectionInputKind kind) const
{
    // The first coin stands for the whole group, so a group must not mix MWEB and canonical coins.
    // An empty group fails the MWEB_ONLY test but passes the CANONICAL_ONLY one.
    if (kind == SelectionInputKind::MWEB_ONLY && (m_coins.empty() || !m_coins.front().IsMWEB())) return false;
    if (kind == SelectionInputKind::CANONICAL_ONLY && !m_coins.empty() && m_coins.front().IsMWEB()) return false;
    const int32_t needed = m_all_from_me ? filter.m_conf_mine : filter.m_conf_theirs;
    return m_min_depth >= needed && m_ancestor_count <= filter.m_max_ancestors &&
           m_descendant_count <= filter.m_max_descendants;
}

namespace {

// Largest effective value first. Groups and their totals sort with the one comparison, so
// that a search over totals meets the groups in the order a sort of the groups gives.
constexpr auto LARGER_EFFECTIVE_VALUE = [](const auto& a, const auto& b) {
    // The comparison must stay strict, as std::sort requires that equal elements do not order
    // before each other.
    return a.effective_value > b.effective_value;
};

} // namespace

void SortGroupsByEffectiveValue(std::vector<CoinGroup>& groups)
{
    std::sort(groups.begin(), groups.end(), LARGER_EFFECTIVE_VALUE);
}

// ---- Branch and bound

GroupTotals PositiveOnlyTotals(const CoinGroup& group, size_t position)
{
    // Sums what PositiveOnlyCopy would keep, without copying any coins. A group with no positive
    // coin adds nothing and must be left out before SearchBranchAndBound, which asserts a value
    // above zero.
    GroupTotals totals;
    totals.position = position;
    for (const CandidateCoin& coin : group.m_coins) {
        if (coin.m_effective_value <= 0) continue;
        totals.effective_value += coin.m_effective_value;
        totals.fee_total += coin.m_fee;
        totals.long_term_fee_total += coin.m_long_term_fee;
        totals.total_value += coin.Amount();
    }
    return totals;
}

// Depth-first search over include and omit choices, largest group first and include before omit.
// With values 5, 4, 3, target 7 and no cost of change or waste, 5+4 and 5+3 overshoot, 5 alone
// falls short, then 4+3 hits 7 and ends the search. The flags in best follow the sorted order of
// candidates, not the order passed in.
bool SearchBranchAndBound(std::vector<GroupTotals>& candidates, CAmount target, CAmount cost_of_change,
                          CAmount not_input_fees, std::vector<bool>& best)
{
    best.clear();
    const CAmount actual_target = target + not_input_fees;

    // From here on, available is the value of the groups not yet decided; each step forward takes
    // one group out and backtracking puts it back.
    CAmount available = 0;
    for (const GroupTotals& group : candidates) {
        assert(group.effective_value > 0);
        available += group.effective_value;
    }
    if (available < actual_target) return false;

    std::sort(candidates.begin(), candidates.end(), LARGER_EFFECTIVE_VALUE);

    CAmount current_value = 0;
    CAmount current_waste = 0;
    CAmount best_waste = MAX_MONEY;
    std::vector<bool> current;
    // With fees above their long-term level, every further coin only adds waste.
    const bool fees_above_long_term =
        !candidates.empty() && candidates.front().fee_total - candidates.front().long_term_fee_total > 0;

    // The limit bounds a search that could otherwise double with each group. When it runs out, the
    // best selection so far still counts.
    for (size_t step = 0; step < BNB_TOTAL_TRIES; ++step) {
        bool backtrack = false;
        // Gives up a branch that cannot reach the target any more, that exceeds it by more than
        // change would cost, or that already wastes more than the best. With target 100 and cost
        // 5, 105 is kept and 106 is cut. The waste test needs high fees, since with low ones
        // further coins can lower the waste again.
        if (current_value + available < actual_target || current_value > actual_target + cost_of_change ||
            (current_waste > best_waste && fees_above_long_term)) {
            backtrack = true;
        } else if (current_value >= actual_target) {
            // The excess goes to fees, so it counts as waste: 103 against a target of 100 with 2
            // of fee waste makes 5.
            const CAmount waste = current_waste + (current_value - actual_target);
            // A later selection with equal waste wins.
            if (waste <= best_waste) {
                best = current;
                best.resize(candidates.size(), false);
                best_waste = waste;
                if (best_waste == 0) break;
            }
            backtrack = true;
        }

        if (backtrack) {
            // Trailing omitted groups have had both choices tried, so they become undecided again.
            // The last included group is then switched to omitted; if there is none, the whole
            // tree has been searched.
            while (!current.empty() && !current.back()) {
                current.pop_back();
                available += candidates[current.size()].effective_value;
            }
            if (current.empty()) break;
            current.back() = false;
            const GroupTotals& group = candidates[current.size() - 1];
            current_value -= group.effective_value;
            current_waste -= group.fee_total - group.long_term_fee_total;
        } else {
            // The index stays in range: once all groups are decided available is 0, so the current
            // value is either below the target or has reached it, and both cases backtrack above.
            const GroupTotals& group = candidates[current.size()];
            available -= group.effective_value;
            const bool same_as_omitted = !current.empty() && !current.back() &&
                                         group.effective_value == candidates[current.size() - 1].effective_value &&
                                         group.fee_total == candidates[current.size() - 1].fee_total;
            if (same_as_omitted) {
                // Taking this group instead of the equal one before it was explored already.
                current.push_back(false);
            } else {
                current.push_back(true);
                current_value += group.effective_value;
                current_waste += group.fee_total - group.long_term_fee_total;
            }
        }
    }
    return !best.empty();
}

// Runs the search on light totals and maps its flags back to the groups. Each group needs a
// positive effective value. On failure selected is empty and total_value keeps its old content.
bool SelectByBranchAndBound(std::vector<CoinGroup>& pool, CAmount target, CAmount cost_of_change,
                            CandidateCoinSet& selected, CAmount& total_value, CAmount not_input_fees)
{
    selected.clear();
    std::vector<GroupTotals> candidates;
    candidates.reserve(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) {
        const CoinGroup& group = pool[i];
        candidates.push_back({group.effective_value, group.m_fee_total, group.m_long_term_fee_total,
                              group.m_total_value, i});
    }
    std::vector<bool> best;
    const bool found = SearchBranchAndBound(candidates, target, cost_of_change, not_input_fees, best);

    // The pool takes the order the search sorted its totals into.
    std::vector<CoinGroup> sorted;
    sorted.reserve(pool.size());
    // Each position occurs once, so no group is moved twice. This must happen before best is read,
    // because its flags index the sorted order.
    for (const GroupTotals& group : candidates) sorted.push_back(std::move(pool[group.position]));
    pool = std::move(sorted);

    if (!found) return false;
    total_value = 0;
    for (size_t i = 0; i < best.size(); ++i) {
        if (!best[i]) continue;
        InsertGroupCoins(selected, pool[i]);
        // Reports plain amounts, although the search matched effective values.
        total_value += pool[i].m_total_value;
    }
    return true;
}

// ---- Knapsack

void ApproximateSubsetSum(const std::vector<CoinGroup>& groups, CAmount groups_total, CAmount target,
                          std::vector<bool>& best, CAmount& best_total, FastRandomGenerator* rng)
{
    FastRandomGenerator own_rng;
    FastRandomGenerator& random = rng != nullptr ? *rng : own_rng;

    // Plain arrays in the rounds: this loop runs up to 2000 times over every group.
    std::vector<CAmount> values;
    values.reserve(groups.size());
    for (const CoinGroup& group : groups) values.push_back(group.m_total_value);
    // Taking every group is the first answer, so groups_total must be their sum and reach the
    // target for the result to be usable.
    std::vector<uint8_t> best_flags(groups.size(), 1);
    std::vector<uint8_t> included;
    best_total = groups_total;
    for (int round = 0; round < SUBSET_SUM_ROUNDS && best_total != target; ++round) {
        included.assign(groups.size(), 0);
        CAmount total = 0;
        bool reached = false;
        for (int pass = 0; pass < 2 && !reached; ++pass) {
            for (size_t i = 0; i < values.size(); ++i) {
                // The first pass takes groups at random; the second adds those left out, and runs
                // only if the first never reached the target. With values 5, 4, 3 and target 7, a
                // round starting with 5 and offering the rest records 9, then 8; one that skips 5
                // can find 4+3 and stop.
                const bool take = pass == 0 ? random.NextBool() : !included[i];
                if (!take) continue;
                total += values[i];
                included[i] = 1;
                if (total >= target) {
                    reached = true;
                    if (total < best_total) {
                        best_total = total;
                        best_flags = included;
                    }
                    // Keep looking for a smaller total above the target.
                    total -= values[i];
                    included[i] = 0;
                }
            }
        }
    }
    best.assign(best_flags.begin(), best_flags.end());
}

bool SelectByKnapsack(CAmount target, std::vector<CoinGroup>& groups, CandidateCoinSet& selected,
                      CAmount& total_value, FastRandomGenerator* rng)
{
    selected.clear();
    total_value = 0;

    FastRandomGenerator own_rng;
    FastRandomGenerator& random = rng != nullptr ? *rng : own_rng;
    // Shuffling first varies which of several equal groups wins below. It must precede the loop,
    // since lowest_larger points into this vector.
    ShuffleRange(groups.begin(), groups.end(), random);

    CAmount total_lower = 0;
    std::vector<CoinGroup> applicable;
    const CoinGroup* lowest_larger = nullptr;
    for (const CoinGroup& group : groups) {
        if (group.m_total_value == target) {
            InsertGroupCoins(selected, group);
            total_value = group.m_total_value;
            return true;
        }
        // Groups here may exceed the target themselves, but by less than the minimum change. If
        // that minimum were 10, a target of 100 would put 105 here and make 110 a candidate for
        // lowest_larger.
        if (group.m_total_value < target + KNAPSACK_MIN_CHANGE) {
            applicable.push_back(group);
            total_lower += group.m_total_value;
        } else if (lowest_larger == nullptr || group.m_total_value < lowest_larger->m_total_value) {
            lowest_larger = &group;
        }
    }

    if (total_lower == target) {
        for (const CoinGroup& group : applicable) {
            InsertGroupCoins(selected, group);
            total_value += group.m_total_value;
        }
        return true;
    }
    // All smaller groups together fall short, so only a single larger one can pay.
    if (total_lower < target) {
        if (lowest_larger == nullptr) return false;
        InsertGroupCoins(selected, *lowest_larger);
        total_value = lowest_larger->m_total_value;
        return true;
    }

    // Large groups first lets the subset search approach the target early and fill the gap with
    // small ones. The flags in best refer to this order.
    SortGroupsByEffectiveValue(applicable);
    std::vector<bool> best;
    CAmount best_total = 0;
    ApproximateSubsetSum(applicable, total_lower, target, best, best_total, &random);
    // Without an exact match, a second search aims for a total that leaves at least the minimum
    // change. It replaces the first result and is skipped when the smaller groups cannot add up to
    // that much.
    if (best_total != target && total_lower >= target + KNAPSACK_MIN_CHANGE) {
        ApproximateSubsetSum(applicable, total_lower, target + KNAPSACK_MIN_CHANGE, best, best_total, &random);
    }

    // Prefers the single larger group when the subset would leave too little change or is no
    // smaller. With target 100 and a minimum change of 10, a subset of 104 loses to a group of
    // 150; a subset of 130 loses to 120 but beats 150.
    if (lowest_larger != nullptr &&
        ((best_total != target && best_total < target + KNAPSACK_MIN_CHANGE) ||
         lowest_larger->m_total_value <= best_total)) {
        InsertGroupCoins(selected, *lowest_larger);
        total_value = lowest_larger->m_total_value;
        return true;
    }

    const bool log = GetDebugLogger().IsCategoryEnabled(LOG_CATEGORY_SELECTCOINS);
    if (log) LogSelectionText("%s", "SelectCoins() best subset: ");
    for (size_t i = 0; i < applicable.size(); ++i) {
        if (!best[i]) continue;
        InsertGroupCoins(selected, applicable[i]);
        total_value += applicable[i].m_total_value;
        if (log) LogSelectionText("%s ", FormatCoinAmount(applicable[i].m_total_value));
    }
    if (log) LogSelectionText("total %s\n", FormatCoinAmount(best_total));
    return true;
}
