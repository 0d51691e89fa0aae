// Aggregated Schnorr signatures (kernel form): single signers and multi-party contexts.
#pragma once

#include "secp256k1_zkp.h"

namespace zkp {

// Opaque here, so callers can hold it only by pointer, from create until destroy.
struct secp256k1_aggsig_context;

// `pubkeys` is one run of key objects, not an array of pointers. The `index` arguments further
// down select a signer in this context.
secp256k1_aggsig_context* secp256k1_aggsig_context_create(const secp256k1_context* ctx,
                                                          const secp256k1_pubkey* pubkeys, size_t n_pubkeys,
                                                          const unsigned char* seed);
// Takes only the aggregate context, unlike the destroy call for bulletproof generators, which also
// wants the curve context.
void secp256k1_aggsig_context_destroy(secp256k1_aggsig_context* aggctx);
int secp256k1_aggsig_export_secnonce_single(const secp256k1_context* ctx, unsigned char* secnonce32,
                                            const unsigned char* seed);
// Works on one signer's slot at a time. The nonce stays inside `aggctx`, since there is no output
// argument for it.
int secp256k1_aggsig_generate_nonce(const secp256k1_context* ctx, secp256k1_aggsig_context* aggctx, size_t index);
// Needs no aggregate context: the caller supplies the secret nonce itself.
int secp256k1_aggsig_sign_single(const secp256k1_context* ctx, unsigned char* sig64, const unsigned char* msg32,
                                 const unsigned char* seckey32, const unsigned char* secnonce32,
                                 const unsigned char* extra32, const secp256k1_pubkey* pubnonce_for_e,
                                 const secp256k1_pubkey* pubnonce_total, const secp256k1_pubkey* pubkey_for_e,
                                 const unsigned char* seed);
// Has no nonce parameter, so the nonce for `index` must first be generated in `aggctx`.
int secp256k1_aggsig_partial_sign(const secp256k1_context* ctx, secp256k1_aggsig_context* aggctx,
                                  unsigned char* partial, const unsigned char* msghash32,
                                  const unsigned char* seckey32, size_t index);
// `partial` is a single buffer holding the partial signatures.
int secp256k1_aggsig_combine_signatures(const secp256k1_context* ctx, secp256k1_aggsig_context* aggctx,
                                        unsigned char* sig64, const unsigned char* partial, size_t n_sigs);
// Here the inputs are separate buffers reached through an array of pointers, unlike the combine
// call above.
int secp256k1_aggsig_add_signatures_single(const secp256k1_context* ctx, unsigned char* sig64,
                                           const unsigned char** sigs, size_t num_sigs,
                                           const secp256k1_pubkey* pubnonce_total);
int secp256k1_aggsig_verify(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                            const unsigned char* sig64, const unsigned char* msg32, const secp256k1_pubkey* pubkeys,
                            size_t n_keys);
// Takes the same inputs as secp256k1_aggsig_verify except the scratch space, which the caller need
// not provide.
int secp256k1_aggsig_build_scratch_and_verify(const secp256k1_context* ctx, const unsigned char* sig64,
                                              const unsigned char* msg32, const secp256k1_pubkey* pubkeys,
                                              size_t n_keys);
// Checks against one public nonce and one key, not an array of keys; `is_partial` is an int used
// as a flag.
int secp256k1_aggsig_verify_single(const secp256k1_context* ctx, const unsigned char* sig64,
                                   const unsigned char* msg32, const secp256k1_pubkey* pubnonce,
                                   const secp256k1_pubkey* pubkey, const secp256k1_pubkey* pubkey_total,
                                   const secp256k1_pubkey* extra_pubkey, const int is_partial);

}  // namespace zkp
