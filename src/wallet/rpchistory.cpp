// The methods that report a wallet's balances, its state and its transaction history, and
// the rescan.
#include <wallet/rpcwallet.h>

#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <primitives/block.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/receive.h>
#include <wallet/rpcimport.h>
#include <wallet/scan.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using interfaces::FoundBlock;

namespace {

// Appears just in the help examples of listsinceblock; no handler reads it.
const std::string EXAMPLE_BLOCK_HASH = "000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad";

// "The transaction category." and one line per category, the quoted name padded to 24.
std::string TransactionCategoryHelp()
{
    // The order here is the order of the lines in the help. The names are the strings that
    // AppendWalletTxEntries and ReceivedCategory write into "category", so a name changed there
    // has to be changed here as well.
    const std::vector<std::pair<std::string, std::string>> categories{
        {"send", "Transactions sent."},
        {"receive", "Non-coinbase transactions received."},
        {"generate", "Coinbase transactions received with more than 100 confirmations."},
        {"immature", "Coinbase transactions received with 100 or fewer confirmations."},
        {"orphan", "Orphaned coinbase transactions received."},
    };
    std::string text = "The transaction category.";
    for (const auto& [name, meaning] : categories) {
        std::string quoted = "\"" + name + "\"";
        // The two quotes count towards the 24 columns: "send" with its quotes takes 6 and gets 18
        // spaces, "generate" takes 10 and gets 14. Since resize also cuts, a name longer than 22
        // characters would lose its end and its closing quote.
        quoted.resize(24, ' ');
        text += "\n" + quoted + meaning;
    }
    return text;
}

// The members that describe a transaction as a whole, in the order they are written.
std::vector<RPCResult> WalletTxResultFields()
{
    // Shared by the help of gettransaction, listsinceblock and the two listings that use
    // TransactionEntryResults, so one edit changes the help of four methods. It describes what
    // WalletTxToJSON writes and has to be kept in step with it by hand; nothing here links the
    // two.
    return {
        {RPCResult::Type::NUM, "confirmations",
         "The number of confirmations for the transaction. Negative confirmations means the\ntransaction conflicted "
         "that many blocks ago."},
        {RPCResult::Type::BOOL, "generated", "Only present if transaction only input is a coinbase one."},
        {RPCResult::Type::BOOL, "trusted", "Only present if we consider transaction to be trusted and so safe to spend from."},
        {RPCResult::Type::STR_HEX, "blockhash", "The block hash containing the transaction."},
        {RPCResult::Type::NUM, "blockheight", "The block height containing the transaction."},
        {RPCResult::Type::NUM, "blockindex", "The index of the transaction in the block that includes it."},
        {RPCResult::Type::NUM_TIME, "blocktime", "The block time expressed in " + EPOCH_TIME_TEXT + "."},
        {RPCResult::Type::STR_HEX, "txid", "The transaction id."},
        {RPCResult::Type::ARR, "walletconflicts", "Conflicting transaction ids.",
         {
             {RPCResult::Type::STR_HEX, "txid", "The transaction id."},
         }},
        {RPCResult::Type::NUM_TIME, "time", "The transaction time expressed in " + EPOCH_TIME_TEXT + "."},
        {RPCResult::Type::NUM_TIME, "timereceived", "The time received expressed in " + EPOCH_TIME_TEXT + "."},
        {RPCResult::Type::STR, "comment", "If a comment is associated with the transaction, only present if not empty."},
        {RPCResult::Type::STR, "bip125-replaceable",
         "(\"yes|no|unknown\") Whether this transaction could be replaced due to BIP125 (replace-by-fee);\nmay be "
         "unknown for unconfirmed transactions not in the mempool"},
    };
}

RPCResult InvolvesWatchonlyResult()
{
    return {RPCResult::Type::BOOL, "involvesWatchonly",
            "Only returns true if imported addresses were involved in transaction."};
}
RPCResult SignedAmountResult()
{
    return {RPCResult::Type::STR_AMOUNT, "amount",
            "The amount in " + CURRENCY_TICKER +
                ". This is negative for the 'send' category, and is positive\nfor all other categories"};
}
RPCResult EntryLabelResult()
{
    return {RPCResult::Type::STR, "label", "A comment for the address/transaction, if any"};
}
RPCResult VoutResult()
{
    return {RPCResult::Type::NUM, "vout", "the vout value"};
}
// The caller passes the exact text that joins the two halves of the sentence, since the help is
// not uniform: the details of gettransaction break with a space and a newline, the other places
// with a bare newline.
RPCResult FeeResult(const std::string& line_break)
{
    return {RPCResult::Type::STR_AMOUNT, "fee",
            "The amount of the fee in " + CURRENCY_TICKER + ". This is negative and only available for the" +
                line_break + "'send' category of transactions."};
}
RPCResult AbandonedResult()
{
    return {RPCResult::Type::BOOL, "abandoned",
            "'true' if the transaction has been abandoned (inputs are respendable). Only available for the \n'send' "
            "category of transactions."};
}

// The members every history entry starts with.
std::vector<RPCResult> EntryHeadResults()
{
    // Used by TransactionEntryResults and by listsinceblock. The details array of gettransaction
    // spells out its own first members instead, because its address and amount texts differ from
    // these.
    return {
        InvolvesWatchonlyResult(),
        {RPCResult::Type::STR, "address", "The tolvamere address of the transaction."},
        {RPCResult::Type::STR, "category", TransactionCategoryHelp()},
        SignedAmountResult(),
    };
}

// The entry of listtransactions and listwallettransactions.
std::vector<RPCResult> TransactionEntryResults()
{
    // Help members print in the order they are pushed. Here the label comes straight after the
    // amount, while listsinceblock puts it after "abandoned", which is why that method assembles
    // its own list from the same helpers.
    std::vector<RPCResult> entries = EntryHeadResults();
    entries.push_back(EntryLabelResult());
    entries.push_back(VoutResult());
    entries.push_back(FeeResult("\n"));
    // The vector returned by the call lives until the loop ends, so its elements can be moved out
    // rather than copied.
    for (RPCResult& field : WalletTxResultFields()) entries.push_back(std::move(field));
    entries.push_back(AbandonedResult());
    return entries;
}

RPCResult BalanceEntry(const std::string& key, const std::string& description)
{
    return {RPCResult::Type::STR_AMOUNT, key, description};
}


// Ownership values are bit sets: the two are joined with | to ask for both kinds, and
// HasOwnershipBits tests for one of them.
constexpr OwnershipType SPENDABLE = OwnershipType::SPENDABLE;
constexpr OwnershipType WATCH_ONLY = OwnershipType::WATCH_ONLY;

// Received entries of removed blocks are listed whatever their depth.
constexpr int REMOVED_MIN_DEPTH = -100000000;

// ---- Describing wallet transactions

// The members that describe the transaction as a whole. A map value named like a member
// written before replaces its value in place. The caller holds the wallet lock.
void WalletTxToJSON(interfaces::Chain& chain, const CWalletTx& wtx, UniValue& entry)
{
    // The depth steers the whole function: above 0 the transaction is in a block of the active
    // chain, 0 means unconfirmed, and below 0 means that it conflicts with a transaction that many
    // blocks deep.
    const int confirms = wtx.GetConfirmationDepth();
    entry.pushKV("confirmations", confirms);
    if (wtx.IsCoinBase()) entry.pushKV("generated", true);
    // The block hash, height and index are read just for a positive depth. Unconfirmed and
    // conflicted transactions report "trusted" instead, so a caller sees either the block members
    // or "trusted", not both.
    if (confirms > 0) {
        entry.pushKV("blockhash", wtx.m_confirm.hashBlock.ToHex());
        entry.pushKV("blockheight", wtx.m_confirm.block_height);
        entry.pushKV("blockindex", wtx.m_confirm.tx_index);
        int64_t block_time = 0;
        // The chain must know a block that the wallet counts as confirming, so a miss is an
        // internal error and not a user error. The call also fills block_time, which the next line
        // reads, so it cannot be dropped as a mere check.
        INTERNAL_CHECK(chain.findBlock(wtx.m_confirm.hashBlock, FoundBlock().time(block_time)));
        entry.pushKV("blocktime", block_time);
    } else {
        entry.pushKV("trusted", wtx.CheckTrusted());
    }
    entry.pushKV("txid", wtx.GetHash().ToHex());
    // The array is written even when there are no conflicts, so callers find an empty list and not
    // a missing member.
    UniValue conflicts(UniValue::VARR);
    for (const uint256& conflict : wtx.ConflictingTxIds()) conflicts.push_back(conflict.ToHex());
    entry.pushKV("walletconflicts", conflicts);
    entry.pushKV("time", static_cast<int64_t>(wtx.GetEffectiveTime()));
    entry.pushKV("timereceived", static_cast<int64_t>(wtx.m_time_received));
    // The received coin and the spent output id are independent: either, both or neither may be
    // set. "partial_mweb" is written whenever m_mweb_info is there, so it can be an empty object.
    if (wtx.m_mweb_info) {
        UniValue mweb(UniValue::VOBJ);
        if (const std::optional<mw::Coin>& coin = wtx.m_mweb_info->received_coin) {
            UniValue received(UniValue::VOBJ);
            received.pushKV("output_id", coin->output_id.ToHex());
            received.pushKV("amount", coin->amount);
            mweb.pushKV("received", received);
        }
        if (const std::optional<mw::Hash>& spent_id = wtx.m_mweb_info->spent_output_id) {
            UniValue spent(UniValue::VOBJ);
            spent.pushKV("output_id", spent_id->ToHex());
            mweb.pushKV("spent", spent);
        }
        entry.pushKV("partial_mweb", mweb);
    }
    // "no" is the starting value and stands for confirmed transactions, for which the chain is not
    // asked at all. At depth 0 or below the answer becomes "unknown" or "yes" for those two states
    // and stays "no" for any other.
    std::string replaceable = "no";
    if (confirms <= 0) {
        const interfaces::ReplaceabilityState state = chain.replaceabilityState(*wtx.tx);
        if (state == interfaces::ReplaceabilityState::UNKNOWN) replaceable = "unknown";
        if (state == interfaces::ReplaceabilityState::REPLACEABLE) replaceable = "yes";
    }
    entry.pushKV("bip125-replaceable", replaceable);
    // The stored strings go in after the computed members, so this loop has to stay last for the
    // replacement described above to hold. The "comment" and "to" members in the help have no
    // other source in this function.
    for (const auto& [key, value] : wtx.mapValue) entry.pushKV(key, value);
}

// "vout" for a transparent output, "mweb_out" for an MWEB one (a peg-out's all-zero id
// only when with_null_id is set).
void PushOutputReference(UniValue& entry, const OutputIndex& index, bool with_null_id)
{
    // An OutputIndex holds one of two kinds of reference, and the entry gets the member for the
    // kind it holds. The return matters: std::get below throws if the variant does not hold an
    // mw::Hash.
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
        entry.pushKV("vout", static_cast<int64_t>(outpoint->n));
        return;
    }
    const mw::Hash& output_id = std::get<mw::Hash>(index);
    if (with_null_id || !output_id.IsZero()) entry.pushKV("mweb_out", output_id.ToHex());
}

// The order of the tests decides the result. Coinbase and HogEx transactions share the first
// stages: at depth 0 or -3 both are "orphan", at depth 1 while still maturing both are "immature",
// and once mature they part into "generate" and "hogex". Other transactions are "receive" at any
// depth, and leave before the depth is looked at.
std::string ReceivedCategory(const CWalletTx& wtx, int depth)
{
    if (!wtx.IsCoinBase() && !wtx.IsHogEx()) return "receive";
    if (depth < 1) return "orphan";
    if (wtx.IsStillMaturing()) return "immature";
    return wtx.IsCoinBase() ? "generate" : "hogex";
}

// One entry per sent and per received line of the transaction. With a label only the
// received lines of destinations with that label; received lines only at min_depth or
// deeper. The long form adds the transaction's own members to each entry. The caller
// holds the wallet lock.
void AppendWalletTxEntries(OwnershipMemo& memo, const CWallet& wallet, const CWalletTx& wtx, int min_depth,
                           bool long_form, std::vector<UniValue>& entries, OwnershipType filter,
                           const std::optional<std::string>& label)
{
    std::vector<AmountEntry> received;
    std::vector<AmountEntry> sent;
    CAmount fee = 0;
    // Fills both line lists and the fee in one call, already restricted to the ownership kinds in
    // filter. Either list may come back empty, and both loops below cope with that.
    wtx.GetAmounts(received, sent, fee, filter);

    // Computed once for the whole transaction. If it spends watch-only coins, each entry made from
    // it is flagged, whoever owns that entry's destination; otherwise the flag depends on the
    // destination of the line. The memo spares classifying the same destination again for later
    // lines and transactions.
    const bool watch_only_debit = wtx.DebitAmount(WATCH_ONLY) > 0;
    const auto involves_watch_only = [&](const DestinationVariant& dest) {
        return watch_only_debit || HasOwnershipBits(memo.Of(dest), WATCH_ONLY);
    };

    // Sent lines are left out altogether when a label is asked for. They are also not subject to
    // min_depth, which is tested further down, so an abandoned or conflicted payment still shows
    // its "send" entries.
    if (!label) {
        for (const AmountEntry& line : sent) {
            UniValue entry(UniValue::VOBJ);
            if (involves_watch_only(line.destination)) entry.pushKV("involvesWatchonly", true);
            if (IsValidDestination(line.destination)) entry.pushKV("address", FormatDestination(line.destination));
            entry.pushKV("category", "send");
            // Amounts and fees of sent lines are stored positive and reported negative: a payment
            // of 2 with a fee of 0.01 gives -2 and -0.01. The fee belongs to the transaction and
            // is repeated on each of its sent lines, so adding up the entries of a payment with
            // two lines would count it twice.
            entry.pushKV("amount", AmountToUniValue(-line.amount));
            if (const AddressBookEntry* book = wallet.LookupAddressBookEntry(line.destination)) {
                entry.pushKV("label", book->m_label);
            }
            // For sent lines an all-zero output id is left out, so a peg-out entry has neither
            // "vout" nor "mweb_out".
            PushOutputReference(entry, line.index, /*with_null_id=*/false);
            // Every send entry has its fee at its place; one the wallet does not know is 0.
            entry.pushKV("fee", AmountToUniValue(-fee));
            if (long_form) WalletTxToJSON(wallet.chain(), wtx, entry);
            // Pushed after the long-form members, which keeps the order given in the help. It also
            // means that a stored map value named "abandoned" cannot override the real state of a
            // send entry.
            entry.pushKV("abandoned", wtx.IsAbandoned());
            entries.push_back(std::move(entry));
        }
    }

    const int depth = wtx.GetConfirmationDepth();
    // With a min_depth of 0 this drops the received lines of conflicted transactions, whose depth
    // is negative, and keeps those of unconfirmed ones. Callers that want received lines at any
    // depth pass REMOVED_MIN_DEPTH.
    if (received.empty() || depth < min_depth) return;
    for (const AmountEntry& line : received) {
        const AddressBookEntry* book = wallet.LookupAddressBookEntry(line.destination);
        // A destination without an address book entry counts as having an empty label here, so an
        // empty filter would match it. ServeListTransactions refuses an empty label before it gets
        // this far.
        if (label && *label != (book != nullptr ? book->m_label : "")) continue;
        UniValue entry(UniValue::VOBJ);
        if (involves_watch_only(line.destination)) entry.pushKV("involvesWatchonly", true);
        if (IsValidDestination(line.destination)) entry.pushKV("address", FormatDestination(line.destination));
        entry.pushKV("category", ReceivedCategory(wtx, depth));
        entry.pushKV("amount", AmountToUniValue(line.amount));
        if (book != nullptr) entry.pushKV("label", book->m_label);
        PushOutputReference(entry, line.index, /*with_null_id=*/true);
        if (long_form) WalletTxToJSON(wallet.chain(), wtx, entry);
        entries.push_back(std::move(entry));
    }
}

// Takes over the vector's elements by moving them, so the caller's vector holds nothing useful
// afterwards. An empty vector gives an empty JSON array.
UniValue ToArray(std::vector<UniValue>&& values)
{
    UniValue array(UniValue::VARR);
    array.reserve(values.size());
    for (UniValue& value : values) array.push_back(std::move(value));
    return array;
}

// ---- Balances and wallet state

UniValue ServeGetBalance(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    // The wait comes before the lock here and in the other handlers that wait, so the wallet mutex
    // is not held while the wallet catches up. The shared pointer is declared before the lock, so
    // on return the mutex is released before the wallet itself can be let go.
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    // The first argument no longer selects anything: null and "*" are accepted and have the same
    // effect, and any other string is refused rather than ignored.
    if (!request.params[0].isNull() && request.params[0].get_str() != "*") {
        throw BuildJSONRPCError(RPC_METHOD_DEPRECATED, "dummy first argument must be excluded or set to \"*\".");
    }
    const int min_depth = request.params[1].isNull() ? 0 : request.params[1].get_int();
    // The filter is used just as a yes or no for the watch-only part. The wallet's own trusted
    // balance is counted in either case, and the watch-only trusted balance is added to it when
    // asked for.
    const bool include_watch_only = HasOwnershipBits(ReadWatchOnlyFilter(request.params[2], *wallet), WATCH_ONLY);
    const bool avoid_reuse = ReadAvoidReuse(request.params[3], *wallet);

    const WalletBalance balance = ComputeWalletBalance(*wallet, min_depth, avoid_reuse);
    return AmountToUniValue(balance.m_mine_trusted + (include_watch_only ? balance.m_watchonly_trusted : 0));
}

UniValue ServeGetUnconfirmedBalance(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());
    // Uses the same depth of 0 and the same exclusion of reused addresses as ServeGetBalances,
    // which is what keeps the figure equal to its mine.untrusted_pending, as the help promises.
    return AmountToUniValue(ComputeWalletBalance(*wallet, 0, true).m_mine_untrusted_pending);
}

UniValue ServeGetBalances(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    // This balance leaves out coins on reused addresses where the wallet tracks them; the "used"
    // member below reports what was left out. The lock is held across both computations, so the
    // two can be subtracted from each other.
    const WalletBalance balance = ComputeWalletBalance(*wallet, 0, true);
    UniValue mine(UniValue::VOBJ);
    mine.pushKV("trusted", AmountToUniValue(balance.m_mine_trusted));
    mine.pushKV("untrusted_pending", AmountToUniValue(balance.m_mine_untrusted_pending));
    mine.pushKV("immature", AmountToUniValue(balance.m_mine_immature));
    if (wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
        // The part of the trusted and pending amounts that sits on used addresses.
        const WalletBalance with_used = ComputeWalletBalance(*wallet, 0, false);
        // The difference between counting and not counting used addresses. If trusted and pending
        // are 5 and 1 without them, and 7 and 1.5 with them, "used" is 8.5 - 6 = 2.5. Immature
        // amounts do not enter into it.
        mine.pushKV("used", AmountToUniValue(with_used.m_mine_trusted + with_used.m_mine_untrusted_pending -
                                             balance.m_mine_trusted - balance.m_mine_untrusted_pending));
    }
    UniValue result(UniValue::VOBJ);
    result.pushKV("mine", mine);
    const LegacyScriptPubKeyMan* legacy = wallet->GetLegacyScriptPubKeyManIfAny();
    // The "watchonly" object is left out completely unless the wallet has a legacy key manager
    // that holds watch-only scripts, so callers must expect it to be missing rather than zero.
    if (legacy != nullptr && legacy->HasWatchOnlyScripts()) {
        UniValue watch_only(UniValue::VOBJ);
        watch_only.pushKV("trusted", AmountToUniValue(balance.m_watchonly_trusted));
        watch_only.pushKV("untrusted_pending", AmountToUniValue(balance.m_watchonly_untrusted_pending));
        watch_only.pushKV("immature", AmountToUniValue(balance.m_watchonly_immature));
        result.pushKV("watchonly", watch_only);
    }
    return result;
}

UniValue ServeGetWalletInfo(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    // Read once and used twice: as "keypoolsize", and as the part taken off the full count to get
    // the internal keys.
    const unsigned int external_keys = wallet->CountExternalKeyPoolKeys();
    const WalletBalance balance = ComputeWalletBalance(*wallet, 0, true);
    const int64_t oldest_key_time = wallet->OldestPoolKeyTime();

    UniValue result(UniValue::VOBJ);
    result.pushKV("walletname", wallet->GetName());
    result.pushKV("walletversion", wallet->GetVersion());
    result.pushKV("format", wallet->GetWalletDatabase().FormatName());
    result.pushKV("balance", AmountToUniValue(balance.m_mine_trusted));
    result.pushKV("unconfirmed_balance", AmountToUniValue(balance.m_mine_untrusted_pending));
    result.pushKV("immature_balance", AmountToUniValue(balance.m_mine_immature));
    result.pushKV("txcount", static_cast<uint64_t>(wallet->mapWallet.size()));
    // A time of 0 or less is treated as no value, and the member is omitted.
    if (oldest_key_time > 0) result.pushKV("keypoololdest", oldest_key_time);
    result.pushKV("keypoolsize", static_cast<uint64_t>(external_keys));
    if (const LegacyScriptPubKeyMan* legacy = wallet->GetLegacyScriptPubKeyManIfAny()) {
        // The seed id exists just for a legacy key manager with an active HD chain; a null id is
        // omitted rather than printed as zeros.
        const KeyId seed_id = legacy->GetActiveHDChain().seed_id;
        if (!seed_id.IsNull()) result.pushKV("hdseedid", seed_id.ToHex());
    }
    if (wallet->CanSupportFeature(FEATURE_HD_SPLIT)) {
        // The pool count covers external and internal keys together, so 2000 keys with 1000
        // external ones give 1000. Both counts are made signed before the subtraction, so a
        // smaller total would give a negative number and not a huge one.
        result.pushKV("keypoolsize_hd_internal",
                      static_cast<int64_t>(wallet->CountKeyPoolKeys()) - static_cast<int64_t>(external_keys));
    }
    // Present just for a wallet with master keys, that is an encrypted one, so the absence of the
    // member tells the caller that there is no passphrase.
    if (wallet->HasMasterKeys()) result.pushKV("unlocked_until", wallet->m_relock_time);
    // The rate is shown as the fee for 1000 bytes, which matches the per-kvB unit in the help.
    result.pushKV("paytxfee", AmountToUniValue(wallet->m_user_fee_rate.FeeForSize(1000)));
    result.pushKV("private_keys_enabled", !wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    result.pushKV("avoid_reuse", wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    // ServeRescanBlockchain scans without holding the wallet lock, so this call can run in the
    // middle of a scan and report on it. The member changes type: an object during a scan, plain
    // false otherwise.
    if (wallet->m_scanning) {
        UniValue scanning(UniValue::VOBJ);
        // The start time is in milliseconds and the division drops the fraction, so 2500 ms is
        // reported as 2 seconds.
        scanning.pushKV("duration", (CurrentTimeMillis() - wallet->m_scan_start_time) / 1000);
        scanning.pushKV("progress", wallet->m_scan_progress.load());
        result.pushKV("scanning", scanning);
    } else {
        result.pushKV("scanning", false);
    }
    result.pushKV("descriptors", wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    return result;
}

// ---- Transactions

UniValue ServeGetTransaction(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    WalletLock lock(wallet->GetWalletMutex());

    const uint256 txid = ParseHashValue(request.params[0], "txid");
    const OwnershipType filter = ReadWatchOnlyFilter(request.params[1], *wallet);
    const bool verbose = request.params[2].isNull() ? false : request.params[2].get_bool();
    // The pointer leads into the wallet's own records, so it may be used just as long as the lock
    // taken above is held; the rest of the function runs under it.
    const CWalletTx* wtx = wallet->FindWalletTransaction(txid);
    if (wtx == nullptr) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");

    const CAmount credit = wtx->GetCreditIfMature(static_cast<unsigned int>(filter));
    const CAmount debit = wtx->DebitAmount(filter);
    const CAmount fee = wtx->SentFee(filter);

    UniValue entry(UniValue::VOBJ);
    // The net effect on the wallet with the fee taken out again, as the fee has its own member.
    // Spending a coin of 10 to pay 6, with 3.9 of change and a fee of 0.1, gives 3.9 - 10 + 0.1 =
    // -6, and "fee" is then -0.1.
    entry.pushKV("amount", AmountToUniValue(credit - debit + fee));
    if (debit > 0 && !wtx->SpendsWithoutTransaction()) entry.pushKV("fee", AmountToUniValue(-fee));
    WalletTxToJSON(wallet->chain(), *wtx, entry);
    std::vector<UniValue> details;
    OwnershipMemo memo(*wallet);
    // The short form is enough, since WalletTxToJSON has just put the whole-transaction members on
    // the outer entry. The depth of 0 means that a conflicted transaction lists its sent lines
    // here but not its received ones.
    AppendWalletTxEntries(memo, *wallet, *wtx, 0, /*long_form=*/false, details, filter, std::nullopt);
    entry.pushKV("details", ToArray(std::move(details)));
    entry.pushKV("hex", TransactionToHex(*wtx->tx, wallet->chain().rpcTransactionFlags()));
    if (verbose) {
        UniValue decoded(UniValue::VOBJ);
        // The hex is switched off in the decoded object because the outer entry already carries
        // it.
        TransactionToJson(*wtx->tx, uint256(), decoded, /*include_hex=*/false, 0);
        entry.pushKV("decoded", decoded);
    }
    return entry;
}

UniValue ServeListTransactions(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();

    std::optional<std::string> label;
    if (!request.params[0].isNull() && request.params[0].get_str() != "*") {
        label = request.params[0].get_str();
        // An empty string is refused instead of being taken as "no filter". AppendWalletTxEntries
        // would match it against destinations that have no address book entry. Null and "*" are
        // the ways to ask for no filter, and they leave label unset.
        if (label->empty()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Label argument must be a valid label name or \"*\".");
        }
    }
    // 64 bits, so that count + from cannot overflow.
    int64_t count = request.params[1].isNull() ? 10 : request.params[1].get_int();
    int64_t from = request.params[2].isNull() ? 0 : request.params[2].get_int();
    const OwnershipType filter = ReadWatchOnlyFilter(request.params[3], *wallet);
    // The window arithmetic further down relies on both numbers being zero or more, since they end
    // up as an index and a reserve size.
    if (count < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Negative count");
    if (from < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Negative from");

    // Newest first; a transaction's entries are never split.
    std::vector<UniValue> entries;
    {
        // The lock covers just the collecting. The entries are finished JSON values that no longer
        // refer to the wallet, so the window is cut after the lock is gone.
        WalletLock lock(wallet->GetWalletMutex());
        OwnershipMemo memo(*wallet);
        for (auto it = wallet->m_tx_ordered.rbegin(); it != wallet->m_tx_ordered.rend(); ++it) {
            AppendWalletTxEntries(memo, *wallet, *it->second, 0, /*long_form=*/true, entries, filter, label);
            // Stops once enough entries are there, so a large wallet is not walked to its end. The
            // test comes after a whole transaction, so the list may overshoot: with 9 of 10 wanted
            // entries collected, a transaction with 3 more makes 12, and the window below trims
            // the surplus.
            if (static_cast<int64_t>(entries.size()) >= count + from) break;
        }
    }

    const int64_t size = static_cast<int64_t>(entries.size());
    // Both values are clamped to what was collected, "from" first because the limit on count
    // depends on it. With 12 entries, from 5 and count 10, count becomes 7 and the loop below runs
    // from index 11 down to 5. With from 20, from becomes 12 and count 0, and the result is empty.
    from = std::min(from, size);
    count = std::min(count, size - from);
    UniValue result(UniValue::VARR);
    result.reserve(static_cast<size_t>(count));
    // The window after the newest "from" entries, oldest first.
    for (int64_t i = from + count - 1; i >= from; --i) result.push_back(std::move(entries[static_cast<size_t>(i)]));
    return result;
}

UniValue ServeListSinceBlock(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    pwallet->WaitUntilSyncedToChainTip();
    const CWallet& wallet = *pwallet;
    // Held to the end of the function, so the chain tip, the transaction depths and "lastblock"
    // refer to the same wallet state. If the tip could move in between, a caller that feeds
    // "lastblock" back into the next call might miss transactions.
    WalletLock lock(wallet.GetWalletMutex());

    std::optional<uint256> block_id;
    int height = -1;
    int altheight = -1;
    // Null and an empty string both mean no starting block: block_id stays unset, transactions are
    // not limited by depth and there is nothing to walk for "removed".
    if (!request.params[0].isNull() && !request.params[0].get_str().empty()) {
        block_id = ParseHashValue(request.params[0], "blockhash");
        // Sets height to the last block that the given block and the wallet's tip have in common,
        // and altheight to the given block's own height. They are equal if the block is in the
        // active chain; a block at 103 on a branch that left at 100 gives 100 and 103.
        if (!wallet.chain().findLastCommonBlock(*block_id, wallet.GetLastBlockHash(), FoundBlock().height(height),
                                                FoundBlock().height(altheight))) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
        }
    }
    const int target_confirmations = request.params[1].isNull() ? 1 : request.params[1].get_int();
    if (target_confirmations < 1) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter");
    const OwnershipType filter = ReadWatchOnlyFilter(request.params[2], wallet);
    const bool include_removed = request.params[3].isNull() ? true : request.params[3].get_bool();

    // The depth of a transaction in the common block itself. With a tip at 110 and the common
    // block at 100 the limit is 11: a transaction in block 101 has depth 10 and is listed, one in
    // block 100 has depth 11 and is skipped.
    const std::optional<int> depth_limit =
        block_id ? std::optional<int>(wallet.GetLastBlockHeight() + 1 - height) : std::nullopt;
    OwnershipMemo memo(wallet);
    std::vector<UniValue> transactions;
    for (const auto& [id, wtx] : wallet.mapWallet) {
        // The absolute value treats a conflict like a confirmation of the same age, so a
        // transaction conflicted 3 blocks ago is recent too. Unconfirmed ones have depth 0 and
        // pass, as the limit is at least 1 when the common block is not above the tip.
        if (depth_limit && std::abs(wtx.GetConfirmationDepth()) >= *depth_limit) continue;
        AppendWalletTxEntries(memo, wallet, wtx, 0, /*long_form=*/true, transactions, filter, std::nullopt);
    }

    std::vector<UniValue> removed;
    if (include_removed && block_id) {
        uint256 walk = *block_id;
        // Walks the abandoned branch from the given block back to the fork, one parent at a time.
        // With heights 103 and 100 it reads blocks 103, 102 and 101 and stops before the common
        // block. For a block in the active chain the loop does not run.
        while (altheight > height) {
            CBlock block;
            // A found header is not enough, since the transactions are needed. A block whose nBits
            // is still 0 was never filled in from disk, and this is reported as an error instead
            // of returning a "removed" list with gaps.
            if (!wallet.chain().findBlock(walk, FoundBlock().data(block)) || block.nBits == 0) {
                throw BuildJSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
            }
            for (const CTransactionRef& tx : block.vtx) {
                const auto it = wallet.mapWallet.find(tx->GetHash());
                if (it == wallet.mapWallet.end()) continue;
                // The transaction's present state is reported, not its state in the removed block.
                // It may be unconfirmed, conflicted or mined again by now, so the very low minimum
                // depth is needed to keep its received lines, and it may appear under
                // "transactions" as well.
                AppendWalletTxEntries(memo, wallet, it->second, REMOVED_MIN_DEPTH, /*long_form=*/true, removed,
                                      filter, std::nullopt);
            }
            // The parent hash and the height must move together: the height alone ends the loop,
            // and it is right just while it belongs to the block that walk names.
            walk = block.hashPrevBlock;
            --altheight;
        }
    }

    // Caps the request at the number of blocks in the chain. With the tip at 110, a target of 6
    // gives block 105 and a target of 1 gives the tip. With the tip at 3, a target of 6 is cut to
    // 4, which gives block 0 and not a negative height.
    const int target_confirms = std::min(target_confirmations, wallet.GetLastBlockHeight() + 1);
    uint256 lastblock;
    INTERNAL_CHECK(wallet.chain().findAncestorByHeight(wallet.GetLastBlockHash(),
                                                       wallet.GetLastBlockHeight() + 1 - target_confirms,
                                                       FoundBlock().hash(lastblock)));

    UniValue result(UniValue::VOBJ);
    result.pushKV("transactions", ToArray(std::move(transactions)));
    // Left out if the caller declined it. If it was wanted but no starting block was given, the
    // member is there as an empty array.
    if (include_removed) result.pushKV("removed", ToArray(std::move(removed)));
    result.pushKV("lastblock", lastblock.ToHex());
    return result;
}

UniValue ServeListWalletTransactions(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    wallet->WaitUntilSyncedToChainTip();
    UniValue result(UniValue::VARR);
    WalletLock lock(wallet->GetWalletMutex());

    // There is no watch-only argument here: both kinds of ownership are listed in any case.
    constexpr OwnershipType filter = SPENDABLE | WATCH_ONLY;
    std::vector<TxHistoryRecord> records;
    if (!request.params[0].isNull()) {
        const uint256 txid = ParseHashValue(request.params[0], "txid");
        const CWalletTx* wtx = wallet->FindWalletTransaction(txid);
        if (wtx == nullptr) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
        }
        // One transaction may give several records, so this also fills a list, and the status
        // update and sorting below serve both branches.
        records = ListFilteredTransactionRecords(*wallet, *wtx, filter, std::nullopt, std::nullopt);
    } else {
        records = ListWalletTransactionRecords(*wallet, filter);
    }
    const uint256 last_block = wallet->GetLastBlockHash();
    if (!records.empty()) {
        // The tip is read once and shared by the records, so they are judged against the same
        // chain state. The update has to come before the sort, which compares a key held in
        // m_status.
        const TxHistoryTip tip = ReadTxHistoryTip(*wallet);
        for (TxHistoryRecord& record : records) record.UpdateStatusIfNeeded(last_block, tip);
    }
    // Greatest sort key first; rows with equal keys keep the wallet's order, so that
    // one wallet state always lists the same way.
    std::stable_sort(records.begin(), records.end(), [](const TxHistoryRecord& a, const TxHistoryRecord& b) {
        return a.m_status.m_sort_key > b.m_status.m_sort_key;
    });
    result.reserve(records.size());
    for (const TxHistoryRecord& record : records) {
        // The record's own members go in first, and those of WalletTxToJSON follow; where a name
        // occurs in both, the later value takes the earlier one's place. The record points at its
        // transaction, so the lock must still be held here.
        UniValue entry = record.ToJson();
        WalletTxToJSON(wallet->chain(), *record.m_wtx, entry);
        result.push_back(std::move(entry));
    }
    return result;
}

// ---- Rescans

UniValue ServeRescanBlockchain(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    RescanReservation reserver(*pwallet);
    // The reservation comes before the arguments are looked at and stays in scope until the
    // function returns, because the scan below is handed it. The reserver is declared after the
    // wallet pointer and so is destroyed before it.
    ReserveRescan(reserver);

    int start_height = 0;
    std::optional<int> stop_height;
    uint256 start_block;
    {
        WalletLock lock(pwallet->GetWalletMutex());
        // The height checks, the test for block data and the lookup of the start block work on the
        // same tip because they share this lock.
        const int tip_height = pwallet->GetLastBlockHeight();
        if (!request.params[0].isNull()) {
            start_height = request.params[0].get_int();
            if (start_height < 0 || start_height > tip_height) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid start_height");
            }
        }
        if (!request.params[1].isNull()) {
            stop_height = request.params[1].get_int();
            // An absent stop_height stays unset rather than being replaced by the present tip
            // height, and is passed on that way to the data check and the scan.
            if (*stop_height > tip_height || *stop_height < 0) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid stop_height");
            }
            if (*stop_height < start_height) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "stop_height must be greater than start_height");
            }
        }
        // Checked up front, so that a range reaching into pruned blocks is refused with a helpful
        // message before any scanning starts.
        if (!pwallet->chain().haveBlockData(pwallet->GetLastBlockHash(), start_height, stop_height)) {
            throw BuildJSONRPCError(RPC_MISC_ERROR, "Can't rescan beyond pruned data. Use RPC call getblockchaininfo "
                                                    "to determine your pruned height.");
        }
        // The heights were checked against the tip above, so the ancestor should exist and a miss
        // counts as an internal error. The lookup also sets start_block, the hash from which the
        // scan starts.
        INTERNAL_CHECK(pwallet->chain().findAncestorByHeight(pwallet->GetLastBlockHash(), start_height,
                                                             FoundBlock().hash(start_block)));
    }

    // Outside the wallet lock: the scan takes it as it needs, and other calls (an abort
    // among them) go on meanwhile.
    const BlockScanResult result =
        pwallet->ScanBlocksForTransactions(start_block, start_height, stop_height, reserver, /*update=*/true);
    if (result.status == ScanStatus::FAILED) {
        throw BuildJSONRPCError(RPC_MISC_ERROR, "Rescan failed. Potentially corrupted data files.");
    }
    // Failure and abort both end in an error, so a caller gets a height range back just for a scan
    // that had neither outcome. Blocks scanned before an abort are not reported.
    if (result.status == ScanStatus::ABORTED) throw BuildJSONRPCError(RPC_MISC_ERROR, "Rescan aborted.");

    UniValue response(UniValue::VOBJ);
    response.pushKV("start_height", start_height);
    // last_good_height is empty when no block was scanned, and the caller then gets null.
    // Otherwise it is the height really reached, which can differ from the one requested.
    response.pushKV("stop_height", result.last_good_height ? UniValue(*result.last_good_height) : NullUniValue);
    return response;
}

} // namespace

// The lookup and the insertion are one step: try_emplace adds a NONE placeholder for a new
// destination and leaves a known one alone, and just a new one is classified by the wallet.
// Answers are not refreshed, so a memo fits a single pass under the wallet lock, which is how the
// handlers here use it.
OwnershipType OwnershipMemo::Of(const DestinationVariant& dest)
{
    const auto [it, inserted] = m_known.try_emplace(dest, OwnershipType::NONE);
    if (inserted) it->second = m_wallet.ClassifyDestinationOwnership(dest);
    return it->second;
}

// With no value given, the wallet decides: one with private keys disabled includes watch-only,
// others do not. An explicit true or false overrides that. Spendable coins are part of the filter
// in each case.
OwnershipType ReadWatchOnlyFilter(const UniValue& value, const CWallet& wallet)
{
    const bool watch_only =
        value.isNull() ? wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) : value.get_bool();
    return watch_only ? SPENDABLE | WATCH_ONLY : SPENDABLE;
}

// With no value given, the result follows the wallet's flag. An explicit false is accepted on any
// wallet and brings reused addresses back into the balance. An explicit true needs the flag, and
// without it the call fails rather than returning a balance that was not filtered.
bool ReadAvoidReuse(const UniValue& value, const CWallet& wallet)
{
    const bool reuse_flag = wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    if (value.isNull()) return reuse_flag;
    const bool asked = value.get_bool();
    if (asked && !reuse_flag) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "wallet does not have the \"avoid reuse\" feature enabled");
    }
    return asked;
}

// ---- Balances and wallet state

RPCHelpMan getbalance()
{
    // The order of the arguments is the order of the indexes in ServeGetBalance: params[0] is the
    // dummy, params[3] is avoid_reuse. Adding or moving one here means renumbering there.
    return RPCHelpMan{
        "getbalance",
        "\nReturns the total available balance.\nThe available balance is what the wallet considers currently "
        "spendable, and is\nthus affected by options which limit spendability such as -spendzeroconfchange.\n",
        {
            {"dummy", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "Remains for backward compatibility. Must be excluded or set to \"*\"."},
            {"minconf", RPCArg::Type::NUM, "0", "Only include transactions confirmed at least this many times."},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Also include balance in watch-only addresses (see 'importaddress')"},
            {"avoid_reuse", RPCArg::Type::BOOL, "true",
             "(only available if avoid_reuse wallet flag is set) Do not include balance in dirty outputs; addresses "
             "are considered dirty if they have previously been used in a transaction."},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_TICKER + " received for this wallet."},
        "\nThe total amount in the wallet with 0 or more confirmations\n" + FormatCliHelpExample("getbalance", "") +
            "\nThe total amount in the wallet with at least 6 confirmations\n" +
            FormatCliHelpExample("getbalance", "\"*\" 6") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("getbalance", "\"*\", 6"),
        ServeGetBalance};
}

RPCHelpMan getunconfirmedbalance()
{
    return RPCHelpMan{
        "getunconfirmedbalance",
        "DEPRECATED\nIdentical to getbalances().mine.untrusted_pending\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The balance"},
        std::string(),
        ServeGetUnconfirmedBalance};
}

RPCHelpMan getbalances()
{
    // Builds the description of one group of balances. "used" is asked for just in the "mine"
    // group, matching ServeGetBalances, which has no such figure for watch-only coins.
    const auto balances = [](const std::string& key, const std::string& description, bool with_used) {
        std::vector<RPCResult> inner{
            BalanceEntry("trusted", "trusted balance (outputs created by the wallet or confirmed outputs)"),
            BalanceEntry("untrusted_pending", "untrusted pending balance (outputs created by others that are in the "
                                              "mempool)"),
            BalanceEntry("immature", "balance from immature coinbase outputs"),
        };
        if (with_used) {
            inner.push_back(BalanceEntry("used", "(only present if avoid_reuse is set) balance from coins sent to "
                                                 "addresses that were previously spent from (potentially privacy "
                                                 "violating)"));
        }
        return RPCResult{RPCResult::Type::OBJ, key, description, inner};
    };
    return RPCHelpMan{
        "getbalances",
        "Returns an object with all balances in " + CURRENCY_TICKER + ".\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      balances("mine", "balances from outputs that the wallet can sign", true),
                      balances("watchonly", "watchonly balances (not present if wallet does not watch anything)",
                               false),
                  }},
        FormatCliHelpExample("getbalances", "") + FormatRpcHelpExample("getbalances", ""),
        ServeGetBalances};
}

// The members are listed here independently of ServeGetWalletInfo, which writes them in a slightly
// different order, "hdseedid" for one. A member added to the handler needs its own line here.
RPCHelpMan getwalletinfo()
{
    return RPCHelpMan{
        "getwalletinfo",
        "Returns an object containing various wallet state info.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "walletname", "the wallet name"},
                {RPCResult::Type::NUM, "walletversion", "the wallet version"},
                {RPCResult::Type::STR, "format", "the database format (bdb or sqlite)"},
                BalanceEntry("balance", "DEPRECATED. Identical to getbalances().mine.trusted"),
                BalanceEntry("unconfirmed_balance", "DEPRECATED. Identical to getbalances().mine.untrusted_pending"),
                BalanceEntry("immature_balance", "DEPRECATED. Identical to getbalances().mine.immature"),
                {RPCResult::Type::NUM, "txcount", "the total number of transactions in the wallet"},
                {RPCResult::Type::NUM_TIME, "keypoololdest",
                 "the " + EPOCH_TIME_TEXT + " of the oldest pre-generated key in the key pool. Legacy wallets only."},
                {RPCResult::Type::NUM, "keypoolsize", "how many new keys are pre-generated (only counts external keys)"},
                {RPCResult::Type::NUM, "keypoolsize_hd_internal",
                 "how many new keys are pre-generated for internal use (used for change outputs, only appears if the "
                 "wallet is using this feature, otherwise external keys are used)"},
                {RPCResult::Type::NUM_TIME, "unlocked_until", /*optional=*/true,
                 "the " + EPOCH_TIME_TEXT +
                     " until which the wallet is unlocked for transfers, or 0 if the wallet is locked (only present "
                     "for passphrase-encrypted wallets)"},
                BalanceEntry("paytxfee", "the transaction fee configuration, set in " + CURRENCY_TICKER + "/kvB"),
                {RPCResult::Type::STR_HEX, "hdseedid", /*optional=*/true,
                 "the Hash160 of the HD seed (only present when HD is enabled)"},
                {RPCResult::Type::BOOL, "private_keys_enabled",
                 "false if privatekeys are disabled for this wallet (enforced watch-only wallet)"},
                {RPCResult::Type::BOOL, "avoid_reuse", "whether this wallet tracks clean/dirty coins in terms of reuse"},
                {RPCResult::Type::OBJ, "scanning", "current scanning details, or false if no scan is in progress",
                 {
                     {RPCResult::Type::NUM, "duration", "elapsed seconds since scan start"},
                     {RPCResult::Type::NUM, "progress", "scanning progress percentage [0.0, 1.0]"},
                 }},
                {RPCResult::Type::BOOL, "descriptors", "whether this wallet uses descriptors for scriptPubKey management"},
            }},
        FormatCliHelpExample("getwalletinfo", "") + FormatRpcHelpExample("getwalletinfo", ""),
        ServeGetWalletInfo};
}

// ---- Transactions

RPCHelpMan gettransaction()
{
    // The quotes are part of the string, so the examples can append further arguments to it
    // directly.
    const std::string txid = "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\"";
    std::vector<RPCResult> fields{
        {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_TICKER},
        FeeResult("\n"),
    };
    // The fields are pushed between the fee and the details because ServeGetTransaction writes
    // them in that place, and the help follows the order of the output.
    for (RPCResult& field : WalletTxResultFields()) fields.push_back(std::move(field));
    fields.push_back({RPCResult::Type::ARR, "details", "",
                      {
                          {RPCResult::Type::OBJ, "", "",
                           {
                               {RPCResult::Type::BOOL, "involvesWatchonly",
                                "Only returns true if imported addresses were involved in transaction."},
                               {RPCResult::Type::STR, "address", "The tolvamere address involved in the transaction."},
                               {RPCResult::Type::STR, "category", TransactionCategoryHelp()},
                               {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_TICKER},
                               EntryLabelResult(),
                               VoutResult(),
                               FeeResult(" \n"),
                               AbandonedResult(),
                           }},
                      }});
    fields.push_back({RPCResult::Type::STR_HEX, "hex", "Raw data for transaction"});
    fields.push_back({RPCResult::Type::OBJ, "decoded",
                      "Optional, the decoded transaction (only present when `verbose` is passed)",
                      {
                          {RPCResult::Type::ELISION, "",
                           "Equivalent to the RPC decoderawtransaction method, or the RPC getrawtransaction method "
                           "when `verbose` is passed."},
                      }});
    return RPCHelpMan{
        "gettransaction",
        "\nGet detailed information about in-wallet transaction <txid>\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction id"},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Whether to include watch-only addresses in balance calculation and details[]"},
            {"verbose", RPCArg::Type::BOOL, "false",
             "Whether to include a `decoded` field containing the decoded transaction (equivalent to RPC "
             "decoderawtransaction)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", fields},
        FormatCliHelpExample("gettransaction", txid) + FormatCliHelpExample("gettransaction", txid + " true") +
            FormatCliHelpExample("gettransaction", txid + " false true") + FormatRpcHelpExample("gettransaction", txid),
        ServeGetTransaction};
}

// The handler reads the arguments by position, so "skip" is params[2], called from there. The help
// shares its entry description with listwallettransactions through TransactionEntryResults, so a
// change to that helper shows up in both.
RPCHelpMan listtransactions()
{
    return RPCHelpMan{
        "listtransactions",
        "\nIf a label name is provided, this will return only incoming transactions paying to addresses with the "
        "specified label.\n\nReturns up to 'count' most recent transactions skipping the first 'from' "
        "transactions.\n",
        {
            {"label|dummy", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL,
             "If set, should be a valid label name to return only incoming transactions\nwith the specified label, or "
             "\"*\" to disable filtering and return all transactions."},
            {"count", RPCArg::Type::NUM, "10", "The number of transactions to return"},
            {"skip", RPCArg::Type::NUM, "0", "The number of transactions to skip"},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Include transactions to watch-only addresses (see 'importaddress')"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "", TransactionEntryResults()},
                  }},
        "\nList the most recent 10 transactions in the systems\n" + FormatCliHelpExample("listtransactions", "") +
            "\nList transactions 100 to 120\n" + FormatCliHelpExample("listtransactions", "\"*\" 20 100") +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("listtransactions", "\"*\", 20, 100"),
        ServeListTransactions};
}

RPCHelpMan listsinceblock()
{
    // Put together here rather than with TransactionEntryResults because the label comes near the
    // end and a "to" member is added. The list is used for "transactions"; "removed" just refers
    // back to it.
    std::vector<RPCResult> entry = EntryHeadResults();
    entry.push_back(VoutResult());
    entry.push_back(FeeResult("\n"));
    for (RPCResult& field : WalletTxResultFields()) entry.push_back(std::move(field));
    entry.push_back(AbandonedResult());
    entry.push_back(EntryLabelResult());
    entry.push_back({RPCResult::Type::STR, "to", "If a comment to is associated with the transaction."});
    return RPCHelpMan{
        "listsinceblock",
        "\nGet all transactions in blocks since block [blockhash], or all transactions if omitted.\nIf \"blockhash\" "
        "is no longer a part of the main chain, transactions from the fork point onward are included.\nAdditionally, "
        "if include_removed is set, transactions affecting the wallet which were removed are returned in the "
        "\"removed\" array.\n",
        {
            {"blockhash", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL,
             "If set, the block hash to list transactions since, otherwise list all transactions."},
            {"target_confirmations", RPCArg::Type::NUM, "1",
             "Return the nth block hash from the main chain. e.g. 1 would mean the best block hash. Note: this is not "
             "used as a filter, but only affects [lastblock] in the return value"},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Include transactions to watch-only addresses (see 'importaddress')"},
            {"include_removed", RPCArg::Type::BOOL, "true",
             "Show transactions that were removed due to a reorg in the \"removed\" array\n(not guaranteed to work on "
             "pruned nodes)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::ARR, "transactions", "",
                       {
                           {RPCResult::Type::OBJ, "", "", entry},
                       }},
                      {RPCResult::Type::ARR, "removed", "",
                       {
                           {RPCResult::Type::ELISION, "",
                            "<structure is the same as \"transactions\" above, only present if include_removed=true>\n"
                            "Note: transactions that were re-added in the active chain will appear as-is in this "
                            "array, and may thus have a positive confirmation count."},
                       }},
                      {RPCResult::Type::STR_HEX, "lastblock",
                       "The hash of the block (target_confirmations-1) from the best block on the main chain, or the "
                       "genesis hash if the referenced block does not exist yet. This is typically used to feed back "
                       "into listsinceblock the next time you call it. So you would generally use a "
                       "target_confirmations of say 6, so you will be continually re-notified of transactions until "
                       "they've reached 6 confirmations plus any new ones"},
                  }},
        FormatCliHelpExample("listsinceblock", "") +
            FormatCliHelpExample("listsinceblock", "\"" + EXAMPLE_BLOCK_HASH + "\" 6") +
            FormatRpcHelpExample("listsinceblock", "\"" + EXAMPLE_BLOCK_HASH + "\", 6"),
        ServeListSinceBlock};
}

// Without a txid the handler lists the whole wallet; with one it lists the records of that
// transaction and fails if the wallet does not have it.
RPCHelpMan listwallettransactions()
{
    return RPCHelpMan{
        "listwallettransactions",
        "\nReturns the list of transactions as they would be displayed in the GUI.\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, "The transaction id"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "", TransactionEntryResults()},
                  }},
        "\nList the wallet's transaction records\n" + FormatCliHelpExample("listwallettransactions", "") +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("listwallettransactions", ""),
        ServeListWalletTransactions};
}

// ---- Rescans

RPCHelpMan rescanblockchain()
{
    // The call returns when the scan has ended, and progress is meant to be followed through
    // getwalletinfo from another call. Both heights are inclusive limits up to the wallet's tip,
    // and start_height falls back to 0 in the handler.
    return RPCHelpMan{
        "rescanblockchain",
        "\nRescan the local blockchain for wallet related transactions.\nNote: Use \"getwalletinfo\" to query the "
        "scanning progress.\n",
        {
            {"start_height", RPCArg::Type::NUM, "0", "block height where the rescan should start"},
            {"stop_height", RPCArg::Type::NUM, RPCArg::Presence::OPTIONAL,
             "the last block height that should be scanned. If none is provided it will rescan up to the tip at "
             "return time of this call."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "start_height",
                       "The block height where the rescan started (the requested height or 0)"},
                      {RPCResult::Type::NUM, "stop_height",
                       "The height of the last rescanned block. May be null in rare cases if there was a reorg and the "
                       "call didn't scan any blocks because they were already scanned in the background."},
                  }},
        FormatCliHelpExample("rescanblockchain", "100000 120000") +
            FormatRpcHelpExample("rescanblockchain", "100000, 120000"),
        ServeRescanBlockchain};
}
