/*
 * Renders amounts, scripts and transactions as text, hex and JSON. TransactionToJson is the widest
 * path: it walks inputs, outputs and MWEB kernels, and leaves amounts to AmountToUniValue and
 * output scripts to ScriptPubKeyToJson, which in turn uses ScriptToAsmText. Both script printers
 * step through the script with GetOp, which moves the iterator past one operation per call. They
 * differ in purpose: the assembly text is for reading and drops how a push was encoded, while the
 * short text keeps it so that the script can be parsed again.
 */
#include <core_io.h>

#include <key_io.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <script/standard.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <map>

namespace {

// The names of the six signature-hash types, filled before the entry point.
const std::map<unsigned char, std::string> SighashNames{
    {0x01, "ALL"},  {0x81, "ALL|ANYONECANPAY"},  {0x02, "NONE"},
    {0x82, "NONE|ANYONECANPAY"}, {0x03, "SINGLE"}, {0x83, "SINGLE|ANYONECANPAY"},
};

// Covers the range from first up to but not including last; the span needs the script's bytes to
// lie contiguously in memory.
std::string HexOf(CScript::const_iterator first, CScript::const_iterator last)
{
    return EncodeHex(std::span<const unsigned char>(first, last));
}

std::string ScriptHex(const CScript& script)
{
    return HexOf(script.begin(), script.end());
}

std::string HashHex(const mw::Hash& hash)
{
    return EncodeHex(std::span<const unsigned char>(hash.data(), 32));
}

} // namespace

UniValue AmountToUniValue(CAmount amount)
{
    const bool negative = amount < 0;
    // Negating in unsigned arithmetic is defined even for the smallest CAmount, whose positive
    // counterpart does not fit. The sign is printed separately because the whole part can be zero:
    // -50000000 gives -0.50000000.
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    const uint64_t coin = static_cast<uint64_t>(COIN);
    return UniValue(UniValue::VNUM, tinyformat::composeText("%s%d.%08d", negative ? "-" : "", magnitude / coin,
                                                            magnitude % coin));
}

std::string SighashTypeName(int sighash)
{
    // The range check precedes the narrowing cast; without it 0x101 would shrink to 0x01 and be
    // named ALL.
    if (sighash < 0 || sighash > 0xff) return "";
    const auto it = SighashNames.find(static_cast<unsigned char>(sighash));
    return it == SighashNames.end() ? "" : it->second;
}

std::string ScriptToAsmText(const CScript& script, bool decode_sighash)
{
    std::string text;
    opcodetype opcode;
    std::vector<unsigned char> data;
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        if (!text.empty()) text += " ";
        // A push that runs past the end of the script stops the output with [error]; text decoded
        // so far is kept.
        if (!script.GetOp(pc, opcode, data)) {
            text += "[error]";
            return text;
        }
        if (opcode > OP_PUSHDATA4) {
            text += OpcodeName(opcode);
            continue;
        }
        // Short pushes read as script numbers, low byte first: the bytes 10 27 print as 10000.
        // OP_0 arrives here with empty data and prints 0.
        if (data.size() <= 4) {
            text += tinyformat::composeText("%d", DecodeScriptNumber(data, false, 4));
            continue;
        }
        std::string suffix;
        // Data is treated as a signature only if it passes the strict encoding test. Its last byte
        // is then the hash type: a final 0x81 is removed from the hex and shown as
        // [ALL|ANYONECANPAY]. Data has at least five bytes here, so back() is valid.
        if (decode_sighash && !IsUnspendable(script) &&
            ValidateSignatureEncoding(data, SCRIPT_VERIFY_STRICT_ENCODING, nullptr)) {
            const auto it = SighashNames.find(data.back());
            if (it != SighashNames.end()) {
                suffix = "[" + it->second + "]";
                data.pop_back();
            }
        }
        text += EncodeHex(data) + suffix;
    }
    return text;
}

std::string ScriptToShortText(const CScript& script)
{
    std::string text;
    opcodetype opcode;
    std::vector<unsigned char> data;
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        // Remembered because GetOp moves pc, and the raw bytes of the operation may have to be
        // printed.
        const CScript::const_iterator start = pc;
        if (!script.GetOp(pc, opcode, data)) {
            text += "0x" + HexOf(start, script.end()) + " ";
            break;
        }
        if (opcode == OP_0) {
            text += "0 ";
        } else if (opcode == OP_1NEGATE || (opcode >= OP_1 && opcode <= OP_16)) {
            // OP_RESERVED sits just below OP_1 and just above OP_1NEGATE, so the difference is the
            // number itself: -1, or 1 to 16.
            text += tinyformat::composeText("%i ", static_cast<int>(opcode) - static_cast<int>(OP_RESERVED));
        } else if (opcode >= OP_NOP && opcode <= OP_NOP10) {
            std::string name = OpcodeName(opcode);
            if (name.compare(0, 3, "OP_") == 0) name.erase(0, 3);
            text += name + " ";
        } else if (!data.empty()) {
            // The opcode and length bytes form one word and the data another, so a push of ab cd
            // prints as 0x02 0xabcd. ScriptFromText appends both words raw, which preserves the
            // way the push was encoded.
            const CScript::const_iterator data_start = pc - data.size();
            text += "0x" + HexOf(start, data_start) + " 0x" + HexOf(data_start, pc) + " ";
        } else {
            text += "0x" + HexOf(start, pc) + " ";
        }
    }
    if (!text.empty()) text.pop_back();
    return text;
}

void ScriptPubKeyToJson(const CScript& script, UniValue& out, bool include_hex)
{
    out.pushKV("asm", ScriptToAsmText(script));
    if (include_hex) out.pushKV("hex", ScriptHex(script));

    ScriptTemplate type;
    std::vector<DestinationVariant> destinations;
    int required;
    // The early return must stay ahead of the use of required, which has no initial value and is
    // read only after a successful call. Pay-to-pubkey scripts take that return too and list no
    // address.
    if (!DestinationsFromScript(script, type, destinations, required) || type == ScriptTemplate::PUBKEY) {
        out.pushKV("type", ScriptTemplateName(type));
        return;
    }
    out.pushKV("reqSigs", required);
    out.pushKV("type", ScriptTemplateName(type));
    UniValue addresses(UniValue::VARR);
    for (const DestinationVariant& dest : destinations) addresses.push_back(FormatDestination(dest));
    out.pushKV("addresses", addresses);
}

void ScriptToJson(const CScript& script, UniValue& out, bool include_address)
{
    out.pushKV("asm", ScriptToAsmText(script));
    out.pushKV("hex", ScriptHex(script));
    std::vector<std::vector<unsigned char>> solutions;
    const ScriptTemplate type = ClassifyScript(script, solutions);
    out.pushKV("type", ScriptTemplateName(type));
    DestinationVariant dest;
    if (include_address && type != ScriptTemplate::PUBKEY && DestinationFromScript(script, dest)) {
        out.pushKV("address", FormatDestination(dest));
    }
}

std::string TransactionToHex(const CTransaction& tx, int serialize_flags)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION | serialize_flags);
    tx.Serialize(s);
    return EncodeHex(s.Unread());
}

void TransactionToJson(const CTransaction& tx, const uint256& block_hash, UniValue& entry, bool include_hex,
                       int serialize_flags)
{
    entry.pushKV("txid", tx.GetHash().ToHex());
    entry.pushKV("hash", tx.GetWitnessHash().ToHex());
    // Going through uint32_t prints a negative version as its unsigned value: -1 becomes
    // 4294967295.
    entry.pushKV("version", static_cast<int64_t>(static_cast<uint32_t>(tx.nVersion)));
    entry.pushKV("size", static_cast<uint64_t>(tx.GetTotalSize()));
    const int64_t weight = TransactionWeight(tx);
    // Rounds up to whole virtual bytes: with a factor of 4, weight 561 gives 564 / 4 = 141.
    entry.pushKV("vsize", (weight + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR);
    entry.pushKV("weight", weight);
    entry.pushKV("locktime", static_cast<int64_t>(tx.nLockTime));

    UniValue vin(UniValue::VARR);
    for (const CTxInRef& ref : tx.ListInputRefs()) {
        UniValue in(UniValue::VOBJ);
        in.pushKV("ismweb", ref.IsMWEB());
        // An MWEB input is shown by its output id alone; the outpoint, script and sequence fields
        // below belong to canonical inputs.
        if (ref.IsMWEB()) {
            in.pushKV("output_id", HashHex(ref.GetMWEBOutputId()));
            vin.push_back(in);
            continue;
        }
        const CTxIn& txin = ref.GetCanonicalInput();
        if (tx.IsCoinBase()) {
            in.pushKV("coinbase", ScriptHex(txin.scriptSig));
        } else {
            in.pushKV("txid", txin.prevout.hash.ToHex());
            in.pushKV("vout", static_cast<int64_t>(txin.prevout.n));
            UniValue sig(UniValue::VOBJ);
            sig.pushKV("asm", ScriptToAsmText(txin.scriptSig, true));
            sig.pushKV("hex", ScriptHex(txin.scriptSig));
            in.pushKV("scriptSig", sig);
        }
        if (!txin.scriptWitness.IsNull()) {
            UniValue witness(UniValue::VARR);
            for (const auto& item : txin.scriptWitness.stack) witness.push_back(EncodeHex(item));
            in.pushKV("txinwitness", witness);
        }
        in.pushKV("sequence", static_cast<int64_t>(txin.nSequence));
        vin.push_back(in);
    }
    entry.pushKV("vin", vin);

    UniValue vout(UniValue::VARR);
    for (const CTxOutRef& ref : tx.ListOutputRefs()) {
        UniValue out(UniValue::VOBJ);
        out.pushKV("ismweb", ref.IsMWEB());
        if (ref.IsMWEB()) {
            out.pushKV("output_id", HashHex(ref.GetMWEBOutputId()));
        } else {
            out.pushKV("value", AmountToUniValue(ref.GetTxOut().nValue));
            out.pushKV("n", static_cast<int64_t>(ref.GetOutPoint().n));
            UniValue script(UniValue::VOBJ);
            ScriptPubKeyToJson(ref.GetTxOut().scriptPubKey, script, true);
            out.pushKV("scriptPubKey", script);
        }
        vout.push_back(out);
    }
    entry.pushKV("vout", vout);

    if (tx.HasMWEBTx()) {
        UniValue vkern(UniValue::VARR);
        for (const Kernel& kernel : tx.m_mweb_tx->GetKernels()) {
            UniValue k(UniValue::VOBJ);
            k.pushKV("kernel_id", HashHex(kernel.GetKernelID()));
            // An absent fee or peg-in is printed as zero, not left out.
            k.pushKV("fee", AmountToUniValue(kernel.GetFee().value_or(0)));
            k.pushKV("pegin", AmountToUniValue(kernel.GetPegIn().value_or(0)));
            UniValue pegouts(UniValue::VARR);
            for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
                UniValue p(UniValue::VOBJ);
                p.pushKV("value", AmountToUniValue(pegout.GetAmount()));
                UniValue script(UniValue::VOBJ);
                ScriptPubKeyToJson(pegout.GetScriptPubKey(), script, true);
                p.pushKV("scriptPubKey", script);
                pegouts.push_back(p);
            }
            k.pushKV("pegout", pegouts);
            vkern.push_back(k);
        }
        entry.pushKV("vkern", vkern);
    }

    if (!block_hash.IsNull()) entry.pushKV("blockhash", block_hash.ToHex());
    // serialize_flags shape this hex alone; the size, weight and hash fields above do not take
    // them into account.
    if (include_hex) entry.pushKV("hex", TransactionToHex(tx, serialize_flags));
}
