/*
 * Makes and checks Schnorr signatures on secp256k1, either for several signers sharing a context
 * or for single signers without one. In the context flow every index first gets a nonce, whose
 * point joins a shared sum; only then can partial signatures be made, and their s values are added
 * up beside the x of that sum. Progress values enforce this order. Verifiers recompute the nonce
 * point as s·G minus the challenge times key terms and compare its x with the signature's first
 * half. As only x is stored, signers flip nonces so that the final point has a square y.
 */
#include <cstring>
#include <new>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/src/util.h"
#include "secp256k1_aggsig.h"

namespace zkp {

// State of one signer index, moving only upwards. NONCE_NONE has to stay 0 because the progress
// array starts zero-filled.
enum AggsigProgress : int { NONCE_NONE = 0, NONCE_GENERATED = 2, NONCE_SIGNED = 3 };

// Owns its three arrays, each with n_sigs used entries, and the generator; aggctx_free wipes and
// releases them.
struct secp256k1_aggsig_context {
    int* progress = nullptr;
    secp256k1_pubkey* pubkeys = nullptr;
    internal::Scalar* secnonce = nullptr;
    // Running sum of the public nonces. The braces leave infinity false, so gej_set_infinity must
    // run before the first addition.
    internal::Gej pubnonce_sum{};
    size_t n_sigs = 0;
    internal::Rfc6979HmacSha256* rng = nullptr;
};

namespace internal {
namespace {

constexpr const char* FILE_NAME = "src/modules/aggsig/main_impl";
// 4 MiB (4 * 1024 * 1024), allocated afresh for each verification that builds its own scratch
// space.
constexpr size_t SCRATCH_SIZE = 4194304;

// Compressed key bytes, or the module's abort when the key cannot be serialized.
#define AGGSIG_SERIALIZE(ctx, buf, key, text)                                                    \
    do {                                                                                         \
        size_t buflen = 33;                                                                      \
        if (!secp256k1_ec_pubkey_serialize(ctx, buf, &buflen, key, EC_COMPRESSED))              \
            check_failed(FILE_NAME, __LINE__, text);                                             \
    } while (0)

// e(Rn, Pt, m) = SHA-256(Rn.x ‖ [compressed Pt] ‖ m) modulo n.
void single_challenge(const secp256k1_context* ctx, Scalar& e, const Ge& rn, const secp256k1_pubkey* pubkey,
                      const unsigned char* msg32) {
    unsigned char x[32], h[32];
    fe_get_b32(x, rn.x);
    Sha256Hasher s;
    s.Update(x, 32);
    // Without a key the hash covers only the nonce x and the message, so signer and verifier must
    // agree on whether a key is passed.
    if (pubkey) {
        unsigned char buf[33];
        AGGSIG_SERIALIZE(ctx, buf, pubkey,
                         "secp256k1_ec_pubkey_serialize(ctx, buf, &buflen, pubkey, SECP256K1_EC_COMPRESSED)");
        s.Update(buf, 33);
    }
    s.Update(msg32, 32).Finish(h);
    // A hash of n or more is silently reduced here, whereas signer_challenge reports it as a
    // failure.
    sc_set_b32(e, h, nullptr);
}

// h(R, P_0..P_{n-1}, m).
void prehash(const secp256k1_context* ctx, unsigned char* out32, const unsigned char* rx32,
             const secp256k1_pubkey* pubkeys, size_t n, const unsigned char* msg32) {
    Sha256Hasher s;
    s.Update(rx32, 32);
    // The keys are hashed in array order, so a signature holds only for the same keys in the same
    // order.
    for (size_t i = 0; i < n; ++i) {
        unsigned char buf[33];
        AGGSIG_SERIALIZE(ctx, buf, &pubkeys[i],
                         "secp256k1_ec_pubkey_serialize(ctx, buf, &buflen, &pubkeys[i], SECP256K1_EC_COMPRESSED)");
        s.Update(buf, 33);
    }
    s.Update(msg32, 32).Finish(out32);
}

// e_i = SHA-256(i in 7-bit groups, least significant first ‖ h); false when >= n.
bool signer_challenge(Scalar& e, size_t index, const unsigned char* h32) {
    unsigned char idx[10];
    size_t len = 0;
    // Index 0 adds no byte at all, so its challenge hashes h alone. Index 300 gives 44 (300 & 127)
    // and then 2 (300 >> 7). Ten bytes hold any 64-bit index, since 64 bits need ten groups of
    // seven.
    for (size_t i = index; i != 0; i >>= 7) idx[len++] = static_cast<unsigned char>(i & 0x7F);
    unsigned char out[32];
    Sha256Hasher s;
    s.Update(idx, len).Update(h32, 32).Finish(out);
    int overflow;
    sc_set_b32(e, out, &overflow);
    return !overflow;
}

// k from the generator (non-zero), R = k·G with a square y.
void draw_nonce(const secp256k1_context* ctx, Scalar& k, Ge& r, Rfc6979HmacSha256& rng) {
    unsigned char buf[32];
    int zero;
    // A zero k would make R the point at infinity, which has no usable x. Only the fact that a
    // redraw happened is declassified, not k.
    do {
        rng.Generate(buf, 32);
        sc_set_b32(k, buf, nullptr);
        zero = sc_is_zero(k);
        declassify(&zero, sizeof(zero));
    } while (zero);
    memclear(buf, sizeof(buf));
    Gep rp;
    ecmult_gen_ctx(ctx, rp, k);
    ge_set_gep(r, rp);
    // Since -1 is not a square modulo p, exactly one of y and -y is a square for a finite point.
    // Negating k together with y keeps R = k·G, and the conditional move avoids branching on the
    // choice.
    bool negate = !fe_is_square_var(r.y);
    sc_cond_negate(k, negate);
    Fe ny;
    fe_neg(ny, r.y);
    fe_cmov(r.y, ny, negate);
}

struct VerifyData {
    const secp256k1_context* ctx;
    const secp256k1_pubkey* pubkeys;
    unsigned char h[32];
};

// Supplies the term (-e_i, P_i), so that the whole sum becomes s·G - Σ e_i·P_i, which equals R for
// a valid signature. An out-of-range challenge is refused with 0.
int verify_callback(Scalar* sc, Ge* pt, size_t idx, void* data) {
    auto& d = *static_cast<VerifyData*>(data);
    if (!signer_challenge(*sc, idx, d.h)) return 0;
    sc_negate(*sc, *sc);
    pubkey_load(d.ctx, *pt, &d.pubkeys[idx]);
    return 1;
}

// The one term of a single verification. e must already be negated when the callback runs, as it
// is passed on unchanged.
struct SingleData {
    Scalar e;
    Ge p;
};

// The index can be ignored because the caller asks for exactly one term.
int single_callback(Scalar* sc, Ge* pt, size_t idx, void* data) {
    (void)idx;
    auto& d = *static_cast<SingleData*>(data);
    *sc = d.e;
    *pt = d.p;
    return 1;
}

// R' has x equal to r and a square y (or only the x for partial checks).
bool check_result(const Gej& rj, const Fe& r, bool partial) {
    // Infinity has to be ruled out first: gej_eq_x_var ignores the flag, and with X = Z = 0 it
    // would compare 0 with 0 and match every r.
    if (rj.infinity) return false;
    if (!gej_eq_x_var(r, rj)) return false;
    // A partial signer's nonce sign follows the y of the total nonce, so the y of its own R may be
    // a non-square.
    return partial || gej_has_quad_y_var(rj);
}

// Also accepts a context whose allocations partly failed: null arrays are not wiped, and deleting
// null does nothing. The wipes must come before the deletes and rely on n_sigs.
void aggctx_free(secp256k1_aggsig_context* a) {
    if (a->pubkeys) memclear(a->pubkeys, a->n_sigs * sizeof(*a->pubkeys));
    if (a->secnonce) memclear(a->secnonce, a->n_sigs * sizeof(*a->secnonce));
    if (a->progress) memclear(a->progress, a->n_sigs * sizeof(*a->progress));
    delete[] a->pubkeys;
    delete[] a->secnonce;
    delete[] a->progress;
    delete a->rng;
    delete a;
}

}  // namespace
}  // namespace internal

using namespace internal;

secp256k1_aggsig_context* secp256k1_aggsig_context_create(const secp256k1_context* ctx,
                                                          const secp256k1_pubkey* pubkeys, size_t n_pubkeys,
                                                          const unsigned char* seed) {
    (void)ctx;
    if (!pubkeys) illegal_callback("pubkeys != NULL");
    if (!seed) illegal_callback("seed != NULL");
    auto* a = new (std::nothrow) secp256k1_aggsig_context;
    if (!a) error_callback("Out of memory");
    // Set before the allocations because aggctx_free computes its wipe sizes from it.
    a->n_sigs = n_pubkeys;
    a->progress = new (std::nothrow) int[n_pubkeys ? n_pubkeys : 1]();
    a->pubkeys = new (std::nothrow) secp256k1_pubkey[n_pubkeys ? n_pubkeys : 1];
    a->secnonce = new (std::nothrow) Scalar[n_pubkeys ? n_pubkeys : 1]();
    // One generator serves all indexes, so nonces depend on the seed and the order of the
    // generate_nonce calls, not on the index. A seed must therefore not be reused for another
    // signing session.
    a->rng = new (std::nothrow) Rfc6979HmacSha256(seed, 32);
    if (!a->progress || !a->pubkeys || !a->secnonce || !a->rng) {
        aggctx_free(a);
        error_callback("Out of memory");
    }
    std::memcpy(a->pubkeys, pubkeys, n_pubkeys * sizeof(*pubkeys));
    gej_set_infinity(a->pubnonce_sum);
    return a;
}

void secp256k1_aggsig_context_destroy(secp256k1_aggsig_context* aggctx) {
    if (!aggctx) return;
    aggctx_free(aggctx);
}

int secp256k1_aggsig_export_secnonce_single(const secp256k1_context* ctx, unsigned char* secnonce32,
                                            const unsigned char* seed) {
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    ZKP_ARG_CHECK(secnonce32 != NULL);
    // A seed is required; without one there is nothing to derive from.
    ZKP_ARG_CHECK(seed != NULL);
    Rfc6979HmacSha256 rng(seed, 32);
    Scalar k;
    Ge r;
    // The exported k is already sign-adjusted, so its point has a square y; the point itself is
    // dropped.
    draw_nonce(ctx, k, r, rng);
    sc_get_b32(secnonce32, k);
    memclear(&k, sizeof(k));
    return 1;
}

int secp256k1_aggsig_generate_nonce(const secp256k1_context* ctx, secp256k1_aggsig_context* aggctx, size_t index) {
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    ZKP_ARG_CHECK(aggctx != NULL);
    ZKP_ARG_CHECK(index < aggctx->n_sigs);
    // A second draw would replace the secret nonce while the old point stayed in the sum, and the
    // two would no longer match.
    if (aggctx->progress[index] != NONCE_NONE) return 0;
    Ge r;
    draw_nonce(ctx, aggctx->secnonce[index], r, *aggctx->rng);
    declassify(&r, sizeof(r));
    gej_add_ge_var(aggctx->pubnonce_sum, aggctx->pubnonce_sum, r);
    aggctx->progress[index] = NONCE_GENERATED;
    return 1;
}

// Computes s = k + e·x + extra and writes R.x followed by s. With secnonce32 the caller fixes k;
// otherwise it is derived from seed, which is required in both cases.
int secp256k1_aggsig_sign_single(const secp256k1_context* ctx, unsigned char* sig64, const unsigned char* msg32,
                                 const unsigned char* seckey32, const unsigned char* secnonce32,
                                 const unsigned char* extra32, const secp256k1_pubkey* pubnonce_for_e,
                                 const secp256k1_pubkey* pubnonce_total, const secp256k1_pubkey* pubkey_for_e,
                                 const unsigned char* seed) {
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    ZKP_ARG_CHECK(sig64 != NULL);
    ZKP_ARG_CHECK(msg32 != NULL);
    ZKP_ARG_CHECK(seckey32 != NULL);
    ZKP_ARG_CHECK(seed != NULL);

    // A key or extra scalar not below n would silently sign with zero: refuse it.
    Scalar x, extra;
    int overflow, bad;
    sc_set_b32(x, seckey32, &overflow);
    bad = overflow;
    // Zero lets the final addition run unchanged when no extra scalar is given.
    sc_clear(extra);
    if (extra32) {
        sc_set_b32(extra, extra32, &overflow);
        bad |= overflow;
    }
    declassify(&bad, sizeof(bad));
    if (bad) {
        memclear(&x, sizeof(x));
        memclear(&extra, sizeof(extra));
        return 0;
    }

    Scalar k;
    Ge r;
    if (secnonce32) {
        sc_set_b32(k, secnonce32, nullptr);
        Gep rp;
        ecmult_gen_ctx(ctx, rp, k);
        ge_set_gep(r, rp);
        if (pubnonce_total) {
            Ge t;
            pubkey_load(ctx, t, pubnonce_total);
            // All signers test the same total point, so they flip together: if its y is not a
            // square, each k_i becomes -k_i and their sum belongs to the negated total, whose y is
            // a square. R needs no change, as negation keeps x and only x is used below.
            sc_cond_negate(k, !fe_is_square_var(t.y));
        } else {
            // The bitwise | evaluates both operands, so there is no short-circuit branch on the
            // nonce point.
            bool negate = r.infinity | !fe_is_square_var(r.y);
            sc_cond_negate(k, negate);
            Fe ny;
            fe_neg(ny, r.y);
            fe_cmov(r.y, ny, negate);
        }
    } else {
        Rfc6979HmacSha256 rng(seed, 32);
        draw_nonce(ctx, k, r, rng);
    }

    Ge rn = r;
    // Replaces only the point that is hashed; sig64 still receives the x of this signer's own R.
    if (pubnonce_for_e) pubkey_load(ctx, rn, pubnonce_for_e);
    Scalar e, s;
    single_challenge(ctx, e, rn, pubkey_for_e, msg32);
    sc_mul(s, x, e);
    sc_add(s, s, k);
    sc_add(s, s, extra);
    fe_get_b32(sig64, r.x);
    sc_get_b32(sig64 + 32, s);
    memclear(&x, sizeof(x));
    memclear(&k, sizeof(k));
    memclear(&s, sizeof(s));
    memclear(&extra, sizeof(extra));
    return 1;
}

int secp256k1_aggsig_partial_sign(const secp256k1_context* ctx, secp256k1_aggsig_context* aggctx,
                                  unsigned char* partial, const unsigned char* msghash32,
                                  const unsigned char* seckey32, size_t index) {
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    ZKP_ARG_CHECK(aggctx != NULL);
    ZKP_ARG_CHECK(partial != NULL);
    ZKP_ARG_CHECK(msghash32 != NULL);
    ZKP_ARG_CHECK(seckey32 != NULL);
    ZKP_ARG_CHECK(index < aggctx->n_sigs);
    // The challenge hashes the x of the complete nonce sum. Once every index has a nonce,
    // generate_nonce refuses further draws and the sum is fixed for all signers.
    for (size_t i = 0; i < aggctx->n_sigs; ++i) {
        if (aggctx->progress[i] == NONCE_NONE) return 0;
    }
    // One nonce may sign only once: two results with the same k and different challenges would
    // give the key away, as s1 - s2 = (e1 - e2)·x.
    if (aggctx->progress[index] != NONCE_GENERATED) return 0;

    Scalar x;
    int overflow;
    sc_set_b32(x, seckey32, &overflow);
    declassify(&overflow, sizeof(overflow));
    if (overflow) return 0;

    Ge rt;
    ge_set_gej_var(rt, aggctx->pubnonce_sum);
    // Each signer reaches the same decision from the same sum and flips just its own secret nonce.
    // The stored sum stays as it is, so later signers see the same y.
    if (rt.infinity || !fe_is_square_var(rt.y)) {
        sc_negate(aggctx->secnonce[index], aggctx->secnonce[index]);
        ge_neg(rt, rt);
    }
    unsigned char rx[32], h[32];
    fe_get_b32(rx, rt.x);
    prehash(ctx, h, rx, aggctx->pubkeys, aggctx->n_sigs, msghash32);
    Scalar e;
    if (!signer_challenge(e, index, h)) sc_clear(e);
    Scalar s;
    sc_mul(s, x, e);
    sc_add(s, s, aggctx->secnonce[index]);
    sc_get_b32(partial, s);
    memclear(&x, sizeof(x));
    memclear(&s, sizeof(s));
    // From here on this index can neither sign again nor draw a new nonce.
    aggctx->progress[index] = NONCE_SIGNED;
    return 1;
}

int secp256k1_aggsig_combine_signatures(const secp256k1_context* ctx, secp256k1_aggsig_context* aggctx,
                                        unsigned char* sig64, const unsigned char* partial, size_t n_sigs) {
    (void)ctx;
    ZKP_ARG_CHECK(aggctx != NULL);
    ZKP_ARG_CHECK(sig64 != NULL);
    ZKP_ARG_CHECK(partial != NULL);
    // The count must match the context, because partial is read as n_sigs consecutive 32-byte
    // values.
    if (n_sigs != aggctx->n_sigs) return 0;
    Scalar s, t;
    sc_clear(s);
    for (size_t i = 0; i < n_sigs; ++i) {
        int overflow;
        sc_set_b32(t, partial + 32 * i, &overflow);
        // An out-of-range partial signature cannot make a valid signature.
        if (overflow) return 0;
        sc_add(s, s, t);
    }
    if (aggctx->pubnonce_sum.infinity) return 0;
    Ge r;
    // No sign correction is needed even if the signers flipped their nonces, because a point and
    // its negation share x. The partials are not checked one by one, so a wrong but in-range value
    // shows up only in verification.
    ge_set_gej_var(r, aggctx->pubnonce_sum);
    fe_get_b32(sig64, r.x);
    sc_get_b32(sig64 + 32, s);
    return 1;
}

int secp256k1_aggsig_add_signatures_single(const secp256k1_context* ctx, unsigned char* sig64,
                                           const unsigned char** sigs, size_t num_sigs,
                                           const secp256k1_pubkey* pubnonce_total) {
    ZKP_ARG_CHECK(sig64 != NULL);
    ZKP_ARG_CHECK(sigs != NULL);
    for (size_t i = 0; i < num_sigs; ++i) ZKP_ARG_CHECK(sigs[i] != NULL);
    ZKP_ARG_CHECK(pubnonce_total != NULL);
    Scalar s, t;
    sc_clear(s);
    for (size_t i = 0; i < num_sigs; ++i) {
        int overflow;
        // Only the s half of each input is read. The separate R.x values are ignored, since the
        // result carries the x of pubnonce_total.
        sc_set_b32(t, sigs[i] + 32, &overflow);
        if (overflow) return 0;
        sc_add(s, s, t);
    }
    Ge r;
    pubkey_load(ctx, r, pubnonce_total);
    fe_get_b32(sig64, r.x);
    sc_get_b32(sig64 + 32, s);
    return 1;
}

int secp256k1_aggsig_verify(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                            const unsigned char* sig64, const unsigned char* msg32, const secp256k1_pubkey* pubkeys,
                            size_t n_keys) {
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));
    ZKP_ARG_CHECK(scratch != NULL);
    ZKP_ARG_CHECK(sig64 != NULL);
    ZKP_ARG_CHECK(msg32 != NULL);
    ZKP_ARG_CHECK(pubkeys != NULL);
    // With no keys the equation would reduce to s·G = R, which anyone can satisfy.
    if (n_keys == 0) return 0;
    Fe r;
    Scalar s;
    if (!sig64_parse(r, s, sig64)) return 0;
    VerifyData d{ctx, pubkeys, {}};
    // Hashes the first 32 signature bytes as they stand, matching the rx hashed by partial_sign.
    // It must fill d.h before the multiplication, whose callback derives each challenge from it.
    prehash(ctx, d.h, sig64, pubkeys, n_keys, msg32);
    Gej rj;
    if (!ecmult_multi_var(scratch, rj, &s, verify_callback, &d, n_keys)) return 0;
    return check_result(rj, r, false) ? 1 : 0;
}

int secp256k1_aggsig_build_scratch_and_verify(const secp256k1_context* ctx, const unsigned char* sig64,
                                              const unsigned char* msg32, const secp256k1_pubkey* pubkeys,
                                              size_t n_keys) {
    secp256k1_scratch_space* scratch = secp256k1_scratch_space_create(ctx, SCRATCH_SIZE);
    if (!scratch) error_callback("Out of memory");
    int ret = secp256k1_aggsig_verify(ctx, scratch, sig64, msg32, pubkeys, n_keys);
    // The result is kept in ret so that the scratch space is released on success and failure
    // alike.
    secp256k1_scratch_space_destroy(ctx, scratch);
    return ret;
}

int secp256k1_aggsig_verify_single(const secp256k1_context* ctx, const unsigned char* sig64,
                                   const unsigned char* msg32, const secp256k1_pubkey* pubnonce,
                                   const secp256k1_pubkey* pubkey, const secp256k1_pubkey* pubkey_total,
                                   const secp256k1_pubkey* extra_pubkey, const int is_partial) {
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));
    ZKP_ARG_CHECK(sig64 != NULL);
    ZKP_ARG_CHECK(msg32 != NULL);
    ZKP_ARG_CHECK(pubkey != NULL);
    Fe r;
    Scalar s;
    if (!sig64_parse(r, s, sig64)) return 0;
    Ge rn;
    // Without a given nonce, R is rebuilt from r, which fails if no curve point has that x. Only
    // the x of rn enters the challenge, so the choice of y does not affect the hash.
    if (pubnonce) {
        pubkey_load(ctx, rn, pubnonce);
    } else if (!ge_set_xquad(rn, r)) {
        return 0;
    }
    SingleData d;
    single_challenge(ctx, d.e, rn, pubkey_total, msg32);
    // Negated after hashing so that the sum yields s·G - e·P.
    sc_negate(d.e, d.e);
    pubkey_load(ctx, d.p, pubkey);
    secp256k1_scratch_space* scratch = secp256k1_scratch_space_create(ctx, SCRATCH_SIZE);
    if (!scratch) {
        error_callback("Out of memory");
    }
    Gej rj;
    int ok = ecmult_multi_var(scratch, rj, &s, single_callback, &d, 1);
    secp256k1_scratch_space_destroy(ctx, scratch);
    if (!ok) return 0;
    // Counterpart of the extra scalar in signing: s·G = R + e·P + extra·G, so subtracting extra·G
    // as well leaves R. This must happen before check_result compares x.
    if (extra_pubkey) {
        Ge ex;
        pubkey_load(ctx, ex, extra_pubkey);
        ge_neg(ex, ex);
        gej_add_ge_var(rj, rj, ex);
    }
    return check_result(rj, r, is_partial != 0) ? 1 : 0;
}

}  // namespace zkp
