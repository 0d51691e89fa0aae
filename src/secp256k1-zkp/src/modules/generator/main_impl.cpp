/*
 * Turns 32-byte keys into curve points and moves generators between their 64-byte in-memory form
 * and a 33-byte serialized form. A key is hashed under two prefixes, each hash becomes a field
 * element, each element is mapped to the curve, and the two points are summed. Both public
 * generate functions run through generator_derive and differ in where that sum starts: at
 * infinity, or at blind·G. The map is split around its one field inversion: svdw_denominator gives
 * the value to invert, and svdw_with_inverse takes that inverse and finishes the point.
 */
#include <cstring>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/generator/generator_impl.h"
#include "secp256k1-zkp/src/util.h"

namespace zkp {

const secp256k1_generator secp256k1_generator_const_g = {{
    0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
    0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98,
    0x48, 0x3a, 0xda, 0x77, 0x26, 0xa3, 0xc4, 0x65, 0x5d, 0xa4, 0xfb, 0xfc, 0x0e, 0x11, 0x08, 0xa8,
    0xfd, 0x17, 0xb4, 0x48, 0xa6, 0x85, 0x54, 0x19, 0x9c, 0x47, 0xd0, 0x8f, 0xfb, 0x10, 0xd4, 0xb8}};

const secp256k1_generator secp256k1_generator_const_h = {{
    0x50, 0x92, 0x9b, 0x74, 0xc1, 0xa0, 0x49, 0x54, 0xb7, 0x8b, 0x4b, 0x60, 0x35, 0xe9, 0x7a, 0x5e,
    0x07, 0x8a, 0x5a, 0x0f, 0x28, 0xec, 0x96, 0xd5, 0x47, 0xbf, 0xee, 0x9a, 0xce, 0x80, 0x3a, 0xc0,
    0x31, 0xd3, 0xc6, 0x86, 0x39, 0x73, 0x92, 0x6e, 0x04, 0x9e, 0x63, 0x7c, 0xb1, 0xb5, 0xf4, 0x0a,
    0x36, 0xda, 0xc2, 0x8a, 0xf1, 0x76, 0x69, 0x68, 0xc3, 0x0c, 0x23, 0x13, 0xf3, 0xa3, 0x89, 0x04}};

// Callers pass this pointer like any other generator, so the constant has to be in the 64-byte
// form that generator_load reads, not the 33-byte serialized one.
const secp256k1_generator* const secp256k1_generator_h = &secp256k1_generator_const_h;

namespace internal {

namespace {
constexpr const char* FILE_NAME = "src/modules/generator/main_impl";

// A square root of -3 and (c - 1) / 2.
constexpr Fe SVDW_C = fe_const(0x0A2D2BA93507F1DFULL, 0x233770C2A797962CULL, 0xC61F6D15DA14ECD4ULL, 0x7D8D27AE1CD5F852ULL);
// Tied to SVDW_C by 2D + 1 = C, which makes D a cube root of 1 (D^2 + D + 1 = 0). The candidates
// in svdw_with_inverse rely on this relation.
constexpr Fe SVDW_D = fe_const(0x851695D49A83F8EFULL, 0x919BB86153CBCB16ULL, 0x630FB68AED0A766AULL, 0x3EC693D68E6AFA40ULL);
}  // namespace

void generator_load(Ge& r, const secp256k1_generator* gen) { ge_from_bytes64(r, gen->data); }

void generator_save(secp256k1_generator* gen, const Ge& a) { ge_to_bytes64(gen->data, a); }

// Multiplies the map's two denominators, so a single inversion covers both. For t = 1: s = 9,
// -3t^2 = -3 and den = -27.
void svdw_denominator(Fe& den, const Fe& t) {
    Fe t2, s, m3t2;
    fe_sqr(t2, t);
    fe_add(s, t2, Fe{{8, 0, 0, 0}});
    fe_mul_int(m3t2, t2, 3);
    fe_neg(m3t2, m3t2);
    fe_mul(den, m3t2, s);
}

void svdw_with_inverse(Ge& r, const Fe& t, const Fe& inv, bool vartime) {
    Fe t2, s, ct2, m3t2, inv_s, inv_m3t2;
    fe_sqr(t2, t);
    fe_add(s, t2, Fe{{8, 0, 0, 0}});
    fe_mul(ct2, SVDW_C, t2);
    fe_mul_int(m3t2, t2, 3);
    fe_neg(m3t2, m3t2);
    // inv = 1 / ((-3t^2)·s) serves both denominators.
    fe_mul(inv_s, inv, m3t2);
    // Multiplying inv by one factor cancels it and leaves the inverse of the other. With t = 1,
    // inv = -1/27, inv_s = 1/9 and inv_m3t2 = -1/3.
    fe_mul(inv_m3t2, inv, s);

    // In closed form x1 = D - C·t^2/s, x2 = -(x1 + 1) and x3 = 1 - s^2/(3t^2); for t = 1 the last
    // is 1 - 81/3 = -26.
    Fe ds, x1, x2, x3, tmp;
    fe_mul(ds, SVDW_D, s);
    fe_sub(tmp, ds, ct2);
    fe_mul(x1, tmp, inv_s);
    fe_sub(tmp, ct2, s);
    fe_sub(tmp, tmp, ds);
    fe_mul(x2, tmp, inv_s);
    fe_sqr(tmp, s);
    fe_add(tmp, tmp, m3t2);
    fe_mul(x3, tmp, inv_m3t2);

    if (vartime) {
        // Public input: stop at the first candidate that lifts.
        if (!ge_set_xquad(r, x1) && !ge_set_xquad(r, x2)) ge_set_xquad(r, x3);
    } else {
        // All three candidates are lifted whatever the outcome. The moves run from last to first,
        // so x1 wins over x2 and x2 over x3, the same choice as the branch above makes.
        Ge p1, p2, p3;
        bool ok1 = ge_set_xquad(p1, x1);
        bool ok2 = ge_set_xquad(p2, x2);
        ge_set_xquad(p3, x3);
        r = p3;
        ge_cmov(r, p2, ok2);
        ge_cmov(r, p1, ok1);
    }
    // The candidates depend only on t^2, so t and -t share an x. The parity of t picks the sign of
    // y, which makes their points opposite.
    Fe ny;
    fe_neg(ny, r.y);
    fe_cmov(r.y, ny, fe_is_odd(t));
    r.infinity = false;
}

void shallue_van_de_woestijne(Ge& r, const Fe& t) {
    Fe den, inv;
    svdw_denominator(den, t);
    fe_inv(inv, den);
    svdw_with_inverse(r, t, inv, false);
}

bool generator_field_inputs(Fe* t2out, const unsigned char* key32) {
    static const unsigned char prefix1[16] = {'1', 's', 't', ' ', 'g', 'e', 'n', 'e', 'r', 'a', 't', 'i', 'o', 'n', ':', ' '};
    static const unsigned char prefix2[16] = {'2', 'n', 'd', ' ', 'g', 'e', 'n', 'e', 'r', 'a', 't', 'i', 'o', 'n', ':', ' '};
    int ok = 1;
    int i = 0;
    for (const unsigned char* prefix : {prefix1, prefix2}) {
        unsigned char u[32];
        Sha256Hasher h;
        h.Update(prefix, 16).Update(key32, 32).Finish(u);
        // Accumulates without leaving the loop, so both elements are computed even when the first
        // is out of range.
        ok &= fe_set_b32(t2out[i++], u);
        memclear(u, sizeof(u));
    }
    return ok;
}

void generator_derive(const secp256k1_context* ctx, Gep& r, const unsigned char* key32, const Scalar* blind) {
    if (blind) {
        ecmult_gen_ctx(ctx, r, *blind);
    } else {
        // Infinity is the neutral element, so without a blind the result is just the sum of the
        // two mapped points.
        gep_set_infinity(r);
    }
    Fe t[2];
    int ret = generator_field_inputs(t, key32);
    declassify(&ret, sizeof(ret));
    ZKP_CHECK(FILE_NAME, ret);
    for (const Fe& ti : t) {
        Ge p;
        shallue_van_de_woestijne(p, ti);
        Gep q;
        gep_set_ge(q, p);
        gep_add(r, r, q);
    }
}

}  // namespace internal

using namespace internal;

int secp256k1_generator_parse(const secp256k1_context* ctx, secp256k1_generator* gen, const unsigned char* input) {
    (void)ctx;
    ZKP_ARG_CHECK(gen != NULL);
    ZKP_ARG_CHECK(input != NULL);
    Ge p;
    // gen is left untouched when the bytes do not parse. The value 10 has to match the one in
    // secp256k1_generator_serialize for a round trip.
    if (!ge_parse_xquad33(p, input, 10)) return 0;
    generator_save(gen, p);
    return 1;
}

int secp256k1_generator_serialize(const secp256k1_context* ctx, unsigned char* output,
                                  const secp256k1_generator* gen) {
    (void)ctx;
    ZKP_ARG_CHECK(output != NULL);
    ZKP_ARG_CHECK(gen != NULL);
    Ge p;
    generator_load(p, gen);
    ge_serialize_xquad33(output, p, 10);
    return 1;
}

int secp256k1_generator_generate(const secp256k1_context* ctx, secp256k1_generator* gen, const unsigned char* key32) {
    ZKP_ARG_CHECK(gen != NULL);
    ZKP_ARG_CHECK(key32 != NULL);
    Gep r;
    // No blind means no multiplication of G, which is why this function does not require the
    // ecmult_gen context that the blinded one checks.
    generator_derive(ctx, r, key32, nullptr);
    Ge a;
    ge_set_gep(a, r);
    generator_save(gen, a);
    return 1;
}

int secp256k1_generator_generate_blinded(const secp256k1_context* ctx, secp256k1_generator* gen,
                                         const unsigned char* key32, const unsigned char* blind32) {
    ZKP_ARG_CHECK(gen != NULL);
    ZKP_ARG_CHECK(key32 != NULL);
    ZKP_ARG_CHECK(blind32 != NULL);
    ZKP_ARG_CHECK(secp256k1_ecmult_gen_context_is_built(&ctx->ecmult_gen_ctx));
    Scalar b;
    int overflow;
    sc_set_b32(b, blind32, &overflow);
    declassify(&overflow, sizeof(overflow));
    // A blinding factor is specified below n; refuse one that is not.
    if (overflow) return 0;
    Gep r;
    generator_derive(ctx, r, key32, &b);
    // The blinding factor is secret and is not needed once the point has been derived.
    memclear(&b, sizeof(b));
    Ge a;
    ge_set_gep(a, r);
    generator_save(gen, a);
    return 1;
}

}  // namespace zkp
