// Input verification per second: a signed P2WPKH input and a Taproot key-path input.
#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <benchmark/benchmark.h>

#include "script_contexts.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Times VerifyInputScripts() on one signed input under the standard flags, once for a P2WPKH
// output and once for a Taproot key-path output. Both benchmarks start the shared contexts through
// Ctx(), take the unsigned transaction from Spending(), sign it and build the checker before the
// loop, so just the verification is timed. The first signs through a signing provider; the second
// derives the tweaked key and signs with libsecp256k1 directly.
ScriptBenchContexts& Ctx() { return ScriptBenchCtx(); }

CMutableTransaction Spending()
{
    CMutableTransaction tx;
    CTxIn in;
    in.prevout.hash.begin()[0] = 1;
    in.prevout.n = 0;
    tx.vin.push_back(in);
    CTxOut out;
    out.nValue = 90000;
    out.scriptPubKey = ScriptForDestination(WitnessV0KeyHash(uint160()));
    tx.vout.push_back(out);
    return tx;
}

void BM_VerifyP2wpkh(benchmark::State& state)
{
    Ctx();
    CKey key;
    key.GenerateRandom(true);
    FillableSigningProvider provider;
    provider.AddPrivateKey(key);
    const CScript spk = ScriptForDestination(WitnessV0KeyHash(key.DerivePubKey()));
    CMutableTransaction mtx = Spending();
    // The signature commits to the amount, so 100000 here must match the value given to the
    // checker below.
    if (!SignInputWithAmount(provider, spk, mtx, 0, 100000, SIGHASH_ALL)) std::abort();
    const CTransaction tx(mtx);
    const PrecomputedTxData cache(tx);
    const TransactionSignatureChecker checker(&tx, 0, 100000, cache);
    for (auto _ : state) {
        ScriptError err;
        benchmark::DoNotOptimize(VerifyInputScripts(tx.vin[0].scriptSig, spk, &tx.vin[0].scriptWitness,
                                                    STANDARD_SCRIPT_FLAGS, checker, &err));
    }
}

void BM_VerifyTaprootKeyPath(benchmark::State& state)
{
    Ctx();
    secp256k1_context* lib = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
    unsigned char secret[32] = {0};
    secret[31] = 0x55;
    secp256k1_keypair pair;
    if (!secp256k1_keypair_create(lib, &pair, secret)) std::abort();
    secp256k1_xonly_pubkey xonly;
    unsigned char internal[32], output[32];
    if (!secp256k1_keypair_xonly_pub(lib, &xonly, nullptr, &pair)) std::abort();
    secp256k1_xonly_pubkey_serialize(lib, internal, &xonly);
    // The BIP341 tweak for an output without a script tree: the tagged hash covers the internal
    // key alone.
    DoubleSha256Writer w = MakeTaggedHashWriter("TapTweak");
    w.write(internal, 32);
    const uint256 tweak = w.Sha256Digest();
    if (!secp256k1_keypair_xonly_tweak_add(lib, &pair, tweak.begin())) std::abort();
    // The pair now holds the tweaked key, so the x-only key is read again to get the output key.
    if (!secp256k1_keypair_xonly_pub(lib, &xonly, nullptr, &pair)) std::abort();
    secp256k1_xonly_pubkey_serialize(lib, output, &xonly);

    CTxOut spent;
    spent.nValue = 100000;
    spent.scriptPubKey.AppendOpcode(OP_1);
    spent.scriptPubKey.AppendPush(std::span<const unsigned char>(output, 32));
    CMutableTransaction mtx = Spending();
    // Room for a 64-byte signature, the length that means SIGHASH_DEFAULT; the hash does not cover
    // it, so it can be filled in afterwards.
    mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(64)};
    auto cache = std::make_unique<PrecomputedTxData>();
    // The Taproot hash commits to the amount and script of every spent output, so the output is
    // passed in too.
    cache->Init(mtx, {spent});
    ScriptExecData exec;
    exec.m_annex_init = true;
    uint256 hash;
    if (!TaprootSignatureHash(hash, exec, mtx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, *cache)) std::abort();
    if (!secp256k1_schnorrsig_sign32(lib, mtx.vin[0].scriptWitness.stack[0].data(), hash.begin(), &pair, nullptr)) {
        std::abort();
    }
    secp256k1_context_destroy(lib);

    const CTransaction tx(mtx);
    const TransactionSignatureChecker checker(&tx, 0, spent.nValue, *cache);
    ScriptError err;
    // Checked once before timing: a failed verification could return early and give a time that is
    // not that of a full check.
    if (!VerifyInputScripts(CScript(), spent.scriptPubKey, &tx.vin[0].scriptWitness, STANDARD_SCRIPT_FLAGS, checker, &err)) {
        std::abort();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VerifyInputScripts(CScript(), spent.scriptPubKey, &tx.vin[0].scriptWitness,
                                                    STANDARD_SCRIPT_FLAGS, checker, &err));
    }
}

} // namespace

BENCHMARK(BM_VerifyP2wpkh);
BENCHMARK(BM_VerifyTaprootKeyPath);
