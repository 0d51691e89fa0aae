// The generator table's layout, for the range-proof code.
#pragma once

#include <atomic>
#include <cstddef>

#include "secp256k1-zkp/src/ecmult.h"
#include "secp256k1-zkp/src/group.h"
#include "secp256k1_bulletproofs.h"

namespace zkp {

struct secp256k1_bulletproof_generators {
    size_t n;
    // n + 1 points: the G vector (0 .. n/2 - 1), the H vector (n/2 .. n - 1), then the
    // blinding generator.
    internal::Ge* gens;
    // The same blinding generator as a generator object.
    secp256k1_generator* blinding_gen;
    // Odd multiples of the n vector generators, made by the first verification that needs
    // them; null until then, and for good when the memory cannot be had.
    mutable std::atomic<internal::FixedPoints*> fixed{nullptr};
};

namespace internal {
// The table's precomputed multiples, or null when they cannot be made (verification then
// multiplies the generators like any other point).
const FixedPoints* bulletproof_fixed_points(const secp256k1_bulletproof_generators* gens);
}  // namespace internal

}  // namespace zkp
