#pragma once

#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>

#include <cstdint>
#include <vector>

// Commitments r·G + v·H (H for amounts, G for blinding factors), their sums, blinding
// factor sums and the switch-commitment blinding factor.
class PedersenOps
{
public:
    static Commitment Commit(uint64_t value, const BlindingFactor& blind);
    // Commit with the all-zero blinding factor.
    static Commitment CommitUnblinded(uint64_t value);

    // Sum of the positive commitments minus the negative ones.
    static Commitment PedersenCommitSum(const std::vector<Commitment>& positive,
                                        const std::vector<Commitment>& negative);
    // Skips all-zero commitments; an empty sum is the all-zero commitment.
    static Commitment SumCommitments(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative);

    // Modulo the group order; a zero sum is a valid result.
    static BlindingFactor PedersenBlindSum(const std::vector<BlindingFactor>& positive,
                                           const std::vector<BlindingFactor>& negative);
    // Skips all-zero factors; an empty sum is the all-zero factor.
    static BlindingFactor SumBlindingFactors(const std::vector<BlindingFactor>& positive,
                                             const std::vector<BlindingFactor>& negative);

    // r + SHA-256(commitment to v under r, compressed r·J) modulo the group order.
    static BlindingFactor BlindSwitch(const BlindingFactor& blind, uint64_t value);

    static PublicKey ToPublicKey(const Commitment& commitment);

    // The holder's context; Pedersen operations only ever take it shared.
    static Locked<Context>& GetContext();
};
