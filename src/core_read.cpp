/*
 * Turns text and hex into hashes, scripts, transactions and blocks. Script text is split at
 * blanks, then each word is classified in turn as number, raw hex, quoted data or opcode name.
 * Transaction, header and block hex passes a digit check, becomes bytes and is deserialized into a
 * scratch object that is moved to the caller's only after success. Malformed transactions,
 * headers, blocks and hashes are reported by returning false, while bad script text, hex fields
 * and signature-hash names throw.
 */
#include <core_io.h>

#include <serialize.h>
#include <streams.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace {

// Every opcode from OP_NOP to OP_NOP10 and OP_RESERVED, by name with and without "OP_".
// Pushes and small numbers have no names here: they are written as numbers or data.
const std::map<std::string, opcodetype>& OpcodeNameMap()
{
    // Built on first use; the initialization of a local static runs once even when several threads
    // arrive together.
    static const std::map<std::string, opcodetype> names = [] {
        std::map<std::string, opcodetype> m;
        for (unsigned int op = 0; op <= OP_NOP10; ++op) {
            if (op < OP_NOP && op != OP_RESERVED) continue;
            std::string name = OpcodeName(op);
            if (name == "OP_UNKNOWN") continue;
            // Both spellings lead to the same opcode: OP_DUP is stored as OP_DUP and again as DUP.
            m[name] = static_cast<opcodetype>(op);
            if (const auto at = name.find("OP_"); at != std::string::npos) {
                name.erase(at, 3);
                m[name] = static_cast<opcodetype>(op);
            }
        }
        return m;
    }();
    return names;
}

// True as well when there is nothing at or after from, so callers must rule out the empty case
// themselves.
bool AllDigits(const std::string& s, size_t from)
{
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

bool IsNumberWord(const std::string& w)
{
    if (w.empty()) return false;
    // A lone minus sign is not a number, and a leading plus is not accepted.
    if (w[0] == '-') return w.size() > 1 && AllDigits(w, 1);
    return AllDigits(w, 0);
}

std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string cur;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!cur.empty()) words.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

bool ScriptIsSane(const CScript& script)
{
    return script.HasOnlyKnownOps() && script.size() <= 10000;
}

// A complete reading: no error and no byte left over.
bool ReadWholeTransaction(const std::vector<unsigned char>& bytes, int version, CMutableTransaction& tx)
{
    // On failure tx may hold a partial reading, so the caller passes an object it can throw away.
    try {
        CDataStream s(bytes, STREAM_NETWORK, version);
        ReadTransaction(s, tx);
        return s.empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool ParseHashText(const std::string& text, uint256& out)
{
    if (text.size() != 64 || !IsHexString(text)) return false;
    out.SetFromHex(text);
    return true;
}

std::vector<unsigned char> BytesFromHexValue(const UniValue& value, const std::string& name)
{
    const std::string text = value.isStr() ? value.get_str() : std::string();
    if (!IsHexString(text)) throw std::runtime_error(name + " must be hexadecimal string (not '" + text + "')");
    return HexToBytes(text);
}

int SighashTypeFromString(const UniValue& sighash)
{
    static const std::map<std::string, int> values{
        {"ALL", 1},
        {"ALL|ANYONECANPAY", 0x81},
        {"NONE", 2},
        {"NONE|ANYONECANPAY", 0x82},
        {"SINGLE", 3},
        {"SINGLE|ANYONECANPAY", 0x83},
    };
    if (sighash.isNull()) return 1;
    const std::string& text = sighash.get_str();
    const auto it = values.find(text);
    if (it == values.end()) throw std::runtime_error(text + " is not a valid sighash parameter.");
    return it->second;
}

CScript ScriptFromText(const std::string& text)
{
    const auto& names = OpcodeNameMap();
    CScript result;
    for (const std::string& w : SplitWords(text)) {
        if (IsNumberWord(w)) {
            const int64_t n = StringToInt64(w);
            if (n > int64_t{0xffffffff} || n < -int64_t{0xffffffff}) {
                throw std::runtime_error(
                    "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF");
            }
            // Zero, minus one and 1 to 16 have opcodes of their own: 5 becomes OP_1 plus 4. Other
            // values, such as 17 or -2, are pushed as encoded script numbers.
            if (n == 0) {
                result << OP_0;
            } else if (n == -1) {
                result << OP_1NEGATE;
            } else if (n >= 1 && n <= 16) {
                result.AppendOpcode(static_cast<uint32_t>(OP_1) + static_cast<uint32_t>(n - 1));
            } else {
                result.AppendPush(EncodeScriptNumber(n));
            }
        } else if (w.size() > 2 && w.compare(0, 2, "0x") == 0 && IsHexString(w.substr(2))) {
            // Bytes go in without a push opcode, so the text has to supply it: 0x02 0xabcd appends
            // 02 ab cd, a push of two bytes.
            const std::vector<unsigned char> raw = HexToBytes(w.substr(2));
            result.insert(result.end(), raw.begin(), raw.end());
        } else if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
            // Because words were split at blanks, quoted text cannot contain a space. The size
            // test keeps a lone quote from serving as both ends; two quotes give an empty push.
            const std::vector<unsigned char> data(w.begin() + 1, w.end() - 1);
            result.AppendPush(data);
        } else if (const auto it = names.find(w); it != names.end()) {
            result << it->second;
        } else {
            throw std::runtime_error("script parse error");
        }
    }
    return result;
}

bool HasSaneScripts(const CMutableTransaction& tx)
{
    // A coinbase input script carries free-form data rather than code to run, so its opcodes are
    // not judged; the outputs still are.
    const bool coinbase = tx.vin.size() == 1 && tx.vin[0].prevout.IsNull();
    if (!coinbase) {
        for (const CTxIn& in : tx.vin) {
            if (!ScriptIsSane(in.scriptSig)) return false;
        }
    }
    for (const CTxOut& out : tx.vout) {
        if (!ScriptIsSane(out.scriptPubKey)) return false;
    }
    return true;
}

bool TransactionFromBytes(CMutableTransaction& tx, const std::vector<unsigned char>& bytes, bool try_no_witness,
                          bool try_witness)
{
    CMutableTransaction extended;
    const bool extended_ok = try_witness && ReadWholeTransaction(bytes, WIRE_PROTOCOL_VERSION, extended);
    // A sane extended reading wins outright. Otherwise the legacy reading is taken if it is sane,
    // or if it is the only complete one. When both are complete but neither is sane, the extended
    // one is used.
    if (extended_ok && HasSaneScripts(extended)) {
        tx = std::move(extended);
        return true;
    }
    CMutableTransaction legacy;
    const bool legacy_ok =
        try_no_witness && ReadWholeTransaction(bytes, WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB, legacy);
    if (legacy_ok && (HasSaneScripts(legacy) || !extended_ok)) {
        tx = std::move(legacy);
        return true;
    }
    if (extended_ok) {
        tx = std::move(extended);
        return true;
    }
    return false;
}

bool TransactionFromHex(CMutableTransaction& tx, const std::string& hex, bool try_no_witness, bool try_witness)
{
    if (!IsHexString(hex)) return false;
    return TransactionFromBytes(tx, HexToBytes(hex), try_no_witness, try_witness);
}

namespace {

// Reads an object from hex; the target changes only when the whole read succeeds.
template <typename T>
bool ReadFromHex(T& target, const std::string& hex)
{
    if (!IsHexString(hex)) return false;
    try {
        CDataStream s(HexToBytes(hex), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        // Reading into a local keeps target intact when Unserialize throws halfway.
        T read;
        read.Unserialize(s);
        target = std::move(read);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

bool BlockHeaderFromHex(BlockHeader& header, const std::string& hex)
{
    return ReadFromHex(header, hex);
}

bool BlockFromHex(CBlock& block, const std::string& hex)
{
    return ReadFromHex(block, hex);
}
