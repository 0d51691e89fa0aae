/*
 * Turns the wallet's stored transactions into money figures: what one record debited, paid as fee,
 * sent, received and still holds, and sums of those over the whole wallet. The per-transaction
 * methods walk the record's output references and ask the owning wallet who owns them, with an
 * ownership filter choosing spendable or watch-only amounts. Debit and available credit go through
 * a per-record cache indexed by the filter's bits. The two walks that judge trust over the whole
 * wallet hold the wallet mutex and share one set of trusted parents, so IsTxTrusted need not
 * follow the same unconfirmed ancestry again.
 */
#include <wallet/receive.h>

#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <memory>
#include <stdexcept>

namespace {

// The plain number doubles as the slot index into the cached amounts.
constexpr unsigned int FilterBits(OwnershipType filter)
{
    return static_cast<unsigned int>(filter);
}

} // namespace

// ---- Amounts of one wallet transaction

CAmount CWalletTx::DebitAmount(OwnershipType filter) const
{
    if (ListInputRefs().empty()) return 0;
    CAmount debit = 0;
    // The two kinds are cached apart and added here, so a combined filter needs no slot of its
    // own. Other bits, such as USED, do not change the debit.
    if (HasOwnershipBits(filter, OwnershipType::SPENDABLE)) {
        debit += GetCachedAmount(DEBIT, FilterBits(OwnershipType::SPENDABLE));
    }
    if (HasOwnershipBits(filter, OwnershipType::WATCH_ONLY)) {
        debit += GetCachedAmount(DEBIT, FilterBits(OwnershipType::WATCH_ONLY));
    }
    return debit;
}

// The fee is what is left of the debit once the outputs, change included, are taken off: a debit
// of 100 with outputs of 70 and 29 gives 1.
CAmount CWalletTx::SentFee(OwnershipType filter) const
{
    const CAmount debit = DebitAmount(filter);
    // Without the spending transaction the wallet does not know what it paid in fees.
    if (debit <= 0 || SpendsWithoutTransaction()) return 0;
    CAmount paid_out = 0;
    for (const CTxOutRef& output : ListOutputRefs()) {
        // The MWEB side of a peg-in counts through its MWEB output.
        if (!output.IsMWEB() && output.GetOutputScript().IsPegInScript()) continue;
        paid_out += m_wallet->GetOutputAmount(output);
    }
    // Peg-outs are not among the listed outputs; without this loop their amounts would be reported
    // as fee.
    if (tx->m_mweb_tx) {
        for (const PegOutCoin& pegout : tx->m_mweb_tx->GetBody().CollectPegOutCoins()) paid_out += pegout.GetAmount();
    }
    return debit - paid_out;
}

// A line can land in both lists. When the wallet paid, its own output to a non-change address is
// sent and received, while its change is in neither.
void CWalletTx::GetAmounts(std::vector<AmountEntry>& received, std::vector<AmountEntry>& sent, CAmount& fee,
                           OwnershipType filter) const
{
    fee = SentFee(filter);
    received.clear();
    sent.clear();
    CAmount debit = DebitAmount(filter);
    // A coin spent by a transaction the wallet does not hold went to receivers it does not
    // know: one sent line without a destination; what the record received is listed as a
    // receipt.
    if (SpendsWithoutTransaction()) {
        if (debit > 0) sent.push_back(AmountEntry{CNoDestination(), debit, OutputIndex(mw::Hash())});
        // The lambdas below capture debit by reference, so zeroing it makes them treat the record
        // as a plain receipt. Otherwise its outputs would be appended to the sent lines as well.
        debit = 0;
    }

    // When the wallet paid, every line but change is sent; lines that match the filter
    // are received (too).
    const auto listed = [&](OwnershipType ownership, const auto& is_change) {
        // The change test comes in as a callable, so that lookup runs only when the wallet paid.
        return debit > 0 ? !is_change() : HasOwnershipBits(ownership, filter);
    };
    const auto append = [&](OwnershipType ownership, const AmountEntry& entry) {
        if (debit > 0) sent.push_back(entry);
        if (HasOwnershipBits(ownership, filter)) received.push_back(entry);
    };

    WalletLock lock(m_wallet->GetWalletMutex());
    // The record's own list: an MWEB-only receipt's coin is in its MWEB data, not in tx.
    const std::vector<CTxOutRef> outputs = ListOutputRefs();
    for (size_t i = 0; i < outputs.size(); ++i) {
        const CTxOutRef& output = outputs[i];
        if (!output.IsMWEB() && output.GetOutputScript().IsPegInScript()) continue;
        if (m_wallet->IsPegoutCountedByItsMaker(*this, i)) continue;
        const OwnershipType ownership = m_wallet->ClassifyOutputOwnership(output);
        if (!listed(ownership, [&] { return m_wallet->IsOutputChange(output); })) continue;
        DestinationVariant dest;
        if (!m_wallet->DestinationOfOutput(output, dest)) {
            // A provably unspendable script is expected to have no destination and is not logged,
            // but its line is still listed.
            if (output.IsMWEB() || !IsUnspendable(output.GetOutputScript())) {
                m_wallet->LogWithWalletName("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                                            GetHash().ToDisplayHex());
            }
            dest = CNoDestination();
        }
        append(ownership, AmountEntry{dest, m_wallet->GetOutputAmount(output), output.GetIndex()});
    }

    if (!tx->m_mweb_tx) return;
    // Peg-outs credited elsewhere get ownership NONE, which keeps them out of the received lines;
    // if the wallet paid, they are still listed as sent.
    const bool pegouts_received_here = m_wallet->CreditsPegOuts(*tx);
    for (const PegOutCoin& pegout : tx->m_mweb_tx->GetBody().CollectPegOutCoins()) {
        const ScriptOrStealthAddress receiver(pegout.GetScriptPubKey());
        const OwnershipType ownership =
            pegouts_received_here ? m_wallet->ClassifyOwnership(receiver) : OwnershipType::NONE;
        if (!listed(ownership, [&] { return m_wallet->IsChangeAddressOrScript(receiver); })) continue;
        DestinationVariant dest;
        if (!receiver.ToDestination(dest)) dest = CNoDestination();
        append(ownership, AmountEntry{dest, pegout.GetAmount(), OutputIndex(mw::Hash())});
    }
}

CAmount CWalletTx::GetAvailableCredit(bool use_cache, OwnershipType filter) const
{
    if (m_wallet == nullptr || BlocksUntilMature() > 0) return 0;

    const unsigned int slot = FilterBits(filter);
    // Filters asking for neither or both kinds are never cached.
    const unsigned int kinds = slot & FilterBits(OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE);
    const bool cacheable = kinds == 1 || kinds == 2;
    // The USED bit stays part of the slot, so the same kind with and without reused addresses has
    // two separate entries.
    CachedAmount& cache = m_amount_cache[AVAILABLE_CREDIT];
    if (cacheable && use_cache && cache.computed.test(slot)) return cache.value[slot];

    const bool allow_used = HasOwnershipBits(filter, OwnershipType::USED) ||
                            !m_wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    CAmount credit = 0;
    for (const CTxOutRef& output : ListOutputRefs()) {
        if (m_wallet->IsOutputSpent(output.GetIndex())) continue;
        if (!allow_used && m_wallet->IsOutputToUsedAddress(output)) continue;
        credit += m_wallet->GetCredit(output, filter);
        // The unsigned comparison catches both ends at once: a negative sum such as -1 wraps to a
        // huge number and fails like one above MAX_MONEY.
        if (static_cast<uint64_t>(credit) > static_cast<uint64_t>(MAX_MONEY)) {
            throw std::runtime_error("GetAvailableCredit : value out of range");
        }
    }

    // A call with use_cache off still stores its result, which refreshes the slot for later
    // readers.
    if (cacheable) {
        cache.value[slot] = credit;
        cache.computed.set(slot);
        m_cache_empty = false;
    }
    return credit;
}

// Starts from an empty set on each call; a walk over many transactions should call IsTxTrusted
// with one shared set instead.
bool CWalletTx::CheckTrusted() const
{
    WalletLock lock(m_wallet->GetWalletMutex());
    std::set<uint256> trusted_parents;
    return m_wallet->IsTxTrusted(*this, trusted_parents);
}

// ---- Trust

bool CWallet::IsTxTrusted(const CWalletTx& wtx, std::set<uint256>& trusted_parents) const
{
    // Depth settles confirmed and conflicted transactions at once. At depth 0 the wallet must have
    // paid, the transaction must be in the mempool, and its inputs must pass the parent check
    // below.
    if (!chain().isTransactionFinal(*wtx.tx)) return false;
    const int depth = wtx.GetConfirmationDepth();
    if (depth >= 1) return true;
    if (depth < 0) return false;

    if (wtx.IsHogEx() || !m_spend_unconfirmed_change) return false;
    if (wtx.DebitAmount(OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE) <= 0) return false;
    if (!wtx.InMempool()) return false;

    for (const CTxInRef& input : wtx.tx->ListInputRefs()) {
        const CWalletTx* parent = FindPrevTransactionOfInput(input);
        if (parent == nullptr) return false;
        const CTxOutRef spent = parent->tx->MakeOutputRef(input.GetSpentIndex());
        // Checked before the set lookup, because a trusted parent can also have outputs that
        // belong to someone else.
        if (ClassifyOutputOwnership(spent) != OwnershipType::SPENDABLE) return false;
        const uint256 parent_id = parent->GetHash();
        if (trusted_parents.count(parent_id) != 0) continue;
        if (!IsTxTrusted(*parent, trusted_parents)) return false;
        // Only parents that passed are remembered; a failure ends the whole walk, so it needs no
        // record.
        trusted_parents.insert(parent_id);
    }
    return true;
}

// ---- Balances

WalletBalance ComputeWalletBalance(const CWallet& wallet, int32_t min_depth, bool avoid_reuse)
{
    const OwnershipType reuse = avoid_reuse ? OwnershipType::NONE : OwnershipType::USED;
    const OwnershipType mine_filter = OwnershipType::SPENDABLE | reuse;
    const OwnershipType watch_filter = OwnershipType::WATCH_ONLY | reuse;

    WalletBalance balance;
    WalletLock lock(wallet.GetWalletMutex());
    std::set<uint256> trusted_parents;
    for (const auto& [id, wtx] : wallet.mapWallet) {
        const bool trusted = wallet.IsTxTrusted(wtx, trusted_parents);
        const int depth = wtx.GetConfirmationDepth();
        const CAmount mine = wtx.GetAvailableCredit(true, mine_filter);
        const CAmount watch = wtx.GetAvailableCredit(true, watch_filter);
        // A trusted transaction below min_depth lands in neither group: at depth 0 with min_depth
        // 1 it fails this test, and the pending branch wants untrusted ones.
        if (trusted && depth >= min_depth) {
            balance.m_mine_trusted += mine;
            balance.m_watchonly_trusted += watch;
        } else if (!trusted && depth == 0 && wtx.InMempool()) {
            balance.m_mine_untrusted_pending += mine;
            balance.m_watchonly_untrusted_pending += watch;
        }
        balance.m_mine_immature += wtx.ImmatureSpendableCredit();
        balance.m_watchonly_immature += wtx.ImmatureWatchOnlyCredit();
    }
    return balance;
}

std::map<DestinationVariant, CAmount> CWallet::BalancesByAddress() const
{
    WalletLock lock(m_wallet_mutex);
    std::set<uint256> trusted_parents;
    std::map<DestinationVariant, CAmount> balances;
    for (const auto& [id, wtx] : mapWallet) {
        if (!IsTxTrusted(wtx, trusted_parents) || wtx.BlocksUntilMature() > 0) continue;
        const bool from_me = wtx.DebitAmount(OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE) > 0;
        // The wallet's own payments count from depth 0, those of others from 1.
        if (wtx.GetConfirmationDepth() < (from_me ? 0 : 1)) continue;
        for (const CTxOutRef& output : wtx.ListOutputRefs()) {
            if (ClassifyOutputOwnership(output) == OwnershipType::NONE) continue;
            DestinationVariant dest;
            if (!DestinationOfOutput(output, dest)) continue;
            // A spent output adds 0 rather than being skipped, so its address keeps an entry in
            // the map.
            const CAmount amount = IsOutputSpent(output.GetIndex()) ? 0 : GetOutputAmount(output);
            balances[dest] += amount;
        }
    }
    return balances;
}

// Takes no lock itself; the caller holds the wallet mutex while mapWallet is read.
std::set<std::set<DestinationVariant>> CWallet::GroupLinkedAddresses() const
{
    std::set<std::set<DestinationVariant>> groupings;
    std::set<DestinationVariant> grouping;
    for (const auto& [id, wtx] : mapWallet) {
        const std::vector<CTxInRef> inputs = wtx.tx->ListInputRefs();
        if (!inputs.empty()) {
            bool any_mine = false;
            for (const CTxInRef& input : inputs) {
                if (ClassifyInputOwnership(input) == OwnershipType::NONE) continue;
                const CWalletTx* prev = FindPrevTransactionOfInput(input);
                if (prev == nullptr) continue;
                DestinationVariant dest;
                if (!DestinationOfOutput(prev->tx->MakeOutputRef(input.GetSpentIndex()), dest)) continue;
                grouping.insert(dest);
                any_mine = true;
            }
            if (any_mine) {
                // Change is linked to the inputs only when at least one input was the wallet's own
                // and had a known destination.
                for (const CTxOutRef& output : wtx.ListOutputRefs()) {
                    DestinationVariant dest;
                    if (IsOutputChange(output) && DestinationOfOutput(output, dest)) grouping.insert(dest);
                }
            }
            if (!grouping.empty()) {
                groupings.insert(grouping);
                grouping.clear();
            }
        }
        for (const CTxOutRef& output : wtx.ListOutputRefs()) {
            DestinationVariant dest;
            if (ClassifyOutputOwnership(output) == OwnershipType::NONE || !DestinationOfOutput(output, dest)) continue;
            // A group of one makes an address that was never spent from appear too; the merge
            // below absorbs it if a larger group has it.
            groupings.insert({dest});
        }
    }

    // Merge every grouping with the groups it shares a destination with.
    std::vector<std::unique_ptr<std::set<DestinationVariant>>> storage;
    // For {A,B}, {B,C} and {D}, the second candidate hits the first through B, becomes {A,B,C} and
    // replaces it in distinct, while {D} stays alone.
    std::set<std::set<DestinationVariant>*> distinct;
    std::map<DestinationVariant, std::set<DestinationVariant>*> group_of;
    for (const std::set<DestinationVariant>& candidate : groupings) {
        std::set<std::set<DestinationVariant>*> hits;
        for (const DestinationVariant& dest : candidate) {
            const auto it = group_of.find(dest);
            if (it != group_of.end()) hits.insert(it->second);
        }
        auto merged = std::make_unique<std::set<DestinationVariant>>(candidate);
        for (std::set<DestinationVariant>* hit : hits) {
            merged->insert(hit->begin(), hit->end());
            distinct.erase(hit);
        }
        distinct.insert(merged.get());
        // Repointing every member matters: the absorbed sets stay allocated in storage but are no
        // longer in distinct, and a stale pointer would bring them back as hits.
        for (const DestinationVariant& dest : *merged) group_of[dest] = merged.get();
        storage.push_back(std::move(merged));
    }

    std::set<std::set<DestinationVariant>> result;
    for (const std::set<DestinationVariant>* group : distinct) result.insert(*group);
    return result;
}

// Counts what coin gathering offers under the given coin control, so it can differ from the
// trusted balance of ComputeWalletBalance.
CAmount CWallet::SpendableBalance(const CoinControlSettings* coin_control) const
{
    WalletLock lock(m_wallet_mutex);
    std::vector<WalletOutput> coins;
    GatherAvailableCoins(coins, true, coin_control, 1, MAX_MONEY, MAX_MONEY, 0);
    CAmount balance = 0;
    for (const WalletOutput& coin : coins) {
        if (IsSpendableEntry(coin)) balance += GetWalletOutputAmount(coin);
    }
    return balance;
}
