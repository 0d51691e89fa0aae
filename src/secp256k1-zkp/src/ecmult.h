// Point multiplication: fixed-base and variable-base in constant time for secrets, and
// variable-time double and multi-scalar multiplication for public data.
#pragma once

#include <cstddef>

#include "secp256k1-zkp/src/group.h"
#include "secp256k1-zkp/src/scalar.h"

namespace zkp {
struct secp256k1_scratch_space;
}

namespace zkp::internal {

// k·G + blind correction: callers pass the context's blinding (b, b·G); the result is
// k·G computed as comb(k - b) + b·G. Constant time in k and b.
void ecmult_gen(Gep& r, const Scalar& k, const Scalar& blind, const Gep& blind_point);

// k·G without blinding (constant time).
void ecmult_gen_plain(Gep& r, const Scalar& k);

// k·P for any affine point P (constant time in k and P; P at infinity gives infinity).
void ecmult_const(Gep& r, const Ge& p, const Scalar& k);

// na·A + ng·G, variable time. Either scalar may be zero; A may be infinity.
void ecmult_var(Gej& r, const Gej& a, const Scalar& na, const Scalar& ng);

// Yields the scalar and point of index idx; 0 means failure.
using MultiCallback = int (*)(Scalar* sc, Ge* pt, size_t idx, void* data);

// Σ scalar_i·P_i + g·G over n indices (g may be null). The callback is called exactly once
// per index, in ascending order, also when the work is split into batches. Returns 0 when
// the callback fails or the scratch area cannot hold one batch (r is then unspecified).
// Without a scratch area the points are multiplied one at a time.
int ecmult_multi_var(secp256k1_scratch_space* scratch, Gej& r, const Scalar* g, MultiCallback cb,
                     void* cbdata, size_t n);

// Wide tables of odd multiples of a fixed list of points, each made the first time a
// multiplication needs it and then only read, so that multiplications of those points
// by public scalars take few additions and build no tables of their own. The points must
// outlive the object.
struct FixedPoints;
// Null when the memory cannot be had.
FixedPoints* fixed_points_create(const Ge* pts, size_t n) noexcept;
void fixed_points_destroy(FixedPoints* f) noexcept;

// Indices [start, start + count) of the fixed list.
struct FixedRange {
    size_t start;
    size_t count;
};

// As ecmult_multi_var, where the first indices name fixed points: index k below the sum
// of the ranges' counts is the k-th point of the ranges laid end to end, and the callback
// gives only its scalar (the point it yields is ignored). Every later index is an
// ordinary term. The callback is still called exactly once per index, in ascending order.
// Also 0 when a fixed point's table cannot be made.
int ecmult_multi_fixed_var(secp256k1_scratch_space* scratch, Gej& r, const Scalar* g, const FixedPoints* fixed,
                           const FixedRange* ranges, size_t n_ranges, MultiCallback cb, void* cbdata, size_t n);

// Whether the scratch area can hold ecmult_multi_fixed_var's work on the fixed points for
// these counts, a table built on the way included (many other terms then go to a
// multiplication of their own, which splits itself to fit).
bool ecmult_multi_fixed_fits(const secp256k1_scratch_space* scratch, size_t n_fixed, size_t n_other);

// Σ k_i·P_i over fixed points, in constant time in the scalars k (one per point of the
// ranges laid end to end); the points themselves are public. 0 when a point's table
// cannot be made or the scratch area is too small.
int ecmult_const_fixed(secp256k1_scratch_space* scratch, Gep& r, const FixedPoints* fixed, const FixedRange* ranges,
                       size_t n_ranges, const Scalar* k);

// Batch sizing, exposed for tests and benchmarks.
size_t strauss_scratch_size(size_t n_points);
size_t pippenger_scratch_size(size_t n_points, int window);
int pippenger_best_window(size_t n_points);
// Below this many points Strauss's method is faster here; from it on, Pippenger's.
inline constexpr size_t STRAUSS_MAX_POINTS = 64;

}  // namespace zkp::internal
