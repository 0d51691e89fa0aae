/*
 * Manages contexts and scratch spaces, and does the arithmetic and encoding for secret keys,
 * public keys and compact ECDSA signatures. Public keys are kept as affine x then y, 32 bytes
 * each; calls load that form into a Ge, compute, and save it back. An all-zero key object stands
 * for "no key": parsing and creation zero their output before working, and loading such an object
 * ends the program. Secret-key calls turn bytes into a scalar, carry validity along in a flag
 * instead of branching, and wipe the scalar at the end. The context's shared state is the blinding
 * pair used by fixed-base multiplication.
 */
#include <cstring>
#include <new>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/scratch.h"
#include "secp256k1-zkp/src/util.h"

namespace zkp {
namespace internal {

// Does not return, so code after a call may rely on the tested condition.
void illegal_callback(const char* text) {
    std::fprintf(stderr, "[libsecp256k1] illegal argument: %s\n", text);
    std::abort();
}

void error_callback(const char* text) {
    std::fprintf(stderr, "[libsecp256k1] internal consistency check failed: %s\n", text);
    std::abort();
}

void check_failed(const char* file, int line, const char* cond) {
    std::fprintf(stderr, "%s:%d: test condition failed: %s\n", file, line, cond);
    std::abort();
}

// Writing through a volatile pointer keeps the compiler from dropping the stores as dead when the
// object is about to go out of scope.
void memclear(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// The infinity flag has no place in the 64 bytes, so callers must rule out infinity before saving
// a point.
void ge_to_bytes64(unsigned char* out, const Ge& a) {
    fe_get_b32(out, a.x);
    fe_get_b32(out + 32, a.y);
}

// Makes no range or curve check: the bytes must come from ge_to_bytes64. The result is marked
// finite whatever they hold.
void ge_from_bytes64(Ge& r, const unsigned char* in) {
    fe_set_b32(r.x, in);
    fe_set_b32(r.y, in + 32);
    r.infinity = false;
}

// Either returns true or ends the program. The zero test on x catches objects left zeroed by a
// failed parse, creation or tweak.
bool pubkey_load(const secp256k1_context* ctx, Ge& r, const secp256k1_pubkey* pubkey) {
    (void)ctx;
    ge_from_bytes64(r, pubkey->data);
    if (fe_is_zero(r.x)) {
        illegal_callback("!secp256k1_fe_is_zero(&ge->x)");
    }
    return true;
}

void pubkey_save(secp256k1_pubkey* pubkey, const Ge& a) { ge_to_bytes64(pubkey->data, a); }

void ge_serialize_compressed(unsigned char* out33, const Ge& a) {
    // The parity of y's value: a y held as y + p has the other low bit.
    out33[0] = static_cast<unsigned char>(0x02 | static_cast<unsigned>(fe_is_odd(a.y)));
    fe_get_b32(out33 + 1, a.x);
}

// even_tag must have its low bit clear, since the mask drops that bit from the input. With
// even_tag 8, a first byte of 8 yields the point whose y is a square and 9 yields its negative;
// any other first byte fails.
bool ge_parse_xquad33(Ge& r, const unsigned char* in33, unsigned char even_tag) {
    if ((in33[0] & 0xFE) != even_tag) return false;
    Fe x;
    if (!fe_set_b32(x, in33 + 1)) return false;
    if (!ge_set_xquad(r, x)) return false;
    if (in33[0] & 1) ge_neg(r, r);
    return true;
}

void ge_serialize_xquad33(unsigned char* out33, const Ge& a, unsigned char even_tag) {
    // With even_tag 8 this is 9 ^ 1 = 8 for a square y and 9 ^ 0 = 9 otherwise, matching
    // ge_parse_xquad33.
    out33[0] = static_cast<unsigned char>((even_tag + 1) ^ static_cast<unsigned char>(fe_is_square_var(a.y)));
    fe_get_b32(out33 + 1, a.x);
}

// ecmult_gen computes (k - blind)·G + blind_point, which equals k·G only while blind_point is
// blind·G. Whoever changes one of the two must change the other.
void ecmult_gen_ctx(const secp256k1_context* ctx, Gep& r, const Scalar& k) {
    ecmult_gen(r, k, ctx->ecmult_gen_ctx.blind, ctx->ecmult_gen_ctx.blind_point);
}

}  // namespace internal

using namespace internal;

secp256k1_context* secp256k1_context_create(unsigned int flags) {
    if ((flags & 0xFF) != CONTEXT_NONE) {
        illegal_callback("Invalid flags");
    }
    auto* ctx = new (std::nothrow) secp256k1_context;
    if (!ctx) return nullptr;
    if (flags & 0x200) {
        ctx->ecmult_gen_ctx.built = true;
        // A zero blind with the point at infinity is the neutral pair: results are right, but
        // unblinded until secp256k1_context_randomize gets a seed.
        sc_clear(ctx->ecmult_gen_ctx.blind);
        gep_set_infinity(ctx->ecmult_gen_ctx.blind_point);
    }
    if (flags & 0x100) ctx->ecmult_ctx.built = true;
    return ctx;
}

void secp256k1_context_destroy(secp256k1_context* ctx) {
    if (!ctx) return;
    // The blind must stay secret, so it is wiped before the memory goes back to the allocator.
    memclear(&ctx->ecmult_gen_ctx, sizeof(ctx->ecmult_gen_ctx));
    delete ctx;
}

// Replaces the blinding pair, or resets it to neutral when seed32 is null. A context without the
// generator part has nothing to blind and reports success. The two stores are not atomic, so no
// other thread may use the context meanwhile.
int secp256k1_context_randomize(secp256k1_context* ctx, const unsigned char* seed32) {
    ZKP_ARG_CHECK(ctx != NULL);
    if (!secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx)) return 1;
    auto& g = ctx->ecmult_gen_ctx;
    if (!seed32) {
        sc_clear(g.blind);
        gep_set_infinity(g.blind_point);
        return 1;
    }
    Scalar b;
    int overflow;
    // Overflow is ignored on purpose: the blind need not be a valid key, as the point is derived
    // from whatever scalar results.
    sc_set_b32(b, seed32, &overflow);
    Gep bp;
    // The plain multiplication is used because it does not depend on the pair being replaced.
    ecmult_gen_plain(bp, b);
    g.blind = b;
    g.blind_point = bp;
    memclear(&b, sizeof(b));
    return 1;
}

secp256k1_scratch_space* secp256k1_scratch_space_create(const secp256k1_context* ctx, size_t max_size) {
    (void)ctx;
    auto* s = new (std::nothrow) secp256k1_scratch_space;
    if (!s) return nullptr;
    s->max_size = max_size;
    return s;
}

void secp256k1_scratch_space_destroy(const secp256k1_context* ctx, secp256k1_scratch_space* scratch) {
    (void)ctx;
    if (!scratch) return;
    while (scratch->nframes) scratch_deallocate_frame(scratch);
    // Frames still open were released by the loop above, so destroying a space in use does not
    // leak them.
    delete scratch;
}

int secp256k1_ec_seckey_verify(const secp256k1_context* ctx, const unsigned char* seckey) {
    (void)ctx;
    ZKP_ARG_CHECK(seckey != NULL);
    Scalar s;
    int ret = sc_set_b32_seckey(s, seckey);
    memclear(&s, sizeof(s));
    return ret;
}

int secp256k1_ec_seckey_negate(const secp256k1_context* ctx, unsigned char* seckey) {
    (void)ctx;
    ZKP_ARG_CHECK(seckey != NULL);
    Scalar s;
    int ret = sc_set_b32_seckey(s, seckey);
    // Runs even for an invalid key, so timing does not tell the cases apart; the conditional move
    // below then replaces the result with zero, and the caller's key becomes 32 zero bytes.
    sc_negate(s, s);
    Scalar zero;
    sc_clear(zero);
    sc_cmov(s, zero, !ret);
    sc_get_b32(seckey, s);
    memclear(&s, sizeof(s));
    return ret;
}

// Replaces the key with key + tweak mod n. A zero tweak is accepted and leaves the key as it was;
// a tweak of n or more fails. On failure the key is overwritten with zeros, so callers needing the
// old value must keep a copy.
int secp256k1_ec_seckey_tweak_add(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32) {
    (void)ctx;
    ZKP_ARG_CHECK(seckey != NULL);
    ZKP_ARG_CHECK(tweak32 != NULL);
    Scalar s, t;
    int overflow;
    int ret = sc_set_b32_seckey(s, seckey);
    sc_set_b32(t, tweak32, &overflow);
    ret &= !overflow;
    sc_add(s, s, t);
    // The sum can vanish for two valid inputs: key 5 with tweak n - 5 gives 0, which is no key.
    ret &= !sc_is_zero(s);
    Scalar zero;
    sc_clear(zero);
    sc_cmov(s, zero, !ret);
    sc_get_b32(seckey, s);
    memclear(&s, sizeof(s));
    memclear(&t, sizeof(t));
    return ret;
}

int secp256k1_ec_seckey_tweak_mul(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32) {
    (void)ctx;
    ZKP_ARG_CHECK(seckey != NULL);
    ZKP_ARG_CHECK(tweak32 != NULL);
    Scalar s, t;
    int overflow;
    int ret = sc_set_b32_seckey(s, seckey);
    sc_set_b32(t, tweak32, &overflow);
    // Without a short-circuit: the tweak may be secret.
    ret &= static_cast<int>(!overflow) & static_cast<int>(!sc_is_zero(t));
    // The product needs no zero test: n is prime, so two non-zero factors cannot give zero.
    sc_mul(s, s, t);
    Scalar zero;
    sc_clear(zero);
    sc_cmov(s, zero, !ret);
    sc_get_b32(seckey, s);
    memclear(&s, sizeof(s));
    memclear(&t, sizeof(t));
    return ret;
}

int secp256k1_ec_privkey_tweak_add(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32) {
    return secp256k1_ec_seckey_tweak_add(ctx, seckey, tweak32);
}

int secp256k1_ec_privkey_tweak_mul(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32) {
    return secp256k1_ec_seckey_tweak_mul(ctx, seckey, tweak32);
}

int secp256k1_ec_pubkey_parse(const secp256k1_context* ctx, secp256k1_pubkey* pubkey, const unsigned char* input,
                              size_t inputlen) {
    (void)ctx;
    ZKP_ARG_CHECK(pubkey != NULL);
    std::memset(pubkey, 0, sizeof(*pubkey));
    ZKP_ARG_CHECK(input != NULL);
    Ge q;
    Fe x, y;
    // Only x is given, so ge_set_xo solves for y with the parity the tag names, and fails when no
    // curve point has this x.
    if (inputlen == 33 && (input[0] == 0x02 || input[0] == 0x03)) {
        if (!fe_set_b32(x, input + 1)) return 0;
        if (!ge_set_xo(q, x, input[0] == 0x03)) return 0;
    } else if (inputlen == 65 && (input[0] == 0x04 || input[0] == 0x06 || input[0] == 0x07)) {
        if (!fe_set_b32(x, input + 1) || !fe_set_b32(y, input + 33)) return 0;
        ge_set_xy(q, x, y);
        // Tags 6 and 7 also state y's parity, which must agree: 6 with an odd y is rejected.
        if ((input[0] == 0x06 || input[0] == 0x07) && fe_is_odd(y) != (input[0] == 0x07)) return 0;
        // Here y came from the caller, so the curve equation has to be checked explicitly.
        if (!ge_is_valid_var(q)) return 0;
    } else {
        return 0;
    }
    pubkey_save(pubkey, q);
    return 1;
}

// *outputlen is the buffer's capacity on entry and the bytes written on return. It is read before
// being zeroed, and set to 33 or 65 only on success.
int secp256k1_ec_pubkey_serialize(const secp256k1_context* ctx, unsigned char* output, size_t* outputlen,
                                  const secp256k1_pubkey* pubkey, unsigned int flags) {
    ZKP_ARG_CHECK(outputlen != NULL);
    size_t len = (flags & 0x100) ? 33 : 65;
    ZKP_ARG_CHECK(*outputlen >= len);
    *outputlen = 0;
    ZKP_ARG_CHECK(output != NULL);
    std::memset(output, 0, len);
    ZKP_ARG_CHECK(pubkey != NULL);
    ZKP_ARG_CHECK((flags & 0xFF) == 0x2);
    Ge q;
    if (!pubkey_load(ctx, q, pubkey)) return 0;
    if (len == 33) {
        ge_serialize_compressed(output, q);
    } else {
        output[0] = 0x04;
        fe_get_b32(output + 1, q.x);
        fe_get_b32(output + 33, q.y);
    }
    *outputlen = len;
    return 1;
}

int secp256k1_ec_pubkey_create(const secp256k1_context* ctx, secp256k1_pubkey* pubkey, const unsigned char* seckey) {
    ZKP_ARG_CHECK(pubkey != NULL);
    std::memset(pubkey, 0, sizeof(*pubkey));
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    ZKP_ARG_CHECK(seckey != NULL);
    Scalar s;
    int ret = sc_set_b32_seckey(s, seckey);
    Scalar one;
    sc_set_int(one, 1);
    // An invalid key is swapped for 1, so the multiplication does the same work and cannot give
    // infinity. The resulting point is dropped, as ret stays 0 and pubkey remains zeroed.
    sc_cmov(s, one, !ret);
    Gep p;
    ecmult_gen_ctx(ctx, p, s);
    Ge q;
    ge_set_gep(q, p);
    memclear(&s, sizeof(s));
    // From here on validity and the point count as public, which permits the branch on ret.
    declassify(&ret, sizeof(ret));
    declassify(&q, sizeof(q));
    if (ret) pubkey_save(pubkey, q);
    return ret;
}

int secp256k1_ec_pubkey_negate(const secp256k1_context* ctx, secp256k1_pubkey* pubkey) {
    ZKP_ARG_CHECK(pubkey != NULL);
    Ge q;
    if (!pubkey_load(ctx, q, pubkey)) return 0;
    ge_neg(q, q);
    pubkey_save(pubkey, q);
    return 1;
}

int secp256k1_ec_pubkey_tweak_add(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                  const unsigned char* tweak32) {
    ZKP_ARG_CHECK(pubkey != NULL);
    ZKP_ARG_CHECK(tweak32 != NULL);
    Ge q;
    Scalar t;
    int overflow;
    sc_set_b32(t, tweak32, &overflow);
    if (overflow || !pubkey_load(ctx, q, pubkey)) {
        std::memset(pubkey, 0, sizeof(*pubkey));
        return 0;
    }
    Gej qj, r;
    gej_set_ge(qj, q);
    Scalar one;
    sc_set_int(one, 1);
    // Computes 1·P + t·G in variable time, so the tweak must not be secret here.
    ecmult_var(r, qj, one, t);
    // Happens when t·G is -P, for example P = 5·G with t = n - 5.
    if (r.infinity) {
        std::memset(pubkey, 0, sizeof(*pubkey));
        return 0;
    }
    ge_set_gej_var(q, r);
    pubkey_save(pubkey, q);
    return 1;
}

int secp256k1_ec_pubkey_tweak_mul(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                  const unsigned char* tweak32) {
    ZKP_ARG_CHECK(pubkey != NULL);
    ZKP_ARG_CHECK(tweak32 != NULL);
    Ge q;
    Scalar t;
    int overflow;
    sc_set_b32(t, tweak32, &overflow);
    // A bitwise or evaluates both tests each time, so only the combined outcome is revealed. With
    // t non-zero, a point of prime order cannot reach infinity, which is why the product is not
    // tested.
    int bad = overflow | sc_is_zero(t);
    declassify(&bad, sizeof(bad));
    if (bad || !pubkey_load(ctx, q, pubkey)) {
        std::memset(pubkey, 0, sizeof(*pubkey));
        return 0;
    }
    // The tweak may be secret (switch commitments), so multiply in constant time.
    Gep r;
    ecmult_const(r, q, t);
    ge_set_gep(q, r);
    memclear(&t, sizeof(t));
    declassify(&q, sizeof(q));
    pubkey_save(pubkey, q);
    return 1;
}

// out is zeroed before the inputs are read, so it must not be one of them.
int secp256k1_ec_pubkey_combine(const secp256k1_context* ctx, secp256k1_pubkey* out,
                                const secp256k1_pubkey* const* ins, size_t n) {
    ZKP_ARG_CHECK(out != NULL);
    std::memset(out, 0, sizeof(*out));
    ZKP_ARG_CHECK(n >= 1);
    ZKP_ARG_CHECK(ins != NULL);
    Gej acc;
    gej_set_infinity(acc);
    for (size_t i = 0; i < n; ++i) {
        Ge q;
        if (!pubkey_load(ctx, q, ins[i])) return 0;
        gej_add_ge_var(acc, acc, q);
    }
    // Only the final sum matters: P, -P, Q passes through infinity and still yields Q, while P, -P
    // alone fails.
    if (acc.infinity) return 0;
    Ge q;
    ge_set_gej_var(q, acc);
    pubkey_save(out, q);
    return 1;
}

int secp256k1_ecdsa_signature_parse_compact(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig,
                                            const unsigned char* input64) {
    (void)ctx;
    ZKP_ARG_CHECK(sig != NULL);
    ZKP_ARG_CHECK(input64 != NULL);
    Scalar r, s;
    int o1, o2;
    sc_set_b32(r, input64, &o1);
    sc_set_b32(s, input64 + 32, &o2);
    // Only values of n or more are refused; a zero r or s passes this parser.
    if (o1 || o2) {
        std::memset(sig->data, 0, 64);
        return 0;
    }
    // The object keeps the input encoding unchanged, so serializing is a plain copy.
    std::memcpy(sig->data, input64, 64);
    return 1;
}

int secp256k1_ecdsa_signature_serialize_compact(const secp256k1_context* ctx, unsigned char* output64,
                                                const secp256k1_ecdsa_signature* sig) {
    (void)ctx;
    ZKP_ARG_CHECK(output64 != NULL);
    ZKP_ARG_CHECK(sig != NULL);
    std::memcpy(output64, sig->data, 64);
    return 1;
}

int secp256k1_xonly_pubkey_parse(const secp256k1_context* ctx, secp256k1_xonly_pubkey* pubkey,
                                 const unsigned char* input32) {
    (void)ctx;
    ZKP_ARG_CHECK(pubkey != NULL);
    std::memset(pubkey, 0, sizeof(*pubkey));
    ZKP_ARG_CHECK(input32 != NULL);
    Fe x;
    Ge q;
    if (!fe_set_b32(x, input32)) return 0;
    // An x-only key stands for the point with even y. Storing y too spares later users the square
    // root.
    if (!ge_set_xo(q, x, false)) return 0;
    ge_to_bytes64(pubkey->data, q);
    return 1;
}

int secp256k1_xonly_pubkey_serialize(const secp256k1_context* ctx, unsigned char* output32,
                                     const secp256k1_xonly_pubkey* pubkey) {
    (void)ctx;
    ZKP_ARG_CHECK(output32 != NULL);
    std::memset(output32, 0, 32);
    ZKP_ARG_CHECK(pubkey != NULL);
    Ge q;
    ge_from_bytes64(q, pubkey->data);
    // Repeats pubkey_load's test, since that function takes the other key type.
    if (fe_is_zero(q.x)) illegal_callback("!secp256k1_fe_is_zero(&ge->x)");
    fe_get_b32(output32, q.x);
    return 1;
}

}  // namespace zkp
