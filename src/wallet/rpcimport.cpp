/*
 * Implements the wallet RPC calls that bring keys, scripts, descriptors, dump files and proven
 * transactions into a wallet, and those that dump keys or abort a rescan. An import takes a rescan
 * reservation if it will scan, stores its data under the wallet mutex, leaves that locked block,
 * and then rescans while the reservation is still held. The two batch calls turn each request into
 * its own result object, rescan once from the lowest time, and afterwards replace the results the
 * scan could not cover. Shared helpers read JSON members, match scripts to supplied keys and
 * convert failures to RPC errors.
 */
#include <wallet/rpcimport.h>

#include <core_io.h>
#include <fs.h>
#include <key_io.h>
#include <merkleblock.h>
#include <outputtype.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/dump.h>
#include <wallet/rpcwallet.h>
#include <wallet/scan.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

using interfaces::FoundBlock;

// A failed internal check with the condition text given, where callers know the message.
#define CHECK_NAMED(condition, text)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            throw NonFatalCheckError(FormatInternalBugMessage(__FILE__, __LINE__, __func__, text)); \
        }                                                                                          \
    } while (false)

namespace {

// Raised by both request readers when the caller did not ask for watchonly but at least one key
// involved has no private key. It warns and does not refuse; the import goes on.
const std::string MISSING_KEYS_WARNING =
    "Some private keys are missing, outputs will be considered watchonly. If this is intentional, specify the "
    "watchonly flag.";
// The opposite mismatch: watchonly was asked for although a private key is there for each key
// involved. The flag changes nothing but which of these two warnings is given.
const std::string ALL_KEYS_WARNING =
    "All private keys are provided, outputs will be considered spendable. If this is intentional, do not specify "
    "the watchonly flag.";
const std::string IRRELEVANT_KEY_WARNING = "Ignoring irrelevant private key.";
// A legacy key manager stores nothing for a stealth address, and the wallet cannot find
// payments to one without its scan secret: such an import would watch nothing.
const std::string STEALTH_ADDRESS_REFUSAL = "Cannot watch an MWEB stealth address without its scan secret";
// Used for both kinds of descriptor import. A hardened child key cannot be derived from an
// extended public key, so such a descriptor expands only if it carries the private key.
const std::string HARDENED_EXPANSION_REFUSAL =
    "Cannot expand descriptor. Probably because of hardened derivations without private keys provided";

// A format string whose three numbers are filled in by ReplaceUnscannedResults in this order: the
// request's timestamp, the block time, the rescan window in seconds. A change to the text must
// keep three integer conversions in that order.
const std::string IMPORTMULTI_RESCAN_FAILURE =
    "Rescan failed for key with creation timestamp %d. There was an error reading a block from time %d, which is "
    "after or within %d seconds of key creation, and could contain transactions pertaining to the key. As a "
    "result, transactions and coins using this key may not appear in the wallet. This error could be caused by "
    "pruning or data corruption (see tolvamered log for details) and could be dealt with by downloading and "
    "rescanning the relevant blocks (see -reindex and -rescan options).";
// Takes the same three numbers in the same order as the importmulti text, since both pass through
// the same formatting call.
const std::string IMPORTDESCRIPTORS_RESCAN_FAILURE =
    "Rescan failed for descriptor with timestamp %d. There was an error reading a block from time %d, which is "
    "after or within %d seconds of key creation, and could contain transactions pertaining to the desc. As a "
    "result, transactions and coins using this desc may not appear in the wallet. This error could be caused by "
    "pruning or data corruption (see tolvamered log for details) and could be dealt with by downloading and "
    "rescanning the relevant blocks (see -reindex and -rescan options).";

// Builds the failed form of a batch result. ReplaceUnscannedResults recognises a failed request by
// the "error" member set here, so the two must agree on that name.
UniValue ErrorResult(const UniValue& error)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("success", false);
    result.pushKV("error", error);
    return result;
}

// The member as a boolean when present, else the default; a member of another type is
// the JSON library's error.
bool BoolMember(const UniValue& object, const std::string& key, bool fallback)
{
    return object.exists(key) ? object[key].get_bool() : fallback;
}

// An absent member and an empty string give the same result, so callers that must tell them apart,
// as the label checks do, ask exists() themselves.
std::string StringMember(const UniValue& object, const std::string& key)
{
    return object.exists(key) ? object[key].get_str() : std::string();
}

// Returns a reference to avoid copying the array. It stays valid as long as the request object
// does; for an absent member it refers to a static empty array, which outlives any caller and
// simply gives a loop nothing to do.
const UniValue& ArrayMember(const UniValue& object, const std::string& key)
{
    static const UniValue empty(UniValue::VARR);
    return object.exists(key) ? object[key].get_array() : empty;
}

// Does no checking of its own: callers test the text with IsHexString first, so that bad input
// becomes an RPC error naming the text.
CScript ScriptFromHex(const std::string& text)
{
    const std::vector<unsigned char> bytes = HexToBytes(text);
    return CScript(bytes.begin(), bytes.end());
}

std::string KeyIdHex(const KeyId& id)
{
    return EncodeHex(id.begin(), id.size());
}

// The last block the wallet has seen: its time and its median time past.
void ReadLastBlockTimes(CWallet& wallet, int64_t& time, int64_t& median_time, const char* condition)
{
    // Passing the condition as text lets each caller keep its own wording in the internal error.
    // The order of the two outputs matters: the block's own time comes first, the median time past
    // second.
    CHECK_NAMED(wallet.chain().findBlock(wallet.GetLastBlockHash(), FoundBlock().time(time).mtpTime(median_time)),
                condition);
}

// Hands the unconfirmed transactions back to the chain after a rescan of the watching
// and batch imports.
void ResubmitAfterRescan(CWallet& wallet)
{
    // Takes the mutex itself, because its callers have already left the locked block in which they
    // imported.
    WalletLock lock(wallet.GetWalletMutex());
    wallet.ResubmitUnconfirmedTransactions();
}

void RescanWholeChainAndResubmit(CWallet& wallet, const RescanReservation& reservation)
{
    // Starts from time 0, so the whole chain is scanned whatever time was stored with the script
    // or key. If the scan is aborted or falls short this throws, and the resubmission below is not
    // reached.
    RescanAfterImport(wallet, reservation, 0, true);
    ResubmitAfterRescan(wallet);
}

// The one rescan after a batch of requests, from the lowest of their times; the response
// with the requests it could not reach replaced.
UniValue RescanAfterBatch(CWallet& wallet, const RescanReservation& reservation, const UniValue& requests,
                          const UniValue& response, int64_t lowest, int64_t now, const std::string& failure_format)
{
    // The result is the time from which the scan did cover the chain. If it equals the lowest
    // time, no request was missed; if it is later, requests older than it may lack transactions.
    const int64_t resume = wallet.RescanFromTime(lowest, reservation, true);
    ResubmitAfterRescan(wallet);
    // Tested before the times are compared, since an aborted scan returns its start time and would
    // otherwise pass for a complete one. The caller then gets one error in place of the
    // per-request results, although the imports remain stored.
    if (wallet.m_abort_rescan) throw BuildJSONRPCError(RPC_MISC_ERROR, "Rescan aborted by user.");
    if (resume > lowest) return ReplaceUnscannedResults(requests, response, resume, now, failure_format);
    return response;
}

// Runs one request of a batch: its result object, with every failure of import as the
// request's error and the warnings it recorded (also before a failure).
UniValue AnswerOneRequest(const std::function<void(UniValue& warnings)>& import)
{
    // Kept outside the try block so that warnings recorded before a failure are still there to be
    // attached to the error result.
    UniValue warnings(UniValue::VARR);
    UniValue result(UniValue::VOBJ);
    try {
        import(warnings);
        // Reached only when the import returned normally, so a result holds either success true or
        // success false with an error, not both.
        result.pushKV("success", true);
    } catch (const UniValue& error) {
        // Replaces the whole object and does not add to it. RPC errors are thrown as UniValue,
        // which is not a std::exception, so the two handlers do not overlap.
        result = ErrorResult(error);
    } catch (const std::exception&) {
        // In practice a JSON value of the wrong type.
        result = ErrorResult(BuildJSONRPCError(RPC_MISC_ERROR, "Missing required fields"));
    }
    // Left out when empty, so a client can take the presence of the member as a sign that there is
    // something to read.
    if (!warnings.empty()) result.pushKV("warnings", warnings);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------
// Times and rescans

int64_t ReadImportTimestamp(const UniValue& request, int64_t now)
{
    // A timestamp is mandatory because it decides how far back the chain is scanned; a silent
    // default could skip blocks that hold the key's transactions.
    if (!request.exists("timestamp")) {
        throw BuildJSONRPCError(RPC_TYPE_ERROR, "Missing required timestamp field for key");
    }
    const UniValue& value = request["timestamp"];
    // Returned as given, also when zero or negative. The batch calls raise it to at least 1 before
    // using it.
    if (value.isNum()) return value.get_int64();
    // The text "now" stands for the value the caller passes, which in the batch calls is the
    // median time past of the wallet's last block and not the clock. The same value must be passed
    // again when results are replaced, or the request would be judged by another time.
    if (value.isStr() && value.get_str() == "now") return now;
    throw BuildJSONRPCError(RPC_TYPE_ERROR,
                            tinyformat::composeText("Expected number or \"now\" timestamp value for key. got type %s",
                                                    uvTypeName(value.type())));
}

void RefuseRescanWhenPruned(CWallet& wallet)
{
    // A pruned node has deleted old block files, so a scan from the start of the chain could not
    // read them. Refusing before the import keeps the wallet unchanged.
    if (wallet.chain().isPruned()) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Rescan is disabled when blocks are pruned");
    }
}

void ReserveRescan(RescanReservation& reservation)
{
    // Reserving before anything is stored means a busy wallet refuses the call up front, and no
    // import is left behind without its scan. The reservation object belongs to the caller and
    // must live until the rescan has ended.
    if (!reservation.TryReserve()) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
}

void RescanAfterImport(CWallet& wallet, const RescanReservation& reservation, int64_t start_time, bool update)
{
    // A result later than the start time means that blocks before it could not be read. For
    // example, a start of 1000 and a result of 5000 leaves the span between them uncovered, and
    // the call fails although the keys are stored.
    const int64_t resume = wallet.RescanFromTime(start_time, reservation, update);
    // An aborted scan returns its start time; only the flag tells it from a complete one.
    if (wallet.m_abort_rescan) throw BuildJSONRPCError(RPC_MISC_ERROR, "Rescan aborted by user.");
    if (start_time < resume) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    }
}

// Rewrites the results of a batch after an incomplete scan. Requests and results are matched by
// index, so the results must hold exactly one entry per request in the same order. Failed entries
// stay as they are, entries the scan covered stay as they are, and the remaining successes become
// errors.
UniValue ReplaceUnscannedResults(const UniValue& requests, const UniValue& results, int64_t resume_time, int64_t now,
                                 const std::string& message_format)
{
    UniValue replaced(UniValue::VARR);
    for (size_t i = 0; i < requests.size(); ++i) {
        const UniValue& result = results[i];
        // A failed request keeps its error; it may be one whose time could not be read.
        if (result.exists("error")) {
            replaced.push_back(result);
            continue;
        }
        // Reading the time cannot throw here for a valid batch: a request with an unreadable time
        // either stopped the call earlier or already holds an error and was skipped above.
        const int64_t timestamp = ReadImportTimestamp(requests[i], now);
        // Scanning from resume_time onwards is enough for a key created at or after it. With a
        // resume time of 5000, a request stamped 6000 keeps its success, while one stamped 4000 is
        // replaced.
        if (resume_time <= timestamp) {
            replaced.push_back(result);
            continue;
        }
        // The block time reported lies one second outside the window before the resume time. If
        // the window were 7200 and the scan resumed at 10000, the text would name 10000 - 7200 - 1
        // = 2799 as the time of the unreadable block.
        replaced.push_back(ErrorResult(BuildJSONRPCError(
            RPC_MISC_ERROR, tinyformat::composeText(message_format.c_str(), timestamp,
                                                    resume_time - RESCAN_TIME_WINDOW - 1, RESCAN_TIME_WINDOW))));
    }
    return replaced;
}

// ---------------------------------------------------------------------------------
// Script-based requests

std::string MatchImportScripts(const CScript& script, ImportRequestData& data, ScriptNesting nesting)
{
    // Walks from the output script down through its redeem and witness scripts, noting which keys
    // are used and which scripts must be stored. Returns an empty string when the chain is
    // understood, else the reason it cannot be solved. Forbidden nesting throws, because no
    // supplied data could make such a script valid; a reason merely downgrades the import to a
    // non-solvable one.
    std::vector<std::vector<unsigned char>> solutions;
    switch (ClassifyScript(script, solutions)) {
    case ScriptTemplate::PUBKEY:
        // False means the public key is not required from the request, since the script itself
        // contains it. As emplace does not overwrite, an entry already marked true keeps that
        // mark.
        data.used_keys.emplace(CPubKey(solutions[0]).ComputeKeyId(), false);
        return "";
    case ScriptTemplate::PUBKEYHASH:
        // The script holds just a hash, so the public key must come from elsewhere to solve it.
        // Assignment is used so that true wins over an earlier false.
        data.used_keys[KeyId(uint160(solutions[0]))] = true;
        return "";
    case ScriptTemplate::SCRIPTHASH: {
        if (nesting == ScriptNesting::IN_P2SH) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside another P2SH");
        }
        if (nesting == ScriptNesting::IN_P2WSH) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside a P2WSH");
        }
        // Taking the script out of data marks it as used. Moving from an optional leaves it
        // engaged, so the reset is needed; whatever is still set after matching is reported by the
        // caller as an ignored script.
        const std::optional<CScript> redeem = std::move(data.redeem_script);
        data.redeem_script.reset();
        if (!redeem) return "missing redeemscript";
        if (ScriptId(*redeem) != ScriptId(uint160(solutions[0]))) return "redeemScript does not match the scriptPubKey";
        // Stored before the recursion examines it, which is harmless if that fails: the caller
        // throws away the whole of data when a reason comes back.
        data.scripts_to_import.insert(*redeem);
        // For P2SH-wrapped P2WSH, this level consumes the redeem script, the next finds a witness
        // script hash and consumes the witness script, and the third reads the keys from that with
        // the nesting set to P2WSH.
        return MatchImportScripts(*redeem, data, ScriptNesting::IN_P2SH);
    }
    case ScriptTemplate::MULTISIG:
        // The first and the last solution are the counts.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            data.used_keys.emplace(CPubKey(solutions[i]).ComputeKeyId(), false);
        }
        // For a 2-of-3 script the solutions are the count 2, three keys and the count 3, five in
        // all, so the loop covers indexes 1 to 3. The keys are not marked as required because the
        // script spells them out.
        return "";
    case ScriptTemplate::NULL_DATA:
        return "unspendable script";
    case ScriptTemplate::WITNESS_V0_SCRIPTHASH: {
        if (nesting == ScriptNesting::IN_P2WSH) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WSH inside another P2WSH");
        }
        // The output commits to a 32-byte hash of the witness script, while scripts are identified
        // by a shorter id. Converting the hash into that id lets it be compared with the id of the
        // supplied script.
        const ScriptId expected = ScriptIdFromWitnessScriptHash(WitnessV0ScriptHash(uint256(solutions[0])));
        const std::optional<CScript> witness = std::move(data.witness_script);
        data.witness_script.reset();
        if (!witness) return "missing witnessscript";
        if (ScriptId(*witness) != expected) return "witnessScript does not match the scriptPubKey or redeemScript";
        // At the top level the witness program is the output script itself and must be stored as
        // well. Inside P2SH it is the redeem script, which the level above has already added.
        if (nesting == ScriptNesting::TOP_LEVEL) data.scripts_to_import.insert(script);
        data.scripts_to_import.insert(*witness);
        return MatchImportScripts(*witness, data, ScriptNesting::IN_P2WSH);
    }
    case ScriptTemplate::WITNESS_V0_KEYHASH:
        // Only nesting inside P2WSH is refused; a P2WPKH program inside P2SH is the common wrapped
        // form and goes on below.
        if (nesting == ScriptNesting::IN_P2WSH) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WPKH inside P2WSH");
        }
        // As with P2PKH, the script gives only the key's hash, so the public key is marked as
        // required.
        data.used_keys[KeyId(uint160(solutions[0]))] = true;
        if (nesting == ScriptNesting::TOP_LEVEL) data.scripts_to_import.insert(script);
        return "";
    default:
        return "unrecognized script";
    }
}

// Reads a request that names an output by script or address. It fills the output parameters in
// steps: the output to watch, then the supplied scripts and keys, then a check of these against
// the output. Malformed input throws; supplied data that does not solve the output is dropped with
// a warning and the output is still watched. The output parameters are expected to start empty.
UniValue ReadScriptImportRequest(ImportRequestData& data, std::map<KeyId, CPubKey>& pubkeys,
                                 std::map<KeyId, CKey>& privkeys, std::set<ScriptOrStealthAddress>& outputs,
                                 bool& have_solving_data, const UniValue& request, std::vector<KeyId>& ordered_key_ids)
{
    UniValue warnings(UniValue::VARR);

    // A plain string is taken as script hex, an object as a holder of an address. An address given
    // as a bare string is therefore not accepted here; it fails the hex test below.
    const UniValue& script_value = request["scriptPubKey"];
    bool is_hex_script = false;
    std::string output_text;
    if (script_value.isStr()) {
        is_hex_script = true;
        output_text = script_value.get_str();
    } else if (script_value.isObject() && script_value.exists("address")) {
        output_text = script_value["address"].get_str();
    } else {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                "scriptPubKey must be string with script or JSON with address string");
    }
    const std::string redeem_text = StringMember(request, "redeemscript");
    const std::string witness_text = StringMember(request, "witnessscript");
    const UniValue& pubkey_texts = ArrayMember(request, "pubkeys");
    const UniValue& key_texts = ArrayMember(request, "keys");
    const bool internal = BoolMember(request, "internal", false);
    const bool watchonly = BoolMember(request, "watchonly", false);
    // Refused instead of ignored, since a range has no meaning for one fixed script and the caller
    // probably expected several outputs.
    if (request.exists("range")) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Range should not be specified for a non-descriptor import");
    }

    CScript script;
    if (is_hex_script) {
        if (!IsHexString(output_text)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid scriptPubKey \"" + output_text + "\"");
        }
        script = ScriptFromHex(output_text);
        DestinationVariant dest;
        // A script without an address form cannot be shown or labelled as a receiving address, so
        // the caller must mark it as internal on purpose. An address request cannot come to this
        // point, because its script is made from a valid destination.
        if (!DestinationFromScript(script, dest) && !internal) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Internal must be set to true for nonstandard scriptPubKey imports.");
        }
    } else {
        const DestinationVariant dest = ParseDestination(output_text);
        if (!IsValidDestination(dest)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address \"" + output_text + "\"");
        }
        // Its output script would be empty, and watching that would claim every output
        // with an empty script.
        if (std::holds_alternative<StealthAddress>(dest)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, STEALTH_ADDRESS_REFUSAL);
        }
        script = ScriptForDestination(dest);
    }
    // Added before any solving data is looked at, so the output remains to be watched even when
    // the scripts and keys are discarded later.
    outputs.insert(ScriptOrStealthAddress(script));

    if (!redeem_text.empty()) {
        if (!IsHexString(redeem_text)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                    "Invalid redeem script \"" + redeem_text + "\": must be hex string");
        }
        data.redeem_script = ScriptFromHex(redeem_text);
    }
    if (!witness_text.empty()) {
        if (!IsHexString(witness_text)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                    "Invalid witness script \"" + witness_text + "\": must be hex string");
        }
        data.witness_script = ScriptFromHex(witness_text);
    }
    // The map is sorted by key id and drops duplicates; ordered_key_ids keeps the order of the
    // request, which the map would lose, and repeats an id that was given twice.
    for (const UniValue& value : pubkey_texts.getValues()) {
        const std::string& text = value.get_str();
        if (!IsHexString(text)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey \"" + text + "\" must be a hex string");
        }
        const CPubKey pubkey(HexToBytes(text));
        // A well-formed length and prefix is not enough: the bytes must also decode to a point on
        // the curve.
        if (!pubkey.IsValidPoint()) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey \"" + text + "\" is not a valid public key");
        }
        pubkeys.emplace(pubkey.ComputeKeyId(), pubkey);
        ordered_key_ids.push_back(pubkey.ComputeKeyId());
    }
    for (const UniValue& value : key_texts.getValues()) {
        const CKey key = KeyFromWif(value.get_str());
        if (!key.IsValid()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        const KeyId id = key.DerivePubKey().ComputeKeyId();
        // A private key makes the separate public key needless, so its id lives in one of the two
        // maps and not in both. The lookups below therefore test both maps. Its entry in
        // ordered_key_ids, if there is one, stays.
        pubkeys.erase(id);
        privkeys.emplace(id, key);
    }

    // With no script or key supplied the caller just wants the output watched. Returning here
    // skips the matching, which would otherwise complain about data nobody claimed to provide.
    have_solving_data = data.redeem_script || data.witness_script || !pubkeys.empty() || !privkeys.empty();
    if (!have_solving_data) return warnings;

    std::string reason = MatchImportScripts(script, data, ScriptNesting::TOP_LEVEL);
    // Asks whether a private key was supplied for each key the scripts use, not whether the
    // scripts need that many. A 2-of-3 multisig with two private keys counts as not spendable here
    // and gets the missing keys warning. With no keys used at all the test is true.
    const bool spendable = std::all_of(data.used_keys.begin(), data.used_keys.end(),
                                       [&](const auto& used) { return privkeys.count(used.first) > 0; });
    if (!watchonly && !spendable) warnings.push_back(MISSING_KEYS_WARNING);
    if (watchonly && spendable) warnings.push_back(ALL_KEYS_WARNING);
    if (reason.empty()) {
        // Runs only if the scripts were understood. Either a public or a private key satisfies a
        // required entry, since the public key can be derived from the private one; one gap is
        // enough to make the import non-solvable.
        for (const auto& [id, required] : data.used_keys) {
            if (required && pubkeys.count(id) == 0 && privkeys.count(id) == 0) {
                reason = "some required keys are missing";
                break;
            }
        }
    }
    if (!reason.empty()) {
        warnings.push_back("Importing as non-solvable: " + reason +
                           ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript.");
        // Starting over from an empty state prevents a half-matched set of scripts and keys from
        // being stored. The caller then imports the output alone as non-solvable. ordered_key_ids
        // is not cleared, so it may name ids that have no entry in pubkeys.
        data = ImportRequestData();
        pubkeys.clear();
        privkeys.clear();
        have_solving_data = false;
        return warnings;
    }
    // MatchImportScripts takes out each script it uses, so one that is still set was never asked
    // for by the output. It is not in scripts_to_import and is left behind with data.
    if (data.redeem_script) warnings.push_back("Ignoring redeemscript as this is not a P2SH script.");
    if (data.witness_script) warnings.push_back("Ignoring witnessscript as this is not a (P2SH-)P2WSH script.");
    // Erasing through the returned iterator keeps the loop valid. Keys that no script uses are
    // dropped so that the wallet does not gain keys unrelated to the requested output.
    for (auto it = privkeys.begin(); it != privkeys.end();) {
        if (data.used_keys.count(it->first) == 0) {
            warnings.push_back(IRRELEVANT_KEY_WARNING);
            it = privkeys.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pubkeys.begin(); it != pubkeys.end();) {
        const auto used = data.used_keys.find(it->first);
        // A key used in a bare or multisig script is dropped too, not just an unused one: the
        // script already contains it, so storing it apart would add nothing. Example: for a P2SH
        // multisig, a listed member key gets this warning although it is part of the script.
        if (used == data.used_keys.end() || !used->second) {
            warnings.push_back("Ignoring public key \"" + KeyIdHex(it->first) +
                               "\" as it doesn't appear inside P2PKH or P2WPKH.");
            it = pubkeys.erase(it);
        } else {
            ++it;
        }
    }
    return warnings;
}

// Reads a request that names its outputs by descriptor. The descriptor is expanded at each index
// of the range, and the scripts, public keys, origins and private keys found are gathered into the
// same containers the script form fills. Unlike that form, it never downgrades the import: whether
// the outputs are solvable is the descriptor's own answer.
UniValue ReadDescriptorImportRequest(ImportRequestData& data, std::map<KeyId, CPubKey>& pubkeys,
                                     std::map<KeyId, CKey>& privkeys, std::set<ScriptOrStealthAddress>& outputs,
                                     bool& have_solving_data, const UniValue& request,
                                     std::vector<KeyId>& ordered_key_ids)
{
    UniValue warnings(UniValue::VARR);
    FlatSigningProvider keys;
    std::string error;
    // Private keys written in the descriptor text go into keys, which the expansion below needs
    // for hardened steps and for handing out private keys.
    const std::unique_ptr<Descriptor> descriptor = ParseDescriptor(request["desc"].get_str(), keys, error, true);
    if (!descriptor) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);
    // Its outputs are stealth addresses, which a legacy key manager cannot watch.
    if (descriptor->OutputTypeOf() == OutputType::MWEB) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, STEALTH_ADDRESS_REFUSAL);
    }
    have_solving_data = descriptor->HasSolvableScripts();
    const bool watchonly = BoolMember(request, "watchonly", false);

    // Both ends are inclusive. An un-ranged descriptor keeps 0 and 0, so the loop below runs
    // exactly once, at an index that does not affect its result. A range of 0 to 2 gives three
    // rounds.
    int64_t range_start = 0;
    int64_t range_end = 0;
    if (!descriptor->IsRanged() && request.exists("range")) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
    }
    if (descriptor->IsRanged()) {
        if (!request.exists("range")) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Descriptor is ranged, please specify the range");
        }
        std::tie(range_start, range_end) = ReadDescriptorRange(request["range"]);
    }
    const UniValue& key_texts = ArrayMember(request, "keys");

    // Each round starts with fresh containers and merges them into the results; since inserting
    // does not overwrite, a key or script that repeats from one index to the next is kept once.
    for (int64_t i = range_start; i <= range_end; ++i) {
        std::vector<ScriptOrStealthAddress> receivers;
        FlatSigningProvider out;
        // Importing less than the request names and calling it a success would hide the
        // missing outputs.
        if (!descriptor->ExpandAt(static_cast<int>(i), keys, receivers, out)) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR, HARDENED_EXPANSION_REFUSAL);
        }
        // No stealth address among them: only an "mweb" or "addr" descriptor of that type
        // gives one (refused above), and a wrapped one fails to expand.
        outputs.insert(receivers.begin(), receivers.end());
        // Taken in expansion order, index by index, so the key order follows the descriptor's
        // range.
        for (const auto& [id, pubkey] : out.m_pubkeys) ordered_key_ids.push_back(id);
        for (const auto& [id, script] : out.m_scripts) data.scripts_to_import.insert(script);
        // Adds to out the private keys that can be derived for this index from those in the
        // descriptor. It must come before the merge below, which copies them into privkeys.
        descriptor->ExpandPrivateKeys(static_cast<int>(i), keys, out);
        pubkeys.insert(out.m_pubkeys.begin(), out.m_pubkeys.end());
        privkeys.insert(out.m_keys.begin(), out.m_keys.end());
        data.key_origins.insert(out.m_origins.begin(), out.m_origins.end());
    }

    for (const UniValue& value : key_texts.getValues()) {
        const CKey key = KeyFromWif(value.get_str());
        if (!key.IsValid()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        const KeyId id = key.DerivePubKey().ComputeKeyId();
        // Compared with the public keys of the whole expansion, so a key for any index in the
        // range is accepted. Others are reported and skipped. Unlike in the script form, the
        // public key stays in pubkeys beside the private one.
        if (pubkeys.count(id) == 0) {
            warnings.push_back(IRRELEVANT_KEY_WARNING);
            continue;
        }
        privkeys.emplace(id, key);
    }

    const auto has_private = [&](const KeyId& id) { return privkeys.count(id) > 0; };
    // Key origins are tested as well as public keys, because an expansion may know a key only by
    // its id and origin, as for an output that commits to a key hash.
    const bool spendable =
        std::all_of(pubkeys.begin(), pubkeys.end(), [&](const auto& entry) { return has_private(entry.first); }) &&
        std::all_of(data.key_origins.begin(), data.key_origins.end(),
                    [&](const auto& entry) { return has_private(entry.first); });
    if (!watchonly && !spendable) warnings.push_back(MISSING_KEYS_WARNING);
    if (watchonly && spendable) warnings.push_back(ALL_KEYS_WARNING);
    return warnings;
}

// Handles one importmulti request from reading to storing. The caller must hold the wallet mutex,
// have checked that the wallet is unlocked, and pass a time of at least 1. Reading and checking
// come first, so a request refused by them has written nothing. Failures end up in the returned
// object and do not stop the batch.
UniValue ImportOneRequest(CWallet& wallet, const UniValue& request, int64_t timestamp)
{
    return AnswerOneRequest([&](UniValue& warnings) {
        const bool internal = BoolMember(request, "internal", false);
        // Tests for the member and not its text, so even an empty label is refused with internal.
        if (internal && request.exists("label")) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
        }
        const std::string label = StringMember(request, "label");
        const bool keypool = BoolMember(request, "keypool", false);
        // The key pool of a wallet with private keys hands out keys that the wallet can sign with;
        // a public key imported there would break that expectation.
        if (keypool && !wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Keys can only be imported to the keypool when private keys are disabled");
        }

        ImportRequestData data;
        std::map<KeyId, CPubKey> pubkeys;
        std::map<KeyId, CKey> privkeys;
        std::set<ScriptOrStealthAddress> outputs;
        std::vector<KeyId> ordered_key_ids;
        bool have_solving_data = false;
        if (request.exists("scriptPubKey") && request.exists("desc")) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Both a descriptor and a scriptPubKey should not be provided.");
        }
        // The readers return their warnings by value. If one throws, its warnings are lost with
        // it, whereas failures further down are reported together with them.
        if (request.exists("scriptPubKey")) {
            warnings = ReadScriptImportRequest(data, pubkeys, privkeys, outputs, have_solving_data, request,
                                               ordered_key_ids);
        } else if (request.exists("desc")) {
            warnings = ReadDescriptorImportRequest(data, pubkeys, privkeys, outputs, have_solving_data, request,
                                                   ordered_key_ids);
        } else {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Either a descriptor or scriptPubKey must be provided.");
        }

        // Also catches private keys that came from inside a descriptor and not from the keys
        // member, which is why it waits for the reader to finish.
        if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !privkeys.empty()) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                    "Cannot import private keys to a wallet with private keys disabled");
        }
        // Checks the whole set before the first write, so one output already spendable refuses the
        // complete request, including the new indexes of a descriptor range.
        for (const ScriptOrStealthAddress& output : outputs) {
            if (HasOwnershipBits(wallet.ClassifyOwnership(output), OwnershipType::SPENDABLE)) {
                const std::string text = output.HoldsStealthAddress()
                                             ? output.ToText()
                                             : EncodeHex(output.AsScript().data(), output.AsScript().size());
                throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                        "The wallet already contains the private key for this address or script (\"" +
                                            text + "\")");
            }
        }

        // Cached amounts were computed with the old set of keys and scripts, and would be wrong
        // once the stores below change what belongs to the wallet.
        wallet.ClearAllTransactionCaches();
        // Created before the first store so that a database failure in any of the four can be
        // named in the error.
        const WriteFailureWatch watch(wallet.GetWalletDatabase());
        // A store may also throw for a write the database refused (a batch that cannot open
        // the file, a key-pool entry that cannot be written): that is a failed write too, to
        // be named with its reason, not a malformed request.
        const auto store = [&](const std::string& what, const std::function<bool()>& write) {
            bool stored = false;
            try {
                stored = write();
            } catch (const std::exception&) {
                // If the database recorded no failure, the exception has another cause and is
                // passed on for AnswerOneRequest to turn into its general error.
                if (watch.ReasonSince().empty()) throw;
            }
            if (!stored) throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text(what));
        };
        // The four stores run in a fixed order, with the watched outputs last. A failed store
        // throws, so those after it do not run, while those already made are not taken back here.
        store("Error adding script to wallet",
              [&] { return wallet.AddImportedScripts(data.scripts_to_import, timestamp); });
        store("Error adding key to wallet", [&] { return wallet.AddImportedPrivateKeys(privkeys, timestamp); });
        store("Error adding address to wallet", [&] {
            return wallet.AddImportedPublicKeys(ordered_key_ids, pubkeys, data.key_origins, keypool, internal,
                                                timestamp);
        });
        // Called even without solving data, as it is the step that makes the wallet watch the
        // outputs and attaches the label. have_solving_data tells it whether the scripts and keys
        // stored above belong to them.
        store("Error adding address to wallet", [&] {
            return wallet.AddWatchedOutputScripts(label, outputs, have_solving_data, !internal, timestamp);
        });
    });
}

// Handles one importdescriptors request: parses and checks the descriptor, tries an expansion,
// then adds a manager for it or updates the existing one. The caller must hold the wallet mutex.
// Since the result is returned and not thrown, later requests of the batch still run.
UniValue ImportOneDescriptor(CWallet& wallet, const UniValue& request, int64_t timestamp)
{
    return AnswerOneRequest([&](UniValue& warnings) {
        if (!request.exists("desc")) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Descriptor not found.");
        const std::string& desc_text = request["desc"].get_str();
        const bool active = BoolMember(request, "active", false);
        const bool internal = BoolMember(request, "internal", false);
        const std::string label = StringMember(request, "label");

        FlatSigningProvider keys;
        std::string error;
        std::unique_ptr<Descriptor> parsed = ParseDescriptor(desc_text, keys, error, true);
        if (!parsed) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);
        // Ownership becomes shared because the wallet descriptor built below keeps the descriptor,
        // while this function still uses it afterwards.
        const std::shared_ptr<Descriptor> descriptor(std::move(parsed));

        if (!descriptor->IsRanged() && request.exists("range")) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Range should not be specified for an un-ranged descriptor");
        }
        int64_t range_start = 0;
        // Here the end is exclusive, unlike the range in a request. An un-ranged descriptor
        // therefore covers 0 up to but not including 1, a single index.
        int64_t range_end = 1;
        int64_t next_index = 0;
        if (descriptor->IsRanged()) {
            if (request.exists("range")) {
                // The inclusive pair is turned into a half-open one: a request for 0 to 999
                // becomes 0 and 1000. The highest end accepted is 2147483646, which is stored as
                // 2147483647, the largest 32-bit value.
                const auto [begin, end] = ReadDescriptorRange(request["range"]);
                // One past the last index must still fit the stored 32-bit field.
                if (end >= std::numeric_limits<int32_t>::max()) {
                    throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "End of range is too high");
                }
                range_start = begin;
                range_end = end + 1;
            } else {
                warnings.push_back("Range not given, using default keypool range");
                range_start = 0;
                range_end = ConfiguredTopUpSize();
            }
            // Without next_index, handing out addresses begins at the start of the range. A given
            // value must lie in the range: for a request of 10 to 20, the values 10 through 20
            // pass and 21 is refused. On an un-ranged descriptor the member is not read.
            next_index = range_start;
            if (request.exists("next_index")) {
                next_index = request["next_index"].get_int64();
                if (next_index < range_start || next_index >= range_end) {
                    throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "next_index is out of range");
                }
            }
        }
        // An active descriptor supplies new addresses one index after another, and a single fixed
        // output could not do that.
        if (active && !descriptor->IsRanged()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Active descriptors must be ranged");
        }
        if (request.exists("range") && request.exists("label")) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Ranged descriptors should not have a label");
        }
        if (internal && request.exists("label")) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
        }
        // A combo descriptor yields several kinds of output for one key, so there is no single
        // output type for which it could be made the active one.
        if (active && !descriptor->IsSingleType()) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR, "Combo descriptors cannot be set to active");
        }
        const bool private_keys_disabled = wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        // Looks at the keys written in the descriptor text, so the refusal comes before anything
        // is derived or stored.
        if (private_keys_disabled && !keys.m_keys.empty()) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                    "Cannot import private keys to a wallet with private keys disabled");
        }

        // An "mweb(...)" descriptor expands only with its scan secret, which its manager
        // gives it the same way.
        if (descriptor->OutputTypeOf() == OutputType::MWEB) {
            descriptor->SetMWEBScanSecret(DescriptorScriptPubKeyMan::MWEBDescriptorScanSecret(*descriptor));
        }
        std::vector<ScriptOrStealthAddress> receivers;
        FlatSigningProvider expanded;
        // A trial expansion at index 0. It shows early whether the descriptor can be expanded with
        // the keys at hand, and gives the keys and origins examined below; its outputs are not
        // used further.
        if (!descriptor->ExpandAt(0, keys, receivers, expanded)) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR, HARDENED_EXPANSION_REFUSAL);
        }
        descriptor->ExpandPrivateKeys(0, keys, expanded);
        // False from the start if no private key came out. Otherwise one origin without a private
        // key makes it false: a multisig of three keys with two private keys supplied gives false
        // and the warning below.
        bool have_all_private_keys = !expanded.m_keys.empty();
        for (const auto& [id, origin] : expanded.m_origins) {
            CKey key;
            if (!expanded.LookupKey(id, key)) {
                have_all_private_keys = false;
                break;
            }
        }
        // A wallet with private keys enabled refuses a descriptor with none, but accepts one that
        // has just some of them and warns. In a wallet with private keys disabled neither check
        // applies.
        if (!private_keys_disabled) {
            if (keys.m_keys.empty()) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                        "Cannot import descriptor without private keys to a wallet with private keys "
                                        "enabled");
            }
            if (!have_all_private_keys) {
                warnings.push_back("Not all private keys provided. Some wallet functionality may return unexpected "
                                   "errors");
            }
        }

        // The narrowing conversions keep their values for a requested range, because its end was
        // checked above against the 32-bit limit and next_index against the range.
        WalletDescriptor wallet_descriptor(descriptor, timestamp, static_cast<int32_t>(range_start),
                                           static_cast<int32_t>(range_end), static_cast<int32_t>(next_index));
        // If the wallet already has a manager for this descriptor, the import is an update. The
        // stored range may grow downwards but not lose its beginning: with a held start of 5, a
        // request starting at 8 is refused and one starting at 0 goes on.
        if (DescriptorScriptPubKeyMan* existing = wallet.FindDescriptorScriptPubKeyManFor(wallet_descriptor)) {
            WalletDescriptor held;
            {
                // The descriptor is copied under the manager's lock and used after its release, so
                // the lock is not held while the error text is built.
                const ManagerLock lock = existing->LockManager();
                held = existing->CopyWalletDescriptor();
            }
            if (range_start > held.range_start) {
                throw BuildJSONRPCError(RPC_INVALID_PARAMS,
                                        tinyformat::composeText("range_start can only decrease; current range = [%d,%d]",
                                                                held.range_start, held.range_end));
            }
        }
        ScriptPubKeyMan* manager = wallet.AddOrUpdateWalletDescriptor(wallet_descriptor, keys, label, internal);
        if (manager == nullptr) {
            // The public form: a descriptor text may carry private keys.
            throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                    tinyformat::composeText("Could not add descriptor '%s'", descriptor->Render()));
        }
        if (active) {
            const std::optional<OutputType> type = descriptor->OutputTypeOf();
            // Not fatal: the descriptor has already been added at this point, and it simply stays
            // inactive.
            if (!type) {
                warnings.push_back("Unknown output type, cannot set descriptor to active.");
            } else {
                // Registers the manager as the source of addresses for this output type,
                // separately for receiving and for internal use.
                wallet.AddActiveScriptPubKeyMan(manager->ManagerId(), *type, internal);
            }
        }
    });
}

// ---------------------------------------------------------------------------------
// The method bodies

UniValue RunAbortRescan(const RPCHelpMan&, const JSONRPCRequest& request)
{
    // Only raises a flag that the running scan looks at, and does not wait for it to stop. The
    // wallet mutex is not taken, so the call can get through while another thread is working.
    const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
    if (!wallet->m_scanning) return false;
    // The exchange sets the flag and reads its former value in one step, so of two calls made at
    // the same moment just one returns true.
    if (wallet->m_abort_rescan.exchange(true)) return false;
    return true;
}

namespace {

// The label and rescan arguments of importprivkey, importaddress and importpubkey; a
// rescan that is asked for first passes the rescan preamble. Returns whether to rescan.
bool ReadWatchOptions(CWallet& wallet, const JSONRPCRequest& request, RescanReservation& reservation,
                      std::string& label)
{
    // Absent arguments mean an empty label and a rescan. The pruning test comes before the
    // reservation, so a pruned node gives its own message even if another scan is running.
    label = request.params[1].isNull() ? "" : request.params[1].get_str();
    const bool rescan = request.params[2].isNull() ? true : request.params[2].get_bool();
    if (rescan) {
        RefuseRescanWhenPruned(wallet);
        ReserveRescan(reservation);
    }
    return rescan;
}

} // namespace

// Stores one private key with the destinations derived from it, then optionally rescans the whole
// chain. Address book entries are written first, then the key, then the witness script; a failed
// write throws and ends the call before the rescan.
UniValue RunImportPrivKey(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
    }
    // With true, a legacy key manager may be made if the wallet has none yet; the dump calls pass
    // false because they have nothing to read from a new one.
    LegacyScriptPubKeyMan& manager = RequireLegacyScriptPubKeyMan(wallet, true);
    // Declared outside the locked block because it must last until the rescan at the end, which
    // runs after the mutex has been released.
    RescanReservation reservation(wallet);
    bool rescan = true;
    {
        WalletLock lock(wallet.GetWalletMutex());
        RequireUnlockedWallet(wallet);
        const std::string& secret = request.params[0].get_str();
        // An omitted label and an empty one differ: omitted leaves existing labels alone, while an
        // empty string overwrites them.
        const bool label_given = !request.params[1].isNull();
        std::string label;
        rescan = ReadWatchOptions(wallet, request, reservation, label);
        const CKey key = KeyFromWif(secret);
        if (!key.IsValid()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        const CPubKey pubkey = key.DerivePubKey();
        // Signs and verifies with the pair as an internal check before anything is stored under
        // the public key's id.
        CHECK_NAMED(key.VerifyPubKey(pubkey), "key.VerifyPubKey(pubkey)");
        const KeyId id = pubkey.ComputeKeyId();

        wallet.ClearAllTransactionCaches();
        const WriteFailureWatch watch(wallet.GetWalletDatabase());
        std::vector<DestinationVariant> destinations;
        {
            // The inner block limits how long this copy of the scan secret exists.
            const SecretKey scan_secret = manager.CopyMWEBScanSecret();
            destinations = AllDestinationsForKey(pubkey, scan_secret);
        }
        for (const DestinationVariant& dest : destinations) {
            // Destinations the address book already knows keep their label when none was given;
            // new ones are entered with the empty label.
            if (!label_given && wallet.LookupAddressBookEntry(dest, false) != nullptr) continue;
            if (!wallet.SetAddressBookEntry(dest, label, "receive")) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding address to wallet"));
            }
        }
        // The age of the key is not known, so it is stored with time 1, the same lowest value the
        // batch imports use.
        if (!wallet.AddImportedPrivateKeys({{id, key}}, 1)) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding key to wallet"));
        }
        // Version 0 witness outputs are limited to compressed keys, so the witness script is
        // stored for those alone. An uncompressed key skips this step and is not an error.
        if (pubkey.IsCompressed() && !wallet.AddImportedScripts({ScriptForDestination(WitnessV0KeyHash(id))}, 0)) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding script to wallet"));
        }
    }
    if (rescan) RescanAfterImport(wallet, reservation, 0, true);
    return NullUniValue;
}

// Returns the private key behind one address. The wallet mutex is taken before the key store lock,
// and both are held from the address lookup to the key lookup, so the key store cannot change
// between the two.
UniValue RunDumpPrivKey(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const LegacyScriptPubKeyMan& manager = RequireLegacyScriptPubKeyMan(wallet, false);
    WalletLock lock(wallet.GetWalletMutex());
    const ManagerLock keystore = manager.LockKeyStore();
    RequireUnlockedWallet(wallet);
    const std::string& text = request.params[0].get_str();
    const DestinationVariant dest = ParseDestination(text);
    if (!IsValidDestination(dest)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address");
    // A stealth address pays no single key of its own: its spend key alone is not what
    // an import of this text could use.
    const KeyId id = std::holds_alternative<StealthAddress>(dest) ? KeyId() : KeyIdForDestination(manager, dest);
    // A null id covers two cases: a stealth address, and a destination for which no single key
    // could be found, as with a multisig script.
    if (id.IsNull()) throw BuildJSONRPCError(RPC_TYPE_ERROR, "Address does not refer to a key");
    CKey key;
    // The address does refer to a key, but the wallet has no private part for it, for example
    // because it is just watched.
    if (!manager.LookupKey(id, key)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Private key for address " + text + " is not known");
    }
    return KeyToWif(key);
}

// Watches an address or a raw script without its keys. The text is tried as an address first and
// as hex only if that fails, so the two forms cannot be confused. Errors are thrown before the
// rescan starts.
UniValue RunImportAddress(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    RequireLegacyScriptPubKeyMan(wallet, true);
    RescanReservation reservation(wallet);
    std::string label;
    // Done before the address is looked at, so a pruned node or a running scan is reported even if
    // the address is invalid too.
    const bool rescan = ReadWatchOptions(wallet, request, reservation, label);
    const bool p2sh = request.params[3].isNull() ? false : request.params[3].get_bool();
    {
        WalletLock lock(wallet.GetWalletMutex());
        const WriteFailureWatch watch(wallet.GetWalletDatabase());
        const std::string& text = request.params[0].get_str();
        const DestinationVariant dest = ParseDestination(text);
        if (IsValidDestination(dest)) {
            // An address is already a finished output, and there is no script from which a P2SH
            // form could be made.
            if (p2sh) {
                throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                        "Cannot use the p2sh flag with an address - use a script instead");
            }
            if (std::holds_alternative<StealthAddress>(dest)) {
                throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, STEALTH_ADDRESS_REFUSAL);
            }
            wallet.ClearAllTransactionCaches();
            // The false says that no solving data goes with it: the wallet recognises payments to
            // the address but does not know how they would be spent.
            if (!wallet.AddWatchedOutputScripts(label, {ScriptOrStealthAddress(dest)}, false, true, 1)) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding address to wallet"));
            }
        } else if (IsHexString(text)) {
            const CScript script = ScriptFromHex(text);
            // The script itself is stored as well as watched, so that it is known when an output
            // refers to it by its hash.
            if (!wallet.AddImportedScripts({script}, 0)) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding script to wallet"));
            }
            std::set<ScriptOrStealthAddress> watched{ScriptOrStealthAddress(script)};
            // The hash form is added to the plain one and does not replace it: with the flag set,
            // two outputs are watched for one script.
            if (p2sh) watched.insert(ScriptOrStealthAddress(ScriptForDestination(ScriptHash(ScriptId(script)))));
            if (!wallet.AddWatchedOutputScripts(label, watched, false, true, 1)) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding address to wallet"));
            }
        } else {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address or script");
        }
    }
    if (rescan) RescanWholeChainAndResubmit(wallet, reservation);
    return NullUniValue;
}

// Watches the destinations of a public key and stores the key, which makes them solvable though
// not spendable. The key is checked before the mutex is taken.
UniValue RunImportPubKey(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const LegacyScriptPubKeyMan& manager = RequireLegacyScriptPubKeyMan(wallet, true);
    RescanReservation reservation(wallet);
    std::string label;
    const bool rescan = ReadWatchOptions(wallet, request, reservation, label);
    const std::string& text = request.params[0].get_str();
    if (!IsHexString(text)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey must be a hex string");
    const CPubKey pubkey(HexToBytes(text));
    if (!pubkey.IsValidPoint()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key");
    {
        WalletLock lock(wallet.GetWalletMutex());
        // A set, so destinations that lead to the same output are watched once.
        std::set<ScriptOrStealthAddress> watched;
        {
            const SecretKey scan_secret = manager.CopyMWEBScanSecret();
            for (const DestinationVariant& dest : AllDestinationsForKey(pubkey, scan_secret)) {
                watched.insert(ScriptOrStealthAddress(dest));
            }
        }
        wallet.ClearAllTransactionCaches();
        const WriteFailureWatch watch(wallet.GetWalletDatabase());
        const KeyId id = pubkey.ComputeKeyId();
        // The public key is stored only if the outputs were, because the second call is skipped
        // when the first fails. Both failures share one message, to which the watch adds the
        // reason.
        if (!wallet.AddWatchedOutputScripts(label, watched, true, true, 1) ||
            !wallet.AddImportedPublicKeys({id}, {{id, pubkey}}, {}, false, false, 1)) {
            throw BuildJSONRPCError(RPC_WALLET_ERROR, watch.Text("Error adding address to wallet"));
        }
    }
    if (rescan) RescanWholeChainAndResubmit(wallet, reservation);
    return NullUniValue;
}

// Runs a batch of script or descriptor requests against the legacy key manager. A request with an
// unreadable time fails the whole call before any import; other failures stay in their own result.
// One scan, from the lowest time, serves the whole batch.
UniValue RunImportMulti(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    // The options argument may be absent, in which case the rescan stays on.
    CheckParamTypes(request.params, {UniValue::VARR, UniValue::VOBJ});
    RequireLegacyScriptPubKeyMan(wallet, true);
    const UniValue& requests = request.params[0];
    bool rescan = true;
    if (!request.params[1].isNull() && request.params[1].exists("rescan")) {
        rescan = request.params[1]["rescan"].get_bool();
    }
    RescanReservation reservation(wallet);
    // Without a rescan the reservation object remains unused, so the call does not compete with a
    // scan that is already running.
    if (rescan) ReserveRescan(reservation);

    UniValue response(UniValue::VARR);
    int64_t now = 0;
    int64_t lowest = 0;
    bool run_scan = false;
    {
        WalletLock lock(wallet.GetWalletMutex());
        RequireUnlockedWallet(wallet);
        // The two times have different uses: lowest begins at the last block's own time and is
        // lowered by the requests, while now, the median time past, is the value of a "now"
        // timestamp.
        ReadLastBlockTimes(wallet, lowest, now,
                           "pwallet->chain().findBlock(pwallet->GetLastBlockHash(), "
                           "FoundBlock().time(nLowestTimestamp).mtpTime(now))");
        // Every time is read before anything is imported.
        std::vector<int64_t> timestamps;
        timestamps.reserve(requests.size());
        for (const UniValue& entry : requests.getValues()) {
            // Raised to at least 1, so a request with 0 or a negative number is handled as 1.
            timestamps.push_back(std::max<int64_t>(ReadImportTimestamp(entry, now), 1));
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            const int64_t timestamp = timestamps[i];
            const UniValue result = ImportOneRequest(wallet, requests[i], timestamp);
            response.push_back(result);
            if (!rescan) continue;
            // One success is enough to make the scan worthwhile. The lowest time also takes in
            // failed requests, so the scan may begin earlier than the successful ones need.
            // Example: a success stamped 5000 and a failure stamped 2000 give a scan from 2000.
            if (result["success"].get_bool()) run_scan = true;
            lowest = std::min(lowest, timestamp);
        }
    }
    // Only set when a rescan was asked for and some request succeeded.
    if (run_scan) {
        // Called after the mutex is released but with the reservation still held, so no other scan
        // can start in between.
        return RescanAfterBatch(wallet, reservation, requests, response, lowest, now, IMPORTMULTI_RESCAN_FAILURE);
    }
    return response;
}

// Runs a batch of descriptor imports. It differs from importmulti in that the reservation is
// always taken, there is no option to skip the scan, and an unreadable time fails just its own
// request.
UniValue RunImportDescriptors(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    if (!wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "importdescriptors is not available for non-descriptor wallets");
    }
    CheckParamTypes(request.params, {UniValue::VARR, UniValue::VOBJ});
    RescanReservation reservation(wallet);
    // Taken before the first import, because any successful request leads to a scan.
    ReserveRescan(reservation);

    const UniValue& requests = request.params[0];
    UniValue response(UniValue::VARR);
    int64_t lowest = 0;
    int64_t now = 0;
    bool rescan = false;
    {
        WalletLock lock(wallet.GetWalletMutex());
        RequireUnlockedWallet(wallet);
        ReadLastBlockTimes(wallet, lowest, now,
                           "pwallet->chain().findBlock(pwallet->GetLastBlockHash(), "
                           "FoundBlock().time(lowest_timestamp).mtpTime(now))");
        for (const UniValue& entry : requests.getValues()) {
            // A time that cannot be read fails its own request; the others go on.
            int64_t timestamp = 0;
            try {
                timestamp = std::max<int64_t>(ReadImportTimestamp(entry, now), 1);
            } catch (const UniValue& error) {
                // A failed result is still pushed, so that the response keeps one entry per
                // request in the same order; the replacement after an incomplete scan matches them
                // by index.
                response.push_back(ErrorResult(error));
                continue;
            }
            const UniValue result = ImportOneDescriptor(wallet, entry, timestamp);
            response.push_back(result);
            lowest = std::min(lowest, timestamp);
            // Once true it stays true, whatever later requests return.
            if (!rescan) rescan = result["success"].get_bool();
        }
        // Done once after the batch, since the requests may have created managers whose signals
        // the wallet is not yet connected to. It belongs inside the locked block, before another
        // thread can use them.
        wallet.ConnectScriptPubKeyManSignals();
    }
    if (rescan) {
        return RescanAfterBatch(wallet, reservation, requests, response, lowest, now,
                                IMPORTDESCRIPTORS_RESCAN_FAILURE);
    }
    return response;
}

// Writes the legacy keys and scripts to a new text file and returns its absolute path. An existing
// file is never chosen as the target. The wallet must be unlocked, because the private keys have
// to be readable.
UniValue RunDumpWallet(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    const LegacyScriptPubKeyMan& manager = RequireLegacyScriptPubKeyMan(wallet, false);
    // Comes before the mutex is taken: the wallet needs that mutex to process the blocks this call
    // is waiting for.
    wallet.WaitUntilSyncedToChainTip();
    WalletLock lock(wallet.GetWalletMutex());
    // Same order as in RunDumpPrivKey, wallet mutex first. Holding both until the end keeps the
    // keys from changing while the file is written.
    const ManagerLock keystore = manager.LockKeyStore();
    RequireUnlockedWallet(wallet);

    const fs::path path = fs::absolute(fs::path(ReadPathValue(request.params[0], "Filename")));
    // Shared by the early test and by the writer's own answer, so both give the same message. It
    // always throws.
    const auto refuse_existing = [&] {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                path.string() +
                                    " already exists. If you are sure this is what you want, move it out of the way "
                                    "first");
    };
    boost::system::error_code ec;
    // Looks at the path itself without following a symbolic link, so even a link to a target that
    // does not exist counts as existing. If the status cannot be read, the decision is left to the
    // attempt to create the file.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type != fs::file_not_found && type != fs::status_error) refuse_existing();

    // Looked up before the file exists, so that a failure leaves none behind.
    int64_t block_time = 0;
    CHECK_NAMED(wallet.chain().findBlock(wallet.GetLastBlockHash(), FoundBlock().time(block_time)),
                "wallet.chain().findBlock(wallet.GetLastBlockHash(), FoundBlock().time(block_time))");
    // The writer may still answer EXISTS after the test above passed, if a file appeared at the
    // path in the meantime.
    switch (WriteWalletDumpFile(wallet, manager, block_time, path)) {
    case DumpFileResult::WRITTEN:
        break;
    case DumpFileResult::EXISTS:
        refuse_existing();
        break;
    case DumpFileResult::CANNOT_CREATE:
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
    case DumpFileResult::WRITE_FAILED:
        throw BuildJSONRPCError(RPC_MISC_ERROR, "Failed to write wallet dump file");
    }
    UniValue result(UniValue::VOBJ);
    result.pushKV("filename", path.string());
    return result;
}

// Reads a dump file completely, then stores its keys and scripts and rescans from the earliest
// time among them. Reading errors stop the call before anything is stored; a record that cannot be
// stored is logged, the rest go on, and one error is thrown after the scan. Progress is reported
// as 50 to 75 percent while records are stored.
UniValue RunImportWallet(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    // Before a key manager is made for the import.
    const fs::path path(ReadPathValue(request.params[0], "Filename"));
    RequireLegacyScriptPubKeyMan(wallet, true);
    // The dump may contain keys of any age, so the scan cannot be skipped as in the other imports,
    // and a pruned node is refused outright.
    if (wallet.chain().isPruned()) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Importing wallets is disabled when blocks are pruned");
    }
    RescanReservation reservation(wallet);
    // Always taken, since this call ends in a rescan without an option to turn it off.
    ReserveRescan(reservation);

    interfaces::Chain& chain = wallet.chain();
    int64_t rescan_from = 0;
    bool success = true;
    {
        WalletLock lock(wallet.GetWalletMutex());
        RequireUnlockedWallet(wallet);
        // Only a regular file, opened without waiting: a FIFO would hold the wallet lock and
        // the rescan reservation forever, a device or a directory would read as a dump.
        std::optional<WalletDumpFile> file(std::in_place, path);
        if (!file->is_open()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
        // Starts at the time of the last block and can only go down, as each stored record lowers
        // it to its own time if that is earlier.
        CHECK_NAMED(chain.findBlock(wallet.GetLastBlockHash(), FoundBlock().time(rescan_from)),
                    "pwallet->chain().findBlock(pwallet->GetLastBlockHash(), FoundBlock().time(nTimeBegin))");
        // The position at its end is the size.
        file->seekg(0, std::ios::end);
        // Needed for the reading progress. The position is set back to the start at once, or the
        // reader would find nothing.
        const int64_t size = static_cast<int64_t>(file->tellg());
        file->seekg(0, std::ios::beg);

        chain.reportProgress(wallet.DisplayName() + " " + TranslateLiteral("Importing...").translated, 0, false);
        WalletDumpContents contents;
        bool read = false;
        try {
            read = ReadWalletDump(*file, size, [&](int percent) { chain.reportProgress("", percent, false); },
                                  contents);
        } catch (const DumpLineTooLong& e) {
            throw BuildJSONRPCError(RPC_MISC_ERROR, std::string("Failed to read wallet dump file: ") + e.what());
        }
        // Must be taken while the file object still exists; the next statement destroys it, which
        // closes the file before the storing begins.
        const std::string read_failure = file->ReadFailure();
        file.reset();
        // Part of a file is not the file: nothing of it is imported.
        if (!read) {
            throw BuildJSONRPCError(RPC_MISC_ERROR, "Failed to read wallet dump file" +
                                                        (read_failure.empty() ? "" : ": " + read_failure));
        }
        // Known only after reading, as a dump with nothing but scripts is acceptable to such a
        // wallet. The progress display is ended first, because the throw skips the later report.
        if (!contents.keys.empty() && wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            chain.reportProgress("", 100, false);
            throw BuildJSONRPCError(RPC_WALLET_ERROR, "Importing wallets is disabled when private keys are disabled");
        }

        // Cannot be zero when it is used as divisor: report is called inside the loops only, and
        // each loop that runs has at least one record counted here.
        const double total = static_cast<double>(contents.keys.size() + contents.scripts.size() +
                                                 contents.too_long_scripts.size());
        double done = 0;
        const auto report = [&] {
            // With 10 records, after the first one is stored the value is 1 / 10 * 100 + 50 = 60;
            // after three it would be 80 and is held at 75.
            const int percent = static_cast<int>(done / total * 100) + 50;
            chain.reportProgress("", std::max(50, std::min(75, percent)), false);
        };
        for (const DumpedKey& record : contents.keys) {
            report();
            const CPubKey pubkey = record.key.DerivePubKey();
            CHECK_NAMED(record.key.VerifyPubKey(pubkey), "key.VerifyPubKey(pubkey)");
            const KeyId id = pubkey.ComputeKeyId();
            const std::string address = FormatDestination(PKHash(id));
            wallet.LogWithWalletName("Importing %s...\n", address);
            if (!wallet.AddImportedPrivateKeys({{id, record.key}}, record.time)) {
                wallet.LogWithWalletName("Error importing key for %s\n", address);
                // Remembered for the error at the end; the remaining records are still tried. A
                // failed key neither lowers the scan time nor advances the progress.
                success = false;
                continue;
            }
            // A failed label does not undo the key: the lines below still lower the scan time for
            // it, because its transactions have to be found all the same.
            if (record.labelled && !wallet.SetAddressBookEntry(PKHash(id), record.label, "receive")) {
                wallet.LogWithWalletName("Error importing label for %s\n", address);
                success = false;
            }
            rescan_from = std::min(rescan_from, record.time);
            done += 1;
        }
        for (const DumpedScript& record : contents.scripts) {
            report();
            if (!wallet.AddImportedScripts({record.script}, record.time)) {
                wallet.LogWithWalletName("Error importing script %s\n",
                                         EncodeHex(record.script.data(), record.script.size()));
                success = false;
                continue;
            }
            // A script with time 0 is stored but leaves the start of the scan alone; taking the 0
            // over would force a scan of the whole chain.
            if (record.time > 0) rescan_from = std::min(rescan_from, record.time);
            done += 1;
        }
        // Scripts no wallet can store: none longer than a redeem script is stored.
        for (const uint64_t script_size : contents.too_long_scripts) {
            report();
            wallet.LogWithWalletName("Error importing script of %u bytes: too long\n", script_size);
            success = false;
        }
        // The keys are stored whatever the rescan does: amounts cached without them are
        // wrong from here on.
        wallet.ClearAllTransactionCaches();
        chain.reportProgress("", 100, false);
    }
    chain.reportProgress("", 100, false);
    // Runs before the failure is reported, so that the records that were stored get their
    // transactions even if others failed. If the scan itself fails, its error is the one the
    // caller sees.
    RescanAfterImport(wallet, reservation, rescan_from, false);
    if (!success) throw BuildJSONRPCError(RPC_WALLET_ERROR, "Error adding some keys/scripts to wallet");
    return NullUniValue;
}

// Adds one transaction to the wallet on the strength of a merkle proof, without needing the
// block's data. The proof must be consistent in itself, its block must be in the chain the wallet
// has seen, the transaction must be among those it proves, and it must pay to or concern the
// wallet. No rescan follows.
UniValue RunImportPrunedFunds(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    CMutableTransaction tx = DecodeTransactionHex(request.params[0], /*try_no_witness=*/false, /*try_witness=*/true,
                                                  "TX decode failed. Make sure the tx has at least one input.");
    // Computed now, because the transaction is moved away further down.
    const uint256 txid = tx.CalcTxHash();

    const std::vector<unsigned char> proof = ParseHexValue(request.params[1], "proof");
    CDataStream stream(proof, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    CFilteredBlock merkle_block;
    stream >> merkle_block;
    std::vector<uint256> matched;
    std::vector<unsigned int> positions;
    // Extracting rebuilds the merkle root from the partial tree and fills the matched ids with
    // their positions in the block. A root that differs from the header's shows that the tree does
    // not belong to this header.
    if (merkle_block.txn.ExtractMatchedHashes(matched, positions) != merkle_block.header.hashMerkleRoot) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Something wrong with merkleblock");
    }

    WalletLock lock(wallet.GetWalletMutex());
    const uint256 block_hash = merkle_block.header.GetHash();
    int height = 0;
    // The header comes from the caller and proves nothing alone. Requiring an ancestor of the
    // wallet's last block ties it to the known chain and excludes blocks of abandoned branches;
    // the height found here goes into the confirmation.
    if (!wallet.chain().findAncestorByBlockHash(wallet.GetLastBlockHash(), block_hash, FoundBlock().height(height))) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
    }
    const auto match = std::find(matched.begin(), matched.end(), txid);
    if (match == matched.end()) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");
    }
    // The two vectors run in parallel, so the index of the matched id also selects its position
    // within the block.
    const unsigned int position = positions[static_cast<size_t>(match - matched.begin())];
    const Confirmation confirm(ConfirmStatus::CONFIRMED, height, block_hash, static_cast<int32_t>(position));
    const CTransactionRef tx_ref = MakeTransactionRef(std::move(tx));
    // A transaction that does not touch the wallet is refused, since storing it would add an entry
    // unrelated to any of the wallet's addresses.
    if (!wallet.TransactionPaysToMe(*tx_ref, std::nullopt)) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No addresses in wallet correspond to included transaction");
    }
    wallet.AddToWallet(tx_ref, std::nullopt, confirm, nullptr, true);
    return NullUniValue;
}

// Deletes one transaction, given by id, from the wallet. The mutex is held from the start, so the
// wallet's transactions cannot change during the removal.
UniValue RunRemovePrunedFunds(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
    CWallet& wallet = *pwallet;
    WalletLock lock(wallet.GetWalletMutex());
    std::vector<uint256> ids{ParseHashValue(request.params[0], "txid")};
    std::vector<uint256> removed;
    // The status tells whether the database work succeeded; an id the wallet does not have is not
    // a failure there and shows only in the empty list tested below.
    if (wallet.RemoveTransactionsById(ids, removed) != WalletLoadResult::OK) {
        throw BuildJSONRPCError(RPC_WALLET_ERROR, "Could not properly delete the transaction.");
    }
    if (removed.empty()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Transaction does not exist in wallet.");
    return NullUniValue;
}
