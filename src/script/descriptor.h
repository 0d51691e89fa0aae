// Output descriptors: texts that name sets of output scripts (and MWEB stealth
// addresses), their checksum, parsing, rendering, expansion and inference from scripts.
#pragma once

#include <key_io.h>
#include <outputtype.h>
#include <script/keyprovider.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <util/spanparsing.h>

#include <mw/models/crypto/SecretKey.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Checksum: the 8 characters after "#".

// Empty when a character lies outside the printable ASCII range.
std::string ComputeDescriptorChecksum(CharSpan text);
std::string AppendDescriptorChecksum(const std::string& text);
// The checksum of the part before "#", or empty when the text is not acceptable.
std::string DescriptorChecksumOf(const std::string& text);
// On success narrows `sp` to the part before "#".
bool VerifyDescriptorChecksum(CharSpan& sp, bool require_checksum, std::string& error,
                              std::string* out_checksum = nullptr);

// ---------------------------------------------------------------------------

class Descriptor
{
public:
    virtual ~Descriptor() = default;

    virtual bool IsRanged() const = 0;
    // False for "addr" and "raw", which carry no solving data.
    virtual bool HasSolvableScripts() const = 0;
    // The public text with its checksum.
    virtual std::string Render() const = 0;
    // False for "combo", which yields outputs of several types.
    virtual bool IsSingleType() const = 0;
    // `out` always receives a checksum; false when a private key is missing (then `out`
    // is the caller's text with a checksum appended).
    virtual bool RenderPrivate(const SigningProvider& provider, std::string& out) const = 0;
    // Expansion writes nothing to `outputs` or `out` when it fails.
    virtual bool ExpandAt(int pos, const SigningProvider& provider, std::vector<ScriptOrStealthAddress>& outputs,
                          FlatSigningProvider& out, DescriptorKeyCache* write_cache = nullptr) const = 0;
    virtual bool ExpandFromKeyCache(int pos, const DescriptorKeyCache& read_cache,
                                    std::vector<ScriptOrStealthAddress>& outputs, FlatSigningProvider& out) const = 0;
    virtual void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const = 0;
    virtual std::optional<OutputType> OutputTypeOf() const = 0;

    // The text of "mweb(...)" carries no scan secret; its owner supplies it here. Until
    // then (or with a secret the curve refuses) an MWEB descriptor does not expand.
    virtual void SetMWEBScanSecret(const SecretKey& scan_secret) = 0;
};

enum class ScriptContext {
    Top = 0,
    InsideSh = 1,
    InsideWsh = 2,
};

// Parses a descriptor text. Private keys written in it are added to `out`, also when
// parsing fails afterwards. Null on failure.
std::unique_ptr<Descriptor> ParseDescriptor(const std::string& descriptor, FlatSigningProvider& out,
                                            std::string& error, bool require_checksum = false);

// The most specific descriptor that the provider can explain for an output; never null.
std::unique_ptr<Descriptor> DeduceDescriptor(const ScriptOrStealthAddress& output, const SigningProvider& provider);

// Steps of the parser, for callers that parse single key expressions.
std::unique_ptr<PubkeyProvider> ParseKeyExpression(uint32_t key_exp_index, CharSpan sp, bool permit_uncompressed,
                                                   FlatSigningProvider& out, std::string& error);
std::unique_ptr<PubkeyProvider> ParseBareKeyExpression(uint32_t key_exp_index, CharSpan sp,
                                                       bool permit_uncompressed, FlatSigningProvider& out,
                                                       std::string& error);
bool ParseKeyPathSteps(const std::vector<CharSpan>& split, std::vector<uint32_t>& out, std::string& error);
