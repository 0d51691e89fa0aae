/*
 * Builds, lazily extends and frees the generator table that provers and verifiers share. Creation
 * draws 32 bytes per vector point from a stream seeded only with the group generator, so entry i
 * comes out the same whatever the table's size, and the caller's blinding generator goes last. The
 * precomputed multiples are attached later through an atomic pointer, by whichever thread first
 * publishes a copy. Destruction frees both parts, so no other thread may still be using the table
 * by then.
 */
#include <cstring>
#include <new>
#include <vector>

#include "secp256k1-zkp/src/hash.h"
#include "secp256k1-zkp/src/modules/bulletproofs/generators_impl.h"
#include "secp256k1-zkp/src/modules/generator/generator_impl.h"
#include "secp256k1-zkp/src/util.h"

namespace zkp {

using namespace internal;

namespace {
constexpr const char* FILE_NAME = "src/modules/bulletproofs/main_impl";
}

secp256k1_bulletproof_generators* secp256k1_bulletproof_generators_create(const secp256k1_context* ctx,
                                                                          const secp256k1_generator* blinding_gen,
                                                                          size_t n) {
    if (!blinding_gen) {
        illegal_callback("blinding_gen != NULL");
    }
    auto* ret = new (std::nothrow) secp256k1_bulletproof_generators;
    if (!ret) error_callback("Out of memory");
    ret->n = n;
    ret->gens = new (std::nothrow) Ge[n + 1];
    ret->blinding_gen = new (std::nothrow) secp256k1_generator;
    // Either allocation may have failed alone; deleting a null pointer does nothing, so one path
    // covers both cases.
    if (!ret->gens || !ret->blinding_gen) {
        delete[] ret->gens;
        delete ret->blinding_gen;
        delete ret;
        error_callback("Out of memory");
    }

    // Seeded with G.x ‖ G.y; entry i is the generator derived from the i-th 32-byte draw.
    // The keys are public, so the derivations share their inversions and take the first
    // candidate of the map that lifts; the points are those of secp256k1_generator_generate.
    unsigned char seed[64];
    ge_to_bytes64(seed, GE_G);
    Rfc6979HmacSha256 rng(seed, sizeof(seed));
    std::vector<Fe> t, den, inv;
    std::vector<Gej> sums;
    std::vector<Fe> zs, zi;
    try {
        t.resize(2 * n);
        den.resize(2 * n);
        inv.resize(2 * n);
        sums.resize(n);
        zs.resize(n);
        zi.resize(n);
    } catch (const std::bad_alloc&) {
        // The table is complete enough for the normal destructor here: both arrays exist and the
        // multiples pointer is still null.
        secp256k1_bulletproof_generators_destroy(ctx, ret);
        error_callback("Out of memory");
    }
    // Each draw yields two field elements, so generator i owns slots 2i and 2i+1. Generator 3, for
    // example, uses t[6] and t[7], and the later loops rely on that pairing.
    for (size_t i = 0; i < n; ++i) {
        unsigned char tmp[32];
        rng.Generate(tmp, 32);
        if (!generator_field_inputs(&t[2 * i], tmp)) {
            check_failed(FILE_NAME, __LINE__, "secp256k1_generator_generate(ctx, &gen, tmp)");
        }
    }
    for (size_t k = 0; k < 2 * n; ++k) svdw_denominator(den[k], t[k]);
    fe_inv_all_var(inv.data(), den.data(), den.size());
    for (size_t i = 0; i < n; ++i) {
        Ge p1, p2;
        svdw_with_inverse(p1, t[2 * i], inv[2 * i], true);
        svdw_with_inverse(p2, t[2 * i + 1], inv[2 * i + 1], true);
        gej_set_ge(sums[i], p1);
        gej_add_ge_var(sums[i], sums[i], p2);
        zs[i] = sums[i].z;
    }
    // A second batch inversion, now of the z coordinates of the sums, brings all the points to
    // affine form.
    fe_inv_all_var(zi.data(), zs.data(), n);
    for (size_t i = 0; i < n; ++i) ge_set_gej_zinv(ret->gens[i], sums[i], zi[i]);
    generator_load(ret->gens[n], blinding_gen);
    *ret->blinding_gen = *blinding_gen;
    return ret;
}

namespace internal {
const FixedPoints* bulletproof_fixed_points(const secp256k1_bulletproof_generators* gens) {
    FixedPoints* have = gens->fixed.load(std::memory_order_acquire);
    if (have) return have;
    // Concurrent first users may each build a copy; one is kept.
    FixedPoints* made = fixed_points_create(gens->gens, gens->n);
    if (!made) return nullptr;
    // If another thread published first, the failed exchange writes its pointer into have, so this
    // copy is destroyed and the winner's is returned. The release half makes the finished table
    // visible to threads that load it with acquire.
    if (gens->fixed.compare_exchange_strong(have, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return made;
    }
    fixed_points_destroy(made);
    return have;
}
}  // namespace internal

void secp256k1_bulletproof_generators_destroy(const secp256k1_context* ctx, secp256k1_bulletproof_generators* gen) {
    (void)ctx;
    if (!gen) return;
    fixed_points_destroy(gen->fixed.load());
    delete[] gen->gens;
    delete gen->blinding_gen;
    delete gen;
}

}  // namespace zkp
