// Range-proof verification: every check of every proof, weighted, in one multi-scalar
// multiplication that must give the point at infinity.
#include <cstring>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/bulletproofs/generators_impl.h"
#include "secp256k1-zkp/src/modules/bulletproofs/util_impl.h"
#include "secp256k1-zkp/src/modules/commitment/commitment_impl.h"
#include "secp256k1-zkp/src/modules/generator/generator_impl.h"
#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/src/util.h"

namespace zkp {

using namespace internal;
using namespace internal::bp;

namespace {

// What one proof contributes to the sum. read_header fills the transcript, the header challenges
// and the points; read_inner_product adds ux, the final scalars, the step challenges and w;
// invert_challenges supplies the inverses, and prepare turns all this into the constants that
// verify_cb reads. Each stage uses results of the ones before, so the order is fixed. The pointers
// borrow the caller's proof and commitments, which must stay in place until the multiplication is
// done.
struct ProofState {
    const unsigned char* proof;
    const secp256k1_pedersen_commitment* commits;
    size_t vgen;  // index of the proof's value generator
    unsigned char commit[32];
    Scalar y, z, x, r61, w;
    Scalar neg_taux, neg_mu, that, ux;
    Scalar a[2], b[2];
    Scalar xs[MAX_STEPS], xinv[MAX_STEPS];
    Ge pts[4];  // A, S, T1, T2

    // Multipliers that move the challenge product s_i (and its inverse) from index l to
    // l + 1: the trailing ones of l flip to zero and the next bit to one.
    Scalar up[MAX_STEPS], up_inv[MAX_STEPS];
    // The product at index 0, where each step contributes x_t^-1, and its inverse. advance_product
    // returns to them at the start of each run of 2^steps indices.
    Scalar s0, s0_inv;
    // Weighted constants of the generator scalars.
    Scalar neg_wz, wz, neg_wa[2], neg_wb[2];
    // Running values while the multiplication asks for the G and H scalars.
    Scalar s, yinv, yinv_pow, zpow, zterm;
};

// Shared state behind the callback's data pointer. blind_sc is held by value, so its total must be
// complete before this is built, while vgen_sc is only pointed to.
struct VerifyData {
    ProofState* ps;
    size_t n_proofs, n_commits, nbits, m, steps;
    Generators g;
    const Ge* vgens;
    const Scalar* vgen_sc;
    size_t n_vgens;
    Scalar blind_sc;
    bool blind_is_g;
};

// x coordinate in the proof, below p, lifted and negated by its parity bit.
bool lift(Ge& r, const unsigned char* x32, bool nonsquare) {
    Fe x;
    if (!fe_set_b32(x, x32)) return false;
    // Fails when no curve point has this x. Otherwise y is the root that is itself a square, and a
    // set parity bit selects its negative.
    if (!ge_set_xquad(r, x)) return false;
    if (nonsquare) ge_neg(r, r);
    return true;
}

// Tests the range only, which spares the square root that lifting needs. A value that belongs to
// no curve point is caught when verify_cb lifts it.
bool coordinate_ok(const unsigned char* x32) {
    Fe x;
    return fe_set_b32(x, x32);
}

// Moves p.s from index l to l + 1 with one multiplication. At l = 3 (binary 011) with three steps,
// bits 0 and 1 drop and bit 2 rises, so t is 2 and up[2] = x_2^2·x_0^-2·x_1^-2 applies. When all
// low bits are set, the next index starts a new run with the product of index 0; handling this
// first also keeps t below steps.
void advance_product(ProofState& p, size_t l, size_t mask, bool inverse) {
    if ((l & mask) == mask) {
        p.s = inverse ? p.s0_inv : p.s0;
        return;
    }
    size_t t = 0;
    while ((l >> t) & 1) ++t;
    sc_mul(p.s, p.s, inverse ? p.up_inv[t] : p.up[t]);
}

// Gives the scalar and point for one index of the sum: the G and H vectors, the blinding
// generator, the value generators, then a block for each proof. The G and H scalars come from
// running values in ProofState, so within each vector the indices must be asked for once each,
// rising from 0. The later ones depend on the index alone. Returns 0 only when an L or R point
// cannot be lifted.
int verify_cb(Scalar* sc, Ge* pt, size_t idx, void* data) {
    auto* d = static_cast<VerifyData*>(data);
    const size_t m = d->m, mask = (size_t{1} << d->steps) - 1;
    if (idx < m) {
        // G_i: Σ_p w_p·(-z_p - a'_k·s_i).
        sc_clear(*sc);
        for (size_t q = 0; q < d->n_proofs; ++q) {
            ProofState& p = d->ps[q];
            if (idx == 0) p.s = p.s0;
            Scalar t;
            // The index bits above the steps pick the final scalar: with m = 64 and 5 steps,
            // indices 0 to 31 use a'_0 and 32 to 63 use a'_1.
            sc_mul(t, p.neg_wa[idx >> d->steps], p.s);
            sc_add(t, t, p.neg_wz);
            sc_add(*sc, *sc, t);
            advance_product(p, idx, mask, false);
        }
        *pt = d->g.g[idx];
        return 1;
    }
    if (idx < 2 * m) {
        // H_i: Σ_p w_p·(z_p + y_p^-i·(z_p^(2+j)·2^k - b'_k·s_i^-1)).
        const size_t i = idx - m;
        sc_clear(*sc);
        for (size_t q = 0; q < d->n_proofs; ++q) {
            ProofState& p = d->ps[q];
            if (i == 0) {
                p.s = p.s0_inv;
                sc_set_int(p.yinv_pow, 1);
                sc_mul(p.zpow, p.z, p.z);
                // The weight goes in once here and stays in zpow and zterm, matching neg_wb and
                // wz, which are weighted too.
                sc_mul(p.zpow, p.zpow, p.w);
                p.zterm = p.zpow;
            }
            Scalar t;
            sc_mul(t, p.neg_wb[i >> d->steps], p.s);
            sc_add(t, t, p.zterm);
            sc_mul(t, t, p.yinv_pow);
            sc_add(t, t, p.wz);
            sc_add(*sc, *sc, t);
            advance_product(p, i, mask, true);
            sc_mul(p.yinv_pow, p.yinv_pow, p.yinv);
            // A new value begins every nbits entries: with nbits = 8, i = 7 moves zpow from w·z^2
            // to w·z^3 and restarts the powers of two at 1. In between, doubling zterm gives the
            // next 2^k.
            if ((i + 1) % d->nbits == 0) {
                sc_mul(p.zpow, p.zpow, p.z);
                p.zterm = p.zpow;
            } else {
                sc_add(p.zterm, p.zterm, p.zterm);
            }
        }
        *pt = d->g.h[i];
        return 1;
    }
    idx -= 2 * m;
    if (idx == 0) {
        // The blinding generator rides with the G term of the multiplication when it is G.
        if (d->blind_is_g) {
            sc_clear(*sc);
        } else {
            *sc = d->blind_sc;
        }
        *pt = *d->g.blind;
        return 1;
    }
    idx -= 1;
    if (idx < d->n_vgens) {
        *sc = d->vgen_sc[idx];
        *pt = d->vgens[idx];
        return 1;
    }
    idx -= d->n_vgens;
    // With one commitment and 5 steps a proof has 1 + 4 + 10 = 15 points, so an idx of 17 is point
    // 2 of proof 1, its T2. The caller's n_points must use the same count.
    const size_t per = d->n_commits + 4 + 2 * d->steps;
    ProofState& p = d->ps[idx / per];
    size_t k = idx % per;
    if (k < d->n_commits) {
        // V_j: r61·z^(2+j).
        sc_mul(*sc, p.z, p.z);
        for (size_t j = 0; j < k; ++j) sc_mul(*sc, *sc, p.z);
        sc_mul(*sc, *sc, p.r61);
        commitment_load(*pt, &p.commits[k]);
        return 1;
    }
    k -= d->n_commits;
    switch (k) {
    case 0:  // T1: r61·x
        sc_mul(*sc, p.r61, p.x);
        *pt = p.pts[2];
        return 1;
    case 1:  // T2: r61·x^2
        sc_mul(*sc, p.x, p.x);
        sc_mul(*sc, *sc, p.r61);
        *pt = p.pts[3];
        return 1;
    case 2:  // A: w
        *sc = p.w;
        *pt = p.pts[0];
        return 1;
    case 3:  // S: w·x
        sc_mul(*sc, p.w, p.x);
        *pt = p.pts[1];
        return 1;
    default:
        break;
    }
    k -= 4;
    // L_t: w·x_t^2, R_t: w·x_t^-2, lifted from the proof bytes now.
    const size_t t = k / 2;
    const bool right = k & 1;
    const unsigned char* ip = p.proof + HEADER_LEN;
    const size_t nparity = (2 * d->steps + 7) / 8;
    const unsigned char* parity = ip + 160;
    // Each step stores L then R, 32 bytes apiece, after the packed parity bits. R of step 2 starts
    // 160 bytes past them and has parity bit 5.
    const unsigned char* x32 = parity + nparity + 64 * t + (right ? 32 : 0);
    const size_t bit = 2 * t + (right ? 1 : 0);
    if (!lift(*pt, x32, bit_at(parity, bit))) return 0;
    const Scalar& c = right ? p.xinv[t] : p.xs[t];
    sc_mul(*sc, c, c);
    sc_mul(*sc, *sc, p.w);
    return 1;
}

// Inverts y and the step challenges, and `also` in place when given, with one inversion.
void invert_challenges(ProofState& p, size_t steps, Scalar* also) {
    // Running products: with two steps y, y·x_0 and y·x_0·x_1. Only the last is inverted, and the
    // single inverses are peeled off it. A zero factor would spoil all of them, which challenge()
    // rules out by rejecting zero.
    Scalar prefix[MAX_STEPS + 1], inv, top;
    prefix[0] = p.y;
    for (size_t t = 0; t < steps; ++t) sc_mul(prefix[t + 1], prefix[t], p.xs[t]);
    if (also) {
        // The extra value joins as the last factor. Its own inverse is inv·prefix[steps]; inv must
        // then be multiplied by the old value to drop it, so the overwrite comes last.
        sc_mul(top, prefix[steps], *also);
        sc_inverse_var(inv, top);
        sc_mul(top, inv, prefix[steps]);
        sc_mul(inv, inv, *also);
        *also = top;
    } else {
        sc_inverse_var(inv, prefix[steps]);
    }
    // On entry to each round inv is the inverse of prefix[t]; after the last one it is the inverse
    // of prefix[0], which is y.
    for (size_t t = steps; t > 0; --t) {
        sc_mul(p.xinv[t - 1], inv, prefix[t - 1]);
        sc_mul(inv, inv, p.xs[t - 1]);
    }
    p.yinv = inv;
}

// The proof's own transcript and scalars up to the inner-product argument.
bool read_header(ProofState& p, size_t n_commits, const uint64_t* min_value, const secp256k1_generator* vgen,
                 bool vgen_nonsquare, const unsigned char* extra, size_t extra_len) {
    const unsigned char* proof = p.proof;
    unsigned char* commit = p.commit;
    // Parity bits 4-7 are unused; a set one would be a second encoding of the same proof.
    if (proof[64] & 0xF0) return false;
    transcript_start(commit, min_value, n_commits, p.commits, vgen, vgen_nonsquare, extra, extra_len);
    for (size_t k = 0; k < 4; ++k) {
        if (!lift(p.pts[k], proof + 65 + 32 * k, bit_at(proof + 64, k))) return false;
    }
    if (!header_challenges(commit, proof, &p.y, p.z, p.x)) return false;
    // The proof stores both scalars already negated, so prepare adds them as they are.
    if (!challenge(p.neg_taux, proof) || !challenge(p.neg_mu, proof + 32)) return false;
    // From here the transcript covers the two scalars as well, so r61 and ux both depend on them.
    absorb_bytes(commit, proof, 64);
    unsigned char h[32];
    sha256(h, commit, 32);
    if (!challenge(p.r61, h)) return false;
    return challenge(p.that, proof + HEADER_LEN);
}

// ux, the final scalars, the step challenges and the batch weight.
bool read_inner_product(ProofState& p, size_t m, size_t steps, unsigned char* running) {
    // The argument holds t^ at 0, a' from 32, then b', the parity bits at 160 and the L and R
    // coordinates. For m = 1 there is one a' and one b', so b'_0 sits at 64 instead of 96.
    const unsigned char* ip = p.proof + HEADER_LEN;
    unsigned char f[32];
    {
        Sha256Hasher h;
        h.Update(p.commit, 32).Update(ip, 32).Finish(f);
    }
    if (!challenge(p.ux, f)) return false;
    const size_t nfinal = m < 2 ? 1 : 2;
    for (size_t k = 0; k < nfinal; ++k) {
        if (!challenge(p.a[k], ip + 32 + 32 * k)) return false;
        if (!challenge(p.b[k], ip + 32 + 32 * (nfinal + k))) return false;
    }
    if (nfinal == 1) {
        // prepare reads both entries of each pair, so the absent ones must count as zero in <a',
        // b'>.
        sc_clear(p.a[1]);
        sc_clear(p.b[1]);
    }
    if (steps > 0) {
        const unsigned char* parity = ip + 160;
        // With 5 steps, 10 bits take 2 bytes and the top 6 bits of the second must be zero. With 4
        // steps the bits fill their byte and the test is skipped, since a shift by 0 would reject
        // proper bits.
        const size_t nparity = (2 * steps + 7) / 8;
        // Bits above the last R point are unused and must be clear.
        if ((2 * steps) % 8 && (parity[nparity - 1] >> ((2 * steps) % 8))) return false;
        const unsigned char* xs = parity + nparity;
        for (size_t t = 0; t < steps; ++t) {
            const unsigned char* lx = xs + 64 * t;
            if (!coordinate_ok(lx) || !coordinate_ok(lx + 32)) return false;
            const size_t bit = 2 * t;
            unsigned char pr = static_cast<unsigned char>(2 * bit_at(parity, bit) + bit_at(parity, bit + 1));
            // f continues from the hash that gave ux, so each x_t also depends on the L and R
            // points of the steps before it.
            absorb(f, pr, lx, lx + 32);
            if (!challenge(p.xs[t], f)) return false;
        }
    }
    // The shared state is hashed once more for each proof, so the weights depend on the order in
    // which the proofs are read.
    sha256(running, running, 32);
    return challenge(p.w, running);
}

// Everything the callback needs that does not change with the index.
void prepare(ProofState& p, size_t m, size_t nbits, size_t n_commits, size_t steps, const uint64_t* min_value,
             Scalar& blind_sc, Scalar& vgen_sc) {
    // The inverses must be filled in, and w and r61 already divided by the first weight. blind_sc
    // and vgen_sc are totals over the proofs: they are added to here and must be cleared by the
    // caller first.
    Scalar t, u;
    // Challenge products for index 0 and the step multipliers.
    sc_set_int(p.s0, 1);
    sc_set_int(p.s0_inv, 1);
    Scalar lower, lower_inv;  // Π_{u<t} x_u^-2 and Π_{u<t} x_u^2
    sc_set_int(lower, 1);
    sc_set_int(lower_inv, 1);
    for (size_t k = 0; k < steps; ++k) {
        sc_mul(p.s0, p.s0, p.xinv[k]);
        sc_mul(p.s0_inv, p.s0_inv, p.xs[k]);
        sc_sqr(t, p.xs[k]);
        // Raising bit k turns x_k^-1 into x_k, a factor of x_k^2, and each lower bit that drops
        // gives x_u^-2. lower must therefore not yet include step k.
        sc_mul(p.up[k], t, lower);
        sc_sqr(u, p.xinv[k]);
        sc_mul(p.up_inv[k], u, lower_inv);
        sc_mul(lower, lower, u);
        sc_mul(lower_inv, lower_inv, t);
    }
    sc_mul(p.wz, p.w, p.z);
    sc_negate(p.neg_wz, p.wz);
    for (int k = 0; k < 2; ++k) {
        sc_mul(p.neg_wa[k], p.w, p.a[k]);
        sc_negate(p.neg_wa[k], p.neg_wa[k]);
        sc_mul(p.neg_wb[k], p.w, p.b[k]);
        sc_negate(p.neg_wb[k], p.neg_wb[k]);
    }

    // B: r61·(-tau_x) + w·(-mu + ux·(t^ - <a', b'>)).
    Scalar ab;
    sc_mul(ab, p.a[0], p.b[0]);
    sc_mul(t, p.a[1], p.b[1]);
    sc_add(ab, ab, t);
    sc_sub(t, p.that, ab);
    sc_mul(t, t, p.ux);
    sc_add(t, t, p.neg_mu);
    sc_mul(t, t, p.w);
    sc_mul(u, p.r61, p.neg_taux);
    sc_add(t, t, u);
    sc_add(blind_sc, blind_sc, t);

    // Value generator: r61·(delta - t^ - z^2·Σ_j z^j·min_j), with
    // delta = (z - z^2)·Σ_{i<m} y^i - Σ_j z^(j+3)·(2^nbits - 1).
    Scalar z2, ysum, yp, delta, zp, ones, mins;
    sc_sqr(z2, p.z);
    sc_clear(ysum);
    sc_set_int(yp, 1);
    // Adding the powers one by one avoids the closed form's division by y - 1, which has no
    // inverse at y = 1.
    for (size_t i = 0; i < m; ++i) {
        sc_add(ysum, ysum, yp);
        sc_mul(yp, yp, p.y);
    }
    sc_sub(delta, p.z, z2);
    sc_mul(delta, delta, ysum);
    // nbits from 1 to 64 keeps the shift between 63 and 0; nbits = 8 gives 255, the largest 8-bit
    // value.
    sc_set_int(ones, ~uint64_t{0} >> (64 - nbits));
    sc_mul(zp, z2, p.z);
    sc_clear(mins);
    for (size_t j = 0; j < n_commits; ++j) {
        sc_mul(t, zp, ones);
        sc_sub(delta, delta, t);
        sc_mul(zp, zp, p.z);
    }
    // Each minimum gets the factor z^(2+j) of V_j with the opposite sign, so the range applies to
    // the committed value less its minimum. A null min_value adds nothing here, yet it gives
    // another transcript than a list of zeros.
    if (min_value) {
        Scalar zj = z2;
        for (size_t j = 0; j < n_commits; ++j) {
            sc_set_int(u, min_value[j]);
            sc_mul(u, u, zj);
            sc_add(mins, mins, u);
            sc_mul(zj, zj, p.z);
        }
    }
    sc_sub(t, delta, p.that);
    sc_sub(t, t, mins);
    sc_mul(t, t, p.r61);
    sc_add(vgen_sc, vgen_sc, t);
}

}  // namespace

// The proofs share plen, nbits and n_commits. The result covers the batch as a whole, so a failure
// does not tell which proof caused it.
int secp256k1_bulletproof_rangeproof_verify_multi(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                                  const secp256k1_bulletproof_generators* gens,
                                                  const unsigned char* const* proof, size_t n_proofs, size_t plen,
                                                  const uint64_t* const* min_value,
                                                  const secp256k1_pedersen_commitment* const* commit,
                                                  size_t n_commits, size_t nbits, const secp256k1_generator* value_gen,
                                                  const unsigned char* const* extra_commit,
                                                  const size_t* extra_commit_len) {
    ZKP_ARG_CHECK(scratch != NULL);
    ZKP_ARG_CHECK(gens != NULL);
    // Each bit needs one G and one H: 64 bits and 2 commitments take n >= 256.
    ZKP_ARG_CHECK(gens->n >= 2 * nbits * n_commits);
    ZKP_ARG_CHECK(commit != NULL);
    ZKP_ARG_CHECK(proof != NULL);
    ZKP_ARG_CHECK(n_proofs > 0);
    ZKP_ARG_CHECK(n_commits > 0);
    ZKP_ARG_CHECK(nbits > 0);
    ZKP_ARG_CHECK(nbits <= 64);
    ZKP_ARG_CHECK(value_gen != NULL);
    ZKP_ARG_CHECK((extra_commit_len == NULL) == (extra_commit == NULL));
    if (extra_commit != NULL) {
        for (size_t i = 0; i < n_proofs; i++) {
            ZKP_ARG_CHECK(extra_commit[i] != NULL || extra_commit_len[i] == 0);
        }
    }
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));

    // The upper limit keeps steps within MAX_STEPS, the size of the arrays in ProofState.
    if (plen < MIN_VERIFY_LEN || plen > MAX_PROOF_LEN || !is_pow2(nbits)) return 0;
    const size_t m = nbits * n_commits;
    // For 64 bits and one commitment plen must be 193 + 482 = 675. The exact match is what lets
    // the later code index into the proof without further length checks.
    if (!is_pow2(m) || plen != HEADER_LEN + ip_len(m)) return 0;
    const size_t steps = ip_steps(m);

    // Value generators: one when every proof has the same, else one per proof.
    bool same_vgen = true;
    for (size_t i = 1; i < n_proofs && same_vgen; ++i) {
        same_vgen = std::memcmp(value_gen[i].data, value_gen[0].data, sizeof(value_gen[0].data)) == 0;
    }
    const size_t n_vgens = same_vgen ? 1 : n_proofs;

    ScratchFrame frame(scratch, n_proofs * sizeof(ProofState) + n_vgens * (sizeof(Ge) + sizeof(Scalar) + sizeof(bool)),
                       4);
    if (!frame.ok()) return 0;
    auto* ps = frame.alloc<ProofState>(n_proofs);
    auto* vgens = frame.alloc<Ge>(n_vgens);
    auto* vgen_sc = frame.alloc<Scalar>(n_vgens);
    auto* vgen_ns = frame.alloc<bool>(n_vgens);
    if (!ps || !vgens || !vgen_sc || !vgen_ns) return 0;
    for (size_t i = 0; i < n_vgens; ++i) {
        generator_load(vgens[i], &value_gen[i]);
        vgen_ns[i] = !ge_has_quad_y_var(vgens[i]);
        sc_clear(vgen_sc[i]);
    }

    for (size_t i = 0; i < n_proofs; ++i) {
        ProofState& p = ps[i];
        p.proof = proof[i];
        p.commits = commit[i];
        p.vgen = same_vgen ? 0 : i;
        if (!read_header(p, n_commits, min_value ? min_value[i] : nullptr, &value_gen[p.vgen],
                         vgen_ns[p.vgen], extra_commit ? extra_commit[i] : nullptr,
                         extra_commit ? extra_commit_len[i] : 0)) {
            return 0;
        }
    }
    unsigned char running[32];
    {
        Sha256Hasher h;
        // All proofs enter the seed before a weight is drawn, so a change in one proof changes
        // every weight. This loop therefore cannot be merged with the next.
        for (size_t i = 0; i < n_proofs; ++i) {
            h.Update(ps[i].proof + HEADER_LEN, plen - HEADER_LEN).Update(ps[i].commit, 32).Update(ps[i].proof + 32, 32);
        }
        h.Finish(running);
    }
    for (size_t i = 0; i < n_proofs; ++i) {
        if (!read_inner_product(ps[i], m, steps, running)) return 0;
    }
    // Scaling the whole sum by 1/w_0 leaves its zero test alone and makes the first
    // proof's A term a plain addition.
    Scalar w0inv = ps[0].w;
    // Only the first proof inverts its weight along with its challenges. w0inv must be final
    // before the loop below, which scales w and r61 alike; scaling just one would change the sum's
    // zero test.
    for (size_t i = 0; i < n_proofs; ++i) invert_challenges(ps[i], steps, i == 0 ? &w0inv : nullptr);
    Scalar blind_sc;
    sc_clear(blind_sc);
    for (size_t i = 0; i < n_proofs; ++i) {
        sc_mul(ps[i].w, ps[i].w, w0inv);
        sc_mul(ps[i].r61, ps[i].r61, w0inv);
        prepare(ps[i], m, nbits, n_commits, steps, min_value ? min_value[i] : nullptr, blind_sc,
                vgen_sc[ps[i].vgen]);
    }

    const Generators g = table_vectors(gens);
    VerifyData d{ps, n_proofs, n_commits, nbits, m, steps, g, vgens, vgen_sc, n_vgens, blind_sc, false};
    d.blind_is_g = ge_is_g(*g.blind);
    // One proof with m = 64 and one commitment gives 128 + 1 + 1 + 15 = 145 points.
    const size_t n_points = 2 * m + 1 + n_vgens + n_proofs * (n_commits + 4 + 2 * steps);
    const Scalar* g_sc = d.blind_is_g ? &blind_sc : nullptr;
    Gej r;
    const FixedPoints* fixed = bulletproof_fixed_points(gens);
    if (fixed && ecmult_multi_fixed_fits(scratch, 2 * m, n_points - 2 * m)) {
        // Ties the callback's first 2m indices to table entries, G from 0 and H from n/2 as in
        // table_vectors. If the two disagreed, scalars would meet multiples of the wrong points.
        const FixedRange ranges[2] = {{0, m}, {gens->n / 2, m}};
        if (!ecmult_multi_fixed_var(scratch, r, g_sc, fixed, ranges, 2, verify_cb, &d, n_points)) return 0;
    } else if (!ecmult_multi_var(scratch, r, g_sc, verify_cb, &d, n_points)) {
        return 0;
    }
    return r.infinity ? 1 : 0;
}

int secp256k1_bulletproof_rangeproof_verify(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                            const secp256k1_bulletproof_generators* gens, const unsigned char* proof,
                                            size_t plen, const uint64_t* min_value,
                                            const secp256k1_pedersen_commitment* commit, size_t n_commits,
                                            size_t nbits, const secp256k1_generator* value_gen,
                                            const unsigned char* extra_commit, size_t extra_commit_len) {
    ZKP_ARG_CHECK(scratch != NULL);
    ZKP_ARG_CHECK(gens != NULL);
    ZKP_ARG_CHECK(gens->n >= 2 * nbits * n_commits);
    // proof and commit are checked here because the call below passes their addresses, which are
    // never null.
    ZKP_ARG_CHECK(proof != NULL);
    ZKP_ARG_CHECK(commit != NULL);
    ZKP_ARG_CHECK(n_commits > 0);
    ZKP_ARG_CHECK(nbits > 0);
    ZKP_ARG_CHECK(nbits <= 64);
    ZKP_ARG_CHECK(value_gen != NULL);
    // A null extra_commit drops the length further down, so a nonzero length has to be caught
    // here.
    ZKP_ARG_CHECK(extra_commit != NULL || extra_commit_len == 0);
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));
    // The null extra pointer and the empty extra data are different transcripts.
    const unsigned char* const* extra = extra_commit ? &extra_commit : nullptr;
    return secp256k1_bulletproof_rangeproof_verify_multi(ctx, scratch, gens, &proof, 1, plen,
                                                         min_value ? &min_value : nullptr, &commit, n_commits, nbits,
                                                         value_gen, extra, extra ? &extra_commit_len : nullptr);
}

}  // namespace zkp
