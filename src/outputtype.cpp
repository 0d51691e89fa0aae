/*
 * Translates output types to and from their names, and turns keys and scripts into destinations of
 * a chosen type. Scripts also pass through a signing provider, which keeps what is needed to spend
 * them later. Uncompressed keys decide most special cases: the witness types fall back to an older
 * form, and MWEB gives no destination.
 */
#include <outputtype.h>

#include <key_io.h>
#include <script/sign.h>
#include <script/signingprovider.h>

#include <mw/exceptions/CryptoException.h>

#include <secp256k1.h>

#include <cassert>

namespace {
const std::string OUTPUT_TYPE_NAME_LEGACY = "legacy";
const std::string OUTPUT_TYPE_NAME_P2SH_SEGWIT = "p2sh-segwit";
const std::string OUTPUT_TYPE_NAME_BECH32 = "bech32";
const std::string OUTPUT_TYPE_NAME_MWEB = "mweb";

// The scan key of a stealth address: the spend key times the scan secret.
PublicKey MultiplyKey(const PublicKey& key, const secret_key_t<32>& scalar)
{
    const secp256k1_context* ctx = VerifyContext();
    assert(ctx && "secp256k1_context_verify must be initialized to use CPubKey.");
    secp256k1_pubkey point;
    // Parsing fails for bytes that are no curve point, the multiplication for a scalar that is
    // zero or not below the group order. Both end in the same exception.
    if (!secp256k1_ec_pubkey_parse(ctx, &point, key.data(), PublicKey::SIZE) ||
        !secp256k1_ec_pubkey_tweak_mul(ctx, &point, scalar.data())) {
        throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "MultiplyKey");
    }
    unsigned char out[PublicKey::SIZE];
    // Goes in as the room available and comes back as the length written, 33 for the compressed
    // form.
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &point, SECP256K1_EC_COMPRESSED);
    return PublicKey(out);
}

// Both callers rule out uncompressed keys first, which witness programs do not accept.
WitnessV0KeyHash WitnessKeyHashOf(const CPubKey& key) { return WitnessV0KeyHash(key.ComputeKeyId()); }

// The hash covers the witness program, not the key, so a spender has to reveal that program as the
// redeem script.
ScriptHash WrappedWitnessKeyHashOf(const CPubKey& key)
{
    return ScriptHash160(ScriptForDestination(WitnessKeyHashOf(key)));
}
} // namespace

// Compares exactly, including case. An unknown name returns false and leaves the type as it was.
bool OutputTypeFromName(const std::string& name, OutputType& type)
{
    if (name == OUTPUT_TYPE_NAME_LEGACY) {
        type = OutputType::LEGACY;
    } else if (name == OUTPUT_TYPE_NAME_P2SH_SEGWIT) {
        type = OutputType::P2SH_SEGWIT;
    } else if (name == OUTPUT_TYPE_NAME_BECH32) {
        type = OutputType::BECH32;
    } else if (name == OUTPUT_TYPE_NAME_MWEB) {
        type = OutputType::MWEB;
    } else {
        return false;
    }
    return true;
}

// The reference is to a constant that lives until the program ends, so it may be kept.
const std::string& OutputTypeName(OutputType type)
{
    switch (type) {
    case OutputType::LEGACY: return OUTPUT_TYPE_NAME_LEGACY;
    case OutputType::P2SH_SEGWIT: return OUTPUT_TYPE_NAME_P2SH_SEGWIT;
    case OutputType::BECH32: return OUTPUT_TYPE_NAME_BECH32;
    case OutputType::MWEB: return OUTPUT_TYPE_NAME_MWEB;
    }
    assert(false);
    return OUTPUT_TYPE_NAME_LEGACY;
}

DestinationVariant DestinationForKey(const CPubKey& key, OutputType type, const secret_key_t<32>& scan_secret)
{
    // Only MWEB reads the scan secret; for the other types it may be null.
    assert(type != OutputType::MWEB || !scan_secret.IsNull());
    switch (type) {
    case OutputType::LEGACY:
        return PKHashFromPubKey(key);
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32:
        // Covers both witness types, so a caller asking for bech32 can receive a plain key hash
        // and must not assume the kind of the result.
        if (!key.IsCompressed()) return PKHashFromPubKey(key);
        if (type == OutputType::BECH32) return WitnessKeyHashOf(key);
        return WrappedWitnessKeyHashOf(key);
    case OutputType::MWEB: {
        // A stealth address needs a 33-byte spend key; the bytes of a 65-byte key are no point.
        if (!key.IsCompressed()) return CNoDestination();
        const PublicKey spend(key.data());
        return StealthAddress(MultiplyKey(spend, scan_secret), spend);
    }
    }
    assert(false);
    return CNoDestination();
}

std::vector<DestinationVariant> AllDestinationsForKey(const CPubKey& key, const secret_key_t<32>& scan_secret)
{
    const PKHash p = PKHashFromPubKey(key);
    // An uncompressed key has just this one form, even when a scan secret is given.
    if (!key.IsCompressed()) return {p};
    std::vector<DestinationVariant> ret{p, WrappedWitnessKeyHashOf(key), WitnessKeyHashOf(key)};
    if (!scan_secret.IsNull()) ret.push_back(DestinationForKey(key, OutputType::MWEB, scan_secret));
    return ret;
}

DestinationVariant RegisterScriptDestination(FillableSigningProvider& provider, const CScript& script, OutputType type)
{
    // Has to come first: the solvability test below finds the script in the provider by its hash.
    provider.AddCScript(script);
    switch (type) {
    case OutputType::LEGACY:
        return ScriptHash160(script);
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        const WitnessV0ScriptHash witness = WitnessV0ScriptHashOf(script);
        const CScript witness_program = ScriptForDestination(witness);
        // The script stays registered on this fallback, so its plain script hash can still be
        // looked up.
        if (!IsSolvable(provider, ScriptOrStealthAddress(witness_program))) return ScriptHash160(script);
        // Stored for both types. In the wrapped form the witness program is itself the redeem
        // script, which the provider must hold to sign.
        provider.AddCScript(witness_program);
        if (type == OutputType::BECH32) return witness;
        return ScriptHash160(witness_program);
    }
    case OutputType::MWEB:
        break;
    }
    assert(false);
    return CNoDestination();
}
