// Curve-module speed, each beside the system libsecp256k1 in the same run.
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1_aggsig.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_zkp.h"
#include "secp256k1_zkp_schnorrsig.h"
#include "zkp_bench_util.h"

namespace {

using zkp_bench::Bytes;
using zkp_bench::ctx;
using zkp_bench::random32;

// Measures key generation, point multiplication, signature checks, multi-scalar multiplication and
// generator tables, with system library functions (_Base) to compare against. Both sides use the
// contexts held by ctx() and draw inputs from random32(), whose fixed seed makes a run with the
// same selection repeatable. Each function prepares its keys, signatures and points before its
// loop, so that only the operation and the small steps it needs are timed. Where one call handles
// many items, the item count turns the result into a rate per signature or per point.
void BM_kG_Ours(benchmark::State& state) {
    Bytes k = random32();
    zkp::secp256k1_pubkey p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zkp::secp256k1_ec_pubkey_create(ctx().ours, &p, k.data()));
        // Gives the next iteration another scalar. The last byte wraps from 255 to 0 without a
        // carry, so the loop cycles through 256 keys, and the untouched top byte keeps them below
        // the group order.
        k[31]++;
    }
}
void BM_kG_Base(benchmark::State& state) {
    Bytes k = random32();
    ::secp256k1_pubkey p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::secp256k1_ec_pubkey_create(ctx().base, &p, k.data()));
        k[31]++;
    }
}

void BM_kP_Ours(benchmark::State& state) {
    Bytes k = random32(), t = random32();
    zkp::secp256k1_pubkey p;
    zkp::secp256k1_ec_pubkey_create(ctx().ours, &p, k.data());
    for (auto _ : state) {
        // The multiplication overwrites its argument, so each iteration starts from a copy of the
        // same point. The system variant below copies too, which keeps the two comparable.
        zkp::secp256k1_pubkey q = p;
        benchmark::DoNotOptimize(zkp::secp256k1_ec_pubkey_tweak_mul(ctx().ours, &q, t.data()));
        t[31]++;
    }
}
void BM_kP_Base(benchmark::State& state) {
    Bytes k = random32(), t = random32();
    ::secp256k1_pubkey p;
    if (!::secp256k1_ec_pubkey_create(ctx().base, &p, k.data())) state.SkipWithError("setup failed");
    for (auto _ : state) {
        ::secp256k1_pubkey q = p;
        benchmark::DoNotOptimize(::secp256k1_ec_pubkey_tweak_mul(ctx().base, &q, t.data()));
        t[31]++;
    }
}

// Three parallel vectors in which index i holds one signature with its message and public key.
// They get their full size at construction and are not resized, so pointers to their elements stay
// valid while the object lives.
struct KernelSigs {
    std::vector<zkp::secp256k1_schnorrsig> sigs;
    std::vector<Bytes> msgs;
    std::vector<zkp::secp256k1_pubkey> pubs;
    explicit KernelSigs(size_t n) : sigs(n), msgs(n), pubs(n) {
        for (size_t i = 0; i < n; ++i) {
            Bytes k = random32();
            msgs[i] = random32();
            zkp::secp256k1_ec_pubkey_create(ctx().ours, &pubs[i], k.data());
            zkp::secp256k1_schnorrsig_sign(ctx().ours, &sigs[i], nullptr, msgs[i].data(), k.data(), nullptr, nullptr);
        }
    }
};

// The MWEB single check: the aggregate module's verifier with the key as total key.
void BM_KernelVerifySingle_Ours(benchmark::State& state) {
    KernelSigs s(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zkp::secp256k1_aggsig_verify_single(ctx().ours, s.sigs[0].data, s.msgs[0].data(),
                                                                     nullptr, &s.pubs[0], &s.pubs[0], nullptr, 0));
    }
}

void BM_KernelVerifyBatch_Ours(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    KernelSigs s(n);
    // The batch verifier takes arrays of pointers, not of values. They are built before the loop
    // and point into s, which must outlive them.
    std::vector<const zkp::secp256k1_schnorrsig*> sp;
    std::vector<const unsigned char*> mp;
    std::vector<const zkp::secp256k1_pubkey*> pp;
    for (size_t i = 0; i < n; ++i) {
        sp.push_back(&s.sigs[i]);
        mp.push_back(s.msgs[i].data());
        pp.push_back(&s.pubs[i]);
    }
    // The size the MWEB callers pass; only what the batch needs is allocated.
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(ctx().ours, size_t{1} << 28);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zkp::secp256k1_schnorrsig_verify_batch(ctx().ours, scratch, sp.data(), mp.data(), pp.data(), n));
    }
    // Counts signatures, not batches: 50 iterations with n = 100 give 5000 items, so the rates for
    // batches of 1 and 100 compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    zkp::secp256k1_scratch_space_destroy(ctx().ours, scratch);
}

// The system library's one Schnorr verification (BIP-340), the nearest operation it has.
void BM_SchnorrVerify_Base(benchmark::State& state) {
    Bytes k = random32(), m = random32();
    ::secp256k1_keypair kp;
    if (!::secp256k1_keypair_create(ctx().base, &kp, k.data())) state.SkipWithError("setup failed");
    unsigned char sig[64];
    // Signing takes the whole key pair, while the check below needs only the x-only public key
    // extracted from it.
    if (!::secp256k1_schnorrsig_sign32(ctx().base, sig, m.data(), &kp, nullptr)) state.SkipWithError("setup failed");
    ::secp256k1_xonly_pubkey x;
    if (!::secp256k1_keypair_xonly_pub(ctx().base, &x, nullptr, &kp)) state.SkipWithError("setup failed");
    for (auto _ : state) benchmark::DoNotOptimize(::secp256k1_schnorrsig_verify(ctx().base, sig, m.data(), 32, &x));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Bip340Verify_Ours(benchmark::State& state) {
    Bytes k = random32(), m = random32();
    ::secp256k1_keypair kp;
    if (!::secp256k1_keypair_create(ctx().base, &kp, k.data())) state.SkipWithError("setup failed");
    unsigned char sig[64], xb[32];
    if (!::secp256k1_schnorrsig_sign32(ctx().base, sig, m.data(), &kp, nullptr)) state.SkipWithError("setup failed");
    ::secp256k1_xonly_pubkey bx;
    if (!::secp256k1_keypair_xonly_pub(ctx().base, &bx, nullptr, &kp)) state.SkipWithError("setup failed");
    // The two libraries have separate key types, so the public key crosses over as its 32
    // serialized bytes. The signature is already a plain 64-byte array and needs no conversion.
    if (!::secp256k1_xonly_pubkey_serialize(ctx().base, xb, &bx)) state.SkipWithError("setup failed");
    zkp::secp256k1_xonly_pubkey x;
    zkp::secp256k1_xonly_pubkey_parse(ctx().ours, &x, xb);
    for (auto _ : state) benchmark::DoNotOptimize(zkp::secp256k1_schnorrsig_verify(ctx().ours, sig, m.data(), &x));
}

// --- Multi-scalar multiplication, cost per point. ---

struct MsmData {
    std::vector<zkp::internal::Scalar> sc;
    std::vector<zkp::internal::Ge> pts;
};

// Called by the multiplication to fetch the pair at idx, which must be below the number of pairs
// stored. Returning 1 reports success; the data pointer has to be the MsmData passed with the
// callback.
int msm_cb(zkp::internal::Scalar* sc, zkp::internal::Ge* pt, size_t idx, void* data) {
    auto* d = static_cast<MsmData*>(data);
    *sc = d->sc[idx];
    *pt = d->pts[idx];
    return 1;
}

void BM_Msm_Ours(benchmark::State& state) {
    using namespace zkp::internal;
    size_t n = static_cast<size_t>(state.range(0));
    MsmData d;
    for (size_t i = 0; i < n; ++i) {
        Bytes a = random32(), b = random32();
        Scalar s, k;
        // No overflow flag is asked for, because random32() keeps its values below the group order
        // and nothing is reduced.
        sc_set_b32(s, a.data(), nullptr);
        sc_set_b32(k, b.data(), nullptr);
        Gep p;
        // Multiplying the generator by a random scalar gives a valid curve point without searching
        // for one. The result is then converted to Ge, the type the callback hands out.
        ecmult_gen_plain(p, k);
        Ge g;
        ge_set_gep(g, p);
        d.sc.push_back(s);
        d.pts.push_back(g);
    }
    // One scratch space serves all iterations, so creating and freeing it stay out of the measured
    // time.
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(ctx().ours, size_t{1} << 28);
    for (auto _ : state) {
        Gej r;
        benchmark::DoNotOptimize(ecmult_multi_var(scratch, r, nullptr, msm_cb, &d, n));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    zkp::secp256k1_scratch_space_destroy(ctx().ours, scratch);
}

// The system library exports no multi-scalar multiplication: its per-point cost is one
// key multiplication plus one addition.
void BM_Msm_BaseByParts(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<::secp256k1_pubkey> pts(n);
    std::vector<Bytes> sc(n);
    for (size_t i = 0; i < n; ++i) {
        Bytes k = random32();
        sc[i] = random32();
        if (!::secp256k1_ec_pubkey_create(ctx().base, &pts[i], k.data())) state.SkipWithError("setup failed");
    }
    std::vector<::secp256k1_pubkey> prod(n);
    std::vector<const ::secp256k1_pubkey*> ptrs(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            // The product replaces the point in place, so it is restored from pts in every
            // iteration; otherwise the factors would pile up from one iteration to the next.
            prod[i] = pts[i];
            benchmark::DoNotOptimize(::secp256k1_ec_pubkey_tweak_mul(ctx().base, &prod[i], sc[i].data()));
            ptrs[i] = &prod[i];
        }
        ::secp256k1_pubkey sum;
        // Adds all products in one call, so for n = 64 an iteration makes 64 multiplications and a
        // single combine over 64 points.
        benchmark::DoNotOptimize(::secp256k1_ec_pubkey_combine(ctx().base, &sum, ptrs.data(), n));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Start-up: the six MWEB contexts each build a 256-entry table.
void BM_SixGeneratorTables_Ours(benchmark::State& state) {
    // One iteration covers all six tables, including their release, and each is freed before the
    // next is built. If it takes 12 ms and a verification 40 us, start-up costs as much as 300
    // verifications.
    for (auto _ : state) {
        for (int i = 0; i < 6; ++i) {
            auto* t = zkp::secp256k1_bulletproof_generators_create(ctx().ours, &zkp::secp256k1_generator_const_g, 256);
            benchmark::DoNotOptimize(t);
            zkp::secp256k1_bulletproof_generators_destroy(ctx().ours, t);
        }
    }
}

// The unit the table cost is read in: one ECDSA verification of the system library.
void BM_EcdsaVerify_Base(benchmark::State& state) {
    Bytes k = random32(), m = random32();
    ::secp256k1_pubkey p;
    if (!::secp256k1_ec_pubkey_create(ctx().base, &p, k.data())) state.SkipWithError("setup failed");
    ::secp256k1_ecdsa_signature sig;
    // Signed with the key behind p, so the timed call checks a valid signature.
    if (!::secp256k1_ecdsa_sign(ctx().base, &sig, m.data(), k.data(), nullptr, nullptr)) state.SkipWithError("setup failed");
    for (auto _ : state) benchmark::DoNotOptimize(::secp256k1_ecdsa_verify(ctx().base, &sig, m.data(), &p));
}

}  // namespace

BENCHMARK(BM_kG_Ours);
BENCHMARK(BM_kG_Base);
BENCHMARK(BM_kP_Ours);
BENCHMARK(BM_kP_Base);
BENCHMARK(BM_KernelVerifySingle_Ours);
BENCHMARK(BM_KernelVerifyBatch_Ours)->Arg(1)->Arg(100);
BENCHMARK(BM_Bip340Verify_Ours);
BENCHMARK(BM_SchnorrVerify_Base);
// Compare with the variant by parts through items per second at 64 and 1000 points, the sizes both
// run. The 20000 size shows how the cost per point develops for larger inputs.
BENCHMARK(BM_Msm_Ours)->Arg(64)->Arg(1000)->Arg(20000);
BENCHMARK(BM_Msm_BaseByParts)->Arg(64)->Arg(1000);
BENCHMARK(BM_SixGeneratorTables_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EcdsaVerify_Base);
