// The Bulletproof generator table: n derived generators (G vector, then H vector) and a
// blinding generator at entry n.
#pragma once

#include "secp256k1_generator.h"
#include "secp256k1_zkp.h"

namespace zkp {

struct secp256k1_bulletproof_generators;

secp256k1_bulletproof_generators* secp256k1_bulletproof_generators_create(const secp256k1_context* ctx,
                                                                          const secp256k1_generator* blinding_gen,
                                                                          size_t n);
void secp256k1_bulletproof_generators_destroy(const secp256k1_context* ctx, secp256k1_bulletproof_generators* gen);

}  // namespace zkp
