/*
 * Signs and verifies 64-byte Schnorr signatures made of the x coordinate of R followed by the
 * scalar s. Two schemes live side by side. Signing and batch verification use kernel_challenge,
 * which hashes the compressed public key, and an R whose y is a square. Single verification uses
 * the BIP-340 tagged challenge, an x-only key and an R with even y. Batch verification folds all
 * equations into one weighted sum, whose terms batch_callback supplies on demand from a shared
 * BatchData.
 */
#include <cstring>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/util.h"
#include "secp256k1_zkp_schnorrsig.h"

namespace zkp {
namespace internal {
namespace {

// Deterministic: the same key, message and algo16 give the same nonce. The hash may be n or more,
// so the signer reduces it.
int nonce_default(unsigned char* nonce32, const unsigned char* msg32, const unsigned char* key32,
                  const unsigned char* algo16, void* data, unsigned int attempt) {
    (void)data;
    (void)attempt;
    Sha256Hasher h;
    h.Update(key32, 32).Update(msg32, 32);
    if (algo16) h.Update(algo16, 16);
    h.Finish(nonce32);
    return 1;
}

// The SHA-256 state after the 64-byte prefix of BIP-340's challenge tag.
const Sha256Hasher& bip340_challenge_midstate() {
    // Built once, on first use. Callers must hash into a copy, because updating this object would
    // corrupt later challenges.
    static const Sha256Hasher h = [] {
        static const char tag[] = "BIP0340/challenge";
        unsigned char th[32];
        // The length leaves out the terminating zero byte: the array has 18 bytes, the tag 17.
        sha256(th, reinterpret_cast<const unsigned char*>(tag), sizeof(tag) - 1);
        Sha256Hasher s;
        s.Update(th, 32).Update(th, 32);
        return s;
    }();
    return h;
}

// e = SHA-256(r ‖ compressed P ‖ m) reduced modulo n.
void kernel_challenge(Scalar& e, const unsigned char* r32, const Ge& p, const unsigned char* msg32) {
    unsigned char buf[33], h[32];
    ge_serialize_compressed(buf, p);
    Sha256Hasher s;
    s.Update(r32, 32).Update(buf, 33).Update(msg32, 32).Finish(h);
    sc_set_b32(e, h, nullptr);
}

// Work state of one batch. The seed has to be final before the first weight with i > 0 is asked
// for, since the cached pair is derived from it. Weight lookups write to the cache, so one object
// must not serve several threads at once.
struct BatchData {
    const secp256k1_context* ctx;
    const secp256k1_schnorrsig* const* sig;
    const unsigned char* const* msg32;
    const secp256k1_pubkey* const* pubkey;
    unsigned char seed[32];
    // The pair for the last index asked, so consecutive indices share one block.
    uint64_t pair_index = UINT64_MAX;
    Scalar u{}, v{};
};

// a_0 = 1; a_{2k+1} = v_k, a_{2k+2} = u_k from the pair (u_k, v_k) of block k.
void batch_weight(BatchData& d, Scalar& a, size_t i) {
    if (i == 0) {
        sc_set_int(a, 1);
        return;
    }
    // Indices 1 and 2 both give k = 0 and index 3 gives k = 1, so walking in order runs the
    // generator once per two weights. UINT64_MAX is no reachable k, so the first lookup fills the
    // cache.
    uint64_t k = (i - 1) / 2;
    if (k != d.pair_index) {
        chacha20_scalars(d.u, d.v, d.seed, k);
        d.pair_index = k;
    }
    a = (i % 2 == 1) ? d.v : d.u;
}

// Index 2i: (a_i, R_i); index 2i+1: (a_i·e_i, P_i).
int batch_callback(Scalar* sc, Ge* pt, size_t idx, void* data) {
    auto& d = *static_cast<BatchData*>(data);
    size_t i = idx / 2;
    Scalar a;
    // Must return the same a_i that secp256k1_schnorrsig_verify_batch used for the G scalar, or
    // the terms would not cancel. For example, idx 4 and 5 both use a_2, for R_2 and P_2.
    batch_weight(d, a, i);
    const unsigned char* sig = d.sig[i]->data;
    if (idx % 2 == 0) {
        Fe rx;
        if (!fe_set_b32(rx, sig)) return 0;
        if (!ge_set_xquad(*pt, rx)) return 0;
        *sc = a;
    } else {
        Ge p;
        pubkey_load(d.ctx, p, d.pubkey[i]);
        Scalar e;
        kernel_challenge(e, sig, p, d.msg32[i]);
        sc_mul(*sc, a, e);
        *pt = p;
    }
    return 1;
}

}  // namespace
}  // namespace internal

using namespace internal;

const secp256k1_nonce_function secp256k1_nonce_function_default = nonce_default;

int secp256k1_schnorrsig_serialize(const secp256k1_context* ctx, unsigned char* out64,
                                   const secp256k1_schnorrsig* sig) {
    (void)ctx;
    ZKP_ARG_CHECK(out64 != NULL);
    ZKP_ARG_CHECK(sig != NULL);
    std::memcpy(out64, sig->data, 64);
    return 1;
}

// Copies without any range check; r and s are examined at verification, so success here says
// nothing about validity.
int secp256k1_schnorrsig_parse(const secp256k1_context* ctx, secp256k1_schnorrsig* sig, const unsigned char* in64) {
    (void)ctx;
    ZKP_ARG_CHECK(sig != NULL);
    ZKP_ARG_CHECK(in64 != NULL);
    std::memcpy(sig->data, in64, 64);
    return 1;
}

int secp256k1_schnorrsig_sign(const secp256k1_context* ctx, secp256k1_schnorrsig* sig, int* nonce_is_negated,
                              const unsigned char* msg32, const unsigned char* seckey,
                              secp256k1_nonce_function noncefp, void* ndata) {
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    ZKP_ARG_CHECK(sig != NULL);
    ZKP_ARG_CHECK(msg32 != NULL);
    ZKP_ARG_CHECK(seckey != NULL);
    if (!noncefp) noncefp = nonce_default;

    Scalar x;
    int valid = sc_set_b32_seckey(x, seckey);
    declassify(&valid, sizeof(valid));
    if (!valid) {
        // A rejected key leaves a zeroed signature, whereas the nonce failures below return 0 with
        // sig as it was. Callers should go by the return value.
        std::memset(sig->data, 0, 64);
        return 0;
    }
    Gep pp;
    ecmult_gen_ctx(ctx, pp, x);
    Ge p;
    ge_set_gep(p, pp);

    unsigned char nonce32[32];
    if (!noncefp(nonce32, msg32, seckey, nullptr, ndata, 0)) {
        memclear(&x, sizeof(x));
        return 0;
    }
    Scalar k;
    sc_set_b32(k, nonce32, nullptr);
    memclear(nonce32, sizeof(nonce32));
    // A zero k would put R at infinity, which has no x coordinate. Since the nonce was reduced,
    // nonce bytes equal to n also end here.
    int zero = sc_is_zero(k);
    declassify(&zero, sizeof(zero));
    if (zero) {
        memclear(&x, sizeof(x));
        return 0;
    }
    Gep rp;
    ecmult_gen_ctx(ctx, rp, k);
    Ge r;
    ge_set_gep(r, rp);
    if (nonce_is_negated) *nonce_is_negated = 0;
    // -1 is not a square modulo p, so exactly one of R and -R has a square y. Negating k switches
    // to the right one, and r.x stays the same, so R is not recomputed.
    bool negate = !fe_is_square_var(r.y);
    sc_cond_negate(k, negate);
    if (nonce_is_negated) *nonce_is_negated = negate;

    unsigned char buf[64];
    fe_get_b32(buf, r.x);
    Scalar e, s;
    kernel_challenge(e, buf, p, msg32);
    // s = k + e·x, with k already carrying the sign that matches R.
    sc_mul(s, e, x);
    sc_add(s, s, k);
    sc_get_b32(buf + 32, s);
    std::memcpy(sig->data, buf, 64);
    memclear(&x, sizeof(x));
    memclear(&k, sizeof(k));
    memclear(&s, sizeof(s));
    return 1;
}

int secp256k1_schnorrsig_verify(const secp256k1_context* ctx, const unsigned char* sig64, const unsigned char* msg32,
                                const secp256k1_xonly_pubkey* pubkey) {
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));
    ZKP_ARG_CHECK(sig64 != NULL);
    ZKP_ARG_CHECK(msg32 != NULL);
    ZKP_ARG_CHECK(pubkey != NULL);
    Fe rx;
    Scalar s;
    if (!sig64_parse(rx, s, sig64)) return 0;
    Ge p;
    // The cast relies on an x-only key having the same memory layout as a full public key.
    pubkey_load(ctx, p, reinterpret_cast<const secp256k1_pubkey*>(pubkey));

    unsigned char px[32], h[32];
    fe_get_b32(px, p.x);
    Sha256Hasher th = bip340_challenge_midstate();
    th.Update(sig64, 32).Update(px, 32).Update(msg32, 32).Finish(h);
    Scalar e;
    sc_set_b32(e, h, nullptr);
    // With e negated, the multiplication below yields R = s·G - e·P.
    sc_negate(e, e);

    Gej pj, rj;
    gej_set_ge(pj, p);
    ecmult_var(rj, pj, e, s);
    // Infinity has no affine coordinates, so it is refused before the conversion.
    if (rj.infinity) return 0;
    Ge r;
    ge_set_gej_var(r, rj);
    if (fe_is_odd(r.y)) return 0;
    return fe_equal(r.x, rx) ? 1 : 0;
}

int secp256k1_schnorrsig_verify_batch(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                      const secp256k1_schnorrsig* const* sig, const unsigned char* const* msg32,
                                      const secp256k1_pubkey* const* pubkey, size_t n_sigs) {
    ZKP_ARG_CHECK(secp256k1_ecmult_context_is_built(&ctx->ecmult_ctx));
    ZKP_ARG_CHECK(scratch != NULL);
    // Keeps 2 * n_sigs, the number of points, from wrapping around.
    ZKP_ARG_CHECK(n_sigs <= SIZE_MAX / 2);
    if (n_sigs > 0) {
        ZKP_ARG_CHECK(sig != NULL);
        ZKP_ARG_CHECK(msg32 != NULL);
        ZKP_ARG_CHECK(pubkey != NULL);
    }
    // An empty batch is valid, and its three arrays may be null; scratch is still required.
    if (n_sigs == 0) return 1;

    BatchData d{ctx, sig, msg32, pubkey, {}};
    {
        Sha256Hasher h;
        // The seed covers every signature, message and key, so changing any one input changes the
        // weights and errors cannot be arranged to cancel.
        for (size_t i = 0; i < n_sigs; ++i) {
            Ge p;
            pubkey_load(ctx, p, pubkey[i]);
            unsigned char buf[33];
            ge_serialize_compressed(buf, p);
            h.Update(sig[i]->data, 64).Update(msg32[i], 32).Update(buf, 33);
        }
        h.Finish(d.seed);
    }
    // The G scalar -Σ a_i·s_i.
    Scalar g;
    sc_clear(g);
    for (size_t i = 0; i < n_sigs; ++i) {
        Scalar s, a;
        int overflow;
        sc_set_b32(s, sig[i]->data + 32, &overflow);
        // s and s + n would give the same sum, so only the reduced encoding is accepted.
        if (overflow) return 0;
        batch_weight(d, a, i);
        sc_mul(s, s, a);
        sc_add(g, g, s);
    }
    sc_negate(g, g);
    Gej r;
    if (!ecmult_multi_var(scratch, r, &g, batch_callback, &d, 2 * n_sigs)) return 0;
    // The sum of a_i·(R_i + e_i·P_i - s_i·G) is infinity when all signatures hold. A 0 does not
    // tell which one failed.
    return r.infinity ? 1 : 0;
}

}  // namespace zkp
