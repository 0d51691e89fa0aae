/*
 * Turns descriptor text into a tree of objects that yield output scripts or stealth addresses,
 * writes such trees back as text, and infers a descriptor from an existing output. Parsing checks
 * and strips the checksum, then descends through nested functions, passing keys to the key parser
 * and collecting private keys in the caller's provider. Expansion is driven by a shared base
 * class, which derives the keys, expands the inner descriptor and lets the concrete class build or
 * wrap scripts. Inference follows the same nesting as far as the provider can resolve hashes, and
 * otherwise settles for an address or raw script.
 */
#include <script/descriptor.h>

#include <script/standard.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <variant>

namespace {

std::string ToText(CharSpan sp) { return std::string(sp.begin(), sp.end()); }

// ---------------------------------------------------------------------------
// Checksum

// Three groups of 32 characters; the position in a group is the symbol, the group
// number feeds a further symbol after every third character.
constexpr std::string_view INPUT_CHARSET = "0123456789()[],'/*abcdefgh@:$%{}"
                                           "IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~"
                                           "ijklmnopqrstuvwxyzABCDEFGH`#\"\\ ";
constexpr std::string_view CHECKSUM_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Feeds one 5-bit symbol into a 40-bit state, as in a polynomial division. The top five bits are
// taken out before the shift, and each one that is set XORs in its own constant, so the state
// stays within 40 bits. val must be below 32.
uint64_t ChecksumPolymodStep(uint64_t c, int val)
{
    const uint8_t c0 = static_cast<uint8_t>(c >> 35);
    c = ((c & 0x7ffffffffULL) << 5) ^ static_cast<uint64_t>(val);
    if (c0 & 1) c ^= 0xf5dee51989ULL;
    if (c0 & 2) c ^= 0xa9fdca3312ULL;
    if (c0 & 4) c ^= 0x1bab10e32dULL;
    if (c0 & 8) c ^= 0x3706b1677aULL;
    if (c0 & 16) c ^= 0x644d626ffdULL;
    return c;
}

} // namespace

// Returns eight characters, or an empty string when a character is outside the input set. For the
// text pkh the positions are 71, 66 and 25, so the symbols 7, 2 and 25 go in, followed by the
// group symbol (2 * 3 + 2) * 3 + 0 = 24. A group symbol is at most 26 and so fits in five bits.
std::string ComputeDescriptorChecksum(CharSpan text)
{
    uint64_t c = 1;
    int cls = 0;
    int clscount = 0;
    for (const char ch : text) {
        const size_t pos = INPUT_CHARSET.find(ch);
        if (pos == std::string_view::npos) return "";
        c = ChecksumPolymodStep(c, static_cast<int>(pos & 31));
        cls = cls * 3 + static_cast<int>(pos >> 5);
        if (++clscount == 3) {
            c = ChecksumPolymodStep(c, cls);
            cls = 0;
            clscount = 0;
        }
    }
    // One or two characters left over still need their group numbers mixed in. After a complete
    // triple clscount is 0 and nothing more is fed.
    if (clscount > 0) c = ChecksumPolymodStep(c, cls);
    // Eight zero symbols stand in the places of the checksum itself, so the last input symbols are
    // also spread through the state before it is read.
    for (int j = 0; j < 8; ++j) c = ChecksumPolymodStep(c, 0);
    c ^= 1;

    std::string ret(8, ' ');
    // The most significant symbol comes first: j = 0 reads bits 35 to 39, j = 7 reads bits 0 to 4.
    for (int j = 0; j < 8; ++j) ret[j] = CHECKSUM_CHARSET[(c >> (5 * (7 - j))) & 31];
    return ret;
}

// text must not carry a checksum already and must consist of supported characters, since otherwise
// nothing follows the '#'.
std::string AppendDescriptorChecksum(const std::string& text)
{
    return text + "#" + ComputeDescriptorChecksum(CharSpan(text));
}

// Accepts text with or without a checksum: a missing one is computed, while one that is present
// must match. Failure gives an empty string and the reason is dropped.
std::string DescriptorChecksumOf(const std::string& text)
{
    CharSpan sp(text);
    std::string error;
    std::string checksum;
    if (!VerifyDescriptorChecksum(sp, false, error, &checksum)) return "";
    return checksum;
}

// On success sp is narrowed to the part before '#', so the parser does not meet the checksum; on
// failure sp and out_checksum are left as they were. Without require_checksum a missing checksum
// passes, but one that is supplied is still compared.
bool VerifyDescriptorChecksum(CharSpan& sp, bool require_checksum, std::string& error, std::string* out_checksum)
{
    const std::vector<CharSpan> split = SplitOnSeparator(sp, '#');
    if (split.size() > 2) {
        error = "Multiple '#' symbols";
        return false;
    }
    if (split.size() == 1 && require_checksum) {
        error = "Missing checksum";
        return false;
    }
    if (split.size() == 2 && split[1].size() != 8) {
        error = tinyformat::composeText("Expected 8 character checksum, not %u characters", split[1].size());
        return false;
    }
    const std::string computed = ComputeDescriptorChecksum(split[0]);
    // Even an empty payload yields eight characters, so an empty result can only mean an
    // unsupported character.
    if (computed.empty()) {
        error = "Invalid characters in payload";
        return false;
    }
    if (split.size() == 2 && ToText(split[1]) != computed) {
        error = tinyformat::composeText("Provided checksum '%s' does not match computed checksum '%s'",
                                        ToText(split[1]), computed);
        return false;
    }
    if (out_checksum) *out_checksum = computed;
    sp = split[0];
    return true;
}

// ---------------------------------------------------------------------------
// Descriptor classes

namespace {

// A ScriptHash counts as LEGACY because the hash alone does not tell whether a witness program
// lies behind it. Destinations outside the listed kinds give nullopt.
std::optional<OutputType> OutputTypeOfDestination(const DestinationVariant& dest)
{
    if (std::holds_alternative<PKHash>(dest) || std::holds_alternative<ScriptHash>(dest)) return OutputType::LEGACY;
    if (std::holds_alternative<WitnessV0ScriptHash>(dest) || std::holds_alternative<WitnessV0KeyHash>(dest) ||
        std::holds_alternative<WitnessUnknown>(dest)) {
        return OutputType::BECH32;
    }
    if (std::holds_alternative<StealthAddress>(dest)) return OutputType::MWEB;
    return std::nullopt;
}

using ProviderList = std::vector<std::unique_ptr<PubkeyProvider>>;

// A unique_ptr cannot be copied out of an initializer list, so the one-element list is built by
// moving the provider in.
ProviderList OneProvider(std::unique_ptr<PubkeyProvider> provider)
{
    ProviderList ret;
    ret.push_back(std::move(provider));
    return ret;
}

// Common part of the concrete descriptors: key arguments, the function name and at most one inner
// descriptor, all owned here. Subclasses supply the script construction and, where needed, a
// leading argument; text, range and expansion are handled here by walking the tree.
class DescriptorImpl : public Descriptor
{
protected:
    const ProviderList m_pubkey_args;
    const std::string m_name;
    const std::unique_ptr<DescriptorImpl> m_subdescriptor_arg;

    // Non-key arguments written before the keys.
    virtual std::string ExtraArgumentText() const { return ""; }
    // The outputs for the derived keys (and the sub-descriptor's script); false when
    // they cannot be built.
    virtual bool BuildScripts(const std::vector<CPubKey>& keys, const CScript* script, FlatSigningProvider& out,
                              std::vector<ScriptOrStealthAddress>& outputs) const = 0;

public:
    DescriptorImpl(ProviderList pubkeys, std::string name, std::unique_ptr<DescriptorImpl> sub = nullptr)
        : m_pubkey_args(std::move(pubkeys)), m_name(std::move(name)), m_subdescriptor_arg(std::move(sub))
    {
    }

    bool IsRanged() const override
    {
        // One ranged key anywhere in the tree is enough, because the position passed to expansion
        // then changes the result.
        for (const auto& p : m_pubkey_args) {
            if (p->IsRanged()) return true;
        }
        return m_subdescriptor_arg && m_subdescriptor_arg->IsRanged();
    }
    bool HasSolvableScripts() const override { return true; }
    bool IsSingleType() const override { return true; }

    // Public form without `private_provider`, private form with it.
    bool RenderText(const SigningProvider* private_provider, std::string& out) const
    {
        // The parts are written in the order the parser reads them. For multi the extra text may
        // be 2, so the first key is preceded by a comma and the result starts with multi(2,; for
        // pkh the extra text is empty and the key follows the bracket directly. out is assigned at
        // the very end, so a private key that cannot be rendered leaves it unchanged.
        std::string extra = ExtraArgumentText();
        std::string ret = m_name + "(" + extra;
        bool first = extra.empty();
        for (const auto& p : m_pubkey_args) {
            if (!first) ret += ",";
            first = false;
            std::string key_text;
            if (private_provider) {
                if (!p->RenderPrivate(*private_provider, key_text)) return false;
            } else {
                key_text = p->Render();
            }
            ret += key_text;
        }
        if (m_subdescriptor_arg) {
            if (!first) ret += ",";
            std::string sub_text;
            if (!m_subdescriptor_arg->RenderText(private_provider, sub_text)) return false;
            ret += sub_text;
        }
        out = ret + ")";
        return true;
    }

    std::string Render() const override
    {
        std::string ret;
        // The result can be ignored because rendering fails only over private keys, and no
        // provider is passed here.
        RenderText(nullptr, ret);
        return AppendDescriptorChecksum(ret);
    }

    bool RenderPrivate(const SigningProvider& provider, std::string& out) const override
    {
        std::string text;
        const bool ok = RenderText(&provider, text);
        if (ok) out = text;
        out = AppendDescriptorChecksum(out);
        return ok;
    }

    // Everything is built aside and handed out only on success.
    bool ExpandCore(int pos, const SigningProvider& provider, const DescriptorKeyCache* read_cache,
                    std::vector<ScriptOrStealthAddress>& outputs, FlatSigningProvider& out,
                    DescriptorKeyCache* write_cache) const
    {
        std::vector<std::pair<CPubKey, KeyOrigin>> entries;
        entries.reserve(m_pubkey_args.size());
        for (const auto& p : m_pubkey_args) {
            CPubKey key;
            KeyOrigin origin;
            // One key that cannot be derived fails the whole expansion. The caches go straight to
            // the key provider, so write_cache is not held back until success like the other
            // results.
            if (!p->DerivePubKey(pos, provider, key, origin, read_cache, write_cache)) return false;
            entries.emplace_back(key, std::move(origin));
        }

        std::vector<ScriptOrStealthAddress> sub_outputs;
        FlatSigningProvider added;
        if (m_subdescriptor_arg) {
            // The inner level comes first because its scripts are what this level hashes. For
            // sh(wsh(multi(...))) the multisig script is built first, then the witness program
            // that commits to it, then the P2SH script that commits to the program.
            if (!m_subdescriptor_arg->ExpandCore(pos, provider, read_cache, sub_outputs, added, write_cache)) {
                return false;
            }
        }

        std::vector<CPubKey> keys;
        keys.reserve(entries.size());
        for (const auto& entry : entries) {
            keys.push_back(entry.first);
            // The origin is recorded for each key at this level, even where the subclass adds no
            // public key, so that a key id can be traced back to its path.
            added.m_origins.emplace(entry.first.ComputeKeyId(), entry);
        }

        std::vector<ScriptOrStealthAddress> built;
        if (m_subdescriptor_arg) {
            for (const ScriptOrStealthAddress& sub_output : sub_outputs) {
                // A stealth address has no script to wrap.
                if (sub_output.HoldsStealthAddress()) return false;
                const CScript& script = sub_output.AsScript();
                // The outer output holds just a hash, and spending needs the script behind it, so
                // that script is stored under its Hash160 id. DeduceScriptDescriptor looks scripts
                // up by the same kind of id.
                added.m_scripts.emplace(ScriptId(ScriptHash160(script)), script);
                if (!BuildScripts(keys, &script, added, built)) return false;
            }
        } else if (!BuildScripts(keys, nullptr, added, built)) {
            return false;
        }

        out = MergeSigningProviders(out, added);
        if (m_subdescriptor_arg) {
            outputs.insert(outputs.end(), built.begin(), built.end());
        } else {
            outputs = std::move(built);
        }
        return true;
    }

    // Expands with the keys that the provider can supply. No read cache is used, but what the key
    // providers derive can be collected in write_cache for a later ExpandFromKeyCache.
    bool ExpandAt(int pos, const SigningProvider& provider, std::vector<ScriptOrStealthAddress>& outputs,
                  FlatSigningProvider& out, DescriptorKeyCache* write_cache) const override
    {
        return ExpandCore(pos, provider, nullptr, outputs, out, write_cache);
    }

    // Expands without private keys. Hardened BIP32 steps cannot be computed from a public key, so
    // what they need has to come from read_cache.
    bool ExpandFromKeyCache(int pos, const DescriptorKeyCache& read_cache, std::vector<ScriptOrStealthAddress>& outputs,
                            FlatSigningProvider& out) const override
    {
        return ExpandCore(pos, EMPTY_SIGNING_PROVIDER, &read_cache, outputs, out, nullptr);
    }

    void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const override
    {
        for (const auto& p : m_pubkey_args) {
            CKey key;
            // A key whose private part cannot be obtained is skipped instead of failing the call,
            // so out may end up with fewer keys than the descriptor has. This suits multisig,
            // where a provider may hold some of the keys.
            if (!p->DerivePrivKey(pos, provider, key)) continue;
            out.m_keys.emplace(key.DerivePubKey().ComputeKeyId(), key);
        }
        if (m_subdescriptor_arg) {
            // The inner keys are collected separately and merged, so those already in out are
            // kept.
            FlatSigningProvider sub;
            m_subdescriptor_arg->ExpandPrivateKeys(pos, provider, sub);
            out = MergeSigningProviders(out, sub);
        }
    }

    void SetMWEBScanSecret(const SecretKey& scan_secret) override
    {
        // The secret is handed down the tree until it reaches a class that stores it. A descriptor
        // without an inner one and without its own override ignores the call.
        if (m_subdescriptor_arg) m_subdescriptor_arg->SetMWEBScanSecret(scan_secret);
    }
};

// Holds a finished destination and no keys. It can give the output, but not the keys or scripts
// needed to spend it, and therefore reports itself as not solvable.
class AddressDescriptor final : public DescriptorImpl
{
    const DestinationVariant m_destination;

protected:
    std::string ExtraArgumentText() const override { return FormatDestination(m_destination); }
    bool BuildScripts(const std::vector<CPubKey>&, const CScript*, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        outputs.emplace_back(m_destination);
        return true;
    }

public:
    explicit AddressDescriptor(DestinationVariant destination)
        : DescriptorImpl({}, "addr"), m_destination(std::move(destination))
    {
    }
    bool HasSolvableScripts() const override { return false; }
    std::optional<OutputType> OutputTypeOf() const override { return OutputTypeOfDestination(m_destination); }
};

// Holds a script exactly as given, without knowing any keys for it. Its output type is worked out
// from the script, and is nullopt when the script has no destination.
class RawDescriptor final : public DescriptorImpl
{
    const CScript m_script;

protected:
    std::string ExtraArgumentText() const override { return EncodeHex(m_script.data(), m_script.size()); }
    bool BuildScripts(const std::vector<CPubKey>&, const CScript*, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        outputs.emplace_back(m_script);
        return true;
    }

public:
    explicit RawDescriptor(CScript script) : DescriptorImpl({}, "raw"), m_script(std::move(script)) {}
    bool HasSolvableScripts() const override { return false; }
    std::optional<OutputType> OutputTypeOf() const override
    {
        DestinationVariant dest;
        if (!DestinationFromScript(m_script, dest)) return std::nullopt;
        return OutputTypeOfDestination(dest);
    }
};

// Pays to the key itself. The script carries the full key, so unlike the hashed forms nothing is
// added to the provider's public keys here. The form has no output type of its own.
class PKDescriptor final : public DescriptorImpl
{
protected:
    bool BuildScripts(const std::vector<CPubKey>& keys, const CScript*, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        outputs.emplace_back(PayToPubKeyScript(keys[0]));
        return true;
    }

public:
    explicit PKDescriptor(std::unique_ptr<PubkeyProvider> key) : DescriptorImpl(OneProvider(std::move(key)), "pk") {}
    std::optional<OutputType> OutputTypeOf() const override { return std::nullopt; }
};

class PKHDescriptor final : public DescriptorImpl
{
protected:
    bool BuildScripts(const std::vector<CPubKey>& keys, const CScript*, FlatSigningProvider& out,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        const KeyId id = keys[0].ComputeKeyId();
        // The script contains just the hash of the key, while spending must reveal the key, so it
        // is made available under that hash.
        out.m_pubkeys.emplace(id, keys[0]);
        outputs.emplace_back(ScriptForDestination(PKHash(id)));
        return true;
    }

public:
    explicit PKHDescriptor(std::unique_ptr<PubkeyProvider> key) : DescriptorImpl(OneProvider(std::move(key)), "pkh")
    {
    }
    std::optional<OutputType> OutputTypeOf() const override { return OutputType::LEGACY; }
};

// Uses the same key hash as pkh but places it in a version 0 witness program, and likewise
// supplies the public key behind the hash.
class WPKHDescriptor final : public DescriptorImpl
{
protected:
    bool BuildScripts(const std::vector<CPubKey>& keys, const CScript*, FlatSigningProvider& out,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        const KeyId id = keys[0].ComputeKeyId();
        out.m_pubkeys.emplace(id, keys[0]);
        outputs.emplace_back(ScriptForDestination(WitnessV0KeyHash(id)));
        return true;
    }

public:
    explicit WPKHDescriptor(std::unique_ptr<PubkeyProvider> key)
        : DescriptorImpl(OneProvider(std::move(key)), "wpkh")
    {
    }
    std::optional<OutputType> OutputTypeOf() const override { return OutputType::BECH32; }
};

// Yields a stealth address instead of a script, built from its key and the scan secret. The parser
// and DeduceDescriptor construct it with a default secret, so SetMWEBScanSecret has to supply the
// real one before the descriptor is expanded.
class MWEBDescriptor final : public DescriptorImpl
{
    // Wiped when released.
    SecretKey m_scan_secret;

protected:
    bool BuildScripts(const std::vector<CPubKey>& keys, const CScript*, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        // Without a usable scan secret there is no address to give.
        if (m_scan_secret.IsNull() || !keys[0].IsCompressed()) return false;
        DestinationVariant dest;
        // An exception while building the address is turned into the same false result as other
        // failed expansions, so ExpandCore hands out nothing.
        try {
            dest = DestinationForKey(keys[0], OutputType::MWEB, m_scan_secret);
        } catch (const std::exception&) {
            return false;
        }
        const StealthAddress* address = std::get_if<StealthAddress>(&dest);
        if (!address) return false;
        outputs.emplace_back(*address);
        return true;
    }

public:
    MWEBDescriptor(std::unique_ptr<PubkeyProvider> key, const SecretKey& scan_secret)
        : DescriptorImpl(OneProvider(std::move(key)), "mweb"), m_scan_secret(scan_secret)
    {
    }
    std::optional<OutputType> OutputTypeOf() const override { return OutputType::MWEB; }
    void SetMWEBScanSecret(const SecretKey& scan_secret) override { m_scan_secret = scan_secret; }
};

// Expands one key into several outputs: P2PK and P2PKH, and for a compressed key also P2WPKH and
// P2WPKH wrapped in P2SH. That makes four outputs for a compressed key and two otherwise, which is
// why no single output type is reported.
class ComboDescriptor final : public DescriptorImpl
{
protected:
    bool BuildScripts(const std::vector<CPubKey>& keys, const CScript*, FlatSigningProvider& out,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        const CPubKey& key = keys[0];
        const KeyId id = key.ComputeKeyId();
        outputs.emplace_back(PayToPubKeyScript(key));
        outputs.emplace_back(ScriptForDestination(PKHash(id)));
        out.m_pubkeys.emplace(id, key);
        // Version 0 witness outputs require compressed keys, so an uncompressed one gets just the
        // two older forms.
        if (key.IsCompressed()) {
            const CScript witness_script = ScriptForDestination(WitnessV0KeyHash(id));
            const ScriptHash hash = ScriptHash160(witness_script);
            // The P2SH output below commits to the hash of this witness program, so the program
            // must be available by its id when that output is spent.
            out.m_scripts.emplace(ScriptId(hash), witness_script);
            outputs.emplace_back(witness_script);
            outputs.emplace_back(ScriptForDestination(hash));
        }
        return true;
    }

public:
    explicit ComboDescriptor(std::unique_ptr<PubkeyProvider> key)
        : DescriptorImpl(OneProvider(std::move(key)), "combo")
    {
    }
    bool IsSingleType() const override { return false; }
    std::optional<OutputType> OutputTypeOf() const override { return std::nullopt; }
};

// Produces a bare multisig script; an enclosing sh or wsh does the hashing. The threshold is
// written before the keys, and the sorted flag also selects the function name.
class MultisigDescriptor final : public DescriptorImpl
{
    const int m_threshold;
    const bool m_sorted;

protected:
    std::string ExtraArgumentText() const override { return tinyformat::composeText("%i", m_threshold); }
    bool BuildScripts(const std::vector<CPubKey>& keys, const CScript*, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        std::vector<CPubKey> ordered = keys;
        // Sorting happens on a copy and after derivation, because ranged keys can fall in a
        // different order at each position. The descriptor text keeps the order in which the keys
        // were written.
        if (m_sorted) std::sort(ordered.begin(), ordered.end());
        outputs.emplace_back(BareMultisigScript(m_threshold, ordered));
        return true;
    }

public:
    MultisigDescriptor(int threshold, ProviderList providers, bool sorted)
        : DescriptorImpl(std::move(providers), sorted ? "sortedmulti" : "multi"), m_threshold(threshold),
          m_sorted(sorted)
    {
    }
    std::optional<OutputType> OutputTypeOf() const override { return std::nullopt; }
};

class SHDescriptor final : public DescriptorImpl
{
protected:
    // script is not null here: the class is constructed with an inner descriptor, and ExpandCore
    // then passes each of its scripts in turn.
    bool BuildScripts(const std::vector<CPubKey>&, const CScript* script, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        outputs.emplace_back(ScriptForDestination(ScriptHash160(*script)));
        return true;
    }

public:
    explicit SHDescriptor(std::unique_ptr<DescriptorImpl> sub) : DescriptorImpl({}, "sh", std::move(sub)) {}
    bool HasSolvableScripts() const override { return m_subdescriptor_arg->HasSolvableScripts(); }
    std::optional<OutputType> OutputTypeOf() const override
    {
        const std::optional<OutputType> sub = m_subdescriptor_arg->OutputTypeOf();
        // An inner wpkh or wsh reports BECH32, which makes this the wrapped witness form. Other
        // inner types give LEGACY, including multi, whose own type is nullopt.
        if (sub == OutputType::BECH32) return OutputType::P2SH_SEGWIT;
        return OutputType::LEGACY;
    }
};

// Commits to the inner script with the witness script hash instead of the P2SH hash. ExpandCore
// still stores that script under its Hash160 id, the same as for sh.
class WSHDescriptor final : public DescriptorImpl
{
protected:
    bool BuildScripts(const std::vector<CPubKey>&, const CScript* script, FlatSigningProvider&,
                      std::vector<ScriptOrStealthAddress>& outputs) const override
    {
        outputs.emplace_back(ScriptForDestination(WitnessV0ScriptHashOf(*script)));
        return true;
    }

public:
    explicit WSHDescriptor(std::unique_ptr<DescriptorImpl> sub) : DescriptorImpl({}, "wsh", std::move(sub)) {}
    bool HasSolvableScripts() const override { return m_subdescriptor_arg->HasSolvableScripts(); }
    std::optional<OutputType> OutputTypeOf() const override { return OutputType::BECH32; }
};

// ---------------------------------------------------------------------------
// Parser

constexpr uint32_t HARDENED_BIT = 0x80000000U;

// Takes one expression off the front of sp and returns its descriptor, or null on failure. ctx
// names the enclosing function and decides what is allowed here. A matching ConsumeCall narrows
// expr to the text inside the brackets, so each branch works on its own arguments. The caller must
// check that sp has nothing left. out may already have received private keys when a later argument
// fails.
std::unique_ptr<DescriptorImpl> ParseScriptExpression(CharSpan& sp, ScriptContext ctx, FlatSigningProvider& out,
                                                      std::string& error)
{
    CharSpan expr = ConsumeExpression(sp);
    // Keys in a version 0 witness script must be compressed, so the key parser is told to refuse
    // others once inside wsh.
    const bool uncompressed_ok = ctx != ScriptContext::InsideWsh;

    if (ConsumeCall("pk", expr)) {
        auto key = ParseKeyExpression(0, expr, uncompressed_ok, out, error);
        if (!key) return nullptr;
        return std::make_unique<PKDescriptor>(std::move(key));
    }
    if (ConsumeCall("pkh", expr)) {
        auto key = ParseKeyExpression(0, expr, uncompressed_ok, out, error);
        if (!key) return nullptr;
        return std::make_unique<PKHDescriptor>(std::move(key));
    }
    if (ConsumeCall("mweb", expr)) {
        auto key = ParseKeyExpression(0, expr, false, out, error);
        if (!key) return nullptr;
        return std::make_unique<MWEBDescriptor>(std::move(key), SecretKey());
    }
    if (ConsumeCall("combo", expr)) {
        // combo stands for several outputs at once, so there is no single script that an outer
        // function could wrap.
        if (ctx != ScriptContext::Top) {
            error = "Cannot have combo in non-top level";
            return nullptr;
        }
        auto key = ParseKeyExpression(0, expr, true, out, error);
        if (!key) return nullptr;
        return std::make_unique<ComboDescriptor>(std::move(key));
    }
    bool sorted = false;
    // The assignment records which of the two names matched: sorted stays false when the second
    // test succeeds.
    if ((sorted = ConsumeCall("sortedmulti", expr)) || ConsumeCall("multi", expr)) {
        // The threshold is read before the keys, but its range can be checked only after the loop,
        // when the number of keys is known.
        const CharSpan threshold_text = ConsumeExpression(expr);
        uint32_t threshold;
        if (!ParseUnsigned32(ToText(threshold_text), &threshold)) {
            error = tinyformat::composeText("Multi threshold '%s' is not valid", ToText(threshold_text));
            return nullptr;
        }
        size_t script_size = 0;
        ProviderList providers;
        while (!expr.empty()) {
            // A comma is due before the first key too, because the threshold stands in front of
            // it. The loop condition guarantees that expr[0] exists for the message.
            if (!ConsumeLiteral(",", expr)) {
                error = tinyformat::composeText("Multi: expected ',', got '%c'", expr[0]);
                return nullptr;
            }
            const CharSpan arg = ConsumeExpression(expr);
            auto key = ParseKeyExpression(static_cast<uint32_t>(providers.size()), arg, uncompressed_ok, out, error);
            if (!key) return nullptr;
            // In the script each key is preceded by one byte that gives its length, hence the
            // extra 1.
            script_size += key->PubKeySize() + 1;
            providers.push_back(std::move(key));
        }
        if (providers.empty() || providers.size() > 16) {
            error = tinyformat::composeText(
                "Cannot have %u keys in multisig; must have between 1 and 16 keys, inclusive", providers.size());
            return nullptr;
        }
        if (threshold < 1) {
            error = tinyformat::composeText("Multisig threshold cannot be %d, must be at least 1", threshold);
            return nullptr;
        }
        if (threshold > providers.size()) {
            error = tinyformat::composeText("Multisig threshold cannot be larger than the number of keys; threshold "
                                            "is %d but only %u keys specified",
                                            threshold, providers.size());
            return nullptr;
        }
        // Bare multisig outputs are standard only up to three keys. Inside sh or wsh the larger
        // count applies, since the output then holds just a hash.
        if (ctx == ScriptContext::Top && providers.size() > 3) {
            error = tinyformat::composeText("Cannot have %u pubkeys in bare multisig; only at most 3 pubkeys",
                                            providers.size());
            return nullptr;
        }
        // The 3 covers the threshold, the key count and the multisig opcode. P2SH pushes the whole
        // script as one stack element of at most 520 bytes: 15 compressed keys give 15 * 34 + 3 =
        // 513 and fit, while 16 give 547 and are refused.
        if (ctx == ScriptContext::InsideSh && script_size + 3 > MAX_SCRIPT_ELEMENT_SIZE) {
            error = tinyformat::composeText("P2SH script is too large, %d bytes is larger than %d bytes",
                                            script_size + 3, MAX_SCRIPT_ELEMENT_SIZE);
            return nullptr;
        }
        // The cast loses nothing, as the threshold lies between 1 and 16 by now.
        return std::make_unique<MultisigDescriptor>(static_cast<int>(threshold), std::move(providers), sorted);
    }
    if (ConsumeCall("wpkh", expr)) {
        if (ctx == ScriptContext::InsideWsh) {
            error = "Cannot have wpkh within wsh";
            return nullptr;
        }
        // Uncompressed keys are refused in each permitted context, also at the top level where pkh
        // would accept one, because the output is a witness program.
        auto key = ParseKeyExpression(0, expr, false, out, error);
        if (!key) return nullptr;
        return std::make_unique<WPKHDescriptor>(std::move(key));
    }
    if (ConsumeCall("sh", expr)) {
        if (ctx != ScriptContext::Top) {
            error = "Cannot have sh in non-top level";
            return nullptr;
        }
        auto sub = ParseScriptExpression(expr, ScriptContext::InsideSh, out, error);
        // The recursive call reads one expression, so text left over, such as a second argument,
        // makes the whole function invalid.
        if (!sub || !expr.empty()) return nullptr;
        return std::make_unique<SHDescriptor>(std::move(sub));
    }
    if (ConsumeCall("wsh", expr)) {
        // wsh may stand at the top or inside sh, which gives the P2SH-wrapped form, but a witness
        // script cannot contain another witness program that takes effect.
        if (ctx == ScriptContext::InsideWsh) {
            error = "Cannot have wsh within wsh";
            return nullptr;
        }
        auto sub = ParseScriptExpression(expr, ScriptContext::InsideWsh, out, error);
        if (!sub || !expr.empty()) return nullptr;
        return std::make_unique<WSHDescriptor>(std::move(sub));
    }
    // addr and raw are recognised only at the top. Elsewhere the context is tested before
    // ConsumeCall, so expr stays whole and control reaches the messages below about a function
    // being needed.
    if (ctx == ScriptContext::Top && ConsumeCall("addr", expr)) {
        DestinationVariant dest = ParseDestination(ToText(expr));
        if (!IsValidDestination(dest)) {
            error = "Address is not valid";
            return nullptr;
        }
        return std::make_unique<AddressDescriptor>(std::move(dest));
    }
    if (ctx == ScriptContext::Top && ConsumeCall("raw", expr)) {
        const std::string hex = ToText(expr);
        if (!IsHexString(hex)) {
            error = "Raw script is not hex";
            return nullptr;
        }
        const std::vector<unsigned char> bytes = HexToBytes(hex);
        return std::make_unique<RawDescriptor>(CScript(bytes.begin(), bytes.end()));
    }
    if (ctx == ScriptContext::InsideSh) {
        error = "A function is needed within P2SH";
        return nullptr;
    }
    if (ctx == ScriptContext::InsideWsh) {
        error = "A function is needed within P2WSH";
        return nullptr;
    }
    error = tinyformat::composeText("%s is not a valid descriptor function", ToText(expr));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Inference

std::unique_ptr<PubkeyProvider> DeduceKeyExpression(const CPubKey& pubkey, const SigningProvider& provider)
{
    // A key found in a script is fixed, so it becomes a constant provider without a range. If the
    // signing provider knows where the key came from, that origin is attached around it.
    std::unique_ptr<PubkeyProvider> key = std::make_unique<ConstPubkeyProvider>(0, pubkey);
    KeyOrigin origin;
    if (provider.LookupKeyOrigin(pubkey.ComputeKeyId(), origin)) {
        return std::make_unique<OriginPubkeyProvider>(0, std::move(origin), std::move(key));
    }
    return key;
}

// Tries the specific forms first. A branch returns only when the key is valid or the provider can
// resolve the hash to a key or script; otherwise control falls through to an address or raw script
// at the end. The result is therefore not null, and the recursive calls can be handed on
// unchecked.
std::unique_ptr<DescriptorImpl> DeduceScriptDescriptor(const CScript& script, ScriptContext ctx,
                                                       const SigningProvider& provider)
{
    std::vector<std::vector<unsigned char>> solutions;
    const ScriptTemplate type = ClassifyScript(script, solutions);

    if (type == ScriptTemplate::PUBKEY) {
        const CPubKey pubkey(solutions[0]);
        // Matching the template does not prove that the key bytes are usable; if they are not, the
        // general forms at the end apply.
        if (pubkey.IsValid()) return std::make_unique<PKDescriptor>(DeduceKeyExpression(pubkey, provider));
    }
    if (type == ScriptTemplate::PUBKEYHASH) {
        const KeyId id{uint160(solutions[0])};
        CPubKey pubkey;
        if (provider.LookupPubKey(id, pubkey)) {
            return std::make_unique<PKHDescriptor>(DeduceKeyExpression(pubkey, provider));
        }
    }
    // The context test mirrors the parser, which refuses wpkh within wsh, so the inferred text can
    // be parsed again.
    if (type == ScriptTemplate::WITNESS_V0_KEYHASH && ctx != ScriptContext::InsideWsh) {
        const KeyId id{uint160(solutions[0])};
        CPubKey pubkey;
        if (provider.LookupPubKey(id, pubkey)) {
            return std::make_unique<WPKHDescriptor>(DeduceKeyExpression(pubkey, provider));
        }
    }
    if (type == ScriptTemplate::MULTISIG) {
        ProviderList providers;
        // The first solution is the threshold and the last is the key count, so the keys lie in
        // between. For 2-of-3 there are five entries and i runs from 1 to 3.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            providers.push_back(DeduceKeyExpression(CPubKey(solutions[i]), provider));
        }
        // The script shows the order of the keys but not whether it came from sorting. The plain
        // multi form reproduces that order as it stands.
        return std::make_unique<MultisigDescriptor>(static_cast<int>(solutions.front()[0]), std::move(providers),
                                                    false);
    }
    // P2SH applies only to the output itself and not to a script nested in another, which is also
    // the one place where the parser accepts sh.
    if (type == ScriptTemplate::SCRIPTHASH && ctx == ScriptContext::Top) {
        const ScriptId id{uint160(solutions[0])};
        CScript subscript;
        if (provider.LookupScript(id, subscript)) {
            return std::make_unique<SHDescriptor>(
                DeduceScriptDescriptor(subscript, ScriptContext::InsideSh, provider));
        }
    }
    if (type == ScriptTemplate::WITNESS_V0_SCRIPTHASH && ctx != ScriptContext::InsideWsh) {
        // Scripts are looked up by a Hash160 id, whereas the output holds a SHA256 hash, so the
        // hash has to be converted to that kind of id first.
        const ScriptId id = ScriptIdFromWitnessScriptHash(WitnessV0ScriptHash(uint256(solutions[0])));
        CScript subscript;
        if (provider.LookupScript(id, subscript)) {
            return std::make_unique<WSHDescriptor>(
                DeduceScriptDescriptor(subscript, ScriptContext::InsideWsh, provider));
        }
    }

    DestinationVariant dest;
    // An address is used only if it leads back to exactly this script. Otherwise the descriptor
    // would stand for a different output, so the script is kept as raw.
    if (DestinationFromScript(script, dest) && ScriptForDestination(dest) == script) {
        return std::make_unique<AddressDescriptor>(std::move(dest));
    }
    return std::make_unique<RawDescriptor>(script);
}

} // namespace

// ---------------------------------------------------------------------------

bool ParseKeyPathSteps(const std::vector<CharSpan>& split, std::vector<uint32_t>& out, std::string& error)
{
    // Element 0 is the key or the fingerprint, which the caller handles, so the steps start at 1.
    // With no further elements the path stays empty and the call succeeds.
    for (size_t i = 1; i < split.size(); ++i) {
        CharSpan elem = split[i];
        bool hardened = false;
        // Both markers mean a hardened step and are cut off before the number is read, so a marker
        // with no digits fails as an empty number.
        if (!elem.empty() && (elem.back() == '\'' || elem.back() == 'h')) {
            elem = elem.first(elem.size() - 1);
            hardened = true;
        }
        uint32_t step;
        if (!ParseUnsigned32(ToText(elem), &step)) {
            error = tinyformat::composeText("Key path value '%s' is not a valid uint32", ToText(elem));
            return false;
        }
        // The top bit is reserved for the hardened flag, which leaves 31 bits for the number:
        // 2147483647 is accepted, 2147483648 is not.
        if (step > 0x7FFFFFFFU) {
            error = tinyformat::composeText("Key path value %u is out of range", step);
            return false;
        }
        // The flag and the number share one word: 44' becomes 0x80000000 | 44 = 0x8000002C, and a
        // plain 44 stays 44.
        out.push_back(step | (hardened ? HARDENED_BIT : 0));
    }
    return true;
}

// Tries a hex public key, then a WIF private key, then an extended key. The first two cannot have
// a path, so text with a slash goes straight to the extended forms. A private key goes into out
// under the id of its public key, while the returned provider receives the public part.
std::unique_ptr<PubkeyProvider> ParseBareKeyExpression(uint32_t key_exp_index, CharSpan sp, bool permit_uncompressed,
                                                       FlatSigningProvider& out, std::string& error)
{
    std::vector<CharSpan> split = SplitOnSeparator(sp, '/');
    const std::string str = ToText(split[0]);
    if (str.empty()) {
        error = "No key provided";
        return nullptr;
    }
    if (split.size() == 1) {
        // Hex text is settled within this branch: an invalid public key is an error and is not
        // tried in the other forms. Text that is neither hex nor a valid WIF key moves on to the
        // extended forms.
        if (IsHexString(str)) {
            const std::vector<unsigned char> data = HexToBytes(str);
            const CPubKey pubkey(data);
            if (pubkey.IsValid() && pubkey.IsValidPoint()) {
                if (!permit_uncompressed && !pubkey.IsCompressed()) {
                    error = "Uncompressed keys are not allowed";
                    return nullptr;
                }
                return std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey);
            }
            error = tinyformat::composeText("Pubkey '%s' is invalid", str);
            return nullptr;
        }
        const CKey key = KeyFromWif(str);
        if (key.IsValid()) {
            if (!permit_uncompressed && !key.IsCompressed()) {
                error = "Uncompressed keys are not allowed";
                return nullptr;
            }
            const CPubKey pubkey = key.DerivePubKey();
            out.m_keys.emplace(pubkey.ComputeKeyId(), key);
            return std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey);
        }
    }
    // The text is decoded both as a private and as a public extended key. It is enough for one of
    // them to be valid, and the private one takes precedence further down.
    const CExtendedKey extkey = TextToExtendedKey(str);
    CExtendedPubKey extpubkey = TextToExtendedPubKey(str);
    if (!extkey.key.IsValid() && !extpubkey.pubkey.IsValid()) {
        error = tinyformat::composeText("key '%s' is not valid", str);
        return nullptr;
    }
    RangeKind range = RangeKind::None;
    if (split.size() > 1) {
        const std::string last = ToText(split.back());
        if (last == "*") {
            split.pop_back();
            range = RangeKind::Unhardened;
        } else if (last == "*'" || last == "*h") {
            split.pop_back();
            range = RangeKind::Hardened;
        }
    }
    std::vector<uint32_t> path;
    if (!ParseKeyPathSteps(split, path, error)) return nullptr;
    // This comes after the path check, so an invalid path adds no key to out. The stored private
    // key is the one written in the text, before any of the steps, and it is filed under the
    // matching public key's id.
    if (extkey.key.IsValid()) {
        extpubkey = extkey.PublicPart();
        out.m_keys.emplace(extpubkey.pubkey.ComputeKeyId(), extkey.key);
    }
    return std::make_unique<BIP32PubkeyProvider>(key_exp_index, extpubkey, std::move(path), range);
}

// Handles an optional origin in front of the key. In [01234567/44']KEY/0 the split at ']' gives
// the origin as the first piece and KEY/0 as the second; without a bracket the whole text goes to
// the bare key parser. The slashes of the two parts are therefore handled separately.
std::unique_ptr<PubkeyProvider> ParseKeyExpression(uint32_t key_exp_index, CharSpan sp, bool permit_uncompressed,
                                                   FlatSigningProvider& out, std::string& error)
{
    const std::vector<CharSpan> origin_split = SplitOnSeparator(sp, ']');
    if (origin_split.size() > 2) {
        error = "Multiple ']' characters found for a single pubkey";
        return nullptr;
    }
    if (origin_split.size() == 1) {
        return ParseBareKeyExpression(key_exp_index, origin_split[0], permit_uncompressed, out, error);
    }
    if (origin_split[0].empty() || origin_split[0][0] != '[') {
        // An empty first piece means that the text starts with ']', so that is the character to
        // report; there is no element 0 to read.
        error = tinyformat::composeText("Key origin start '[ character expected but not found, got '%c' instead",
                                        origin_split[0].empty() ? ']' : origin_split[0][0]);
        return nullptr;
    }
    const std::vector<CharSpan> slash_split = SplitOnSeparator(origin_split[0].subspan(1), '/');
    // Eight hex digits make the four bytes of the fingerprint. The length and hex checks have to
    // come before the copy below, which takes its length from the decoded bytes.
    if (slash_split[0].size() != 8) {
        error = tinyformat::composeText("Fingerprint is not 4 bytes (%u characters instead of 8 characters)",
                                        slash_split[0].size());
        return nullptr;
    }
    const std::string fpr_hex = ToText(slash_split[0]);
    if (!IsHexString(fpr_hex)) {
        error = tinyformat::composeText("Fingerprint '%s' is not hex", fpr_hex);
        return nullptr;
    }
    const std::vector<unsigned char> fpr_bytes = HexToBytes(fpr_hex);
    KeyOrigin origin;
    std::copy(fpr_bytes.begin(), fpr_bytes.end(), origin.fingerprint);
    // The origin path uses the same step syntax as the key path. The fingerprint is element 0 here
    // and is skipped by the loop.
    if (!ParseKeyPathSteps(slash_split, origin.path, error)) return nullptr;
    auto provider = ParseBareKeyExpression(key_exp_index, origin_split[1], permit_uncompressed, out, error);
    if (!provider) return nullptr;
    // The inner provider keeps its own path and range, while the wrapper adds where the key came
    // from.
    return std::make_unique<OriginPubkeyProvider>(key_exp_index, std::move(origin), std::move(provider));
}

std::unique_ptr<Descriptor> ParseDescriptor(const std::string& descriptor, FlatSigningProvider& out,
                                            std::string& error, bool require_checksum)
{
    CharSpan sp(descriptor);
    if (!VerifyDescriptorChecksum(sp, require_checksum, error)) return nullptr;
    auto ret = ParseScriptExpression(sp, ScriptContext::Top, out, error);
    // Text after the outermost expression makes the call fail even though a descriptor was built,
    // so trailing characters are not silently ignored.
    if (sp.empty() && ret) return ret;
    return nullptr;
}

std::unique_ptr<Descriptor> DeduceDescriptor(const ScriptOrStealthAddress& output, const SigningProvider& provider)
{
    if (output.HoldsStealthAddress()) {
        // Just the spend key enters the descriptor. The scan secret cannot be worked out from an
        // address, so it has to be set afterwards before the descriptor can give the address
        // again.
        const PublicKey& spend = output.AsStealthAddress().GetSpendPubKey();
        const CPubKey pubkey(spend.data(), spend.data() + PublicKey::SIZE);
        return std::make_unique<MWEBDescriptor>(DeduceKeyExpression(pubkey, provider), SecretKey());
    }
    return DeduceScriptDescriptor(output.AsScript(), ScriptContext::Top, provider);
}
