// Range-proof speed in units of the system libsecp256k1's ECDSA verification, measured
// side by side in the same iterations. "units" is our time over the ECDSA time (per
// proof for batches); the Time column is ours alone.
#include <secp256k1.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"
#include "secp256k1_zkp.h"
#include "support/beside_reference.h"
#include "zkp_bench_util.h"

namespace {

using zkp_bench::Bytes;
using zkp_bench::random32;

// Each benchmark passes one range-proof operation to units(), which runs it in turn with blocks of
// ECDSA verifications and reports the ratio of the two as a counter. The contexts, generator
// table, scratch space and reference signature live in one Env that all benchmarks share, built
// when env() is first called. make_proof() prepares the inputs and aborts on failure; prove()
// serves both that preparation and the timed proving. As make_proof() reaches env() before units()
// starts, the table is built outside the measured time.
struct Env {
    zkp::secp256k1_context* ctx = zkp_bench::ctx().ours;
    zkp::secp256k1_bulletproof_generators* gens =
        zkp::secp256k1_bulletproof_generators_create(ctx, &zkp::secp256k1_generator_const_g, 256);
    // The size the MWEB callers pass; frames take only what a call needs.
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(ctx, size_t{1} << 28);
    ::secp256k1_context* base = zkp_bench::ctx().base;
    ::secp256k1_pubkey pub;
    ::secp256k1_ecdsa_signature sig;
    Bytes msg = random32();
    Env() {
        Bytes k = random32();
        if (!::secp256k1_ec_pubkey_create(base, &pub, k.data()) ||
            !::secp256k1_ecdsa_sign(base, &sig, msg.data(), k.data(), nullptr, nullptr)) {
            std::abort();
        }
    }
    void ecdsa_verify() const { benchmark::DoNotOptimize(::secp256k1_ecdsa_verify(base, &sig, msg.data(), &pub)); }
};
Env& env() {
    static Env e;
    return e;
}

// Everything that proving and checking one proof must agree on. The same nonce has to go to prove
// and rewind, and the same extra bytes to prove, rewind and verify. commit is filled by
// make_proof(), not by prove().
struct Proof {
    uint64_t value;
    Bytes blind, nonce;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(675);
    zkp::secp256k1_pedersen_commitment commit;
    std::vector<unsigned char> extra = std::vector<unsigned char>(59, 0x42);
};

// Overwrites p.bytes in place and returns nonzero on success, so one Proof can be proved again and
// again. The proof covers a single commitment and a 64-bit range.
int prove(Proof& p) {
    const unsigned char* blinds[1] = {p.blind.data()};
    size_t plen = p.bytes.size();
    // Drawn anew on each call, while p.nonce stays fixed in the Proof because rewinding needs it
    // later. This small cost is part of the timed proving.
    Bytes private_nonce = random32();
    return zkp::secp256k1_bulletproof_rangeproof_prove(
        env().ctx, env().scratch, env().gens, p.bytes.data(), &plen, nullptr, nullptr, nullptr, &p.value, nullptr,
        blinds, nullptr, 1, zkp::secp256k1_generator_h, 64, p.nonce.data(), private_nonce.data(), p.extra.data(),
        p.extra.size(), nullptr);
}

Proof make_proof() {
    Proof p;
    // The cast must come before the shift, since a byte promotes to int and a shift by 40 would be
    // undefined. A byte of 3 gives 3 * 2^40 + 12345 = 3298534895673; the largest byte still keeps
    // the value below 2^48, well inside the 64-bit range.
    p.value = static_cast<uint64_t>(random32()[3]) << 40 | 12345;
    p.blind = random32();
    p.nonce = random32();
    if (!prove(p) || !zkp::secp256k1_pedersen_commit(env().ctx, &p.commit, p.blind.data(), p.value,
                                                    zkp::secp256k1_generator_h, &zkp::secp256k1_generator_const_g)) {
        std::abort();
    }
    return p;
}

// Times op() against ECDSA verifications in the same iterations: after each op, a block
// of verifications, so that the reference runs with warm caches as in its own loop. The
// unit is the fastest block: one that shares the processor with other work only looks
// slower.
template <typename Op>
void units(benchmark::State& state, double per, Op op) {
    constexpr int BLOCK = 16;
    const auto times = bench_support::TimeBesideReference(state, op, [] {
        const auto start = bench_support::Clock::now();
        for (int i = 0; i < BLOCK; ++i) env().ecdsa_verify();
        // Divided by the block length, so the reference is the mean time of one verification and
        // not of 16.
        return bench_support::SecondsSince(start) / BLOCK;
    });
    // With 10 operations in 0.02 s and a fastest verification of 50 us, one operation costs 0.002
    // / 0.00005 = 40 units. If each operation checks a batch of 100 proofs, per is 100 and the
    // counter reads 0.4.
    state.counters["units"] = times.work_seconds / times.iterations / times.reference_min_seconds / per;
    state.counters["ecdsa_us"] = times.reference_min_seconds * 1e6;
}

void BM_BulletproofProve(benchmark::State& state) {
    Proof p = make_proof();
    units(state, 1, [&] {
        if (!prove(p)) state.SkipWithError("prove failed");
    });
}

void BM_BulletproofRewind(benchmark::State& state) {
    Proof p = make_proof();
    units(state, 1, [&] {
        uint64_t v;
        unsigned char blind[32], message[20];
        // Rewinding takes neither the generator table nor the scratch space. It works from the
        // proof, its commitment, the nonce and the extra bytes.
        benchmark::DoNotOptimize(zkp::secp256k1_bulletproof_rangeproof_rewind(
            env().ctx, &v, blind, p.bytes.data(), p.bytes.size(), 0, &p.commit, zkp::secp256k1_generator_h,
            p.nonce.data(), p.extra.data(), p.extra.size(), message));
    });
}

void BM_BulletproofVerifySingle(benchmark::State& state) {
    Proof p = make_proof();
    units(state, 1, [&] {
        if (zkp::secp256k1_bulletproof_rangeproof_verify(env().ctx, env().scratch, env().gens, p.bytes.data(),
                                                         p.bytes.size(), nullptr, &p.commit, 1, 64,
                                                         zkp::secp256k1_generator_h, p.extra.data(),
                                                         p.extra.size()) != 1) {
            state.SkipWithError("verify failed");
        }
    });
}

// The MWEB batch: 675-byte proofs, one commitment each, H for every proof.
void BM_BulletproofVerifyBatch(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // Static, so proofs made for one batch size are kept for the next: in the registered order the
    // sizes 1, 10, 100 and 1000 add 1, 9, 90 and 900 proofs. The pool must reach its size before
    // the pointers below are taken, because growing it can move its elements.
    static std::vector<Proof> pool;
    while (pool.size() < n) pool.push_back(make_proof());
    std::vector<const unsigned char*> proofs, extras;
    std::vector<size_t> extra_lens;
    std::vector<const zkp::secp256k1_pedersen_commitment*> commits;
    std::vector<zkp::secp256k1_generator> gens(n, zkp::secp256k1_generator_const_h);
    for (size_t i = 0; i < n; ++i) {
        proofs.push_back(pool[i].bytes.data());
        extras.push_back(pool[i].extra.data());
        extra_lens.push_back(pool[i].extra.size());
        commits.push_back(&pool[i].commit);
    }
    units(state, static_cast<double>(n), [&] {
        // One result covers the whole batch, so a single bad proof fails the iteration.
        if (zkp::secp256k1_bulletproof_rangeproof_verify_multi(env().ctx, env().scratch, env().gens, proofs.data(), n,
                                                               675, nullptr, commits.data(), 1, 64, gens.data(),
                                                               extras.data(), extra_lens.data()) != 1) {
            state.SkipWithError("verify failed");
        }
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

// Manual time is required here, as the loop also runs the ECDSA reference, which must not count
// towards the operation.
BENCHMARK(BM_BulletproofProve)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletproofRewind)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletproofVerifySingle)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletproofVerifyBatch)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
