// Shared internals: the context, argument checks, callbacks and object load/store.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "secp256k1-zkp/src/group.h"
#include "secp256k1-zkp/src/scalar.h"
#include "secp256k1_zkp.h"

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZKP_HAVE_MEMCHECK 1
#endif
#endif

namespace zkp {

namespace internal {
struct EcmultGenContext {
    bool built = false;
    Scalar blind{};
    Gep blind_point{};  // blind·G
};
struct EcmultContext {
    bool built = false;
};
}  // namespace internal

struct secp256k1_context {
    internal::EcmultGenContext ecmult_gen_ctx;
    internal::EcmultContext ecmult_ctx;
};

namespace internal {

[[noreturn]] void illegal_callback(const char* text);
[[noreturn]] void error_callback(const char* text);
// "%s:%d: test condition failed: %s" and abort, for conditions that cannot fail.
[[noreturn]] void check_failed(const char* file, int line, const char* cond);

inline bool secp256k1_ecmult_gen_context_is_built(const EcmultGenContext* c) { return c->built; }
inline bool secp256k1_ecmult_context_is_built(const EcmultContext* c) { return c->built; }

// Writes x then y, big-endian; a must not be infinity.
void ge_to_bytes64(unsigned char* out, const Ge& a);
void ge_from_bytes64(Ge& r, const unsigned char* in);

// Loads a public-key object; reports a zeroed object to the illegal-argument callback.
bool pubkey_load(const secp256k1_context* ctx, Ge& r, const secp256k1_pubkey* pubkey);
void pubkey_save(secp256k1_pubkey* pubkey, const Ge& a);

// Compressed 33-byte encoding: 02/03 by the parity of y, then x.
void ge_serialize_compressed(unsigned char* out33, const Ge& a);

// The 33-byte form of commitments and generators: the tag `even_tag` when y is a square
// and even_tag + 1 otherwise, then x. Parsing refuses another tag and an x that is not
// below p or not on the curve.
bool ge_parse_xquad33(Ge& r, const unsigned char* in33, unsigned char even_tag);
void ge_serialize_xquad33(unsigned char* out33, const Ge& a, unsigned char even_tag);

// Splits a 64-byte signature into its x coordinate and scalar; false when either is not
// below its modulus.
inline bool sig64_parse(Fe& rx, Scalar& s, const unsigned char* sig64) {
    if (!fe_set_b32(rx, sig64)) return false;
    int overflow;
    sc_set_b32(s, sig64 + 32, &overflow);
    return !overflow;
}

// Fixed-base multiplication with the context's blinding.
void ecmult_gen_ctx(const secp256k1_context* ctx, Gep& r, const Scalar& k);

// Marks a value derived from secrets as public (a validity flag, a published result), so
// that the constant-time check under valgrind accepts branching on it. No cost otherwise.
inline void declassify(const void* p, size_t n) {
#ifdef ZKP_HAVE_MEMCHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// Wipes memory that held secrets.
void memclear(void* p, size_t n);

}  // namespace internal
}  // namespace zkp

#define ZKP_ARG_CHECK(cond)                              \
    do {                                                  \
        if (!(cond)) {                                    \
            ::zkp::internal::illegal_callback(#cond);     \
            return 0;                                     \
        }                                                 \
    } while (0)

#define ZKP_ARG_CHECK_NORET(cond)                         \
    do {                                                  \
        if (!(cond)) {                                    \
            ::zkp::internal::illegal_callback(#cond);     \
        }                                                 \
    } while (0)

#define ZKP_CHECK(file, cond)                                                       \
    do {                                                                            \
        if (!(cond)) ::zkp::internal::check_failed(file, __LINE__, #cond);          \
    } while (0)
