/*
 * Builds, adds and converts commitments value·V + blind·B, and does the scalar arithmetic that
 * makes their blinding factors balance. An object keeps a prefix and an x coordinate;
 * commitment_load and commitment_save translate between it and a curve point. Functions that
 * handle secret scalars collect failures in flags and declassify them before branching on them.
 * sum_commitments and its two callers use variable-time addition, which suits commitments because
 * they are public.
 */
#include <cstring>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/commitment/commitment_impl.h"
#include "secp256k1-zkp/src/modules/generator/generator_impl.h"
#include "secp256k1-zkp/src/util.h"
#include "secp256k1_commitment.h"

namespace zkp {
namespace internal {

void commitment_load(Ge& r, const secp256k1_pedersen_commitment* commit) {
    Fe x;
    // The results go unchecked because commitment_save wrote x from a valid point; an object
    // filled in some other way would break this.
    fe_set_b32(x, commit->data + 1);
    ge_set_xquad(r, x);
    Fe ny;
    fe_neg(ny, r.y);
    // Prefix 9 has its low bit set and takes -y, while 8 keeps y.
    fe_cmov(r.y, ny, commit->data[0] & 1);
}

void commitment_save(secp256k1_pedersen_commitment* commit, const Ge& a) {
    std::memset(commit->data, 0, sizeof(commit->data));
    ge_serialize_xquad33(commit->data, a, 8);
}

namespace {

// Replaces a 32-byte secret key by a function of it in place. A key not below n leaves
// zeros and fails.
template <typename Op>
int privkey_replace(unsigned char* seckey, Op op) {
    Scalar s;
    int overflow;
    sc_set_b32(s, seckey, &overflow);
    // The key has been read by now, so clearing the buffer loses nothing. op runs even on
    // overflow, and the outcome affects control flow only after declassify.
    std::memset(seckey, 0, 32);
    op(s);
    declassify(&overflow, sizeof(overflow));
    if (!overflow) sc_get_b32(seckey, s);
    memclear(&s, sizeof(s));
    return !overflow;
}

// gen·k in constant time, with the fixed-base table when the generator is G.
void mul_generator(Gep& r, const Ge& gen, const Scalar& k) {
    // The branch depends on the generator alone, never on k, which is the secret.
    if (ge_is_g(gen)) {
        ecmult_gen_plain(r, k);
    } else {
        ecmult_const(r, gen, k);
    }
}

// value·V + blind·B; false at infinity.
bool pedersen_point(Ge& out, const Scalar& blind, const Scalar& value, const secp256k1_generator* value_gen,
                    const secp256k1_generator* blind_gen) {
    // A value of 0 leaves blind·B and a blind of 0 leaves value·V. When both are 0, or the two
    // terms cancel, the sum is infinity, which has no x coordinate to store.
    Ge vg, bg;
    generator_load(vg, value_gen);
    generator_load(bg, blind_gen);
    Gep a, b;
    mul_generator(a, vg, value);
    mul_generator(b, bg, blind);
    gep_add(a, a, b);
    ge_set_gep(out, a);
    return !out.infinity;
}

}  // namespace
}  // namespace internal

using namespace internal;

int secp256k1_pedersen_commitment_parse(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit,
                                        const unsigned char* input) {
    (void)ctx;
    ZKP_ARG_CHECK(commit != NULL);
    ZKP_ARG_CHECK(input != NULL);
    Ge p;
    // On failure commit keeps its old content.
    if (!ge_parse_xquad33(p, input, 8)) return 0;
    commitment_save(commit, p);
    return 1;
}

int secp256k1_pedersen_commitment_serialize(const secp256k1_context* ctx, unsigned char* output,
                                            const secp256k1_pedersen_commitment* commit) {
    (void)ctx;
    ZKP_ARG_CHECK(output != NULL);
    ZKP_ARG_CHECK(commit != NULL);
    Ge p;
    commitment_load(p, commit);
    ge_serialize_xquad33(output, p, 8);
    return 1;
}

int secp256k1_pedersen_commit(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit,
                              const unsigned char* blind, uint64_t value, const secp256k1_generator* value_gen,
                              const secp256k1_generator* blind_gen) {
    (void)ctx;
    ZKP_ARG_CHECK(commit != NULL);
    ZKP_ARG_CHECK(blind != NULL);
    ZKP_ARG_CHECK(value_gen != NULL);
    ZKP_ARG_CHECK(blind_gen != NULL);
    Scalar r, v;
    int overflow;
    sc_set_b32(r, blind, &overflow);
    sc_set_int(v, value);
    Ge p;
    bool ok = pedersen_point(p, r, v, value_gen, blind_gen);
    // & evaluates both sides where && would branch on a secret. A blind not below n fails although
    // a point was computed from it, and commit is then left unwritten.
    int ret = static_cast<int>(ok) & !overflow;
    declassify(&ret, sizeof(ret));
    if (ret) commitment_save(commit, p);
    memclear(&r, sizeof(r));
    memclear(&v, sizeof(v));
    return ret;
}

// Takes the value as a 32-byte big-endian scalar, not a 64-bit integer, so it can be out of range
// like the blind and has an overflow flag of its own.
int secp256k1_pedersen_blind_commit(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit,
                                    const unsigned char* blind, const unsigned char* value,
                                    const secp256k1_generator* value_gen, const secp256k1_generator* blind_gen) {
    (void)ctx;
    ZKP_ARG_CHECK(commit != NULL);
    ZKP_ARG_CHECK(blind != NULL);
    ZKP_ARG_CHECK(value != NULL);
    ZKP_ARG_CHECK(value_gen != NULL);
    ZKP_ARG_CHECK(blind_gen != NULL);
    Scalar r, v;
    int o1, o2;
    sc_set_b32(r, blind, &o1);
    sc_set_b32(v, value, &o2);
    Ge p;
    bool ok = pedersen_point(p, r, v, value_gen, blind_gen);
    int ret = static_cast<int>(ok) & !o1 & !o2;
    declassify(&ret, sizeof(ret));
    if (ret) commitment_save(commit, p);
    memclear(&r, sizeof(r));
    memclear(&v, sizeof(v));
    return ret;
}

int secp256k1_pedersen_commitment_to_pubkey(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                            const secp256k1_pedersen_commitment* commit) {
    (void)ctx;
    ZKP_ARG_CHECK(pubkey != NULL);
    // Cleared before commit is checked, so a null commit leaves a zeroed key and no stale bytes.
    std::memset(pubkey, 0, sizeof(*pubkey));
    ZKP_ARG_CHECK(commit != NULL);
    Ge p;
    commitment_load(p, commit);
    pubkey_save(pubkey, p);
    return 1;
}

// Adds the first npositive factors and subtracts the rest modulo n: for n = 3 and npositive = 2,
// b0 + b1 - b2. With n = 0 the sum is zero and the call succeeds.
int secp256k1_pedersen_blind_sum(const secp256k1_context* ctx, unsigned char* blind_out,
                                 const unsigned char* const* blinds, size_t n, size_t npositive) {
    (void)ctx;
    ZKP_ARG_CHECK(blind_out != NULL);
    ZKP_ARG_CHECK(blinds != NULL);
    ZKP_ARG_CHECK(npositive <= n);
    Scalar acc, x;
    sc_clear(acc);
    int overflow_any = 0;
    for (size_t i = 0; i < n; ++i) {
        int overflow;
        sc_set_b32(x, blinds[i], &overflow);
        // A factor out of range does not stop the loop; it only makes the call fail at the end,
        // with blind_out unwritten.
        overflow_any |= overflow;
        sc_cond_negate(x, i >= npositive);
        sc_add(acc, acc, x);
    }
    int ret = !overflow_any;
    declassify(&ret, sizeof(ret));
    if (ret) sc_get_b32(blind_out, acc);
    memclear(&acc, sizeof(acc));
    memclear(&x, sizeof(x));
    return ret;
}

namespace {
// Computes the sum of pos less the sum of neg. The negatives are added first and turned round
// together, which takes a single negation; with the positives added earlier, their sign would flip
// too.
void sum_commitments(Gej& acc, const secp256k1_pedersen_commitment* const* pos, size_t npos,
                     const secp256k1_pedersen_commitment* const* neg, size_t nneg) {
    gej_set_infinity(acc);
    for (size_t i = 0; i < nneg; ++i) {
        Ge p;
        commitment_load(p, neg[i]);
        gej_add_ge_var(acc, acc, p);
    }
    gej_neg(acc, acc);
    for (size_t i = 0; i < npos; ++i) {
        Ge p;
        commitment_load(p, pos[i]);
        gej_add_ge_var(acc, acc, p);
    }
}
}  // namespace

int secp256k1_pedersen_commit_sum(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit_out,
                                  const secp256k1_pedersen_commitment* const* commits, size_t pcnt,
                                  const secp256k1_pedersen_commitment* const* ncommits, size_t ncnt) {
    (void)ctx;
    ZKP_ARG_CHECK(!pcnt || (commits != NULL));
    ZKP_ARG_CHECK(!ncnt || (ncommits != NULL));
    ZKP_ARG_CHECK(commit_out != NULL);
    Gej acc;
    sum_commitments(acc, commits, pcnt, ncommits, ncnt);
    // Commitments that cancel out, or two empty lists, give infinity, which an object cannot hold.
    if (acc.infinity) return 0;
    Ge p;
    ge_set_gej_var(p, acc);
    commitment_save(commit_out, p);
    return 1;
}

// Succeeds when both sides add up to the same point, as they do when the values under each
// generator and the blinding factors balance. Two empty lists count as balanced.
int secp256k1_pedersen_verify_tally(const secp256k1_context* ctx, const secp256k1_pedersen_commitment* const* pos,
                                    size_t n_pos, const secp256k1_pedersen_commitment* const* neg, size_t n_neg) {
    (void)ctx;
    ZKP_ARG_CHECK(!n_pos || (pos != NULL));
    ZKP_ARG_CHECK(!n_neg || (neg != NULL));
    Gej acc;
    sum_commitments(acc, pos, n_pos, neg, n_neg);
    return acc.infinity ? 1 : 0;
}

// Adjusts the last blinding factor so that the sum of value·generator_blind + blinding_factor,
// taken negative for the first n_inputs entries, becomes zero. An input (5, 2, 3) and an output
// (5, 1, 4) give -13 + 9 = -4, so the last factor becomes 4 + 4 = 8, and 5 + 8 matches 13.
int secp256k1_pedersen_blind_generator_blind_sum(const secp256k1_context* ctx, const uint64_t* value,
                                                 const unsigned char* const* generator_blind,
                                                 unsigned char* const* blinding_factor, size_t n_total,
                                                 size_t n_inputs) {
    (void)ctx;
    ZKP_ARG_CHECK(n_total == 0 || value != NULL);
    ZKP_ARG_CHECK(n_total == 0 || generator_blind != NULL);
    ZKP_ARG_CHECK(n_total == 0 || blinding_factor != NULL);
    // At least one entry must follow the inputs. The last one then counts as positive, so taking
    // the sum off it cancels the sum, and n_total - 1 cannot wrap.
    ZKP_ARG_CHECK(n_total > n_inputs);
    Scalar sum, addend, gb, bf;
    sc_clear(sum);
    int overflow_any = 0;
    for (size_t i = 0; i < n_total; ++i) {
        int o1, o2;
        sc_set_int(addend, value[i]);
        sc_set_b32(gb, generator_blind[i], &o1);
        sc_set_b32(bf, blinding_factor[i], &o2);
        overflow_any |= o1 | o2;
        sc_mul(addend, addend, gb);
        sc_add(addend, addend, bf);
        sc_cond_negate(addend, i < n_inputs);
        sc_add(sum, sum, addend);
    }
    int ret = !overflow_any;
    declassify(&ret, sizeof(ret));
    if (ret) {
        // The last blinding factor absorbs the imbalance.
        sc_set_b32(bf, blinding_factor[n_total - 1], nullptr);
        sc_sub(bf, bf, sum);
        sc_get_b32(blinding_factor[n_total - 1], bf);
    }
    memclear(&sum, sizeof(sum));
    memclear(&addend, sizeof(addend));
    memclear(&gb, sizeof(gb));
    memclear(&bf, sizeof(bf));
    return ret;
}

// Writes blind + SHA-256(C ‖ blind·J) modulo n, where C is the commitment to value under blind and
// J the switch key, each serialized to 33 bytes.
int secp256k1_blind_switch(const secp256k1_context* ctx, unsigned char* blind_switch, const unsigned char* blind,
                           uint64_t value, const secp256k1_generator* value_gen, const secp256k1_generator* blind_gen,
                           const secp256k1_pubkey* switch_pubkey) {
    ZKP_ARG_CHECK(blind_switch != NULL);
    ZKP_ARG_CHECK(blind != NULL);
    ZKP_ARG_CHECK(value_gen != NULL);
    ZKP_ARG_CHECK(blind_gen != NULL);
    ZKP_ARG_CHECK(switch_pubkey != NULL);
    secp256k1_pedersen_commitment commit;
    // This also refuses a blind not below n before it is multiplied with J.
    if (!secp256k1_pedersen_commit(ctx, &commit, blind, value, value_gen, blind_gen)) return 0;
    unsigned char buf[66];
    secp256k1_pedersen_commitment_serialize(ctx, buf, &commit);
    // blind·J in constant time: the product stays secret, so it is serialized here
    // rather than handed out as a public key.
    Ge j;
    pubkey_load(ctx, j, switch_pubkey);
    Scalar r;
    int overflow;
    sc_set_b32(r, blind, &overflow);
    int zero = sc_is_zero(r);
    declassify(&zero, sizeof(zero));
    // Zero times J is infinity, which has no compressed form. A zero blind can get this far
    // because a nonzero value still gives a valid commitment.
    if (zero) return 0;
    Gep jr;
    ecmult_const(jr, j, r);
    Ge tweaked;
    ge_set_gep(tweaked, jr);
    ge_serialize_compressed(buf + 33, tweaked);
    unsigned char h[32];
    sha256(h, buf, sizeof(buf));
    Scalar hs;
    int o1;
    sc_set_b32(hs, h, &o1);
    sc_add(r, r, hs);
    // A hash not below n is refused, not reduced, and blind_switch then stays unwritten.
    int ret = !o1 & !overflow;
    declassify(&ret, sizeof(ret));
    if (ret) sc_get_b32(blind_switch, r);
    memclear(&r, sizeof(r));
    memclear(&hs, sizeof(hs));
    memclear(h, sizeof(h));
    memclear(buf, sizeof(buf));
    memclear(&tweaked, sizeof(tweaked));
    return ret;
}

// Replaces the key k by k^-1 modulo n, so a second call brings a nonzero k back.
int secp256k1_ec_privkey_tweak_inv(const secp256k1_context* ctx, unsigned char* seckey) {
    (void)ctx;
    ZKP_ARG_CHECK(seckey != NULL);
    return privkey_replace(seckey, [](Scalar& s) { sc_inverse(s, s); });
}

// Replaces the key k by n - k, which turns 1 into n - 1 and leaves 0 as it is.
int secp256k1_ec_privkey_tweak_neg(const secp256k1_context* ctx, unsigned char* seckey) {
    (void)ctx;
    ZKP_ARG_CHECK(seckey != NULL);
    return privkey_replace(seckey, [](Scalar& s) { sc_negate(s, s); });
}

}  // namespace zkp
