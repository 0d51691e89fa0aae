/*
 * Builds unsigned transactions from JSON and reports the outcome of signing them. Building reads
 * the lock time first, then the inputs, then the outputs, and ends by comparing the sequences with
 * the replaceable flag. For signing, the caller's coin map ties the steps together:
 * ReadPrevoutCoins adds the outputs that the user describes, and ReportSigningResult looks a coin
 * up there to name an output whose amount was missing.
 */
#include <rpc/rawtransaction_util.h>

#include <amount.h>
#include <core_io.h>
#include <key_io.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/script.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/rbf.h>
#include <util/strencodings.h>

#include <cstdint>
#include <set>
#include <variant>
#include <vector>

namespace {

// Held in 64 bits so that a JSON integer can be compared before it is narrowed: -1 and 4294967296
// are both refused instead of wrapping round.
constexpr int64_t MAX_UINT32_VALUE = 0xffffffff;
// The text SignAllInputs gives an input whose spent amount it does not know.
const std::string MISSING_AMOUNT_ERROR = "Missing amount";

// Appends one input with an empty scriptSig, to be filled by signing. The transaction's lock time
// must be set already, because the default sequence is chosen from it.
void AppendInput(CMutableTransaction& tx, const UniValue& input, bool replaceable)
{
    const UniValue& object = input.get_obj();
    const uint256 txid = ParseHashField(object, "txid");

    const UniValue& vout_value = find_value(object, "vout");
    if (!vout_value.isNum()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key");
    // get_int refuses fractions and numbers beyond int, so after the sign test the cast to
    // uint32_t keeps the value.
    const int vout = vout_value.get_int();
    if (vout < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");

    uint32_t sequence = CTxIn::SEQUENCE_FINAL;
    // Replaceability comes before the lock time because its sequence is below final as well and so
    // serves both purposes.
    if (replaceable) {
        sequence = MAX_BIP125_RBF_SEQUENCE;
    } else if (tx.nLockTime != 0) {
        // One below final, so that the lock time takes effect.
        sequence = CTxIn::SEQUENCE_FINAL - 1;
    }
    const UniValue& sequence_value = find_value(object, "sequence");
    // A number given by the caller overrides the default chosen above, even where it undoes the
    // replaceable flag or the lock time; the first case is caught at the end of
    // BuildRawTransaction. A "sequence" that is not a number is ignored and the default stays.
    if (sequence_value.isNum()) {
        const int64_t given = sequence_value.get_int64();
        if (given < 0 || given > MAX_UINT32_VALUE) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, sequence number is out of range");
        }
        sequence = static_cast<uint32_t>(given);
    }
    tx.vin.emplace_back(COutPoint(txid, static_cast<uint32_t>(vout)), CScript(), sequence);
}

// An array of one-key objects read as the object of all their keys, in order; a key
// that repeats stays twice.
UniValue MergeOutputPairs(const UniValue& pairs)
{
    UniValue merged(UniValue::VOBJ);
    for (const UniValue& pair : pairs.getValues()) {
        if (!pair.isObject()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Invalid parameter, key-value pair not an object as expected");
        }
        if (pair.size() != 1) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                    "Invalid parameter, key-value pair must contain exactly one key");
        }
        // __pushKV appends without looking for the key. pushKV would overwrite the earlier value,
        // and the duplicate checks in BuildRawTransaction would then never see a repeated address
        // or a second "data".
        merged.__pushKV(pair.getKeys()[0], pair.getValues()[0]);
    }
    return merged;
}

} // namespace

CMutableTransaction BuildRawTransaction(const UniValue& inputs_in, const UniValue& outputs_in, const UniValue& locktime,
                                        bool replaceable)
{
    // Tested on its own because null would otherwise reach get_array and fail with the JSON
    // library's less helpful error.
    if (outputs_in.isNull()) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, output argument must be non-null");
    }
    const UniValue inputs = inputs_in.isNull() ? UniValue(UniValue::VARR) : inputs_in.get_array();
    // Both forms end as one object, so the loop below handles a single shape and the outputs keep
    // the order in which they were given.
    const UniValue outputs = outputs_in.isObject() ? outputs_in : MergeOutputPairs(outputs_in.get_array());

    CMutableTransaction tx;
    // Read first: the default sequence of the inputs depends on it.
    if (!locktime.isNull()) {
        const int64_t value = locktime.get_int64();
        if (value < 0 || value > MAX_UINT32_VALUE) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, locktime out of range");
        }
        tx.nLockTime = static_cast<uint32_t>(value);
    }

    for (const UniValue& input : inputs.getValues()) AppendInput(tx, input, replaceable);

    // Holds decoded destinations and not key texts, so two spellings of one address, such as a
    // bech32 address in upper and in lower case, count as a duplicate.
    std::set<DestinationVariant> destinations;
    bool has_data = false;
    const std::vector<std::string>& keys = outputs.getKeys();
    const std::vector<UniValue>& values = outputs.getValues();
    // Keys and values are parallel lists and are walked by index. Looking a value up by its key
    // would return the first match for a repeated key.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        if (key == "data") {
            if (has_data) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicate key: data");
            has_data = true;
            // getValStr also gives the text of a JSON number, so 1234 without quotes is read as
            // the two bytes 12 and 34. Wrapping the text in a string value lets ParseHexValue do
            // the checking.
            const std::vector<unsigned char> data = ParseHexValue(UniValue(values[i].getValStr()), "Data");
            CScript script;
            script << OP_RETURN;
            script.AppendPush(data);
            // The data output carries an amount of 0, since coins sent to an OP_RETURN script
            // cannot be spent again.
            tx.vout.emplace_back(0, script);
            continue;
        }

        const DestinationVariant dest = ParseDestination(key);
        if (!IsValidDestination(dest)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: " + key);
        }
        // A stealth address has no output script: paid here it would become an output
        // with an empty script, which anyone can spend. The sending methods pay it through
        // an MWEB output.
        if (std::holds_alternative<StealthAddress>(dest)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                    "An MWEB address cannot be paid as a raw transaction output, use sendtoaddress "
                                    "or sendmany: " +
                                        key);
        }
        // insert reports whether the destination was new, so the test and the recording are one
        // step.
        if (!destinations.insert(dest).second) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + key);
        }
        const CAmount amount = ParseAmountValue(values[i]);
        tx.vout.emplace_back(amount, ScriptForDestination(dest));
    }

    // An explicit sequence can contradict the flag, for example 4294967295 on the sole input of a
    // replaceable transaction. Without inputs there is no sequence that could contradict it, so an
    // empty list passes and inputs can be added later.
    if (replaceable && !tx.vin.empty() && !HasReplaceableSequence(tx)) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                "Invalid parameter combination: Sequence number(s) contradict replaceable option");
    }
    return tx;
}

void ReadPrevoutCoins(const UniValue& prevtxs, std::map<COutPoint, ChainCoin>& coins)
{
    // Null means that the caller named no previous outputs, and the map stays as it is.
    if (prevtxs.isNull()) return;
    for (const UniValue& entry : prevtxs.get_array().getValues()) {
        if (!entry.isObject()) {
            throw BuildJSONRPCError(RPC_DESERIALIZATION_ERROR,
                                    "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        }
        // Not strict, so further members such as "amount" are let through. The three named ones
        // must be present with the right type, which the typed reads below rely on.
        CheckObjectFieldTypes(entry,
                              {{"txid", UniValue::VSTR}, {"vout", UniValue::VNUM}, {"scriptPubKey", UniValue::VSTR}});

        const uint256 txid = ParseHashField(entry, "txid");
        const int vout = find_value(entry, "vout").get_int();
        if (vout < 0) throw BuildJSONRPCError(RPC_DESERIALIZATION_ERROR, "vout cannot be negative");
        const COutPoint outpoint(txid, static_cast<uint32_t>(vout));
        const std::vector<unsigned char> script_bytes = ParseHexField(entry, "scriptPubKey");
        const CScript script(script_bytes.begin(), script_bytes.end());

        const auto known = coins.find(outpoint);
        // A coin already in the map must carry the script given here, as signing for a different
        // script would give a signature that is no use for the real output. The comparison also
        // meets coins stored by earlier entries of this array. An unknown or spent coin has
        // nothing to be compared with and is simply set.
        if (known != coins.end() && !known->second.IsSpent() && known->second.output.scriptPubKey != script) {
            throw BuildJSONRPCError(RPC_DESERIALIZATION_ERROR, "Previous output scriptPubKey mismatch:\n" +
                                                                   ScriptToAsmText(known->second.output.scriptPubKey) +
                                                                   "\nvs:\n" + ScriptToAsmText(script));
        }

        // Without an amount the coin is worth the most there can be, so that nothing is
        // signed as if it were worth less.
        const CAmount amount = entry.exists("amount") ? ParseAmountValue(find_value(entry, "amount")) : MAX_MONEY;
        // Replaces a matching known coin too, so the amount given in the entry, or MAX_MONEY
        // without one, takes the place of the amount held before.
        coins[outpoint] = ChainCoin(CTxOut(amount, script), /*height_in=*/1, /*coinbase=*/false, /*pegout=*/false);
    }
}

// The map is walked by input index, so the errors come out in input order. Nothing is written to
// result until the loop is done, so a refusal inside it leaves result unchanged.
void ReportSigningResult(const CMutableTransaction& tx, bool complete, const std::map<COutPoint, ChainCoin>& coins,
                         const std::map<int, std::string>& input_errors, UniValue& result)
{
    UniValue errors(UniValue::VARR);
    for (const auto& [index, error] : input_errors) {
        // at() throws for an index beyond the inputs. A negative index becomes a huge one in the
        // cast and throws as well.
        const CTxIn& input = tx.vin.at(static_cast<std::size_t>(index));
        // Recognised by its text, so MISSING_AMOUNT_ERROR has to stay identical to what
        // SignAllInputs writes; otherwise the input would be listed as an ordinary error. The coin
        // must be in the map, or the lookup for the message throws instead.
        if (error == MISSING_AMOUNT_ERROR) {
            throw BuildJSONRPCError(RPC_TYPE_ERROR, tinyformat::composeText("Missing amount for %s",
                                                                            coins.at(input.prevout).output.ToText()));
        }
        UniValue witness(UniValue::VARR);
        for (const std::vector<unsigned char>& item : input.scriptWitness.stack) witness.push_back(EncodeHex(item));
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("txid", input.prevout.hash.ToHex());
        entry.pushKV("vout", static_cast<uint64_t>(input.prevout.n));
        entry.pushKV("witness", witness);
        entry.pushKV("scriptSig",
                     EncodeHex(std::vector<unsigned char>(input.scriptSig.begin(), input.scriptSig.end())));
        // Widened to 64 bits because a sequence such as 4294967295 does not fit an int.
        entry.pushKV("sequence", static_cast<uint64_t>(input.nSequence));
        entry.pushKV("error", error);
        errors.push_back(entry);
    }

    // Written even when signing is incomplete, so that a partly signed transaction can be handed
    // on to another signer.
    result.pushKV("hex", TransactionToHex(CTransaction(tx)));
    result.pushKV("complete", complete);
    if (!errors.empty()) {
        // Errors that result holds already are appended after the new ones, and pushKV then
        // replaces the old member with the joined list. When no input failed, an earlier "errors"
        // member is left alone.
        if (result.exists("errors")) errors.push_backV(result["errors"].getValues());
        result.pushKV("errors", errors);
    }
}
