#include <cstring>
#include <new>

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
    if (!ret->gens || !ret->blinding_gen) {
        delete[] ret->gens;
        delete ret->blinding_gen;
        delete ret;
        error_callback("Out of memory");
    }

    // Seeded with G.x ‖ G.y; every entry is the generator derived from the next 32 bytes.
    unsigned char seed[64];
    ge_to_bytes64(seed, GE_G);
    Rfc6979HmacSha256 rng(seed, sizeof(seed));
    for (size_t i = 0; i < n; ++i) {
        unsigned char tmp[32];
        secp256k1_generator gen;
        rng.Generate(tmp, 32);
        ZKP_CHECK(FILE_NAME, secp256k1_generator_generate(ctx, &gen, tmp));
        generator_load(ret->gens[i], &gen);
    }
    generator_load(ret->gens[n], blinding_gen);
    *ret->blinding_gen = *blinding_gen;
    return ret;
}

void secp256k1_bulletproof_generators_destroy(const secp256k1_context* ctx, secp256k1_bulletproof_generators* gen) {
    (void)ctx;
    if (!gen) return;
    delete[] gen->gens;
    delete gen->blinding_gen;
    delete gen;
}

}  // namespace zkp
