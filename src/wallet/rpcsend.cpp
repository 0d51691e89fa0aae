// The methods that move coins: sending, funding, signing, fee bumps, and the spendable
// and locked coins.
#include <wallet/rpcwallet.h>

#include <core_io.h>
#include <key_io.h>
#include <psbt.h>
#include <random.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/request.h>
#include <script/descriptor.h>
#include <util/check.h>
#include <util/fees.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/feebumper.h>
#include <wallet/fees.h>
#include <wallet/wallet.h>
#include <wallet/walletoutput.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Help text only: it is what the option descriptions print as the default. The code never parses
// it; an absent conf_target reaches ApplyFeeOptions as null and leaves the coin control setting
// untouched.
const std::string CONF_TARGET_DEFAULT = "wallet -txconfirmtarget";
// Likewise a text for the help output. It is shared by fee_rate, feeRate and the bump methods, so
// a change of wording here shows up in each of those descriptions.
const std::string FEE_RATE_DEFAULT = "not set, fall back to wallet fee estimation";

// The separator handed to ListFeeModes closes one quoted name, breaks the line and opens the next,
// while the outer quotes supply the very first and last. Two modes A and B thus print as "A" and
// "B" on lines of their own.
std::string EstimateModeHelp()
{
    return "The fee estimate mode, must be one of (case insensitive):\n\"" + ListFeeModes("\"\n\"") + "\"";
}

// The caller supplies the sentence in front of the list, because the two signing methods word it
// differently: walletprocesspsbt adds that the type applies only when the PSBT does not name one.
// The names printed here are meant for the text that the handlers pass to SighashTypeFromString,
// so a change there has to be repeated here.
std::string SighashTypeHelp(const std::string& lead)
{
    return lead +
           "\n\"ALL\"\n\"NONE\"\n\"SINGLE\"\n\"ALL|ANYONECANPAY\"\n\"NONE|ANYONECANPAY\"\n\"SINGLE|ANYONECANPAY\"";
}

// Kept apart from OutputElements only to hold the long text; it describes one address pair, where
// the key itself is the address and so has no fixed name.
std::string OutputAmountHelp()
{
    return "A key-value pair. The key (string) is the tolvamere address, the value (float or string) is the amount "
           "in " +
           CURRENCY_TICKER;
}

// The elements of an "outputs" argument: address pairs and one data pair.
std::vector<RPCArg> OutputElements()
{
    // Two alternatives for one array element, shared by send and walletcreatefundedpsbt: an object
    // with address keys, or an object whose key is literally "data". The outer names are empty
    // because array elements are positional.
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

// The argument builders from here on give several methods one spelling, type and default text for
// the same argument. Each returns a fresh RPCArg, so a caller can place it at top level or inside
// an options object, as send does with both.
RPCArg ConfTargetArg()
{
    return {"conf_target", RPCArg::Type::NUM, CONF_TARGET_DEFAULT, "Confirmation target in blocks"};
}
// The default text "unset" is also the literal that ApplyFeeOptions accepts beside a fee rate, and
// that SendHandler treats as no mode at all. Changing the word here means changing it in both
// places.
RPCArg EstimateModeArg()
{
    return {"estimate_mode", RPCArg::Type::STR, "unset", EstimateModeHelp()};
}
// The unit here is base units per virtual byte, as ApplyFeeOptions reads it. The camel-case
// feeRate in FundingOptions is a separate option in whole coins per 1000 virtual bytes, and the
// two cannot be combined.
RPCArg FeeRateArg()
{
    return {"fee_rate", RPCArg::Type::AMOUNT, FEE_RATE_DEFAULT, "Specify a fee rate in " + CURRENCY_BASE_UNIT + "/vB."};
}
// The help text is a parameter because the sending methods and the funding methods describe the
// flag differently. The stated default refers to the wallet's own setting, which is used when the
// caller leaves the flag out.
RPCArg ReplaceableArg(const std::string& help)
{
    return {"replaceable", RPCArg::Type::BOOL, "wallet default", help};
}

// The options documented by fundrawtransaction and walletcreatefundedpsbt; the funding
// step also takes their snake_case spellings.
std::vector<RPCArg> FundingOptions(const std::string& add_inputs_default, const std::string& add_inputs_help,
                                   const std::string& include_watching_help)
{
    // The three parameters carry what differs between the two methods. The add_inputs default is
    // text only; the matching behaviour is set in the handlers, where fundrawtransaction starts
    // m_add_unselected as true and walletcreatefundedpsbt starts it as true just when no inputs
    // were given. An option added here also needs an entry in FundingOptionTypes and a reader in
    // FundTransactionWithOptions.
    return {
        {"add_inputs", RPCArg::Type::BOOL, add_inputs_default, add_inputs_help},
        {"changeAddress", RPCArg::Type::STR, "pool address", "The tolvamere address to receive the change"},
        {"changePosition", RPCArg::Type::NUM, "random", "The index of the change output"},
        {"change_type", RPCArg::Type::STR, "set by -changetype",
         "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", "
         "\"p2sh-segwit\", and \"bech32\"."},
        {"includeWatching", RPCArg::Type::BOOL, WATCHONLY_DEFAULT, include_watching_help},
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

// Builds the common result of fundrawtransaction and walletcreatefundedpsbt, which differ only in
// the first field.
RPCResult FundedTransactionResult(const std::string& key, const std::string& description)
{
    // Key "hex" is described as a hex string; the other key in use, "psbt", holds Base64 and so
    // must be described as a plain string.
    return RPCResult{RPCResult::Type::OBJ, "", "",
                     {
                         {key == "hex" ? RPCResult::Type::STR_HEX : RPCResult::Type::STR, key, description},
                         {RPCResult::Type::STR_AMOUNT, "fee", "Fee in " + CURRENCY_TICKER + " the resulting transaction pays"},
                         {RPCResult::Type::NUM, "changepos", "The position of the added change output, or -1"},
                     }};
}

// Both lock methods show the same walk through list, lock, list locks and unlock. They differ only
// in the closing JSON-RPC example: with json_rpc_lock set it is a lockunspent call with arguments,
// otherwise a call of the given method without any.
std::string LockUnspentExamples(const std::string& method, bool json_rpc_lock)
{
    // The same one-element array is written twice because the quoting differs. On the command line
    // it is a shell word in double quotes, so its inner quotes carry backslashes; in a JSON-RPC
    // body it stands as plain JSON.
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

// ---- Routines the methods share

using ParamTypes = std::vector<ExpectedJsonType>;

// The PSBT as the methods hand it out: Base64 of its network serialization.
std::string PsbtToBase64(const Psbt& psbt)
{
    // The stream type and version fix the byte layout, so the text can be read back by
    // PsbtFromBase64 in this or another call.
    CDataStream stream(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    SerializePSBT(stream, psbt);
    // Unread covers the whole serialization here, since nothing has been read from the stream
    // since it was filled.
    return Base64Encode(stream.Unread());
}

// Picks between two spellings of one option. Presence decides, not the value: a preferred key
// holding null still wins over the other key. When neither is there, indexing a UniValue object by
// an unknown key yields a null value, so callers may test the result with isNull. The reference
// points into the object, which has to outlive it.
const UniValue& FirstPresent(const UniValue& object, const std::string& preferred, const std::string& other)
{
    return object.exists(preferred) ? object[preferred] : object[other];
}

// "conf_target", "estimate_mode" and "fee_rate" of a request; null counts as not given.
void ApplyFeeOptions(const CWallet& wallet, CoinControlSettings& coin_control, const UniValue& conf_target,
                     const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee)
{
    // An explicit rate and an estimate exclude each other, so this branch settles everything and
    // returns. The estimate settings below are reached only without a rate.
    if (!fee_rate.isNull()) {
        // A target asks for estimation and a rate forbids it, so the pair is refused rather than
        // one silently winning.
        if (!conf_target.isNull()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Cannot specify both conf_target and fee_rate. Please provide either a "
                                    "confirmation target in blocks for automatic fee estimation, or an explicit fee "
                                    "rate.");
        }
        // Byte-exact on purpose: only the literal default may accompany a fee rate.
        if (!estimate_mode.isNull() && estimate_mode.get_str() != "unset") {
            // A mode of "economical" beside a rate ends up here, while "unset" passes. That lets a
            // caller with positional arguments fill the slot before fee_rate, as in the help
            // example: null "unset" null 1.1.
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and fee_rate");
        }
        // Given per virtual byte, kept per 1000 of them.
        coin_control.m_fee_rate = CTxFeeRate(ParseAmountValue(fee_rate), COIN, 0);
        // Only fundrawtransaction and walletcreatefundedpsbt ask for this; sendtoaddress,
        // sendmany, send and the bump methods pass false and keep the flag as it was.
        if (override_min_fee) coin_control.m_override_fee_rate = true;
        // An explicit rate makes the transaction replaceable unless the caller chose.
        if (!coin_control.m_replaceable) coin_control.m_replaceable = true;
        // Leaving here keeps the estimate mode and target at their previous values, which is
        // consistent because the checks above allowed neither to be given.
        return;
    }
    // Null keeps the mode already in coin_control. Otherwise the parser writes the mode straight
    // into the settings and its false return means the name is not known.
    if (!estimate_mode.isNull() && !ParseFeeEstimateMode(estimate_mode.get_str(), coin_control.m_estimate_mode)) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, EstimateModeErrorText());
    }
    if (!conf_target.isNull()) {
        // The upper limit comes from the node's fee estimator through the chain interface, not
        // from a constant here, so the longest accepted target depends on what the node can
        // estimate.
        coin_control.m_conf_target = ReadConfirmTarget(conf_target, wallet.chain().maxEstimateTarget());
    }
}

// One recipient per key of amounts, in key order; the keys listed in subtract_fee_from
// bear the fee.
void ParsePaymentRecipients(const UniValue& amounts, const UniValue& subtract_fee_from,
                            std::vector<PaymentRecipient>& recipients)
{
    // Holds parsed destinations rather than texts, which is what makes the duplicate test below
    // work across different spellings of an address.
    std::set<DestinationVariant> seen;
    // Keys and values are two parallel arrays of the same object, so index i names one pair in
    // both.
    const std::vector<std::string>& keys = amounts.getKeys();
    const std::vector<UniValue>& values = amounts.getValues();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const DestinationVariant dest = ParseDestination(key);
        // Refused before it enters the set. Otherwise two unreadable keys could meet as equal
        // invalid destinations and be reported as duplicates instead of as bad addresses.
        if (!IsValidDestination(dest)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: " + key);
        }
        // Two spellings of one destination count as one.
        if (!seen.insert(dest).second) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + key);
        }
        PaymentRecipient recipient;
        // Wrapping the destination lets one recipient type carry either an ordinary script or an
        // MWEB address; nothing later in this function depends on which it is.
        recipient.receiver = ScriptOrStealthAddress(dest);
        recipient.amount = ParseAmountValue(values[i]);
        // Compared as text with the key, not as a destination: an entry has to spell the address
        // exactly as amounts does. An entry that matches no key has no effect, and one listed
        // twice just sets the same flag again.
        for (const UniValue& entry : subtract_fee_from.getValues()) {
            if (entry.get_str() == key) recipient.subtract_fee = true;
        }
        // Appended to what the vector already holds; both callers pass an empty one. Since a
        // failure throws out of the whole call, a partly filled list is never sent.
        recipients.push_back(std::move(recipient));
    }
}

// Creates, signs and commits one transaction; its id, or {"txid", "fee_reason"}.
UniValue SendPayment(CWallet& wallet, const CoinControlSettings& coin_control,
                     std::vector<PaymentRecipient>& recipients, std::map<std::string, std::string> map_value,
                     bool verbose)
{
    // Signing needs the private keys, so a locked encrypted wallet is refused before any coins are
    // selected. Both callers already hold the wallet lock, which keeps this answer true until the
    // transaction is committed.
    RequireUnlockedWallet(wallet);
    // A wallet without private keys could select coins but not sign for them. This path creates
    // and commits in one go, so there is no unsigned form to hand back; the PSBT methods serve
    // such wallets.
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
    }
    // The outputs must not follow the order of the request.
    FastRandomGenerator rng;
    // Done in place on the caller's vector, so after this point an index into recipients no longer
    // corresponds to the order of the request.
    ShuffleRange(recipients.begin(), recipients.end(), rng);

    CTransactionRef tx;
    CAmount fee = 0;
    // A start value of -1 names no position, the same convention the funding options use. The call
    // may write the actual place of the change back, but this function does not report it.
    int32_t change_position = -1;
    BilingualText error;
    FeeCalculationDetails fee_calc;
    // On success this fills the transaction, its fee and the details behind the chosen fee rate;
    // on failure it returns false and leaves the reason in error. It signs as well, so what comes
    // back can be committed at once.
    if (!wallet.CreateTransactionChoosingGrouping(recipients, tx, fee, change_position, error, coin_control, fee_calc,
                                                  /*sign=*/true)) {
        // Whatever stopped the creation is reported under this one code. The wallet's message, in
        // its untranslated form, tells the cases apart.
        throw BuildJSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, error.original);
    }
    // The point of no return: everything that can refuse the payment has been checked above. The
    // comments from the request travel in map_value and stay with the wallet's record, while the
    // transaction itself does not contain them.
    wallet.CommitTransaction(tx, std::move(map_value), {});

    // The plain form is a bare string, not an object, matching the first of the two result shapes
    // in the help. Verbose adds the reason recorded while the transaction was created.
    if (!verbose) return tx->GetHash().ToHex();
    UniValue result(UniValue::VOBJ);
    result.pushKV("txid", tx->GetHash().ToHex());
    result.pushKV("fee_reason", FeeReasonText(static_cast<int>(fee_calc.reason)));
    return result;
}

// The funding options, each with the JSON type it must have.
const std::map<std::string, ExpectedJsonType>& FundingOptionTypes()
{
    // The check in FundTransactionWithOptions sees the options object of send as a whole, so the
    // keys that only send reads (add_to_wallet, inputs, locktime, psbt) are listed too. Both
    // spellings of an option need their own entry. The two fee rates take any type because an
    // amount may arrive as a number or as a string.
    static const std::map<std::string, ExpectedJsonType> types{
        {"add_inputs", UniValue::VBOOL},
        {"add_to_wallet", UniValue::VBOOL},
        {"changeAddress", UniValue::VSTR},
        {"change_address", UniValue::VSTR},
        {"changePosition", UniValue::VNUM},
        {"change_position", UniValue::VNUM},
        {"change_type", UniValue::VSTR},
        {"includeWatching", UniValue::VBOOL},
        {"include_watching", UniValue::VBOOL},
        {"inputs", UniValue::VARR},
        {"lockUnspents", UniValue::VBOOL},
        {"lock_unspents", UniValue::VBOOL},
        {"locktime", UniValue::VNUM},
        {"fee_rate", ExpectedJsonType::Any()},
        {"feeRate", ExpectedJsonType::Any()},
        {"psbt", UniValue::VBOOL},
        {"subtractFeeFromOutputs", UniValue::VARR},
        {"subtract_fee_from_outputs", UniValue::VARR},
        {"replaceable", UniValue::VBOOL},
        {"conf_target", UniValue::VNUM},
        {"estimate_mode", UniValue::VSTR},
    };
    // Built once on first use and handed out by reference, so callers must not keep expectations
    // of a private copy.
    return types;
}

// Inputs one call locked, unlocked again unless the call keeps them: a call that fails
// after funding must not leave coins unspendable behind it.
class FundedInputLocks
{
public:
    // Takes over the list by value and move. The wallet is held by reference, so it must outlive
    // the guard; the handlers ensure this by declaring their shared pointer to the wallet before
    // the guard, which makes it be destroyed after it.
    FundedInputLocks(CWallet& wallet, std::vector<OutputIndex> locked) : m_wallet(wallet), m_locked(std::move(locked))
    {
    }
    // Runs on every way out of the handler, exceptions included. After Keep, or when the call
    // locked nothing, the list is empty and the wallet mutex is not even taken.
    ~FundedInputLocks()
    {
        if (m_locked.empty()) return;
        WalletLock lock(m_wallet.GetWalletMutex());
        for (const OutputIndex& output : m_locked) m_wallet.UnlockOutput(output);
    }
    // Copying is ruled out because two guards with the same list would both unlock it: a copy
    // going out of scope would release coins the other was told to keep.
    FundedInputLocks(const FundedInputLocks&) = delete;
    FundedInputLocks& operator=(const FundedInputLocks&) = delete;

    // Call this last, once nothing more can throw. Clearing the list disarms the destructor and
    // leaves the outputs locked for the user, who asked for that with lockUnspents or
    // lock_unspents.
    void Keep() { m_locked.clear(); }

private:
    CWallet& m_wallet;
    // Holds only what this call locked. Outputs the user had locked earlier must not be in here,
    // or a failed call would undo a lock set by lockunspent.
    std::vector<OutputIndex> m_locked;
};

// Reads the options into coin_control, checks the transaction's outputs and positions,
// and adds inputs and change. Returns the inputs it locked that were not locked before.
std::vector<OutputIndex> FundTransactionWithOptions(CWallet& wallet, CMutableTransaction& tx, CAmount& fee,
                                                    int32_t& change_position, const UniValue& options,
                                                    CoinControlSettings& coin_control, bool override_min_fee)
{
    // Waits before the mutex is taken further down, as the other handlers do: holding the lock
    // while waiting for the wallet to catch up could hold back the very work being waited for.
    wallet.WaitUntilSyncedToChainTip();
    // Reset here so that the callers' variable has a defined meaning even when no option touches
    // it: -1 means the caller did not choose a place for the change.
    change_position = -1;
    bool lock_unspents = false;
    UniValue subtract_fee_from_outputs(UniValue::VARR);
    // For a wallet without private keys all its coins are watch-only in this sense, so leaving
    // them out by default would find nothing to spend. It serves as the default in two places
    // below.
    const bool watch_only_wallet = wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);

    // Three shapes are accepted: nothing, a boolean, or an object. The first two settle just the
    // watch-only choice, so outputs still get checked and funded with the defaults of
    // coin_control.
    if (options.isNull()) {
        coin_control.m_include_watch_only = watch_only_wallet;
    } else if (options.isBool()) {
        // The older form: true stands for {"includeWatching": true}.
        coin_control.m_include_watch_only = options.get_bool();
    } else {
        // Anything that is neither null nor boolean has to be an object; a string or number fails
        // here.
        CheckValueType(options, UniValue::VOBJ);
        // Nulls must be allowed because SendHandler copies its positional fee arguments into the
        // object even when they were not given. The reads below that use a type-specific getter
        // rely on this check having matched the type first.
        CheckObjectFieldTypes(options, FundingOptionTypes(), /*allow_null=*/true, /*strict=*/true);

        // Overrides the start value the handler chose. With inputs given to send, for example,
        // m_add_unselected starts as false and add_inputs true lets the wallet select more coins
        // beside them.
        if (options.exists("add_inputs")) coin_control.m_add_unselected = options["add_inputs"].get_bool();

        const bool has_change_address = options.exists("changeAddress") || options.exists("change_address");
        if (has_change_address) {
            // Where both spellings are present the snake_case one is used. The same order applies
            // to the other paired options in this function.
            const DestinationVariant dest =
                ParseDestination(FirstPresent(options, "change_address", "changeAddress").get_str());
            if (!IsValidDestination(dest)) {
                throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Change address must be a valid tolvamere address");
            }
            coin_control.m_change_destination = dest;
        }
        // The value is only stored here. Its range is checked further down, where the number of
        // outputs is known to be at least one.
        if (options.exists("changePosition") || options.exists("change_position")) {
            change_position = FirstPresent(options, "change_position", "changePosition").get_int();
        }
        if (options.exists("change_type")) {
            // The type tells the wallet what kind of change address to make for itself. With an
            // address given there is nothing left to make, so the pair is refused instead of
            // ignoring one.
            if (has_change_address) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                        "Cannot specify both change address and address type options");
            }
            const std::string& name = options["change_type"].get_str();
            OutputType type;
            if (!OutputTypeFromName(name, type)) {
                throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                        tinyformat::composeText("Unknown change type '%s'", name));
            }
            coin_control.m_change_type = type;
        }
        const UniValue& watching = FirstPresent(options, "include_watching", "includeWatching");
        // An absent option and an explicit null both fall back to the wallet's kind: true for a
        // wallet without private keys, false otherwise.
        coin_control.m_include_watch_only = watching.isNull() ? watch_only_wallet : watching.get_bool();

        if (options.exists("lockUnspents") || options.exists("lock_unspents")) {
            lock_unspents = FirstPresent(options, "lock_unspents", "lockUnspents").get_bool();
        }
        // This rate and the fee settings handled by ApplyFeeOptions exclude each other, which the
        // three tests below enforce by presence alone, so even a null value counts. That does not
        // trouble send, which adds such nulls itself but refuses feeRate before getting here.
        if (options.exists("feeRate")) {
            if (options.exists("fee_rate")) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Cannot specify both fee_rate (" + CURRENCY_BASE_UNIT +
                                                                   "/vB) and feeRate (" + CURRENCY_TICKER + "/kvB)");
            }
            if (options.exists("conf_target")) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                        "Cannot specify both conf_target and feeRate. Please provide either a "
                                        "confirmation target in blocks for automatic fee estimation, or an explicit "
                                        "fee rate.");
            }
            if (options.exists("estimate_mode")) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and feeRate");
            }
            // Coins per 1000 virtual bytes: the amount in base units is the rate itself.
            coin_control.m_fee_rate = CTxFeeRate(ParseAmountValue(options["feeRate"]));
            // Set without looking at override_min_fee, unlike for fee_rate. This older spelling
            // also leaves the replaceable choice alone, because ApplyFeeOptions below then sees no
            // fee_rate and does not switch it on.
            coin_control.m_override_fee_rate = true;
        }
        if (options.exists("subtractFeeFromOutputs") || options.exists("subtract_fee_from_outputs")) {
            subtract_fee_from_outputs =
                FirstPresent(options, "subtract_fee_from_outputs", "subtractFeeFromOutputs").get_array();
        }
        // Has to come before ApplyFeeOptions: that call turns replacement on for an explicit
        // fee_rate only if no choice is recorded yet. With the order reversed, the user's false
        // would still win, but the rule would rest on this line overwriting it.
        if (options.exists("replaceable")) coin_control.m_replaceable = options["replaceable"].get_bool();
        // Missing options index to null, which the callee takes as not given. After feeRate all
        // three are null here, so the rate set above survives.
        ApplyFeeOptions(wallet, coin_control, options["conf_target"], options["estimate_mode"], options["fee_rate"],
                        override_min_fee);
    }

    // Checked before the positions, since both range tests below measure against the number of
    // outputs.
    if (tx.vout.empty()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "TX must have at least one output");
    // The upper bound is inclusive because change can be appended after the last output. With two
    // outputs 0, 1 and 2 are accepted and 3 is refused. The value -1 passes as no choice, while -2
    // is out of bounds. The sign is tested before the cast, which would turn a negative number
    // into a huge one.
    if (change_position != -1 && (change_position < 0 || static_cast<std::size_t>(change_position) > tx.vout.size())) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "changePosition out of bounds");
    }
    // A set because each output may bear the fee only once. The positions refer to the outputs as
    // they stand now, before funding inserts change among them.
    std::set<int32_t> subtract_positions;
    for (const UniValue& entry : subtract_fee_from_outputs.getValues()) {
        const int position = entry.get_int();
        // Tested first, so a list such as [-1, -1] fails on its first entry as negative, and [0,
        // 0] on its second as duplicated. The set holds only positions that passed all three
        // tests.
        if (subtract_positions.count(position) != 0) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    tinyformat::composeText("Invalid parameter, duplicated position: %d", position));
        }
        if (position < 0) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    tinyformat::composeText("Invalid parameter, negative position: %d", position));
        }
        // Exclusive here, unlike for the change position: a fee can be taken only from an output
        // that exists. With two outputs, position 2 is too large.
        if (static_cast<std::size_t>(position) >= tx.vout.size()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    tinyformat::composeText("Invalid parameter, position too large: %d", position));
        }
        subtract_positions.insert(position);
    }

    // Held across both, so that what was locked before is known exactly.
    WalletLock lock(wallet.GetWalletMutex());
    // Taken before funding, because afterwards the earlier locks and the new ones can no longer be
    // told apart.
    const std::set<OutputIndex> locked_before = wallet.ListLockedOutputs();
    BilingualText error;
    // Works in place: on success tx has the inputs and any change added, fee is what it pays and
    // change_position is where the change went. On failure the exception leaves the function, so
    // callers never see a half-funded transaction as a result.
    if (!wallet.FundExistingTransaction(tx, fee, change_position, error, lock_unspents, subtract_positions,
                                        coin_control)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, error.original);
    }
    std::vector<OutputIndex> newly_locked;
    if (lock_unspents) {
        // Goes through the inputs of the funded transaction and leaves out those that were locked
        // beforehand. If A was locked by the user and the funded transaction spends A and B, only
        // B is returned, and a later failure of the caller gives back B and leaves A locked.
        for (const CTxIn& input : tx.vin) {
            const OutputIndex index(input.prevout);
            if (locked_before.count(index) == 0) newly_locked.push_back(index);
        }
    }
    // Empty when locking was not asked for. The callers pass the list straight to FundedInputLocks
    // so that no step between locking and guarding can throw.
    return newly_locked;
}

// ---- The method functions

UniValue SendToAddressHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    // The shared pointer keeps the wallet alive for the whole call, even if it is unloaded
    // meanwhile; the reference below is just for readability and depends on it.
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    // Before the lock, as in the other handlers that do both. The coins selected afterwards then
    // reflect the chain as of this call.
    wallet.WaitUntilSyncedToChainTip();
    WalletLock lock(wallet.GetWalletMutex());
    const UniValue& params = request.params;

    std::map<std::string, std::string> map_value;
    // An empty string counts the same as a missing argument, so positional callers can skip over
    // the comment slots without leaving empty entries on the wallet's record.
    if (!params[2].isNull() && !params[2].get_str().empty()) map_value["comment"] = params[2].get_str();
    if (!params[3].isNull() && !params[3].get_str().empty()) map_value["to"] = params[3].get_str();
    const bool subtract_fee = params[4].isNull() ? false : params[4].get_bool();

    CoinControlSettings coin_control;
    // Left undecided when not given. ApplyFeeOptions looks at exactly this state to decide whether
    // an explicit rate makes the transaction replaceable.
    if (!params[5].isNull()) coin_control.m_replaceable = params[5].get_bool();
    // The wallet takes part in the reading since the argument's meaning depends on the wallet's
    // avoid-reuse setting.
    const bool avoid_reuse = ReadAvoidReuse(params[8], wallet);
    coin_control.m_avoid_reuse = avoid_reuse;
    // Avoiding reuse also spends an address's coins together.
    coin_control.m_avoid_partial_spends = coin_control.m_avoid_partial_spends || avoid_reuse;
    // Positions 6, 7 and 9 are conf_target, estimate_mode and fee_rate; 8 in between is
    // avoid_reuse. The indices in this handler have to follow the argument list in sendtoaddress.
    ApplyFeeOptions(wallet, coin_control, params[6], params[7], params[9], /*override_min_fee=*/false);
    // SendPayment tests this again. Testing here too means a locked wallet is reported before the
    // address and amount are looked at.
    RequireUnlockedWallet(wallet);

    const std::string address = params[0].get_str();
    UniValue amounts(UniValue::VOBJ);
    // The single payment is dressed as a one-entry object so that it goes through the same parser
    // as sendmany, with the same address and amount checks.
    amounts.pushKV(address, params[1]);
    UniValue subtract_fee_from(UniValue::VARR);
    // Uses the very text that serves as the key above, so the comparison by text in
    // ParsePaymentRecipients matches.
    if (subtract_fee) subtract_fee_from.push_back(address);
    std::vector<PaymentRecipient> recipients;
    ParsePaymentRecipients(amounts, subtract_fee_from, recipients);
    const bool verbose = params[10].isNull() ? false : params[10].get_bool();
    return SendPayment(wallet, coin_control, recipients, std::move(map_value), verbose);
}

UniValue SendManyHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    wallet.WaitUntilSyncedToChainTip();
    WalletLock lock(wallet.GetWalletMutex());
    const UniValue& params = request.params;

    // The slot stays only so that later positional arguments keep their places. Null and the empty
    // string pass; anything else is taken as a mistake by the caller.
    if (!params[0].isNull() && !params[0].get_str().empty()) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Dummy value must be set to \"\"");
    }
    // Anything but an object throws here, so the parser can rely on having keys and values.
    const UniValue amounts = params[1].get_obj();
    std::map<std::string, std::string> map_value;
    if (!params[3].isNull() && !params[3].get_str().empty()) map_value["comment"] = params[3].get_str();
    UniValue subtract_fee_from(UniValue::VARR);
    // The array itself is checked here, its elements only when ParsePaymentRecipients compares
    // them. Position 2, minconf, is not read at all.
    if (!params[4].isNull()) subtract_fee_from = params[4].get_array();

    CoinControlSettings coin_control;
    if (!params[5].isNull()) coin_control.m_replaceable = params[5].get_bool();
    // The fee arguments are at 6, 7 and 8 here, one fewer than the gap in sendtoaddress, because
    // sendmany has no avoid_reuse argument.
    ApplyFeeOptions(wallet, coin_control, params[6], params[7], params[8], /*override_min_fee=*/false);

    std::vector<PaymentRecipient> recipients;
    // An empty amounts object yields an empty list, which is passed on as it is; refusing it is
    // left to the wallet's transaction creation.
    ParsePaymentRecipients(amounts, subtract_fee_from, recipients);
    const bool verbose = params[9].isNull() ? false : params[9].get_bool();
    return SendPayment(wallet, coin_control, recipients, std::move(map_value), verbose);
}

UniValue SetTxFeeHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    WalletLock lock(wallet.GetWalletMutex());

    // The amount is the fee for 1000 virtual bytes, so dividing by a size of 1000 makes the amount
    // itself the stored rate.
    const CTxFeeRate rate(ParseAmountValue(request.params[0]), 1000, 0);
    // The wallet's limit is a total fee for one transaction. It is turned into a rate as though
    // that total were paid for 1000 virtual bytes, which gives the two values a common unit to
    // compare.
    const CTxFeeRate ceiling(wallet.m_max_tx_fee, 1000, 0);
    // Zero switches the fixed rate off, whatever the limits.
    if (rate.GetRate() != 0) {
        const CTxFeeRate relay_min = wallet.chain().relayMinFeeRate();
        // Each bound is inclusive for the caller: a rate equal to the relay minimum, the wallet
        // minimum or the ceiling is accepted. The order decides which message appears when a rate
        // is below both minimums.
        if (rate < relay_min) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    tinyformat::composeText("txfee cannot be less than min relay tx fee (%s)",
                                                            relay_min.ToText()));
        }
        if (rate < wallet.m_minimum_fee_rate) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    tinyformat::composeText("txfee cannot be less than wallet min fee (%s)",
                                                            wallet.m_minimum_fee_rate.ToText()));
        }
        if (rate > ceiling) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    tinyformat::composeText("txfee cannot be more than wallet max tx fee (%s)",
                                                            ceiling.ToText()));
        }
    }
    // Reached only when the rate is zero or within all limits, so a refused call leaves the
    // earlier setting in force. The wallet lock taken above covers the write.
    wallet.m_user_fee_rate = rate;
    return true;
}

// Translates the bumper's result into the code an RPC client sees. The caller uses it only after
// testing that the result is not OK; OK has no case of its own and would fall into the default
// with every value not named here.
int FeeBumpRPCCode(FeeBumpResult result)
{
    switch (result) {
    case FeeBumpResult::BAD_ADDRESS_OR_KEY:
        return RPC_INVALID_ADDRESS_OR_KEY;
    case FeeBumpResult::BAD_REQUEST:
        return RPC_INVALID_REQUEST;
    case FeeBumpResult::BAD_PARAMETER:
        return RPC_INVALID_PARAMETER;
    case FeeBumpResult::WALLET_FAILURE:
        return RPC_WALLET_ERROR;
    default:
        return RPC_MISC_ERROR;
    }
}

// The bumper's first message; one of ours when it left none.
std::string FirstFeeBumpError(const std::vector<BilingualText>& errors, const std::string& fallback)
{
    return errors.empty() ? fallback : errors.front().original;
}

UniValue SendHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const UniValue& params = request.params;
    // Types are checked before the wallet is looked up. The first and fourth are left open because
    // outputs may be an array or a dictionary and a fee rate may be a number or a string; both are
    // read by parsers further on.
    CheckParamTypes(params, ParamTypes{ExpectedJsonType::Any(), UniValue::VNUM, UniValue::VSTR,
                                       ExpectedJsonType::Any(), UniValue::VOBJ},
                    /*allow_null=*/true);
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;

    // A copy, since the positional arguments are merged into it below while the request stays as
    // it was. From there on the options object is the one source for the fee settings.
    UniValue options = params[4].isNull() ? UniValue(UniValue::VOBJ) : params[4];
    // The two settings travel together: naming either in the options forbids both as arguments.
    // With estimate_mode in the options and conf_target as an argument, the call fails instead of
    // mixing the sources.
    if (options.exists("conf_target") || options.exists("estimate_mode")) {
        if (!params[1].isNull() || !params[2].isNull()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Pass conf_target and estimate_mode either as arguments or "
                                                           "in the options object, but not both");
        }
    } else {
        // Pushed even when null. The funding step allows null fields and treats these as not
        // given, so no separate test is needed.
        options.pushKV("conf_target", params[1]);
        options.pushKV("estimate_mode", params[2]);
    }
    if (options.exists("fee_rate")) {
        if (!params[3].isNull()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Pass the fee_rate either as an argument, or in the options object, but not both");
        }
    } else {
        options.pushKV("fee_rate", params[3]);
    }
    // Here a target needs an explicit mode. The arguments 6 economical pass; 6 alone, or 6 with
    // "unset", is refused. Without a target the mode is left for ApplyFeeOptions to judge.
    if (!options["conf_target"].isNull() &&
        (options["estimate_mode"].isNull() || options["estimate_mode"].get_str() == "unset")) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Specify estimate_mode");
    }
    // The funding step shared with the older methods would accept these spellings, so send has to
    // turn them away itself. Each message names the spelling to use; for feeRate it also points
    // out the other unit.
    static const std::vector<std::pair<std::string, std::string>> camel_case_keys{
        {"feeRate", "Use fee_rate (" + CURRENCY_BASE_UNIT + "/vB) instead of feeRate"},
        {"changeAddress", "Use change_address"},
        {"changePosition", "Use change_position"},
        {"includeWatching", "Use include_watching"},
        {"lockUnspents", "Use lock_unspents"},
        {"subtractFeeFromOutputs", "Use subtract_fee_from_outputs"},
    };
    for (const auto& [key, message] : camel_case_keys) {
        if (options.exists(key)) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, message);
    }
    // Read before the type check in the funding step, so here the getter itself is what rejects a
    // value that is not a boolean.
    const bool psbt_requested = options.exists("psbt") && options["psbt"].get_bool();
    // Needed already now, because the replacement signal is part of the inputs that
    // BuildRawTransaction makes. The funding step reads the same option once more for the inputs
    // the wallet adds.
    bool replaceable = wallet.m_opt_in_rbf;
    if (options.exists("replaceable")) replaceable = options["replaceable"].get_bool();

    // Missing inputs or locktime are passed as null. Funding then works on this transaction in
    // place.
    CMutableTransaction raw = BuildRawTransaction(options["inputs"], params[0], options["locktime"], replaceable);
    CoinControlSettings coin_control;
    // Without given inputs the wallet must select some; with given inputs it adds none unless
    // add_inputs says so. This must precede the funding call, which lets the option override it.
    coin_control.m_add_unselected = raw.vin.empty();
    CAmount fee = 0;
    int32_t change_position = -1;
    // The guard takes over the returned list at once. If filling, finalizing or committing fails
    // below, the coins that this call locked are released again.
    FundedInputLocks locks(wallet, FundTransactionWithOptions(wallet, raw, fee, change_position, options, coin_control,
                                                              /*override_min_fee=*/false));
    const bool add_to_wallet = options.exists("add_to_wallet") ? options["add_to_wallet"].get_bool() : true;

    // Built from the funded transaction, so this line has to follow the funding: later changes to
    // raw would not reach the PSBT.
    Psbt psbt(raw);
    bool complete = true;
    // Adds what the wallet knows about the inputs and signs those it can. Derivation paths are
    // left out. Inputs that cannot be signed are no error; they show up as an incomplete result.
    const TransactionError error = wallet.FillPartialTransaction(psbt, complete, /*sighash=*/1, /*sign=*/true,
                                                                 /*include_key_paths=*/false);
    if (error != TransactionError::OK) throw MakeTransactionRPCError(error);
    CMutableTransaction final_tx;
    // Replaces the wallet's verdict with the one that counts here: whether a final transaction can
    // be taken out of the PSBT. Only when this is true does final_tx hold something usable.
    complete = FinalizeAndExtractPsbt(psbt, final_tx);

    UniValue result(UniValue::VOBJ);
    // Three reasons to return the PSBT: it was asked for, signatures are still missing, or the
    // transaction is not going into the wallet. In the plain case of a complete transaction being
    // sent, none holds and the field is absent.
    if (psbt_requested || !complete || !add_to_wallet) result.pushKV("psbt", PsbtToBase64(psbt));
    if (complete) {
        const CTransactionRef tx = MakeTransactionRef(std::move(final_tx));
        result.pushKV("txid", tx->GetHash().ToHex());
        // Asking for a PSBT wins over add_to_wallet. With psbt true and all signatures present the
        // result has psbt, txid and hex and nothing is committed; with neither option set it has
        // txid and complete, and the transaction is committed.
        if (add_to_wallet && !psbt_requested) {
            wallet.CommitTransaction(tx, {}, {});
        } else {
            result.pushKV("hex", TransactionToHex(*tx));
        }
    }
    result.pushKV("complete", complete);
    // After the commit and after the result is filled, so that a failure in either still releases
    // the locks.
    locks.Keep();
    return result;
}

UniValue FundRawTransactionHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const UniValue& params = request.params;
    CheckParamTypes(params, ParamTypes{UniValue::VSTR, ExpectedJsonType::Any(), UniValue::VBOOL});

    // Without "iswitness" both readings are tried.
    const bool try_witness = params[2].isNull() || params[2].get_bool();
    // Together with the line before: true tries only the witness form, false only the form without
    // it. At least one reading is thus allowed in each case.
    const bool try_no_witness = params[2].isNull() || !params[2].get_bool();
    // The hex goes in whole, existing inputs and outputs included; the funding below adds to this
    // object.
    CMutableTransaction tx = DecodeTransactionHex(params[0], try_no_witness, try_witness, "TX decode failed");

    CoinControlSettings coin_control;
    // Unlike send and walletcreatefundedpsbt, this starts as true even when the transaction
    // already has inputs, which agrees with the default shown for add_inputs in the help. The
    // option can still turn it off.
    coin_control.m_add_unselected = true;
    CAmount fee = 0;
    int32_t change_position = -1;
    // The options may be null or the older boolean form here, which the funding step handles. The
    // true for override_min_fee makes a fee_rate behave like feeRate with respect to
    // m_override_fee_rate.
    FundedInputLocks locks(wallet, FundTransactionWithOptions(wallet, tx, fee, change_position, params[1], coin_control,
                                                              /*override_min_fee=*/true));
    UniValue result(UniValue::VOBJ);
    // The transaction is returned with its new inputs unsigned, and nothing is stored in the
    // wallet. Signatures that were in the input may no longer fit, as the inputs and outputs have
    // changed.
    result.pushKV("hex", TransactionToHex(CTransaction(tx)));
    result.pushKV("fee", AmountToUniValue(fee));
    result.pushKV("changepos", change_position);
    // From here on the selected coins stay locked if the caller asked for it, since the
    // transaction that uses them has now been handed out.
    locks.Keep();
    return result;
}

UniValue WalletCreateFundedPsbtHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const UniValue& params = request.params;
    CheckParamTypes(params,
                    ParamTypes{UniValue::VARR, ExpectedJsonType::Any(), UniValue::VNUM, UniValue::VOBJ, UniValue::VBOOL},
                    /*allow_null=*/true);

    // The raw transaction is built before the funding step reads the options, yet its inputs
    // already need to signal replacement or not. This one option is therefore read ahead of the
    // others.
    bool replaceable = wallet.m_opt_in_rbf;
    // Indexing is fine when the options are missing: a null UniValue yields null for a key, and
    // the wallet default stays.
    const UniValue& replaceable_option = params[3]["replaceable"];
    if (!replaceable_option.isNull()) {
        // The full check of the options comes only inside the funding step, so the type of this
        // early read is checked by hand.
        CheckValueType(replaceable_option, UniValue::VBOOL);
        replaceable = replaceable_option.get_bool();
    }
    CMutableTransaction raw = BuildRawTransaction(params[0], params[1], params[2], replaceable);
    CoinControlSettings coin_control;
    // Same rule as in send: given inputs are taken as the complete set unless add_inputs is true,
    // and an empty list lets the wallet choose.
    coin_control.m_add_unselected = raw.vin.empty();
    CAmount fee = 0;
    int32_t change_position = -1;
    FundedInputLocks locks(wallet, FundTransactionWithOptions(wallet, raw, fee, change_position, params[3], coin_control,
                                                              /*override_min_fee=*/true));

    Psbt psbt(raw);
    bool complete = true;
    const bool key_paths = params[4].isNull() ? true : params[4].get_bool();
    // With signing off, this only adds the data a signer needs and, if wanted, the derivation
    // paths. The complete flag has to be passed but is not part of this method's result.
    const TransactionError error =
        wallet.FillPartialTransaction(psbt, complete, /*sighash=*/1, /*sign=*/false, key_paths);
    if (error != TransactionError::OK) throw MakeTransactionRPCError(error);

    UniValue result(UniValue::VOBJ);
    result.pushKV("psbt", PsbtToBase64(psbt));
    result.pushKV("fee", AmountToUniValue(fee));
    result.pushKV("changepos", change_position);
    // Until this line a failure to fill or serialize the PSBT would release the coins; the caller
    // would never have received anything that spends them.
    locks.Keep();
    return result;
}

UniValue SignRawTransactionWithWalletHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const UniValue& params = request.params;
    CheckParamTypes(params, ParamTypes{UniValue::VSTR, UniValue::VARR, UniValue::VSTR}, /*allow_null=*/true);
    // Only the witness reading is tried, since a transaction to be signed must have inputs. The
    // ambiguity that fundrawtransaction has to deal with arises for transactions without any.
    CMutableTransaction tx = DecodeTransactionHex(params[0], /*try_no_witness=*/false, /*try_witness=*/true,
                                                  "TX decode failed. Make sure the tx has at least one input.");

    // Held while the keys are in use, so that nobody locks the wallet under the signing.
    WalletLock lock(wallet.GetWalletMutex());
    RequireUnlockedWallet(wallet);

    std::map<COutPoint, ChainCoin> coins;
    // Indexing the map is the whole purpose of the statement: it creates an empty entry per spent
    // output, and the keys then tell lookupCoins what to look for. Inputs naming the same output
    // share an entry.
    for (const CTxIn& input : tx.vin) coins[input.prevout];
    wallet.chain().lookupCoins(coins);
    // Applied after the node's own lookup, so outputs that the node does not know yet can be
    // supplied by the caller. Signing needs their scripts, and for witness inputs the amounts as
    // well.
    ReadPrevoutCoins(params[1], coins);
    const int sighash = SighashTypeFromString(params[2]);

    std::map<int, std::string> input_errors;
    // A false result is not thrown. Signing part of the inputs is a normal outcome when others
    // hold the remaining keys, so the partly signed transaction is returned together with the
    // errors per input index.
    const bool complete = wallet.SignInputs(tx, coins, sighash, input_errors);
    UniValue result(UniValue::VOBJ);
    ReportSigningResult(tx, complete, coins, input_errors, result);
    return result;
}

UniValue WalletProcessPsbtHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const UniValue& params = request.params;
    CheckParamTypes(params, ParamTypes{UniValue::VSTR, UniValue::VBOOL, UniValue::VSTR});

    Psbt psbt;
    std::string decode_error;
    // The decoder leaves its reason in decode_error, which is appended to the message; psbt is
    // used only after it succeeded.
    if (!PsbtFromBase64(psbt, params[0].get_str(), decode_error)) {
        throw BuildJSONRPCError(RPC_DESERIALIZATION_ERROR,
                                tinyformat::composeText("TX decode failed %s", decode_error));
    }
    // Resolved before the PSBT is filled, so an unknown name fails without any signing having been
    // done.
    const int sighash = SighashTypeFromString(params[2]);
    // Missing means true, as for the derivation paths below. With false the method only adds
    // information about the inputs.
    const bool sign = params[1].isNull() ? true : params[1].get_bool();
    const bool key_paths = params[3].isNull() ? true : params[3].get_bool();

    bool complete = true;
    // Updates the PSBT in place and reports through complete whether all signatures are there.
    // Incomplete is a regular result; only an actual error, such as a mismatch in the data, is
    // turned into an exception.
    const TransactionError error = wallet.FillPartialTransaction(psbt, complete, sighash, sign, key_paths);
    if (error != TransactionError::OK) throw MakeTransactionRPCError(error);

    UniValue result(UniValue::VOBJ);
    result.pushKV("psbt", PsbtToBase64(psbt));
    result.pushKV("complete", complete);
    return result;
}

// The redeem and witness scripts behind a transparent output, as far as the provider
// knows them.
void AddSpendingScripts(const CScript& script, const DestinationVariant& dest, const SigningProvider& provider,
                        UniValue& entry)
{
    // Shared by the direct and the wrapped witness case. It adds nothing when the provider does
    // not know the script, so a missing field means unknown, not empty.
    const auto lookup_witness_script = [&](const WitnessV0ScriptHash& hash) {
        CScript witness_script;
        if (provider.LookupScript(ScriptIdFromWitnessScriptHash(hash), witness_script)) {
            entry.pushKV("witnessScript", EncodeHex(std::span<const unsigned char>(witness_script.begin(), witness_script.end())));
        }
    };
    // The variant access below relies on dest having been taken from this same script: a
    // script-hash template yields a ScriptHash. A dest from elsewhere would make std::get throw.
    if (script.IsScriptHashTemplate()) {
        CScript redeem_script;
        // Without the redeem script there is no telling whether a witness script lies beneath it,
        // so the search ends here.
        if (!provider.LookupScript(ScriptIdFromScriptHash(std::get<ScriptHash>(dest)), redeem_script)) return;
        entry.pushKV("redeemScript", EncodeHex(std::span<const unsigned char>(redeem_script.begin(), redeem_script.end())));
        // The P2SH-P2WSH case: the redeem script is itself a witness program that holds the hash
        // of the real script. Both fields are then reported, for example redeemScript with the
        // program and witnessScript with the multisig script behind it.
        if (redeem_script.IsWitnessScriptHashTemplate()) {
            DestinationVariant witness_dest;
            const bool extracted = DestinationFromScript(redeem_script, witness_dest);
            // The template test just above has already established the form, so a failure here
            // would be a contradiction in the program, not bad input.
            INTERNAL_CHECK(extracted);
            lookup_witness_script(std::get<WitnessV0ScriptHash>(witness_dest));
        }
    } else if (script.IsWitnessScriptHashTemplate()) {
        lookup_witness_script(std::get<WitnessV0ScriptHash>(dest));
    }
}

UniValue ListUnspentHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const UniValue& params = request.params;

    // Each argument has a default and is type-checked only when given, so a null in any position
    // keeps the default. Both depth limits are inclusive according to the help.
    int min_depth = 1;
    if (!params[0].isNull()) {
        CheckValueType(params[0], UniValue::VNUM);
        min_depth = params[0].get_int();
    }
    int max_depth = DEFAULT_MAX_DEPTH;
    if (!params[1].isNull()) {
        CheckValueType(params[1], UniValue::VNUM);
        max_depth = params[1].get_int();
    }
    // An empty set means no filter. An empty array argument therefore lists everything, as in the
    // help example that passes '[]' to reach the later arguments.
    std::set<DestinationVariant> destinations;
    if (!params[2].isNull()) {
        CheckValueType(params[2], UniValue::VARR);
        for (const UniValue& element : params[2].getValues()) {
            const std::string& text = element.get_str();
            const DestinationVariant dest = ParseDestination(text);
            if (!IsValidDestination(dest)) {
                throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: " + text);
            }
            // Compared as parsed destinations, so the same address in two spellings is refused as
            // a duplicate.
            if (!destinations.insert(dest).second) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + text);
            }
        }
    }
    bool include_unsafe = true;
    if (!params[3].isNull()) {
        CheckValueType(params[3], UniValue::VBOOL);
        include_unsafe = params[3].get_bool();
    }
    // These defaults amount to no restriction: every amount fits between zero and MAX_MONEY, the
    // sum to be reached is the largest possible, and a count of zero stands for unlimited.
    CAmount min_amount = 0;
    CAmount max_amount = MAX_MONEY;
    CAmount min_sum = MAX_MONEY;
    uint64_t max_count = 0;
    if (!params[4].isNull()) {
        const UniValue& query = params[4].get_obj();
        // The amounts are left open in type for ParseAmountValue, which takes numbers and strings.
        // The count is fixed to a number, since it is read with an integer getter.
        CheckObjectFieldTypes(query,
                              {{"minimumAmount", ExpectedJsonType::Any()},
                               {"maximumAmount", ExpectedJsonType::Any()},
                               {"minimumSumAmount", ExpectedJsonType::Any()},
                               {"maximumCount", UniValue::VNUM}},
                              /*allow_null=*/true, /*strict=*/true);
        if (query.exists("minimumAmount")) min_amount = ParseAmountValue(query["minimumAmount"]);
        if (query.exists("maximumAmount")) max_amount = ParseAmountValue(query["maximumAmount"]);
        if (query.exists("minimumSumAmount")) min_sum = ParseAmountValue(query["minimumSumAmount"]);
        // Compared unsigned: a negative count sets no limit.
        if (query.exists("maximumCount")) max_count = static_cast<uint64_t>(query["maximumCount"].get_int64());
    }

    wallet.WaitUntilSyncedToChainTip();
    // One lock for gathering and describing: the outputs point into the wallet's records.
    WalletLock lock(wallet.GetWalletMutex());
    std::vector<WalletOutput> outputs;
    CoinControlSettings coin_control;
    // Turned off so that coins on already used addresses are listed too. A wallet with the
    // avoid-reuse flag marks them through the "reused" field instead of hiding them.
    coin_control.m_avoid_reuse = false;
    coin_control.m_min_depth = min_depth;
    coin_control.m_max_depth = max_depth;
    // The second parameter asks for safe coins only, hence the negation of include_unsafe.
    // Filtering by depth, amount, sum and count all happens in here; only the address filter is
    // applied below, so maximumCount counts coins before that filter.
    wallet.GatherAvailableCoins(outputs, !include_unsafe, &coin_control, min_amount, max_amount, min_sum, max_count);
    const bool avoid_reuse = wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    UniValue results(UniValue::VARR);
    for (const WalletOutput& output : outputs) {
        // An output is either a transparent COutput or an MWOutput from the MWEB side. A null
        // pointer means the latter and is the test used throughout the loop; std::get on the other
        // alternative is valid only then.
        const COutput* coin = std::get_if<COutput>(&output);
        const CWalletTx& wtx = coin != nullptr ? *coin->m_tx : *std::get<MWOutput>(output).m_tx;
        DestinationVariant dest;
        bool valid = true;
        if (coin == nullptr) {
            // An MWEB output has its address stored with it. A transparent one has only a script,
            // from which no destination may be obtainable; valid then turns false and the address
            // fields are left out.
            dest = std::get<MWOutput>(output).m_address;
        } else {
            valid = DestinationFromScript(wtx.tx->vout[coin->m_position].scriptPubKey, dest);
        }
        // With a filter set, an output without a destination cannot match and is skipped. Without
        // one it stays in the list and simply has no "address".
        if (!destinations.empty() && (!valid || destinations.count(dest) == 0)) continue;

        UniValue entry(UniValue::VOBJ);
        entry.pushKV("txid", wtx.GetHash().ToHex());
        entry.pushKV("amount", AmountToUniValue(GetWalletOutputAmount(output)));
        entry.pushKV("confirmations", coin != nullptr ? coin->m_depth : std::get<MWOutput>(output).m_depth);
        // MWEB outputs are reported as spendable throughout, while transparent ones carry their
        // own flag, which is false for coins the wallet merely watches.
        entry.pushKV("spendable", coin == nullptr || coin->m_spendable);
        if (valid) {
            entry.pushKV("address", FormatDestination(dest));
            // Change is kept out of the lookup, so the label is present only for addresses that
            // the user has in the address book.
            if (const AddressBookEntry* book = wallet.LookupAddressBookEntry(dest, /*allow_change=*/false)) {
                entry.pushKV("label", book->m_label);
            }
        }
        // An MWEB entry is finished at this point. All fields below derive from a position in the
        // transaction's outputs and a scriptPubKey, which this kind does not have.
        if (coin == nullptr) {
            results.push_back(entry);
            continue;
        }

        const CTxOut& txout = wtx.tx->vout[coin->m_position];
        const CScript& script = txout.scriptPubKey;
        entry.pushKV("vout", static_cast<uint64_t>(coin->m_position));
        entry.pushKV("scriptPubKey", EncodeHex(std::span<const unsigned char>(script.begin(), script.end())));
        entry.pushKV("solvable", coin->m_solvable);
        // May be null, which both uses below test for. It knows the public keys and scripts needed
        // to describe the output.
        const std::unique_ptr<SigningProvider> provider = wallet.MakeSolvingProvider(ScriptOrStealthAddress(script));
        // A descriptor can be deduced only where the wallet knows the structure behind the script;
        // for an output that is not solvable the field is absent.
        if (coin->m_solvable && provider) {
            entry.pushKV("desc", DeduceDescriptor(ScriptOrStealthAddress(script), *provider)->Render());
        }
        // Present only for wallets with the flag, since the question has no meaning elsewhere. The
        // check is given the output together with its outpoint, put together here from transaction
        // id and position.
        if (avoid_reuse) {
            entry.pushKV("reused",
                         wallet.IsOutputToUsedAddress(CTxOutRef(COutPoint(wtx.tx->GetHash(), coin->m_position), txout)));
        }
        entry.pushKV("safe", coin->m_safe);
        // Needs valid, because the helper takes the destination apart by the type that matches the
        // script.
        if (valid && provider) AddSpendingScripts(script, dest, *provider, entry);
        results.push_back(entry);
    }
    return results;
}

UniValue LockUnspentHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    wallet.WaitUntilSyncedToChainTip();
    WalletLock lock(wallet.GetWalletMutex());
    const UniValue& params = request.params;

    CheckValueType(params[0], UniValue::VBOOL);
    const bool unlock = params[0].get_bool();
    // Without a list the call concerns all outputs. Unlocking then releases every lock; locking
    // has nothing to act on and changes nothing, yet still reports true.
    if (params[1].isNull()) {
        if (unlock) wallet.UnlockAllOutputs();
        return true;
    }
    CheckValueType(params[1], UniValue::VARR);

    // Every element is checked before anything changes.
    std::vector<COutPoint> outpoints;
    for (const UniValue& element : params[1].getValues()) {
        const UniValue& object = element.get_obj();
        CheckObjectFieldTypes(object, {{"txid", UniValue::VSTR}, {"vout", UniValue::VNUM}});
        const uint256 txid = ParseHashField(object, "txid");
        const int vout = object["vout"].get_int();
        // Tested before the value is cast to unsigned, where -1 would become a very large index.
        if (vout < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
        // Only transactions in the wallet are accepted, because the bounds test below needs the
        // transaction's outputs and a lock is of use only for the wallet's own coins.
        const auto it = wallet.mapWallet.find(txid);
        if (it == wallet.mapWallet.end()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, unknown transaction");
        }
        // Valid positions run from 0 to one less than the number of outputs: with two outputs, 2
        // is refused.
        if (static_cast<std::size_t>(vout) >= it->second.tx->vout.size()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout index out of bounds");
        }
        const COutPoint outpoint(txid, static_cast<uint32_t>(vout));
        // Spent outputs are refused in both directions. The mutex held since the start keeps this
        // true until the second loop has run.
        if (wallet.IsOutputSpent(OutputIndex(outpoint))) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected unspent output");
        }
        // The request has to describe a change: unlocking what is not locked, or locking what is,
        // counts as an error and not as already done. One such element makes the entire call fail.
        const bool locked = wallet.IsOutputLocked(OutputIndex(outpoint));
        if (unlock && !locked) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected locked output");
        if (!unlock && locked) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, output already locked");
        outpoints.push_back(outpoint);
    }
    // Runs only when every element has passed, so the call either applies the full list or leaves
    // the locks as they were.
    for (const COutPoint& outpoint : outpoints) {
        if (unlock) {
            wallet.UnlockOutput(OutputIndex(outpoint));
        } else {
            wallet.LockOutput(OutputIndex(outpoint));
        }
    }
    return true;
}

UniValue ListLockUnspentHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    WalletLock lock(wallet.GetWalletMutex());

    std::vector<OutputIndex> locked;
    // Taken under the wallet lock and copied into a local list, which may be empty; the result is
    // then an empty array.
    wallet.LockedCoinList(locked);
    UniValue results(UniValue::VARR);
    for (const OutputIndex& output : locked) {
        UniValue entry(UniValue::VOBJ);
        // Locked outputs come in two kinds with different names: a transparent one is given by
        // txid and vout, an MWEB one by a single id. The fields present therefore tell a reader
        // which kind an entry is.
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&output)) {
            entry.pushKV("txid", outpoint->hash.ToHex());
            entry.pushKV("vout", static_cast<uint64_t>(outpoint->n));
        } else {
            // An MWEB output id in its stored byte order.
            const mw::Hash& id = std::get<mw::Hash>(output);
            entry.pushKV("mweb_out", EncodeHex(id.data(), id.size()));
        }
        results.push_back(entry);
    }
    return results;
}

UniValue AbandonTransactionHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    wallet.WaitUntilSyncedToChainTip();
    WalletLock lock(wallet.GetWalletMutex());

    const uint256 txid = ParseHashValue(request.params[0], "txid");
    // Tested separately so that an unknown id gets its own message. Both refusals carry the same
    // code and differ only in their text.
    if (wallet.mapWallet.count(txid) == 0) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    // The wallet decides whether the transaction may be abandoned and reports a refusal as false.
    // The lock held since above makes the lookup and the marking one step.
    if (!wallet.MarkTransactionAbandoned(txid)) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not eligible for abandonment");
    }
    // There is nothing to report beyond success, so the result is JSON null.
    return NullUniValue;
}

// One description for both bump methods; the PSBT form is chosen by the name.
RPCHelpMan BuildBumpFeeHelp(const std::string& method)
{
    // Any name other than "psbtbumpfee" selects the signing form, so the string passed by the two
    // small functions further down decides both the help text and the behaviour of the lambda.
    const bool want_psbt = method == "psbtbumpfee";
    // Used twice. It opens with a line break so that it stands apart in the main description;
    // inside the fee_rate option the first character is cut off with substr(1), because a break is
    // already there.
    const std::string fee_rate_warning =
        "\nWARNING: before version 0.21, fee_rate was in " + CURRENCY_TICKER + "/kvB. As of 0.21, fee_rate is in " +
        CURRENCY_BASE_UNIT + "/vB.\n";
    std::vector<RPCResult> result_keys;
    result_keys.push_back({RPCResult::Type::STR, "psbt",
                           "The base64-encoded unsigned PSBT of the new transaction." +
                               std::string(want_psbt ? "" : " Only returned when wallet private keys are disabled. "
                                                            "(DEPRECATED)")});
    // The list is assembled step by step because only bumpfee can return a transaction id;
    // psbtbumpfee never gets that far and does not document the field.
    if (!want_psbt) {
        result_keys.push_back({RPCResult::Type::STR_HEX, "txid",
                               "The id of the new transaction. Only returned when wallet private keys are enabled."});
    }
    result_keys.push_back({RPCResult::Type::STR_AMOUNT, "origfee", "The fee of the replaced transaction."});
    result_keys.push_back({RPCResult::Type::STR_AMOUNT, "fee", "The fee of the new transaction."});
    result_keys.push_back({RPCResult::Type::ARR, "errors", "Errors encountered during processing (may be empty).",
                           {{RPCResult::Type::STR, "", ""}}});

    // The lambda captures want_psbt by value. It runs after this function has returned, so a
    // reference to the local would be dangling by then.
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
        [want_psbt](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            // Per request: the description is built afresh for every one.
            bool psbt_mode = want_psbt;
            // A wallet without private keys cannot sign a replacement, so bumpfee has nothing to
            // commit for it. It is refused unless the deprecated behaviour was enabled, in which
            // case the call continues as if psbtbumpfee had been used.
            if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !psbt_mode) {
                if (!wallet.chain().isDeprecatedRpcEnabled("bumpfee")) {
                    throw BuildJSONRPCError(RPC_METHOD_DEPRECATED,
                                            "Using bumpfee with wallets that have private keys disabled is "
                                            "deprecated. Use psbtbumpfee instead or restart tolvamered with "
                                            "-deprecatedrpc=bumpfee. This functionality will be removed in 0.22");
                }
                // Switches the local copy, not the captured value, which is const inside the
                // lambda.
                psbt_mode = true;
            }
            const UniValue& params = request.params;
            CheckParamTypes(params, ParamTypes{UniValue::VSTR, UniValue::VOBJ});
            const uint256 txid = ParseHashValue(params[0], "txid");

            CoinControlSettings coin_control;
            // For a wallet without private keys the coins to add are watch-only, so they have to
            // be admitted or no input could be found.
            coin_control.m_include_watch_only = wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
            // A replacement stays replaceable unless the options say otherwise. As the setting is
            // already decided here, the rule in ApplyFeeOptions about explicit rates has no
            // further effect on this path.
            coin_control.m_replaceable = true;
            if (!params[1].isNull()) {
                const UniValue& options = params[1];
                // The older spelling confTarget has to be listed even though the help does not
                // show it; it is still accepted alone, but not beside the newer one.
                CheckObjectFieldTypes(options,
                                      {{"confTarget", UniValue::VNUM},
                                       {"conf_target", UniValue::VNUM},
                                       {"estimate_mode", UniValue::VSTR},
                                       {"fee_rate", ExpectedJsonType::Any()},
                                       {"replaceable", UniValue::VBOOL}},
                                      /*allow_null=*/true, /*strict=*/true);
                if (options.exists("confTarget") && options.exists("conf_target")) {
                    throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                            "confTarget and conf_target options should not both be set. Use "
                                            "conf_target (confTarget is deprecated).");
                }
                // The order of the two names does not matter here, as the check above has excluded
                // having both. If neither is present the result is null, which means no target.
                const UniValue& conf_target = FirstPresent(options, "confTarget", "conf_target");
                if (options.exists("replaceable")) coin_control.m_replaceable = options["replaceable"].get_bool();
                // Takes the target separately rather than from the options, since it may have come
                // under either name. A fee_rate together with a target is refused inside.
                ApplyFeeOptions(wallet, coin_control, conf_target, options["estimate_mode"], options["fee_rate"],
                                /*override_min_fee=*/false);
            }

            wallet.WaitUntilSyncedToChainTip();
            WalletLock lock(wallet.GetWalletMutex());
            // Required in both modes, after the lock is taken, so the wallet cannot be locked
            // between this test and the signing.
            RequireUnlockedWallet(wallet);

            std::vector<BilingualText> errors;
            CAmount old_fee = 0;
            CAmount new_fee = 0;
            CMutableTransaction replacement;
            // Only builds the replacement and reports both fees; the wallet's record of the
            // original is changed no earlier than by the commit below. The original is identified
            // by its id.
            const FeeBumpResult built =
                BuildFeeBumpTransaction(wallet, txid, coin_control, errors, old_fee, new_fee, replacement);
            if (built != FeeBumpResult::OK) {
                // The bumper words every refusal but an output whose destination it cannot tell.
                throw BuildJSONRPCError(
                    FeeBumpRPCCode(built),
                    FirstFeeBumpError(errors, "Unable to determine the destination of an output of the transaction"));
            }

            UniValue result(UniValue::VOBJ);
            if (psbt_mode) {
                Psbt psbt(replacement);
                // Starts as false and must stay so: without signing, a replacement made of the
                // wallet's inputs cannot be complete. The two checks state this as conditions of
                // the program, not as errors a user could cause.
                bool complete = false;
                const TransactionError err = wallet.FillPartialTransaction(psbt, complete, /*sighash=*/1,
                                                                           /*sign=*/false, /*include_key_paths=*/true);
                INTERNAL_CHECK(err == TransactionError::OK);
                INTERNAL_CHECK(!complete);
                result.pushKV("psbt", PsbtToBase64(psbt));
            } else {
                // Signing comes after building because the amounts and inputs must be final; a
                // change afterwards would invalidate the signatures.
                if (!SignFeeBumpTransaction(wallet, replacement)) {
                    throw BuildJSONRPCError(RPC_WALLET_ERROR, "Can't sign transaction.");
                }
                uint256 new_txid;
                // Passes the original's id along with the replacement, so the wallet can tie the
                // two together. The replacement is moved and must not be used after this; its id
                // comes back through new_txid.
                if (CommitFeeBumpTransaction(wallet, txid, std::move(replacement), errors, new_txid) !=
                    FeeBumpResult::OK) {
                    throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                            FirstFeeBumpError(errors, "Unable to commit the replacement transaction"));
                }
                result.pushKV("txid", new_txid.ToHex());
            }
            // Reported in both modes, so a caller can compare the fee before and after without
            // looking up either transaction.
            result.pushKV("origfee", AmountToUniValue(old_fee));
            result.pushKV("fee", AmountToUniValue(new_fee));
            UniValue error_texts(UniValue::VARR);
            // Messages can be present although the call succeeded, which is why they are returned
            // and not thrown. The untranslated text is used, as in the exceptions above.
            for (const BilingualText& error : errors) error_texts.push_back(error.original);
            result.pushKV("errors", error_texts);
            return result;
        }};
}

} // namespace

// Stands outside the unnamed namespace, so other source files can use it as well. The two flags
// choose which serializations are tried, and the caller supplies the error text because each
// method gives its own advice. A value that is not a string already fails in get_str.
CMutableTransaction DecodeTransactionHex(const UniValue& hex, bool try_no_witness, bool try_witness,
                                         const std::string& error)
{
    CMutableTransaction tx;
    if (!TransactionFromHex(tx, hex.get_str(), try_no_witness, try_witness)) {
        throw BuildJSONRPCError(RPC_DESERIALIZATION_ERROR, error);
    }
    return tx;
}

// ---- Sending

RPCHelpMan sendtoaddress()
{
    // The example address is quoted once here for use in shell examples; the named-argument form
    // puts it after "address=".
    const std::string address = "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
    // The order of the arguments is a contract with SendToAddressHandler, which reads them by
    // position from 0 to 10. A new argument therefore belongs at the end, or every index after it
    // moves, as it would for callers who pass arguments by position.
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
        SendToAddressHandler};
}

RPCHelpMan sendmany()
{
    // The object is written as a shell word in double quotes, so its inner quotes are escaped. It
    // gives 0.01 to the first example address and 0.02 to the second; the JSON-RPC example spells
    // the same object without escapes.
    const std::string amounts = "\"{\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\":0.01,\\\"" + HELP_EXAMPLE_ADDRESSES[1] +
                                "\\\":0.02}\"";
    // SendManyHandler reads positions 0, 1 and 3 to 9. Position 2, minconf, is documented as
    // ignored but must stay in the list, or all later arguments would shift by one.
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
        SendManyHandler};
}

RPCHelpMan settxfee()
{
    // The amount is per 1000 virtual bytes in whole coins, whereas the fee_rate argument of the
    // sending methods is in base units per virtual byte. Zero is the way to clear the setting, and
    // SetTxFeeHandler exempts it from the limits.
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
        SetTxFeeHandler};
}

RPCHelpMan send()
{
    const std::string address = "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
    // The fee settings appear twice, as arguments 1 to 3 and again in the options; SendHandler
    // merges them and refuses a setting given in both places. The options use snake_case only, and
    // the handler turns the camel-case spellings away.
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
                 {"include_watching", RPCArg::Type::BOOL, WATCHONLY_DEFAULT,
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
        SendHandler};
}

// ---- Fee bumps

RPCHelpMan bumpfee()
{
    // Only the name is passed; the shared builder derives the signing form from it. The two
    // methods must stay separate functions, as each registers under its own name.
    return BuildBumpFeeHelp("bumpfee");
}

RPCHelpMan psbtbumpfee()
{
    // The form that returns an unsigned PSBT for any wallet, with or without private keys, and so
    // is never subject to the deprecation check in the shared handler.
    return BuildBumpFeeHelp("psbtbumpfee");
}

// ---- Funding and signing

RPCHelpMan fundrawtransaction()
{
    // The options slot documents an object but also takes a boolean for older callers, which is
    // why FundRawTransactionHandler leaves that position open in its type check. The first
    // FundingOptions argument has to agree with the start value the handler gives
    // m_add_unselected.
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
        FundRawTransactionHandler};
}

RPCHelpMan walletcreatefundedpsbt()
{
    // Position 3 holds the options and position 4 the derivation path flag, as the handler reads
    // them. The documented add_inputs default of false concerns calls that give inputs; with an
    // empty list the handler starts from true, otherwise nothing could be funded.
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
        WalletCreateFundedPsbtHandler};
}

RPCHelpMan signrawtransactionwithwallet()
{
    // The optional second argument is for outputs the node cannot find by itself. Amounts matter
    // for witness inputs because their signatures commit to the value spent, which is why the help
    // asks for them there.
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
        SignRawTransactionWithWalletHandler};
}

RPCHelpMan walletprocesspsbt()
{
    // Four positions, read by WalletProcessPsbtHandler as 0 to 3. The two flags at positions 1 and
    // 3 default to true in the handler, matching the texts given here.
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
        WalletProcessPsbtHandler};
}

// ---- Spendable and locked coins

RPCHelpMan listunspent()
{
    // The two example addresses as a shell-quoted JSON array, used only by the command-line
    // example; the JSON-RPC one builds its own without the escapes.
    const std::string addresses = "\"[\\\"" + HELP_EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + HELP_EXAMPLE_ADDRESSES[1] +
                                  "\\\"]\"";
    // Several result fields are conditional. For MWEB outputs the handler stops after txid,
    // amount, confirmations, spendable, address and label, so vout, scriptPubKey and everything
    // derived from them are present for transparent outputs only.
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
        ListUnspentHandler};
}

RPCHelpMan lockunspent()
{
    // The first flag is inverted from what the method's name suggests: false locks and true
    // unlocks. LockUnspentHandler depends on that sense and treats a missing list differently in
    // each direction.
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
        LockUnspentHandler};
}

RPCHelpMan listlockunspent()
{
    // Takes no arguments, and so shares its examples with lockunspent but ends with a JSON-RPC
    // call of its own name. The fields described are those of transparent outputs; an MWEB output
    // is listed under "mweb_out" instead.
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
        ListLockUnspentHandler};
}

RPCHelpMan abandontransaction()
{
    // The handler distinguishes an id that the wallet does not hold from one that it holds but
    // will not abandon. Success is reported as null, which the result type NONE stands for.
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
        AbandonTransactionHandler};
}
