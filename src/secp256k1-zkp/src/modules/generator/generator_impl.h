// Generator object load/store and derivation, shared with the other modules.
#pragma once

#include "secp256k1-zkp/src/group.h"
#include "secp256k1_generator.h"

namespace zkp::internal {

void generator_load(Ge& r, const secp256k1_generator* gen);
void generator_save(secp256k1_generator* gen, const Ge& a);
// Constant-time map of a field element to a curve point (Shallue-van de Woestijne).
void shallue_van_de_woestijne(Ge& r, const Fe& t);
// The generator derived from key32 (plus blind·G when blind is given), as a projective point.
void generator_derive(const secp256k1_context* ctx, Gep& r, const unsigned char* key32, const Scalar* blind);

}  // namespace zkp::internal
