// Parses arbitrary text as a descriptor. Bad text is refused without stopping the
// process; an accepted descriptor renders to a text that parses back to itself, and
// expands, from keys or from its key cache, without stopping the process.
#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// A rendered text parses back, checksum required, to a descriptor of the same public
// text.
void CheckParsesTo(const std::string& text, const std::string& public_text)
{
    FlatSigningProvider keys;
    std::string error;
    const auto again = ParseDescriptor(text, keys, error, true);
    Check(again != nullptr);
    Check(again->Render() == public_text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const VerifyContextHandle verify_context;
    StartSigningContext();
    SelectChainParams("main");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Long key paths only make each run slower.
    if (size > 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool require_checksum : {false, true}) {
        FlatSigningProvider keys;
        std::string error;
        const auto desc = ParseDescriptor(text, keys, error, require_checksum);
        if (!desc) continue;

        const std::string rendered = desc->Render();
        CheckParsesTo(rendered, rendered);
        std::string private_text;
        if (desc->RenderPrivate(keys, private_text)) CheckParsesTo(private_text, rendered);
        (void)desc->IsRanged();
        (void)desc->IsSingleType();
        (void)desc->HasSolvableScripts();
        (void)desc->OutputTypeOf();

        desc->SetMWEBScanSecret(SecretKey(std::vector<uint8_t>(32, 0x5a)));
        for (const int pos : {0, 1, 0x7fffffff}) {
            DescriptorKeyCache cache;
            std::vector<ScriptOrStealthAddress> outputs;
            FlatSigningProvider out;
            if (!desc->ExpandAt(pos, keys, outputs, out, &cache)) continue;
            std::vector<ScriptOrStealthAddress> cached;
            FlatSigningProvider out_cached;
            Check(desc->ExpandFromKeyCache(pos, cache, cached, out_cached));
            Check(cached == outputs);
            FlatSigningProvider private_keys;
            desc->ExpandPrivateKeys(pos, keys, private_keys);
            for (const ScriptOrStealthAddress& output : outputs) {
                (void)DeduceDescriptor(output, out)->Render();
            }
        }
    }
    return 0;
}
