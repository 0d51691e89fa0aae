// Generators: base points whose discrete logarithm to G nobody knows.
#pragma once

#include "secp256k1_zkp.h"

namespace zkp {

// 64 bytes: x then y of the affine point, big-endian.
struct secp256k1_generator {
    unsigned char data[64];
};

// The standard base point G and the value generator H of confidential transactions.
extern const secp256k1_generator secp256k1_generator_const_g;
extern const secp256k1_generator secp256k1_generator_const_h;
extern const secp256k1_generator* const secp256k1_generator_h;

// 33 bytes: 10 when y is a square modulo p, else 11; then x.
int secp256k1_generator_parse(const secp256k1_context* ctx, secp256k1_generator* gen, const unsigned char* input);
int secp256k1_generator_serialize(const secp256k1_context* ctx, unsigned char* output,
                                  const secp256k1_generator* gen);
// The generator derived from a 32-byte key, optionally plus blind·G.
int secp256k1_generator_generate(const secp256k1_context* ctx, secp256k1_generator* gen, const unsigned char* key32);
int secp256k1_generator_generate_blinded(const secp256k1_context* ctx, secp256k1_generator* gen,
                                         const unsigned char* key32, const unsigned char* blind32);

}  // namespace zkp
