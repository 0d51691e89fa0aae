// The methods that report a wallet's balances, its state and its transaction history, and
// the rescan. Their descriptions are complete; their method functions answer with the
// help text until they are built.
#include <wallet/rpcwallet.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string WATCHONLY_DEFAULT = "true for watch-only wallets, otherwise false";
const std::string EXAMPLE_BLOCK_HASH = "000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad";

// "The transaction category." and one line per category, the quoted name padded to 24.
std::string TransactionCategoryHelp()
{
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
        quoted.resize(24, ' ');
        text += "\n" + quoted + meaning;
    }
    return text;
}

// The members that describe a transaction as a whole, in the order they are written.
std::vector<RPCResult> WalletTxResultFields()
{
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
    std::vector<RPCResult> entries = EntryHeadResults();
    entries.push_back(EntryLabelResult());
    entries.push_back(VoutResult());
    entries.push_back(FeeResult("\n"));
    for (RPCResult& field : WalletTxResultFields()) entries.push_back(std::move(field));
    entries.push_back(AbandonedResult());
    return entries;
}

RPCResult BalanceEntry(const std::string& key, const std::string& description)
{
    return {RPCResult::Type::STR_AMOUNT, key, description};
}

} // namespace

// ---- Balances and wallet state

RPCHelpMan getbalance()
{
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
        AnswerWithHelp};
}

RPCHelpMan getunconfirmedbalance()
{
    return RPCHelpMan{
        "getunconfirmedbalance",
        "DEPRECATED\nIdentical to getbalances().mine.untrusted_pending\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The balance"},
        std::string(),
        AnswerWithHelp};
}

RPCHelpMan getbalances()
{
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
        AnswerWithHelp};
}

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
        AnswerWithHelp};
}

// ---- Transactions

RPCHelpMan gettransaction()
{
    const std::string txid = "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d\"";
    std::vector<RPCResult> fields{
        {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_TICKER},
        FeeResult("\n"),
    };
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
        AnswerWithHelp};
}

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
        AnswerWithHelp};
}

RPCHelpMan listsinceblock()
{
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
        AnswerWithHelp};
}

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
        AnswerWithHelp};
}

// ---- Rescans

RPCHelpMan rescanblockchain()
{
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
        AnswerWithHelp};
}
