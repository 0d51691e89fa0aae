// The methods around addresses: handing them out, labels, address information, the
// amounts received by address and label, groupings, and message signing. Their
// descriptions are complete; their method functions answer with the help text until they
// are built.
#include <wallet/rpcwallet.h>

#include <string>

namespace {

const std::string MINCONF_HELP = "Only include transactions confirmed at least this many times.";
const std::string WATCHONLY_DEFAULT = "true for watch-only wallets, otherwise false";
const std::string INVOLVES_WATCHONLY_HELP = "Only returns true if imported addresses were involved in transaction";
const std::string CONFIRMATIONS_HELP = "The number of confirmations of the most recent transaction included";
const std::string LABEL_RESULT_HELP = "The label of the receiving address. The default label is \"\"";

std::string QuotedExampleAddress()
{
    return "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
}

} // namespace

// ---- New addresses

RPCHelpMan getnewaddress()
{
    return RPCHelpMan{
        "getnewaddress",
        "\nReturns a new Tolvamere address for receiving payments.\nIf 'label' is specified, it is added to the "
        "address book \nso payments received with the address will be associated with 'label'.\n",
        {
            {"label", RPCArg::Type::STR, "\"\"",
             "The label name for the address to be linked to. It can also be set to the empty string \"\" to "
             "represent the default label. The label does not need to exist, it will be created if there is no label "
             "by the given name."},
            {"address_type", RPCArg::Type::STR, "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\", and \"mweb\"."},
        },
        RPCResult{RPCResult::Type::STR, "address", "The new tolvamere address"},
        FormatCliHelpExample("getnewaddress", "") + FormatRpcHelpExample("getnewaddress", ""),
        AnswerWithHelp};
}

RPCHelpMan getrawchangeaddress()
{
    return RPCHelpMan{
        "getrawchangeaddress",
        "\nReturns a new Tolvamere address, for receiving change.\nThis is for use with raw transactions, NOT normal "
        "use.\n",
        {
            {"address_type", RPCArg::Type::STR, "set by -changetype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::STR, "address", "The address"},
        FormatCliHelpExample("getrawchangeaddress", "") + FormatRpcHelpExample("getrawchangeaddress", ""),
        AnswerWithHelp};
}

RPCHelpMan addmultisigaddress()
{
    const std::string keys = "\"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] + "\\\"]\"";
    return RPCHelpMan{
        "addmultisigaddress",
        "\nAdd an nrequired-to-sign multisignature address to the wallet. Requires a new wallet backup.\n"
        "Each key is a Tolvamere address or hex-encoded public key.\n"
        "This functionality is only intended for use with non-watchonly addresses.\n"
        "See `importaddress` for watchonly p2sh address support.\n"
        "If 'label' is specified, assign address to that label.\n",
        {
            {"nrequired", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "The number of required signatures out of the n keys or addresses."},
            {"keys", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The tolvamere addresses or hex-encoded public keys",
             {
                 {"key", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "tolvamere address or hex-encoded public key"},
             }},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, "A label to assign the addresses to."},
            {"address_type", RPCArg::Type::STR, "set by -addresstype",
             "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "address", "The value of the new multisig address"},
                      {RPCResult::Type::STR_HEX, "redeemScript", "The string value of the hex-encoded redemption script"},
                      {RPCResult::Type::STR, "descriptor", "The descriptor for this multisig"},
                  }},
        "\nAdd a multisig address from 2 addresses\n" + FormatCliHelpExample("addmultisigaddress", "2 " + keys) +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("addmultisigaddress", "2, " + keys),
        AnswerWithHelp};
}

// ---- Labels

RPCHelpMan setlabel()
{
    return RPCHelpMan{
        "setlabel",
        "\nSets the label associated with the given address.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The tolvamere address to be associated with a label."},
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The label to assign to the address."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("setlabel", QuotedExampleAddress() + " \"tabby\"") +
            FormatRpcHelpExample("setlabel", QuotedExampleAddress() + ", \"tabby\""),
        AnswerWithHelp};
}

RPCHelpMan getaddressesbylabel()
{
    return RPCHelpMan{
        "getaddressesbylabel",
        "\nReturns the list of addresses assigned the specified label.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The label."},
        },
        RPCResult{RPCResult::Type::OBJ_ANY_KEYS, "", "json object with addresses as keys",
                  {
                      {RPCResult::Type::OBJ, "address", "json object with information about address",
                       {
                           {RPCResult::Type::STR, "purpose",
                            "Purpose of address (\"send\" for sending address, \"receive\" for receiving address)"},
                       }},
                  }},
        FormatCliHelpExample("getaddressesbylabel", "\"tabby\"") + FormatRpcHelpExample("getaddressesbylabel", "\"tabby\""),
        AnswerWithHelp};
}

RPCHelpMan listlabels()
{
    return RPCHelpMan{
        "listlabels",
        "\nReturns the list of all labels, or labels that are assigned to addresses with a specific purpose.\n",
        {
            {"purpose", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL,
             "Address purpose to list labels for ('send','receive'). An empty string is the same as not providing "
             "this argument."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::STR, "label", "Label name"},
                  }},
        "\nList all labels\n" + FormatCliHelpExample("listlabels", "") + "\nList labels that have receiving addresses\n" +
            FormatCliHelpExample("listlabels", "receive") + "\nList labels that have sending addresses\n" +
            FormatCliHelpExample("listlabels", "send") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("listlabels", "receive"),
        AnswerWithHelp};
}

// ---- Address information and groupings

RPCHelpMan getaddressinfo()
{
    return RPCHelpMan{
        "getaddressinfo",
        "\nReturn information about the given tolvamere address.\nSome of the information will only be present if the "
        "address is in the active wallet.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The tolvamere address for which to get information."},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "address", "The tolvamere address validated."},
                {RPCResult::Type::STR_HEX, "scriptPubKey", "The hex-encoded scriptPubKey generated by the address."},
                {RPCResult::Type::BOOL, "ismine", "If the address is yours."},
                {RPCResult::Type::BOOL, "iswatchonly", "If the address is watchonly."},
                {RPCResult::Type::BOOL, "solvable",
                 "If we know how to spend coins sent to this address, ignoring the possible lack of private keys."},
                {RPCResult::Type::STR, "desc", /*optional=*/true,
                 "A descriptor for spending coins sent to this address (only when solvable)."},
                {RPCResult::Type::BOOL, "isscript", "If the key is a script."},
                {RPCResult::Type::BOOL, "ischange", "If the address was used for change output."},
                {RPCResult::Type::BOOL, "iswitness", "If the address is a witness address."},
                {RPCResult::Type::NUM, "witness_version", /*optional=*/true, "The version number of the witness program."},
                {RPCResult::Type::STR_HEX, "witness_program", /*optional=*/true, "The hex value of the witness program."},
                {RPCResult::Type::STR, "script", /*optional=*/true,
                 "The output script type. Only if isscript is true and the redeemscript is known. Possible\ntypes: "
                 "nonstandard, pubkey, pubkeyhash, scripthash, multisig, nulldata, witness_v0_keyhash,\n"
                 "witness_v0_scripthash, witness_unknown."},
                {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "The redeemscript for the p2sh address."},
                {RPCResult::Type::ARR, "pubkeys", /*optional=*/true,
                 "Array of pubkeys associated with the known redeemscript (only if script is multisig).",
                 {
                     {RPCResult::Type::STR, "pubkey", ""},
                 }},
                {RPCResult::Type::NUM, "sigsrequired", /*optional=*/true,
                 "The number of signatures required to spend multisig output (only if script is multisig)."},
                {RPCResult::Type::STR_HEX, "pubkey", /*optional=*/true,
                 "The hex value of the raw public key for single-key addresses (possibly embedded in P2SH or P2WSH)."},
                {RPCResult::Type::OBJ, "embedded", /*optional=*/true,
                 "Information about the address embedded in P2SH or P2WSH, if relevant and known.",
                 {
                     {RPCResult::Type::ELISION, "",
                      "Includes all getaddressinfo output fields for the embedded address, excluding metadata "
                      "(timestamp, hdkeypath, hdseedid)\nand relation to the wallet (ismine, iswatchonly)."},
                 }},
                {RPCResult::Type::BOOL, "iscompressed", /*optional=*/true, "If the pubkey is compressed."},
                {RPCResult::Type::NUM_TIME, "timestamp", /*optional=*/true,
                 "The creation time of the key, if available, expressed in " + EPOCH_TIME_TEXT + "."},
                {RPCResult::Type::STR, "hdkeypath", /*optional=*/true, "The HD keypath, if the key is HD and available."},
                {RPCResult::Type::STR_HEX, "hdseedid", /*optional=*/true, "The Hash160 of the HD seed."},
                {RPCResult::Type::STR_HEX, "hdmasterfingerprint", /*optional=*/true, "The fingerprint of the master key."},
                {RPCResult::Type::ARR, "labels",
                 "Array of labels associated with the address. Currently limited to one label but returned\nas an "
                 "array to keep the API stable if multiple labels are enabled in the future.",
                 {
                     {RPCResult::Type::STR, "label name", "Label name (defaults to \"\")."},
                 }},
            }},
        FormatCliHelpExample("getaddressinfo", QuotedExampleAddress()) +
            FormatRpcHelpExample("getaddressinfo", QuotedExampleAddress()),
        AnswerWithHelp};
}

RPCHelpMan listaddressgroupings()
{
    return RPCHelpMan{
        "listaddressgroupings",
        "\nLists groups of addresses which have had their common ownership\nmade public by common use as inputs or as "
        "the resulting change\nin past transactions\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::ARR, "", "",
                       {
                           {RPCResult::Type::ARR_FIXED, "", "",
                            {
                                {RPCResult::Type::STR, "address", "The tolvamere address"},
                                {RPCResult::Type::STR_AMOUNT, "amount", "The amount in " + CURRENCY_TICKER},
                                {RPCResult::Type::STR, "label", /*optional=*/true, "The label"},
                            }},
                       }},
                  }},
        FormatCliHelpExample("listaddressgroupings", "") + FormatRpcHelpExample("listaddressgroupings", ""),
        AnswerWithHelp};
}

// ---- Received amounts

RPCHelpMan getreceivedbyaddress()
{
    const std::string address = QuotedExampleAddress();
    return RPCHelpMan{
        "getreceivedbyaddress",
        "\nReturns the total amount received by the given address in transactions with at least minconf "
        "confirmations.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The tolvamere address for transactions."},
            {"minconf", RPCArg::Type::NUM, "1", MINCONF_HELP},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_TICKER + " received at this address."},
        "\nThe amount from transactions with at least 1 confirmation\n" +
            FormatCliHelpExample("getreceivedbyaddress", address) +
            "\nThe amount including unconfirmed transactions, zero confirmations\n" +
            FormatCliHelpExample("getreceivedbyaddress", address + " 0") + "\nThe amount with at least 6 confirmations\n" +
            FormatCliHelpExample("getreceivedbyaddress", address + " 6") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("getreceivedbyaddress", address + ", 6"),
        AnswerWithHelp};
}

RPCHelpMan getreceivedbylabel()
{
    return RPCHelpMan{
        "getreceivedbylabel",
        "\nReturns the total amount received by addresses with <label> in transactions with at least [minconf] "
        "confirmations.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The selected label, may be the default label using \"\"."},
            {"minconf", RPCArg::Type::NUM, "1", MINCONF_HELP},
        },
        RPCResult{RPCResult::Type::STR_AMOUNT, "amount",
                  "The total amount in " + CURRENCY_TICKER + " received for this label."},
        "\nAmount received by the default label with at least 1 confirmation\n" +
            FormatCliHelpExample("getreceivedbylabel", "\"\"") +
            "\nAmount received at the tabby label including unconfirmed amounts with zero confirmations\n" +
            FormatCliHelpExample("getreceivedbylabel", "\"tabby\" 0") + "\nThe amount with at least 6 confirmations\n" +
            FormatCliHelpExample("getreceivedbylabel", "\"tabby\" 6") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("getreceivedbylabel", "\"tabby\", 6"),
        AnswerWithHelp};
}

RPCHelpMan listreceivedbyaddress()
{
    return RPCHelpMan{
        "listreceivedbyaddress",
        "\nList balances by receiving address.\n",
        {
            {"minconf", RPCArg::Type::NUM, "1", "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOL, "false",
             "Whether to include addresses that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Whether to include watch-only addresses (see 'importaddress')"},
            {"address_filter", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "If present, only return information on this address."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOL, "involvesWatchonly", INVOLVES_WATCHONLY_HELP},
                           {RPCResult::Type::STR, "address", "The receiving address"},
                           {RPCResult::Type::STR_AMOUNT, "amount",
                            "The total amount in " + CURRENCY_TICKER + " received by the address"},
                           {RPCResult::Type::NUM, "confirmations", CONFIRMATIONS_HELP},
                           {RPCResult::Type::STR, "label", LABEL_RESULT_HELP},
                           {RPCResult::Type::ARR, "txids", "",
                            {
                                {RPCResult::Type::STR_HEX, "txid", "The ids of transactions received with the address"},
                            }},
                       }},
                  }},
        FormatCliHelpExample("listreceivedbyaddress", "") + FormatCliHelpExample("listreceivedbyaddress", "6 true") +
            FormatRpcHelpExample("listreceivedbyaddress", "6, true, true") +
            FormatRpcHelpExample("listreceivedbyaddress", "6, true, true, " + QuotedExampleAddress()),
        AnswerWithHelp};
}

RPCHelpMan listreceivedbylabel()
{
    return RPCHelpMan{
        "listreceivedbylabel",
        "\nList received transactions by label.\n",
        {
            {"minconf", RPCArg::Type::NUM, "1", "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOL, "false", "Whether to include labels that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
             "Whether to include watch-only addresses (see 'importaddress')"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOL, "involvesWatchonly", INVOLVES_WATCHONLY_HELP},
                           {RPCResult::Type::STR_AMOUNT, "amount", "The total amount received by addresses with this label"},
                           {RPCResult::Type::NUM, "confirmations", CONFIRMATIONS_HELP},
                           {RPCResult::Type::STR, "label", LABEL_RESULT_HELP},
                       }},
                  }},
        FormatCliHelpExample("listreceivedbylabel", "") + FormatCliHelpExample("listreceivedbylabel", "6 true") +
            FormatRpcHelpExample("listreceivedbylabel", "6, true, true"),
        AnswerWithHelp};
}

// ---- Message signing

RPCHelpMan signmessage()
{
    const std::string address = QuotedExampleAddress();
    return RPCHelpMan{
        "signmessage",
        "\nSign a message with the private key of an address" + PASSPHRASE_HELP_NOTE,
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The tolvamere address to use for the private key."},
            {"message", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The message to create a signature of."},
        },
        RPCResult{RPCResult::Type::STR, "signature", "The signature of the message encoded in base 64"},
        "\nUnlock the wallet for 30 seconds\n" + FormatCliHelpExample("walletpassphrase", "\"sunnyorchard\" 30") +
            "\nCreate the signature\n" + FormatCliHelpExample("signmessage", address + " \"my message\"") +
            "\nVerify the signature\n" +
            FormatCliHelpExample("verifymessage", address + " \"signature\" \"my message\"") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("signmessage", address + ", \"my message\""),
        AnswerWithHelp};
}
