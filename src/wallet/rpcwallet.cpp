// The wallet command table, the selection of a request's wallet with the shared guards,
// and the methods that load, create, unload, list, back up, upgrade and flag wallets.
#include <wallet/rpcwallet.h>

#include <fs.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <util/check.h>
#include <util/translation.h>
#include <wallet/lifecycle.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// Stays null until SetUrlDecodeHook stores a function. While it is null, WalletNameFromRequestURI
// reports no wallet name for any URI. It is atomic because a request may read it while another
// thread sets it.
std::atomic<UrlDecodeFn*> g_url_decode_hook{nullptr};

// Only this flag may change on a loaded wallet.
constexpr uint64_t CHANGEABLE_WALLET_FLAGS = WALLET_FLAG_AVOID_REUSE;

// One text for loadwallet, createwallet and unloadwallet, whose handlers all read the argument
// through ReadLoadOnStartup, so a change in the meaning of null has to be made here and there
// together.
const std::string LOAD_ON_STARTUP_HELP =
    "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, false to "
    "remove, null to leave unchanged.";

// Unset when the argument is absent or null.
std::optional<bool> ReadLoadOnStartup(const UniValue& value)
{
    // Unset must stay distinct from false: false takes the wallet off the startup list, while
    // unset leaves the list as it is. A value that is neither null nor a boolean makes get_bool
    // throw.
    if (value.isNull()) return std::nullopt;
    return value.get_bool();
}

// Used as the subject of the message in RequireNoNul, which then reads "Wallet name must not
// contain a null character".
const std::string WALLET_NAME = "Wallet name";

// Names and paths become paths through the one constructor that refuses a NUL.
void RequireNoNul(const std::string& text, const std::string& what)
{
    // The path built here is only tested and then dropped; callers go on with their own string.
    // The second parameter names the rejected value in the error.
    if (!fsbridge::ExternalPath(text)) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, what + " must not contain a null character");
    }
}

// The names of the flags a loaded wallet may change, in name order.
std::string ChangeableFlagNames()
{
    // Feeds the help text of setwalletflag. A single match gives the bare name, and two matches a
    // and b give "a, b".
    std::string names;
    for (const auto& [name, flag] : WalletFlagNames) {
        // This is the same mask test that setwalletflag applies before a change, so the help lists
        // the names that the handler accepts as changeable. Both follow CHANGEABLE_WALLET_FLAGS,
        // the one place to edit.
        if ((flag & CHANGEABLE_WALLET_FLAGS) == 0) continue;
        // The separator goes in front of a name once something is already in the list, so there is
        // no leading or trailing comma.
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

} // namespace

// ---- The command table

std::span<const CRPCCommand> ListWalletRPCCommands()
{
    // A row whose builder disagrees with it throws here; the next call builds again.
    static const std::array<CRPCCommand, 61> commands{{
        {"rawtransactions", "fundrawtransaction", &fundrawtransaction, {"hexstring", "options", "iswitness"}},
        {"wallet", "abandontransaction", &abandontransaction, {"txid"}},
        {"wallet", "abortrescan", &abortrescan, {}},
        {"wallet", "addmultisigaddress", &addmultisigaddress, {"nrequired", "keys", "label", "address_type"}},
        {"wallet", "backupwallet", &backupwallet, {"destination"}},
        {"wallet", "bumpfee", &bumpfee, {"txid", "options"}},
        {"wallet", "psbtbumpfee", &psbtbumpfee, {"txid", "options"}},
        {"wallet", "createwallet", &createwallet,
         {"wallet_name", "disable_private_keys", "blank", "passphrase", "avoid_reuse", "descriptors",
          "load_on_startup"}},
        {"wallet", "dumpprivkey", &dumpprivkey, {"address"}},
        {"wallet", "dumpwallet", &dumpwallet, {"filename"}},
        {"wallet", "encryptwallet", &encryptwallet, {"passphrase"}},
        {"wallet", "getaddressesbylabel", &getaddressesbylabel, {"label"}},
        {"wallet", "getaddressinfo", &getaddressinfo, {"address"}},
        {"wallet", "getbalance", &getbalance, {"dummy", "minconf", "include_watchonly", "avoid_reuse"}},
        {"wallet", "getnewaddress", &getnewaddress, {"label", "address_type"}},
        {"wallet", "getrawchangeaddress", &getrawchangeaddress, {"address_type"}},
        {"wallet", "getreceivedbyaddress", &getreceivedbyaddress, {"address", "minconf"}},
        {"wallet", "getreceivedbylabel", &getreceivedbylabel, {"label", "minconf"}},
        {"wallet", "gettransaction", &gettransaction, {"txid", "include_watchonly", "verbose"}},
        {"wallet", "getunconfirmedbalance", &getunconfirmedbalance, {}},
        {"wallet", "getbalances", &getbalances, {}},
        {"wallet", "getwalletinfo", &getwalletinfo, {}},
        {"wallet", "importaddress", &importaddress, {"address", "label", "rescan", "p2sh"}},
        {"wallet", "importdescriptors", &importdescriptors, {"requests"}},
        {"wallet", "importmulti", &importmulti, {"requests", "options"}},
        {"wallet", "importprivkey", &importprivkey, {"privkey", "label", "rescan"}},
        {"wallet", "importprunedfunds", &importprunedfunds, {"rawtransaction", "txoutproof"}},
        {"wallet", "importpubkey", &importpubkey, {"pubkey", "label", "rescan"}},
        {"wallet", "importwallet", &importwallet, {"filename"}},
        {"wallet", "keypoolrefill", &keypoolrefill, {"newsize"}},
        {"wallet", "listaddressgroupings", &listaddressgroupings, {}},
        {"wallet", "listlabels", &listlabels, {"purpose"}},
        {"wallet", "listlockunspent", &listlockunspent, {}},
        {"wallet", "listreceivedbyaddress", &listreceivedbyaddress,
         {"minconf", "include_empty", "include_watchonly", "address_filter"}},
        {"wallet", "listreceivedbylabel", &listreceivedbylabel, {"minconf", "include_empty", "include_watchonly"}},
        {"wallet", "listsinceblock", &listsinceblock,
         {"blockhash", "target_confirmations", "include_watchonly", "include_removed"}},
        {"wallet", "listtransactions", &listtransactions, {"label|dummy", "count", "skip", "include_watchonly"}},
        {"wallet", "listwallettransactions", &listwallettransactions, {"txid"}},
        {"wallet", "listunspent", &listunspent, {"minconf", "maxconf", "addresses", "include_unsafe", "query_options"}},
        {"wallet", "listwalletdir", &listwalletdir, {}},
        {"wallet", "listwallets", &listwallets, {}},
        {"wallet", "loadwallet", &loadwallet, {"filename", "load_on_startup"}},
        {"wallet", "lockunspent", &lockunspent, {"unlock", "transactions"}},
        {"wallet", "removeprunedfunds", &removeprunedfunds, {"txid"}},
        {"wallet", "rescanblockchain", &rescanblockchain, {"start_height", "stop_height"}},
        {"wallet", "send", &send, {"outputs", "conf_target", "estimate_mode", "fee_rate", "options"}},
        {"wallet", "sendmany", &sendmany,
         {"dummy", "amounts", "minconf", "comment", "subtractfeefrom", "replaceable", "conf_target", "estimate_mode",
          "fee_rate", "verbose"}},
        {"wallet", "sendtoaddress", &sendtoaddress,
         {"address", "amount", "comment", "comment_to", "subtractfeefromamount", "replaceable", "conf_target",
          "estimate_mode", "avoid_reuse", "fee_rate", "verbose"}},
        {"wallet", "sethdseed", &sethdseed, {"newkeypool", "seed"}},
        {"wallet", "setlabel", &setlabel, {"address", "label"}},
        {"wallet", "settxfee", &settxfee, {"amount"}},
        {"wallet", "setwalletflag", &setwalletflag, {"flag", "value"}},
        {"wallet", "signmessage", &signmessage, {"address", "message"}},
        {"wallet", "signrawtransactionwithwallet", &signrawtransactionwithwallet,
         {"hexstring", "prevtxs", "sighashtype"}},
        {"wallet", "unloadwallet", &unloadwallet, {"wallet_name", "load_on_startup"}},
        {"wallet", "upgradewallet", &upgradewallet, {"version"}},
        {"wallet", "walletcreatefundedpsbt", &walletcreatefundedpsbt,
         {"inputs", "outputs", "locktime", "options", "bip32derivs"}},
        {"wallet", "walletlock", &walletlock, {}},
        {"wallet", "walletpassphrase", &walletpassphrase, {"passphrase", "timeout"}},
        {"wallet", "walletpassphrasechange", &walletpassphrasechange, {"oldpassphrase", "newpassphrase"}},
        {"wallet", "walletprocesspsbt", &walletprocesspsbt, {"psbt", "sign", "sighashtype", "bip32derivs"}},
    }};
    // The span views the static array, so it stays valid after the return and callers need no
    // copy. The array size equals the number of rows, 61; a row added without raising it does not
    // compile.
    return commands;
}

// ---- Selecting the wallet

void SetUrlDecodeHook(UrlDecodeFn* hook)
{
    // Replaces whatever hook was set before. Storing null turns selection by URI off again, and
    // requests then fall back to the rules for a missing wallet name.
    g_url_decode_hook.store(hook);
}

// Returns true when the URI names a wallet and false when the caller must choose one another way.
// On false wallet_name is left untouched, which lets unloadwallet fill the same string from its
// argument.
bool WalletNameFromRequestURI(const JSONRPCRequest& request, std::string& wallet_name)
{
    // The hook is loaded once into a local, so the pointer tested for null is the one called below
    // even if another thread changes the hook in between.
    UrlDecodeFn* const decode = g_url_decode_hook.load();
    if (decode == nullptr) return false;
    // A URI shorter than the prefix compares unequal.
    if (request.URI.compare(0, WALLET_ENDPOINT_PREFIX.size(), WALLET_ENDPOINT_PREFIX) != 0) return false;
    // The part after the prefix is decoded: a URI of the prefix followed by "test.dat" hands
    // "test.dat" to the hook. A URI that is just the prefix hands over an empty string and still
    // counts as naming a wallet, so it does not fall back to the sole loaded one.
    wallet_name = decode(request.URI.substr(WALLET_ENDPOINT_PREFIX.size()));
    // The check is made on the decoded name because that is the form used for the lookup, and
    // decoding can bring in a NUL that the raw URI did not contain.
    RequireNoNul(wallet_name, WALLET_NAME);
    return true;
}

// A name in the URI decides first; without one, a single loaded wallet is taken as the obvious
// choice. With none or several loaded the request fails. The returned pointer shares ownership, so
// the wallet stays alive while the handler holds it, even if another request unloads it.
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request)
{
    // Help requests must be answered before a handler gets here, since help has to work with no
    // wallet loaded.
    INTERNAL_CHECK(!request.fHelp);
    std::string wallet_name;
    if (WalletNameFromRequestURI(request, wallet_name)) {
        std::shared_ptr<CWallet> wallet = FindLoadedWallet(wallet_name);
        // A named wallet that is not loaded is an error even when exactly one other wallet is
        // loaded. Falling through to that one would run the command on a wallet the caller did not
        // ask for.
        if (!wallet) throw BuildJSONRPCError(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
        return wallet;
    }
    // The size tests and the element access work on this one local list, so a wallet loaded or
    // unloaded meanwhile cannot make them disagree.
    std::vector<std::shared_ptr<CWallet>> wallets = GetLoadedWallets();
    if (wallets.size() == 1) return wallets[0];
    // The two failures have different codes: no wallet loaded gives RPC_WALLET_NOT_FOUND, and two
    // or more give RPC_WALLET_NOT_SPECIFIED, which a client can cure by naming one in the URI.
    if (wallets.empty()) {
        throw BuildJSONRPCError(RPC_WALLET_NOT_FOUND,
                                "No wallet is loaded. Load a wallet using loadwallet or create a new one with "
                                "createwallet. (Note: A default wallet is no longer automatically created)");
    }
    throw BuildJSONRPCError(RPC_WALLET_NOT_SPECIFIED,
                            "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).");
}

WalletContext& RequireWalletContext(const RequestContext& context)
{
    // The lookup yields null when the request's context holds no WalletContext. That is a fault of
    // the set-up rather than of the caller's input, hence the internal error code.
    WalletContext* const wallet_context = context.Get<WalletContext>();
    if (wallet_context == nullptr) throw BuildJSONRPCError(RPC_INTERNAL_ERROR, "Wallet context not found");
    return *wallet_context;
}

LegacyScriptPubKeyMan& RequireLegacyScriptPubKeyMan(CWallet& wallet, bool also_create)
{
    // Looking comes first, and a manager is obtained only when the caller passed also_create.
    // Callers that merely read should pass false, so that a query does not add a manager to the
    // wallet.
    LegacyScriptPubKeyMan* manager = wallet.GetLegacyScriptPubKeyManIfAny();
    if (manager == nullptr && also_create) manager = wallet.ObtainLegacyScriptPubKeyMan();
    // Reached with null either because creation was not asked for or because the wallet gave no
    // legacy manager even then. Both end in the same error, so callers can use the reference
    // without a test.
    if (manager == nullptr) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "This type of wallet does not support this command");
    }
    // The reference does not keep the wallet alive; the caller has to hold its own wallet pointer
    // for as long as it uses the manager.
    return *manager;
}

std::string ReadPathValue(const UniValue& value, const std::string& what)
{
    // get_str throws when the value is not a string, so an absent or null argument fails here and
    // does not turn into an empty path. An empty string passes this step.
    std::string text = value.get_str();
    RequireNoNul(text, what);
    return text;
}

std::string ReadLabelValue(const UniValue& value)
{
    const std::string& label = value.get_str();
    // Just the exact label "*" is refused; "a*" and the empty label are returned unchanged.
    if (label == "*") throw BuildJSONRPCError(RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name");
    return label;
}

void RequireUnlockedWallet(const CWallet& wallet)
{
    // The test holds for the moment of the call. Nothing here keeps the wallet unlocked
    // afterwards, so later steps that need keys must still handle their own failure.
    if (wallet.IsWalletLocked()) {
        throw BuildJSONRPCError(RPC_WALLET_UNLOCK_NEEDED,
                                "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

// ---- Pass phrases

LockedString ReadPassphraseValue(const UniValue& value)
{
    // Bound by reference so that no further ordinary string copy of the pass phrase is made on the
    // way into the LockedString.
    const std::string& text = value.get_str();
    LockedString passphrase;
    // Reserving before the assignment means a pass phrase of up to 100 characters is written into
    // one buffer, with no reallocation that would move it.
    passphrase.reserve(100);
    // Assigning from c_str() stops at the first NUL, so the text "ab\0cd" yields "ab". For a new
    // pass phrase ReadNewPassphraseValue refuses such text beforehand.
    passphrase.assign(text.c_str());
    return passphrase;
}

LockedString ReadNewPassphraseValue(const UniValue& value)
{
    // Without this check a new wallet could be encrypted with a shorter pass phrase than the one
    // given, because ReadPassphraseValue cuts the text at a NUL. The search runs over the full
    // std::string, so it also sees characters behind the NUL.
    if (value.get_str().find('\0') != std::string::npos) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Passphrase must not contain a null character");
    }
    return ReadPassphraseValue(value);
}

// ---- loadwallet, createwallet, unloadwallet

RPCHelpMan loadwallet()
{
    // Calling the function just builds the description; the lambda at the end runs later, once per
    // request. It reads arguments by position, so the order of the argument list, the indexes into
    // request.params and the row in the command table have to change together.
    return RPCHelpMan{
        "loadwallet",
        "\nLoads a wallet from a wallet file or directory."
        "\nNote that all wallet command-line options used when starting tolvamered will be"
        "\napplied to the new wallet (eg -rescan, etc).\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The wallet directory or .dat file."},
            {"load_on_startup", RPCArg::Type::BOOL, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name", "The wallet name if loaded successfully."},
                      {RPCResult::Type::STR, "warning", "Warning message if wallet was not loaded cleanly."},
                  }},
        FormatCliHelpExample("loadwallet", "\"test.dat\"") + FormatRpcHelpExample("loadwallet", "\"test.dat\""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context = RequireWalletContext(request.context);
            const std::string name = ReadPathValue(request.params[0], WALLET_NAME);

            DbOpenOptions options;
            // Makes a wrong name fail instead of creating an empty wallet under it; createwallet
            // sets the opposite option.
            options.must_exist = true;
            options.verify_on_open = true;
            // Status, error and warnings are filled in by LoadNamedWallet. Failure is signalled by
            // a null pointer, and status and error are looked at only in that case.
            DbOpenStatus status = DbOpenStatus::OK;
            BilingualText error;
            std::vector<BilingualText> warnings;
            // Read before the load, so that an argument of the wrong type is refused while no
            // wallet has been opened yet.
            const std::optional<bool> load_on_start = ReadLoadOnStartup(request.params[1]);

            std::shared_ptr<CWallet> wallet =
                LoadNamedWallet(*context.chain, name, load_on_start, options, status, error, warnings);
            if (!wallet) {
                // Not found also covers a wallet directory without a data file.
                const bool not_found = status == DbOpenStatus::MISSING || status == DbOpenStatus::BAD_FORMAT;
                // Maps the status to the code a client sees: MISSING and BAD_FORMAT become
                // RPC_WALLET_NOT_FOUND, and any other status becomes RPC_WALLET_ERROR. Warnings
                // collected up to then are not part of the error.
                throw BuildJSONRPCError(not_found ? RPC_WALLET_NOT_FOUND : RPC_WALLET_ERROR, error.original);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("name", wallet->GetName());
            // The key is sent on every success, also when there is nothing to warn about, so
            // clients can rely on it being there.
            result.pushKV("warning", JoinLines(warnings).original);
            return result;
        }};
}

RPCHelpMan createwallet()
{
    return RPCHelpMan{
        "createwallet",
        "\nCreates and loads a new wallet.\n",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The name for the new wallet. If this is a path, the wallet will be created at the path location."},
            {"disable_private_keys", RPCArg::Type::BOOL, "false",
             "Disable the possibility of private keys (only watchonlys are possible in this mode)."},
            {"blank", RPCArg::Type::BOOL, "false",
             "Create a blank wallet. A blank wallet has no keys or HD seed. One can be set using sethdseed."},
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Encrypt the wallet with this passphrase."},
            {"avoid_reuse", RPCArg::Type::BOOL, "false",
             "Keep track of coin reuse, and treat dirty and clean coins differently with privacy considerations in "
             "mind."},
            {"descriptors", RPCArg::Type::BOOL, "false",
             "Create a native descriptor wallet. The wallet will use descriptors internally to handle address "
             "creation"},
            {"load_on_startup", RPCArg::Type::BOOL, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name",
                       "The wallet name if created successfully. If the wallet was created using a full path, the "
                       "wallet_name will be the full path."},
                      {RPCResult::Type::STR, "warning", "Warning message if wallet was not loaded cleanly."},
                  }},
        FormatCliHelpExample("createwallet", "\"testwallet\"") +
            FormatRpcHelpExample("createwallet", "\"testwallet\""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context = RequireWalletContext(request.context);
            // Each boolean argument adds its bit, while absent, null or false leaves it clear.
            // With disable_private_keys and descriptors true and the rest absent, flags ends as
            // WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_DESCRIPTORS.
            uint64_t flags = 0;
            if (!request.params[1].isNull() && request.params[1].get_bool()) {
                flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
            }
            if (!request.params[2].isNull() && request.params[2].get_bool()) flags |= WALLET_FLAG_BLANK_WALLET;

            std::vector<BilingualText> warnings;
            DbOpenOptions options;
            // An absent or null pass phrase leaves creation_passphrase empty without comment. An
            // empty string leaves it empty too, but adds a warning, since a caller who passed the
            // argument may expect encryption.
            if (!request.params[3].isNull()) {
                // The strict reader is needed because this pass phrase is being set for the first
                // time: a text cut short at a NUL would go unnoticed here.
                options.creation_passphrase = ReadNewPassphraseValue(request.params[3]);
                if (options.creation_passphrase.empty()) {
                    warnings.push_back(
                        UntranslatedText("Empty string given as passphrase, wallet will not be encrypted."));
                }
            }
            if (!request.params[4].isNull() && request.params[4].get_bool()) flags |= WALLET_FLAG_AVOID_REUSE;
            if (!request.params[5].isNull() && request.params[5].get_bool()) {
                flags |= WALLET_FLAG_DESCRIPTORS;
                // The same vector is passed on to CreateNamedWallet, so notes made during argument
                // reading and those made during creation share the one "warning" field of the
                // reply.
                warnings.push_back(UntranslatedText("Wallet is an experimental descriptor wallet"));
            }

            // Creation must fail when a wallet is already there, so that an existing one is not
            // opened in place of a new one.
            options.must_create = true;
            options.creation_flags = flags;
            options.verify_on_open = true;
            DbOpenStatus status = DbOpenStatus::OK;
            BilingualText error;
            const std::optional<bool> load_on_start = ReadLoadOnStartup(request.params[6]);
            // Read last, after every other argument.
            const std::string name = ReadPathValue(request.params[0], WALLET_NAME);

            std::shared_ptr<CWallet> wallet =
                CreateNamedWallet(*context.chain, name, load_on_start, options, status, error, warnings);
            if (!wallet) {
                // Only a failed encryption has a code of its own. Other causes share
                // RPC_WALLET_ERROR and are told apart by the message; there is no "not found" case
                // as in loadwallet.
                const int code =
                    status == DbOpenStatus::ENCRYPT_FAILED ? RPC_WALLET_ENCRYPTION_FAILED : RPC_WALLET_ERROR;
                throw BuildJSONRPCError(code, error.original);
            }
            UniValue result(UniValue::VOBJ);
            // The name comes from the wallet itself and not from the argument, so the reply shows
            // what the wallet is registered as.
            result.pushKV("name", wallet->GetName());
            result.pushKV("warning", JoinLines(warnings).original);
            return result;
        }};
}

RPCHelpMan unloadwallet()
{
    return RPCHelpMan{
        "unloadwallet",
        "Unloads the wallet referenced by the request endpoint otherwise unloads the wallet specified in the "
        "argument.\nSpecifying the wallet name on a wallet endpoint is invalid.",
        {
            {"wallet_name", RPCArg::Type::STR, "the wallet name from the RPC endpoint",
             "The name of the wallet to unload. Must be provided in the RPC endpoint or this parameter (but not "
             "both)."},
            {"load_on_startup", RPCArg::Type::BOOL, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "warning", "Warning message if wallet was not unloaded cleanly."},
                  }},
        FormatCliHelpExample("unloadwallet", "wallet_name") + FormatRpcHelpExample("unloadwallet", "wallet_name"),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // Exactly one source must give the name: the URI or the first argument.
            // GetWalletForJSONRPCRequest is not used, so a sole loaded wallet is never unloaded by
            // default.
            std::string name;
            if (WalletNameFromRequestURI(request, name)) {
                // Any non-null argument is refused here, even one that repeats the name in the
                // URI.
                if (!request.params[0].isNull()) {
                    throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                            "Both the RPC endpoint wallet and wallet_name parameter were provided "
                                            "(only one allowed)");
                }
            } else {
                // With neither source given, the null argument makes the string read throw, so the
                // lookup below does not run with a name nobody supplied.
                name = ReadPathValue(request.params[0], WALLET_NAME);
            }

            std::shared_ptr<CWallet> wallet = FindLoadedWallet(name);
            if (!wallet) {
                throw BuildJSONRPCError(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
            }
            // Must stay ahead of the removal: an argument of the wrong type then throws while the
            // wallet is still loaded and registered.
            const std::optional<bool> load_on_start = ReadLoadOnStartup(request.params[1]);
            std::vector<BilingualText> warnings;
            // Two requests may both find the wallet above. The removal decides between them, and
            // the one that comes second gets false and stops here, so it does not go on to the
            // waiting step.
            if (!RemoveLoadedWallet(wallet, load_on_start, warnings)) {
                throw BuildJSONRPCError(RPC_MISC_ERROR, "Requested wallet already unloaded");
            }
            // Returns once every other holder has let go and the wallet is released.
            UnloadWalletAndWait(std::move(wallet));

            // The wallet pointer was moved into the call above, because the wait could not end
            // while this handler still held a reference. It is empty from here on, so the reply is
            // built from the warnings alone.
            UniValue result(UniValue::VOBJ);
            result.pushKV("warning", JoinLines(warnings).original);
            return result;
        }};
}

// ---- listwallets, listwalletdir

RPCHelpMan listwallets()
{
    return RPCHelpMan{
        "listwallets",
        "Returns a list of currently loaded wallets.\nFor full information on the wallet, use \"getwalletinfo\"\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::STR, "walletname", "the wallet name"},
                  }},
        FormatCliHelpExample("listwallets", "") + FormatRpcHelpExample("listwallets", ""),
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            // With no wallet loaded this stays an empty array and is returned as such; it is not
            // an error as it is for commands that need a wallet.
            UniValue names(UniValue::VARR);
            // The copies keep a wallet that is being unloaded alive until the loop is done.
            for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) {
                // Taken and released within each pass, so this loop never holds the mutexes of two
                // wallets at once and adds no lock order between them.
                WalletLock lock(wallet->GetWalletMutex());
                names.push_back(wallet->GetName());
            }
            return names;
        }};
}

RPCHelpMan listwalletdir()
{
    return RPCHelpMan{
        "listwalletdir",
        "Returns a list of wallets in the wallet directory.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::ARR, "wallets", "",
                       {
                           {RPCResult::Type::OBJ, "", "",
                            {
                                {RPCResult::Type::STR, "name", "The wallet name"},
                            }},
                       }},
                  }},
        FormatCliHelpExample("listwalletdir", "") + FormatRpcHelpExample("listwalletdir", ""),
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            // Lists what ListWalletDir finds and not what is loaded, so the result is independent
            // of listwallets. Two entries a and b give {"wallets": [{"name": "a"}, {"name":
            // "b"}]}, and none give an empty array under the same key.
            UniValue wallets(UniValue::VARR);
            for (const fs::path& path : ListWalletDir()) {
                UniValue wallet(UniValue::VOBJ);
                wallet.pushKV("name", path.string());
                wallets.push_back(wallet);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("wallets", wallets);
            return result;
        }};
}

// ---- backupwallet, upgradewallet, setwalletflag

RPCHelpMan backupwallet()
{
    return RPCHelpMan{
        "backupwallet",
        "\nSafely copies current wallet file to destination, which can be a directory or a path with filename.\n",
        {
            {"destination", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The destination directory or file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("backupwallet", "\"backup.dat\"") + FormatRpcHelpExample("backupwallet", "\"backup.dat\""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // Held to the end of the handler, which keeps the wallet and its database alive during
            // the copy even if an unload starts meanwhile.
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // The wait comes before the mutex is taken. Swapping the two would hold the wallet's
            // mutex through a wait of unknown length and block whoever needs it to make progress.
            wallet->WaitUntilSyncedToChainTip();
            // Stays locked until the handler returns, so code that takes the same mutex cannot
            // change the wallet while the backup runs.
            WalletLock lock(wallet->GetWalletMutex());
            const std::string destination = ReadPathValue(request.params[0], "Destination");
            std::string reason;
            if (!wallet->GetWalletDatabase().Backup(destination, reason)) {
                const std::string failed = "Error: Wallet backup failed!";
                // A reason of "disk full" gives "Error: Wallet backup failed! disk full."; with an
                // empty reason the fixed text stands alone, without a stray space and full stop.
                throw BuildJSONRPCError(RPC_WALLET_ERROR, reason.empty() ? failed : failed + " " + reason + ".");
            }
            // Success carries no data: a client knows the backup worked by the absence of an
            // error.
            return NullUniValue;
        }};
}

RPCHelpMan upgradewallet()
{
    return RPCHelpMan{
        "upgradewallet",
        "\nUpgrade the wallet. Upgrades to the latest version if no version number is specified.\n"
        "New keys may be generated and a new wallet backup will need to be made.",
        {
            {"version", RPCArg::Type::NUM, tinyformat::composeText("%d", FEATURE_LATEST),
             "The version number to upgrade to. Default is the latest wallet version."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "wallet_name", "Name of wallet this operation was performed on"},
                      {RPCResult::Type::NUM, "previous_version", "Version of wallet before this operation"},
                      {RPCResult::Type::NUM, "current_version", "Version of wallet after this operation"},
                      {RPCResult::Type::STR, "result", /*optional=*/true, "Description of result, if no error"},
                      {RPCResult::Type::STR, "error", /*optional=*/true, "Error message (if there is one)"},
                  }},
        FormatCliHelpExample("upgradewallet", "169900") + FormatRpcHelpExample("upgradewallet", "169900"),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Refuses a version that is not a number before the lock state is looked at; null
            // passes and means the default.
            CheckParamTypes(request.params, {UniValue::VNUM}, /*allow_null=*/true);
            // An upgrade may generate new keys, which a locked wallet cannot store in encrypted
            // form, so the request is turned away before anything is changed.
            RequireUnlockedWallet(*wallet);

            // An absent version is passed on as 0, so an explicit 0 cannot be told from it; the
            // help text gives the latest version as the default.
            const int version = request.params[0].isNull() ? 0 : request.params[0].get_int();
            int previous_version;
            {
                // Locked in a block of its own so that the mutex is free again before
                // PerformVersionUpgrade is called. The version is read now because the upgrade may
                // overwrite it.
                WalletLock lock(wallet->GetWalletMutex());
                previous_version = wallet->GetVersion();
            }
            BilingualText error;
            const bool upgraded = wallet->PerformVersionUpgrade(version, error);
            int current_version;
            {
                WalletLock lock(wallet->GetWalletMutex());
                current_version = wallet->GetVersion();
            }

            // Stays empty when the upgrade failed. The reply below relies on that to choose
            // between "result" and "error", so each success must set a non-empty text.
            std::string result_text;
            if (upgraded) {
                // Equal versions still count as success. Going from 159900 to 169900 gives "Wallet
                // upgraded successfully from version 159900 to version 169900."; 169900 before and
                // after gives the unchanged text.
                result_text = previous_version == current_version
                                  ? "Already at latest version. Wallet version unchanged."
                                  : tinyformat::composeText("Wallet upgraded successfully from version %i to version %i.",
                                                            previous_version, current_version);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("wallet_name", wallet->GetName());
            result.pushKV("previous_version", previous_version);
            result.pushKV("current_version", current_version);
            if (!result_text.empty()) {
                result.pushKV("result", result_text);
            } else {
                // A failed upgrade is reported inside a normal reply, not as an RPC error, so
                // clients have to look for the "error" key. The check makes sure that a failure
                // never goes out without a message.
                INTERNAL_CHECK(!error.empty());
                result.pushKV("error", error.original);
            }
            return result;
        }};
}

RPCHelpMan setwalletflag()
{
    return RPCHelpMan{
        "setwalletflag",
        "\nChange the state of the given wallet flag for a wallet.\n",
        {
            {"flag", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The name of the flag to change. Current available flags: " + ChangeableFlagNames()},
            {"value", RPCArg::Type::BOOL, "true", "The new state."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "flag_name", "The name of the flag that was modified"},
                      {RPCResult::Type::BOOL, "flag_state", "The new state of the flag"},
                      {RPCResult::Type::STR, "warnings", "Any warnings associated with the change"},
                  }},
        FormatCliHelpExample("setwalletflag", "avoid_reuse") + FormatRpcHelpExample("setwalletflag", "\"avoid_reuse\""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            const std::string flag_name = request.params[0].get_str();
            // An absent or null value means true, matching the default in the argument list, so
            // naming a flag alone switches it on.
            const bool value = request.params[1].isNull() ? true : request.params[1].get_bool();

            // Three refusals come before any change: an unknown name, a known flag outside the
            // changeable mask, and a flag already in the wanted state. The first has to come
            // first, as the others need the bit found here.
            const auto it = WalletFlagNames.find(flag_name);
            if (it == WalletFlagNames.end()) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                        tinyformat::composeText("Unknown wallet flag: %s", flag_name));
            }
            const uint64_t flag = it->second;
            if ((flag & CHANGEABLE_WALLET_FLAGS) == 0) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                        tinyformat::composeText("Wallet flag is immutable: %s", flag_name));
            }
            // Asking for the present state is an error and not a silent success: true for a flag
            // already set gives "Wallet flag is already set to true: " followed by the name.
            if (wallet->IsWalletFlagSet(flag) == value) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                        tinyformat::composeText("Wallet flag is already set to %s: %s",
                                                                value ? "true" : "false", flag_name));
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("flag_name", flag_name);
            result.pushKV("flag_state", value);
            if (value) {
                wallet->SetWalletFlag(flag);
                // A caveat is looked up only when a flag is switched on. When it is switched off,
                // or has no caveat, the reply has no "warnings" key at all, so clients must treat
                // that key as optional.
                const auto caveat = WalletFlagCaveats.find(flag);
                if (caveat != WalletFlagCaveats.end()) result.pushKV("warnings", caveat->second);
            } else {
                wallet->ClearWalletFlag(flag);
            }
            return result;
        }};
}
