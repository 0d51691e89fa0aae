/*
 * Turns locking scripts into typed destinations and back. Reading starts in ClassifyScript, which
 * tries the templates in a fixed order and hands back the matched data as byte vectors.
 * DestinationFromScript and DestinationsFromScript then read those vectors by position, so the
 * layout each template produces is a contract between them. In the other direction
 * ScriptForDestination and the builders after it write the opcodes that the matchers look for, and
 * a change to one side needs the same change on the other. The remaining functions convert between
 * hash and id types; no state is kept between calls.
 */
#include <script/standard.h>

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <hash.h>

#include <cassert>

PKHash::PKHash(const CPubKey& pubkey) : BaseHash(pubkey.ComputeKeyId()) {}
PKHash::PKHash(const KeyId& id) : BaseHash(id) {}
ScriptHash::ScriptHash(const ScriptId& id) : BaseHash(id) {}
WitnessV0KeyHash::WitnessV0KeyHash(const KeyId& id) : BaseHash(id) {}
WitnessV0KeyHash::WitnessV0KeyHash(const CPubKey& pubkey) : BaseHash(pubkey.ComputeKeyId()) {}
// Hashes the raw script bytes, so two scripts that behave alike but are encoded differently get
// different ids.
ScriptId::ScriptId(const CScript& script) : uint160(Hash160Of(std::span<const unsigned char>(script.data(), script.size()))) {}

// The switch has no default, which lets the compiler warn when a new enumerator lacks a name. The
// assert is reached only by a value outside the enumerators.
std::string ScriptTemplateName(ScriptTemplate t)
{
    switch (t) {
    case ScriptTemplate::NONSTANDARD: return "nonstandard";
    case ScriptTemplate::PUBKEY: return "pubkey";
    case ScriptTemplate::PUBKEYHASH: return "pubkeyhash";
    case ScriptTemplate::SCRIPTHASH: return "scripthash";
    case ScriptTemplate::MULTISIG: return "multisig";
    case ScriptTemplate::NULL_DATA: return "nulldata";
    case ScriptTemplate::WITNESS_V0_SCRIPTHASH: return "witness_v0_scripthash";
    case ScriptTemplate::WITNESS_V0_KEYHASH: return "witness_v0_keyhash";
    case ScriptTemplate::WITNESS_V1_TAPROOT: return "witness_v1_taproot";
    case ScriptTemplate::WITNESS_MWEB_PEGIN: return "witness_mweb_pegin";
    case ScriptTemplate::WITNESS_MWEB_HOGADDR: return "witness_mweb_hogaddr";
    case ScriptTemplate::WITNESS_UNKNOWN: return "witness_unknown";
    }
    assert(false);
    return {};
}

namespace {

// Length picks which prefixes are acceptable: 33 bytes need 2 or 3, 65 bytes need 4, 6 or 7. Only
// length and prefix are tested, not whether the point lies on the curve. Empty data fails both
// size tests, so data[0] is not read.
bool IsValidKeyPush(const std::vector<unsigned char>& data)
{
    if (data.size() == CPubKey::COMPRESSED_SIZE) return data[0] == 2 || data[0] == 3;
    if (data.size() == CPubKey::SIZE) return data[0] == 4 || data[0] == 6 || data[0] == 7;
    return false;
}

bool MatchPayToPubkey(const CScript& script, std::vector<unsigned char>& pubkey)
{
    // The two extra bytes are the push length in front and OP_CHECKSIG behind, so an uncompressed
    // key makes a 67-byte script and a compressed one 35 bytes. The exact size check comes first
    // and keeps the later indexing in range.
    if (script.size() == CPubKey::SIZE + 2 && script[0] == CPubKey::SIZE && script.back() == OP_CHECKSIG) {
        pubkey.assign(script.begin() + 1, script.begin() + 1 + CPubKey::SIZE);
        return IsValidKeyPush(pubkey);
    }
    if (script.size() == CPubKey::COMPRESSED_SIZE + 2 && script[0] == CPubKey::COMPRESSED_SIZE &&
        script.back() == OP_CHECKSIG) {
        pubkey.assign(script.begin() + 1, script.begin() + 1 + CPubKey::COMPRESSED_SIZE);
        return IsValidKeyPush(pubkey);
    }
    return false;
}

bool MatchPayToPubkeyHash(const CScript& script, std::vector<unsigned char>& hash)
{
    // 25 bytes are three leading bytes (OP_DUP, OP_HASH160, push of 20), the hash at offsets 3 to
    // 22, and two closing opcodes at 23 and 24.
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        hash.assign(script.begin() + 3, script.begin() + 23);
        return true;
    }
    return false;
}

// OP_0 is excluded, so neither a required count nor a key count of zero matches as multisig.
bool IsSmallInteger(opcodetype opcode) { return opcode >= OP_1 && opcode <= OP_16; }

// Walks the script as count, keys, count, OP_CHECKMULTISIG. The outputs may be partly filled when
// it returns false, so callers should read them only after true.
bool MatchMultisig(const CScript& script, unsigned int& required, std::vector<std::vector<unsigned char>>& pubkeys)
{
    opcodetype opcode;
    std::vector<unsigned char> data;
    CScript::const_iterator it = script.begin();
    if (script.size() < 1 || script.back() != OP_CHECKMULTISIG) return false;
    if (!script.GetOp(it, opcode, data) || !IsSmallInteger(opcode)) return false;
    // OP_1 to OP_16 are consecutive, so the distance from OP_1 plus one is the number: OP_3 gives
    // 2 + 1 = 3.
    required = opcode - OP_1 + 1;
    // The loop stops at the first element that is not key-shaped. That element has already been
    // consumed and its opcode is still in `opcode`, which is why the key count is read from there
    // without another GetOp.
    while (script.GetOp(it, opcode, data) && IsValidKeyPush(data)) {
        pubkeys.emplace_back(std::move(data));
    }
    if (!IsSmallInteger(opcode)) return false;
    const unsigned int keys = opcode - OP_1 + 1;
    if (pubkeys.size() != keys || keys < required) return false;
    // Exactly one byte may remain, and the check of script.back() at the top has shown it to be
    // OP_CHECKMULTISIG. Anything between the key count and that opcode makes this false.
    return it + 1 == script.end();
}

} // namespace

ScriptTemplate ClassifyScript(const CScript& script, std::vector<std::vector<unsigned char>>& solutions)
{
    solutions.clear();

    // The hash follows OP_HASH160 and the push length, so it sits at offsets 2 to 21.
    if (script.IsScriptHashTemplate()) {
        solutions.emplace_back(script.begin() + 2, script.begin() + 22);
        return ScriptTemplate::SCRIPTHASH;
    }

    int version;
    std::vector<unsigned char> program;
    if (script.ParseWitnessProgram(version, program)) {
        if (version == 0 && program.size() == 20) {
            solutions.push_back(std::move(program));
            return ScriptTemplate::WITNESS_V0_KEYHASH;
        }
        if (version == 0 && program.size() == 32) {
            solutions.push_back(std::move(program));
            return ScriptTemplate::WITNESS_V0_SCRIPTHASH;
        }
        // Version 0 is defined only for 20 and 32 bytes, so another length is nonstandard and does
        // not fall through to WITNESS_UNKNOWN.
        if (version == 0) return ScriptTemplate::NONSTANDARD;
        if (version == 1 && program.size() == 32) {
            // The version goes first, in the same layout as WITNESS_UNKNOWN, because
            // DestinationFromScript handles both templates in one branch. The version 0, 8 and 9
            // templates return the program alone.
            solutions.push_back(std::vector<unsigned char>{1});
            solutions.push_back(std::move(program));
            return ScriptTemplate::WITNESS_V1_TAPROOT;
        }
        if (version == 9 && program.size() == 32) {
            solutions.push_back(std::move(program));
            return ScriptTemplate::WITNESS_MWEB_PEGIN;
        }
        if (version == 8 && program.size() == 32) {
            solutions.push_back(std::move(program));
            return ScriptTemplate::WITNESS_MWEB_HOGADDR;
        }
        // A version 1 program that is not 32 bytes long also ends here: with 20 bytes the result
        // is {1} followed by the program.
        solutions.push_back(std::vector<unsigned char>{static_cast<unsigned char>(version)});
        solutions.push_back(std::move(program));
        return ScriptTemplate::WITNESS_UNKNOWN;
    }

    // The template matches on opcodes alone and leaves `solutions` empty, so the pushed data has
    // to be read from the script itself.
    if (script.size() >= 1 && script[0] == OP_RETURN && script.HasOnlyPushesFrom(script.begin() + 1)) {
        return ScriptTemplate::NULL_DATA;
    }

    std::vector<unsigned char> data;
    if (MatchPayToPubkey(script, data)) {
        solutions.push_back(std::move(data));
        return ScriptTemplate::PUBKEY;
    }
    if (MatchPayToPubkeyHash(script, data)) {
        solutions.push_back(std::move(data));
        return ScriptTemplate::PUBKEYHASH;
    }

    unsigned int required;
    std::vector<std::vector<unsigned char>> keys;
    if (MatchMultisig(script, required, keys)) {
        // The layout is required count, keys, key count. A 2-of-3 script gives five entries: {2},
        // three keys, {3}. Both counts are at most 16 and fit one byte.
        solutions.push_back({static_cast<unsigned char>(required)});
        solutions.insert(solutions.end(), keys.begin(), keys.end());
        solutions.push_back({static_cast<unsigned char>(keys.size())});
        return ScriptTemplate::MULTISIG;
    }

    solutions.clear();
    return ScriptTemplate::NONSTANDARD;
}

// Classifies the script and wraps the first solution in the matching hash type. `dest` is written
// only when the result is true.
bool DestinationFromScript(const CScript& script, DestinationVariant& dest)
{
    std::vector<std::vector<unsigned char>> solutions;
    const ScriptTemplate type = ClassifyScript(script, solutions);
    switch (type) {
    case ScriptTemplate::PUBKEY: {
        const CPubKey pubkey(solutions[0]);
        if (!pubkey.IsValid()) return false;
        // A bare key becomes its key hash, so it yields the same destination as a
        // pay-to-pubkey-hash script for that key. Passing the result to ScriptForDestination
        // therefore gives the hash form, not the original script.
        dest = PKHash(pubkey);
        return true;
    }
    case ScriptTemplate::PUBKEYHASH:
        dest = PKHash(uint160(solutions[0]));
        return true;
    case ScriptTemplate::SCRIPTHASH:
        dest = ScriptHash(uint160(solutions[0]));
        return true;
    case ScriptTemplate::WITNESS_V0_KEYHASH:
        dest = WitnessV0KeyHash(uint160(solutions[0]));
        return true;
    case ScriptTemplate::WITNESS_V0_SCRIPTHASH:
        dest = WitnessV0ScriptHash(uint256(solutions[0]));
        return true;
    case ScriptTemplate::WITNESS_V1_TAPROOT:
    case ScriptTemplate::WITNESS_UNKNOWN: {
        WitnessUnknown unk;
        unk.version = solutions[0][0];
        // The copy has no bound of its own; `program` holds 40 bytes, the longest witness program
        // BIP141 allows.
        std::copy(solutions[1].begin(), solutions[1].end(), unk.program);
        unk.length = static_cast<unsigned int>(solutions[1].size());
        dest = unk;
        return true;
    }
    case ScriptTemplate::NONSTANDARD:
    case ScriptTemplate::NULL_DATA:
    case ScriptTemplate::MULTISIG:
    case ScriptTemplate::WITNESS_MWEB_PEGIN:
    case ScriptTemplate::WITNESS_MWEB_HOGADDR:
        return false;
    }
    return false;
}

bool DestinationsFromScript(const CScript& script, ScriptTemplate& type, std::vector<DestinationVariant>& dests,
                            int& required)
{
    dests.clear();
    std::vector<std::vector<unsigned char>> solutions;
    type = ClassifyScript(script, solutions);
    if (type == ScriptTemplate::NONSTANDARD || type == ScriptTemplate::NULL_DATA) return false;
    if (type == ScriptTemplate::MULTISIG) {
        required = solutions.front()[0];
        // Skips the counts at both ends. Writing the test as i + 1 < size avoids subtracting from
        // an unsigned size.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            const CPubKey pubkey(solutions[i]);
            // Invalid keys are dropped, so `dests` can hold fewer entries than the script has
            // keys.
            if (!pubkey.IsValid()) continue;
            dests.emplace_back(PKHash(pubkey));
        }
        return !dests.empty();
    }
    required = 1;
    DestinationVariant dest;
    // Classifies the script a second time. Templates without a destination, such as the two MWEB
    // ones, return false here with `type` already set.
    if (!DestinationFromScript(script, dest)) return false;
    dests.push_back(std::move(dest));
    return true;
}

namespace {
opcodetype SmallIntegerOpcode(int n)
{
    assert(n >= 0 && n <= 16);
    // OP_0 is not adjacent to OP_1 in the opcode table, so zero needs its own case.
    return n == 0 ? OP_0 : static_cast<opcodetype>(OP_1 + n - 1);
}
} // namespace

// std::visit needs a call operator for every alternative, so a type added to DestinationVariant
// must be handled here. CNoDestination and StealthAddress produce an empty script.
CScript ScriptForDestination(const DestinationVariant& dest)
{
    CScript script;
    struct Visitor {
        CScript& s;
        void operator()(const CNoDestination&) const {}
        void operator()(const StealthAddress&) const {}
        void operator()(const PKHash& h) const
        {
            s << OP_DUP << OP_HASH160;
            s.AppendPush(std::span<const unsigned char>(h.begin(), h.end()));
            s << OP_EQUALVERIFY << OP_CHECKSIG;
        }
        void operator()(const ScriptHash& h) const
        {
            s << OP_HASH160;
            s.AppendPush(std::span<const unsigned char>(h.begin(), h.end()));
            s << OP_EQUAL;
        }
        void operator()(const WitnessV0KeyHash& h) const
        {
            s << OP_0;
            s.AppendPush(std::span<const unsigned char>(h.begin(), h.end()));
        }
        void operator()(const WitnessV0ScriptHash& h) const
        {
            s << OP_0;
            s.AppendPush(std::span<const unsigned char>(h.begin(), h.end()));
        }
        void operator()(const WitnessUnknown& u) const
        {
            s << SmallIntegerOpcode(static_cast<int>(u.version));
            // The length is capped at the 40-byte array, so a larger `length` cannot read past it.
            s.AppendPush(std::span<const unsigned char>(u.program, std::min<size_t>(u.length, sizeof(u.program))));
        }
    };
    std::visit(Visitor{script}, dest);
    return script;
}

// Index 0 is CNoDestination. A StealthAddress counts as valid here although ScriptForDestination
// returns an empty script for it.
bool IsValidDestination(const DestinationVariant& dest) { return dest.index() != 0; }

CScript PayToPubKeyScript(const CPubKey& pubkey)
{
    CScript script;
    script.AppendPush(std::span<const unsigned char>(pubkey.begin(), pubkey.end()));
    script << OP_CHECKSIG;
    return script;
}

// Both counts must lie in 0 to 16 or SmallIntegerOpcode asserts. Key order is kept and changes the
// script's hash, so all parties must use the same order.
CScript BareMultisigScript(int required, const std::vector<CPubKey>& keys)
{
    CScript script;
    script << SmallIntegerOpcode(required);
    for (const CPubKey& key : keys) script.AppendPush(std::span<const unsigned char>(key.begin(), key.end()));
    script << SmallIntegerOpcode(static_cast<int>(keys.size())) << OP_CHECKMULTISIG;
    return script;
}

// OP_9 with a 32-byte push is what ClassifyScript reports as WITNESS_MWEB_PEGIN.
CScript PegInScriptForKernel(const uint256& kernel_id)
{
    CScript script;
    script << OP_9;
    script.AppendPush(std::span<const unsigned char>(kernel_id.begin(), kernel_id.end()));
    return script;
}

ScriptHash ScriptHash160(const CScript& script) { return ScriptHash(ScriptId(script)); }
PKHash PKHashFromPubKey(const CPubKey& pubkey) { return PKHash(pubkey); }

// A single SHA256 fills all 32 bytes, whereas ScriptHash160 yields a 20-byte hash of the same
// script.
WitnessV0ScriptHash WitnessV0ScriptHashOf(const CScript& script)
{
    WitnessV0ScriptHash ret;
    Sha256Hasher().Update(script.data(), script.size()).Finish(ret.begin());
    return ret;
}

ScriptId ScriptIdFromScriptHash(const ScriptHash& hash) { return ScriptId(hash.Hash()); }

// Hash160 is RIPEMD160 over SHA256, and the witness hash is already the SHA256 step. Finishing it
// gives the same id as ScriptId(script), without needing the script.
ScriptId ScriptIdFromWitnessScriptHash(const WitnessV0ScriptHash& hash)
{
    uint160 id;
    Ripemd160Hasher().Update(hash.begin(), hash.size()).Finish(id.begin());
    return ScriptId(id);
}
// This and the next function only change the type; the 20 bytes stay the same and nothing is
// hashed again.
KeyId KeyIdFromKeyHash(const PKHash& hash) { return KeyId(hash.Hash()); }
KeyId KeyIdFromWitnessKeyHash(const WitnessV0KeyHash& hash) { return KeyId(hash.Hash()); }
uint160 CopyHash160(const uint160& hash) { return hash; }
