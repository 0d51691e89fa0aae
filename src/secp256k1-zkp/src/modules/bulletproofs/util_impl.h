// Shared pieces of the range-proof prover, rewinder and verifier: the byte layout, the
// transcript and the inner-product prover.
#pragma once

#include <cstddef>
#include <cstdint>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/group.h"
#include "secp256k1-zkp/src/scalar.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"

namespace zkp {
struct secp256k1_scratch_space;
}

namespace zkp::internal::bp {

// -tau_x, -mu, the parity byte and the x coordinates of A, S, T1 and T2.
inline constexpr size_t HEADER_LEN = 193;
inline constexpr size_t MIN_VERIFY_LEN = 225;
inline constexpr size_t MAX_PROOF_LEN = 1319;
// 1319 bytes leave room for at most this many halving steps.
inline constexpr size_t MAX_STEPS = 15;

inline bool is_pow2(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

inline size_t floor_log2(size_t v) {
    size_t r = 0;
    while (v >>= 1) ++r;
    return r;
}

// Bytes of the inner-product argument for vectors of length m (0 for m = 0).
size_t ip_len(size_t m);

// Halving steps of the inner-product argument: log2(m) - 1 for m >= 2, else 0.
inline size_t ip_steps(size_t m) { return m < 2 ? 0 : floor_log2(m) - 1; }

// 1 when the point's y is not a square: its parity bit in the proof.
inline unsigned char nonsquare(const Ge& p) { return static_cast<unsigned char>(!ge_has_quad_y_var(p)); }

// Bit i of a packed little-endian bit string: the proofs' parity bits.
inline unsigned char bit_at(const unsigned char* bits, size_t i) {
    return static_cast<unsigned char>((bits[i / 8] >> (i % 8)) & 1);
}

// commit = SHA-256(commit ‖ parity ‖ x1 ‖ x2).
void absorb(unsigned char* commit, unsigned char parity, const unsigned char* x1, const unsigned char* x2);
// commit = SHA-256(commit ‖ data).
void absorb_bytes(unsigned char* commit, const unsigned char* data, size_t len);
// The commitment read as a challenge: false when it is not below n or is zero.
bool challenge(Scalar& r, const unsigned char* commit);

// The transcript up to the bit commitments: minimums (when given), each of the n_commits
// commitment objects with the value generator, then the extra data (when given, also when
// empty).
void transcript_start(unsigned char* commit, const uint64_t* min_value, size_t n_commits,
                      const secp256k1_pedersen_commitment* commits, const secp256k1_generator* value_gen,
                      bool nonsquare_gen, const unsigned char* extra_commit, size_t extra_commit_len);

// Continues the transcript over the proof header's A, S, T1 and T2 with their parity bits:
// y, z and x in order. y is drawn and checked only when asked for (the rewinder needs
// only z and x). False when a challenge is unusable.
bool header_challenges(unsigned char* commit, const unsigned char* proof, Scalar* y, Scalar& z, Scalar& x);

// The table's G and H vectors and blinding generator.
struct Generators {
    const Ge* g;
    const Ge* h;
    const Ge* blind;
};
Generators table_vectors(const secp256k1_bulletproof_generators* gens);

// Writes the inner-product argument for a and b (length m, a power of two; both are
// overwritten) over G_i and y^-i·H_i at out, with commit the transcript after the proof's
// first 64 bytes. With the table's precomputed multiples (fixed, the H vector starting
// at entry h_start) every step multiplies the table generators directly; without them
// (null) long levels are folded into new points. False when a challenge is unusable or
// the scratch area is too small.
bool ip_prove(secp256k1_scratch_space* scratch, unsigned char* out, Scalar* a, Scalar* b, size_t m,
              const Generators& gens, const FixedPoints* fixed, size_t h_start, const Scalar& yinv,
              const unsigned char* commit);

}  // namespace zkp::internal::bp
