/*
 * Converts destinations and keys to and from their text forms. Formatting puts the network's
 * prefix before the payload and encodes it as Base58Check or Bech32; parsing decodes, then checks
 * prefix and length before it builds a value. Parsers do not throw on bad text of their own
 * accord: they return CNoDestination or a key that is not valid, which the caller must test. The
 * destination functions ending in For take the network as an argument, while the key functions use
 * the selected one. ScriptOrStealthAddress holds either kind of output target and uses the same
 * formatter.
 */
#include <key_io.h>

#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <support/cleanse.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cassert>

namespace {

// The selected network's text prefixes.
const std::vector<unsigned char>& Prefix(const ChainParams& params, Base58Prefix type)
{
    return params.Base58PrefixBytes(type);
}
const std::string& Bech32Hrp(const ChainParams& params) { return params.Bech32HRP(); }
const std::string& MwebHrp(const ChainParams& params) { return params.MWEBHRP(); }

// Payload buffers that carry secrets.
class WipedVector
{
public:
    std::vector<unsigned char> v;
    // Runs on each way out of a function, so early returns and failed decodes need no cleanup of
    // their own.
    ~WipedVector()
    {
        if (!v.empty()) WipeMemory(v.data(), v.size());
    }
};

// The size test must come first, as std::equal would read past the end of shorter data.
bool StartsWith(const std::vector<unsigned char>& data, const std::vector<unsigned char>& prefix)
{
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// BIP 32: a key of depth 0 is a master key, which has no parent fingerprint and child
// number 0.
bool MasterFieldsConsistent(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    // Bytes 1 to 4 are the fingerprint and 5 to 8 the child number. Depth 0 with child number 1
    // fails; depth 1 or more passes with whatever they hold.
    return code[0] != 0 || std::all_of(code + 1, code + 9, [](unsigned char b) { return b == 0; });
}

std::string EncodeHash160(const std::vector<unsigned char>& prefix, const unsigned char* begin, const unsigned char* end)
{
    std::vector<unsigned char> data = prefix;
    data.insert(data.end(), begin, end);
    return Base58CheckEncode(data);
}

std::string EncodeWitness(Encoding encoding, const std::string& hrp, unsigned int version, const unsigned char* begin,
                          const unsigned char* end)
{
    // The version is a 5-bit value by itself and stays outside the regrouping. A 20-byte hash is
    // 160 bits, so 32 values follow it; a 32-byte hash is 256 bits and takes 52 values, the last
    // one padded.
    std::vector<unsigned char> values{static_cast<unsigned char>(version)};
    ConvertBits<8, 5, true>(values, std::span<const unsigned char>(begin, end));
    return Bech32Encode(encoding, hrp, values);
}

} // namespace

std::string FormatDestinationFor(const DestinationVariant& dest, const ChainParams& params)
{
    struct Visitor {
        const ChainParams& p;
        std::string operator()(const CNoDestination&) const { return {}; }
        std::string operator()(const PKHash& h) const { return EncodeHash160(Prefix(p, Base58Prefix::KeyHash), h.begin(), h.end()); }
        std::string operator()(const ScriptHash& h) const
        {
            // Parsing accepts both script-hash prefixes but writing uses this one, so an address
            // read with the other prefix comes back as different text for the same hash.
            return EncodeHash160(Prefix(p, Base58Prefix::ScriptHash2), h.begin(), h.end());
        }
        std::string operator()(const WitnessV0KeyHash& h) const
        {
            return EncodeWitness(Encoding::BECH32, Bech32Hrp(p), 0, h.begin(), h.end());
        }
        std::string operator()(const WitnessV0ScriptHash& h) const
        {
            return EncodeWitness(Encoding::BECH32, Bech32Hrp(p), 0, h.begin(), h.end());
        }
        std::string operator()(const WitnessUnknown& u) const
        {
            // Version 0 has its own types above. Versions 1 to 16 with 2 to 40 program bytes can
            // be written; the rest give an empty string.
            if (u.version < 1 || u.version > 16 || u.length < 2 || u.length > 40) return {};
            return EncodeWitness(Encoding::BECH32M, Bech32Hrp(p), u.version, u.program, u.program + u.length);
        }
        std::string operator()(const StealthAddress& a) const
        {
            const std::vector<unsigned char> bytes = a.WriteTo();
            // Uses its own human-readable part, which is what tells it from a witness version 0
            // address.
            return EncodeWitness(Encoding::BECH32, MwebHrp(p), 0, bytes.data(), bytes.data() + bytes.size());
        }
    };
    return std::visit(Visitor{params}, dest);
}

std::string FormatDestination(const DestinationVariant& dest) { return FormatDestinationFor(dest, GetChainParams()); }

DestinationVariant ParseDestinationFor(const std::string& text, const ChainParams& params)
{
    std::vector<unsigned char> data;
    // 21 bytes are a one-byte prefix and a 20-byte hash. Text that fails here, or matches no
    // prefix, goes on to the Bech32 attempts.
    if (Base58CheckDecode(text, data, 21)) {
        // The first match wins, so if a network gave two types the same prefix, the earlier one in
        // this list would be chosen.
        for (Base58Prefix type : {Base58Prefix::KeyHash, Base58Prefix::ScriptHash, Base58Prefix::ScriptHash2}) {
            const std::vector<unsigned char>& prefix = Prefix(params, type);
            if (data.size() == prefix.size() + 20 && StartsWith(data, prefix)) {
                uint160 hash;
                std::copy(data.begin() + static_cast<std::ptrdiff_t>(prefix.size()), data.end(), hash.begin());
                if (type == Base58Prefix::KeyHash) return PKHash(hash);
                return ScriptHash(hash);
            }
        }
    }

    const Bech32Decoded dec = Bech32Decode(text);
    if ((dec.encoding == Encoding::BECH32 || dec.encoding == Encoding::BECH32M) && !dec.data.empty() &&
        dec.hrp == Bech32Hrp(params)) {
        const int version = dec.data[0];
        // Version 0 goes with Bech32 and later versions with Bech32m; a mixed pair is refused at
        // once, without trying the stealth form.
        if ((version == 0 && dec.encoding != Encoding::BECH32) || (version != 0 && dec.encoding != Encoding::BECH32M)) {
            return CNoDestination();
        }
        std::vector<unsigned char> program;
        // Skips the version and regroups 5-bit values into bytes: 32 values give 20 bytes.
        // Leftover bits that do not form proper padding make it fail.
        if (ConvertBits<5, 8, false>(program, std::span<const unsigned char>(dec.data).subspan(1))) {
            if (version == 0) {
                // For version 0 the length alone tells a key hash from a script hash; other
                // lengths are refused below.
                if (program.size() == 20) {
                    WitnessV0KeyHash keyid;
                    std::copy(program.begin(), program.end(), keyid.begin());
                    return keyid;
                }
                if (program.size() == 32) {
                    WitnessV0ScriptHash scriptid;
                    std::copy(program.begin(), program.end(), scriptid.begin());
                    return scriptid;
                }
                return CNoDestination();
            }
            // A 5-bit version can be as high as 31, hence the test against 16. The bounds are
            // those of FormatDestinationFor, so a WitnessUnknown built here can be written back.
            if (version > 16 || program.size() < 2 || program.size() > 40) return CNoDestination();
            WitnessUnknown unk;
            unk.version = static_cast<unsigned int>(version);
            std::copy(program.begin(), program.end(), unk.program);
            unk.length = static_cast<unsigned int>(program.size());
            return unk;
        }
    }

    // A stealth address is 66 bytes, or 528 bits, which take 106 values plus the version. That is
    // past Bech32's usual limit of 90 characters, so long text has to be allowed.
    const Bech32Decoded mweb = Bech32Decode(text, /*allow_long=*/true);
    if (mweb.encoding == Encoding::BECH32 && mweb.hrp == MwebHrp(params) && !mweb.data.empty()) {
        std::vector<unsigned char> bytes;
        // The first value (the version) is not checked.
        if (ConvertBits<5, 8, false>(bytes, std::span<const unsigned char>(mweb.data).subspan(1)) && bytes.size() == 66) {
            // Two 33-byte public keys back to back: bytes 0 to 32 and 33 to 65.
            return StealthAddress(PublicKey(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 33)),
                                  PublicKey(std::vector<uint8_t>(bytes.begin() + 33, bytes.end())));
        }
    }
    return CNoDestination();
}

DestinationVariant ParseDestination(const std::string& text) { return ParseDestinationFor(text, GetChainParams()); }

// The answer depends on the network: a well-formed address with another network's prefix is not
// valid here.
bool IsValidAddressTextFor(const std::string& text, const ChainParams& params)
{
    return IsValidDestination(ParseDestinationFor(text, params));
}

bool IsValidAddressText(const std::string& text) { return IsValidAddressTextFor(text, GetChainParams()); }

std::string KeyToWif(const CKey& key)
{
    assert(key.IsValid());
    WipedVector data;
    data.v = Prefix(GetChainParams(), Base58Prefix::SecretKey);
    data.v.insert(data.v.end(), key.begin(), key.end());
    // The trailing 1 marks a compressed key. With a one-byte prefix the payload is 33 bytes
    // without it and 34 with it, the limit KeyFromWif decodes to.
    if (key.IsCompressed()) data.v.push_back(1);
    return Base58CheckEncode(data.v);
}

CKey KeyFromWif(const std::string& text)
{
    CKey key;
    WipedVector data;
    if (Base58CheckDecode(text, data.v, 34)) {
        const std::vector<unsigned char>& prefix = Prefix(GetChainParams(), Base58Prefix::SecretKey);
        const size_t n = data.v.size();
        // The length decides the form, and a longer payload must also end in 1. With a one-byte
        // prefix, 33 bytes mean uncompressed and 34 compressed.
        if ((n == 32 + prefix.size() || (n == 33 + prefix.size() && data.v.back() == 1)) && StartsWith(data.v, prefix)) {
            const bool compressed = n == 33 + prefix.size();
            const auto first = data.v.begin() + static_cast<std::ptrdiff_t>(prefix.size());
            // Set also checks the range of the secret, so a correct checksum alone does not make
            // the key valid.
            key.Set(first, first + 32, compressed);
        }
    }
    return key;
}

std::string ExtendedKeyToText(const CExtendedKey& key)
{
    WipedVector data;
    data.v = Prefix(GetChainParams(), Base58Prefix::ExtSecretKey);
    const size_t size = data.v.size();
    // Grown to full size before the secret is written, so no later reallocation leaves a copy of
    // it behind.
    data.v.resize(size + BIP32_EXTKEY_SIZE);
    // Asserts that the key is valid, so callers must check that first.
    key.EncodeBytes(data.v.data() + size);
    return Base58CheckEncode(data.v);
}

std::string ExtendedPubKeyToText(const CExtendedPubKey& key)
{
    std::vector<unsigned char> data = Prefix(GetChainParams(), Base58Prefix::ExtPublicKey);
    const size_t size = data.size();
    data.resize(size + BIP32_EXTKEY_SIZE);
    key.EncodeBytes(data.data() + size);
    return Base58CheckEncode(data);
}

CExtendedKey TextToExtendedKey(const std::string& text)
{
    CExtendedKey key;
    WipedVector data;
    // 78 bytes are a 4-byte prefix and the 74 bytes of an encoded key.
    if (Base58CheckDecode(text, data.v, 78)) {
        const std::vector<unsigned char>& prefix = Prefix(GetChainParams(), Base58Prefix::ExtSecretKey);
        if (data.v.size() == BIP32_EXTKEY_SIZE + prefix.size() && StartsWith(data.v, prefix)) {
            const unsigned char* code = data.v.data() + prefix.size();
            // Byte 41 pads the 32 secret bytes to the width of a public key: it must be 0.
            if (code[41] == 0 && MasterFieldsConsistent(code)) key.DecodeBytes(code);
        }
    }
    return key;
}

CExtendedPubKey TextToExtendedPubKey(const std::string& text)
{
    CExtendedPubKey key;
    std::vector<unsigned char> data;
    if (Base58CheckDecode(text, data, 78)) {
        const std::vector<unsigned char>& prefix = Prefix(GetChainParams(), Base58Prefix::ExtPublicKey);
        // Secret and public keys have the same length, so the prefix is what keeps one from being
        // read as the other.
        if (data.size() == BIP32_EXTKEY_SIZE + prefix.size() && StartsWith(data, prefix)) {
            const unsigned char* code = data.data() + prefix.size();
            if (MasterFieldsConsistent(code)) {
                key.DecodeBytes(code);
                // A point off the curve is no key.
                if (!key.pubkey.IsValidPoint()) key = CExtendedPubKey();
            }
        }
    }
    return key;
}

ScriptOrStealthAddress::ScriptOrStealthAddress(const DestinationVariant& dest)
{
    // A stealth address has no script form and is stored as it is; other destinations are turned
    // into their script.
    if (const StealthAddress* addr = std::get_if<StealthAddress>(&dest)) {
        m_script = *addr;
    } else {
        m_script = ScriptForDestination(dest);
    }
}

const CScript& ScriptOrStealthAddress::AsScript() const
{
    // The index follows the order of the variant's types, script first and stealth address second;
    // reordering them would break both accessors.
    assert(m_script.index() == 0 && "m_script.type() == typeid(CScript)");
    return std::get<CScript>(m_script);
}

const StealthAddress& ScriptOrStealthAddress::AsStealthAddress() const
{
    assert(m_script.index() == 1 && "m_script.type() == typeid(StealthAddress)");
    return std::get<StealthAddress>(m_script);
}

bool ScriptOrStealthAddress::ToDestination(DestinationVariant& dest) const
{
    if (HoldsStealthAddress()) {
        dest = AsStealthAddress();
        return true;
    }
    // This can fail, since not every script corresponds to a destination.
    return DestinationFromScript(AsScript(), dest);
}

std::string ScriptOrStealthAddress::ToText() const
{
    DestinationVariant dest;
    if (ToDestination(dest)) return FormatDestination(dest);
    // Reached only with a script, because ToDestination succeeds for a stealth address. A script
    // without an address is shown as hex.
    const CScript& script = AsScript();
    return EncodeHex(std::span<const unsigned char>(script.data(), script.size()));
}
