// The generator table's layout, for the range-proof code.
#pragma once

#include <cstddef>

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
};

}  // namespace zkp
