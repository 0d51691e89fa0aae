/*
 * Turns the key, address, multisig and descriptor arguments of RPC calls into key and script
 * objects, and describes destinations and service flags as JSON. The functions keep no state
 * between calls; what they learn goes into the provider or keystore that the caller passes in.
 * Multisig creation fills the caller's script first and touches the keystore last, while a
 * descriptor scan adds to the provider as it goes, so a refusal halfway can leave part of its
 * additions there.
 */
#include <rpc/keys.h>

#include <protocol.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/descriptor.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <memory>
#include <variant>

namespace {

constexpr int MAX_MULTISIG_KEYS = 16;
// The end is inclusive, so a ranged descriptor without a range of its own is expanded at 1001
// positions, 0 to 1000.
constexpr int64_t DEFAULT_SCAN_RANGE_END = 1000;

// Inherits from a set of lambdas and brings their call operators into one overload set, so that
// std::visit picks the lambda by the type of the alternative held. An alternative that no lambda
// accepts fails to compile, which flags a new destination type here.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the lambda types be deduced from the braces, as they cannot be written out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Takes a pointer and a length because a WitnessUnknown carries its program's length in a separate
// member, while the version 0 hashes pass their own data and size.
void PushWitness(UniValue& flags, unsigned int version, const unsigned char* program, std::size_t length)
{
    flags.pushKV("iswitness", true);
    flags.pushKV("witness_version", static_cast<int>(version));
    flags.pushKV("witness_program", EncodeHex(program, length));
}

} // namespace

CPubKey PubKeyFromHex(const std::string& hex)
{
    // Tested before decoding, so HexToBytes sees only well-formed hex. Text that decodes but is no
    // valid curve point gets the same message below.
    if (!IsHexString(hex)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + hex);
    const CPubKey key(HexToBytes(hex));
    if (!key.IsValidPoint()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + hex);
    return key;
}

// Goes from address text to destination, to key id, to public key, and each step that fails has
// its own message, so a caller can tell a malformed address from one of a script or of a key that
// the provider lacks.
CPubKey PubKeyFromWalletAddress(const SigningProvider& provider, const std::string& address)
{
    const DestinationVariant dest = ParseDestination(address);
    if (!IsValidDestination(dest)) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address: " + address);
    const KeyId key_id = KeyIdForDestination(provider, dest);
    if (key_id.IsNull()) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                tinyformat::composeText("%s does not refer to a key", address));
    }
    CPubKey key;
    if (!provider.LookupPubKey(key_id, key)) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                tinyformat::composeText("no full public key for address %s", address));
    }
    // An internal error rather than a parameter error: the address was good, and the bad key came
    // from the provider's own data.
    if (!key.IsValidPoint()) throw BuildJSONRPCError(RPC_INTERNAL_ERROR, "Wallet contains an invalid public key");
    return key;
}

DestinationVariant BuildMultisigDestination(int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                            FillableSigningProvider& keystore, CScript& script_out)
{
    if (type == OutputType::MWEB) {
        throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not supported for multi-sig");
    }
    if (required < 1) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                "a multisignature address must require at least one key to redeem");
    }
    // As required is at least 1 here, this also refuses an empty key list. With required 3 and two
    // keys, the message reports 2 keys and a need of 3.
    if (static_cast<int>(pubkeys.size()) < required) {
        throw BuildJSONRPCError(
            RPC_INVALID_PARAMETER,
            tinyformat::composeText("not enough keys supplied (got %u keys, but need at least %d to redeem)",
                                    pubkeys.size(), required));
    }
    if (pubkeys.size() > static_cast<std::size_t>(MAX_MULTISIG_KEYS)) {
        throw BuildJSONRPCError(
            RPC_INVALID_PARAMETER,
            "Number of keys involved in the multisignature address creation > 16\nReduce the number");
    }

    // Assigned before the size check, so the caller's script is already overwritten when an
    // oversized one is refused; the keystore is still unchanged then. The size depends on the key
    // format too: uncompressed keys take 65 bytes against 33, so fewer of them fit.
    script_out = BareMultisigScript(required, pubkeys);
    if (script_out.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER,
                                tinyformat::composeText("redeemScript exceeds size limit: %d > %d", script_out.size(),
                                                        MAX_SCRIPT_ELEMENT_SIZE));
    }

    // Witness scripts may not hold uncompressed keys.
    for (const CPubKey& key : pubkeys) {
        // The first byte of a serialized key gives its format, and 2 and 3 are the compressed
        // ones. One other key is enough to override the requested type: a bech32 request with one
        // compressed and one uncompressed key ends as legacy.
        if (key[0] != 2 && key[0] != 3) {
            type = OutputType::LEGACY;
            break;
        }
    }
    return RegisterScriptDestination(keystore, script_out, type);
}

// An invalid destination gives an empty object, so callers must not count on the members being
// present.
UniValue DestinationFlagsToJSON(const DestinationVariant& dest)
{
    UniValue flags(UniValue::VOBJ);
    std::visit(Overloaded{
                   [](const CNoDestination&) {},
                   [&](const PKHash&) {
                       flags.pushKV("isscript", false);
                       flags.pushKV("iswitness", false);
                       flags.pushKV("ismweb", false);
                   },
                   [&](const ScriptHash&) {
                       // The hash does not reveal what script it stands for, so a script hash that
                       // wraps a witness program is also reported with "iswitness" false.
                       flags.pushKV("isscript", true);
                       flags.pushKV("iswitness", false);
                       flags.pushKV("ismweb", false);
                   },
                   [&](const WitnessV0ScriptHash& id) {
                       flags.pushKV("isscript", true);
                       PushWitness(flags, 0, id.data(), id.size());
                       flags.pushKV("ismweb", false);
                   },
                   [&](const WitnessV0KeyHash& id) {
                       flags.pushKV("isscript", false);
                       PushWitness(flags, 0, id.data(), id.size());
                       flags.pushKV("ismweb", false);
                   },
                   [&](const WitnessUnknown& id) {
                       // No "isscript" here, since the meaning of an unknown witness version's
                       // program cannot be told.
                       PushWitness(flags, id.version, id.program, id.length);
                       flags.pushKV("ismweb", false);
                   },
                   [&](const StealthAddress&) {
                       flags.pushKV("isscript", false);
                       flags.pushKV("iswitness", false);
                       flags.pushKV("ismweb", true);
                   },
               },
               dest);
    return flags;
}

// Expands the descriptor at each position of the range and returns the scripts in position order.
// The provider serves both ways: parsing and expansion use it, and it gathers the scripts, keys
// and origins met, for the caller's later use.
std::vector<ScriptOrStealthAddress> ScriptsFromScanObject(const UniValue& scan_object, FlatSigningProvider& provider)
{
    std::string text;
    std::pair<int64_t, int64_t> range = {0, DEFAULT_SCAN_RANGE_END};
    if (scan_object.isStr()) {
        text = scan_object.get_str();
    } else if (scan_object.isObject()) {
        const UniValue& desc = find_value(scan_object, "desc");
        if (desc.isNull()) {
            throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Descriptor needs to be provided in scan object");
        }
        text = desc.get_str();
        const UniValue& range_value = find_value(scan_object, "range");
        // Read before the descriptor is parsed, so a malformed range is refused even when the
        // descriptor turns out not to be ranged and the range is dropped.
        if (!range_value.isNull()) range = ReadDescriptorRange(range_value);
    } else {
        throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Scan object needs to be either a string or an object");
    }

    std::string error;
    const std::unique_ptr<Descriptor> descriptor = ParseDescriptor(text, provider, error, /*require_checksum=*/false);
    if (!descriptor) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);
    // Without a wildcard each position would give the same scripts, so a single pass at 0 replaces
    // the default 1001.
    if (!descriptor->IsRanged()) range = {0, 0};

    std::vector<ScriptOrStealthAddress> scripts;
    // Both ends are included: a range of [5,7] expands at 5, 6 and 7. ReadDescriptorRange keeps
    // the end within 0x7fffffff, so the cast to int below loses nothing, and the 64-bit counter
    // can step past that end.
    for (int64_t pos = range.first; pos <= range.second; ++pos) {
        std::vector<ScriptOrStealthAddress> expanded;
        FlatSigningProvider met;
        // Fails, for instance, where a hardened step needs a private key that the descriptor text
        // did not give.
        if (!descriptor->ExpandAt(static_cast<int>(pos), provider, expanded, met)) {
            throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                    tinyformat::composeText("Cannot derive script without private keys: '%s'", text));
        }
        // Entries the provider holds already stay, as in a merge; adding them one by one
        // keeps a long range from copying the whole provider at every position.
        provider.m_scripts.insert(met.m_scripts.begin(), met.m_scripts.end());
        provider.m_pubkeys.insert(met.m_pubkeys.begin(), met.m_pubkeys.end());
        provider.m_origins.insert(met.m_origins.begin(), met.m_origins.end());
        provider.m_keys.insert(met.m_keys.begin(), met.m_keys.end());
        // One position may yield several scripts, so the result can be longer than the range.
        scripts.insert(scripts.end(), expanded.begin(), expanded.end());
    }
    return scripts;
}

UniValue ServiceFlagsToJSON(uint64_t flags)
{
    UniValue names(UniValue::VARR);
    for (const std::string& name : ServiceFlagNames(flags)) names.push_back(name);
    return names;
}
