// Schnorr signatures: the kernel scheme (square-y R, challenge SHA-256(R.x ‖ compressed P
// ‖ m)) with batch verification, and BIP-340 verification.
#pragma once

#include "secp256k1_zkp.h"

namespace zkp {

// R.x then s, big-endian.
struct secp256k1_schnorrsig {
    unsigned char data[64];
};

// Fills 32 nonce bytes; 1 on success.
using secp256k1_nonce_function = int (*)(unsigned char* nonce32, const unsigned char* msg32,
                                         const unsigned char* key32, const unsigned char* algo16, void* data,
                                         unsigned int attempt);
// SHA-256(key ‖ msg [‖ algo16]).
extern const secp256k1_nonce_function secp256k1_nonce_function_default;

int secp256k1_schnorrsig_serialize(const secp256k1_context* ctx, unsigned char* out64,
                                   const secp256k1_schnorrsig* sig);
int secp256k1_schnorrsig_parse(const secp256k1_context* ctx, secp256k1_schnorrsig* sig, const unsigned char* in64);
int secp256k1_schnorrsig_sign(const secp256k1_context* ctx, secp256k1_schnorrsig* sig, int* nonce_is_negated,
                              const unsigned char* msg32, const unsigned char* seckey,
                              secp256k1_nonce_function noncefp, void* ndata);
// BIP-340 verification of a 32-byte message.
int secp256k1_schnorrsig_verify(const secp256k1_context* ctx, const unsigned char* sig64, const unsigned char* msg32,
                                const secp256k1_xonly_pubkey* pubkey);
// 1 when every kernel-scheme signature verifies; the scratch area bounds the batch memory.
int secp256k1_schnorrsig_verify_batch(const secp256k1_context* ctx, secp256k1_scratch_space* scratch,
                                      const secp256k1_schnorrsig* const* sig, const unsigned char* const* msg32,
                                      const secp256k1_pubkey* const* pubkey, size_t n_sigs);

}  // namespace zkp
