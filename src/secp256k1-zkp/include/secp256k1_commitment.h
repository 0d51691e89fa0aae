// Pedersen commitments value·V + blind·B, blinding-factor sums and switch commitments.
#pragma once

#include <cstdint>

#include "secp256k1_generator.h"
#include "secp256k1_zkp.h"

namespace zkp {

// The first 33 bytes are used: 8 when y is a square modulo p, else 9; then x.
struct secp256k1_pedersen_commitment {
    unsigned char data[64];
};

int secp256k1_pedersen_commitment_parse(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit,
                                        const unsigned char* input);
int secp256k1_pedersen_commitment_serialize(const secp256k1_context* ctx, unsigned char* output,
                                            const secp256k1_pedersen_commitment* commit);
int secp256k1_pedersen_commit(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit,
                              const unsigned char* blind, uint64_t value, const secp256k1_generator* value_gen,
                              const secp256k1_generator* blind_gen);
int secp256k1_pedersen_blind_commit(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit,
                                    const unsigned char* blind, const unsigned char* value,
                                    const secp256k1_generator* value_gen, const secp256k1_generator* blind_gen);
int secp256k1_pedersen_commitment_to_pubkey(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                            const secp256k1_pedersen_commitment* commit);
// Sum of the first npositive factors minus the rest, modulo n.
int secp256k1_pedersen_blind_sum(const secp256k1_context* ctx, unsigned char* blind_out,
                                 const unsigned char* const* blinds, size_t n, size_t npositive);
int secp256k1_pedersen_commit_sum(const secp256k1_context* ctx, secp256k1_pedersen_commitment* commit_out,
                                  const secp256k1_pedersen_commitment* const* commits, size_t pcnt,
                                  const secp256k1_pedersen_commitment* const* ncommits, size_t ncnt);
int secp256k1_pedersen_verify_tally(const secp256k1_context* ctx, const secp256k1_pedersen_commitment* const* pos,
                                    size_t n_pos, const secp256k1_pedersen_commitment* const* neg, size_t n_neg);
// Overwrites the last blinding factor so that the values times their generator blinding
// factors plus the blinding factors balance.
int secp256k1_pedersen_blind_generator_blind_sum(const secp256k1_context* ctx, const uint64_t* value,
                                                 const unsigned char* const* generator_blind,
                                                 unsigned char* const* blinding_factor, size_t n_total,
                                                 size_t n_inputs);
// blind + SHA-256(commitment ‖ compressed(blind·switch_pubkey)) modulo n.
int secp256k1_blind_switch(const secp256k1_context* ctx, unsigned char* blind_switch, const unsigned char* blind,
                           uint64_t value, const secp256k1_generator* value_gen, const secp256k1_generator* blind_gen,
                           const secp256k1_pubkey* switch_pubkey);
int secp256k1_ec_privkey_tweak_inv(const secp256k1_context* ctx, unsigned char* seckey);
int secp256k1_ec_privkey_tweak_neg(const secp256k1_context* ctx, unsigned char* seckey);

}  // namespace zkp
