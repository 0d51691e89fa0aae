// The wallet's spendable coins, their grouping for selection, the selection driver and
// the signed-size estimates.
#include <wallet/spend.h>

#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <random.h>
#include <script/sign.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <iterator>
#include <limits>

// ---- Signed-size estimates

int32_t EstimateMaxSignedInputSize(const CTxOut& spent, const CWallet& wallet, bool use_max_sig)
{
    // The script decides which provider is asked, so one wallet can price coins whose keys or
    // descriptors sit in different managers.
    const std::unique_ptr<SigningProvider> provider =
        wallet.MakeSolvingProvider(ScriptOrStealthAddress(spent.scriptPubKey));
    // No provider gives -1, the same answer the other overload gives when placeholder signing
    // fails, so callers have one value to test for.
    return provider ? EstimateMaxSignedInputSize(spent, *provider, use_max_sig) : -1;
}

int32_t EstimateMaxSignedInputSize(const CTxOut& spent, const SigningProvider& provider, bool use_max_sig)
{
    // The outpoint can stay empty because it takes the same number of bytes whatever coin it
    // names; the size varies with the script and witness that the dummy signature fills in.
    CTxIn input(COutPoint(), CScript(), CTxIn::SEQUENCE_FINAL);
    if (!FillInputWithDummySignature(provider, input, spent, use_max_sig)) return -1;
    return static_cast<int32_t>(InputVirtualSize(input, 0, 0));
}

// Prices a transaction before it is signed: looks up the output behind every input, then leaves
// the signing of placeholders and the measuring to EstimateSignedTransactionSize. One input that
// cannot be looked up fails the whole estimate.
int64_t EstimateMaxSignedTxSize(const CTransaction& tx, const CWallet& wallet, bool use_max_sig)
{
    std::vector<CTxOut> spent;
    for (const CTxIn& input : tx.vin) {
        const CWalletTx* prev = wallet.FindWalletTransaction(input.prevout.hash);
        // An output the wallet's record lacks cannot be priced either.
        if (prev == nullptr || input.prevout.n >= prev->tx->vout.size()) return -1;
        // Pushed once per input, so spent[i] is the output that tx.vin[i] spends; skipping an
        // input instead of returning would shift the later pairs.
        spent.push_back(prev->tx->vout[input.prevout.n]);
    }
    return EstimateSignedTransactionSize(tx, wallet, spent, use_max_sig);
}

// ---- Available coins

void CWallet::GatherAvailableCoins(std::vector<WalletOutput>& result, bool only_safe,
                                   const CoinControlSettings* coin_control, CAmount min_amount, CAmount max_amount,
                                   CAmount min_sum, uint64_t max_count) const
{
    // Walks the wallet's transactions, drops those that cannot be spent from as a whole, then
    // tests each output of the rest. The tests on coin control, amount, locks and ownership come
    // before key lookup and size estimation, so rejected outputs cost little.
    result.clear();
    // Used addresses are skipped only when the wallet has the avoid-reuse flag and coin control
    // has not lifted it. With the flag set and no coin control they are skipped.
    const bool allow_used =
        !IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) || (coin_control != nullptr && !coin_control->m_avoid_reuse);
    const int min_depth = coin_control != nullptr ? coin_control->m_min_depth : 0;
    const int max_depth = coin_control != nullptr ? coin_control->m_max_depth : DEFAULT_MAX_DEPTH;
    const bool include_watch_only = coin_control != nullptr && coin_control->m_include_watch_only;
    interfaces::Chain& host = chain();
    std::set<uint256> trusted_parents;
    CAmount total = 0;

    for (const auto& [id, wtx] : mapWallet) {
        if (!host.isTransactionFinal(*wtx.tx)) continue;
        if (wtx.BlocksUntilMature() > 0) continue;
        const int depth = wtx.GetConfirmationDepth();
        // A negative depth means a conflict with the chain. At depth 0 the transaction must be in
        // the mempool, as otherwise nothing shows that the network would accept a spend of it.
        if (depth < 0 || (depth == 0 && !wtx.InMempool())) continue;
        bool safe = IsTxTrusted(wtx, trusted_parents);
        // An unconfirmed replacement, or a replaced one, may never confirm.
        if (depth == 0 && (wtx.mapValue.count("replaces_txid") != 0 || wtx.mapValue.count("replaced_by_txid") != 0)) {
            // Lowers the trust verdict just for this listing; with only_safe false the outputs are
            // still listed, carrying safe as false.
            safe = false;
        }
        if (only_safe && !safe) continue;
        if (depth < min_depth || depth > max_depth) continue;

        for (const CTxOutRef& output : wtx.ListOutputRefs()) {
            const OutputIndex& index = output.GetIndex();
            const bool mweb = output.IsMWEB();
            if (coin_control != nullptr) {
                if (mweb && coin_control->m_exclude_mweb) continue;
                if (!mweb && coin_control->m_exclude_canonical) continue;
                // With m_add_unselected off, an output that was not picked by hand is dropped even
                // if nothing has been picked, which then leaves the result empty.
                if (!coin_control->m_add_unselected && !coin_control->IsSelected(index)) continue;
            }
            const CAmount amount = GetOutputAmount(output);
            if (amount < min_amount || amount > max_amount) continue;
            // Once coins are picked and no others are allowed, the listing holds picked coins
            // alone. SelectCoinsForTarget relies on this when it takes the entire listing without
            // searching.
            if (coin_control != nullptr && coin_control->HasSelected() && !coin_control->m_allow_other_inputs &&
                !coin_control->IsSelected(index)) {
                continue;
            }
            // Locked outputs never reach the listing, which is why CoinsByAddress adds them in a
            // second step and cannot list one twice.
            if (IsOutputLocked(index) || IsOutputSpent(index)) continue;
            const OwnershipType ownership = ClassifyOutputOwnership(output);
            if (ownership == OwnershipType::NONE) continue;
            if (!allow_used && IsOutputToUsedAddress(output)) continue;

            if (mweb) {
                mw::Coin coin;
                StealthAddress address;
                // An owned MWEB output is listed only if both the coin and its address are found,
                // since grouping later uses that address as the destination.
                if (!m_mweb_wallet->FindOwnedCoin(output.GetMWEBOutputId(), coin) ||
                    !m_mweb_wallet->AddressOfCoin(coin, address)) {
                    continue;
                }
                // The entry points at the wallet's own record, as COutput does below, so a listing
                // must not be kept after that transaction is removed from the wallet.
                result.push_back(MWOutput{coin, depth, address, &wtx});
            } else {
                const CScript& script = output.GetOutputScript();
                // One provider for the solvability test and the size estimate.
                const std::unique_ptr<SigningProvider> provider = MakeSolvingProvider(ScriptOrStealthAddress(script));
                const bool solvable = provider && IsSolvable(*provider, ScriptOrStealthAddress(script));
                // A coin with private keys counts as spendable at once. A watch-only coin counts
                // only when the caller asked for such coins and the script is solvable; otherwise
                // it is still listed, but with spendable false.
                const bool spendable = HasOwnershipBits(ownership, OwnershipType::SPENDABLE) ||
                                       (HasOwnershipBits(ownership, OwnershipType::WATCH_ONLY) &&
                                        include_watch_only && solvable);
                // An entry that is not spendable keeps -1 as its size. The watch-only choice
                // doubles as use_max_sig here.
                const int32_t input_size =
                    spendable && provider ? EstimateMaxSignedInputSize(output.GetTxOut(), *provider, include_watch_only)
                                          : -1;
                result.push_back(COutput{&wtx, std::get<COutPoint>(index).n, depth, input_size, spendable, solvable,
                                         include_watch_only, safe});
            }

            // MAX_MONEY switches the sum limit off. Otherwise the coin that reaches the sum is
            // kept: with min_sum 50 and coins of 30 and 30, the walk ends after the second with 60
            // listed.
            if (min_sum != MAX_MONEY) {
                total += amount;
                if (total >= min_sum) return;
            }
            // A max_count of 0 means no limit, not an empty result.
            if (max_count != 0 && result.size() >= max_count) return;
        }
    }
}

// Follows change back to the payment it came from, one transaction at a time through the first
// input, so that change is filed under the address that was first paid. Other inputs are not
// looked at.
CTxOutRef CWallet::FindNonChangeOrigin(const CTransaction& tx, const OutputIndex& output) const
{
    const CTransaction* current_tx = &tx;
    CTxOutRef current = tx.MakeOutputRef(output);
    // Each break leaves current at the last output known to be ours. If A paid us, B spent A and
    // made change, and C spent that change and made change again, a start at C's change ends at
    // A's output.
    while (IsOutputChange(current)) {
        const std::vector<CTxInRef> inputs = current_tx->ListInputRefs();
        if (inputs.empty()) break;
        const CWalletTx* prev = FindPrevTransactionOfInput(inputs.front());
        if (prev == nullptr) break;
        CTxOutRef spent = prev->tx->MakeOutputRef(inputs.front().GetSpentIndex());
        // Checked before current moves on, so the result is never replaced by an output that
        // belongs to someone else.
        if (ClassifyOutputOwnership(spent) == OwnershipType::NONE) break;
        current_tx = prev->tx.get();
        current = std::move(spent);
    }
    return current;
}

// Appends and does not clear, so what the caller already holds in the vector stays.
void CWallet::LockedCoinList(std::vector<OutputIndex>& outputs) const
{
    outputs.insert(outputs.end(), m_locked_outputs.begin(), m_locked_outputs.end());
}

// Builds the map in two steps, first the available coins and then the locked ones that
// GatherAvailableCoins leaves out. Both steps file a coin under the address of its non-change
// origin, not under its own.
std::map<DestinationVariant, std::vector<WalletOutput>> CWallet::CoinsByAddress() const
{
    std::map<DestinationVariant, std::vector<WalletOutput>> result;
    const bool no_private_keys = IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);

    std::vector<WalletOutput> available;
    // The smallest amount of 1 leaves out zero-value outputs; MAX_MONEY as sum and 0 as count
    // switch off both early exits.
    GatherAvailableCoins(available, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);
    for (const WalletOutput& entry : available) {
        if (const COutput* out = std::get_if<COutput>(&entry)) {
            // Without coin control, watch-only coins come back as not spendable. A wallet without
            // private keys would then list nothing, so there a solvable script is enough.
            if (!out->m_spendable && !(no_private_keys && out->m_solvable)) continue;
        }
        const CTxOutRef origin = FindNonChangeOrigin(*HoldingTransaction(entry).tx, GetWalletOutputIndex(entry));
        DestinationVariant dest;
        if (DestinationOfOutput(origin, dest)) result[dest].push_back(entry);
    }

    // Ownership is compared for equality below, so just one class of locked coin is listed. A
    // legacy wallet without private keys holds its coins as watch-only; in the other cases the
    // class is spendable.
    const OwnershipType wanted = GetLegacyScriptPubKeyManIfAny() != nullptr && no_private_keys
                                     ? OwnershipType::WATCH_ONLY
                                     : OwnershipType::SPENDABLE;
    std::vector<OutputIndex> locked;
    LockedCoinList(locked);
    for (const OutputIndex& index : locked) {
        const CWalletTx* wtx = FindTransactionOfOutput(index);
        if (wtx == nullptr) continue;
        const COutPoint* outpoint = std::get_if<COutPoint>(&index);
        // A lock may name a position the transaction does not have.
        if (outpoint != nullptr && outpoint->n >= wtx->tx->vout.size()) continue;
        const int depth = wtx->GetConfirmationDepth();
        if (depth < 0) continue;
        const CTxOutRef output = wtx->tx->MakeOutputRef(index);
        if (ClassifyOutputOwnership(output) != wanted) continue;
        DestinationVariant dest;
        if (!DestinationOfOutput(FindNonChangeOrigin(*wtx->tx, index), dest)) continue;
        if (outpoint == nullptr) {
            mw::Coin coin;
            // The coin must have its spend key: a locked MWEB coin that can be seen but not spent
            // is left out.
            if (!m_mweb_wallet->FindOwnedCoin(output.GetMWEBOutputId(), coin) || !coin.HasSpendKey()) continue;
            StealthAddress address;
            m_mweb_wallet->AddressOfCoin(coin, address);
            result[dest].push_back(MWOutput{coin, depth, address, wtx});
        } else {
            const int32_t input_size = EstimateMaxSignedInputSize(output.GetTxOut(), *this, false);
            // The flags are set by hand because the ownership test above stands in for them:
            // spendable and solvable, not watch-only, and not marked safe.
            result[dest].push_back(COutput{wtx, outpoint->n, depth, input_size, true, true, false, false});
        }
    }
    return result;
}

// ---- Grouping for selection

std::vector<CoinGroup> CWallet::GroupWalletOutputs(const std::vector<WalletOutput>& outputs, bool single_coin,
                                                   uint64_t max_ancestors) const
{
    // Coins of one destination are gathered in one open group, so that a selection takes them
    // together and a later spend does not link the address again. A full group moves to the result
    // and a new one takes its place.
    std::map<DestinationVariant, CoinGroup> open_groups;
    std::set<DestinationVariant> full_destinations;
    std::vector<CoinGroup> result;
    interfaces::Chain& host = chain();

    for (const WalletOutput& entry : outputs) {
        if (!IsSpendableEntry(entry)) continue;
        const CWalletTx& wtx = HoldingTransaction(entry);
        size_t ancestors = 0;
        size_t descendants = 0;
        host.transactionAncestry(wtx.GetHash(), ancestors, descendants);
        // Any debit, watch-only included, marks the transaction as sent by this wallet; the group
        // passes this on to the eligibility test.
        const bool from_me = wtx.DebitAmount(OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE) > 0;
        const int32_t depth = DepthWhenListed(entry);
        CandidateCoin coin = CandidateCoin::FromWalletOutput(entry);

        DestinationVariant dest;
        // A script that encodes no address has nothing to be grouped by and gets a group of its
        // own below. MWEB outputs bring their address with them.
        bool has_destination = true;
        if (const MWOutput* mweb = std::get_if<MWOutput>(&entry)) {
            dest = mweb->m_address;
        } else {
            const COutput& out = std::get<COutput>(entry);
            has_destination = DestinationFromScript(out.m_tx->tx->vout[out.m_position].scriptPubKey, dest);
        }

        if (!single_coin && has_destination) {
            CoinGroup& group = open_groups[dest];
            // The group is closed when the next coin arrives, not when it fills. With a cap of
            // 100, 250 coins push full groups at the 101st and 201st coin and leave 50 open;
            // exactly 100 coins leave one open group and no mark as full.
            if (group.m_coins.size() >= OUTPUT_GROUP_MAX_COINS) {
                result.push_back(group);
                group = CoinGroup();
                full_destinations.insert(dest);
            }
            group.Insert(std::move(coin), depth, from_me, ancestors, descendants);
        } else {
            CoinGroup group;
            group.Insert(std::move(coin), depth, from_me, ancestors, descendants);
            result.push_back(std::move(group));
        }
    }

    if (!single_coin) {
        for (auto& [dest, group] : open_groups) {
            // Keeps the remainder of a large destination out of the early passes.
            if (full_destinations.count(dest) != 0) group.m_ancestor_count = max_ancestors - 1;
            result.push_back(std::move(group));
        }
    }
    return result;
}

// ---- Selection driver

bool CWallet::SelectCoinsForTarget(const std::vector<WalletOutput>& available, CAmount target,
                                   CandidateCoinSet& selected, CAmount& total_value,
                                   const CoinControlSettings& coin_control, const SelectionParameters& params,
                                   bool& bnb_used, FastRandomGenerator* rng) const
{
    // The listing is copied only when preset coins leave it or its order is shuffled.
    std::vector<WalletOutput> working;
    const std::vector<WalletOutput>* offered = &available;
    CAmount value_to_select = target;
    bnb_used = false;

    // This path adds to total_value and selected without resetting them, so the caller must pass
    // in zero and an empty set.
    if (coin_control.HasSelected() && !coin_control.m_allow_other_inputs) {
        // The listing offered only the selected coins: take them all, uncounted fees.
        for (const WalletOutput& entry : available) {
            if (!IsSpendableEntry(entry)) continue;
            total_value += GetWalletOutputAmount(entry);
            selected.insert(CandidateCoin::FromWalletOutput(entry));
        }
        return total_value >= target;
    }

    CandidateCoinSet preset;
    CAmount preset_total = 0;
    for (const OutputIndex& index : coin_control.m_selected) {
        std::optional<CandidateCoin> candidate;
        if (const mw::Hash* output_id = std::get_if<mw::Hash>(&index)) {
            mw::Coin coin;
            // A picked coin that cannot be found or sized fails the whole selection; dropping it
            // quietly would build a transaction other than the one asked for.
            if (!m_mweb_wallet->FindOwnedCoin(*output_id, coin)) return false;
            candidate.emplace(coin);
        } else {
            const COutPoint& outpoint = std::get<COutPoint>(index);
            const CWalletTx* wtx = FindWalletTransaction(outpoint.hash);
            if (wtx == nullptr || outpoint.n >= wtx->tx->vout.size()) return false;
            const int32_t input_size = EstimateMaxSignedInputSize(wtx->tx->vout[outpoint.n], *wtx->m_wallet, false);
            if (input_size < 1) return false;
            candidate.emplace(wtx->tx, outpoint.n);
            candidate->m_input_size = input_size;
            candidate->m_effective_value =
                candidate->Amount() - params.m_effective_fee_rate.FeeForSize(static_cast<uint64_t>(input_size));
        }
        // Branch and bound works with values net of input fees, knapsack with full amounts. For a
        // target of 100,000 and a preset coin of 60,000 costing 1,000 to spend, the first still
        // seeks 41,000 and the second 40,000.
        value_to_select -= params.m_use_bnb ? candidate->m_effective_value : candidate->Amount();
        preset_total += candidate->Amount();
        preset.insert(std::move(*candidate));
    }

    // Preset coins are added back at the end, so they must leave the offer here or the search
    // could pick them again and count their value twice.
    if (!preset.empty()) {
        std::set<OutputIndex> preset_indexes;
        for (const CandidateCoin& coin : preset) preset_indexes.insert(coin.m_index);
        std::copy_if(available.begin(), available.end(), std::back_inserter(working), [&](const WalletOutput& entry) {
            return preset_indexes.count(GetWalletOutputIndex(entry)) == 0;
        });
        offered = &working;
    }

    unsigned int ancestor_limit = 0;
    unsigned int descendant_limit = 0;
    chain().mempoolPackageLimits(ancestor_limit, descendant_limit);
    // A limit of 0 is raised to 1 because the passes compute max_ancestors - 1 in unsigned
    // arithmetic, where 0 would wrap to a huge bound.
    const uint64_t max_ancestors = ancestor_limit == 0 ? 1 : ancestor_limit;
    const uint64_t max_descendants = descendant_limit == 0 ? 1 : descendant_limit;
    const bool reject_long_chains = g_options.GetBoolOption("-walletrejectlongchains", false);

    // Order matters only when a destination may fill more than one group, which needs more coins
    // than the cap. Shuffling then varies which coins share a group; a caller's generator makes
    // the result repeatable.
    if (coin_control.m_avoid_partial_spends && offered->size() > OUTPUT_GROUP_MAX_COINS) {
        if (offered != &working) working = available;
        offered = &working;
        FastRandomGenerator own_rng;
        ShuffleRange(working.begin(), working.end(), rng != nullptr ? *rng : own_rng);
    }
    // Shared by the passes: each prices the groups it admits afresh and copies none.
    std::vector<CoinGroup> groups = GroupWalletOutputs(*offered, !coin_control.m_avoid_partial_spends, max_ancestors);

    bool found = false;
    // The preset coins already cover the target, so no search runs and they become the whole
    // selection below.
    if (value_to_select <= 0) {
        selected.clear();
        total_value = 0;
        found = true;
    } else {
        // From coins with many confirmations to long chains of unconfirmed change.
        std::vector<EligibilityFilter> passes{{1, 6, 0, 0}, {1, 1, 0, 0}};
        if (m_spend_unconfirmed_change) {
            passes.push_back({0, 1, 2, 2});
            // With both limits at 25 the bounds of these passes run 2, 4, 12 and 24: 25 / 3 is 8,
            // capped at 4, then 25 / 2 and 25 - 1. The first pass that succeeds ends the loop, so
            // longer chains are used only when shorter ones fail.
            passes.push_back({0, 1, std::min<uint64_t>(4, max_ancestors / 3), std::min<uint64_t>(4, max_descendants / 3)});
            passes.push_back({0, 1, max_ancestors / 2, max_descendants / 2});
            passes.push_back({0, 1, max_ancestors - 1, max_descendants - 1});
            if (!reject_long_chains) {
                passes.push_back({0, 1, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()});
            }
        }
        for (const EligibilityFilter& filter : passes) {
            if (SelectWithEligibility(value_to_select, filter, groups, selected, total_value, params, bnb_used, rng)) {
                found = true;
                break;
            }
        }
    }

    // Runs after a failed search too, so the caller then sees the preset coins and their total
    // along with false.
    selected.insert(preset.begin(), preset.end());
    total_value += preset_total;
    return found;
}

bool CWallet::SelectWithEligibility(CAmount target, const EligibilityFilter& filter, std::vector<CoinGroup>& groups,
                                    CandidateCoinSet& selected, CAmount& total_value,
                                    const SelectionParameters& params, bool& bnb_used, FastRandomGenerator* rng) const
{
    // Results are reset on entry, so a failed pass leaves nothing behind for the next one.
    selected.clear();
    total_value = 0;

    if (params.m_use_bnb) {
        // The price of having change: creating the output now at the effective rate and spending
        // it later at the discard rate. At 10 and 1 per byte, a 31-byte output with a 68-byte
        // spend and no MWEB weight costs 310 + 68 = 378.
        const CAmount cost_of_change =
            params.m_discard_fee_rate.FeeForSizeAndWeight(params.m_change_spend_size, 0) +
            params.m_effective_fee_rate.FeeForSizeAndWeight(params.m_change_output_size,
                                                            params.m_change_output_mweb_weight);
        // Fees taken from the recipients leave the coins at their full amounts.
        const CTxFeeRate effective_rate = params.m_subtract_fee_outputs ? CTxFeeRate(0) : params.m_effective_fee_rate;
        // The pool is the totals of each group's coins that are worth more than they
        // cost; those coins are taken from the group itself once the search has chosen.
        std::vector<GroupTotals> pool;
        for (size_t i = 0; i < groups.size(); ++i) {
            CoinGroup& group = groups[i];
            if (!group.IsEligible(filter, params.m_input_kind)) continue;
            // Writes the fees into the shared groups, so it must run before PositiveOnlyTotals and
            // the later test of m_effective_value, which read them.
            group.ApplyFeeRates(effective_rate, params.m_long_term_fee_rate);
            const GroupTotals positive = PositiveOnlyTotals(group, i);
            if (positive.effective_value > 0) pool.push_back(positive);
        }
        // The fee for everything but the inputs. Input fees are already taken off each coin's
        // effective value, so counting them here would charge them twice.
        const CAmount not_input_fees = params.m_effective_fee_rate.FeeForSizeAndWeight(
            params.m_tx_no_inputs_size, params.m_tx_no_inputs_mweb_weight);
        // Set before the search, so the caller can tell after a failure that this method was
        // tried.
        bnb_used = true;
        std::vector<bool> best;
        if (!SearchBranchAndBound(pool, target, cost_of_change, not_input_fees, best)) return false;
        // The flags follow the pool and position leads back to the group. If the pool came from
        // groups 0, 2 and 5, flags true, false, true take groups 0 and 5.
        for (size_t k = 0; k < best.size(); ++k) {
            if (!best[k]) continue;
            for (const CandidateCoin& coin : groups[pool[k].position].m_coins) {
                // Must be the same test that PositiveOnlyTotals applies, or the coins taken would
                // not add up to the total_value added below.
                if (coin.m_effective_value > 0) selected.insert(coin);
            }
            total_value += pool[k].total_value;
        }
        return true;
    }

    // Knapsack gets copies of whole groups, coins that cost more than they are worth included,
    // since it compares full amounts and not effective values.
    std::vector<CoinGroup> pool;
    for (const CoinGroup& group : groups) {
        if (group.IsEligible(filter, params.m_input_kind)) pool.push_back(group);
    }
    bnb_used = false;
    return SelectByKnapsack(target, pool, selected, total_value, rng);
}
