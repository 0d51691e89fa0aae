// Bulletproof range proofs: the generator table, proving (one party or three multi-party
// steps), rewinding with the proof nonce, and verification of one proof or a batch.
#pragma once

#include <cstdint>

#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"
#include "secp256k1_zkp.h"

namespace zkp {

// n derived generators (G vector, then H vector) and a blinding generator at entry n.
struct secp256k1_bulletproof_generators;

secp256k1_bulletproof_generators* secp256k1_bulletproof_generators_create(const secp256k1_context* ctx,
                                                                          const secp256k1_generator* blinding_gen,
                                                                          size_t n);
void secp256k1_bulletproof_generators_destroy(const secp256k1_context* ctx, secp256k1_bulletproof_generators* gen);

// Proves that each value lies in [min_value, min_value + 2^nbits). Four modes:
// - one party: proof and plen given, tau_x, t_one, t_two and commits null;
// - multi-party step 1: t_one, t_two, commits and private_nonce given: writes this
//   party's shares of T1 and T2;
// - step 2: tau_x as well, with t_one and t_two holding the summed shares: writes this
//   party's share of tau_x;
// - step 3: everything, with tau_x holding the summed shares: writes the proof.
// plen is the buffer's capacity in and the proof's length out.
int secp256k1_bulletproof_rangeproof_prove(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                           const secp256k1_bulletproof_generators* gens, unsigned char* proof,
                                           size_t* plen, unsigned char* tau_x, secp256k1_pubkey* t_one,
                                           secp256k1_pubkey* t_two, const uint64_t* value, const uint64_t* min_value,
                                           const unsigned char* const* blind,
                                           const secp256k1_pedersen_commitment* const* commits, size_t n_commits,
                                           const secp256k1_generator* value_gen, size_t nbits,
                                           const unsigned char* nonce, const unsigned char* private_nonce,
                                           const unsigned char* extra_commit, size_t extra_commit_len,
                                           const unsigned char* message);

// Recovers value, blinding factor and (when message is not null) the 20-byte message of a
// one-commitment proof made with this nonce. The result is not checked against the
// commitment.
int secp256k1_bulletproof_rangeproof_rewind(const secp256k1_context* ctx, uint64_t* value, unsigned char* blind,
                                            const unsigned char* proof, size_t plen, uint64_t min_value,
                                            const secp256k1_pedersen_commitment* commit,
                                            const secp256k1_generator* value_gen, const unsigned char* nonce,
                                            const unsigned char* extra_commit, size_t extra_commit_len,
                                            unsigned char* message);

// One proof; commit holds n_commits commitment objects one after another.
int secp256k1_bulletproof_rangeproof_verify(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                            const secp256k1_bulletproof_generators* gens, const unsigned char* proof,
                                            size_t plen, const uint64_t* min_value,
                                            const secp256k1_pedersen_commitment* commit, size_t n_commits,
                                            size_t nbits, const secp256k1_generator* value_gen,
                                            const unsigned char* extra_commit, size_t extra_commit_len);

// n_proofs proofs of equal shape in one multi-scalar multiplication. value_gen holds one
// generator object per proof, one after another; min_value and its entries, and
// extra_commit with extra_commit_len, are optional.
int secp256k1_bulletproof_rangeproof_verify_multi(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                                  const secp256k1_bulletproof_generators* gens,
                                                  const unsigned char* const* proof, size_t n_proofs, size_t plen,
                                                  const uint64_t* const* min_value,
                                                  const secp256k1_pedersen_commitment* const* commit,
                                                  size_t n_commits, size_t nbits, const secp256k1_generator* value_gen,
                                                  const unsigned char* const* extra_commit,
                                                  const size_t* extra_commit_len);

}  // namespace zkp
