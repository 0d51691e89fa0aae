#pragma once

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/RangeProof.h>

#include <cstdint>
#include <vector>

// What a range proof is verified against: the output's commitment, the shared proof and
// the extra data bound into it. Copies share the proof bytes.
struct ProofData {
    Commitment commitment;
    RangeProof::CPtr pRangeProof;
    std::vector<uint8_t> extraData;

    // Same commitment, same proof bytes and same extra data; a record without a proof
    // equals nothing.
    bool operator==(const ProofData& rhs) const
    {
        if (!pRangeProof || !rhs.pRangeProof) return false;
        return commitment == rhs.commitment &&
               (pRangeProof == rhs.pRangeProof || *pRangeProof == *rhs.pRangeProof) && extraData == rhs.extraData;
    }
    bool operator!=(const ProofData& rhs) const { return !(*this == rhs); }
};
