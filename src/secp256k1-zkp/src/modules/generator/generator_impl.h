// Generator object load/store and derivation, shared with the other modules.
#pragma once

#include "secp256k1-zkp/src/group.h"
#include "secp256k1_generator.h"

namespace zkp::internal {

void generator_load(Ge& r, const secp256k1_generator* gen);
void generator_save(secp256k1_generator* gen, const Ge& a);
// Constant-time map of a field element to a curve point (Shallue-van de Woestijne).
void shallue_van_de_woestijne(Ge& r, const Fe& t);
// The two field elements hashed from key32 ("1st generation: ", "2nd generation: ");
// false when one is not below p.
bool generator_field_inputs(Fe* t2out, const unsigned char* key32);
// (-3t^2)·(t^2 + 8), whose inverse the map needs.
void svdw_denominator(Fe& den, const Fe& t);
// The map with the denominator's inverse given; vartime only for public inputs.
void svdw_with_inverse(Ge& r, const Fe& t, const Fe& inv, bool vartime);
// The generator derived from key32 (plus blind·G when blind is given), as a projective point.
void generator_derive(const secp256k1_context* ctx, Gep& r, const unsigned char* key32, const Scalar* blind);

}  // namespace zkp::internal
