// Runs arbitrary scripts, witnesses and flags through input verification and the
// evaluator. Outside input must never stop the process: every run ends with a result and
// an error code from the table, and success means the code is OK.
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script_error.h>
#include <streams.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

void CheckResult(bool ok, ScriptError err)
{
    Check(static_cast<int>(err) >= 0 && static_cast<int>(err) < SCRIPT_ERROR_COUNT);
    Check(ok == (err == ScriptError::OK));
}

// Flags as callers may pass them: clean stack only with P2SH and witness, witness only
// with P2SH.
uint32_t UsableFlags(uint32_t flags)
{
    flags &= 0x1fffff;
    if (flags & SCRIPT_VERIFY_CLEAN_STACK) flags |= SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    if (flags & SCRIPT_VERIFY_WITNESS) flags |= SCRIPT_VERIFY_P2SH;
    return flags;
}

const VerifyContextHandle g_verify_context;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDataStream s(std::span<const uint8_t>(data, size), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    uint32_t raw_flags;
    std::vector<unsigned char> sig_bytes, pubkey_bytes;
    CScriptWitness witness;
    try {
        s >> raw_flags >> sig_bytes >> pubkey_bytes >> witness.stack;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const uint32_t flags = UsableFlags(raw_flags);
    const CScript script_sig(sig_bytes.begin(), sig_bytes.end());
    const CScript script_pubkey(pubkey_bytes.begin(), pubkey_bytes.end());

    // A transaction whose one input spends that script, with and without a cache.
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.nLockTime = raw_flags >> 8;
    CTxIn in;
    in.prevout.n = 1;
    in.scriptSig = script_sig;
    in.scriptWitness = witness;
    in.nSequence = raw_flags;
    tx.vin.push_back(in);
    CTxOut out;
    out.nValue = 1000;
    out.scriptPubKey = script_pubkey;
    tx.vout.push_back(out);
    const CTransaction frozen(tx);
    PrecomputedTxData cache;
    cache.Init(frozen, {out});

    const TransactionSignatureChecker with_cache(&frozen, 0, out.nValue, cache);
    const TransactionSignatureChecker without_cache(&frozen, 0, out.nValue);
    for (const BaseSignatureChecker* checker :
         {static_cast<const BaseSignatureChecker*>(&with_cache), static_cast<const BaseSignatureChecker*>(&without_cache)}) {
        ScriptError err = ScriptError::UNKNOWN;
        const bool ok = VerifyInputScripts(script_sig, script_pubkey, &witness, flags, *checker, &err);
        CheckResult(ok, err);
    }
    (void)CountWitnessSignatureOps(script_sig, script_pubkey, &witness, flags);

    for (SigVersion version : {SigVersion::BASE, SigVersion::WITNESS_V0, SigVersion::TAPSCRIPT}) {
        ScriptStack stack(witness.stack.begin(), witness.stack.end());
        ScriptExecData exec;
        exec.m_validation_weight_left_init = true;
        exec.m_validation_weight_left = static_cast<int64_t>(size) + VALIDATION_WEIGHT_OFFSET;
        ScriptError err = ScriptError::UNKNOWN;
        const bool ok = EvaluateScript(stack, script_pubkey, flags, without_cache, version, exec, &err);
        CheckResult(ok, err);
    }
    return 0;
}
