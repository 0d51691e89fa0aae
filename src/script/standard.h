/*
 * Declares the typed hashes that tell destinations apart, the variant that holds any one of them,
 * and the functions that move between scripts and destinations. The hash types share BaseHash for
 * storage and comparison, and explicit constructors keep a raw hash from silently becoming a
 * destination. ClassifyScript names the template of a script; the destination functions build on
 * its answer, and ScriptForDestination goes the other way.
 */
#pragma once

#include <pubkey.h>
#include <script/script.h>
#include <uint256.h>

#include <mw/models/wallet/StealthAddress.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// ScriptHash and ScriptId each have a constructor taking the other, so one must be declared ahead.
class ScriptId;

// Largest script that may be stored as a P2SH redeem script.
constexpr unsigned int MAX_SCRIPT_ELEMENT_SIZE = 520;

// Storage and byte access shared by the hash wrappers. It has no virtual members; the derived
// types exist to be distinct in overloads and in the variant.
template <typename HashType>
class BaseHash
{
protected:
    HashType m_hash;

public:
    BaseHash() : m_hash() {}
    explicit BaseHash(const HashType& in) : m_hash(in) {}

    unsigned char* begin() { return m_hash.begin(); }
    const unsigned char* begin() const { return m_hash.begin(); }
    unsigned char* end() { return m_hash.end(); }
    const unsigned char* end() const { return m_hash.end(); }
    unsigned char* data() { return m_hash.data(); }
    const unsigned char* data() const { return m_hash.data(); }
    static constexpr size_t size() { return HashType::size(); }
    const HashType& Hash() const { return m_hash; }
    bool IsNull() const { return m_hash.IsNull(); }
    std::string ToHex() const { return m_hash.ToHex(); }

    // These compare bytes only. PKHash and ScriptHash share the base BaseHash<uint160>, so
    // comparing one directly with the other compiles and ignores the kind; inside
    // DestinationVariant the alternative is compared first.
    friend bool operator==(const BaseHash& a, const BaseHash& b) { return a.m_hash == b.m_hash; }
    friend bool operator!=(const BaseHash& a, const BaseHash& b) { return a.m_hash != b.m_hash; }
    friend bool operator<(const BaseHash& a, const BaseHash& b) { return a.m_hash < b.m_hash; }
};

// Carries no data, so all instances are equal and none sorts before another, as the variant's
// comparisons require.
struct CNoDestination {
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

struct PKHash : public BaseHash<uint160> {
    PKHash() : BaseHash() {}
    explicit PKHash(const uint160& hash) : BaseHash(hash) {}
    // Hashes the key, while the uint160 and KeyId forms store an existing hash unchanged.
    explicit PKHash(const CPubKey& pubkey);
    explicit PKHash(const KeyId& id);
};

struct ScriptHash : public BaseHash<uint160> {
    ScriptHash() : BaseHash() {}
    explicit ScriptHash(const uint160& hash) : BaseHash(hash) {}
    explicit ScriptHash(const ScriptId& id);
};

// Has no constructor from a script; WitnessV0ScriptHashOf computes the hash.
struct WitnessV0ScriptHash : public BaseHash<uint256> {
    WitnessV0ScriptHash() : BaseHash() {}
    explicit WitnessV0ScriptHash(const uint256& hash) : BaseHash(hash) {}
};

struct WitnessV0KeyHash : public BaseHash<uint160> {
    WitnessV0KeyHash() : BaseHash() {}
    explicit WitnessV0KeyHash(const uint160& hash) : BaseHash(hash) {}
    explicit WitnessV0KeyHash(const KeyId& id);
    explicit WitnessV0KeyHash(const CPubKey& pubkey);
};

// A witness program of a version or length that has no own destination type.
struct WitnessUnknown {
    unsigned int version{0};
    // Number of bytes of `program` in use. It must not exceed 40, because the comparisons below
    // read that many bytes without a check.
    unsigned int length{0};
    unsigned char program[40]{};

    // Lengths are compared before the bytes, so std::equal covers the same range on both sides;
    // bytes beyond `length` do not count.
    friend bool operator==(const WitnessUnknown& a, const WitnessUnknown& b)
    {
        return a.version == b.version && a.length == b.length && std::equal(a.program, a.program + a.length, b.program);
    }
    // Orders by version, then length, then bytes: version 1 with 32 bytes sorts before version 1
    // with 40 bytes whatever the contents. It agrees with operator==, as ordered containers need.
    friend bool operator<(const WitnessUnknown& a, const WitnessUnknown& b)
    {
        if (a.version != b.version) return a.version < b.version;
        if (a.length != b.length) return a.length < b.length;
        return std::lexicographical_compare(a.program, a.program + a.length, b.program, b.program + b.length);
    }
};

// hash160 of a script.
class ScriptId : public uint160
{
public:
    ScriptId() : uint160() {}
    explicit ScriptId(const uint160& in) : uint160(in) {}
    // Hashes the script, unlike the neighbouring constructors, which take over an existing 20-byte
    // hash.
    explicit ScriptId(const CScript& script);
    explicit ScriptId(const ScriptHash& in) : uint160(in.Hash()) {}
};

// What an address decodes to. The member order is part of the interface.
using DestinationVariant =
    std::variant<CNoDestination, PKHash, ScriptHash, WitnessV0ScriptHash, WitnessV0KeyHash, WitnessUnknown, StealthAddress>;

// A new template also needs a case in ScriptTemplateName and DestinationFromScript, whose switches
// list every enumerator.
enum class ScriptTemplate {
    NONSTANDARD = 0,
    PUBKEY,
    PUBKEYHASH,
    SCRIPTHASH,
    MULTISIG,
    NULL_DATA,
    WITNESS_V0_SCRIPTHASH,
    WITNESS_V0_KEYHASH,
    WITNESS_V1_TAPROOT,
    WITNESS_MWEB_PEGIN,
    WITNESS_MWEB_HOGADDR,
    WITNESS_UNKNOWN,
};

std::string ScriptTemplateName(ScriptTemplate t);

// Matches a script against the standard templates; `solutions` receives the data the
// template carries (keys, hashes, programs).
ScriptTemplate ClassifyScript(const CScript& script, std::vector<std::vector<unsigned char>>& solutions);

bool DestinationFromScript(const CScript& script, DestinationVariant& dest);
// `type` is set and `dests` cleared on every call. `required` stays untouched for NONSTANDARD and
// NULL_DATA, so read it only after true; it is 1 for single-destination templates.
bool DestinationsFromScript(const CScript& script, ScriptTemplate& type, std::vector<DestinationVariant>& dests,
                            int& required);
CScript ScriptForDestination(const DestinationVariant& dest);
bool IsValidDestination(const DestinationVariant& dest);

CScript PayToPubKeyScript(const CPubKey& pubkey);
CScript BareMultisigScript(int required, const std::vector<CPubKey>& keys);
CScript PegInScriptForKernel(const uint256& kernel_id);

ScriptHash ScriptHash160(const CScript& script);
PKHash PKHashFromPubKey(const CPubKey& pubkey);
WitnessV0ScriptHash WitnessV0ScriptHashOf(const CScript& script);
ScriptId ScriptIdFromScriptHash(const ScriptHash& hash);
// The id a witness script is stored under: RIPEMD160 of its SHA256.
ScriptId ScriptIdFromWitnessScriptHash(const WitnessV0ScriptHash& hash);
KeyId KeyIdFromKeyHash(const PKHash& hash);
KeyId KeyIdFromWitnessKeyHash(const WitnessV0KeyHash& hash);
uint160 CopyHash160(const uint160& hash);
