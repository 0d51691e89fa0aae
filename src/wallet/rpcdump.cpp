// The import and export methods: keys, public keys, addresses and scripts, descriptors,
// pruned funds, whole wallet dumps, and stopping a rescan: their descriptions. What the
// methods do is in rpcimport.cpp.
#include <wallet/rpcwallet.h>

#include <wallet/rpcimport.h>

#include <string>
#include <vector>

namespace {

// The escaped quotes are part of the value, so it drops into either kind of example as a finished
// JSON string. Callers append further arguments with the separator their example needs: a space on
// the command line, giving "jolpa" "testing" false, and a comma in JSON-RPC, giving "jolpa",
// "testing", false.
const std::string EXAMPLE_PRIVKEY = "\"jolpa\"";

// The subject lands in mid-sentence, straight before " exists", so it has to be a bare noun such
// as "key" or "pubkey", without article or padding. The text speaks of rescan being true, so it
// suits methods that take a rescan setting. importdescriptors has no such setting and words its
// own warning about early timestamps instead.
std::string LongRescanNote(const std::string& subject)
{
    // The text both opens and closes with a newline. Callers lean on the closing one:
    // importaddress appends its next sentence directly, and the others append the progress hint,
    // so without it two sentences would run together on one line.
    return "\nNote: This call can take over an hour to complete if rescan is true, during that time, other rpc calls\n"
           "may report that the imported " +
           subject +
           " exists but related transactions are still missing, leading to temporarily incorrect/bogus balances and "
           "unspent outputs until rescan completes.\n";
}

// Separate from LongRescanNote so that abortrescan can show the hint without the warning.
// importwallet carries the same sentence written out inside its description, so a change here has
// to be repeated there. Like EXAMPLE_PRIVKEY, this string is built during static initialisation,
// so the functions below must not be called from the static initialisers of another source file,
// which may run earlier.
const std::string SCANNING_PROGRESS_NOTE = "Note: Use \"getwalletinfo\" to query the scanning progress.\n";

// The per-request result of importmulti and importdescriptors.
RPCResult ImportResults()
{
    // The outer array holds one object per request, so a caller pairs results with requests by
    // position: the second object answers the second request. Only success is promised in each
    // object; warnings and error are marked optional, so readers have to test for them. Both batch
    // methods share this shape, and a field added here appears in the help of both.
    return RPCResult{RPCResult::Type::ARR, "", "Response is an array with the same size as the input that has the execution result",
                     {
                         {RPCResult::Type::OBJ, "", "",
                          {
                              {RPCResult::Type::BOOL, "success", ""},
                              {RPCResult::Type::ARR, "warnings", /*optional=*/true, "",
                               {
                                   {RPCResult::Type::STR, "", ""},
                               }},
                              {RPCResult::Type::OBJ, "error", /*optional=*/true, "",
                               {
                                   {RPCResult::Type::ELISION, "", "JSONRPC error"},
                               }},
                          }},
                     }};
}

} // namespace

// ---- Private keys

RPCHelpMan importprivkey()
{
    // The argument order is what callers see, since examples pass values by position: key, label,
    // rescan. To switch off the rescan a caller must therefore also give a label, which is why one
    // example passes "" before false. Leaving the label out is not the same as passing "": the
    // help promises that an omitted label keeps the one an existing address already has.
    return RPCHelpMan{
        "importprivkey",
        "\nAdds a private key (as returned by dumpprivkey) to your wallet. Requires a new wallet backup.\n"
        "Hint: use importmulti to import more than one private key.\n" +
            LongRescanNote("key") + SCANNING_PROGRESS_NOTE,
        {
            {"privkey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The private key (see dumpprivkey)"},
            {"label", RPCArg::Type::STR, "current label if address exists, otherwise \"\"", "An optional label"},
            {"rescan", RPCArg::Type::BOOL, "true", "Rescan the wallet for transactions"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        "\nDump a private key\n" + FormatCliHelpExample("dumpprivkey", "\"myaddress\"") +
            "\nImport the private key with rescan\n" + FormatCliHelpExample("importprivkey", EXAMPLE_PRIVKEY) +
            "\nImport using a label and without rescan\n" +
            FormatCliHelpExample("importprivkey", EXAMPLE_PRIVKEY + " \"testing\" false") +
            "\nImport using default blank label and without rescan\n" +
            FormatCliHelpExample("importprivkey", EXAMPLE_PRIVKEY + " \"\" false") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("importprivkey", EXAMPLE_PRIVKEY + ", \"testing\", false"),
        RunImportPrivKey};
}

// The counterpart of importprivkey: the string returned here is accepted there as its first
// argument, which is why the examples show the two calls in sequence. The result is the secret
// itself, so whatever prints or logs the reply of this method exposes the funds of that address.
RPCHelpMan dumpprivkey()
{
    // The description names the parameter 'address' in its text, so renaming the argument below
    // means editing the sentence too. The command line and JSON-RPC examples can share one
    // argument string because a single argument needs no separator.
    return RPCHelpMan{
        "dumpprivkey",
        "\nReveals the private key corresponding to 'address'.\nThen the importprivkey can be used with this output\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The tolvamere address for the private key"},
        },
        RPCResult{RPCResult::Type::STR, "key", "The private key"},
        FormatCliHelpExample("dumpprivkey", "\"myaddress\"") + FormatCliHelpExample("importprivkey", EXAMPLE_PRIVKEY) +
            FormatRpcHelpExample("dumpprivkey", "\"myaddress\""),
        RunDumpPrivKey};
}

// ---- Watched addresses, scripts and public keys

RPCHelpMan importaddress()
{
    // The first argument takes two forms, an address or a script in hex, and p2sh concerns the
    // script form. Being fourth, p2sh can be given by position only after a label and a rescan
    // value, as in "<script>" "" true true. The advice to use importpubkey follows from what an
    // address holds: a hash, from which the public key can't be recovered. That sentence sits
    // straight after LongRescanNote and depends on the note's closing newline.
    return RPCHelpMan{
        "importaddress",
        "\nAdds an address or script (in hex) that can be watched as if it were in your wallet but cannot be used to "
        "spend. Requires a new wallet backup.\n" +
            LongRescanNote("address") +
            "If you have the full public key, you should call importpubkey instead of this.\n"
            "Hint: use importmulti to import more than one address.\n"
            "\nNote: If you import a non-standard raw script in hex form, outputs sending to it will be treated\n"
            "as change, and not show up in many RPCs.\n" +
            SCANNING_PROGRESS_NOTE,
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The Tolvamere address (or hex-encoded script)"},
            {"label", RPCArg::Type::STR, "\"\"", "An optional label"},
            {"rescan", RPCArg::Type::BOOL, "true", "Rescan the wallet for transactions"},
            {"p2sh", RPCArg::Type::BOOL, "false", "Add the P2SH version of the script as well"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        "\nImport an address with rescan\n" + FormatCliHelpExample("importaddress", "\"myaddress\"") +
            "\nImport using a label without rescan\n" +
            FormatCliHelpExample("importaddress", "\"myaddress\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("importaddress", "\"myaddress\", \"testing\", false"),
        RunImportAddress};
}

// Like importaddress this gives a watch-only entry, because a public key can recognise payments
// but can't sign for them. It has no p2sh argument, so label and rescan are its last two
// positions, as they are in importprivkey.
RPCHelpMan importpubkey()
{
    // In contrast to importprivkey, the label's default is shown as a plain empty string, with no
    // promise to keep an existing label. Callers who depend on a present label should therefore
    // pass it explicitly. The hint points to importmulti because each call here with rescan left
    // true asks for a scan of its own, while a batch shares one.
    return RPCHelpMan{
        "importpubkey",
        "\nAdds a public key (in hex) that can be watched as if it were in your wallet but cannot be used to spend. "
        "Requires a new wallet backup.\nHint: use importmulti to import more than one public key.\n" +
            LongRescanNote("pubkey") + SCANNING_PROGRESS_NOTE,
        {
            {"pubkey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The hex-encoded public key"},
            {"label", RPCArg::Type::STR, "\"\"", "An optional label"},
            {"rescan", RPCArg::Type::BOOL, "true", "Rescan the wallet for transactions"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        "\nImport a public key with rescan\n" + FormatCliHelpExample("importpubkey", "\"mypubkey\"") +
            "\nImport using a label without rescan\n" +
            FormatCliHelpExample("importpubkey", "\"mypubkey\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("importpubkey", "\"mypubkey\", \"testing\", false"),
        RunImportPubKey};
}

// ---- Batches and descriptors

RPCHelpMan importmulti()
{
    // Each request describes one script or descriptor, while options applies to the whole batch,
    // so there is one rescan after all imports and not one per request. Its start follows the
    // oldest timestamp: in the first example 1455191478 beats 1455191480, and two hours (7200
    // seconds) are taken off, so blocks from about 1455184278 on are scanned. Which fields exclude
    // each other, such as desc and pubkeys, is told in their descriptions. The closing pair of
    // strings on scriptPubKey and timestamp names the two JSON forms each accepts, which a single
    // Type value can't express.
    return RPCHelpMan{
        "importmulti",
        "\nImport addresses/scripts (with private or public keys, redeem script (P2SH)), optionally rescanning the "
        "blockchain from the earliest creation time of the imported scripts. Requires a new wallet backup.\n"
        "If an address/script is imported without all of the private keys required to spend from that address, it "
        "will be watchonly. The 'watchonly' option must be set to true in this case or a warning will be returned.\n"
        "Conversely, if all the private keys are provided and the address/script is spendable, the watchonly option "
        "must be set to false, or a warning will be returned.\n" +
            LongRescanNote("scripts") + SCANNING_PROGRESS_NOTE,
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                       "Descriptor to import. If using descriptor, do not also provide address/scriptPubKey, scripts, "
                       "or pubkeys"},
                      {"scriptPubKey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
                       "Type of scriptPubKey (string for script, json for address). Should not be provided if using "
                       "a descriptor",
                       "", {"\"<script>\" | { \"address\":\"<address>\" }", "string / json"}},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                       "Creation time of the key expressed in " + EPOCH_TIME_TEXT +
                           ",\nor the string \"now\" to substitute the current synced blockchain time. The timestamp "
                           "of the oldest\nkey will determine how far back blockchain rescans need to begin for "
                           "missing wallet transactions.\n\"now\" can be specified to bypass scanning, for keys which "
                           "are known to never have been used, and\n0 can be specified to scan the entire "
                           "blockchain. Blocks up to 2 hours before the earliest key\ncreation time of all keys being "
                           "imported by the importmulti call will be scanned.",
                       "", {"timestamp | \"now\"", "integer / string"}},
                      {"redeemscript", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                       "Allowed only if the scriptPubKey is a P2SH or P2SH-P2WSH address/scriptPubKey"},
                      {"witnessscript", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                       "Allowed only if the scriptPubKey is a P2SH-P2WSH or P2WSH address/scriptPubKey"},
                      {"pubkeys", RPCArg::Type::ARR, "empty array",
                       "Array of strings giving pubkeys to import. They must occur in P2PKH or P2WPKH scripts. They "
                       "are not required when the private key is also provided (see the \"keys\" argument).",
                       {
                           {"pubKey", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""},
                       }},
                      {"keys", RPCArg::Type::ARR, "empty array",
                       "Array of strings giving private keys to import. The corresponding public keys must occur in "
                       "the output or redeemscript.",
                       {
                           {"key", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""},
                       }},
                      {"range", RPCArg::Type::RANGE, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) "
                       "to import"},
                      {"internal", RPCArg::Type::BOOL, "false",
                       "Stating whether matching outputs should be treated as not incoming payments (also known as "
                       "change)"},
                      {"watchonly", RPCArg::Type::BOOL, "false",
                       "Stating whether matching outputs should be considered watchonly."},
                      {"label", RPCArg::Type::STR, "''", "Label to assign to the address, only allowed with internal=false"},
                      {"keypool", RPCArg::Type::BOOL, "false",
                       "Stating whether imported public keys should be added to the keypool for when users request new "
                       "addresses. Only allowed when wallet private keys are disabled"},
                  }},
             },
             "\"requests\""},
            {"options", RPCArg::Type::OBJ, RPCArg::Presence::OPTIONAL, "",
             {
                 {"rescan", RPCArg::Type::BOOL, "true", "Stating if should rescan the blockchain after all imports"},
             },
             "\"options\""},
        },
        ImportResults(),
        FormatCliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, "
                                            "\"timestamp\":1455191478 }, { \"scriptPubKey\": { \"address\": \"<my 2nd "
                                            "address>\" }, \"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
            FormatCliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, "
                                                "\"timestamp\":1455191478 }]' '{ \"rescan\": false}'"),
        RunImportMulti};
}

// The descriptor form of importmulti, with the same result shape. There are no fields for keys,
// public keys or redeem scripts because a descriptor carries these in its own text. There is no
// options object either, so the timestamps alone decide the rescan: "now" bypasses scanning for a
// descriptor, and 0 asks for the entire chain.
RPCHelpMan importdescriptors()
{
    // One early timestamp sets the cost for the whole batch, since the scan starts from the
    // earliest of them: a request with 0 beside one with "now" still scans everything. The fields
    // range and next_index matter for ranged descriptors, and next_index only when active is set
    // as well. A label goes with internal=false, because internal outputs count as change and not
    // as incoming payments.
    return RPCHelpMan{
        "importdescriptors",
        "\nImport descriptors. This will trigger a rescan of the blockchain based on the earliest timestamp of all "
        "descriptors being imported. Requires a new wallet backup.\n\nNote: This call can take over an hour to "
        "complete if using an early timestamp; during that time, other rpc calls\nmay report that the imported keys, "
        "addresses or scripts exist but related transactions are still missing.\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Descriptor to import."},
                      {"active", RPCArg::Type::BOOL, "false",
                       "Set this descriptor to be the active descriptor for the corresponding output type/externality"},
                      {"range", RPCArg::Type::RANGE, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) "
                       "to import"},
                      {"next_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is set to active, this specifies the next index to generate addresses "
                       "from"},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                       "Time from which to start rescanning the blockchain for this descriptor, in " + EPOCH_TIME_TEXT +
                           "\nUse the string \"now\" to substitute the current synced blockchain time.\n\"now\" can be "
                           "specified to bypass scanning, for outputs which are known to never have been used, and\n0 "
                           "can be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest "
                           "timestamp\nof all descriptors being imported will be scanned.",
                       "", {"timestamp | \"now\"", "integer / string"}},
                      {"internal", RPCArg::Type::BOOL, "false",
                       "Whether matching outputs should be treated as not incoming payments (e.g. change)"},
                      {"label", RPCArg::Type::STR, "''", "Label to assign to the address, only allowed with internal=false"},
                  }},
             },
             "\"requests\""},
        },
        ImportResults(),
        FormatCliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, "
                                                  "\"internal\": true }, { \"desc\": \"<my desccriptor 2>\", "
                                                  "\"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
            FormatCliHelpExample("importdescriptors",
                                 "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, \"active\": true, "
                                 "\"range\": [0,100], \"label\": \"<my bech32 wallet>\" }]'"),
        RunImportDescriptors};
}

// Meant to be called while another request is still busy: an import with rescan keeps its caller
// waiting, so the abort has to arrive over a second connection. The imported keys or scripts are
// not described as being removed, only the scan as being stopped.
RPCHelpMan abortrescan()
{
    // The method takes no arguments, hence the empty list and the empty strings in its examples.
    // Its outcome is a boolean and not an error, so a caller has to read the reply to learn
    // whether a scan was really stopped. The examples start an import first because without a
    // running rescan there is nothing to abort.
    return RPCHelpMan{
        "abortrescan",
        "\nStops current wallet rescan triggered by an RPC call, e.g. by an importprivkey call.\n" +
            SCANNING_PROGRESS_NOTE,
        {},
        RPCResult{RPCResult::Type::BOOL, "", "Whether the abort was successful"},
        "\nImport a private key\n" + FormatCliHelpExample("importprivkey", EXAMPLE_PRIVKEY) +
            "\nAbort the running wallet rescan\n" + FormatCliHelpExample("abortrescan", "") +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("abortrescan", ""),
        RunAbortRescan};
}

// ---- Pruned funds

RPCHelpMan importprunedfunds()
{
    // The proof replaces the rescan: it shows that the raw transaction is included in a block,
    // which a pruned node may no longer be able to look up by scanning. The price is that later
    // spends of these outputs go unnoticed until they are imported too, so the balance can read
    // too high. The examples argument is an explicit empty string because the handler comes after
    // it; dropping it would move RunImportPrunedFunds into the wrong position.
    return RPCHelpMan{
        "importprunedfunds",
        "\nImports funds without rescan. Corresponding address or script must previously be included in wallet. "
        "Aimed towards pruned wallets. The end-user is responsible to import additional transactions that "
        "subsequently spend the imported outputs or rescan after the point in the blockchain the transaction is "
        "included.\n",
        {
            {"rawtransaction", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "A raw transaction in hex funding an already-existing address in wallet"},
            {"txoutproof", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The hex output from gettxoutproof that contains the transaction"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        std::string(),
        RunImportPrunedFunds};
}

// Undoes importprunedfunds for a single transaction, but takes only the id, with neither raw
// transaction nor proof. The balance changes with it, since outputs known through that transaction
// are no longer counted.
RPCHelpMan removeprunedfunds()
{
    // An id is 32 bytes, so 64 hex digits, and the quotes around them belong to the argument. The
    // string stands outside the initialiser because both example formats use it unchanged; with
    // one argument there is no separator to tell them apart.
    const std::string txid = "\"c54357a1ff9f4e792198e75c01fc633acc6d093abd67ec1849596637c3457bf2\"";
    // The description warns about balances because the call edits the wallet's own record and has
    // no effect on the chain. The result is NONE, so success shows as a null reply and a failure
    // can be seen only as an error.
    return RPCHelpMan{
        "removeprunedfunds",
        "\nDeletes the specified transaction from the wallet. Meant for use with pruned wallets and as a companion to "
        "importprunedfunds. This will affect wallet balances.\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The hex-encoded id of the transaction you are deleting"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("removeprunedfunds", txid) + "\nAs a JSON-RPC call\n" +
            FormatRpcHelpExample("removeprunedfunds", txid),
        RunRemovePrunedFunds};
}

// ---- Wallet dumps

RPCHelpMan dumpwallet()
{
    // The file is written on the machine that runs the node, not on the caller's, so a relative
    // name such as "test" is resolved there. That is why the result gives back the full absolute
    // path. The dump holds private keys in readable form, including the seed line marked hdseed=1
    // that the help of sethdseed points to, so it needs the same protection as the wallet.
    return RPCHelpMan{
        "dumpwallet",
        "\nDumps all wallet keys in a human-readable format to a server-side file. This does not allow overwriting "
        "existing files.\nImported scripts are included in the dumpfile, but corresponding BIP173 addresses, etc. may "
        "not be added automatically by importwallet.\nNote that if your wallet contains keys which are not derived "
        "from your HD seed (e.g. imported keys), these are not covered by\nonly backing up the seed itself, and must "
        "be backed up too (e.g. ensure you back up the whole dumpfile).\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The filename with path (absolute path recommended)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "filename", "The filename with full absolute path"},
                  }},
        FormatCliHelpExample("dumpwallet", "\"test\"") + FormatRpcHelpExample("dumpwallet", "\"test\""),
        RunDumpWallet};
}

// Reads back what dumpwallet wrote, again from a path on the node's side. The round trip is not
// complete for scripts: the dumpwallet help says that addresses derived from imported scripts may
// not be added again.
RPCHelpMan importwallet()
{
    // There is no rescan argument, so LongRescanNote, which talks of rescan being true, doesn't
    // fit, and the progress hint is written out in the literal. Keep that sentence in step with
    // SCANNING_PROGRESS_NOTE. The new backup is needed because imported keys can't be derived from
    // this wallet's own seed.
    return RPCHelpMan{
        "importwallet",
        "\nImports keys from a wallet dump file (see dumpwallet). Requires a new wallet backup to include imported "
        "keys.\nNote: Use \"getwalletinfo\" to query the scanning progress.\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The wallet file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        "\nDump the wallet\n" + FormatCliHelpExample("dumpwallet", "\"test\"") + "\nImport the wallet\n" +
            FormatCliHelpExample("importwallet", "\"test\"") + "\nImport using the json rpc call\n" +
            FormatRpcHelpExample("importwallet", "\"test\""),
        RunImportWallet};
}
