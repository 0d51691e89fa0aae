// Decodes arbitrary bytes (and text) as a PSBT. Bad input is refused with a message and
// never stops the process; a decoded PSBT writes back to bytes that decode to the same
// bytes, combines with itself and goes through finalizing.
#include <psbt.h>
#include <pubkey.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <streams.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

std::vector<uint8_t> Write(const Psbt& psbt)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    s << psbt;
    return s.ToBytes();
}

const VerifyContextHandle g_verify_context;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Psbt from_text;
    std::string text_error;
    if (!PsbtFromBase64(from_text, std::string(reinterpret_cast<const char*>(data), size), text_error)) {
        Check(!text_error.empty());
    }

    Psbt psbt;
    std::string error;
    if (!PsbtFromBytes(psbt, std::span<const uint8_t>(data, size), error)) {
        Check(!error.empty());
        return 0;
    }
    Check(psbt.m_tx.has_value());
    Check(psbt.m_inputs.size() == psbt.m_tx->vin.size());
    Check(psbt.m_outputs.size() == psbt.m_tx->vout.size());

    const std::vector<uint8_t> once = Write(psbt);
    Psbt back;
    Check(PsbtFromBytes(back, once, error));
    Check(Write(back) == once);

    Psbt combined;
    Check(CombinePsbts(combined, {psbt, back}) == TransactionError::OK);
    (void)CountUnsignedPsbtInputs(combined);

    for (size_t i = 0; i < combined.m_inputs.size(); ++i) {
        CTxOut spent;
        (void)combined.GetInputSpentOutput(spent, static_cast<int>(i));
        Psbt dummy = combined;
        (void)SignPsbtInput(EMPTY_SIGNING_PROVIDER, dummy, static_cast<int>(i), SIGHASH_ALL, nullptr, true);
    }
    for (size_t i = 0; i < combined.m_outputs.size(); ++i) {
        UpdatePsbtOutputMap(EMPTY_SIGNING_PROVIDER, combined, static_cast<int>(i));
    }
    CMutableTransaction extracted;
    if (FinalizeAndExtractPsbt(combined, extracted)) Check(extracted.vin.size() == combined.m_inputs.size());
    (void)Write(combined);
    return 0;
}
