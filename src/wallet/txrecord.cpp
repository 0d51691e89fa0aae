/*
 * Turns wallet transactions into history rows and renders them. BuildTransactionRecords compares
 * what a transaction credits and debits under an ownership filter, then hands it to the builder
 * for received, sent or self-paid rows, or adds a single net row itself. A row keeps plain
 * pointers to the wallet and to its CWalletTx, so both must outlive it. Amounts are signed:
 * credits are positive, debits and fees negative. A row's status is filled in later by
 * UpdateStatusIfNeeded, which caches it against a block hash, while the text and JSON methods read
 * the row and its transaction directly.
 */
#include <wallet/txrecord.h>

#include <core_io.h>
#include <interfaces/chain.h>
#include <mweb/mweb_wallet.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/wallet.h>

#include <cassert>
#include <mutex>
#include <set>

namespace {

// A chain tip younger than this counts as recent for the open states.
constexpr int64_t RECENT_TIP_SECONDS = 90 * 60;
// The sort key's height of a transaction in no block.
constexpr int32_t UNCONFIRMED_SORT_HEIGHT = 2147483647;

// Any ownership bit passes, watch-only included. Code that must respect the caller's filter uses
// HasOwnershipBits instead.
bool HasAnyOwnership(OwnershipType value)
{
    return value != OwnershipType::NONE;
}

// A peg-in output, and the kernel it commits to.
bool IsPegInOutput(const CTxOutRef& output, mw::Hash* kernel_id = nullptr)
{
    // The kernel id means something only after a true result; callers test that first and then
    // look the id up.
    return !output.IsMWEB() && output.GetOutputScript().IsPegInScript(kernel_id);
}

// Visits the peg-outs in the transaction's own MWEB part, and does nothing when there is none. The
// position j restarts at 0 for each kernel, so only the pair of kernel id and j names a peg-out.
// The callback cannot stop the walk: a return inside it skips just that one peg-out.
template <typename Fn>
void ForEachPegOut(const CWalletTx& wtx, Fn&& fn)
{
    if (!wtx.tx->m_mweb_tx) return;
    for (const Kernel& kernel : wtx.tx->m_mweb_tx->GetKernels()) {
        const std::vector<PegOutCoin>& pegouts = kernel.GetPegOuts();
        for (uint64_t j = 0; j < pegouts.size(); ++j) fn(kernel.GetKernelID(), j, pegouts[j]);
    }
}

std::string TextOfScript(const CScript& script)
{
    return ScriptOrStealthAddress(script).ToText();
}

// A missing key and a key stored with no text look the same to the caller.
std::string MapValueOr(const CWalletTx& wtx, const char* key)
{
    const auto it = wtx.mapValue.find(key);
    return it == wtx.mapValue.end() ? std::string() : it->second;
}

// The destination an address text names, when it names a valid one.
bool ParseValidDestination(const std::string& text, DestinationVariant& dest)
{
    // dest is overwritten even when the text names no valid destination, so callers must check the
    // result before using it.
    dest = ParseDestination(text);
    return IsValidDestination(dest);
}

// The label of the address-book entry (change entries excluded) of an address text.
const AddressBookEntry* LabelledEntryOf(const CWallet& wallet, const std::string& address)
{
    DestinationVariant dest;
    if (!ParseValidDestination(address, dest)) return nullptr;
    return wallet.LookupAddressBookEntry(dest, false);
}

// A fixed width for every position, so that keys order like the numbers they hold;
// ten digits hold any 32-bit position.
std::string ComponentSortKey(const std::optional<TxHistoryIndex>& index)
{
    // The leading digit groups a transaction's rows: canonical outputs first, then MWEB outputs,
    // then peg-outs. Position 7 becomes "0" followed by "0000000007", which sorts before position
    // 10 as text too. A row without a component gets the same key as output 0.
    if (!index) return tinyformat::composeText("0%010u", 0u);
    if (const uint32_t* n = std::get_if<uint32_t>(&*index)) return tinyformat::composeText("0%010u", *n);
    if (const mw::Hash* id = std::get_if<mw::Hash>(&*index)) return "1" + id->ToHex();
    const PegoutIndex& pegout = std::get<PegoutIndex>(*index);
    return "2" + pegout.kernel_id.ToHex() + tinyformat::composeText("%010u", pegout.index);
}

} // namespace

// ---- Rows

TxHistoryRecord::TxHistoryRecord(const CWallet& wallet, const CWalletTx& wtx, const CTxOutRef& output)
    : m_pWallet(&wallet), m_wtx(&wtx)
{
    // An MWEB output is named by its id, a canonical one by its position in the transaction. Sort
    // keys and JSON later tell the two apart by the type held here.
    if (output.IsMWEB()) {
        m_index = TxHistoryIndex(output.GetMWEBOutputId());
    } else {
        m_index = TxHistoryIndex(output.GetOutPoint().n);
    }
}

// Judges ownership by the destination the output pays. An output from which no destination can be
// read counts as not owned.
OwnershipType IsOutputDestinationOwned(const CWallet& wallet, const CTxOutRef& output)
{
    DestinationVariant dest;
    if (!wallet.DestinationOfOutput(output, dest)) return OwnershipType::NONE;
    return wallet.ClassifyDestinationOwnership(dest);
}

// BuildSentRecords depends on the empty script returned on failure: it is how a payment to an
// unknown receiver becomes a SEND_TO_OTHER row.
ScriptOrStealthAddress ReceiverOfOutput(const CWallet& wallet, const CTxOutRef& output)
{
    ScriptOrStealthAddress receiver;
    // An MWEB coin that is unknown or has no address shows as an empty script.
    if (!wallet.GetOutputReceiver(output, receiver)) return ScriptOrStealthAddress(CScript());
    return receiver;
}

namespace {

// One owned input, output or peg-out script is enough. The filter plays no part, so a transaction
// can be relevant and still yield no rows under a narrow filter.
bool IsTransactionRelevant(const CWallet& wallet, const CWalletTx& wtx)
{
    for (const CTxInRef& input : wtx.ListInputRefs()) {
        if (HasAnyOwnership(wallet.ClassifyInputOwnership(input))) return true;
    }
    for (const CTxOutRef& output : wtx.ListOutputRefs()) {
        if (HasAnyOwnership(wallet.ClassifyOutputOwnership(output))) return true;
    }
    bool relevant = false;
    ForEachPegOut(wtx, [&](const mw::Hash&, uint64_t, const PegOutCoin& pegout) {
        // The walk cannot be ended early, so the flag at least spares further ownership lookups
        // once one peg-out has matched.
        if (!relevant) relevant = HasAnyOwnership(wallet.ClassifyOwnership(pegout.GetScriptPubKey()));
    });
    return relevant;
}

// True as well when no inputs are listed, so a caller must deal first with records whose inputs
// are unknown.
bool AllInputsOwned(const CWallet& wallet, const CWalletTx& wtx)
{
    for (const CTxInRef& input : wtx.ListInputRefs()) {
        if (!HasAnyOwnership(wallet.ClassifyInputOwnership(input))) return false;
    }
    return true;
}

bool AllOutputsOwned(const CWallet& wallet, const CWalletTx& wtx)
{
    const std::set<mw::Hash> own_kernels = MWEB::KernelIdSetOfTransaction(wtx.tx->m_mweb_tx);
    for (const CTxOutRef& output : wtx.ListOutputRefs()) {
        mw::Hash kernel_id;
        // A peg-in whose kernel is in this same transaction only moves value into its MWEB part,
        // where the outputs are checked in their own right. Without the skip, it would be judged
        // as a payment to someone else. A peg-in to a kernel not found here is tested like any
        // other output.
        if (IsPegInOutput(output, &kernel_id) && own_kernels.count(kernel_id) != 0) continue;
        if (!HasAnyOwnership(wallet.ClassifyOutputOwnership(output))) return false;
    }
    bool all = true;
    ForEachPegOut(wtx, [&](const mw::Hash&, uint64_t, const PegOutCoin& pegout) {
        if (!HasAnyOwnership(wallet.ClassifyOwnership(pegout.GetScriptPubKey()))) all = false;
    });
    return all;
}

// Adds one row per output that passes the filter, then one per peg-out where the wallet credits
// peg-outs for this transaction. Rows carry each output's full amount, with nothing netted against
// the debit.
void BuildReceivedRecords(const CWallet& wallet, std::vector<TxHistoryRecord>& records, const CWalletTx& wtx,
                          OwnershipType filter)
{
    const bool coinbase = wtx.IsCoinBase();
    const std::vector<CTxOutRef> outputs = wtx.ListOutputRefs();
    for (size_t i = 0; i < outputs.size(); ++i) {
        const CTxOutRef& output = outputs[i];
        // Every peg-in is skipped here, whether or not its kernel belongs to this transaction; the
        // sending side skips only those with a matching kernel.
        if (IsPegInOutput(output)) continue;
        const OwnershipType mine = wallet.ClassifyOutputOwnership(output);
        if (!HasOwnershipBits(filter, mine)) continue;
        // The wallet is asked by the output's position in ListOutputRefs, hence the indexed loop.
        // The same payment may already have a row from the peg-out walk below, on the transaction
        // that holds the kernel, and would otherwise be listed twice.
        if (wallet.IsPegoutCountedByItsMaker(wtx, i)) continue;

        TxHistoryRecord record(wallet, wtx, output);
        record.m_credit = wallet.GetOutputAmount(output);
        record.m_involves_watch_only = HasOwnershipBits(mine, OwnershipType::WATCH_ONLY);
        // The receiver, looked up once, gives both the destination's ownership and the address.
        ScriptOrStealthAddress receiver;
        DestinationVariant dest;
        if (wallet.GetOutputReceiver(output, receiver) && receiver.ToDestination(dest) &&
            HasAnyOwnership(wallet.ClassifyDestinationOwnership(dest))) {
            record.m_type = TxHistoryRecord::RECV_WITH_ADDRESS;
            record.m_address = receiver.ToText();
        } else {
            // The output is the wallet's but its destination is not recognised as such, so the row
            // falls back to the stored "from" text, which may be absent.
            record.m_type = TxHistoryRecord::RECV_FROM_OTHER;
            record.m_address = MapValueOr(wtx, "from");
        }
        // Set after the address branch on purpose: a coinbase row keeps the address found above
        // and changes only its type. UpdateStatusIfNeeded later relies on GENERATED to apply the
        // maturity states.
        if (coinbase) record.m_type = TxHistoryRecord::GENERATED;
        records.push_back(std::move(record));
    }

    if (!wallet.CreditsPegOuts(*wtx.tx)) return;
    ForEachPegOut(wtx, [&](const mw::Hash& kernel_id, uint64_t j, const PegOutCoin& pegout) {
        if (!HasOwnershipBits(filter, wallet.ClassifyOwnership(pegout.GetScriptPubKey()))) return;
        TxHistoryRecord record(wallet, wtx);
        record.m_type = TxHistoryRecord::RECV_WITH_ADDRESS;
        record.m_address = TextOfScript(pegout.GetScriptPubKey());
        record.m_credit = pegout.GetAmount();
        // This constructor is given no output, so the component must be set by hand for the row to
        // be told apart from its siblings.
        record.m_index = TxHistoryIndex(PegoutIndex{kernel_id, j});
        records.push_back(std::move(record));
    });
}

// Adds a row for each output and peg-out that is not the wallet's. It is called only when every
// input is owned, so the whole fee can be charged to these rows.
void BuildSentRecords(const CWallet& wallet, std::vector<TxHistoryRecord>& records, const CWalletTx& wtx,
                      OwnershipType filter)
{
    CAmount fee_left = wtx.SentFee(filter);
    // The whole fee goes on the first sent row.
    const auto take_fee = [&](TxHistoryRecord& record) {
        // With a fee of 300, the first row gets -300 and fee_left drops to 0, so later rows are
        // not charged again. Canonical and MWEB outputs come before peg-outs, so a peg-out carries
        // the fee only when no output made a row.
        if (fee_left > 0) {
            record.m_fee = -fee_left;
            fee_left = 0;
        }
    };

    const std::set<mw::Hash> own_kernels = MWEB::KernelIdSetOfTransaction(wtx.tx->m_mweb_tx);
    for (const CTxOutRef& output : wtx.ListOutputRefs()) {
        mw::Hash kernel_id;
        if (IsPegInOutput(output, &kernel_id) && own_kernels.count(kernel_id) != 0) continue;
        // Owned outputs, such as change, make no row. Ownership of any kind counts here, whatever
        // the filter.
        if (HasAnyOwnership(wallet.ClassifyOutputOwnership(output))) continue;

        TxHistoryRecord record(wallet, wtx, output);
        record.m_debit = -wallet.GetOutputAmount(output);
        const ScriptOrStealthAddress receiver = ReceiverOfOutput(wallet, output);
        if (receiver.HoldsStealthAddress() || !receiver.AsScript().empty()) {
            record.m_type = TxHistoryRecord::SEND_TO_ADDRESS;
            record.m_address = receiver.ToText();
        } else {
            record.m_type = TxHistoryRecord::SEND_TO_OTHER;
            record.m_address = MapValueOr(wtx, "to");
        }
        take_fee(record);
        records.push_back(std::move(record));
    }

    ForEachPegOut(wtx, [&](const mw::Hash& kernel_id, uint64_t j, const PegOutCoin& pegout) {
        if (HasAnyOwnership(wallet.ClassifyOwnership(pegout.GetScriptPubKey()))) return;
        TxHistoryRecord record(wallet, wtx);
        record.m_type = TxHistoryRecord::SEND_TO_ADDRESS;
        record.m_address = TextOfScript(pegout.GetScriptPubKey());
        record.m_debit = -pegout.GetAmount();
        record.m_index = TxHistoryIndex(PegoutIndex{kernel_id, j});
        take_fee(record);
        records.push_back(std::move(record));
    });
}

void BuildSendToSelfRecord(const CWallet& wallet, std::vector<TxHistoryRecord>& records, const CWalletTx& wtx,
                           OwnershipType filter)
{
    // The row's address is a list joined by ", " and so need not be a single address that can be
    // parsed.
    std::string addresses;
    const auto add = [&addresses](const std::string& text) {
        if (!addresses.empty()) addresses += ", ";
        addresses += text;
    };
    for (const CTxOutRef& output : wtx.ListOutputRefs()) {
        if (IsPegInOutput(output)) continue;
        add(ReceiverOfOutput(wallet, output).ToText());
    }
    ForEachPegOut(wtx, [&](const mw::Hash&, uint64_t, const PegOutCoin& pegout) {
        add(TextOfScript(pegout.GetScriptPubKey()));
    });

    const CAmount credit = wtx.GetCreditIfMature(static_cast<unsigned int>(filter));
    const CAmount debit = wtx.DebitAmount(filter);
    const CAmount change = wtx.GetChangeCached();

    TxHistoryRecord record(wallet, wtx);
    record.m_type = TxHistoryRecord::SEND_TO_SELF;
    record.m_address = addresses;
    // Change is taken out of both sides, so the row shows the amount moved while its sum stays
    // credit minus debit. With debit 100, credit 98 and change 30, the row holds +68 and -70, and
    // the sum of -2 is what the transaction cost.
    record.m_credit = credit - change;
    record.m_debit = change - debit;
    records.push_back(std::move(record));
}

// Chooses how one transaction is shown; the order of the branches matters, since a transaction can
// satisfy several of the tests.
void BuildTransactionRecords(const CWallet& wallet, std::vector<TxHistoryRecord>& records, const CWalletTx& wtx,
                             OwnershipType filter)
{
    const CAmount credit = wtx.GetCreditIfMature(static_cast<unsigned int>(filter));
    const CAmount debit = wtx.DebitAmount(filter);
    if (!IsTransactionRelevant(wallet, wtx)) return;

    const CAmount net = credit - debit;
    // Tested first because such a record lists no real inputs or receivers for the later branches
    // to judge. A coin of 50 received and then spent elsewhere gives a row of +50 and another of
    // -50.
    if (wtx.SpendsWithoutTransaction()) {
        // What the record received, then the spend to receivers the wallet does not know.
        BuildReceivedRecords(wallet, records, wtx, filter);
        if (debit > 0) {
            TxHistoryRecord record(wallet, wtx);
            record.m_type = TxHistoryRecord::SEND_TO_OTHER;
            const auto to = wtx.mapValue.find("to");
            if (to != wtx.mapValue.end()) record.m_address = to->second;
            record.m_debit = -debit;
            records.push_back(std::move(record));
        }
    } else if (net > 0 || wtx.IsCoinBase() || wtx.IsHogEx()) {
        // A transaction that brings in more than it takes is shown by its receipts alone: credit
        // 60 and debit 10 lists outputs worth 60, not the net 50. A net of exactly 0 goes on to
        // the input test, unless it is a coinbase or a HogEx.
        BuildReceivedRecords(wallet, records, wtx, filter);
    } else if (AllInputsOwned(wallet, wtx)) {
        if (AllOutputsOwned(wallet, wtx)) {
            BuildSendToSelfRecord(wallet, records, wtx, filter);
        } else {
            BuildSentRecords(wallet, records, wtx, filter);
        }
    } else {
        // Partly the wallet's: only the net effect is shown.
        TxHistoryRecord record(wallet, wtx);
        // The net is 0 or less here, since positive ones were taken above, so it fits the sign
        // rule for debits. The type is left as constructed.
        record.m_debit = net;
        records.push_back(std::move(record));
    }
}

} // namespace

// Rows follow the order of mapWallet and are not sorted here; the sort key exists only after a
// status update. They point at the map's entries, so an entry must not be removed while its rows
// are in use.
std::vector<TxHistoryRecord> ListWalletTransactionRecords(const CWallet& wallet, OwnershipType filter)
{
    std::vector<TxHistoryRecord> records;
    for (const auto& [id, wtx] : wallet.mapWallet) BuildTransactionRecords(wallet, records, wtx, filter);
    return records;
}

std::vector<TxHistoryRecord> ListFilteredTransactionRecords(const CWallet& wallet, const CWalletTx& wtx,
                                                            OwnershipType filter,
                                                            std::optional<int32_t> min_confirmations,
                                                            const std::optional<std::string>& label)
{
    std::vector<TxHistoryRecord> built;
    BuildTransactionRecords(wallet, built, wtx, filter);

    std::vector<TxHistoryRecord> kept;
    for (TxHistoryRecord& record : built) {
        // Depth and label are tested only on rows with a credit. Without a label, other rows are
        // kept at any depth; with one, they are all dropped. A conflicted transaction has negative
        // depth and so fails even a minimum of 0.
        if (record.m_credit > 0) {
            if (min_confirmations && wtx.GetConfirmationDepth() < *min_confirmations) continue;
            if (label) {
                const AddressBookEntry* entry = LabelledEntryOf(wallet, record.m_address);
                // An address with no entry counts as having an empty label, so it can only match a
                // request for that.
                const std::string row_label = entry ? entry->m_label : std::string();
                if (row_label != *label) continue;
            }
        } else if (label) {
            continue;
        }
        kept.push_back(std::move(record));
    }
    return kept;
}

// ---- Status

TxHistoryTip ReadTxHistoryTip(const CWallet& wallet)
{
    // Height and block hash are read one after the other and must describe the same tip. The
    // one-argument UpdateStatusIfNeeded calls this with the wallet mutex held.
    TxHistoryTip tip;
    tip.height = wallet.GetLastBlockHeight();
    assert(tip.height >= 0);
    assert(wallet.HaveChain());
    INTERNAL_CHECK(wallet.chain().findBlock(wallet.GetLastBlockHash(), interfaces::FoundBlock().time(tip.block_time)));
    return tip;
}

// False means the status did not change, either because it is current for this block or because
// the lock was busy. In the busy case nothing is marked as done, so a later call tries again.
bool TxHistoryRecord::UpdateStatusIfNeeded(const uint256& block_hash)
{
    assert(!block_hash.IsNull());
    if (m_status.m_block_hash == block_hash && !m_status.m_needs_update) return false;

    // Never waits: a caller on another thread that holds the lock gets the old status.
    std::unique_lock<std::recursive_mutex> lock(m_pWallet->GetWalletMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // The lock stays held until the other overload returns, covering both the tip read and the
    // status computation. The mutex is recursive, so a thread that already holds it can call this.
    return UpdateStatusIfNeeded(block_hash, ReadTxHistoryTip(*m_pWallet));
}

// Takes no lock itself. It lets a caller read the tip once and use it for many rows; block_hash
// should be the hash of that tip, since it becomes the cache key.
bool TxHistoryRecord::UpdateStatusIfNeeded(const uint256& block_hash, const TxHistoryTip& tip)
{
    assert(!block_hash.IsNull());
    assert(m_wtx != nullptr);
    if (m_status.m_block_hash == block_hash && !m_status.m_needs_update) return false;

    const CWalletTx& wtx = *m_wtx;
    // A height of 0 means the block is not known. The largest 32-bit value fills all ten digits of
    // the key, which places such rows after those in blocks.
    const int32_t height = wtx.m_confirm.block_height > 0 ? wtx.m_confirm.block_height : UNCONFIRMED_SORT_HEIGHT;
    const int blocks_to_maturity = wtx.BlocksUntilMature();
    const bool coinbase = wtx.IsCoinBase();
    m_status.m_sort_key = tinyformat::composeText("%010d-%01d-%010u-%s", height, coinbase ? 1 : 0,
                                                  wtx.m_time_received, ComponentSortKey(m_index));

    // Both are needed: a trusted coinbase that still has blocks to wait does not count yet.
    m_status.m_counts_for_balance = wtx.CheckTrusted() && blocks_to_maturity <= 0;
    m_status.m_depth = wtx.GetConfirmationDepth();
    m_status.m_block_hash = block_hash;
    if (wtx.GetConfirmationDepth() > 0) m_status.m_matures_in = blocks_to_maturity;

    const int64_t now = CurrentTimeSeconds();
    const uint32_t lock_time = wtx.tx->nLockTime;
    // The open states are used only while the tip is less than 5400 seconds old. They come before
    // the depth tests, so a transaction that is not final shows as open even at depth 0.
    if (now - tip.block_time < RECENT_TIP_SECONDS && !wtx.IsFinalInChain()) {
        // By the lock time rule, values from the threshold up are Unix times and smaller ones are
        // block heights. m_open_for therefore holds a time in one state and a number of blocks in
        // the other: lock time 1010 at tip height 1000 gives 10.
        if (lock_time >= LOCKTIME_THRESHOLD) {
            m_status.m_state = TxHistoryStatus::OPEN_UNTIL_DATE;
            m_status.m_open_for = lock_time;
        } else {
            m_status.m_state = TxHistoryStatus::OPEN_UNTIL_BLOCK;
            m_status.m_open_for = static_cast<uint32_t>(lock_time - static_cast<uint32_t>(tip.height));
        }
    } else if (m_type == GENERATED || wtx.IsHogEx()) {
        if (blocks_to_maturity > 0) {
            m_status.m_state = TxHistoryStatus::IMMATURE;
            // A coinbase or HogEx outside the chain also has blocks left to mature, so depth
            // separates it from one that is merely waiting.
            if (wtx.GetConfirmationDepth() <= 0) m_status.m_state = TxHistoryStatus::NOT_IN_MAIN_CHAIN;
        } else {
            m_status.m_state = TxHistoryStatus::CONFIRMED;
        }
    } else if (m_status.m_depth < 0) {
        m_status.m_state = TxHistoryStatus::CONFLICTED;
    } else if (m_status.m_depth == 0) {
        m_status.m_state = wtx.IsAbandoned() ? TxHistoryStatus::ABANDONED : TxHistoryStatus::UNCONFIRMED;
    } else if (m_status.m_depth <= 5) {
        // Depths 1 to 5 are still confirming; the sixth confirmation makes the row confirmed.
        m_status.m_state = TxHistoryStatus::CONFIRMING;
    } else {
        m_status.m_state = TxHistoryStatus::CONFIRMED;
    }

    m_status.m_needs_update = false;
    return true;
}

// ---- Texts and JSON

std::string TxHistoryRecord::GetTypeString() const
{
    switch (m_type) {
    case OTHER: return "Other";
    case GENERATED: return "Generated";
    case SEND_TO_ADDRESS: return "SendToAddress";
    case SEND_TO_OTHER: return "SendToOther";
    case RECV_WITH_ADDRESS: return "RecvWithAddress";
    case RECV_FROM_OTHER: return "RecvFromOther";
    case SEND_TO_SELF: return "SendToSelf";
    }
    // The switch has no default, so compilers can warn when a new type lacks a case. The return
    // below only matters where assertions are disabled.
    assert(false);
    return std::string();
}

uint256 TxHistoryRecord::GetTxHash() const
{
    assert(m_wtx != nullptr);
    return m_wtx->GetHash();
}

int64_t TxHistoryRecord::GetTxTime() const
{
    assert(m_wtx != nullptr);
    // The smart time when it is set, otherwise the time the wallet received the transaction.
    return m_wtx->GetEffectiveTime();
}

std::string TxHistoryRecord::GetTxString() const
{
    assert(m_wtx != nullptr);
    const CTransaction& tx = *m_wtx->tx;
    if (tx.vin.empty() && tx.vout.empty() && m_wtx->m_mweb_info) {
        const MWEB::WalletTxData& info = *m_wtx->m_mweb_info;
        // A receipt spent elsewhere holds both a coin and a spent id; the coin wins and is the one
        // shown.
        if (info.received_coin) {
            return tinyformat::composeText("MWEB Output(ID=%s, amount=%d)", info.received_coin->output_id.ToHex(),
                                           info.received_coin->amount);
        }
        if (info.spent_output_id) return tinyformat::composeText("MWEB Input(ID=%s)\n", info.spent_output_id->ToHex());
    }
    return tx.ToText();
}

std::string TxHistoryRecord::GetComponentIndex() const
{
    if (!m_index) return std::string();
    if (const uint32_t* n = std::get_if<uint32_t>(&*m_index)) return std::to_string(*n);
    if (const mw::Hash* id = std::get_if<mw::Hash>(&*m_index)) return "MWEB Output (" + id->ToHex() + ")";
    const PegoutIndex& pegout = std::get<PegoutIndex>(*m_index);
    return "Pegout (" + pegout.kernel_id.ToHex() + ":" + std::to_string(pegout.index) + ")";
}

UniValue TxHistoryRecord::ToJson() const
{
    assert(m_wtx != nullptr);
    DestinationVariant dest;
    const bool valid_dest = ParseValidDestination(m_address, dest);
    // Worked out afresh from the transaction's debit and the row's address, not from the row's
    // m_involves_watch_only.
    const bool watch_only =
        m_wtx->DebitAmount(OwnershipType::WATCH_ONLY) > 0 ||
        (valid_dest && HasOwnershipBits(m_pWallet->ClassifyDestinationOwnership(dest), OwnershipType::WATCH_ONLY));

    UniValue entry(UniValue::VOBJ);
    entry.pushKV("type", GetTypeString());
    entry.pushKV("amount", AmountToUniValue(m_credit > 0 ? m_credit : m_debit));
    // A sent row with debit -50 and fee -1 has amount -50 and net -51.
    entry.pushKV("net", AmountToUniValue(m_credit + m_debit + m_fee));
    if (watch_only) entry.pushKV("involvesWatchonly", true);
    if (valid_dest) {
        if (const AddressBookEntry* book = m_pWallet->LookupAddressBookEntry(dest, false)) {
            entry.pushKV("label", book->m_label);
        }
    }
    // The address may be free text taken from the "from" or "to" value, or a joined list, so it is
    // written even when it does not parse; only the label needs a valid destination.
    if (!m_address.empty()) entry.pushKV("address", m_address);
    // At most one of the keys "vout", "mweb_out" and "pegout" appears, and none for a row that
    // stands for the transaction as a whole.
    if (m_index) {
        if (const uint32_t* n = std::get_if<uint32_t>(&*m_index)) {
            entry.pushKV("vout", static_cast<uint64_t>(*n));
        } else if (const mw::Hash* id = std::get_if<mw::Hash>(&*m_index)) {
            entry.pushKV("mweb_out", id->ToHex());
        } else {
            const PegoutIndex& pegout = std::get<PegoutIndex>(*m_index);
            entry.pushKV("pegout", pegout.kernel_id.ToHex() + ":" + std::to_string(pegout.index));
        }
    }
    if (m_debit < 0) {
        // Negative, as every history listing writes a fee paid; none that the wallet does
        // not know.
        if (!m_wtx->SpendsWithoutTransaction()) entry.pushKV("fee", AmountToUniValue(m_fee));
        entry.pushKV("abandoned", m_wtx->IsAbandoned());
    }
    return entry;
}
