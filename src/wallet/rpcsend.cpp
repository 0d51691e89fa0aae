// The methods that move coins: sending, funding, signing, fee bumps, and the spendable
// and locked coins. Their descriptions are complete; their method functions answer with
// the help text until they are built.
#include <wallet/rpcwallet.h>

#include <util/fees.h>

#include <string>
#include <vector>

namespace {

const std::string CONF_TARGET_DEFAULT = "wallet -txconfirmtarget";
const std::string FEE_RATE_DEFAULT = "not set, fall back to wallet fee estimation";

std::string EstimateModeHelp()
{
    return "The fee estimate mode, must be one of (case insensitive):\n\"" + ListFeeModes("\"\n\"") + "\"";
}

std::string SighashTypeHelp(const std::string& lead)
{
    return lead +
           "\n\"ALL\"\n\"NONE\"\n\"SINGLE\"\n\"ALL|ANYONECANPAY\"\n\"NONE|ANYONECANPAY\"\n\"SINGLE|ANYONECANPAY\"";
}

std::string OutputAmountHelp()
{
    return "A key-value pair. The key (string) is the tolvamere address, the value (float or string) is the amount "
           "in " +
           CURRENCY_TICKER;
}

// The elements of an "outputs" argument: address pairs and one data pair.
std::vector<RPCArg> OutputElements()
{
    return {
        {"", RPCArg::Type::OBJ_ANY_KEYS, RPCArg::Presence::OMITTED, "",
         {
             {"address", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED, OutputAmountHelp()},
         }},
        {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
         {
             {"data", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED,
              "A key-value pair. The key must be \"data\", the value is hex-encoded data"},
         }},
    };
}

RPCArg ConfTargetArg()
{
    return {"conf_target", RPCArg::Type::NUM, CONF_TARGET_DEFAULT, "Confirmation target in blocks"};
}
RPCArg EstimateModeArg()
{
    return {"estimate_mode", RPCArg::Type::STR, "unset", EstimateModeHelp()};
}
RPCArg FeeRateArg()
{
    return {"fee_rate", RPCArg::Type::AMOUNT, FEE_RATE_DEFAULT, "Specify a fee rate in " + CURRENCY_BASE_UNIT + "/vB."};
}
RPCArg ReplaceableArg(const std::string& help)
{
    return {"replaceable", RPCArg::Type::BOOL, "wallet default", help};
}

// The options documented by fundrawtransaction and walletcreatefundedpsbt; the funding
// step also takes their snake_case spellings.
std::vector<RPCArg> FundingOptions(const std::string& add_inputs_default, const std::string& add_inputs_help,
                                   const std::string& include_watching_help)
{
    return {
        {"add_inputs", RPCArg::Type::BOOL, add_inputs_default, add_inputs_help},
        {"changeAddress", RPCArg::Type::STR, "pool address", "The tolvamere address to receive the change"},
        {"changePosition", RPCArg::Type::NUM, "random", "The index of the change output"},
        {"change_type", RPCArg::Type::STR, "set by -changetype",
         "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", "
         "\"p2sh-segwit\", and \"bech32\"."},
        {"includeWatching", RPCArg::Type::BOOL, "true for watch-only wallets, otherwise false", include_watching_help},
        {"lockUnspents", RPCArg::Type::BOOL, "false", "Lock selected unspent outputs"},
        FeeRateArg(),
        {"feeRate", RPCArg::Type::AMOUNT, FEE_RATE_DEFAULT, "Specify a fee rate in " + CURRENCY_TICKER + "/kvB."},
        {"subtractFeeFromOutputs", RPCArg::Type::ARR, "empty array",
         "The outputs whose amounts pay the fee, by their zero-based index among the outputs before any change "
         "output is added.\nThe fee is shared equally among them, and the receivers get less than the amount "
         "entered.\nWithout any, the sender pays the fee.",
         {
             {"vout_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
              "The zero-based output index, before a change output is added."},
         }},
        ReplaceableArg("Marks this transaction as BIP125 replaceable.\nAllows this transaction to be replaced by a "
                       "transaction with higher fees"),
        ConfTargetArg(),
        EstimateModeArg(),
    };
}

RPCResult FundedTransactionResult(const std::string& key, const std::string& description)
{
    return RPCResult{RPCResult::Type::OBJ, "", "",
                     {
                         {key == "hex" ? RPCResult::Type::STR_HEX : RPCResult::Type::STR, key, description},
                         {RPCResult::Type::STR_AMOUNT, "fee", "Fee in " + CURRENCY_TICKER + " the resulting transaction pays"},
                         {RPCResult::Type::NUM, "changepos", "The position of the added change output, or -1"},
                     }};
}

std::string LockUnspentExamples(const std::string& method, bool json_rpc_lock)
{
    const std::string outputs = "\"[{\\\"txid\\\":\\\"" + HELP_EXAMPLE_TXID + "\\\",\\\"vout\\\":1}]\"";
    const std::string rpc_outputs = "[{\"txid\":\"" + HELP_EXAMPLE_TXID + "\",\"vout\":1}]";
    return "\nList the unspent transactions\n" + FormatCliHelpExample("listunspent", "") +
           "\nLock an unspent transaction\n" + FormatCliHelpExample("lockunspent", "false " + outputs) +
           "\nList the locked transactions\n" + FormatCliHelpExample("listlockunspent", "") +
           "\nUnlock the transaction again\n" + FormatCliHelpExample("lockunspent", "true " + outputs) +
           "\nAs a JSON-RPC call\n" +
           (json_rpc_lock ? FormatRpcHelpExample("lockunspent", "false, " + rpc_outputs)
                          : FormatRpcHelpExample(method, ""));
}

// One description for both bump methods; the PSBT form is chosen by the name.
RPCHelpMan BuildBumpFeeHelp(const std::string& method)
{
    const bool want_psbt = method == "psbtbumpfee";
    const std::string fee_rate_warning =
        "\nWARNING: before version 0.21, fee_rate was in " + CURRENCY_TICKER + "/kvB. As of 0.21, fee_rate is in " +
        CURRENCY_BASE_UNIT + "/vB.\n";
    std::vector<RPCResult> result_keys;
    result_keys.push_back({RPCResult::Type::STR, "psbt",
                           "The base64-encoded unsigned PSBT of the new transaction." +
                               std::string(want_psbt ? "" : " Only returned when wallet private keys are disabled. "
                                                            "(DEPRECATED)")});
    if (!want_psbt) {
        result_keys.push_back({RPCResult::Type::STR_HEX, "txid",
                               "The id of the new transaction. Only returned when wallet private keys are enabled."});
    }
    result_keys.push_back({RPCResult::Type::STR_AMOUNT, "origfee", "The fee of the replaced transaction."});
    result_keys.push_back({RPCResult::Type::STR_AMOUNT, "fee", "The fee of the new transaction."});
    result_keys.push_back({RPCResult::Type::ARR, "errors", "Errors encountered during processing (may be empty).",
                           {{RPCResult::Type::STR, "", ""}}});

    return RPCHelpMan{
        method,
        "\nBumps the fee of an opt-in-RBF transaction T, replacing it with a new transaction B.\n" +
            std::string(want_psbt ? "Returns a PSBT instead of creating and signing a new transaction.\n" : "") +
            "An opt-in RBF transaction with the given txid must be in the wallet.\n"
            "The additional fee is paid by making change outputs smaller or by adding inputs, when needed.\n"
            "A change output may be added when none existed before.\n"
            "All inputs of the original transaction are kept.\n"
            "The command fails when the wallet or the mempool holds a transaction that spends one of T's "
            "outputs.\n"
            "By default the new fee is estimated; a confirmation target in blocks or an explicit fee rate in " +
            CURRENCY_BASE_UNIT +
            "/vB may be given instead.\n"
            "The new fee rate must be higher than the old one by at least the relay fee increment (the incremental "
            "fee).\n" +
            fee_rate_warning,
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The txid to be bumped"},
            {"options", RPCArg::Type::OBJ, RPCArg::Presence::OPTIONAL, "",
             {
                 {"conf_target", RPCArg::Type::NUM, CONF_TARGET_DEFAULT, "Confirmation target in blocks\n"},
                 {"fee_rate", RPCArg::Type::AMOUNT, FEE_RATE_DEFAULT,
                  "Specify a fee rate in " + CURRENCY_BASE_UNIT +
                      "/vB instead of relying on the built-in fee estimator.\nMust be at least " +
                      CTxFeeRate(1000).ToText(EstimateMode::BASE_UNIT_PER_VB) +
                      " (the incremental fee) higher than the current fee rate.\n" + fee_rate_warning.substr(1)},
                 {"replaceable", RPCArg::Type::BOOL, "true",
                  "Whether the new transaction should still be\nmarked bip-125 replaceable. If true, the sequence "
                  "numbers in the transaction will\nbe left unchanged from the original. If false, any input "
                  "sequence numbers in the\noriginal transaction that were less than 0xfffffffe will be increased "
                  "to 0xfffffffe\nso the new transaction will not be explicitly bip-125 replaceable (though it may\n"
                  "still be replaceable in practice, for example if it has unconfirmed ancestors which\nare "
                  "replaceable)."},
                 EstimateModeArg(),
             },
             "options"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", result_keys},
        "\nBump the fee, get the new transaction's " + std::string(want_psbt ? "psbt" : "txid") + "\n" +
            FormatCliHelpExample(method, "<txid>"),
        AnswerWithHelp};
}

} // namespace

// ---- Sending

RPCHelpMan sendtoaddress()
{
    const std::string address = "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
    return RPCHelpMan{
        "sendtoaddress",
        "\nSend an amount to a given address." + PASSPHRASE_HELP_NOTE,
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The tolvamere address to send to."},
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
             "The amount in " + CURRENCY_TICKER + " to send. eg 0.1"},
            {"comment", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL,
             "A comment on what the transaction is for.\nIt is kept in the wallet only, not in the transaction."},
            {"comment_to", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL,
             "The name of the person or organization being paid.\nIt is kept in the wallet only, not in the "
             "transaction."},
            {"subtractfeefromamount", RPCArg::Type::BOOL, "false",
             "The fee is taken from the amount being sent.\nThe recipient receives less than the amount entered."},
            ReplaceableArg("Allow this transaction to be replaced by a transaction with higher fees via BIP 125"),
            ConfTargetArg(),
            EstimateModeArg(),
            {"avoid_reuse", RPCArg::Type::BOOL, "true",
             "(only available if avoid_reuse wallet flag is set) Avoid spending from dirty addresses; addresses are "
             "considered\ndirty if they have previously been used in a transaction."},
            FeeRateArg(),
            {"verbose", RPCArg::Type::BOOL, "false", "If true, return extra information about the transaction."},
        },
        RPCResultList{{
            RPCResult{"if verbose is not set or set to false", RPCResult::Type::STR_HEX, "txid",
                      "The transaction id."},
            RPCResult{"if verbose is set to true", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR_HEX, "txid", "The transaction id."},
                          {RPCResult::Type::STR, "fee_reason", "The transaction fee reason."},
                      }},
        }},
        "\nSend 0.1 " + CURRENCY_TICKER + "\n" + FormatCliHelpExample("sendtoaddress", address + " 0.1") +
            "\nSend 0.1 " + CURRENCY_TICKER +
            " with a confirmation target of 6 blocks in economical fee estimate mode, with comments\n" +
            FormatCliHelpExample("sendtoaddress",
                                 address + " 0.1 \"donation\" \"sean's outpost\" false true 6 economical") +
            "\nSend 0.1 " + CURRENCY_TICKER + " with a fee rate of 1.1 " + CURRENCY_BASE_UNIT +
            "/vB, the fee taken from the amount, replaceable, with comments\n" +
            FormatCliHelpExample("sendtoaddress",
                                 address + " 0.1 \"drinks\" \"room77\" true true null \"unset\" null 1.1") +
            "\nSend 0.2 " + CURRENCY_TICKER +
            " with a confirmation target of 6 blocks in economical fee estimate mode, by named arguments\n" +
            FormatCliHelpExample("-named sendtoaddress",
                                 "address=" + address + " amount=0.2 conf_target=6 estimate_mode=\"economical\"") +
            "\nSend 0.5 " + CURRENCY_TICKER + " with a fee rate of 25 " + CURRENCY_BASE_UNIT + "/vB\n" +
            FormatCliHelpExample("-named sendtoaddress", "address=" + address + " amount=0.5 fee_rate=25") +
            "\nSend 0.5 " + CURRENCY_TICKER + " with every named argument set\n" +
            FormatCliHelpExample("-named sendtoaddress",
                                 "address=" + address +
                                     " amount=0.5 fee_rate=25 subtractfeefromamount=false replaceable=true "
                                     "avoid_reuse=true comment=\"2 pizzas\" comment_to=\"jeremy\" verbose=true"),
        AnswerWithHelp};
}

RPCHelpMan sendmany()
{
    const std::string amounts = "\"{\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\":0.01,\\\"" + HELP_EXAMPLE_ADDRESSES[1] +
                                "\\\":0.02}\"";
    return RPCHelpMan{
        "sendmany",
        "\nSend multiple times. Amounts are double-precision floating point numbers." + PASSPHRASE_HELP_NOTE,
        {
            {"dummy", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Must be set to \"\" for backwards compatibility.",
             "\"\""},
            {"amounts", RPCArg::Type::OBJ_ANY_KEYS, RPCArg::Presence::REQUIRED, "The addresses and amounts",
             {
                 {"address", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
                  "The tolvamere address is the key, the numeric amount (can be string) in " + CURRENCY_TICKER +
                      " is the value"},
             }},
            {"minconf", RPCArg::Type::NUM, RPCArg::Presence::OPTIONAL, "Ignored dummy value"},
            {"comment", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, "A comment"},
            {"subtractfeefrom", RPCArg::Type::ARR, RPCArg::Presence::OPTIONAL,
             "The addresses whose amounts pay the fee, in equal shares.\nThose recipients receive less than the "
             "amount entered.\nWithout any, the sender pays the fee.",
             {
                 {"address", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Subtract fee from this address"},
             }},
            ReplaceableArg("Allow this transaction to be replaced by a transaction with higher fees via BIP 125"),
            ConfTargetArg(),
            EstimateModeArg(),
            FeeRateArg(),
            {"verbose", RPCArg::Type::BOOL, "false", "If true, return extra infomration about the transaction."},
        },
        RPCResultList{{
            RPCResult{"if verbose is not set or set to false", RPCResult::Type::STR_HEX, "txid",
                      "The transaction id for the send. Only 1 transaction is created regardless of\nthe number of "
                      "addresses."},
            RPCResult{"if verbose is set to true", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR_HEX, "txid",
                           "The transaction id for the send. Only 1 transaction is created regardless of\nthe number "
                           "of addresses."},
                          {RPCResult::Type::STR, "fee_reason", "The transaction fee reason."},
                      }},
        }},
        "\nSend two amounts to two different addresses:\n" + FormatCliHelpExample("sendmany", "\"\" " + amounts) +
            "\nSend two amounts to two different addresses setting the confirmation and comment:\n" +
            FormatCliHelpExample("sendmany", "\"\" " + amounts + " 6 \"testing\"") +
            "\nSend two amounts to two different addresses, subtract fee from amount:\n" +
            FormatCliHelpExample("sendmany", "\"\" " + amounts + " 1 \"\" \"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] +
                                                 "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] + "\\\"]\"") +
            "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("sendmany", "\"\", {\"" + HELP_EXAMPLE_ADDRESSES[0] + "\":0.01,\"" +
                                                 HELP_EXAMPLE_ADDRESSES[1] + "\":0.02}, 6, \"testing\""),
        AnswerWithHelp};
}

RPCHelpMan settxfee()
{
    return RPCHelpMan{
        "settxfee",
        "\nSet the transaction fee per kB for this wallet. Overrides the global -paytxfee command line parameter.\n"
        "Can be deactivated by passing 0 as the fee. In that case automatic fee selection will be used by default.\n",
        {
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
             "The transaction fee in " + CURRENCY_TICKER + "/kvB"},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Returns true if successful"},
        FormatCliHelpExample("settxfee", "0.00001") + FormatRpcHelpExample("settxfee", "0.00001"),
        AnswerWithHelp};
}

RPCHelpMan send()
{
    const std::string address = "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
    return RPCHelpMan{
        "send",
        "\nEXPERIMENTAL warning: this call may be changed in future releases.\n\nSend a transaction.\n",
        {
            {"outputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "The outputs (key-value pairs), where none of the keys are duplicated.\nThat is, each address can only "
             "appear once and there can only be one 'data' object.\nFor convenience, a dictionary, which holds the "
             "key-value pairs directly, is also accepted.",
             OutputElements()},
            ConfTargetArg(),
            EstimateModeArg(),
            FeeRateArg(),
            {"options", RPCArg::Type::OBJ, RPCArg::Presence::OPTIONAL, "",
             {
                 {"add_inputs", RPCArg::Type::BOOL, "false",
                  "If inputs are specified, automatically include more if they are not enough."},
                 {"add_to_wallet", RPCArg::Type::BOOL, "true",
                  "When false, returns a serialized transaction which will not be added to the wallet or "
                  "broadcast"},
                 {"change_address", RPCArg::Type::STR_HEX, "pool address", "The tolvamere address to receive the change"},
                 {"change_position", RPCArg::Type::NUM, "random", "The index of the change output"},
                 {"change_type", RPCArg::Type::STR, "set by -changetype",
                  "The output type to use. Only valid if change_address is not specified. Options are \"legacy\", "
                  "\"p2sh-segwit\", and \"bech32\"."},
                 ConfTargetArg(),
                 EstimateModeArg(),
                 FeeRateArg(),
                 {"include_watching", RPCArg::Type::BOOL, "true for watch-only wallets, otherwise false",
                  "Also select inputs which are watch only.\nOnly solvable inputs can be used. Watch-only addresses "
                  "are solvable if the public key and/or output script was imported,\ne.g. with 'importpubkey' or "
                  "'importmulti' with the 'pubkeys' or 'desc' field."},
                 {"inputs", RPCArg::Type::ARR, "empty array", "Specify inputs instead of adding them automatically.",
                  {
                      {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                       {
                           {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                           {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                           {"sequence", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The sequence number"},
                       }},
                  }},
                 {"locktime", RPCArg::Type::NUM, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
                 {"lock_unspents", RPCArg::Type::BOOL, "false", "Lock selected unspent outputs"},
                 {"psbt", RPCArg::Type::BOOL, "automatic", "Always return a PSBT, implies add_to_wallet=false."},
                 {"subtract_fee_from_outputs", RPCArg::Type::ARR, "empty array",
                  "Outputs to subtract the fee from, specified as integer indices.\nThe fee will be equally deducted "
                  "from the amount of each specified output.\nThose recipients will receive less than you enter in "
                  "their corresponding amount field.\nIf no outputs are specified here, the sender pays the fee.",
                  {
                      {"vout_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
                       "The zero-based output index, before a change output is added."},
                  }},
                 ReplaceableArg("Marks this transaction as BIP125 replaceable.\nAllows this transaction to be "
                                "replaced by a transaction with higher fees"),
             },
             "options"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                      {RPCResult::Type::STR_HEX, "txid", "The transaction id for the send. Only 1 transaction is "
                                                         "created regardless of the number of addresses."},
                      {RPCResult::Type::STR_HEX, "hex", "If add_to_wallet is false, the hex-encoded raw transaction "
                                                        "with signature(s)"},
                      {RPCResult::Type::STR, "psbt", "If more signatures are needed, or if add_to_wallet is false, the "
                                                     "base64-encoded (partially) signed transaction"},
                  }},
        "\nSend 0.1 " + CURRENCY_TICKER + " with a confirmation target of 6 blocks in economical fee estimate mode\n" +
            FormatCliHelpExample("send", "'{" + address + ": 0.1}' 6 economical") + "\nSend 0.2 " + CURRENCY_TICKER +
            " with a fee rate of 1.1 " + CURRENCY_BASE_UNIT + "/vB using positional arguments\n" +
            FormatCliHelpExample("send", "'{" + address + ": 0.2}' null \"unset\" 1.1") + "\nSend 0.2 " +
            CURRENCY_TICKER + " with a fee rate of 1 " + CURRENCY_BASE_UNIT + "/vB using the options argument\n" +
            FormatCliHelpExample("send", "'{" + address + ": 0.2}' null \"unset\" null '{\"fee_rate\": 1}'") +
            "\nSend 0.3 " + CURRENCY_TICKER + " with a fee rate of 25 " + CURRENCY_BASE_UNIT +
            "/vB using named arguments\n" +
            FormatCliHelpExample("-named send", "outputs='{" + address + ": 0.3}' fee_rate=25") +
            "\nCreate a transaction that should confirm the next block, with a specific input, and return result "
            "without adding to wallet or broadcasting to the network\n" +
            FormatCliHelpExample("send", "'{" + address +
                                             ": 0.1}' 1 economical '{\"add_to_wallet\": false, \"inputs\": "
                                             "[{\"txid\":\"" +
                                             HELP_EXAMPLE_TXID + "\", \"vout\":1}]}'"),
        AnswerWithHelp};
}

// ---- Fee bumps

RPCHelpMan bumpfee()
{
    return BuildBumpFeeHelp("bumpfee");
}

RPCHelpMan psbtbumpfee()
{
    return BuildBumpFeeHelp("psbtbumpfee");
}

// ---- Funding and signing

RPCHelpMan fundrawtransaction()
{
    return RPCHelpMan{
        "fundrawtransaction",
        "\nIf the transaction has no inputs, they will be automatically selected to meet its out value.\n"
        "It will add at most one change output to the outputs.\n"
        "No existing outputs will be modified unless \"subtractFeeFromOutputs\" is specified.\n"
        "Note that inputs which were signed may need to be resigned after completion since in/outputs have been "
        "added.\n"
        "The inputs added will not be signed, use signrawtransactionwithkey\n"
        " or signrawtransactionwithwallet for that.\n"
        "Note that all existing inputs must have their previous output transaction be in the wallet.\n"
        "Note that all inputs selected must be of standard form and P2SH scripts must be\n"
        "in the wallet using importaddress or addmultisigaddress (to calculate fees).\n"
        "You can see whether this is the case by checking the \"solvable\" field in the listunspent output.\n"
        "Only pay-to-pubkey, multisig, and P2SH versions thereof are currently supported for watch-only\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex string of the raw transaction"},
            {"options", RPCArg::Type::OBJ, RPCArg::Presence::OPTIONAL,
             "for backward compatibility: passing in a true instead of an object will result in "
             "{\"includeWatching\":true}",
             FundingOptions("true",
                            "For a transaction with existing inputs, automatically include more if they are not "
                            "enough.",
                            "Also select inputs which are watch only.\nOnly solvable inputs can be used. Watch-only "
                            "addresses are solvable if the public key and/or output script was imported,\ne.g. with "
                            "'importpubkey' or 'importmulti' with the 'pubkeys' or 'desc' field."),
             "options"},
            {"iswitness", RPCArg::Type::BOOL, "depends on heuristic tests",
             "Whether the transaction hex is a serialized witness transaction.\nIf iswitness is not present, "
             "heuristic tests will be used in decoding.\nIf true, only witness deserialization will be tried.\nIf "
             "false, only non-witness deserialization will be tried.\nThis boolean should reflect whether the "
             "transaction has inputs\n(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        FundedTransactionResult("hex", "The resulting raw transaction (hex-encoded string)"),
        "\nCreate a transaction with no inputs\n" +
            FormatCliHelpExample("createrawtransaction", "\"[]\" \"{\\\"myaddress\\\":0.01}\"") +
            "\nAdd sufficient unsigned inputs to meet the output value\n" +
            FormatCliHelpExample("fundrawtransaction", "\"rawtransactionhex\"") + "\nSign the transaction\n" +
            FormatCliHelpExample("signrawtransactionwithwallet", "\"fundedtransactionhex\"") +
            "\nSend the transaction\n" + FormatCliHelpExample("sendrawtransaction", "\"signedtransactionhex\""),
        AnswerWithHelp};
}

RPCHelpMan walletcreatefundedpsbt()
{
    return RPCHelpMan{
        "walletcreatefundedpsbt",
        "\nCreates and funds a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator and Updater roles.\n",
        {
            {"inputs", RPCArg::Type::ARR, RPCArg::Presence::OPTIONAL,
             "Leave empty to add inputs automatically. See add_inputs option.",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                      {"sequence", RPCArg::Type::NUM,
                       "depends on the value of the 'locktime' and 'options.replaceable' arguments",
                       "The sequence number"},
                  }},
             }},
            {"outputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "The outputs (key-value pairs), where none of the keys are duplicated.\nThat is, each address can only "
             "appear once and there can only be one 'data' object.\nFor compatibility reasons, a dictionary, which "
             "holds the key-value pairs directly, is also\naccepted as second parameter.",
             OutputElements()},
            {"locktime", RPCArg::Type::NUM, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
            {"options", RPCArg::Type::OBJ, RPCArg::Presence::OPTIONAL, "",
             FundingOptions("false", "If inputs are specified, automatically include more if they are not enough.",
                            "Also select inputs which are watch only"),
             "options"},
            {"bip32derivs", RPCArg::Type::BOOL, "true", "Include BIP 32 derivation paths for public keys if we know them"},
        },
        FundedTransactionResult("psbt", "The resulting raw transaction (base64-encoded string)"),
        "\nCreate a transaction with no inputs\n" +
            FormatCliHelpExample("walletcreatefundedpsbt", "\"[{\\\"txid\\\":\\\"" + HELP_EXAMPLE_TXID +
                                                               "\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\""),
        AnswerWithHelp};
}

RPCHelpMan signrawtransactionwithwallet()
{
    return RPCHelpMan{
        "signrawtransactionwithwallet",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\nThe second optional argument (may be null) is "
        "an array of previous transaction outputs that\nthis transaction depends on but may not yet be in the block "
        "chain." +
            PASSPHRASE_HELP_NOTE,
        {
            {"hexstring", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction hex string"},
            {"prevtxs", RPCArg::Type::ARR, RPCArg::Presence::OPTIONAL, "The previous dependent transaction outputs",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                      {"scriptPubKey", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "script key"},
                      {"redeemScript", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED,
                       "(required for P2SH) redeem script"},
                      {"witnessScript", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED,
                       "(required for P2WSH or P2SH-P2WSH) witness script"},
                      {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::OMITTED,
                       "(required for Segwit inputs) the amount spent"},
                  }},
             }},
            {"sighashtype", RPCArg::Type::STR, "ALL", SighashTypeHelp("The signature hash type. Must be one of")},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "hex", "The hex-encoded raw transaction with signature(s)"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                      {RPCResult::Type::ARR, "errors", /*optional=*/true, "Script verification errors (if there are any)",
                       {
                           {RPCResult::Type::OBJ, "", "",
                            {
                                {RPCResult::Type::STR_HEX, "txid", "The hash of the referenced, previous transaction"},
                                {RPCResult::Type::NUM, "vout", "The index of the output to spent and used as input"},
                                {RPCResult::Type::STR_HEX, "scriptSig", "The hex-encoded signature script"},
                                {RPCResult::Type::NUM, "sequence", "Script sequence number"},
                                {RPCResult::Type::STR, "error", "Verification or signing error related to the input"},
                            }},
                       }},
                  }},
        FormatCliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
            FormatRpcHelpExample("signrawtransactionwithwallet", "\"myhex\""),
        AnswerWithHelp};
}

RPCHelpMan walletprocesspsbt()
{
    return RPCHelpMan{
        "walletprocesspsbt",
        "\nUpdate a PSBT with input information from our wallet and then sign inputs\nthat we can sign for." +
            PASSPHRASE_HELP_NOTE,
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction base64 string"},
            {"sign", RPCArg::Type::BOOL, "true", "Also sign the transaction when updating"},
            {"sighashtype", RPCArg::Type::STR, "ALL",
             SighashTypeHelp("The signature hash type to sign with if not specified by the PSBT. Must be one of")},
            {"bip32derivs", RPCArg::Type::BOOL, "true", "Include BIP 32 derivation paths for public keys if we know them"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "psbt", "The base64-encoded partially signed transaction"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                  }},
        FormatCliHelpExample("walletprocesspsbt", "\"psbt\""),
        AnswerWithHelp};
}

// ---- Spendable and locked coins

RPCHelpMan listunspent()
{
    const std::string addresses = "\"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] +
                                  "\\\"]\"";
    return RPCHelpMan{
        "listunspent",
        "\nReturns array of unspent transaction outputs\nwith between minconf and maxconf (inclusive) "
        "confirmations.\nOptionally filter to only include txouts paid to specified addresses.\n",
        {
            {"minconf", RPCArg::Type::NUM, "1", "The minimum confirmations to filter"},
            {"maxconf", RPCArg::Type::NUM, "9999999", "The maximum confirmations to filter"},
            {"addresses", RPCArg::Type::ARR, "empty array", "The tolvamere addresses to filter",
             {
                 {"address", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "tolvamere address"},
             }},
            {"include_unsafe", RPCArg::Type::BOOL, "true",
             "Include outputs that are not safe to spend\nSee description of \"safe\" attribute below."},
            {"query_options", RPCArg::Type::OBJ, RPCArg::Presence::OPTIONAL, "JSON with query options",
             {
                 {"minimumAmount", RPCArg::Type::AMOUNT, "0", "Minimum value of each UTXO in " + CURRENCY_TICKER},
                 {"maximumAmount", RPCArg::Type::AMOUNT, "unlimited", "Maximum value of each UTXO in " + CURRENCY_TICKER},
                 {"maximumCount", RPCArg::Type::NUM, "unlimited", "Maximum number of UTXOs"},
                 {"minimumSumAmount", RPCArg::Type::AMOUNT, "unlimited",
                  "Minimum sum value of all UTXOs in " + CURRENCY_TICKER},
             },
             "query_options"},
        },
        RPCResult{
            RPCResult::Type::ARR, "", "",
            {
                {RPCResult::Type::OBJ, "", "",
                 {
                     {RPCResult::Type::STR_HEX, "txid", "the transaction id"},
                     {RPCResult::Type::NUM, "vout", "the vout value"},
                     {RPCResult::Type::STR, "address", "the tolvamere address"},
                     {RPCResult::Type::STR, "label", "The associated label, or \"\" for the default label"},
                     {RPCResult::Type::STR, "scriptPubKey", "the script key"},
                     {RPCResult::Type::STR_AMOUNT, "amount", "the transaction output amount in " + CURRENCY_TICKER},
                     {RPCResult::Type::NUM, "confirmations", "The number of confirmations"},
                     {RPCResult::Type::STR_HEX, "redeemScript", "The redeemScript if scriptPubKey is P2SH"},
                     {RPCResult::Type::STR, "witnessScript", "witnessScript if the scriptPubKey is P2WSH or P2SH-P2WSH"},
                     {RPCResult::Type::BOOL, "spendable", "Whether we have the private keys to spend this output"},
                     {RPCResult::Type::BOOL, "solvable",
                      "Whether we know how to spend this output, ignoring the lack of keys"},
                     {RPCResult::Type::BOOL, "reused",
                      "(only present if avoid_reuse is set) Whether this output is reused/dirty (sent to an address "
                      "that was previously spent from)"},
                     {RPCResult::Type::STR, "desc", "(only when solvable) A descriptor for spending this output"},
                     {RPCResult::Type::BOOL, "safe",
                      "Whether this output is considered safe to spend. Unconfirmed transactions\nfrom outside keys "
                      "and unconfirmed replacement transactions are considered unsafe\nand are not eligible for "
                      "spending by fundrawtransaction and sendtoaddress."},
                 }},
            }},
        FormatCliHelpExample("listunspent", "") + FormatCliHelpExample("listunspent", "6 9999999 " + addresses) +
            FormatRpcHelpExample("listunspent", "6, 9999999, [\"" + HELP_EXAMPLE_ADDRESSES[0] + "\",\"" +
                                                    HELP_EXAMPLE_ADDRESSES[1] + "\"]") +
            FormatCliHelpExample("listunspent", "6 9999999 '[]' true '{ \"minimumAmount\": 0.005 }'") +
            FormatRpcHelpExample("listunspent", "6, 9999999, [] , true, { \"minimumAmount\": 0.005 } "),
        AnswerWithHelp};
}

RPCHelpMan lockunspent()
{
    return RPCHelpMan{
        "lockunspent",
        "\nUpdates list of temporarily unspendable outputs.\n"
        "Temporarily lock (unlock=false) or unlock (unlock=true) specified transaction outputs.\n"
        "If no transaction outputs are specified when unlocking then all current locked transaction outputs are "
        "unlocked.\n"
        "A locked transaction output will not be chosen by automatic coin selection, when spending coins.\n"
        "Manually selected coins are automatically unlocked.\n"
        "Locks are stored in memory only. Nodes start with zero locked outputs, and the locked output list\n"
        "is always cleared (by virtue of process exit) when a node stops or fails.\n"
        "Also see the listunspent call\n",
        {
            {"unlock", RPCArg::Type::BOOL, RPCArg::Presence::REQUIRED,
             "Whether to unlock (true) or lock (false) the specified transactions"},
            {"transactions", RPCArg::Type::ARR, "empty array",
             "The transaction outputs and within each, the txid (string) vout (numeric).",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                  }},
             }},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Whether the command was successful or not"},
        LockUnspentExamples("lockunspent", true),
        AnswerWithHelp};
}

RPCHelpMan listlockunspent()
{
    return RPCHelpMan{
        "listlockunspent",
        "\nReturns list of temporarily unspendable outputs.\nSee the lockunspent call to lock and unlock transactions "
        "for spending.\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR_HEX, "txid", "The transaction id locked"},
                           {RPCResult::Type::NUM, "vout", "The vout value"},
                       }},
                  }},
        LockUnspentExamples("listlockunspent", false),
        AnswerWithHelp};
}

RPCHelpMan abandontransaction()
{
    return RPCHelpMan{
        "abandontransaction",
        "\nMark in-wallet transaction <txid> as abandoned\n"
        "This will mark this transaction and all its in-wallet descendants as abandoned which will allow\n"
        "for their inputs to be respent.  It can be used to replace \"stuck\" or evicted transactions.\n"
        "It only works on transactions which are not included in a block and are not currently in the mempool.\n"
        "It has no effect on transactions which are already abandoned.\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("abandontransaction", "\"" + HELP_EXAMPLE_TXID + "\"") +
            FormatRpcHelpExample("abandontransaction", "\"" + HELP_EXAMPLE_TXID + "\""),
        AnswerWithHelp};
}
