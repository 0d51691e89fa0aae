#pragma once

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>

#include <cstdint>
#include <vector>

// Consensus limits of one MWEB body.
namespace mw {
constexpr size_t MAX_BODY_INPUTS = 50000;
constexpr uint64_t MAX_BODY_WEIGHT = 200000;
} // namespace mw

// The kernel-sum equation: outputs minus inputs, less the supply change as a plain
// commitment to it, must equal the kernel excesses plus the offset's commitment to 0.
// Throws ValidationException BLOCK_SUMS when they differ, and CryptoException for a
// commitment that is no curve point or a sum at infinity; either means invalid.
void ValidateSums(const std::vector<Commitment>& input_commits, const std::vector<Commitment>& output_commits,
                  const std::vector<Commitment>& kernel_excesses, const BlindingFactor& offset, int64_t supply_change);
