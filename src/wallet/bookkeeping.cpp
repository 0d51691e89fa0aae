// The wallet's transaction records with their indexes, and the changes of their state
// that the chain and the user cause.
#include <wallet/wallet.h>

#include <mweb/mweb_wallet.h>
#include <primitives/block.h>
#include <random.h>
#include <util/check.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <thread>

namespace {

// Keeps mapWallet and the tables derived from it in step: spends by output, order by position, and
// MWEB output and kernel ids. Chain and mempool events go through SyncWalletTransaction and
// AddToWalletIfRelevant to AddToWallet, which creates or updates a record, while LoadTxRecord
// enters the ones read from the database. RemoveTransactionsById takes a record out of the tables
// and of the map again. A new record needs its order position before its spends are recorded,
// because spenders of one output are compared by position. Changes of state are written through a
// WalletBatch and clear the cached amounts of the record and of the transactions it spends from.
const Confirmation UNCONFIRMED_STATE{};

// The key prefix of the key-pool records: the serialized type text "pool".
const char* const POOL_RECORD_PREFIX = "\x04pool";

// A record of an MWEB spend alone, for the coin whose record of the receipt alone is given.
bool IsSpendOfMWEBOnlyReceipt(const CWalletTx& recorded, const CTransaction& tx,
                              const std::optional<MWEB::WalletTxData>& mweb_info)
{
    // The incoming data must name a spent coin and no received one, neither side may have
    // canonical inputs or outputs, and the recorded coin must be the one spent. A receipt seen
    // again fails here and takes the ordinary update path of AddToWallet.
    if (!mweb_info || !mweb_info->spent_output_id || mweb_info->received_coin) return false;
    if (!tx.vin.empty() || !tx.vout.empty() || recorded.HasCanonicalInputsOrOutputs()) return false;
    return recorded.m_mweb_info && recorded.m_mweb_info->received_coin &&
           recorded.m_mweb_info->received_coin->output_id == *mweb_info->spent_output_id;
}

} // namespace

// ---- Lookups

const CWalletTx* CWallet::FindWalletTransaction(const uint256& id) const
{
    // The pointer is good only while the record stays in mapWallet; RemoveTransactionsById ends
    // its life, so ids are kept instead across calls that may remove records.
    const auto it = mapWallet.find(id);
    return it == mapWallet.end() ? nullptr : &it->second;
}

CWalletTx* CWallet::FindWalletTransaction(const uint256& id)
{
    const auto it = mapWallet.find(id);
    return it == mapWallet.end() ? nullptr : &it->second;
}

// A canonical outpoint names its transaction by hash, while an MWEB output id has to go through
// m_mweb_output_index. The position in an outpoint is not checked: a transaction found this way
// need not have an output there.
const CWalletTx* CWallet::FindTransactionOfOutput(const OutputIndex& output) const
{
    WalletLock lock(m_wallet_mutex);
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&output)) return FindWalletTransaction(outpoint->hash);
    const auto it = m_mweb_output_index.find(std::get<mw::Hash>(output));
    return it == m_mweb_output_index.end() ? nullptr : FindWalletTransaction(it->second);
}

const CWalletTx* CWallet::FindPrevTransactionOfInput(const CTxInRef& input) const
{
    WalletLock lock(m_wallet_mutex);
    if (!input.IsMWEB()) return FindWalletTransaction(input.GetCanonicalInput().prevout.hash);
    const auto it = m_mweb_output_index.find(input.GetMWEBOutputId());
    return it == m_mweb_output_index.end() ? nullptr : FindWalletTransaction(it->second);
}

// The same lookup for callers that change what they find, mainly to clear the cached amounts of a
// transaction whose output was spent or freed.
CWalletTx* CWallet::FindPrevTransactionOfInputForUpdate(const CTxInRef& input)
{
    WalletLock lock(m_wallet_mutex);
    if (!input.IsMWEB()) return FindWalletTransaction(input.GetCanonicalInput().prevout.hash);
    const auto it = m_mweb_output_index.find(input.GetMWEBOutputId());
    return it == m_mweb_output_index.end() ? nullptr : FindWalletTransaction(it->second);
}

// A kernel id leads to the record that claimed it in IndexMWEBIdsOfTransaction. An index entry
// without a record in mapWallet gives null, like an unknown id.
const CWalletTx* CWallet::FindTransactionByKernelId(const mw::Hash& kernel_id) const
{
    WalletLock lock(m_wallet_mutex);
    const auto it = m_mweb_kernel_index.find(kernel_id);
    return it == m_mweb_kernel_index.end() ? nullptr : FindWalletTransaction(it->second);
}

// Output n of a HogEx belongs to entry n of pegout_indices, whose kernel id leads to the wallet's
// transaction. With three entries, positions 0 to 2 are looked up and 3 gives null.
const CWalletTx* CWallet::FindPegoutTransactionOfHogExOutput(const CWalletTx& wtx, size_t output_position) const
{
    if (!wtx.IsHogEx() || output_position >= wtx.pegout_indices.size()) return nullptr;
    return FindTransactionByKernelId(wtx.pegout_indices[output_position].kernel_id);
}

bool CWallet::FindMWEBCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    return m_mweb_wallet->FindCoin(output_id, coin);
}

// ---- Spends and conflicts

bool CWallet::IsOutputSpent(const OutputIndex& output) const
{
    // An output can have several recorded spenders, and one that counts is enough. Confirmed
    // spenders count, and so do unconfirmed ones that are not abandoned, in the mempool or not. A
    // conflicted spender has a negative depth and leaves the output unspent.
    const auto range = m_tx_spends.equal_range(output);
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx* spender = FindWalletTransaction(it->second);
        if (spender == nullptr) continue;
        const int depth = spender->GetConfirmationDepth();
        if (depth > 0 || (depth == 0 && !spender->IsAbandoned())) return true;
    }
    return false;
}

// The spender must already be in mapWallet with its order position set: CopyMetadataAmongSpenders
// asserts the first and compares the second. The table takes a repeated pair as a second entry, so
// a caller records each spend once.
void CWallet::RecordSpend(const OutputIndex& output, const uint256& spender)
{
    m_tx_spends.emplace(output, spender);
    // A spent output needs no lock any more; one left here would hold the output back if the spend
    // were later abandoned.
    m_locked_outputs.erase(output);
    const auto range = m_tx_spends.equal_range(output);
    CopyMetadataAmongSpenders(range.first, range.second);
}

void CWallet::RecordSpendsOfTransaction(const uint256& id)
{
    const auto it = mapWallet.find(id);
    assert(it != mapWallet.end());
    const CWalletTx& wtx = it->second;
    // The input of a coinbase refers to no earlier output, so there is no spend to record.
    if (wtx.IsCoinBase()) return;
    for (const CTxInRef& input : wtx.tx->ListInputRefs()) RecordSpend(input.GetSpentIndex(), id);
    // A spend known only by its coin's id is not among the inputs of the transaction itself and is
    // recorded from the MWEB data.
    if (wtx.m_mweb_info && wtx.m_mweb_info->spent_output_id) {
        RecordSpend(OutputIndex(*wtx.m_mweb_info->spent_output_id), id);
    }
}

// Gives spenders of one output that differ only in their signatures the same user data. The source
// is the spender with the lowest order position: among positions 7, 3 and 9 it is the one at 3.
// Order position and receive time stay each record's own.
void CWallet::CopyMetadataAmongSpenders(std::multimap<OutputIndex, uint256>::iterator begin,
                                        std::multimap<OutputIndex, uint256>::iterator end)
{
    CWalletTx* copy_from = nullptr;
    for (auto it = begin; it != end; ++it) {
        CWalletTx* wtx = FindWalletTransaction(it->second);
        assert(wtx != nullptr);
        if (copy_from == nullptr || wtx->m_order_pos < copy_from->m_order_pos) copy_from = wtx;
    }
    if (copy_from == nullptr) return;
    for (auto it = begin; it != end; ++it) {
        CWalletTx* copy_to = FindWalletTransaction(it->second);
        // Spending the same output is not enough: a different payment that conflicts with the
        // source must keep its own notes and times.
        if (copy_to == copy_from || !copy_from->SameUnsignedTransaction(*copy_to)) continue;
        copy_to->mapValue = copy_from->mapValue;
        copy_to->vOrderForm = copy_from->vOrderForm;
        copy_to->m_time_smart = copy_from->m_time_smart;
        copy_to->m_from_me = copy_from->m_from_me;
    }
}

// Returns the ids that share at least one input with the given transaction, its own among them. If
// A is spent by it and by X, and B by it alone, the result is it and X; without a shared input the
// set is empty.
std::set<uint256> CWallet::TxIdsSpendingSameInputs(const uint256& id) const
{
    std::set<uint256> result;
    const CWalletTx* wtx = FindWalletTransaction(id);
    if (wtx == nullptr) return result;
    for (const CTxInRef& input : wtx->ListInputRefs()) {
        const OutputIndex spent = input.GetSpentIndex();
        // A single entry is no conflict, so such an input adds nothing.
        if (m_tx_spends.count(spent) == 1) continue;
        const auto range = m_tx_spends.equal_range(spent);
        for (auto it = range.first; it != range.second; ++it) result.insert(it->second);
    }
    return result;
}

// An id that is already claimed keeps its first record, as emplace replaces nothing. AddToWallet
// therefore removes superseded records before it calls this.
void CWallet::IndexMWEBIdsOfTransaction(const CWalletTx& wtx)
{
    const uint256 id = wtx.GetHash();
    if (wtx.tx->m_mweb_tx) {
        std::set<mw::Hash> output_ids;
        for (const Output& output : wtx.tx->m_mweb_tx->GetOutputs()) output_ids.insert(output.GetOutputID());
        for (const mw::Hash& output_id : output_ids) m_mweb_output_index.emplace(output_id, id);
    }
    // A record of a receipt alone has no MWEB transaction to list outputs from; the id of its coin
    // is what makes it findable.
    if (wtx.m_mweb_info && wtx.m_mweb_info->received_coin) {
        m_mweb_output_index.emplace(wtx.m_mweb_info->received_coin->output_id, id);
    }
    for (const mw::Hash& kernel_id : MWEB::KernelIdSetOfTransaction(wtx.tx->m_mweb_tx)) {
        m_mweb_kernel_index.emplace(kernel_id, id);
    }
}

// Marks a transaction that lost an input to a block, and goes on to transactions that spend its
// outputs, since these cannot confirm without it. The id must be in mapWallet.
void CWallet::MarkConflictedByBlock(const uint256& block_hash, int conflicting_height, const uint256& id)
{
    WalletLock lock(m_wallet_mutex);
    // The depth is negative, counted from the last processed block: a conflict at height 103 with
    // 105 processed gives 103 - 105 - 1 = -3, and one in block 105 itself gives -1. Zero or more
    // means a block above the processed height, which changes nothing yet.
    const int conflict_depth = conflicting_height - m_last_block_processed_height - 1;
    if (conflict_depth >= 0) return;

    WalletBatch batch(*m_wallet_database, false);
    // The done set keeps a transaction that is reached along two paths from being queued again
    // after its turn.
    std::set<uint256> todo{id};
    std::set<uint256> done;
    while (!todo.empty()) {
        const uint256 now = *todo.begin();
        todo.erase(todo.begin());
        done.insert(now);
        const auto it = mapWallet.find(now);
        assert(it != mapWallet.end());
        CWalletTx& wtx = it->second;
        // Only a lower depth is replaced. With -3, a record at 0 or 2 becomes conflicted, while
        // one already at -5, under a deeper conflict, keeps its block.
        if (conflict_depth >= wtx.GetConfirmationDepth()) continue;
        wtx.m_confirm = Confirmation(ConfirmStatus::CONFLICTED, conflicting_height, block_hash, 0);
        wtx.ClearCachedAmounts();
        batch.PutTransaction(wtx);
        for (const CTxOutRef& output : wtx.ListOutputRefs()) {
            const auto spender = m_tx_spends.find(output.GetIndex());
            if (spender != m_tx_spends.end() && done.count(spender->second) == 0) todo.insert(spender->second);
        }
        // A conflicted spender no longer holds its inputs, so the transactions that made them must
        // count their amounts again.
        InvalidateSpentTxCaches(wtx);
    }
}

// Undoes a spend that is known from a block and not from a transaction the wallet holds. It has
// two forms: a receipt that carries the spend is edited in place, and a record that is nothing but
// the spend is removed.
void CWallet::ForgetSpendSeenInBlockOnly(const mw::Hash& output_id)
{
    WalletLock lock(m_wallet_mutex);
    const OutputIndex spent(output_id);
    std::vector<uint256> spends_alone;
    const auto range = m_tx_spends.equal_range(spent);
    // The loop has no step of its own because an entry may be erased on the way: erase gives the
    // next position, and the other path advances at the end.
    for (auto it = range.first; it != range.second;) {
        CWalletTx* wtx = FindWalletTransaction(it->second);
        if (wtx != nullptr && wtx->IsReceiptSpentElsewhere() && *wtx->m_mweb_info->spent_output_id == output_id) {
            // Both fields are emptied before the record is written, so that a reload does not
            // bring the spend back.
            wtx->m_mweb_info->spent_output_id.reset();
            wtx->m_mweb_info->spend_block.SetNull();
            wtx->ClearCachedAmounts();
            WalletBatch batch(*m_wallet_database);
            if (!batch.PutTransaction(*wtx)) {
                LogWithWalletName("Writing transaction %s failed\n", wtx->GetHash().ToDisplayHex());
            }
            NotifyTransactionEdited(this, wtx->GetHash(), ChangeType::UPDATED);
            it = m_tx_spends.erase(it);
            continue;
        }
        // Removal waits until after the loop: RemoveTransactionsById erases from m_tx_spends too
        // and would invalidate the iterator in use here.
        if (wtx != nullptr && wtx->IsSpendAlone()) spends_alone.push_back(it->second);
        ++it;
    }
    if (!spends_alone.empty()) {
        std::vector<uint256> removed;
        RemoveTransactionsById(spends_alone, removed);
    }
    // The coin may be available again, so the transaction that created it must not answer from old
    // cached amounts.
    if (CWalletTx* created = FindPrevTransactionOfInputForUpdate(CTxInRef(output_id))) created->ClearCachedAmounts();
}

// Having a height is not taken as proof: the active chain must hold this very hash at that height.
// A null hash, a wallet without a chain or an unknown block gives false.
bool CWallet::IsBlockInActiveChain(const uint256& block_hash) const
{
    if (block_hash.IsNull() || !HaveChain()) return false;
    const std::optional<int> height = chain().heightOfBlock(block_hash);
    const std::optional<int> tip = chain().tipHeight();
    return height && tip && *height <= *tip && chain().blockHashAtHeight(*height) == block_hash;
}

// ---- Order and time

int64_t CWallet::TakeNextOrderPosition(WalletBatch* batch)
{
    // The stored value is the next free position, not the one handed out: with the counter at 12
    // the caller gets 12 and the database 13. A given batch carries the write, otherwise a batch
    // of its own does.
    const int64_t position = m_order_pos_next++;
    if (batch != nullptr) {
        batch->PutOrderPosNext(m_order_pos_next);
    } else {
        WalletBatch own_batch(*m_wallet_database);
        own_batch.PutOrderPosNext(m_order_pos_next);
    }
    return position;
}

// Gives a position to records that have none (-1), in order of receive time, and moves the others
// up to make room. For A(-1), B(0), C(1) by time, A gets 0, B moves to 1, C to 2, and the next
// free position is 3.
WalletLoadResult CWallet::RenumberTransactionOrder()
{
    WalletLock lock(m_wallet_mutex);
    WalletBatch batch(*m_wallet_database);

    std::multimap<int64_t, CWalletTx*> by_time;
    for (auto& [id, wtx] : mapWallet) by_time.emplace(wtx.m_time_received, &wtx);

    m_order_pos_next = 0;
    std::vector<int64_t> handed_out;
    for (auto& [time, wtx] : by_time) {
        if (wtx->m_order_pos == -1) {
            wtx->m_order_pos = m_order_pos_next++;
            handed_out.push_back(wtx->m_order_pos);
            if (!batch.PutTransaction(*wtx)) return WalletLoadResult::LOAD_FAILED;
            continue;
        }
        int64_t shift = 0;
        // The shift is the number of new positions at or below the record's old one, which is why
        // the comparison comes before the position is changed.
        for (const int64_t position : handed_out) {
            if (position <= wtx->m_order_pos) ++shift;
        }
        wtx->m_order_pos += shift;
        // Keeps the counter above the highest position so far, so that the next record without one
        // cannot get a position in use.
        m_order_pos_next = std::max(m_order_pos_next, wtx->m_order_pos + 1);
        if (shift != 0 && !batch.PutTransaction(*wtx)) return WalletLoadResult::LOAD_FAILED;
    }
    batch.PutOrderPosNext(m_order_pos_next);
    return WalletLoadResult::OK;
}

// Picks a time to show that fits the order of the records: the earlier of block time and receive
// time, but not before the previous record's time. Received at 10000 in a block of 9400, after a
// record of 9700, the result is 9700.
uint32_t CWallet::ComputeTimeSmart(const CWalletTx& wtx) const
{
    if (wtx.IsUnconfirmed() || wtx.IsAbandoned()) return wtx.m_time_received;

    int64_t block_time = 0;
    // Without the block there is no block time to weigh, and the receive time has to do.
    if (!chain().findBlock(wtx.m_confirm.hashBlock, interfaces::FoundBlock().time(block_time))) {
        LogWithWalletName("%s: found %s in block %s not in index\n", "ComputeTimeSmart", wtx.GetHash().ToDisplayHex(),
                          wtx.m_confirm.hashBlock.ToDisplayHex());
        return wtx.m_time_received;
    }

    const int64_t now = wtx.m_time_received;
    const int64_t tolerated = now + 300;
    int64_t latest = 0;
    // Walks back from the newest position to the first record that is not more than 300 seconds
    // ahead of the receive time. With 10000 received, a record at 10400 is passed over and one at
    // 10200 is taken. If none fits, latest stays 0 and has no effect.
    for (auto it = m_tx_ordered.rbegin(); it != m_tx_ordered.rend(); ++it) {
        const CWalletTx* other = it->second;
        // AddToWallet enters the record into m_tx_ordered before it asks for the time, so the walk
        // meets the record itself.
        if (other == &wtx) continue;
        const int64_t time = other->m_time_smart != 0 ? other->m_time_smart : other->m_time_received;
        if (time <= tolerated) {
            latest = time;
            break;
        }
    }
    return static_cast<uint32_t>(std::max(latest, std::min(block_time, now)));
}

// ---- Recording

void CWallet::RunWalletNotifyCommand(const uint256& id) const
{
    std::string command = g_options.GetStringOption("-walletnotify", "");
    if (command.empty()) return;
    // Only the 64-digit id reaches the shell: nothing else is substituted.
    const std::string hex = id.ToDisplayHex();
    // The search goes on behind the inserted id, so each placeholder is replaced once and the loop
    // ends.
    for (size_t pos = command.find("%s"); pos != std::string::npos; pos = command.find("%s", pos + hex.size())) {
        command.replace(pos, 2, hex);
    }
    // The command gets a copy of the string and a detached thread, because AddToWallet calls this
    // with the wallet lock held and must not wait for an outside program.
    std::thread(runCommand, command).detach();
}

// Creates the record or merges new knowledge into the existing one, then writes it, tells
// listeners and runs the notify command. The result is null when the write failed.
CWalletTx* CWallet::AddToWallet(CTransactionRef tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                                const Confirmation& confirm, const UpdateWalletTxFn& update_wtx, bool flush_on_close)
{
    WalletLock lock(m_wallet_mutex);
    WalletBatch batch(*m_wallet_database, flush_on_close);

    // The id is taken from a record built with the MWEB data, as in AddToWalletIfRelevant and
    // LoadTxRecord, so that all three arrive at the same key.
    const uint256 id = CWalletTx(this, tx, mweb_info).GetHash();

    // Spending from an address marks it as used, and other transactions that pay to it may then
    // count differently, so their cached amounts are cleared.
    if (IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
        std::set<DestinationVariant> marked;
        for (const CTxIn& input : tx->vin) SetUsedMark(batch, input.prevout.hash, input.prevout.n, true, marked);
        InvalidateCachesForDestinations(marked);
    }

    // An existing record is left untouched by try_emplace; the inserted flag then decides between
    // first-time setup and merging.
    const auto [it, inserted] = mapWallet.try_emplace(id, this, tx, mweb_info);
    CWalletTx& wtx = it->second;
    bool updated = update_wtx ? update_wtx(wtx, inserted) : false;

    if (inserted) {
        wtx.m_confirm = confirm;
        wtx.m_time_received = static_cast<uint32_t>(chain().adjustedNetworkTime());
        // The steps from here depend on each other: the position is the key in m_tx_ordered, the
        // smart time is worked out against that table, and recording the spends compares positions
        // and may copy the smart time of an equal earlier spender.
        wtx.m_order_pos = TakeNextOrderPosition(&batch);
        wtx.m_order_entry = m_tx_ordered.emplace(wtx.m_order_pos, &wtx);
        wtx.m_time_smart = ComputeTimeSmart(wtx);
        RecordSpendsOfTransaction(id);
        // An MWEB coin that a block showed alone belongs to the transaction that made it
        // once the wallet holds that transaction: one record per coin.
        std::vector<uint256> superseded;
        if (tx->m_mweb_tx) {
            for (const Output& output : tx->m_mweb_tx->GetOutputs()) {
                const auto claimed = m_mweb_output_index.find(output.GetOutputID());
                // An output that no record claims, or that this record claims already, has nothing
                // to supersede.
                if (claimed == m_mweb_output_index.end() || claimed->second == id) continue;
                const CWalletTx* alone = FindWalletTransaction(claimed->second);
                if (alone != nullptr && !alone->HasCanonicalInputsOrOutputs() && !alone->tx->m_mweb_tx &&
                    alone->m_mweb_info && alone->m_mweb_info->received_coin &&
                    !alone->m_mweb_info->spent_output_id) {
                    superseded.push_back(claimed->second);
                }
            }
        }
        // The old records go before this one is indexed. Otherwise their claims would still stand
        // and the output ids would go on leading to them.
        if (!superseded.empty()) {
            std::vector<uint256> removed;
            RemoveTransactionsById(superseded, removed);
        }
        IndexMWEBIdsOfTransaction(wtx);
    } else if (IsSpendOfMWEBOnlyReceipt(wtx, *tx, mweb_info)) {
        // A spend by a transaction the wallet did not make has the id of the coin's own
        // receipt: the receipt carries it with the block that holds it, and keeps the
        // place of its own block.
        if (!wtx.m_mweb_info->spent_output_id) {
            wtx.m_mweb_info->spent_output_id = mweb_info->spent_output_id;
            // Reached only when the receipt carried no spend yet, which keeps the pair from
            // entering m_tx_spends twice.
            RecordSpend(OutputIndex(*wtx.m_mweb_info->spent_output_id), id);
            updated = true;
        }
        // A null block does not replace a known one: hearing of the spend again without a block
        // keeps the place where it was seen.
        if (wtx.m_mweb_info->spend_block != confirm.hashBlock && !confirm.hashBlock.IsNull()) {
            wtx.m_mweb_info->spend_block = confirm.hashBlock;
            updated = true;
        }
    } else {
        // A confirmation that equals the stored one leaves updated unset, so a repeated notice
        // alone causes no database write.
        if (wtx.m_confirm.status != confirm.status || wtx.m_confirm.block_height != confirm.block_height ||
            wtx.m_confirm.hashBlock != confirm.hashBlock || wtx.m_confirm.tx_index != confirm.tx_index) {
            wtx.m_confirm = confirm;
            updated = true;
        }
        // The transaction id does not cover witness data, so the same id can arrive first without
        // it and later with it; the fuller form is kept.
        if (tx->HasWitness() && !wtx.tx->HasWitness()) {
            wtx.tx = tx;
            updated = true;
        } else if (!wtx.HasCanonicalInputsOrOutputs() && (!tx->vin.empty() || !tx->vout.empty())) {
            wtx.tx = tx;
            wtx.m_mweb_info = mweb_info;
            updated = true;
        }
    }

    LogWithWalletName("AddToWallet %s  %s%s\n", id.ToDisplayHex(), inserted ? "new" : "", updated ? "update" : "");

    if ((inserted || updated) && !batch.PutTransaction(wtx)) {
        LogWithWalletName("AddToWallet: writing transaction %s failed\n", id.ToDisplayHex());
        return nullptr;
    }

    wtx.ClearCachedAmounts();
    NotifyTransactionEdited(this, id, inserted ? ChangeType::NEW : ChangeType::UPDATED);
    RunWalletNotifyCommand(id);
    return &wtx;
}

// Decides whether a transaction concerns the wallet and passes it to AddToWallet if so. It returns
// true only when the record was stored.
bool CWallet::AddToWalletIfRelevant(const CTransactionRef& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                                    const Confirmation& confirm, bool update)
{
    const CWalletTx probe(this, tx, mweb_info);
    const uint256 id = probe.GetHash();

    // This comes before the ownership test on purpose. A stranger's transaction in a block can
    // spend an output that a wallet transaction spends as well, and that wallet transaction is
    // then conflicted even though the stranger's is never recorded.
    if (!confirm.hashBlock.IsNull()) {
        for (const CTxInRef& input : probe.ListInputRefs()) {
            std::vector<uint256> spenders;
            const auto range = m_tx_spends.equal_range(input.GetSpentIndex());
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second != id) spenders.push_back(it->second);
            }
            for (const uint256& spender : spenders) {
                LogWithWalletName("Transaction %s (in block %s) conflicts with wallet transaction %s\n",
                                  id.ToDisplayHex(), confirm.hashBlock.ToDisplayHex(), spender.ToDisplayHex());
                MarkConflictedByBlock(confirm.hashBlock, confirm.block_height, spender);
            }
        }
    }

    m_mweb_wallet->RecoverCoinsOfTransaction(*tx);

    const bool known = mapWallet.count(id) != 0;
    // A known transaction skips the ownership test below. A new one must pay the wallet or take
    // something from it, watch-only coins included.
    if (known && !update) return false;
    if (!known && !TransactionPaysToMe(*tx, mweb_info) &&
        GetDebit(*tx, mweb_info, OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE) <= 0) {
        return false;
    }

    for (const CTxOutRef& output : probe.ListOutputRefs()) {
        ScriptOrStealthAddress receiver;
        if (!GetOutputReceiver(output, receiver)) continue;
        for (const auto& [manager_id, manager] : m_spk_managers_by_id) manager->MarkUnusedAddresses(receiver);
    }
    // Peg-outs pay canonical scripts from within the MWEB body, so their receivers are collected
    // there in addition to the listed outputs.
    if (tx->m_mweb_tx) {
        for (const PegOutCoin& pegout : tx->m_mweb_tx->GetBody().CollectPegOutCoins()) {
            const ScriptOrStealthAddress receiver(pegout.GetScriptPubKey());
            for (const auto& [manager_id, manager] : m_spk_managers_by_id) manager->MarkUnusedAddresses(receiver);
        }
    }
    return AddToWallet(tx, mweb_info, confirm, nullptr, false) != nullptr;
}

// Once the record is stored, the transactions it spends from have a different balance, and their
// cached amounts are cleared too. An irrelevant transaction stops before that.
void CWallet::SyncWalletTransaction(const CTransactionRef& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                                    const Confirmation& confirm, bool update)
{
    if (!AddToWalletIfRelevant(tx, mweb_info, confirm, update)) return;
    InvalidateSpentTxCaches(CWalletTx(this, tx, mweb_info));
}

// Enters a record from the database into the map and the tables without writing it back. The key
// passed in is not used: the id is worked out from the content that fill_wtx supplied.
bool CWallet::LoadTxRecord(const uint256& key, const UpdateWalletTxFn& fill_wtx)
{
    (void)key;
    CWalletTx fresh(this, nullptr);
    if (!fill_wtx(fresh, true)) return false;

    const uint256 id = fresh.GetHash();
    if (mapWallet.count(id) != 0) {
        LogWithWalletName("%s already exists\n", id.ToDisplayHex());
        // A second record of a transaction with canonical parts is a damaged file, not a
        // reason to stop; the record is refused.
        return !fresh.HasCanonicalInputsOrOutputs();
    }
    // The record moves to its final place before m_tx_ordered takes its address; a pointer to the
    // local object would not outlive this call.
    CWalletTx& wtx = mapWallet.emplace(id, std::move(fresh)).first->second;

    if (HaveChain()) {
        // The height is taken from the current chain instead of the stored record. When the chain
        // does not give one for the block, a confirmed or conflicted record falls back to
        // unconfirmed.
        const std::optional<int> height = chain().heightOfBlock(wtx.m_confirm.hashBlock);
        if (height) {
            wtx.m_confirm.block_height = *height;
        } else if (wtx.IsConfirmed() || wtx.IsConflicted()) {
            wtx.SetUnconfirmed();
        }
    }

    // A receipt keeps the spend it carries while the block that holds the spend is active.
    if (wtx.IsReceiptSpentElsewhere() && !wtx.m_mweb_info->spend_block.IsNull() && HaveChain() &&
        !IsBlockInActiveChain(wtx.m_mweb_info->spend_block)) {
        // The spend is dropped before RecordSpendsOfTransaction runs, so no entry is made that
        // would show the coin as spent.
        wtx.m_mweb_info->spent_output_id.reset();
        wtx.m_mweb_info->spend_block.SetNull();
    }

    wtx.m_order_entry = m_tx_ordered.emplace(wtx.m_order_pos, &wtx);
    RecordSpendsOfTransaction(id);
    IndexMWEBIdsOfTransaction(wtx);

    // A conflict reaches what was built on it: if a parent that is already loaded is conflicted,
    // this transaction takes over the parent's block and height.
    for (const CTxInRef& input : wtx.ListInputRefs()) {
        const CWalletTx* prev = FindPrevTransactionOfInput(input);
        if (prev != nullptr && prev->IsConflicted()) {
            MarkConflictedByBlock(prev->m_confirm.hashBlock, prev->m_confirm.block_height, id);
        }
    }
    return true;
}

// Fills the record of a transaction the user makes. Both containers are moved out of the callback,
// so one object serves for one transaction, and the checks require a record that has no such data
// yet.
bool CommitFillCallback::operator()(CWalletTx& wtx, bool new_tx)
{
    (void)new_tx;
    INTERNAL_CHECK(wtx.mapValue.empty());
    INTERNAL_CHECK(wtx.vOrderForm.empty());
    wtx.mapValue = std::move(map_value);
    wtx.vOrderForm = std::move(order_form);
    wtx.m_time_received_is_tx_time = 1;
    wtx.m_from_me = true;
    return true;
}

// ---- Cached amounts

void CWallet::ClearAllTransactionCaches()
{
    WalletLock lock(m_wallet_mutex);
    for (auto& [id, wtx] : mapWallet) wtx.ClearCachedAmounts();
}

void CWallet::InvalidateCachesForDestinations(const std::set<DestinationVariant>& destinations)
{
    for (auto& [id, wtx] : mapWallet) {
        // A record with nothing cached needs no look at its outputs, which saves decoding their
        // scripts.
        if (wtx.m_cache_empty) continue;
        for (const CTxOut& output : wtx.tx->vout) {
            DestinationVariant dest;
            if (DestinationFromScript(output.scriptPubKey, dest) && destinations.count(dest) != 0) {
                wtx.ClearCachedAmounts();
                break;
            }
        }
    }
}

void CWallet::InvalidateSpentTxCaches(const CWalletTx& wtx)
{
    for (const CTxInRef& input : wtx.ListInputRefs()) {
        if (CWalletTx* prev = FindPrevTransactionOfInputForUpdate(input)) prev->ClearCachedAmounts();
    }
}

// The lock covers only the copy of the hash. The chain event handlers here take the same lock, so
// waiting with it held could block the very notifications waited for; callers must not hold it
// either.
void CWallet::WaitUntilSyncedToChainTip() const
{
    uint256 last_block;
    {
        WalletLock lock(m_wallet_mutex);
        last_block = m_last_block_processed_hash;
    }
    chain().waitForWalletNotifications(last_block);
}

// ---- Chain events

void CWallet::mempoolTransactionAdded(const CTransactionRef& tx)
{
    // The flag is set after the sync because the record may only have been created there. A
    // transaction that does not concern the wallet has no record to flag.
    WalletLock lock(m_wallet_mutex);
    SyncWalletTransaction(tx, std::nullopt, UNCONFIRMED_STATE, true);
    if (CWalletTx* wtx = FindWalletTransaction(tx->GetHash())) wtx->m_in_mempool = true;
}

void CWallet::mempoolTransactionRemoved(const CTransactionRef& tx, int reason)
{
    WalletLock lock(m_wallet_mutex);
    if (CWalletTx* wtx = FindWalletTransaction(tx->GetHash())) wtx->m_in_mempool = false;
    // The wallet may hold the MWEB outputs under a record with another id, so these records are
    // reached through the output index and lose the flag as well.
    if (tx->m_mweb_tx) {
        std::set<mw::Hash> output_ids;
        for (const Output& output : tx->m_mweb_tx->GetOutputs()) output_ids.insert(output.GetOutputID());
        for (const mw::Hash& output_id : output_ids) {
            const auto it = m_mweb_output_index.find(output_id);
            if (it == m_mweb_output_index.end()) continue;
            if (CWalletTx* wtx = FindWalletTransaction(it->second)) wtx->m_in_mempool = false;
        }
    }
    // A transaction dropped for a conflict with a block may concern the wallet anew.
    if (reason == 4) SyncWalletTransaction(tx, std::nullopt, UNCONFIRMED_STATE, true);
}

// Takes the wallet back by one block: after block 500 is disconnected, 499 and its hash are the
// last processed. Canonical transactions are synced directly, MWEB ones are found through spent
// coins, kernels and outputs.
void CWallet::chainBlockDisconnected(const CBlock& block, int height)
{
    WalletLock lock(m_wallet_mutex);
    const uint256 block_hash = block.GetHash();
    m_last_block_processed_height = height - 1;
    m_last_block_processed_hash = block.hashPrevBlock;

    for (const CTransactionRef& tx : block.vtx) SyncWalletTransaction(tx, std::nullopt, UNCONFIRMED_STATE, true);
    if (!block.m_mweb_block) return;

    const auto resync = [this](const CWalletTx* wtx) {
        if (wtx == nullptr) return;
        // Copies are passed on, not references into the record, because AddToWallet may assign to
        // those very fields during the call.
        const CTransactionRef tx = wtx->tx;
        const std::optional<MWEB::WalletTxData> mweb_info = wtx->m_mweb_info;
        SyncWalletTransaction(tx, mweb_info, UNCONFIRMED_STATE, true);
    };
    for (const mw::Hash& spent : MWEB::SpentOutputIdsOfBlock(block.m_mweb_block)) {
        mw::Coin coin;
        if (!m_mweb_wallet->FindOwnedCoin(spent, coin)) continue;
        // A spend the wallet knows from this block alone leaves with it; a transaction the
        // wallet holds goes on spending the coin as long as the spent test says so.
        ForgetSpendSeenInBlockOnly(spent);
        // Besides the first spender, every one that this block confirmed or conflicted
        // leaves with it, whatever the order of the spenders.
        std::vector<uint256> spenders;
        const auto range = m_tx_spends.equal_range(OutputIndex(spent));
        for (auto it = range.first; it != range.second; ++it) {
            const CWalletTx* wtx = FindWalletTransaction(it->second);
            // The first spender is synced whatever its state; later ones only if their state came
            // from this block.
            if (it == range.first || (wtx != nullptr && wtx->m_confirm.hashBlock == block_hash)) {
                spenders.push_back(it->second);
            }
        }
        // Each id is looked up again at its turn, so that no pointer is kept across a sync; resync
        // ignores a null.
        for (const uint256& id : spenders) resync(FindWalletTransaction(id));
    }
    for (const mw::Hash& kernel_id : MWEB::KernelIdSetOfBlock(*block.m_mweb_block)) resync(FindTransactionByKernelId(kernel_id));
    for (const Output& output : block.m_mweb_block->GetOutputs()) {
        mw::Coin coin;
        if (m_mweb_wallet->RecoverOutput(output, coin)) resync(FindTransactionOfOutput(OutputIndex(output.GetOutputID())));
    }
}

void CWallet::chainTipUpdated()
{
    // Written without the wallet lock; ResendWalletTransactions compares receive times with this
    // value.
    m_tip_update_time.store(CurrentTimeSeconds());
}

void CWallet::chainStateWritten(const std::vector<uint256>& locator)
{
    WalletBatch batch(*m_wallet_database);
    batch.PutBestBlockLocator(locator);
}

// ---- Transaction state changes

void CWallet::ResubmitUnconfirmedTransactions()
{
    if (!m_broadcast_enabled) return;
    // Sorting by order position submits earlier transactions first, so a parent normally reaches
    // the mempool before the child that spends it.
    std::map<int64_t, CWalletTx*> by_position;
    for (auto& [id, wtx] : mapWallet) {
        assert(wtx.GetHash() == id);
        if (wtx.IsCoinBase()) continue;
        if (!wtx.IsHogEx() && wtx.GetConfirmationDepth() == 0 && !wtx.IsAbandoned()) {
            by_position.emplace(wtx.m_order_pos, &wtx);
        }
    }
    for (auto& [position, wtx] : by_position) {
        std::string unused_err;
        // The reason for a refusal is dropped, and one refused transaction does not keep the rest
        // from being tried.
        wtx->SubmitToMempool(unused_err, false);
    }
}

void CWallet::ResendWalletTransactions()
{
    if (!chain().canBroadcastNow()) return;
    const int64_t now = CurrentTimeSeconds();
    if (now < m_next_resend_time || !m_broadcast_enabled) return;
    const bool first = m_next_resend_time == 0;
    // The next round is 43200 seconds away plus a random part of up to 86400, which makes it 12 to
    // 36 hours. The first call only sets this time and sends nothing.
    m_next_resend_time = now + 43200 + static_cast<int64_t>(GetUniformRandom(86400));
    if (first) return;

    unsigned int submitted = 0;
    {
        WalletLock lock(m_wallet_mutex);
        for (auto& [id, wtx] : mapWallet) {
            // Skips what arrived less than 300 seconds before the last tip update or after it, as
            // such a transaction had little chance to get into a block. With the tip at 10000, one
            // received at 9800 waits and one at 9700 is submitted.
            if (static_cast<int64_t>(wtx.m_time_received) > m_tip_update_time.load() - 300) continue;
            std::string unused_err;
            if (wtx.SubmitToMempool(unused_err, true)) ++submitted;
        }
    }
    if (submitted > 0) LogWithWalletName("%s: resubmit %u unconfirmed transactions\n", "ResendWalletTransactions", submitted);
}

bool CWallet::CanRebroadcastTransaction(const uint256& id) const
{
    WalletLock lock(m_wallet_mutex);
    if (!m_broadcast_enabled) return false;
    const CWalletTx* wtx = FindWalletTransaction(id);
    return wtx != nullptr && !wtx->IsAbandoned() && wtx->GetConfirmationDepth() == 0;
}

// Follows the conditions of MarkTransactionAbandoned, except that an abandoned transaction is
// refused here while that method accepts it and changes nothing.
bool CWallet::CanAbandonTransaction(const uint256& id) const
{
    WalletLock lock(m_wallet_mutex);
    const CWalletTx* wtx = FindWalletTransaction(id);
    return wtx != nullptr && !wtx->IsAbandoned() && wtx->GetConfirmationDepth() == 0 && !wtx->InMempool();
}

bool CWallet::RebroadcastTransaction(const uint256& id)
{
    WalletLock lock(m_wallet_mutex);
    if (!m_broadcast_enabled) return false;
    CWalletTx* wtx = FindWalletTransaction(id);
    if (wtx == nullptr) return false;
    // Coinbase and HogEx transactions exist only as parts of a block and cannot be submitted
    // alone; a confirmed or conflicted transaction has no use for the mempool.
    if (wtx->IsAbandoned() || wtx->IsCoinBase() || wtx->IsHogEx() || wtx->GetConfirmationDepth() != 0) return false;
    LogWithWalletName("Submitting wtx %s to mempool for relay\n", id.ToDisplayHex());
    std::string err;
    const bool accepted = chain().submitToMemoryPool(wtx->tx, m_max_tx_fee, true, err);
    // A refusal is only logged and returned. The record keeps its state and can be submitted again
    // later.
    if (!accepted) {
        LogWithWalletName("RebroadcastTransaction(): Transaction cannot be broadcast immediately, %s\n", err);
    }
    return accepted;
}

// Gives up an unconfirmed transaction so that its inputs can be spent again, and carries this on
// to transactions that spend its outputs. It refuses one that is confirmed, conflicted or still in
// the mempool.
bool CWallet::MarkTransactionAbandoned(const uint256& id)
{
    WalletLock lock(m_wallet_mutex);
    WalletBatch batch(*m_wallet_database);
    CWalletTx* origin = FindWalletTransaction(id);
    if (origin == nullptr) return false;
    if (origin->GetConfirmationDepth() != 0 || origin->InMempool()) return false;

    std::set<uint256> todo{id};
    std::set<uint256> done;
    while (!todo.empty()) {
        const uint256 now = *todo.begin();
        todo.erase(todo.begin());
        done.insert(now);
        const auto it = mapWallet.find(now);
        assert(it != mapWallet.end());
        CWalletTx& wtx = it->second;
        const int depth = wtx.GetConfirmationDepth();
        // A descendant cannot be confirmed while its ancestor is not, so a positive depth here
        // would mean broken records. Conflicted ones, with a negative depth, are passed over
        // below.
        assert(depth <= 0);
        if (depth != 0 || wtx.IsAbandoned()) continue;
        assert(!wtx.InMempool());
        wtx.SetAbandoned();
        wtx.ClearCachedAmounts();
        batch.PutTransaction(wtx);
        NotifyTransactionEdited(this, wtx.GetHash(), ChangeType::UPDATED);
        for (const CTxOutRef& output : wtx.ListOutputRefs()) {
            const auto spender = m_tx_spends.find(output.GetIndex());
            if (spender != m_tx_spends.end() && done.count(spender->second) == 0) todo.insert(spender->second);
        }
        // IsOutputSpent no longer counts this spender, so the transactions that made its inputs
        // have to work out their amounts again.
        InvalidateSpentTxCaches(wtx);
    }
    return true;
}

// Notes in the old record which transaction took its place. The old record must exist and must not
// carry such a note yet; both are asserted. Listeners are told even when the write failed, which
// the result reports.
bool CWallet::MarkReplaced(const uint256& replaced_id, const uint256& replacing_id)
{
    WalletLock lock(m_wallet_mutex);
    WalletBatch batch(*m_wallet_database);
    const auto mi = mapWallet.find(replaced_id);
    assert(mi != mapWallet.end());
    CWalletTx& wtx = mi->second;
    assert(wtx.mapValue.count("replaced_by_txid") == 0);
    wtx.mapValue["replaced_by_txid"] = replacing_id.ToDisplayHex();
    bool written = batch.PutTransaction(wtx);
    if (!written) LogWithWalletName("%s: Updating batch tx %s failed\n", "MarkReplaced", replaced_id.ToDisplayHex());
    NotifyTransactionEdited(this, replaced_id, ChangeType::UPDATED);
    return written;
}

// Deletes from the database first and then follows in memory, but only for the ids reported as
// removed, so a record that stayed on disk stays in the map.
WalletLoadResult CWallet::RemoveTransactionsById(std::vector<uint256>& ids_to_remove, std::vector<uint256>& ids_removed)
{
    WalletLoadResult status;
    {
        // The inner scope closes the batch before the tables change and before a rewrite of the
        // database may follow.
        WalletBatch batch(*m_wallet_database);
        status = batch.DeleteSelectedTransactions<CWalletTx>(ids_to_remove, ids_removed);
    }

    for (const uint256& id : ids_removed) {
        const auto it = mapWallet.find(id);
        if (it == mapWallet.end()) continue;
        CWalletTx& wtx = it->second;
        // The table entries go before the record itself: m_tx_ordered holds a pointer to it, and
        // the inputs read below come from it.
        if (wtx.m_order_entry) m_tx_ordered.erase(*wtx.m_order_entry);
        for (const CTxInRef& input : wtx.ListInputRefs()) {
            // Other transactions that spend the same output keep their entries.
            auto range = m_tx_spends.equal_range(input.GetSpentIndex());
            for (auto spend = range.first; spend != range.second;) {
                spend = spend->second == id ? m_tx_spends.erase(spend) : std::next(spend);
            }
        }
        // The MWEB ids it claimed are free for the records that hold them too.
        for (auto index = m_mweb_output_index.begin(); index != m_mweb_output_index.end();) {
            index = index->second == id ? m_mweb_output_index.erase(index) : std::next(index);
        }
        for (auto index = m_mweb_kernel_index.begin(); index != m_mweb_kernel_index.end();) {
            index = index->second == id ? m_mweb_kernel_index.erase(index) : std::next(index);
        }
        mapWallet.erase(it);
        // Sent after the erase, so a listener that looks the id up finds it gone.
        NotifyTransactionEdited(this, id, ChangeType::DELETED);
    }

    if (status == WalletLoadResult::NEEDS_REWRITE) {
        // The managers rewrite their records only after the rewrite of the database succeeded; a
        // failed one leaves them as they are.
        if (m_wallet_database->Rewrite(POOL_RECORD_PREFIX)) {
            for (const auto& [manager_id, manager] : m_spk_managers_by_id) manager->RewriteRecords();
        }
    }
    if (status == WalletLoadResult::OK) ClearAllTransactionCaches();
    return status;
}
