// The curve context, public keys and scratch areas of the zero-knowledge modules.
//
// Everything lives in namespace zkp so that it never collides with the system
// libsecp256k1's exported symbols; the objects are ours and are not interchangeable with
// the system library's (convert through the 33- or 65-byte serialized forms).
//
// Functions return 1 on success and 0 on failure. A failed argument check passes the
// check's text to the illegal-argument callback, which prints
// "[libsecp256k1] illegal argument: <text>" to standard error and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkp {

struct secp256k1_context;
struct secp256k1_scratch_space;

// Flag values are those of the system library: 0x301 (769) asks for both tables.
inline constexpr unsigned int CONTEXT_NONE = 0x1;
inline constexpr unsigned int CONTEXT_VERIFY = 0x101;
inline constexpr unsigned int CONTEXT_SIGN = 0x201;
inline constexpr unsigned int EC_COMPRESSED = 0x102;
inline constexpr unsigned int EC_UNCOMPRESSED = 0x2;

// 64 bytes: x then y, big-endian. Always a point other than infinity.
struct secp256k1_pubkey {
    unsigned char data[64];
};

// Same layout; the point with the even y.
struct secp256k1_xonly_pubkey {
    unsigned char data[64];
};

// Creates a context; the sign bit builds the fixed-base table, the verify bit the
// variable-base tables. Null for flags that are not a context type.
secp256k1_context* secp256k1_context_create(unsigned int flags);
void secp256k1_context_destroy(secp256k1_context* ctx);
// Re-blinds the fixed-base multiplication with 32 seed bytes (null resets the blinding).
int secp256k1_context_randomize(secp256k1_context* ctx, const unsigned char* seed32);

// The scratch area reserves nothing up front: frames take memory as calls need it.
secp256k1_scratch_space* secp256k1_scratch_space_create(const secp256k1_context* ctx, size_t max_size);
void secp256k1_scratch_space_destroy(const secp256k1_context* ctx, secp256k1_scratch_space* scratch);

int secp256k1_ec_seckey_verify(const secp256k1_context* ctx, const unsigned char* seckey);
int secp256k1_ec_seckey_negate(const secp256k1_context* ctx, unsigned char* seckey);
int secp256k1_ec_seckey_tweak_add(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32);
int secp256k1_ec_seckey_tweak_mul(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32);
int secp256k1_ec_privkey_tweak_add(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32);
int secp256k1_ec_privkey_tweak_mul(const secp256k1_context* ctx, unsigned char* seckey, const unsigned char* tweak32);

// 33-byte compressed (02/03), 65-byte uncompressed (04) or hybrid (06/07) input.
int secp256k1_ec_pubkey_parse(const secp256k1_context* ctx, secp256k1_pubkey* pubkey, const unsigned char* input,
                              size_t inputlen);
int secp256k1_ec_pubkey_serialize(const secp256k1_context* ctx, unsigned char* output, size_t* outputlen,
                                  const secp256k1_pubkey* pubkey, unsigned int flags);
int secp256k1_ec_pubkey_create(const secp256k1_context* ctx, secp256k1_pubkey* pubkey, const unsigned char* seckey);
int secp256k1_ec_pubkey_negate(const secp256k1_context* ctx, secp256k1_pubkey* pubkey);
int secp256k1_ec_pubkey_tweak_add(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                  const unsigned char* tweak32);
int secp256k1_ec_pubkey_tweak_mul(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                  const unsigned char* tweak32);
int secp256k1_ec_pubkey_combine(const secp256k1_context* ctx, secp256k1_pubkey* out,
                                const secp256k1_pubkey* const* ins, size_t n);

// 64 bytes: r then s, big-endian, each below the group order.
struct secp256k1_ecdsa_signature {
    unsigned char data[64];
};

// The 64-byte compact form (r ‖ s); fails, leaving a zeroed object, when r or s is not
// below the group order.
int secp256k1_ecdsa_signature_parse_compact(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig,
                                            const unsigned char* input64);
int secp256k1_ecdsa_signature_serialize_compact(const secp256k1_context* ctx, unsigned char* output64,
                                                const secp256k1_ecdsa_signature* sig);

int secp256k1_xonly_pubkey_parse(const secp256k1_context* ctx, secp256k1_xonly_pubkey* pubkey,
                                 const unsigned char* input32);
int secp256k1_xonly_pubkey_serialize(const secp256k1_context* ctx, unsigned char* output32,
                                     const secp256k1_xonly_pubkey* pubkey);

}  // namespace zkp
