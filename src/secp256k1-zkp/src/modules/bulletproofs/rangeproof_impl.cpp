// Range-proof prover (one party and the three multi-party steps) and rewinder.
//
// Everything derived from the values, blinding factors and nonces is handled in constant
// time up to the points and scalars the proof publishes. The vectors l(x) and r(x) that
// the inner-product argument compresses are themselves what the uncompressed protocol
// sends in the clear, so the argument may work on them in variable time.
#include <cstring>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/bulletproofs/generators_impl.h"
#include "secp256k1-zkp/src/modules/bulletproofs/util_impl.h"
#include "secp256k1-zkp/src/modules/generator/generator_impl.h"
#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/src/util.h"

namespace zkp {

using namespace internal;
using namespace internal::bp;

namespace {

// (n + 1) / 2, the inverse of 2 modulo n.
constexpr Scalar SC_HALF = {{0xDFE92F46681B20A1ULL, 0x5D576E7357A4501DULL, 0xFFFFFFFFFFFFFFFFULL,
                             0x7FFFFFFFFFFFFFFFULL}};

// k·P in constant time; the context's blinded table when P is G.
void mul_ct(const secp256k1_context* ctx, Gep& r, const Ge& p, const Scalar& k) {
    // The branch depends on the point alone, never on the secret scalar k.
    if (ge_is_g(p)) {
        ecmult_gen_ctx(ctx, r, k);
    } else {
        ecmult_const(r, p, k);
    }
}

// A point that the proof publishes: affine, marked public.
void publish(Ge& out, const Gep& p) {
    ge_set_gep(out, p);
    declassify(&out, sizeof(out));
}

bool generator_nonsquare(const secp256k1_generator* gen) {
    Ge g;
    generator_load(g, gen);
    return !ge_has_quad_y_var(g);
}

// A public-key object that holds a point of the curve.
bool load_point(Ge& r, const secp256k1_pubkey* pk) {
    // The object is read as raw x then y, 32 bytes each. Coordinates that do not parse, a zero x
    // or a point off the curve are refused, since these shares come from the caller.
    if (!fe_set_b32(r.x, pk->data) || !fe_set_b32(r.y, pk->data + 32)) return false;
    r.infinity = false;
    return !fe_is_zero(r.x) && ge_is_valid_var(r);
}

// Per element i = j·nbits + k: the bit a_i, the running y^i and z^(2+j)·2^k.
struct Elements {
    // One entry per commitment, not per bit; min_value may be null, which counts as zero for every
    // value.
    const uint64_t* value;
    const uint64_t* min_value;
    size_t nbits;
    Scalar z;
    Scalar y;
    Scalar yi;
    Scalar zpow;  // z^(2+j)
    Scalar term;  // z^(2+j)·2^k
    size_t i = 0;

    // Must run before each pass, once y and z are set: it puts i, y^i and the z powers back to
    // element 0. The running powers are only right if next() is then called once per element.
    void start() {
        sc_set_int(yi, 1);
        sc_mul(zpow, z, z);
        term = zpow;
        i = 0;
    }
    Scalar bit() const {
        size_t j = i / nbits, k = i % nbits;
        // The bits are those of the offset above the minimum. Value 13 with minimum 3 gives 10, so
        // bits 0 to 3 read 0, 1, 0, 1. With nbits = 8, element 9 is bit 1 of the second value.
        uint64_t v = value[j] - (min_value ? min_value[j] : 0);
        Scalar r;
        sc_set_int(r, (v >> k) & 1);
        return r;
    }
    void next() {
        ++i;
        sc_mul(yi, yi, y);
        // Crossing into the next value raises the z power and restarts the doubling. With nbits =
        // 64, element 63 has z^2·2^63 and element 64 has z^3·2^0.
        if (i % nbits == 0) {
            sc_mul(zpow, zpow, z);
            term = zpow;
        } else {
            sc_add(term, term, term);
        }
    }
};

// l_i(X) = a_i - z + sL_i·X and r_i(X) = y^i·(a_i - 1 + z + sR_i·X) + z^(2+j)·2^k, split
// into the constant parts (lo, ro) and the slopes (sL_i, y^i·sR_i).
void element_parts(const Elements& e, const unsigned char* nonce, Scalar& lo, Scalar& ro, Scalar& ls, Scalar& rs) {
    // A set bit gives lo = 1 - z and ro = y^i·z + term; a clear bit gives lo = -z and ro = y^i·(z
    // - 1) + term. Both follow the same sequence of operations.
    Scalar a = e.bit(), one, t;
    sc_set_int(one, 1);
    sc_sub(lo, a, e.z);
    sc_sub(t, a, one);
    sc_add(t, t, e.z);
    sc_mul(t, t, e.yi);
    sc_add(ro, t, e.term);
    Scalar sr;
    // Stream positions 0 and 1 belong to alpha, rho and the taus, so the element scalars start at
    // 2. The index must match the one used for S, or l(x) and r(x) would no longer fit the
    // published point.
    chacha20_scalars(ls, sr, nonce, 2 + e.i);
    sc_mul(rs, sr, e.yi);
    memclear(&sr, sizeof(sr));
    memclear(&a, sizeof(a));
}

// Σ (sL_i·G_i + sR_i·H_i) in constant time: over the table's precomputed multiples in one
// doubling chain, or point by point when they cannot be had.
void s_vectors_sum(secp256k1_scratch_space* scratch, Gep& r, const secp256k1_bulletproof_generators* gens,
                   const Generators& g, size_t m, const unsigned char* nonce) {
    if (const FixedPoints* fixed = bulletproof_fixed_points(gens)) {
        ScratchFrame frame(scratch, 2 * m * sizeof(Scalar), 1);
        Scalar* k = frame.ok() ? frame.alloc<Scalar>(2 * m) : nullptr;
        // Without scratch room, or if the fixed multiplication fails, control falls through to the
        // loop below, which computes the same sum more slowly.
        if (k) {
            // The scalars lie in range order: the first m belong to G and the next m to H. For n =
            // 256 and m = 64, the ranges cover table entries 0 to 63 and 128 to 191.
            for (size_t i = 0; i < m; ++i) chacha20_scalars(k[i], k[m + i], nonce, 2 + i);
            const FixedRange ranges[2] = {{0, m}, {gens->n / 2, m}};
            if (ecmult_const_fixed(scratch, r, fixed, ranges, 2, k)) return;
        }
    }
    // Starting again from infinity discards whatever a failed attempt left in r.
    gep_set_infinity(r);
    for (size_t i = 0; i < m; ++i) {
        Scalar sl, sr;
        Gep t;
        chacha20_scalars(sl, sr, nonce, 2 + i);
        ecmult_const(t, g.g[i], sl);
        gep_add(r, r, t);
        ecmult_const(t, g.h[i], sr);
        gep_add(r, r, t);
        memclear(&sl, sizeof(sl));
        memclear(&sr, sizeof(sr));
        memclear(&t, sizeof(t));
    }
}

// Wipes the secrets of a prove on every path out.
struct ProveSecrets {
    // Holding all of these in one object lets the destructor clear them on each early return, so a
    // new long-lived secret scalar belongs here.
    Scalar alpha, rho, tau1, tau2, t1, t2, taux, mu, vals;
    ~ProveSecrets() { memclear(this, sizeof(*this)); }
};

}  // namespace

// Which of proof, tau_x, t_one and t_two are null selects one of four modes. A lone prover passes
// only proof and plen. Several parties first publish T1 and T2 shares, then use the summed points
// to make tau_x shares, and finally turn the summed tau_x into a proof. Bad arguments go through
// the check macro, while unusable sizes or values return 0.
int secp256k1_bulletproof_rangeproof_prove(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                           const secp256k1_bulletproof_generators* gens, unsigned char* proof,
                                           size_t* plen, unsigned char* tau_x, secp256k1_pubkey* t_one,
                                           secp256k1_pubkey* t_two, const uint64_t* value, const uint64_t* min_value,
                                           const unsigned char* const* blind,
                                           const secp256k1_pedersen_commitment* const* commits, size_t n_commits,
                                           const secp256k1_generator* value_gen, size_t nbits,
                                           const unsigned char* nonce, const unsigned char* private_nonce,
                                           const unsigned char* extra_commit, size_t extra_commit_len,
                                           const unsigned char* message) {
    ZKP_ARG_CHECK(scratch != NULL);
    ZKP_ARG_CHECK(gens != NULL);
    // Each half of the table must supply m = nbits·n_commits points, one half for G and the other
    // for H.
    ZKP_ARG_CHECK(gens->n >= 2 * nbits * n_commits);
    ZKP_ARG_CHECK((proof != NULL && plen != NULL && tau_x == NULL && t_one == NULL && t_two == NULL && commits == NULL) || (proof == NULL && plen == NULL && tau_x == NULL && t_one != NULL && t_two != NULL && commits != NULL && private_nonce != NULL) || (proof == NULL && plen == NULL && tau_x != NULL && t_one != NULL && t_two != NULL && commits != NULL && private_nonce != NULL) || (proof != NULL && plen != NULL && tau_x != NULL && t_one != NULL && t_two != NULL && commits != NULL && private_nonce != NULL));
    ZKP_ARG_CHECK(value != NULL);
    ZKP_ARG_CHECK(blind != NULL);
    ZKP_ARG_CHECK(value_gen != NULL);
    ZKP_ARG_CHECK(nonce != NULL);
    ZKP_ARG_CHECK(n_commits > 0 && n_commits);
    ZKP_ARG_CHECK(nbits <= 64);
    for (size_t i = 0; i < n_commits; i++) {
        // Shifting a 64-bit one by 64 is undefined in C++, so the full width skips this test;
        // every uint64_t fits there anyway.
        if (nbits < 64) ZKP_ARG_CHECK(value[i] < (1ull << nbits));
        // Every width dereferences each blinding factor.
        ZKP_ARG_CHECK(blind[i] != NULL);
    }
    ZKP_ARG_CHECK(extra_commit != NULL || extra_commit_len == 0);
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));

    const bool step1 = proof == NULL && tau_x == NULL;
    const bool step2 = proof == NULL && tau_x != NULL;
    const bool step3 = proof != NULL && tau_x != NULL;
    const bool single = proof != NULL && tau_x == NULL;

    if (!is_pow2(nbits)) return 0;
    for (size_t j = 0; j < n_commits; ++j) {
        if (min_value) {
            // This comparison must precede the subtraction: 5 - 7 would wrap to a huge unsigned
            // number instead of going negative.
            if (value[j] < min_value[j]) return 0;
            if (nbits < 64 && value[j] - min_value[j] >= (1ull << nbits)) return 0;
        }
    }
    if (plen && *plen < HEADER_LEN) return 0;
    const size_t m = nbits * n_commits;
    // The inner-product argument halves its vectors down to two.
    if (!is_pow2(m)) return 0;
    // The proof is written straight into the caller's buffer, so the full length is required
    // before any output. The two middle steps have no proof buffer and skip this.
    if (proof && *plen < HEADER_LEN + ip_len(m)) return 0;

    const Generators g = table_vectors(gens);
    Ge vgen;
    generator_load(vgen, value_gen);
    const bool vgen_nonsquare = generator_nonsquare(value_gen);

    ScratchFrame frame(scratch, n_commits * (sizeof(secp256k1_pedersen_commitment) + sizeof(Scalar)), 2);
    if (!frame.ok()) return 0;
    auto* vcommit = frame.alloc<secp256k1_pedersen_commitment>(n_commits);
    auto* blinds = frame.alloc<Scalar>(n_commits);
    if (!vcommit || !blinds) return 0;

    int blinds_ok = 1;
    // Using &= without short-circuiting examines every factor, so only the combined verdict
    // becomes public, not which one failed.
    for (size_t j = 0; j < n_commits; ++j) blinds_ok &= sc_set_b32_seckey(blinds[j], blind[j]);
    declassify(&blinds_ok, sizeof(blinds_ok));
    if (!blinds_ok) return 0;
    for (size_t j = 0; j < n_commits; ++j) {
        // A lone prover can compute the commitments itself. In the multi-party steps no single
        // party need know the full blinding factors, so the caller supplies the finished
        // commitments, and their order must be the same for everyone because the transcript hashes
        // them.
        if (single) {
            if (!secp256k1_pedersen_commit(ctx, &vcommit[j], blind[j], value[j], value_gen, gens->blinding_gen)) {
                return 0;
            }
            // The commitments are public: the verifier hashes them too.
            declassify(&vcommit[j], sizeof(vcommit[j]));
        } else {
            vcommit[j] = *commits[j];
        }
    }

    unsigned char commit[32];
    transcript_start(commit, min_value, n_commits, vcommit, value_gen, vgen_nonsquare, extra_commit,
                     extra_commit_len);

    ProveSecrets sec;
    // Parties given the same nonce derive the same alpha, rho and S scalars, hence the same A and
    // S and the same challenges. The taus come from the private nonce when there is one, which
    // keeps each party's tau shares its own.
    chacha20_scalars(sec.alpha, sec.rho, nonce, 0);
    chacha20_scalars(sec.tau1, sec.tau2, private_nonce ? private_nonce : nonce, 1);

    // The shares carry only the tau parts. The t1·V and t2·V terms depend on y and z and are added
    // later, once, to the summed shares.
    if (step1) {
        Gep p;
        Ge q;
        mul_ct(ctx, p, *g.blind, sec.tau1);
        publish(q, p);
        pubkey_save(t_one, q);
        mul_ct(ctx, p, *g.blind, sec.tau2);
        publish(q, p);
        pubkey_save(t_two, q);
        return 1;
    }

    if (n_commits == 1) {
        // The rewinder recovers value and message from mu.
        unsigned char vals[32] = {0};
        if (message) std::memcpy(vals + 4, message, 20);
        // The value goes in big-endian after four zero bytes and the 20 message bytes, so 258 ends
        // in bytes 1, 2. The full value is stored, not its offset from the minimum. The zero
        // prefix keeps the number below the group order and gives the rewinder something to test.
        for (int k = 0; k < 8; ++k) vals[24 + k] = static_cast<unsigned char>(value[0] >> (56 - 8 * k));
        sc_set_b32(sec.vals, vals, nullptr);
        // Shifting alpha hides this data in mu: anyone who can rederive alpha and rho gets it back
        // as alpha + rho·x - mu. It must happen before A is computed, since A commits to the
        // shifted alpha.
        sc_sub(sec.alpha, sec.alpha, sec.vals);
        memclear(vals, sizeof(vals));
    }

    // A = alpha·B + Σ (a_i ? G_i : -H_i); S = rho·B + Σ (sL_i·G_i + sR_i·H_i).
    Ge a_pt, s_pt;
    {
        // Only bit() is used in this pass, so y and z can stay empty; they do not exist until A
        // and S are hashed.
        Elements e{value, min_value, nbits, {}, {}, {}, {}, {}};
        Gep acc, sacc, t;
        mul_ct(ctx, acc, *g.blind, sec.alpha);
        mul_ct(ctx, sacc, *g.blind, sec.rho);
        for (size_t i = 0; i < m; ++i) {
            e.i = i;
            Scalar bit = e.bit();
            Ge sel;
            // Both candidates are prepared and one is chosen by a conditional move, so the bit
            // steers no branch. A clear bit adds -H_i because the right-hand vector holds a_i - 1,
            // which is then -1.
            ge_neg(sel, g.h[i]);
            ge_cmov(sel, g.g[i], !sc_is_zero(bit));
            gep_add_ge(acc, acc, sel);
            memclear(&bit, sizeof(bit));
            memclear(&sel, sizeof(sel));
        }
        s_vectors_sum(scratch, t, gens, g, m, nonce);
        gep_add(sacc, sacc, t);
        publish(a_pt, acc);
        publish(s_pt, sacc);
        memclear(&acc, sizeof(acc));
        memclear(&sacc, sizeof(sacc));
        memclear(&t, sizeof(t));
    }
    // The point at infinity has no x coordinate to publish, so such a run fails.
    if (a_pt.infinity || s_pt.infinity) return 0;
    unsigned char ax[32], sx[32];
    fe_get_b32(ax, a_pt.x);
    fe_get_b32(sx, s_pt.x);
    const unsigned char ns_a = nonsquare(a_pt);
    const unsigned char ns_s = nonsquare(s_pt);
    const unsigned char p_as = static_cast<unsigned char>(2 * ns_a + ns_s);
    Scalar y, z;
    absorb(commit, p_as, ax, sx);
    if (!challenge(y, commit)) return 0;
    // The same data is absorbed a second time on purpose: the transcript state has moved on, so z
    // differs from y. The verifier has to repeat both steps in this order.
    absorb(commit, p_as, ax, sx);
    if (!challenge(z, commit)) return 0;

    // t(X) at 0, 1 and -1 in one pass: t1 = (t(1) - t(-1)) / 2, t2 = t(-1) - t0 + t1.
    Elements e{value, min_value, nbits, z, y, {}, {}, {}};
    {
        Scalar t0, tp, tm, lo, ro, ls, rs, u, v, w;
        sc_clear(t0);
        sc_clear(tp);
        sc_clear(tm);
        e.start();
        for (size_t i = 0; i < m; ++i, e.next()) {
            element_parts(e, nonce, lo, ro, ls, rs);
            // Multiplying the constant parts gives the term of t(0); adding or subtracting the
            // slopes first gives those of t(1) and t(-1). Three evaluations are enough to fix a
            // polynomial of degree two.
            sc_mul(w, lo, ro);
            sc_add(t0, t0, w);
            sc_add(u, lo, ls);
            sc_add(v, ro, rs);
            sc_mul(w, u, v);
            sc_add(tp, tp, w);
            sc_sub(u, lo, ls);
            sc_sub(v, ro, rs);
            sc_mul(w, u, v);
            sc_add(tm, tm, w);
        }
        // For t(X) = 5 + 3X + 2X^2 the sums are t0 = 5, tp = 10 and tm = 4. Then t1 = (10 - 4) / 2
        // = 3 and t2 = 4 - 5 + 3 = 2.
        sc_sub(sec.t1, tp, tm);
        sc_mul(sec.t1, sec.t1, SC_HALF);
        sc_sub(sec.t2, tm, t0);
        sc_add(sec.t2, sec.t2, sec.t1);
        for (Scalar* s : {&t0, &tp, &tm, &lo, &ro, &ls, &rs, &u, &v, &w}) memclear(s, sizeof(*s));
    }

    // T1 = t1·V + tau1·B and T2 = t2·V + tau2·B, or with the summed shares.
    Ge t1_pt, t2_pt;
    {
        Gep p, q;
        ecmult_const(p, vgen, sec.t1);
        if (single) {
            mul_ct(ctx, q, *g.blind, sec.tau1);
            gep_add(p, p, q);
        } else {
            Ge share;
            // In the later steps t_one and t_two are inputs and must hold the sums of all parties'
            // shares, so that everyone reaches the same T1, T2 and x.
            if (!load_point(share, t_one)) {
                // p holds t1·V, which with T1 gives tau1·B.
                memclear(&p, sizeof(p));
                return 0;
            }
            gep_add_ge(p, p, share);
        }
        publish(t1_pt, p);
        ecmult_const(p, vgen, sec.t2);
        if (single) {
            mul_ct(ctx, q, *g.blind, sec.tau2);
            gep_add(p, p, q);
        } else {
            Ge share;
            if (!load_point(share, t_two)) {
                memclear(&p, sizeof(p));
                return 0;
            }
            gep_add_ge(p, p, share);
        }
        publish(t2_pt, p);
        memclear(&q, sizeof(q));
    }
    if (t1_pt.infinity || t2_pt.infinity) return 0;
    unsigned char t1x[32], t2x[32];
    fe_get_b32(t1x, t1_pt.x);
    fe_get_b32(t2x, t2_pt.x);
    Scalar x;
    const unsigned char ns_t1 = nonsquare(t1_pt);
    const unsigned char ns_t2 = nonsquare(t2_pt);
    // Both points enter the transcript before x is drawn, which ties the prover to t1 and t2
    // before the evaluation point is known.
    absorb(commit, static_cast<unsigned char>(2 * ns_t1 + ns_t2), t1x, t2x);
    if (!challenge(x, commit)) return 0;

    // tau_x = tau1·x + tau2·x^2 + Σ z^(2+j)·blind_j; mu = alpha + rho·x.
    {
        Scalar t, zp;
        sc_mul(sec.taux, sec.tau1, x);
        sc_mul(t, x, x);
        sc_mul(t, t, sec.tau2);
        sc_add(sec.taux, sec.taux, t);
        sc_mul(zp, z, z);
        // Commitment j is weighted by z^(2+j), the same power its bits carry in r(X). The formula
        // is linear in the taus and blinding factors, so shares made from additive parts sum to
        // the tau_x of the whole.
        for (size_t j = 0; j < n_commits; ++j) {
            sc_mul(t, zp, blinds[j]);
            sc_add(sec.taux, sec.taux, t);
            sc_mul(zp, zp, z);
        }
        memclear(&t, sizeof(t));
    }
    // A party's work ends here, with its share written out; the proof itself is left to the final
    // step.
    if (step2) {
        sc_get_b32(tau_x, sec.taux);
        return 1;
    }
    if (step3) {
        // The summed shares; a sum that cannot stand in a valid proof fails the prove.
        if (!sc_set_b32_seckey(sec.taux, tau_x)) return 0;
    }
    sc_mul(sec.mu, sec.rho, x);
    sc_add(sec.mu, sec.mu, sec.alpha);

    Scalar neg;
    // The proof stores both scalars negated. The rewinder reads them in that form, so a sign
    // change here would have to be matched there.
    sc_negate(neg, sec.taux);
    sc_get_b32(proof, neg);
    sc_negate(neg, sec.mu);
    sc_get_b32(proof + 32, neg);
    memclear(&neg, sizeof(neg));
    declassify(proof, 64);
    // The four flags fill bits 0 to 3 in the order A, S, T1, T2. If only A and T1 have the flag
    // set, the byte is 1 + 4 = 5.
    proof[64] = static_cast<unsigned char>(ns_a | ns_s << 1 | ns_t1 << 2 | ns_t2 << 3);
    std::memcpy(proof + 65, ax, 32);
    std::memcpy(proof + 97, sx, 32);
    std::memcpy(proof + 129, t1x, 32);
    std::memcpy(proof + 161, t2x, 32);
    // Hashing the two scalars first makes the inner-product challenges depend on them too.
    absorb_bytes(commit, proof, 64);

    // l(x) and r(x) for the inner-product argument.
    ScratchFrame ipframe(scratch, 2 * m * sizeof(Scalar), 2);
    if (!ipframe.ok()) return 0;
    Scalar* av = ipframe.alloc<Scalar>(m);
    Scalar* bv = ipframe.alloc<Scalar>(m);
    if (!av || !bv) return 0;
    {
        Scalar lo, ro, ls, rs;
        // The second pass rewinds the running powers and regenerates the same slopes from the
        // nonce, which saves storing them between passes.
        e.start();
        for (size_t i = 0; i < m; ++i, e.next()) {
            element_parts(e, nonce, lo, ro, ls, rs);
            sc_mul(ls, ls, x);
            sc_add(av[i], lo, ls);
            sc_mul(rs, rs, x);
            sc_add(bv[i], ro, rs);
        }
        for (Scalar* s : {&lo, &ro, &ls, &rs}) memclear(s, sizeof(*s));
    }
    // From here on the vectors count as public, which is what allows the variable-time argument to
    // read them.
    declassify(av, m * sizeof(Scalar));
    declassify(bv, m * sizeof(Scalar));
    Scalar yinv;
    // r(x) carries a factor y^i, so the argument weights H_i by y^-i to stay consistent with A and
    // S, which were built on the plain H_i.
    sc_inverse_var(yinv, y);
    // The argument folds av and bv in place, so they no longer hold l(x) and r(x) afterwards. A
    // null multiples table is allowed and only selects its other method.
    if (!ip_prove(scratch, proof + HEADER_LEN, av, bv, m, g, bulletproof_fixed_points(gens), gens->n / 2, yinv,
                  commit)) {
        return 0;
    }
    *plen = HEADER_LEN + ip_len(m);
    return 1;
}

// Recovers the value, blinding factor and message from a single-commitment proof by rederiving the
// prover's nonce scalars and undoing mu and tau_x. Success means that the hidden data has its zero
// prefix, not that the proof verifies; that needs a separate check. The outputs are written only
// after the prefix test passes.
int secp256k1_bulletproof_rangeproof_rewind(const secp256k1_context* ctx, uint64_t* value, unsigned char* blind,
                                            const unsigned char* proof, size_t plen, uint64_t min_value,
                                            const secp256k1_pedersen_commitment* commit,
                                            const secp256k1_generator* value_gen, const unsigned char* nonce,
                                            const unsigned char* extra_commit, size_t extra_commit_len,
                                            unsigned char* message) {
    (void)ctx;
    ZKP_ARG_CHECK(value != NULL);
    ZKP_ARG_CHECK(blind != NULL);
    ZKP_ARG_CHECK(proof != NULL);
    ZKP_ARG_CHECK(commit != NULL);
    ZKP_ARG_CHECK(value_gen != NULL);
    ZKP_ARG_CHECK(nonce != NULL);
    ZKP_ARG_CHECK(extra_commit != NULL || extra_commit_len == 0);

    if (plen < HEADER_LEN || plen > MAX_PROOF_LEN) return 0;
    Scalar neg_taux, neg_mu;
    if (!challenge(neg_taux, proof) || !challenge(neg_mu, proof + 32)) return 0;

    ProveSecrets sec;
    chacha20_scalars(sec.alpha, sec.rho, nonce, 0);
    // The taus are taken from the same nonce as alpha, so the blinding factor comes out right only
    // if the prover had no separate private nonce.
    chacha20_scalars(sec.tau1, sec.tau2, nonce, 1);

    unsigned char tr[32];
    // The transcript has to match the prover's exactly, so the same commitment, generator, minimum
    // and extra data are needed. A minimum of 0 is passed as none.
    transcript_start(tr, min_value > 0 ? &min_value : nullptr, 1, commit, value_gen, generator_nonsquare(value_gen),
                     extra_commit, extra_commit_len);
    Scalar z, x;
    // Replays the header's hashing to get z and x; y is not needed for rewinding, hence the null.
    if (!header_challenges(tr, proof, nullptr, z, x)) return 0;

    // vals = -mu + rho·x + alpha = 0000 ‖ message ‖ value.
    unsigned char vals[32];
    Scalar t;
    sc_mul(t, sec.rho, x);
    sc_add(t, t, neg_mu);
    // The prover stored -(alpha - vals + rho·x), so adding rho·x and the unshifted alpha leaves
    // exactly vals.
    sc_add(sec.vals, t, sec.alpha);
    sc_get_b32(vals, sec.vals);
    // A wrong nonce gives an unrelated scalar, whose first 32 bits are all zero only about once in
    // 2^32 tries. Only the verdict is made public, not the bytes.
    int opens = (vals[0] | vals[1] | vals[2] | vals[3]) == 0;
    declassify(&opens, sizeof(opens));
    if (!opens) {
        memclear(vals, sizeof(vals));
        memclear(&t, sizeof(t));
        return 0;
    }
    uint64_t v = 0;
    // Reads the last eight bytes in big-endian order, the reverse of the prover's packing: final
    // bytes 1, 2 give 1·256 + 2 = 258.
    for (int k = 0; k < 8; ++k) v = (v << 8) | vals[24 + k];
    *value = v;
    if (message) std::memcpy(message, vals + 4, 20);

    // blind = -(-tau_x + tau1·x + tau2·x^2) / z^2.
    Scalar b, zz;
    // With one commitment, tau_x = tau1·x + tau2·x^2 + z^2·blind. Adding the tau terms to the
    // stored -tau_x leaves -z^2·blind, so dividing by z^2 and negating yields the factor.
    sc_mul(b, sec.tau1, x);
    sc_add(b, b, neg_taux);
    sc_mul(t, x, x);
    sc_mul(t, t, sec.tau2);
    sc_add(b, b, t);
    sc_mul(zz, z, z);
    sc_inverse(zz, zz);
    sc_mul(b, b, zz);
    sc_negate(b, b);
    sc_get_b32(blind, b);
    memclear(vals, sizeof(vals));
    memclear(&t, sizeof(t));
    memclear(&b, sizeof(b));
    return 1;
}

}  // namespace zkp
